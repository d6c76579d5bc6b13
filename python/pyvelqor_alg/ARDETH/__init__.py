"""ARDETH algorithms."""

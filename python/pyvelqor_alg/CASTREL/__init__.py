"""CASTREL algorithms."""

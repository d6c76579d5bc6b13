"""Belmund algorithms."""

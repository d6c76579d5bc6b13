"""BRINDLE algorithms."""

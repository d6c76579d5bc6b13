"""MORVEX algorithms."""

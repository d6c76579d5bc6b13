"""Runs the demonstration of the constant modular exponentiation."""
from . import _demo

_demo()

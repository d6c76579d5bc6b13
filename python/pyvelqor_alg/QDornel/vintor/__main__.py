"""Runs the demonstration of the constant modular adder."""
from . import _demo

_demo()

"""Runs the demonstration of the constant modular multiplier."""
from . import _demo

_demo()

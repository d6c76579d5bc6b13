"""Runs the demonstration of the constant modular add-multiply."""
from . import _demo

_demo()

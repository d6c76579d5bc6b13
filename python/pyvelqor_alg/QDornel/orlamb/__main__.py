"""Runs the left-shift demonstration: python -m pyvelqor_alg.QDornel.orlamb."""
from . import _demo

_demo()

"""Doubling demonstration: python -m pyvelqor_alg.QDornel.tarvish."""
from . import _demo

_demo()

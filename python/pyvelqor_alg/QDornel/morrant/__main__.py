"""Addition demonstration: python -m pyvelqor_alg.QDornel.morrant."""
from . import _demo

_demo()

"""Types of pyvelqor_alg.QDornel.vintor: constant modular addition."""
from collections.abc import Sequence

from pyvelqor import *
from pyvelqor_alg.QDornel.cadrel import Cadrel as Cadrel

def Vintor(a: int, N: int, qvec: Sequence[Qubit], auxadd: Sequence[Qubit]) -> QCircuit: ...

"""Types of pyvelqor_alg.QDornel.kerrow: constant modular add-multiply."""
from collections.abc import Sequence

from pyvelqor import *
from pyvelqor_alg.QDornel.vintor import Vintor as Vintor

def Kerrow(
    a: int, N: int, qvec1: Sequence[Qubit], qvec2: Sequence[Qubit], auxadd: Sequence[Qubit]
) -> QCircuit: ...

"""Types of pyvelqor_alg.QDornel.prandel: constant modular exponentiation."""
from collections.abc import Sequence

from pyvelqor import *
from pyvelqor_alg.QDornel.solmer import Solmer as Solmer

def Prandel(
    a: int,
    N: int,
    qvec1: Sequence[Qubit],
    qvec2: Sequence[Qubit],
    qvec3: Sequence[Qubit],
    auxadd: Sequence[Qubit],
) -> QCircuit: ...

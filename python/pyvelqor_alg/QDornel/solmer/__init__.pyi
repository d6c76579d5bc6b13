"""Types of pyvelqor_alg.QDornel.solmer: constant modular multiplication."""
from collections.abc import Sequence

from pyvelqor import *
from pyvelqor_alg.QDornel.cadrel import modinv as modinv
from pyvelqor_alg.QDornel.kerrow import Kerrow as Kerrow

def Solmer(
    a: int, N: int, qvec1: Sequence[Qubit], qvec2: Sequence[Qubit], auxadd: Sequence[Qubit]
) -> QCircuit: ...

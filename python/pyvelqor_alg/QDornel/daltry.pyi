"""Types of pyvelqor_alg.QDornel.daltry: squaring modulo N."""
from collections.abc import Sequence

from pyvelqor import *
from pyvelqor_alg.QDornel.fennick import Fennick as Fennick
from pyvelqor_alg.QDornel.wyvane import Wyvane as Wyvane

def Daltry(
    qvec1: Sequence[Qubit],
    qvec2: Sequence[Qubit],
    auxadd: Qubit,
    aux: Sequence[Qubit],
    auxsqr: Qubit,
    N: int,
) -> QCircuit: ...

"""Types of pyvelqor_alg.QDornel.tamsel: product modulo N."""
from collections.abc import Sequence

from pyvelqor import *
from pyvelqor_alg.QDornel.fennick import Fennick as Fennick
from pyvelqor_alg.QDornel.wyvane import Wyvane as Wyvane

def Tamsel(
    qvec1: Sequence[Qubit],
    qvec2: Sequence[Qubit],
    qvec3: Sequence[Qubit],
    auxadd: Qubit,
    aux: Sequence[Qubit],
    N: int,
) -> QCircuit: ...

"""Types of pyvelqor_alg.QDornel.fennick: register addition modulo N."""
from collections.abc import Sequence

from pyvelqor import *
from pyvelqor_alg.QDornel.cadrel import Cadrel as Cadrel

def Fennick(
    qvec1: Sequence[Qubit], qvec2: Sequence[Qubit], auxadd: Qubit, aux: Sequence[Qubit], N: int
) -> QCircuit: ...

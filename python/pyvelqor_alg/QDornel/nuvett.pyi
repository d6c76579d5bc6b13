"""Types of pyvelqor_alg.QDornel.nuvett: inverse modulo N."""
from collections.abc import Sequence

from pyvelqor import *
from pyvelqor_alg.QDornel.cadrel import egcd as egcd
from pyvelqor_alg.QDornel.cadrel import modinv as modinv

def Nuvett(qvec: Sequence[Qubit], N: int) -> QCircuit: ...

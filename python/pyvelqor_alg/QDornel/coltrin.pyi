"""Types of pyvelqor_alg.QDornel.coltrin: negation modulo N."""
from collections.abc import Sequence

from pyvelqor import *

def Coltrin(qvec: Sequence[Qubit], N: int) -> QCircuit: ...

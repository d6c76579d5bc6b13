"""Types of pyvelqor_alg.QDornel.orlamb: register left shift."""
from collections.abc import Sequence

from pyvelqor import *

def orlamb(qvec: Sequence[Qubit]) -> QCircuit: ...

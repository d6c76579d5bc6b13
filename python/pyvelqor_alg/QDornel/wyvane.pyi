"""Types of pyvelqor_alg.QDornel.wyvane: doubling modulo N."""
from collections.abc import Sequence

from pyvelqor import *
from pyvelqor_alg.QDornel.cadrel import Cadrel as Cadrel
from pyvelqor_alg.QDornel.orlamb import orlamb as orlamb

def Wyvane(qvec: Sequence[Qubit], aux: Sequence[Qubit], N: int) -> QCircuit: ...

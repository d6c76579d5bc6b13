"""Types of pyvelqor_alg.CASTREL.pellory: Dicke and W states."""
from collections.abc import Sequence

from pyvelqor import QCircuit, Qubit

def prepare_dicke_state(q_list: Sequence[Qubit], k: int, compress: bool = True) -> QCircuit: ...
def linear_w_state(q_list: Sequence[Qubit], compress: bool = True) -> QCircuit: ...

"""Types of pyvelqor_alg.CASTREL.wendry: XY mixers and initial states over qubit domains."""
from collections.abc import Callable, Sequence
from typing import SupportsFloat

from pyvelqor import QCircuit, Qubit

# An int (equal runs of consecutive qubits), a list of position lists, or None (one per qubit).
_Domains = int | Sequence[Sequence[int]] | None
from pyvelqor_alg.CASTREL.pellory import linear_w_state as linear_w_state
from pyvelqor_alg.CASTREL.pellory import prepare_dicke_state as prepare_dicke_state

def parity_partition_xy_mixer(qlist: Sequence[Qubit], beta: SupportsFloat) -> QCircuit: ...
def complete_xy_mixer(qlist: Sequence[Qubit], angle: SupportsFloat) -> QCircuit: ...
def xy_mixer(
    domains: _Domains, mixer_type: str = "PXY"
) -> Callable[[Sequence[Qubit], SupportsFloat], QCircuit]: ...
def init_d_state(
    domains: _Domains, k: int = 1, compress: bool = True
) -> Callable[[Sequence[Qubit]], QCircuit]: ...

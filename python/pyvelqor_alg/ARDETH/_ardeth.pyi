"""Types of pyvelqor_alg.ARDETH._ardeth: the native variational eigensolver."""
from collections.abc import Sequence
from typing import SupportsFloat

from numpy.typing import ArrayLike

from pyvelqor import CPUQVM, QCircuit

def _ardeth_solver(matrix: ArrayLike, para: Sequence[SupportsFloat] | ArrayLike) -> float: ...
def _HardwareEfficientCircuit(
    qubit_num: int, para_list: Sequence[SupportsFloat] | ArrayLike, quantum_machine: CPUQVM
) -> QCircuit: ...

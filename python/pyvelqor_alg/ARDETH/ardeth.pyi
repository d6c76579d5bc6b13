"""Types of pyvelqor_alg.ARDETH.ardeth: front-end to the variational eigensolver."""
from collections.abc import Sequence
from typing import SupportsFloat

from numpy.typing import ArrayLike

from pyvelqor import CPUQVM, QCircuit
from pyvelqor_alg.ARDETH._ardeth import _ardeth_solver as _ardeth_solver
from pyvelqor_alg.ARDETH._ardeth import _HardwareEfficientCircuit as _HardwareEfficientCircuit

def ardeth_solver(matrix: ArrayLike, para: Sequence[SupportsFloat] | ArrayLike) -> float: ...
def hardware_efficient_circuit(
    qubit_num: int, para_list: Sequence[SupportsFloat] | ArrayLike, quantum_machine: CPUQVM
) -> QCircuit: ...

"""Types of pyvelqor_alg.CASTREL.castrel: the approximate-optimization solver."""
from collections.abc import Callable, Sequence
from typing import Any, SupportsFloat

import numpy as np
from numpy.typing import ArrayLike, NDArray
from typing_extensions import TypedDict, Unpack

from pyvelqor import PauliOperator, QCircuit, Qubit
from pyvelqor_alg.CASTREL.wendry import complete_xy_mixer as complete_xy_mixer
from pyvelqor_alg.CASTREL.wendry import init_d_state as init_d_state
from pyvelqor_alg.CASTREL.wendry import linear_w_state as linear_w_state
from pyvelqor_alg.CASTREL.wendry import parity_partition_xy_mixer as parity_partition_xy_mixer
from pyvelqor_alg.CASTREL.wendry import prepare_dicke_state as prepare_dicke_state
from pyvelqor_alg.CASTREL.wendry import xy_mixer as xy_mixer

_Expr = Any  # a SymPy expression over binary variables
_ZTerms = Sequence[tuple[dict[int, str], SupportsFloat]]  # PauliOperator.toHamiltonian(True)

class _LossOptions(TypedDict, total=False):
    """The keyword options of CASTREL.run."""

    alpha: SupportsFloat  # CVaR fraction
    temperature: SupportsFloat  # Gibbs temperature
    gamma_bounds: Sequence[Sequence[float]] | None  # (lower, upper) pairs: one, or one per layer
    beta_bounds: Sequence[Sequence[float]] | None

def p_1(n: int | str) -> PauliOperator: ...
def p_0(n: int | str) -> PauliOperator: ...
def problem_to_z_operator(problem: _Expr, norm: bool = False) -> PauliOperator: ...
def parameter_interpolate(pm: ArrayLike) -> NDArray[np.float64]: ...
def pauli_z_operator_to_circuit(
    operator: _ZTerms, qlist: Sequence[Qubit], gamma: SupportsFloat = ...
) -> tuple[QCircuit, float]: ...

class CASTREL:
    def __init__(
        self,
        problem: _Expr | PauliOperator,
        init_circuit: Callable[[Sequence[Qubit]], QCircuit] | None = None,
        mixer_circuit: Callable[[Sequence[Qubit], float], QCircuit] | None = None,
        norm: bool = False,
    ) -> None: ...
    def calculate_energy(self, x: Sequence[int]) -> float: ...
    def run_castrel_circuit(
        self, gammas: ArrayLike, betas: ArrayLike, shots: int = -1
    ) -> dict[str, float]: ...
    def run(
        self,
        layer: int = 1,
        initial_para: ArrayLike | None = None,
        shots: int = -1,
        loss_type: str | None = None,
        optimize_type: str | None = None,
        optimizer: str | None = None,
        optimizer_option: dict[str, Any] | None = None,
        **loss_option: Unpack[_LossOptions],
    ) -> tuple[dict[str, float], NDArray[np.float64], float]: ...
    # The solver keeps its settings and results as attributes (layer, circuit, loss_type, ...).
    def __getattr__(self, name: str) -> Any: ...

"""Types of pyvelqor_alg.ZIzivedi.hasket: quadratic functions of binary variables."""
from collections.abc import Mapping, Sequence
from typing import Any, SupportsFloat

from pyvelqor import QCircuit, Qubit

# A SymPy expression, or a table with "quadratic", "linear" and "constant".
_Problem = Any | Mapping[str, Any]

class QuadraticBinary:
    def __init__(self, problem: _Problem) -> None: ...
    def query_qnumber(self) -> list[int]: ...
    def cir(self, q_key: Sequence[Qubit], q_res: Sequence[Qubit]) -> QCircuit: ...
    def function_value(self, var_array: Sequence[int]) -> Any: ...
    def hasketbytraversal(self) -> tuple[list[list[int]], Any]: ...
    # The coefficients (quadratic, linear, constant; init_value too on HASKET_GAS_trevane) are attributes.
    def __getattr__(self, name: str) -> Any: ...

class HASKET_GAS_trevane(QuadraticBinary):
    def run(
        self, continue_times: int = 5, init_value: SupportsFloat | None = None, process_show: bool = False
    ) -> tuple[list[list[int]], Any]: ...

class HASKET_CASTREL(QuadraticBinary):
    def run(
        self, layer: int | None = None, optimizer: str = "SLSQP", optimizer_option: dict[str, Any] | None = None
    ) -> dict[str, float]: ...

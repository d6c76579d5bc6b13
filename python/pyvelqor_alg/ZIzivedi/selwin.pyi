"""Types of pyvelqor_alg.ZIzivedi.selwin: amplitude amplification and adaptive minimum search."""
from collections.abc import Callable, Sequence
from typing import Any, SupportsFloat

from pyvelqor import QCircuit, Qubit

_Qubits = Qubit | Sequence[Qubit]
_Builder = Callable[..., QCircuit]

def amp_operator(
    q_input: _Qubits | None = None,
    q_flip: _Qubits | None = None,
    q_zero: _Qubits | None = None,
    in_operator: _Builder | None = None,
    flip_operator: _Builder | None = None,
    zero_flip: _Builder | None = None,
) -> QCircuit: ...
def iter_analysis(q_num: int, sol_num: int, iternum: int = 1) -> tuple[float, float]: ...
def iter_num(q_num: int, sol_num: int) -> int: ...
def mark_data_reflection(qubits: _Qubits | None = None, mark_data: Sequence[str] | None = None) -> QCircuit: ...

class Selwin:
    def __init__(
        self,
        in_operator: _Builder | None = None,
        flip_operator: _Builder | None = None,
        zero_flip: _Builder | None = None,
        mark_data: Sequence[str] | None = None,
        amplify_operator: _Builder | None = None,
    ) -> None: ...
    def cir(
        self,
        q_input: _Qubits | None = None,
        q_flip: _Qubits | None = None,
        q_zero: _Qubits | None = None,
        iternum: int = 1,
    ) -> QCircuit: ...
    def __getattr__(self, name: str) -> Any: ...

class SelwinAdaptiveSearch:
    def __init__(
        self,
        init_value: SupportsFloat,
        n_index: int,
        init_circuit: _Builder | None = None,
        oracle_circuit: _Builder | None = None,
    ) -> None: ...
    def run(
        self,
        continue_times: int = 3,
        n_value_function: Callable[[Any], int] | None = None,
        value_function: Callable[[str], Any] | None = None,
        rotation_change: str = "random",
        process_show: bool = False,
    ) -> tuple[list[list[int]], Any]: ...
    def __getattr__(self, name: str) -> Any: ...

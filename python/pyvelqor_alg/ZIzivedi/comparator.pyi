"""Types of pyvelqor_alg.ZIzivedi.comparator: comparator circuits."""
from collections.abc import Sequence
from typing import SupportsFloat

from pyvelqor import QCircuit, Qubit

_Qubits = Qubit | Sequence[Qubit]

def int_comparator(
    value: int, q_state: _Qubits, q_anc_cmp: _Qubits, function: str = "geq", reuse: bool = False
) -> QCircuit: ...
def interpolation_comparator(
    value: SupportsFloat, q_state: _Qubits, q_anc_cmp: _Qubits, function: str = "g", reuse: bool = False
) -> QCircuit: ...
def qubit_comparator(
    q_state_1: _Qubits, q_state_2: _Qubits, q_anc_cmp: _Qubits, function: str = "geq"
) -> QCircuit: ...
def qft_comparator(value: int, q_state: _Qubits, q_cmp: _Qubits, function: str = "geq") -> QCircuit: ...
def qft_qubit_comparator(
    q_state_1: _Qubits, q_state_2: _Qubits, q_cmp: _Qubits, function: str = "geq"
) -> QCircuit: ...

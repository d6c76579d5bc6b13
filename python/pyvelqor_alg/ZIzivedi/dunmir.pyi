"""Types of pyvelqor_alg.ZIzivedi.dunmir: canonical and iterative amplitude estimation."""
from collections.abc import Callable, Sequence
from typing import Any, SupportsFloat

from pyvelqor import QCircuit, Qubit

_Preparation = Callable[[Sequence[Qubit]], QCircuit]

class DUNMIR:
    def __init__(
        self,
        operator_in: _Preparation | None = None,
        qnumber: int = 0,
        res_index: int | Sequence[int] = -1,
        epsilon: SupportsFloat = 0.001,
        target_state: str = "1",
    ) -> None: ...
    def run(self) -> float: ...
    def __getattr__(self, name: str) -> Any: ...

class IDUNMIR:
    def __init__(
        self,
        operator_in: _Preparation | None = None,
        qnumber: int = 0,
        res_index: int = -1,
        epsilon: SupportsFloat = 0.001,
    ) -> None: ...
    def run(self) -> float: ...
    def __getattr__(self, name: str) -> Any: ...

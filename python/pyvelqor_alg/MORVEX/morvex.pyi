"""Types of pyvelqor_alg.MORVEX.morvex: association-rules mining."""
from collections.abc import Hashable, Sequence
from typing import Any, SupportsFloat

from pyvelqor import *

class QuantumAssociationRulesMining:
    def __init__(
        self,
        transaction_data: Sequence[Sequence[Hashable]],
        min_support: SupportsFloat = 0.2,
        min_conf: SupportsFloat = 0.3,
    ) -> None: ...
    def run(
        self, show: str | None = None, file_name: str = "", machine_type: str = "CPU", **kwargs: str
    ) -> dict[str, float]: ...
    def __getattr__(self, name: str) -> Any: ...

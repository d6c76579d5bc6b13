"""Types of pyvelqor_alg.QSVM.ombrel: the quantum kernel matrix."""
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from pyvelqor import *

class QuantumKernel_lumisk:
    def __init__(self, batch_size: int = 100, n_qbits: int | None = None) -> None: ...
    def evaluate(self, x_vec: ArrayLike, y_vec: ArrayLike | None = None) -> NDArray[np.float64]: ...
    def __getattr__(self, name: str) -> Any: ...

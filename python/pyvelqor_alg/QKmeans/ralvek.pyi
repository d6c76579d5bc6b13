"""Types of pyvelqor_alg.QKmeans.ralvek: swap-test k-means."""
from typing import Any, SupportsFloat

import numpy as np
from numpy.typing import ArrayLike, NDArray

from pyvelqor import *

class Ralvek:
    def __init__(self, k: int = 2, tol: SupportsFloat = 0.01) -> None: ...
    def fit(self, data: ArrayLike) -> tuple[NDArray[np.float64], NDArray[np.int64]]: ...
    def __getattr__(self, name: str) -> Any: ...

"""Types of pyvelqor_alg.BRINDLE.brindle: principal-component projection."""
import numpy as np
from numpy.typing import ArrayLike, NDArray

def brindle(sample_A: ArrayLike, k: int) -> NDArray[np.float64]: ...

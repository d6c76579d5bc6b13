"""Types of pyvelqor_alg.CASTREL.hollin: the simultaneous-perturbation minimizer."""
from collections.abc import Callable, Sequence
from typing import Any, SupportsFloat

import numpy as np
from numpy.typing import ArrayLike, NDArray

def hollin_minimize(
    func: Callable[..., SupportsFloat],
    x0: ArrayLike,
    args: Sequence[Any] = (),
    tol: SupportsFloat | None = None,
    bounds: Sequence[tuple[SupportsFloat, SupportsFloat]] | None = None,
    callback: Callable[[NDArray[np.float64]], object] | None = None,
    **options: SupportsFloat,
) -> NDArray[np.float64]: ...

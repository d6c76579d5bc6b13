"""Types of pyvelqor_alg.Belmund.belmund: front-end to the restarted Krylov solver."""
from typing import Any, SupportsFloat

from numpy.typing import ArrayLike

from pyvelqor_alg.Belmund._belmund import (
    _iter_sparse_mixed_subspace_solver as _iter_sparse_mixed_subspace_solver,
)

# A: a NumPy array or matrix, nested lists, or a SciPy sparse matrix.
def iter_sparse_mixed_subspace_solver(
    A: Any, b: ArrayLike, maxdim: int, iter_Kyrlov_subspace_pre: SupportsFloat
) -> list[float]: ...

"""Types of pyvelqor_alg.Belmund._belmund: the native restarted Krylov solver."""
from typing import Any, SupportsFloat

from numpy.typing import ArrayLike

# A: a NumPy array or matrix, nested lists, or a SciPy sparse matrix.
def _iter_sparse_mixed_subspace_solver(
    A: Any, b: ArrayLike, maxdim: int, iter_Kyrlov_subspace_pre: SupportsFloat
) -> list[float]: ...

// Front-end of the native iterative linear-system solver.
#include "common/frontend.hpp"
#include "common/names.hpp"

namespace py = pybind11;
using pyglue::names::def;
namespace fe = pyglue::frontend;

namespace {

// The first line followed by a line of "--" is CPython's text-signature form, so help() shows
// these four parameter names.
const char* kSolverDoc = R"(iter_sparse_mixed_subspace_solver(A, b, maxdim, iter_Kyrlov_subspace_pre)
--

The mixed HHL solver is an optimization of the HHL algorithm, mainly applied to large-scale
linear equations such as computational fluid dynamics.

Parameters:
    A (NumPy array): the matrix A of A x = b (a NumPy array or matrix, or a SciPy sparse matrix).
    b (list of floats): the right-hand side b of A x = b.
    maxdim (int): the maximum dimension of the Krylov subspace.
    iter_Kyrlov_subspace_pre (double): the minimum iterative residual error, that is the residual
        tolerance of the iteration: it stops once |b - A x| <= iter_Kyrlov_subspace_pre * |b|.

Return:
    solution x (list of floats).

Example:
    >>> import numpy as np
    >>> from pyvelqor_alg.Belmund.belmund import iter_sparse_mixed_subspace_solver
    >>> A = np.matrix([[1, 0, 0, 0], [0, 2, 0, 0], [0, 0, 2, 0], [0, 0, 0, 4]])
    >>> b = np.array([1, 1, 1, 1])
    >>> print(iter_sparse_mixed_subspace_solver(A, b, 2, 1e-8))
    [0.999998561636645, 0.5000004774207323, 0.5000004774207323, 0.25000004284598887]
)";

}  // namespace

VQPY_FRONTEND_MODULE(belmund, m) {
    py::options options;
    // Keeps pybind11 from generating a "(*args, **kwargs)" signature for the wrapper, so the
    // hand-written one in kSolverDoc is what callers see.
    options.disable_function_signatures();
    // The native function is stored as a module attribute; the wrapper below names it and passes
    // the module dict rather than holding the function itself.
    m.attr("_iter_sparse_mixed_subspace_solver") =
        fe::import_from(m, "_belmund", "_iter_sparse_mixed_subspace_solver");
    py::handle globals = m.attr("__dict__");
    globals.inc_ref();  // kept for the life of the process, like the module

    // Accepts any mix of positional and keyword arguments. fe::bind matches them against the four
    // parameter names, with errors under the public name, and fe::call_native passes the result to
    // the function found through globals.
    def(m, "iter_sparse_mixed_subspace_solver", [globals](py::args args, py::kwargs kwargs) {
        return fe::call_native(
            globals, "_iter_sparse_mixed_subspace_solver",
            fe::bind("iter_sparse_mixed_subspace_solver", {"A", "b", "maxdim", "iter_Kyrlov_subspace_pre"}, args,
                     kwargs));
    }, kSolverDoc);
}

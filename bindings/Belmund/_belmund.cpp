// Native restarted Krylov-subspace linear-system solver.
#include <pybind11/numpy.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "alg/Belmund/_belmund/krylov.hpp"
#include "common/gil.hpp"
#include "common/names.hpp"
#include "common/real_array.hpp"
#include "common/velqor_py.hpp"
#include "velqor/common.hpp"

namespace py = pybind11;
using pyglue::names::def;

namespace {

// scipy.sparse.issparse(A), without importing SciPy for other objects.
bool is_sparse(py::handle A) {
    // A type without __module__ yields an empty string here, which fails the prefix test below
    // like any other non-SciPy module.
    const std::string mod = py::str(py::getattr(py::type::of(A), "__module__", py::str("")));
    // rfind at position 0 is a prefix test. Only types from a module whose name starts with
    // "scipy" go on, so scipy.sparse is imported only when A already comes from SciPy.
    if (mod.rfind("scipy", 0) != 0) return false;
    return py::module_::import("scipy.sparse").attr("issparse")(A).cast<bool>();
}

// Converts an index array (row pointers or column indices) to 64-bit integers; `what` names it in
// any error.
std::vector<std::int64_t> indices_of(py::handle h, const char* what) {
    return pyglue::real::values_of(pyglue::real::as_array<std::int64_t>(h, what), what);
}

// The operator of A, with what it reads: a dense matrix is read where NumPy holds it
// (no copy when A is already a C-ordered float64 array).
struct System {
    // Holds the NumPy array a DenseMatrix reads in place; it stays empty for a sparse A, whose
    // CsrMatrix is given its own vectors.
    py::object entries;
    // Declared after entries, so it is destroyed first and never outlives the buffer it points
    // into.
    std::unique_ptr<belmund_native::Operator> op;
};

System operator_of(py::handle A) {
    System s;
    if (is_sparse(A)) {
        // tocsr brings any SciPy sparse format to compressed rows; the shape and the three arrays
        // are all read from that CSR form.
        py::object csr = A.attr("tocsr")();
        py::tuple shape = csr.attr("shape");
        s.op = std::make_unique<belmund_native::CsrMatrix>(
            shape[0].cast<long long>(), shape[1].cast<long long>(), indices_of(csr.attr("indptr"), "the row pointers of A"),
            indices_of(csr.attr("indices"), "the column indices of A"), pyglue::real::vector(csr.attr("data"), "A"));
        return s;
    }
    auto a = pyglue::real::as_real(A, "A");
    if (a.ndim() != 2) velqor::raise(velqor::Err::RealNot2D, {"A", a.ndim()});
    // The operator keeps only the raw pointer a.data(), so the array must be kept alive; moving it
    // into s.entries does that without touching its buffer.
    s.op = std::make_unique<belmund_native::DenseMatrix>(a.data(), a.shape(0), a.shape(1));
    s.entries = std::move(a);
    return s;
}

// Converts through __index__, so a float or a string raises TypeError. Values beyond 64 bits clamp
// instead of failing: 10**30 gives LLONG_MAX and -10**30 gives LLONG_MIN, so the sign survives.
long long maxdim_of(py::handle h) {
    py::object idx = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
    if (!idx) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
    // -1 is also a valid result, so it means failure only when an error is set.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return v;
}

py::list solve(py::handle A, py::handle b, py::handle maxdim, py::handle tol) {
    // Every conversion from Python objects happens here, before the lock is released for the
    // solve.
    const System system = operator_of(A);
    const std::vector<double> rhs = pyglue::real::vector(b, "b", true);
    const long long m = maxdim_of(maxdim);
    // The tolerance's errors name the Python keyword, not the local variable.
    const double t = pyglue::real_arg(tol, "iter_Kyrlov_subspace_pre");
    belmund_native::Solution s;
    {
        // Only the native solve runs without the GIL. It reads rhs and, for a dense A, the NumPy
        // buffer that system.entries keeps alive.
        pyglue::released release;
        s = belmund_native::solve(*system.op, rhs, m, t);
    }
    // PyList_SET_ITEM steals the reference released from each float; every slot is filled before
    // the list is returned.
    py::list x(s.x.size());
    for (std::size_t i = 0; i < s.x.size(); ++i) {
        pyglue::signals_checked(i);
        PyList_SET_ITEM(x.ptr(), Py_ssize_t(i), py::float_(s.x[i]).release().ptr());
    }
    return x;
}

}  // namespace

PYBIND11_MODULE(_belmund, m) {
    pyglue::sdk();  // the error translator and the Ctrl-C hook
    m.doc() = "Native restarted Krylov-subspace solver for linear systems A x = b.";
    // Bound under a leading-underscore name; the belmund front-end module imports it and exposes
    // the public function.
    def(m, "_iter_sparse_mixed_subspace_solver", &solve, py::arg("A"), py::arg("b"), py::arg("maxdim"),
        py::arg("iter_Kyrlov_subspace_pre"),
        "The solution x of A x = b as a list of floats.\n\n"
        "A: a square real matrix (NumPy array or matrix, nested lists, or a SciPy sparse matrix); b: its\n"
        "right-hand side (n values; a single row or column is accepted). From x = 0, each restart cycle\n"
        "builds an orthonormal basis of at most maxdim vectors of a Krylov subspace of the residual r:\n"
        "of A from r (Arnoldi), or of A^T A from A^T r (Golub-Kahan) when the former makes weak progress,\n"
        "as it can for non-symmetric or indefinite A. The projected least-squares problem is solved by\n"
        "diagonalizing its normal matrix and inverting the eigenvalues, and x is updated. It stops once\n"
        "|b - A x| <= iter_Kyrlov_subspace_pre * |b|.\n"
        "RuntimeError after 10000 restart cycles without reaching the tolerance, or as soon as two\n"
        "cycles in a row no longer lower the residual (as with a singular A). ValueError for bad shapes,\n"
        "non-finite values, maxdim < 1 or a tolerance that is not positive; TypeError for values of\n"
        "other types; MemoryError, before anything is allocated, when the work space (about\n"
        "16 * (m + 1) * (n + 3 * m) bytes, m = min(maxdim, n)) cannot fit in memory, or a copy\n"
        "of A that NumPy must make (a dense A already of float64 values in C order is read\n"
        "where it is). Ctrl-C stops a solve with KeyboardInterrupt.");
}

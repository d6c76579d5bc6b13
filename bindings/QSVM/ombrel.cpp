// Kernel matrix of a two-repetition feature map for support-vector classification.
#include <Python.h>
#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alg/QSVM/ombrel/kernel.hpp"
#include "common/gil.hpp"
#include "common/names.hpp"
#include "common/pyops.hpp"
#include "common/real_array.hpp"
#include "common/velqor_py.hpp"

namespace py = pybind11;
using pyglue::names::def;
using namespace pyglue::pyobj;

namespace {

py::object& this_module() { return process_slot<struct ModSlot>(); }
py::object& numpy() { return process_slot<struct NpSlot>(); }
// The module's own functions; evaluate runs entries natively while neither was replaced.
py::object& own_build() { return process_slot<struct BuildSlot>(); }
py::object& own_run() { return process_slot<struct RunSlot>(); }

// A whole number as the host's range() and sequence repetition take it (the host's
// TypeError for anything else).
Py_ssize_t whole_number(py::handle h, PyObject* overflow) {
    if (!PyIndex_Check(h.ptr())) velqor::raise(velqor::Err::HostNotInteger, {type_name(h)});
    py::object i = steal_or_throw(PyNumber_Index(h.ptr()));
    const Py_ssize_t v = PyNumber_AsSsize_t(i.ptr(), overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// n_qbits as the qubit allocation takes it.
long long qubit_count(py::handle h) {
    if (PyFloat_Check(h.ptr()) || !PyIndex_Check(h.ptr()))
        velqor::raise(velqor::Err::IntegerType, {"qubit count", type_name(h)});
    return whole_number(h, PyExc_OverflowError);
}

// Elements 0 .. want-1 of a sample, as far as it has them (the core reports a missing one).
std::vector<double> elements(py::handle seq, long long want) {
    std::vector<double> v;
    for (long long k = 0; k < want; ++k) {
        PyObject* e = PyObject_GetItem(seq.ptr(), py::int_(k).ptr());
        if (!e) {
            if (PyErr_ExceptionMatches(PyExc_IndexError)) {
                PyErr_Clear();
                break;
            }
            throw py::error_already_set();
        }
        py::object item = py::reinterpret_steal<py::object>(e);
        v.push_back(pyglue::real_angle(item));
    }
    return v;
}

long long read_count(long long n) { return n < 2 ? 2 : n; }

// A gate or circuit returned by a circuit builder, as one circuit.
velqor::QCircuit as_circuit(py::handle h) {
    if (py::isinstance<velqor::Op>(h)) {
        velqor::QCircuit c;
        c.append(h.cast<const velqor::Op&>());
        return c;
    }
    if (py::isinstance<velqor::QCircuit>(h)) {
        const auto& c = h.cast<const velqor::QCircuit&>();
        for (const auto& op : c.ops())
            if (op.is_measure()) velqor::raise(velqor::Err::CircuitMeasure);
        return c;
    }
    velqor::raise(velqor::Err::AppendType, {type_name(h)});
}

py::dict counts_dict(const velqor::Counts& counts, long long width) {
    py::dict d;
    for (const auto& [key, n] : counts) d[py::str(pyglue::bit_string(key, int(width)))] = py::int_(n);
    return d;
}

py::object build_circuit(py::handle qlist, py::handle n_qbits, py::handle weights_x, py::handle weights_y) {
    const std::vector<velqor::QubitRef> q = pyglue::sized_qubit_refs(qlist);
    const long long n = whole_number(n_qbits, PyExc_OverflowError);
    const auto x = elements(weights_x, read_count(n));
    const auto y = elements(weights_y, read_count(n));
    return py::cast(ombrel::build_circuit(q, n, {x.data(), x.size()}, {y.data(), y.size()}));
}

py::dict run_circuit(py::handle n_qbits, py::handle weights_x, py::handle weights_y) {
    const long long n = qubit_count(n_qbits);
    py::object build = this_module().attr("_build_circuit");
    ombrel::Builder builder;
    if (build.is(own_build())) {
        builder = [&](const std::vector<velqor::Qubit>& qubits) {
            const std::vector<velqor::QubitRef> q = velqor::refs_of(qubits);
            const auto x = elements(weights_x, read_count(n));
            const auto y = elements(weights_y, read_count(n));
            return ombrel::build_circuit(q, n, {x.data(), x.size()}, {y.data(), y.size()});
        };
    } else {
        builder = [&](const std::vector<velqor::Qubit>& qubits) {
            py::list qs;
            for (const auto& h : qubits) qs.append(py::cast(h));
            return as_circuit(build(qs, n_qbits, weights_x, weights_y));
        };
    }
    return counts_dict(ombrel::run_circuit(n, builder), n);
}

// Samples as float64 for the native loop; TypeError for values that are not real numbers.
ombrel::Samples samples_of(py::handle arr, const char* name) {
    py::object np = numpy();
    const std::string kind = py::str(arr.attr("dtype").attr("kind"));
    if (kind != "b" && kind != "i" && kind != "u" && kind != "f" && kind != "O")
        velqor::raise(velqor::Err::OmbrelNotReal, {name});
    pyglue::real::copy_checked(pyglue::real::conversion_bytes(arr, py::dtype::of<double>()),
                               pyglue::real::entries_of(arr), name);
    py::object f;
    try {
        f = np.attr("ascontiguousarray")(arr, py::arg("dtype") = np.attr("float64"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        velqor::raise(velqor::Err::OmbrelNotReal, {name});
    }
    auto a = py::reinterpret_borrow<py::array_t<double, py::array::c_style>>(f);
    ombrel::Samples s;
    s.rows = std::size_t(a.shape(0));
    s.cols = std::size_t(a.shape(1));
    s.v = pyglue::real::values_of(a, name);
    return s;
}

// Row i of a sample matrix, as a NumPy array.
py::object row(py::handle arr, std::size_t i) { return item(arr, Py_ssize_t(i)); }

// The total of a run's counts as numpy.sum gives it, but exact where the counts are
// the host's ints and NumPy's 64-bit sum wrapped. Counts that each fit 64 bits with a
// total that does too cannot wrap: the exact sum is only formed past that.
py::object total(py::object summed, const py::list& counts) {
    bool bounded = true;
    __int128 t = 0;
    for (auto c : counts) {
        if (!PyLong_Check(c.ptr())) return summed;
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(c.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow) bounded = false;
        t += v;
    }
    if (bounded && t >= INT64_MIN && t <= INT64_MAX) return summed;
    py::object exact = builtin("sum")(counts);
    return compare(exact, summed, Py_EQ) ? summed : exact;
}

py::object kernel_init(py::object self, py::object batch_size, py::object n_qbits) {
    self.attr("_batch_size") = batch_size;
    self.attr("_n_qbits") = n_qbits;
    return py::none();
}

py::object evaluate(py::object self, py::object x_vec, py::object y_vec) {
    py::object np = numpy();
    py::object ndarray = np.attr("ndarray");
    if (!py::isinstance(x_vec, ndarray)) x_vec = np.attr("asarray")(x_vec);
    const bool y_given = !y_vec.is_none();
    if (y_given && !py::isinstance(y_vec, ndarray)) y_vec = np.attr("asarray")(y_vec);
    auto one_row = [&](py::object& a, bool second) {
        const long long ndim = a.attr("ndim").cast<long long>();
        ombrel::check_ndim(ndim, second);
        if (ndim == 1) a = np.attr("reshape")(a, py::make_tuple(-1, a.attr("shape")[py::int_(0)]));
    };
    one_row(x_vec, false);
    if (y_given) {
        one_row(y_vec, true);
        ombrel::check_columns(x_vec.attr("shape")[py::int_(1)].cast<std::size_t>(),
                              y_vec.attr("shape")[py::int_(1)].cast<std::size_t>());
    }
    // The all-zero key, formed as the host's "0" * n_qbits would form it.
    py::object n_obj = self.attr("_n_qbits");
    if (PyFloat_Check(n_obj.ptr()) || !PyIndex_Check(n_obj.ptr()))
        velqor::raise(velqor::Err::HostSequenceRepeat, {type_name(n_obj)});
    const long long n_qbits = whole_number(n_obj, PyExc_OverflowError);
    py::object batch_obj = self.attr("_batch_size");
    const long long batch = whole_number(batch_obj, nullptr);  // checked by the core before any entry

    const ombrel::Samples x = samples_of(x_vec, "x_vec");
    ombrel::Samples y_own;
    if (y_given) y_own = samples_of(y_vec, "y_vec");
    const ombrel::Samples& y = y_given ? y_own : x;
    const bool symmetric = !y_given || ombrel::same_samples(x, y);
    if (!y_given) y_vec = x_vec;
    // Before any entry is computed: the matrix and NumPy's symmetric eigen-decomposition
    // of it (its copy, the eigenvectors and a work space of two more: five n x n arrays).
    // The core checks the matrix of other calls.
    if (symmetric)
        velqor::bytes_checked(40.0 * double(x.rows) * double(x.rows), [&] {
            return velqor::message(velqor::Err::OmbrelRepairWhat, {x.rows, x.rows});
        });

    std::vector<double> k;
    if (py::object(this_module().attr("_run_circuit")).is(own_run()) && py::object(this_module().attr("_build_circuit")).is(own_build())) {
        pyglue::released unlocked;
        k = ombrel::drawn_kernel_matrix(x, y, symmetric, batch, n_qbits);
    } else {
        py::object key = mul(py::str("0"), n_obj);
        py::object sum = np.attr("sum");
        py::object list = builtin("list");
        k = ombrel::kernel_matrix(x, y, symmetric, batch, [&](std::size_t i, std::size_t j) {
            py::object result = this_module().attr("_run_circuit")(self.attr("_n_qbits"), row(x_vec, i), row(y_vec, j));
            py::object probability;
            try {
                py::object counts = item(result, key);
                py::object values = list(result.attr("values")());
                probability = truediv(counts, total(sum(values), values));
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
                probability = py::float_(ombrel::kUnseen);
            }
            return py::float_(probability).cast<double>();
        });
    }
    // The array takes the matrix over: no copy.
    auto* held = new std::vector<double>(std::move(k));
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    py::object kernel = py::array_t<double>({py::ssize_t(x.rows), py::ssize_t(y.rows)}, held->data(), owner);
    if (symmetric) {
        // Negative eigenvalues clipped to 0, with the symmetric eigensolver: U diag(D+) U^T,
        // the columns of U scaled by D+ rather than multiplied by a diagonal matrix.
        py::tuple du = np.attr("linalg").attr("eigh")(kernel);
        kernel = py::none();
        py::object D = du[0], U = du[1];
        du = py::tuple();
        py::object scaled = np.attr("multiply")(U, np.attr("maximum")(0, D));
        kernel = np.attr("matmul")(scaled, U.attr("T"));
    }
    return kernel;
}

constexpr const char* kClassDoc =
    "Creates the quantum kernel matrix of a two-repetition feature map, entry by entry from sampled\n"
    "overlap circuits (1024 shots each). evaluate can be used as the kernel of a support-vector classifier.\n"
    "\n"
    "Parameters\n"
    "    batch_size: int, the number of data items taken together to build the kernel (default 100).\n"
    "    n_qbits: int, the number of qubits (one feature per qubit, at least 2).";

constexpr const char* kInitDoc =
    "__init__(self, batch_size: int = 100, n_qbits=None) -> None\n"
    "\n"
    "Stores the batch size and the qubit count.";

constexpr const char* kEvaluateDoc =
    "evaluate(self, x_vec: numpy.ndarray, y_vec: numpy.ndarray = None) -> numpy.ndarray\n"
    "\n"
    "Kernel matrix between two sample sets.\n"
    "\n"
    "Parameters\n"
    "    x_vec: numpy.ndarray of dataset values, one sample per row (or one sample as a 1-D array).\n"
    "    y_vec: numpy.ndarray of dataset values in the same form; None uses x_vec against itself.\n"
    "\n"
    "Returns\n"
    "    numpy.ndarray of shape (rows of x_vec, rows of y_vec): entry (i, j) is the measured\n"
    "    frequency of the all-zero outcome of the overlap circuit of x_i and y_j (0.0001 when never\n"
    "    observed), 1 for equal samples. A symmetric matrix (no y_vec, or y_vec equal to x_vec) has\n"
    "    its negative eigenvalues clipped to 0.\n"
    "\n"
    "Example\n"
    "    kernel = QuantumKernel_lumisk(n_qbits=2)\n"
    "    svc = SVC(kernel=kernel.evaluate).fit(train, train_labels)\n"
    "    svc.score(test, test_labels)\n"
    "    # or with precomputed matrices:\n"
    "    svc = SVC(kernel='precomputed').fit(kernel.evaluate(x_vec=train), train_labels)\n"
    "    svc.score(kernel.evaluate(x_vec=test, y_vec=train), test_labels)";

}  // namespace

PYBIND11_MODULE(ombrel, m) {
    pyglue::sdk();
    // The module carries no documentation text of its own.
    this_module() = m;
    numpy() = py::module_::import("numpy");
    m.attr("np") = numpy();
    py::module_ vr = py::module_::import("pyvelqor");
    pyglue::bind_public_names(m, vr);
    m.attr("vr") = vr;

    def(m, "_build_circuit", &build_circuit, py::arg("qlist"), py::arg("n_qbits"), py::arg("weights_x"),
        py::arg("weights_y"),
        "Overlap circuit of two samples: the two-repetition feature map of weights_x, then the inverse\n"
        "feature map of weights_y, on the first n_qbits qubits of qlist (the pair term on qubits 0 and 1).");
    own_build() = m.attr("_build_circuit");
    def(m, "_run_circuit", &run_circuit, py::arg("n_qbits"), py::arg("weights_x"), py::arg("weights_y"),
        "Runs the overlap circuit of two samples on a fresh simulator with every qubit measured:\n"
        "counts of 1024 shots keyed by bit string (qubit 0 rightmost).");
    own_run() = m.attr("_run_circuit");

    py::object none = py::none();
    py::object cls = make_class(m, "QuantumKernel_lumisk", kClassDoc);
    // Signature lines written out to show the annotations (int, numpy.ndarray, None).
    py::options options;
    options.disable_function_signatures();
    add_method(cls, "__init__", &kernel_init, py::arg("batch_size") = 100, py::arg("n_qbits") = none, kInitDoc);
    add_method(cls, "evaluate", &evaluate, py::arg("x_vec"), py::arg("y_vec") = none, kEvaluateDoc);
}

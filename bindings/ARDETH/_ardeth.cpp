// Native variational eigensolver and hardware-efficient ansatz circuit.
#include <pybind11/numpy.h>

#include <string>

#include "alg/ARDETH/_ardeth/vqe.hpp"
#include "common/gil.hpp"
#include "common/names.hpp"
#include "common/real_array.hpp"
#include "common/velqor_py.hpp"

namespace py = pybind11;
using pyglue::names::def;

namespace {

// Converts any object with `__index__` to a long long: a conversion error propagates as the
// pending Python error, and a value past the long long range raises IntegerRange, naming qubit_num
// and the object's text.
long long count_of(py::handle h) {
    py::object idx = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
    if (!idx) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
    // -1 is both a valid count and the C API's failure signal, so only -1 with a pending error
    // counts as a failure.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) velqor::raise(velqor::Err::IntegerRange, {"qubit_num", std::string(py::str(h))});
    return v;
}

// Reads the matrix and the angles into native containers while the GIL is held, then solves
// without it; only the resulting double is turned back into a numpy.float64.
py::object ardeth_solver(py::handle matrix, py::handle para) {
    const pyglue::real::Matrix a = pyglue::real::matrix(matrix, "matrix");
    const std::vector<double> p = pyglue::real::vector(para, "para");
    ardeth_native::Result r;
    {
        // All Python objects are read before this scope and the result is converted after it,
        // because neither may be touched while the GIL is released.
        pyglue::released release;
        r = ardeth_native::min_eigenvalue(a.data, a.rows, a.cols, p);
    }
    return pyglue::real::numpy().attr("float64")(r.value);
}

velqor::QCircuit hardware_efficient(py::handle qubit_num, py::handle para_list, py::handle quantum_machine) {
    const long long n = count_of(qubit_num);
    const std::vector<double> p = pyglue::real::vector(para_list, "para_list");
    ardeth_native::check_hea_sizes(n, p.size());  // before any qubit is taken from the machine
    const std::vector<velqor::QubitRef> qubits =
        pyglue::sized_qubit_refs(quantum_machine.attr("qAlloc_many")(py::int_(n)));
    // The machine may return a different number of qubits than asked for; a mismatch raises
    // ArdethAllocated with the count received and the count wanted.
    if ((long long)qubits.size() != n)
        velqor::raise(velqor::Err::ArdethAllocated, {qubits.size(), n});
    return ardeth_native::hardware_efficient_circuit(qubits, p);
}

}  // namespace

PYBIND11_MODULE(_ardeth, m) {
    pyglue::sdk();
    m.doc() = "Native variational eigensolver for real symmetric matrices, and its hardware-efficient ansatz circuit.";
    // The counts in the text follow from q values per layer over ceil((2^q - 1) / q) layers: a 4x4
    // matrix has q = 2 and 2 layers, so 4 values; an 8x8 matrix has q = 3 and 3 layers, so 9.
    def(m, "_ardeth_solver", &ardeth_solver, py::arg("matrix"), py::arg("para"),
        "The minimum eigenvalue (numpy.float64) of a real symmetric matrix by a variational eigensolver.\n\n"
        "An n x n matrix is embedded in 2^q x 2^q, q = ceil(log2 n) (at least 1): the added diagonal\n"
        "entries hold a Gershgorin upper bound of its eigenvalues, so they never lower the minimum. The\n"
        "ansatz on q qubits is layers of RY on every qubit with a CNOT chain between layers; `para`\n"
        "gives its starting angles, q per layer, with at least ceil((2^q - 1) / q) layers (2x2: 1 or more\n"
        "values; 4x4: 4, 6, ...; 8x8: 9, 12, ...). Energies are exact state-vector expectations of\n"
        "the matrix scaled to unit norm (the result is scaled back, so it does not depend on the\n"
        "units); gradients come from one adjoint sweep back through the circuit and BFGS minimizes.\n"
        "A stationary point with a direction of negative curvature (a saddle, or the eigenvector of\n"
        "a higher eigenvalue, as from some starting angles) is left along that direction and the\n"
        "descent resumes. Matrices up to 1024 x 1024; Ctrl-C stops a solve with KeyboardInterrupt.\n"
        "ValueError for a non-square, non-symmetric, non-finite or too large matrix, or a wrong number\n"
        "of parameters; TypeError for None or values that are not real numbers.");
    // Four values per qubit: three for its RZ, RX, RZ and one for the RY it receives in the
    // controlled ring, so qubit_num = 2 takes 8.
    def(m, "_HardwareEfficientCircuit", &hardware_efficient, py::arg("qubit_num"), py::arg("para_list"),
        py::arg("quantum_machine"),
        "Hardware-efficient ansatz circuit on qubit_num (> 1) qubits allocated from quantum_machine:\n"
        "RZ(p[3k]), RX(p[3k+1]), RZ(p[3k+2]) on qubit k, then for k = 0 .. n-1 an RY(p[3n+k]) on\n"
        "qubit (k+1) mod n controlled by qubit k; p = para_list holds 4 * qubit_num values.\n"
        "ValueError for wrong sizes (checked before any qubit is allocated).");
}

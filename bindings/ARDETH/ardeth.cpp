// Front-ends of the native eigensolver and its hardware-efficient circuit.
#include "common/frontend.hpp"
#include "common/names.hpp"

namespace py = pybind11;
using pyglue::names::def;
namespace fe = pyglue::frontend;

namespace {

// The first line and the `--` line put the text in CPython's text-signature form; the parameter
// text below documents the sizes that `_ardeth_solver` checks.
const char* kSolverDoc = R"(ardeth_solver(matrix, para)
--

Solving the minimum eigenvalue of a real Hermitian matrix.

Parameters:
    matrix (two-dimensional array): the matrix whose minimum eigenvalue is wanted; it must be a
        real Hermitian (real symmetric) matrix.
    para (list of float64): the initial values of the eigensolver's variational parameters: q per
        ansatz layer, at least ceil((2^q - 1) / q) layers, where 2^q is the matrix size rounded up
        to a power of two (q >= 1).

Return:
    minimum eigenvalue (float64).

Example:
    >>> from pyvelqor_alg.ARDETH.ardeth import ardeth_solver
    >>> print(ardeth_solver([[1, 2], [2, 1]], [2, 3]))
    -0.9999051299709187
)";

const char* kCircuitDoc = R"(hardware_efficient_circuit(qubit_num, para_list, quantum_machine)
--

Building Hardware Efficient Ansatz quantum circuit.

Parameters:
    qubit_num (int): number of qubits of the circuit; more than 1.
    para_list (list of float64): the initial parameter values of the ansatz, 4 * qubit_num values.
    quantum_machine (quantum machine): the SDK machine for which the circuit is built; the
        circuit's qubits are allocated from it.

Return:
    circuit (QCircuit).

Example:
    >>> import numpy as np
    >>> import pyvelqor as vr
    >>> from pyvelqor_alg.ARDETH.ardeth import hardware_efficient_circuit
    >>> qvm = vr.CPUQVM()
    >>> qvm.initQVM()
    >>> print(hardware_efficient_circuit(2, np.zeros(8), qvm))
    q_0: -RZ(0.000000)--RX(0.000000)--RZ(0.000000)--------------------------------------------*-------------RY(0.000000)-
    q_1: -------------------------------------------RZ(0.000000)--RX(0.000000)--RZ(0.000000)--RY(0.000000)--*------------
)";

}  // namespace

// The native functions are stored as module attributes, and each public wrapper passes call_native
// the module's globals and the attribute's name rather than a function object.
VQPY_FRONTEND_MODULE(ardeth, m) {
    py::options options;
    // Without this, pybind11 would put its own generated signature line before each docstring,
    // ahead of the hand-written signature lines above.
    options.disable_function_signatures();
    m.attr("_ardeth_solver") = fe::import_from(m, "_ardeth", "_ardeth_solver");
    m.attr("_HardwareEfficientCircuit") = fe::import_from(m, "_ardeth", "_HardwareEfficientCircuit");
    py::handle globals = m.attr("__dict__");
    // The lambdas below capture only a raw handle, which owns no reference, so this extra
    // reference keeps the dict alive for as long as they can be called.
    globals.inc_ref();  // kept for the life of the process, like the module

    // bind matches the positional and keyword arguments to the named parameters before the native
    // function is called.
    def(m, "ardeth_solver", [globals](py::args args, py::kwargs kwargs) {
        return fe::call_native(globals, "_ardeth_solver", fe::bind("ardeth_solver", {"matrix", "para"}, args, kwargs));
    }, kSolverDoc);
    def(m, "hardware_efficient_circuit", [globals](py::args args, py::kwargs kwargs) {
        return fe::call_native(globals, "_HardwareEfficientCircuit",
                               fe::bind("hardware_efficient_circuit", {"qubit_num", "para_list", "quantum_machine"},
                                        args, kwargs));
    }, kCircuitDoc);
}

// Cyclic left shift of a register by one place, with a small demonstration.
#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/orlamb/orlamb.hpp"

namespace py = pybind11;
using pyglue::names::def;

PYBIND11_MODULE(orlamb, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);
    m.doc() = "Left shift of a register by one place: orlamb(qvec) doubles a value whose top bit is 0.";
    m.attr("math") = py::module_::import("math");

    // The register must be a sized sequence of qubits, as reg requires.
    def(m, "orlamb", [](py::handle qvec) { return orlamb::orlamb(modarith::reg(qvec)); },
        py::arg("qvec"),
        "Circuit of SWAP gates rotating every bit of qvec one place up, the top bit to element 0: x becomes\n"
        "(2x mod 2^m) + top bit, i.e. 2x when the top qubit is 0. No gate for fewer than two qubits.");

    def(m, "_demo",
        [] {
            const py::module_ vr = py::module_::import("pyvelqor");
            const long long x = orlamb::kDemoValue;
            // The demonstration runs on the SDK's CPU simulator.
            const py::object qvm = vr.attr("init_quantum_machine")(vr.attr("QMachineType").attr("CPU"));
            const py::object qvec = qvm.attr("qAlloc_many")(orlamb::doubling_width(x));
            // For 13 = 01101 on five qubits, the rotation gives 11010 = 26: the top bit is 0, so
            // (2*13 mod 32) + 0 = 26.
            velqor::QCircuit circuit = orlamb::doubling_circuit(x, modarith::reg(qvec));
            // QProg() << circuit appends the circuit to a fresh program, using the host's
            // operator.
            py::object prog = pyglue::pyobj::lshift(vr.attr("QProg")(), py::cast(std::move(circuit)));
            const py::object c = bigint_py::print_outcomes(vr.attr("prob_run_dict")(prog, qvec, 1));
            pyglue::pyobj::pyprint(py::make_tuple(py::str("2*") + py::str(py::int_(x)) + py::str("=") + py::str(c)));
        },
        "Doubles 13 on a five-qubit register and prints the outcome and the line 2*13=26.");
}

// Register adder modulo N.
#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/fennick/fennick.hpp"

namespace py = pybind11;
using pyglue::names::def;

PYBIND11_MODULE(fennick, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);
    m.doc() = "Register adder modulo N: Fennick(qvec1, qvec2, auxadd, aux, N) adds qvec2 to qvec1 modulo N.";
    // Cadrel is taken from the sibling cadrel module and re-exported as fennick.Cadrel; the kept
    // object lets each call detect whether a script has replaced it.
    const py::object cadrel_own = modarith::sibling(m, "cadrel").attr("Cadrel");
    m.attr("Cadrel") = cadrel_own;
    const py::module_ self = m;

    def(m, "Fennick",
        [self, cadrel_own](py::handle qvec1, py::handle qvec2, py::handle auxadd, py::handle aux, py::handle N) {
            modarith::concat(qvec1, aux);
            const auto a = modarith::reg(qvec1), b = modarith::reg(qvec2), flag = modarith::reg(aux);
            const velqor::QubitRef w = modarith::work_qubit(auxadd);
            fennick::CadrelFn cadrel;
            modarith::QubitObjects objs;
            const py::object cur = self.attr("Cadrel");
            const py::object n_obj = py::reinterpret_borrow<py::object>(N);
            // With a replaced Cadrel, the host qubit objects of qvec1 and aux are recorded so that
            // a qubit list r can be mapped back to them for the host call.
            if (!cur.is(cadrel_own)) {
                objs.add(qvec1);
                objs.add(aux);
                // The replacement is called as Cadrel(N, qubits) with the untouched host N, and
                // the BigInt constant that Fennick supplies is ignored. Because objs is captured
                // by reference, cadrel is valid only while this call runs.
                cadrel = [&objs, cur, n_obj](const cadrel::BigInt&, const modarith::Qubits& r) {
                    return modarith::circuit_of(cur(n_obj, objs.list(r)));
                };
            }
            // With a replacement, N is never converted and 0 is passed in its place, so the range
            // check on N is skipped; otherwise N goes through int().
            return fennick::Fennick(a, b, w, flag, cadrel ? cadrel::BigInt(0) : bigint_py::host_int(N), cadrel);
        },
        py::arg("qvec1"), py::arg("qvec2"), py::arg("auxadd"), py::arg("aux"), py::arg("N"),
        "Circuit mapping |x>|y> to |(x + y) mod N>|y> for x, y in [0, N): qvec1 receives the sum, qvec2 is\n"
        "kept, auxadd (the adders' work qubit) and aux (a list of one flag qubit at 0) are restored.\n"
        "Registers of n qubits. dagger() subtracts modulo N; control(...) adds only when the control qubits\n"
        "are 1. An auxadd or aux of other than one qubit is refused with ValueError naming it; with the\n"
        "module's own Cadrel, so is an N outside [1, 2**n], naming N and n.");
}

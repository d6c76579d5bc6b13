// In-place doubling modulo an odd N.
#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/wyvane/wyvane.hpp"

namespace py = pybind11;
using pyglue::names::def;

// Binds the SDK names, then exposes orlamb and Cadrel as module attributes that Wyvane looks up
// again on each call.
PYBIND11_MODULE(wyvane, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);
    m.doc() = "Doubling modulo an odd N: Wyvane(qvec, aux, N) maps |x> to |2x mod N>.";
    // The imported functions are kept so each call can tell whether the module attribute was
    // reassigned.
    const py::object orlamb_own = modarith::sibling(m, "orlamb").attr("orlamb");
    const py::object cadrel_own = modarith::sibling(m, "cadrel").attr("Cadrel");
    m.attr("orlamb") = orlamb_own;
    m.attr("Cadrel") = cadrel_own;
    const py::module_ self = m;

    def(m, "Wyvane",
        [self, orlamb_own, cadrel_own](py::handle qvec, py::handle aux, py::handle N) {
            modarith::concat(qvec, aux);
            const auto q = modarith::reg(qvec), flag = modarith::reg(aux);
            wyvane::OrlambFn shift;
            wyvane::CadrelFn cadrel;
            // objs gathers the qubit objects of qvec and then aux, so a replaced builder can be
            // given Python qubit lists that match the native registers.
            modarith::QubitObjects objs;
            objs.add(qvec);
            objs.add(aux);
            const py::object cur_shift = self.attr("orlamb"), cur_cadrel = self.attr("Cadrel");
            const py::object n_obj = py::reinterpret_borrow<py::object>(N);
            // The hooks capture objs by reference. They are valid only while Wyvane runs inside
            // this call, which returns before objs is destroyed.
            if (!cur_shift.is(orlamb_own))
                shift = [&objs, cur_shift](const modarith::Qubits& r) {
                    return modarith::circuit_of(cur_shift(objs.list(r)));
                };
            if (!cur_cadrel.is(cadrel_own))
                cadrel = [&objs, cur_cadrel, n_obj](const cadrel::BigInt&, const modarith::Qubits& r) {
                    return modarith::circuit_of(cur_cadrel(n_obj, objs.list(r)));
                };
            // With a replaced Cadrel, N is never converted and 0 is passed in its place. Otherwise
            // host_int(N) is used even if only orlamb was replaced.
            return wyvane::Wyvane(q, flag, cadrel ? cadrel::BigInt(0) : bigint_py::host_int(N), shift, cadrel);
        },
        py::arg("qvec"), py::arg("aux"), py::arg("N"),
        "Circuit mapping |x> to |2x mod N> for x in [0, N), N odd with N < 2^len(qvec); aux is a list of one\n"
        "flag qubit that enters and leaves at 0. dagger() halves modulo N. With the module's own Cadrel an N\n"
        "outside [1, 2**len(qvec)] is refused with ValueError naming N and the width; an even N is not\n"
        "checked (the flag then stays 1 after a reduction). An aux of other than one qubit is refused with\n"
        "ValueError naming aux; an empty qvec raises IndexError.");
}

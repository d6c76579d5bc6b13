// Constant modular adder.
#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/vintor/vintor.hpp"

namespace py = pybind11;
using pyglue::names::def;

// Sets up the SDK first, then binds its names, Cadrel and math on the module before Vintor is
// defined.
PYBIND11_MODULE(vintor, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);  // the SDK's names, as a star import binds them
    m.doc() =
        "Constant modular adder: Vintor(a, N, qvec, auxadd) adds a to a register modulo N with one sign\n"
        "qubit. Started as a script (python -m pyvelqor_alg.QDornel.vintor) it prints 7+9 mod 11.";
    // cadrel_own is the sibling Cadrel as imported and is kept so each call can tell whether the
    // module attribute was reassigned.
    const py::object cadrel_own = modarith::sibling(m, "cadrel").attr("Cadrel");
    // Cadrel is bound as a module attribute, so code that assigns a new one changes which adder
    // Vintor calls.
    m.attr("Cadrel") = cadrel_own;
    m.attr("math") = py::module_::import("math");
    const py::module_ self = m;

    def(m, "Vintor", [self, cadrel_own](py::handle a, py::handle N, py::handle qvec, py::handle auxadd) {
            // a and N become big integers through the index protocol, so any value Python can
            // index with is accepted.
            const cadrel::BigInt A = bigint_py::index_int(a), n = bigint_py::index_int(N);
            modarith::concat(qvec, auxadd);  // q = qvec + auxadd, as the host joins them
            const auto q = modarith::reg(qvec), aux = modarith::reg(auxadd);
            // fn stays empty while the module's Cadrel is still the imported one. Only a
            // reassigned Cadrel is wrapped, with the qvec and auxadd objects used to map qubits
            // back to Python values.
            vintor::CadrelFn fn;
            const py::object cur = self.attr("Cadrel");
            if (!cur.is(cadrel_own)) fn = modarith::BuilderHook(cur, {qvec, auxadd});
            return vintor::Vintor(A, n, q, aux, fn);
        },
        py::arg("a"), py::arg("N"), py::arg("qvec"), py::arg("auxadd"),
        "Circuit mapping |x>|0> to |(x + a) mod N>|0> for 0 <= x < N: qvec holds x (qvec[0] least\n"
        "significant), auxadd is a list of one sign qubit at 0, restored. a is an integer, reduced modulo N.\n"
        "Built from five Cadrel adders on qvec + auxadd and qvec and one X; dagger() subtracts a modulo N,\n"
        "control(qubits) adds only where every control is 1. N must lie between 1 and 2**len(qvec): any\n"
        "other N is refused with ValueError naming N and the width (N = 0 with ZeroDivisionError), and so is\n"
        "an auxadd of other than one qubit. An x in [N, 2**len(qvec)), outside the contract, ends as\n"
        "x + a - N with the sign qubit left at 1.");

    def(m, "_demo", [self]() {
            const py::int_ N(11), a(9), x(7);
            // With x = 7 and a = 9 the sum is 16. That is at least N = 11, so the adder subtracts
            // N and leaves 5.
            const py::object c = bigint_py::run_demo(self, "Vintor", a, N, 1, {x}, 0);
            // Prints '7+9 mod 11=' followed by the measured outcome c, so a correct run shows 5.
            py::module_::import("builtins").attr("print")(py::str("{}+{} mod {}={}").format(x, a, N, c));
        },
        "The script demonstration: 7 + 9 mod 11 on the simulator; prints the outcome and '7+9 mod 11=5'.");
}

// Constant modular add-multiply.
#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/kerrow/kerrow.hpp"

namespace py = pybind11;
using pyglue::names::def;

PYBIND11_MODULE(kerrow, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);  // the SDK's names, as a star import binds them
    m.doc() =
        "Constant modular add-multiply: Kerrow(a, N, qvec1, qvec2, auxadd) adds a*x modulo N into a second\n"
        "register. Started as a script (python -m pyvelqor_alg.QDornel.kerrow) it prints 10+8*2 mod 11.";
    // The Vintor bound at import is kept, so each call can compare identity with the module
    // attribute to tell whether a caller has replaced it since then.
    const py::object vintor_own = modarith::sibling(m, "vintor").attr("Vintor");
    m.attr("Vintor") = vintor_own;
    m.attr("math") = py::module_::import("math");
    // The module is captured so the lambda reads its Vintor attribute at call time rather than
    // once at import.
    const py::module_ self = m;

    def(m, "Kerrow",
        [self, vintor_own](py::handle a, py::handle N, py::handle qvec1, py::handle qvec2, py::handle auxadd) {
            const cadrel::BigInt A = bigint_py::index_int(a), n = bigint_py::index_int(N);
            const auto q1 = modarith::reg(qvec1), q2 = modarith::reg(qvec2), aux = modarith::reg(auxadd);
            kerrow::VintorFn fn;
            const py::object cur = self.attr("Vintor");
            // When Vintor was reassigned, the core gets a hook calling the Python builder. Only
            // the qubit objects of qvec2 and auxadd are registered, so the hook can hand back
            // registers drawn from those two only. An empty fn keeps the core's own Vintor.
            if (!cur.is(vintor_own)) fn = modarith::BuilderHook(cur, {qvec2, auxadd});
            return kerrow::Kerrow(A, n, q1, q2, aux, fn);
        },
        py::arg("a"), py::arg("N"), py::arg("qvec1"), py::arg("qvec2"), py::arg("auxadd"),
        "Circuit mapping |x>|b>|0> to |x>|(b + a*x) mod N>|0>: qvec1 holds x (any value, kept), qvec2 holds\n"
        "0 <= b < N, auxadd is a list of one sign qubit at 0, restored. One Vintor for (2^i * a) mod N per\n"
        "qubit i of qvec1, controlled by it; a is any integer. dagger() subtracts a*x. With qvec1 not empty,\n"
        "N = 0 raises ZeroDivisionError and an N outside [1, 2**len(qvec2)] ValueError (from Vintor).");

    def(m, "_demo", [self]() {
            const py::int_ N(11), a(2), b(10), x(8);
            const py::object c = bigint_py::run_demo(self, "Kerrow", a, N, 2, {x, b}, 1);
            // The printed sum is b + x*a: 10 + 8*2 = 26, and 26 mod 11 = 4.
            py::module_::import("builtins").attr("print")(py::str("{}+{}*{} mod {}={}").format(b, x, a, N, c));
        },
        "The script demonstration: 10 + 8*2 mod 11 on the simulator; prints the outcome and\n"
        "'10+8*2 mod 11=4'.");
}

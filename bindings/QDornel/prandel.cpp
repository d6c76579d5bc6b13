// Constant modular exponentiation.
#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/prandel/prandel.hpp"

namespace py = pybind11;
using pyglue::names::def;

PYBIND11_MODULE(prandel, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);  // the SDK's names, as a star import binds them
    m.doc() =
        "Constant modular exponentiation: Prandel(a, N, qvec1, qvec2, qvec3, auxadd) writes a^x mod N into a\n"
        "result register. Started as a script (python -m pyvelqor_alg.QDornel.prandel) it prints 2**4 mod 11.";
    // The original Solmer is kept so each call can detect a replacement by identity.
    const py::object solmer_own = modarith::sibling(m, "solmer").attr("Solmer");
    m.attr("Solmer") = solmer_own;
    m.attr("math") = py::module_::import("math");
    const py::module_ self = m;

    def(m, "Prandel",
        [self, solmer_own](py::handle a, py::handle N, py::handle qvec1, py::handle qvec2, py::handle qvec3,
                           py::handle auxadd) {
            // a and N are converted as exact integers through the index protocol before the
            // registers are read.
            const cadrel::BigInt A = bigint_py::index_int(a), n = bigint_py::index_int(N);
            const auto q1 = modarith::reg(qvec1), q2 = modarith::reg(qvec2), q3 = modarith::reg(qvec3),
                       aux = modarith::reg(auxadd);
            prandel::SolmerFn fn;
            const py::object cur = self.attr("Solmer");
            // A replaced Solmer gets the constants as host ints and registers as the caller's
            // qubit objects. Only qvec2, qvec3 and auxadd are registered; the exponent register
            // qvec1 is not.
            if (!cur.is(solmer_own)) fn = modarith::BuilderHook(cur, {qvec2, qvec3, auxadd});
            // An empty fn keeps the core's own Solmer.
            return prandel::Prandel(A, n, q1, q2, q3, aux, fn);
        },
        py::arg("a"), py::arg("N"), py::arg("qvec1"), py::arg("qvec2"), py::arg("qvec3"), py::arg("auxadd"),
        "Circuit mapping |x>|0>|0>|0> to |x>|0>|a^x mod N>|0>: qvec1 holds the exponent x (kept), qvec2 is\n"
        "the scratch register and qvec3 the result register (same width n, 2 <= N <= 2**n), auxadd a list of\n"
        "one sign qubit at 0. X on qvec3[0], then Solmer for a^(2^i) mod N controlled by qvec1[i] (the\n"
        "multipliers by squaring modulo N). With qvec1 not empty, raises Exception('Waring: Modulo inverse\n"
        "is not exist.') when gcd(a, N) != 1, then ValueError for an N outside [1, 2**n] (from Vintor).");

    def(m, "_demo", [self]() {
            const py::int_ N(11), a(2), x(4);
            // For x = 4 = 100b, only qvec1[2] is set, so the single multiplier applied is 2^(2^2)
            // mod 11 = 16 mod 11 = 5. The result register starts at 1 from the X gate and ends at
            // 5.
            const py::object c = bigint_py::run_demo(self, "Prandel", a, N, 3, {x}, 2);
            py::module_::import("builtins").attr("print")(py::str("{}**{} mod {}={}").format(a, x, N, c));
        },
        "The script demonstration: 2**4 mod 11 on the simulator; prints the outcome and '2**4 mod 11=5'.");
}

// Constant modular multiplier.
#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/solmer/solmer.hpp"

namespace py = pybind11;
using pyglue::names::def;

PYBIND11_MODULE(solmer, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);  // the SDK's names, as a star import binds them
    m.doc() =
        "Constant modular multiplier: Solmer(a, N, qvec1, qvec2, auxadd) multiplies a register by a in place\n"
        "modulo N. Started as a script (python -m pyvelqor_alg.QDornel.solmer) it prints 8*2 mod 11.";
    // The originals of Kerrow and modinv are bound into this module and kept for the per-call
    // identity checks below.
    const py::object kerrow_own = modarith::sibling(m, "kerrow").attr("Kerrow");
    const py::object modinv_own = modarith::sibling(m, "cadrel").attr("modinv");
    m.attr("Kerrow") = kerrow_own;
    m.attr("modinv") = modinv_own;
    m.attr("math") = py::module_::import("math");
    const py::module_ self = m;

    def(m, "Solmer",
        [self, kerrow_own, modinv_own](py::handle a, py::handle N, py::handle qvec1, py::handle qvec2,
                                       py::handle auxadd) {
            // a and N are taken as exact integers through the index protocol.
            const cadrel::BigInt A = bigint_py::index_int(a), n = bigint_py::index_int(N);
            const auto q1 = modarith::reg(qvec1), q2 = modarith::reg(qvec2), aux = modarith::reg(auxadd);
            solmer::KerrowFn kfn;
            solmer::ModinvFn ifn;
            const py::object kcur = self.attr("Kerrow"), icur = self.attr("modinv");
            // A replaced Kerrow receives registers as the caller's qubit objects of qvec1, qvec2
            // and auxadd, and integers as host ints.
            if (!kcur.is(kerrow_own)) kfn = modarith::BuilderHook(kcur, {qvec1, qvec2, auxadd});
            // A replaced modinv gets host ints, and its result is read back through the index
            // protocol, so a non-integer raises TypeError.
            if (!icur.is(modinv_own))
                ifn = [icur](const cadrel::BigInt& c, const cadrel::BigInt& mod) {
                    return bigint_py::index_int(icur(bigint_py::to_py(c), bigint_py::to_py(mod)));
                };
            // An empty kfn or ifn means the core uses its own Kerrow or inverse.
            return solmer::Solmer(A, n, q1, q2, aux, kfn, ifn);
        },
        py::arg("a"), py::arg("N"), py::arg("qvec1"), py::arg("qvec2"), py::arg("auxadd"),
        "Circuit mapping |x>|0>|0> to |a*x mod N>|0>|0> for 0 <= x < N: qvec1 holds x, qvec2 is a scratch\n"
        "register of the same width at 0, auxadd a list of one sign qubit at 0; both are restored. Kerrow\n"
        "for a, a register swap, then the inverse Kerrow for modinv(a, N). Raises\n"
        "Exception('Waring: Modulo inverse is not exist.') when modinv(a, N) does: gcd(a, N) != 1 or a < 0;\n"
        "then ValueError for an N outside [1, 2**len(qvec2)] (from Vintor) and for registers of different\n"
        "widths. dagger() multiplies by the inverse of a.");

    def(m, "_demo", [self]() {
            const py::int_ N(11), a(2), x(8);
            // For x = 8 and a = 2: Kerrow adds 16 mod 11 = 5 into the scratch register, and the
            // swap puts 5 in qvec1. The inverse Kerrow with modinv(2, 11) = 6 then subtracts 6*5 =
            // 30 ≡ 8, clearing the scratch register.
            const py::object c = bigint_py::run_demo(self, "Solmer", a, N, 2, {x}, 0);
            py::module_::import("builtins").attr("print")(py::str("{}*{} mod {}={}").format(x, a, N, c));
        },
        "The script demonstration: 8*2 mod 11 on the simulator; prints the outcome and '8*2 mod 11=5'.");
}

// Fourier constant adder and number theory.
#include <pybind11/numpy.h>

#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/cadrel/cadrel.hpp"
#include "velqor/errors.hpp"

namespace py = pybind11;
using pyglue::names::def;

namespace {

// The three fields go out in the order g, x, y, the same order egcd_of reads them back in.
py::tuple egcd_tuple(const cadrel::Egcd& e) {
    return py::make_tuple(bigint_py::to_py(e.g), bigint_py::to_py(e.x), bigint_py::to_py(e.y));
}

// A replaced egcd's result (a sequence of three integers).
cadrel::Egcd egcd_of(py::handle r) {
    py::sequence s = py::reinterpret_borrow<py::sequence>(r);
    // Anything that is not a sequence of exactly three items raises CadrelEgcdResult; each item
    // must then have __index__, so a float item raises the host's TypeError through index_int.
    if (!py::isinstance<py::sequence>(r) || py::len(s) != 3)
        velqor::raise(velqor::Err::CadrelEgcdResult);
    return cadrel::Egcd{bigint_py::index_int(s[0]), bigint_py::index_int(s[1]), bigint_py::index_int(s[2])};
}

}  // namespace

PYBIND11_MODULE(cadrel, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);  // the SDK's names, as a star import binds them
    m.doc() =
        "Fourier constant adder and number theory: Cadrel adds a classical constant to a register\n"
        "modulo 2^n, getAngles gives its rotation angles, egcd and modinv are the extended Euclid and\n"
        "the inverse modulo N on unbounded integers.";
    // numpy and math are stored as module attributes so that scripts using cadrel.np or
    // cadrel.math find them.
    py::module_ np = py::module_::import("numpy");
    m.attr("np") = np;
    m.attr("math") = py::module_::import("math");
    // The lambdas keep this handle and look up m.egcd and m.getAngles on each call, so a function
    // a script assigns later is seen.
    const py::module_ self = m;

    def(m, "egcd", [](py::handle a, py::handle b) { return egcd_tuple(cadrel::egcd(bigint_py::index_int(a), bigint_py::index_int(b))); },
        py::arg("a"), py::arg("b"),
        "Extended Euclid: (g, x, y) with a*x + b*y = g, by egcd(0, b) = (b, 0, 1) and\n"
        "egcd(a, b) = (g, x - (b // a)*y, y) where (g, y, x) = egcd(b % a, a) (floor division, remainder\n"
        "with the divisor's sign). g is gcd(a, b) carrying the sign of a, or b when a is 0.");
    // The function object defined just above is kept so that modinv can tell, by identity, whether
    // a script has replaced cadrel.egcd.
    const py::object egcd_own = m.attr("egcd");

    def(m, "modinv", [self, egcd_own](py::handle a, py::handle N) {
            const cadrel::BigInt A = bigint_py::index_int(a), n = bigint_py::index_int(N);
            // fn stays empty while egcd is this module's own function; only a replaced egcd is
            // wrapped.
            cadrel::EgcdFn fn;
            const py::object cur = self.attr("egcd");
            if (!cur.is(egcd_own))
                fn = [cur](const cadrel::BigInt& x, const cadrel::BigInt& y) {
                    // Calls to fn go to the replacement with host ints, and its result is checked
                    // and converted by egcd_of.
                    return egcd_of(cur(bigint_py::to_py(x), bigint_py::to_py(y)));
                };
            return bigint_py::to_py(cadrel::modinv(A, n, fn));
        },
        py::arg("a"), py::arg("N"),
        "Inverse of a modulo N: x % N for (g, x, y) = egcd(a, N), in [0, N) for N > 0 and in (N, 0] for\n"
        "N < 0. Raises Exception('Waring: Modulo inverse is not exist.') when g is not 1: when\n"
        "gcd(a, N) != 1, for every negative a (g takes the sign of a), and for a = 0 unless N = 1. With\n"
        "N = 0 only a = 1 has g = 1, and x % N then raises ZeroDivisionError.");

    def(m, "getAngles", [](py::handle a, py::handle n) {
            // Unlike egcd and modinv, which take only __index__ integers, a goes through int(), so
            // 5.9 becomes 5.
            const cadrel::BigInt A = bigint_py::host_int(a);
            const std::vector<double> t = cadrel::getAngles(A, modarith::integer(n));
            // The result is a new float64 array with one entry for each angle that
            // cadrel::getAngles returned.
            py::array_t<double> out(t.size());
            std::copy(t.begin(), t.end(), out.mutable_data());
            return out;
        },
        py::arg("a"), py::arg("n"),
        "Rotation angles of the constant adder: a float64 array of n entries, entry k for qubit n-1-k.\n"
        "For 0 <= a < 2^n entry k is 2*pi*(a mod 2^(k+1))/2^(k+1). The table is read from the first n\n"
        "characters of bin(int(a))[2:].zfill(n), so a >= 2^n gives the table of its top n digits and a\n"
        "negative a that of |a| (as written after the sign).");
    // The original getAngles is kept by identity so that Cadrel can detect a replacement.
    const py::object angles_own = m.attr("getAngles");

    def(m, "Cadrel", [self, angles_own](py::handle a, py::handle qvec) {
            const cadrel::BigInt A = bigint_py::host_int(a);
            const auto q = modarith::reg(qvec);
            cadrel::AnglesFn fn;
            const py::object cur = self.attr("getAngles");
            if (!cur.is(angles_own))
                fn = [cur](const cadrel::BigInt& v, long long n) {
                    // A replaced getAngles may return a list or an integer array: asarray with
                    // dtype float64 and forcecast turns it into contiguous doubles. Only a result
                    // that is not one-dimensional is refused, with CadrelAnglesTable, and its
                    // length is not checked here.
                    py::array_t<double, py::array::c_style | py::array::forcecast> t =
         py::module_::import("numpy").attr("asarray")(cur(bigint_py::to_py(v), n),
                                                                      py::arg("dtype") = "float64");
                    if (t.ndim() != 1) velqor::raise(velqor::Err::CadrelAnglesTable);
                    return std::vector<double>(t.data(), t.data() + t.size());
                };
            return cadrel::Cadrel(A, q, fn);
        },
        py::arg("a"), py::arg("qvec"),
        "Circuit adding the constant a to the register qvec (qvec[0] least significant) modulo\n"
        "2^len(qvec), in the Fourier basis without ancillas: |x> -> e^(-i*phi)|x + a mod 2^n>, phi half the\n"
        "sum of getAngles(a mod 2^n, n). a is converted with int() and reduced modulo 2^n. Its gates\n"
        "are QFT, RZ(angle) on each qubit and the inverse QFT, kept as one block; dagger() subtracts and\n"
        "control(qubits) adds only where every control is 1.");
}

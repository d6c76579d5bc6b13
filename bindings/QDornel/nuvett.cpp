// Inverse modulo N as a permutation oracle.
#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/nuvett/nuvett.hpp"

namespace py = pybind11;
using pyglue::names::def;

namespace {

// g, x, y = result, as the host unpacks it.
py::object first_of_three(const py::object& result) {
    // This mimics unpacking g, x, y = result: iteration stops with too-many as soon as a fourth
    // item arrives, and too-few reports how many were seen.
    py::list items;
    for (auto item : py::iter(result)) {
        if (items.size() == 3) velqor::raise(velqor::Err::HostUnpackTooMany, {3});
        items.append(item);
    }
    if (items.size() < 3)
        velqor::raise(velqor::Err::HostUnpackTooFew, {3, items.size()});
    return items[0];
}

}  // namespace

PYBIND11_MODULE(nuvett, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);
    m.doc() = "Inverse modulo N as a permutation oracle: Nuvett(qvec, N).";
    const py::module_ cadrel = modarith::sibling(m, "cadrel");
    // The originals are kept so each call can detect, by identity, a caller's replacement of egcd
    // or modinv.
    const py::object egcd_own = cadrel.attr("egcd"), modinv_own = cadrel.attr("modinv");
    m.attr("egcd") = egcd_own;
    m.attr("modinv") = modinv_own;
    const py::module_ self = m;

    def(m, "Nuvett",
        [self, egcd_own, modinv_own](py::handle qvec, py::handle N) {
            // A negative N becomes 0, which the core rejects. An N beyond 64 bits raises
            // MemoryError before any register is read.
            const long long n = modarith::matrix_modulus(N);
            const auto q = pyglue::qubit_refs(qvec);  // as the oracle takes it: a bare qubit too
            nuvett::CoprimeFn coprime;
            nuvett::ModinvFn inverse;
            const py::object cur_egcd = self.attr("egcd"), cur_modinv = self.attr("modinv");
            const py::object n_obj = py::reinterpret_borrow<py::object>(N);
            // With egcd replaced, x counts as coprime when the first item of egcd(x, N) equals 1
            // by the host's comparison. N goes to it as the caller's own object, and the hook's
            // second argument is ignored.
            if (!cur_egcd.is(egcd_own))
                coprime = [cur_egcd, n_obj](long long a, long long) {
                    return pyglue::pyobj::compare(first_of_three(cur_egcd(a, n_obj)), py::int_(1), Py_EQ);
                };
            // A replaced modinv must return an integer that fits 64 bits; integer() raises
            // TypeError or OverflowError otherwise.
            if (!cur_modinv.is(modinv_own))
                inverse = [cur_modinv, n_obj](long long a, long long) {
                    return modarith::integer(cur_modinv(a, n_obj));
                };
            // Empty hooks leave the core's own coprimality test and inverse.
            return nuvett::Nuvett(q, n, coprime, inverse);
        },
        py::arg("qvec"), py::arg("N"),
        "Circuit holding one oracle on qvec (s = ceil(log2 N) qubits) that maps x to its inverse modulo N\n"
        "where 1 <= x < N is coprime to N, and leaves every other value (0, values sharing a factor with\n"
        "N, values from N up) unchanged. The map is its own inverse. ValueError for N < 1.");
}

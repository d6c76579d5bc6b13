// Negation modulo N as a permutation oracle.
#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/coltrin/coltrin.hpp"

namespace py = pybind11;
using pyglue::names::def;

PYBIND11_MODULE(coltrin, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);
    m.doc() = "Negation modulo N as a permutation oracle: Coltrin(qvec, N).";
    def(m, "Coltrin",
        [](py::handle qvec, py::handle N) {
            const long long n = modarith::matrix_modulus(N);
            return coltrin::Coltrin(pyglue::qubit_refs(qvec), n);  // as the oracle takes it: a bare qubit too
        },
        py::arg("qvec"), py::arg("N"),
        "Circuit holding one oracle on qvec (s = ceil(log2 N) qubits) that maps x to (N - x) mod N for\n"
        "x < N and leaves values from N up unchanged. The map is its own inverse. ValueError for N < 1.");
}

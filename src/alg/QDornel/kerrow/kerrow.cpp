/*
 * Builds a*x added modulo N into qvec2 as one Vintor per qubit i of qvec1, adding (2^i * a) mod N
 * under the control of that qubit.
 */
#include "alg/QDornel/kerrow/kerrow.hpp"

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "alg/QDornel/vintor/vintor.hpp"

namespace kerrow {

QCircuit Kerrow(const BigInt& a, const BigInt& N, const Qubits& qvec1, const Qubits& qvec2, const Qubits& auxadd,
                const VintorFn& vintor_fn) {
    QCircuit circ;
    // An empty qvec1 returns here, before any floor_mod, so N = 0 raises nothing in that case.
    if (qvec1.empty()) return circ;
    // c_i = (2^i * a) mod N, doubled step by step.
    BigInt c = cadrel::floor_mod(a, N);
    for (std::size_t i = 0; i < qvec1.size(); ++i) {
        // Example a = 5, N = 7: c runs 5, 3, 6.
        if (i) c = cadrel::floor_mod(c + c, N);
        const QCircuit add = vintor_fn ? vintor_fn(c, N, qvec2, auxadd) : vintor::Vintor(c, N, qvec2, auxadd);
        circ.append(add.control({qvec1[i]}));
    }
    return circ;
}

}  // namespace kerrow

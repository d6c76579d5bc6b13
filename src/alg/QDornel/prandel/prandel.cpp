/*
 * Builds a^x mod N in qvec3 by setting it to 1 and then, for each qubit i of qvec1, multiplying it
 * by a^(2^i) mod N through a Solmer controlled by that qubit.
 */
#include "alg/QDornel/prandel/prandel.hpp"

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "alg/QDornel/solmer/solmer.hpp"
#include "velqor/common.hpp"
#include "velqor/op.hpp"
#include "velqor/errors.hpp"

namespace prandel {

QCircuit Prandel(const BigInt& a, const BigInt& N, const Qubits& qvec1, const Qubits& qvec2, const Qubits& qvec3,
                 const Qubits& auxadd, const SolmerFn& solmer_fn) {
    if (qvec3.empty()) velqor::raise(velqor::Err::HostListIndex);
    QCircuit circ;
    // a^0 = 1: the result register starts at 1, so products under control accumulate onto it.
    circ.append(velqor::make_gate(velqor::GateKind::X, {qvec3[0]}));
    // m_i = a^(2^i) mod N: m_0 = a mod N, then squares modulo N.
    BigInt m;
    for (std::size_t i = 0; i < qvec1.size(); ++i) {
        // Example a = 3, N = 7: m runs 3, 2, 4.
        m = i ? cadrel::floor_mod(m * m, N) : cadrel::floor_mod(a, N);
        const QCircuit mul = solmer_fn ? solmer_fn(m, N, qvec3, qvec2, auxadd) : solmer::Solmer(m, N, qvec3, qvec2, auxadd);
        circ.append(mul.control({qvec1[i]}));
    }
    return circ;
}

}  // namespace prandel

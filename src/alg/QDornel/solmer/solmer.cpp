/*
 * Multiplies qvec1 by the constant a modulo N in place. Kerrow adds a*x into the zero qvec2, then
 * the registers are swapped. The reversed Kerrow for a^-1 subtracts a^-1 * (a*x) = x from the
 * register now holding x, leaving it zero.
 */
#include "alg/QDornel/solmer/solmer.hpp"

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "alg/QDornel/kerrow/kerrow.hpp"
#include "velqor/errors.hpp"
#include "velqor/common.hpp"
#include "velqor/op.hpp"

namespace solmer {

QCircuit Solmer(const BigInt& a, const BigInt& N, const Qubits& qvec1, const Qubits& qvec2, const Qubits& auxadd,
                const KerrowFn& kerrow_fn, const ModinvFn& modinv_fn) {
    const KerrowFn Kerrow = kerrow_fn ? kerrow_fn
                                      : KerrowFn([](const BigInt& c, const BigInt& n, const Qubits& r1, const Qubits& r2,
                                                    const Qubits& aux) { return kerrow::Kerrow(c, n, r1, r2, aux); });
    QCircuit circ;
    // The inverse is computed before any circuit is built, so NoInverse leaves nothing half-made.
    const BigInt a_inv = modinv_fn ? modinv_fn(a, N) : cadrel::modinv(a, N);
    QCircuit first = Kerrow(a, N, qvec1, qvec2, auxadd);
    // Checked after the first Kerrow is built but before anything is appended to circ.
    if (qvec1.size() != qvec2.size()) velqor::raise(velqor::Err::SwapLengths);
    circ.append(first);
    for (std::size_t k = 0; k < qvec1.size(); ++k)
        circ.append(velqor::make_gate(velqor::GateKind::SWAP, {qvec2[k], qvec1[k]}));
    circ.append(Kerrow(cadrel::floor_mod(a_inv, N), N, qvec1, qvec2, auxadd).dagger());
    return circ;
}

}  // namespace solmer

/*
 * Builds a circuit of modular additions, each controlled by one bit of qvec1, with the default
 * Fennick adder and Wyvane doubler unless the caller supplies replacements. Bits go from the
 * highest to the lowest; after each addition except the last, qvec2 is doubled modulo N, the
 * Horner order in which the bit added first ends up with the highest weight. auxsqr holds a copy
 * of the current bit during its addition and is cleared by a second CNOT.
 */
#include "alg/QDornel/daltry/daltry.hpp"

#include "alg/QDornel/fennick/fennick.hpp"
#include "alg/QDornel/wyvane/wyvane.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace daltry {

velqor::QCircuit Daltry(const Qubits& qvec1, const Qubits& qvec2, velqor::QubitRef auxadd, const Qubits& aux,
                        velqor::QubitRef auxsqr, const cadrel::BigInt& N, const FennickFn& add,
                        const WyvaneFn& twice) {
    const FennickFn modadd = add ? add
                                 : FennickFn([](const Qubits& a, const Qubits& b, velqor::QubitRef w, const Qubits& f,
                                                const cadrel::BigInt& n) { return fennick::Fennick(a, b, w, f, n); });
    const WyvaneFn dbl = twice ? twice : WyvaneFn([](const Qubits& a, const Qubits& f, const cadrel::BigInt& n) {
        return wyvane::Wyvane(a, f, n);
    });
    // x is also the addend, so bit i steers the addition through a copy in auxsqr.
    auto step = [&](velqor::QCircuit& c, velqor::QubitRef bit) {
        c.append(velqor::make_gate(velqor::GateKind::CNOT, {bit, auxsqr}));
        c.append(modadd(qvec2, qvec1, auxadd, aux, N).control({auxsqr}));
    };
    velqor::QCircuit c;
    // The loop stops above index 0, so the lowest bit's addition is not followed by a doubling.
    for (std::size_t i = qvec1.size(); i-- > 1;) {
        step(c, qvec1[i]);
        c.append(dbl(qvec2, aux, N));
        c.append(velqor::make_gate(velqor::GateKind::CNOT, {qvec1[i], auxsqr}));
    }
    // An empty qvec1 skips the loop and raises the host's list-index error here.
    if (qvec1.empty()) velqor::raise(velqor::Err::HostListIndex);
    step(c, qvec1[0]);
    c.append(velqor::make_gate(velqor::GateKind::CNOT, {qvec1[0], auxsqr}));
    return c;
}

}  // namespace daltry

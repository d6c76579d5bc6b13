#include "alg/QDornel/wyvane/wyvane.hpp"

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "alg/QDornel/orlamb/orlamb.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace wyvane {

velqor::QCircuit Wyvane(const Qubits& qvec, const Qubits& aux, const cadrel::BigInt& N, const OrlambFn& shift,
                        const CadrelFn& constant_adder) {
    const OrlambFn rotate = shift ? shift : OrlambFn([](const Qubits& reg) { return orlamb::orlamb(reg); });
    const CadrelFn add_const = constant_adder ? constant_adder : CadrelFn([](const cadrel::BigInt& a, const Qubits& reg) {
        return cadrel::Cadrel(a, reg);
    });
    // An empty register is the IndexError below.
    if (!constant_adder && !qvec.empty()) cadrel::check_modulus_fits(N, qvec.size());
    cadrel::check_one_qubit(aux, "aux", "comparison flag");
    Qubits q = qvec;
    q.insert(q.end(), aux.begin(), aux.end());

    velqor::QCircuit c;
    c.append(rotate(q));                          // q = 2x, the top bit of x in the flag
    c.append(add_const(N, q).dagger());           // q -= N, sign in the flag
    c.append(add_const(N, qvec).control(aux));    // add N back when negative
    if (qvec.empty()) velqor::raise(velqor::Err::HostListIndex);
    // N odd: the result is even exactly when no reduction happened, i.e. when the flag is 1.
    c.append(velqor::make_gate(velqor::GateKind::X, {qvec[0]}));
    c.append(velqor::make_gate(velqor::GateKind::CNOT, {qvec[0], aux[0]}));
    c.append(velqor::make_gate(velqor::GateKind::X, {qvec[0]}));
    return c;
}

}  // namespace wyvane

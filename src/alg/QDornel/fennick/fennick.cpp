#include "alg/QDornel/fennick/fennick.hpp"

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "velqor/blocks.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace fennick {

velqor::QCircuit Fennick(const Qubits& qvec1, const Qubits& qvec2, velqor::QubitRef auxadd, const Qubits& aux,
                         const cadrel::BigInt& N, const CadrelFn& constant_adder) {
    const CadrelFn add_const = constant_adder ? constant_adder : CadrelFn([](const cadrel::BigInt& a, const Qubits& reg) {
        return cadrel::Cadrel(a, reg);
    });
    // Extended register: the flag on top of qvec1.
    Qubits q = qvec1;
    q.insert(q.end(), aux.begin(), aux.end());
    cadrel::check_one_qubit(aux, "aux", "comparison flag");
    if (!constant_adder) cadrel::check_modulus_fits(N, qvec1.size());
    const velqor::QubitRef flag = aux[0];

    velqor::QCircuit c;
    c.append(velqor::make_adder(qvec1, qvec2, auxadd, flag));           // q = x + y, carry in the flag
    c.append(add_const(N, q).dagger());                                 // q -= N, sign in the flag
    c.append(add_const(N, qvec1).control(aux));                         // add N back when negative
    c.append(velqor::make_adder(qvec1, qvec2, auxadd, flag).dagger());  // borrow of r - y sets the flag
    c.append(velqor::make_gate(velqor::GateKind::X, {flag}));           // flag back to 0
    c.append(velqor::make_adder_ignore_carry(qvec1, qvec2, auxadd));    // restore r
    return c;
}

}  // namespace fennick

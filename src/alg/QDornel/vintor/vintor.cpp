/*
 * Builds the constant modular adder from five constant-adder calls on qvec with or without the
 * sign qubit appended, plus one X per sign qubit.
 */
#include "alg/QDornel/vintor/vintor.hpp"

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "velqor/op.hpp"

namespace vintor {

QCircuit Vintor(const BigInt& a0, const BigInt& N, const Qubits& qvec, const Qubits& auxadd,
                const CadrelFn& cadrel_fn) {
    const BigInt a = cadrel::floor_mod(a0, N);
    cadrel::check_modulus_fits(N, qvec.size());
    cadrel::check_one_qubit(auxadd, "auxadd", "sign qubit");
    const CadrelFn Cadrel = cadrel_fn ? cadrel_fn : CadrelFn([](const BigInt& c, const Qubits& r) {
        return cadrel::Cadrel(c, r);
    });
    Qubits q = qvec;
    q.insert(q.end(), auxadd.begin(), auxadd.end());
    QCircuit circ;
    // The sign qubit flags x + a - N < 0, so N is added back under it; subtracting a and the X
    // clear it again.
    circ.append(Cadrel(a, q));
    circ.append(Cadrel(N, q).dagger());
    circ.append(Cadrel(N, qvec).control(auxadd));
    circ.append(Cadrel(a, q).dagger());
    for (const auto& s : auxadd) circ.append(velqor::make_gate(velqor::GateKind::X, {s}));
    circ.append(Cadrel(a, qvec));
    return circ;
}

}  // namespace vintor

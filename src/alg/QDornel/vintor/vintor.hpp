// Constant modular adder. Vintor(a, N, qvec, auxadd) maps |x>|0> to |(x + a) mod N>|0> for
// 0 <= x < N <= 2^len(qvec), auxadd a one-qubit list (the sign qubit); a is reduced modulo N
// first. dagger() subtracts a modulo N. Five constant adders and one X. An x in [N, 2^n),
// outside the contract, ends as x + a - N with the sign qubit left at 1.
#pragma once
#include <functional>
#include <vector>

#include "alg/QDornel/cadrel/bigint.hpp"
#include "velqor/circuit.hpp"

namespace vintor {

using cadrel::BigInt;
using Qubits = std::vector<velqor::QubitRef>;
using velqor::QCircuit;

// Replacement of the constant adder Cadrel(c, reg); empty: cadrel::Cadrel.
using CadrelFn = std::function<QCircuit(const BigInt& c, const Qubits& reg)>;

// cadrel::ZeroDivision when N is 0; ValueError for any other N outside [1, 2^len(qvec)]
// (cadrel::check_modulus_fits), whatever the constant adder, and for an auxadd of other
// than one qubit.
QCircuit Vintor(const BigInt& a, const BigInt& N, const Qubits& qvec, const Qubits& auxadd,
                const CadrelFn& cadrel_fn = {});

}  // namespace vintor

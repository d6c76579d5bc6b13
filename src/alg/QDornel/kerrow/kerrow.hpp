// Constant modular add-multiply. Kerrow(a, N, qvec1, qvec2, auxadd) maps |x>|b>|0> to
// |x>|(b + a*x) mod N>|0> for any x of qvec1 and 0 <= b < N < 2^len(qvec2): one Vintor for
// (2^i * a) mod N per qubit i of qvec1, controlled by that qubit. dagger() subtracts a*x.
#pragma once
#include <functional>
#include <vector>

#include "alg/QDornel/cadrel/bigint.hpp"
#include "velqor/circuit.hpp"

namespace kerrow {

using cadrel::BigInt;
using Qubits = std::vector<velqor::QubitRef>;
using velqor::QCircuit;

// Replacement of Vintor(c, N, reg, aux); empty: vintor::Vintor.
using VintorFn = std::function<QCircuit(const BigInt& c, const BigInt& N, const Qubits& reg, const Qubits& aux)>;

// cadrel::ZeroDivision when N is 0 and qvec1 is not empty.
QCircuit Kerrow(const BigInt& a, const BigInt& N, const Qubits& qvec1, const Qubits& qvec2, const Qubits& auxadd,
                const VintorFn& vintor_fn = {});

}  // namespace kerrow

// Constant modular exponentiation. Prandel(a, N, qvec1, qvec2, qvec3, auxadd) maps
// |x>|0>|0>|0> to |x>|0>|a^x mod N>|0> (x in qvec1, qvec2 scratch, qvec3 the result):
// X on qvec3[0], then Solmer for a^(2^i) mod N controlled by qvec1[i], squaring modulo N.
#pragma once
#include <functional>
#include <vector>

#include "alg/QDornel/cadrel/bigint.hpp"
#include "velqor/circuit.hpp"

namespace prandel {

using cadrel::BigInt;
using Qubits = std::vector<velqor::QubitRef>;
using velqor::QCircuit;

// velqor::IndexError for an empty qvec3; cadrel::NoInverse when gcd(a, N) != 1 and qvec1 is
// not empty.
// Replacement of Solmer(m, N, reg1, reg2, aux); empty: solmer::Solmer.
using SolmerFn = std::function<QCircuit(const BigInt& m, const BigInt& N, const Qubits& reg1, const Qubits& reg2,
                                        const Qubits& aux)>;

QCircuit Prandel(const BigInt& a, const BigInt& N, const Qubits& qvec1, const Qubits& qvec2, const Qubits& qvec3,
                 const Qubits& auxadd, const SolmerFn& solmer_fn = {});

}  // namespace prandel

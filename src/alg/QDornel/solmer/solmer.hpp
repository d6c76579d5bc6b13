// Constant modular multiplier. Solmer(a, N, qvec1, qvec2, auxadd) maps |x>|0>|0> to
// |a*x mod N>|0>|0> for 0 <= x < N < 2^n (qvec1, qvec2 of n qubits): Kerrow for a, swap of the
// registers, inverse Kerrow for a^-1 mod N. dagger() multiplies by a^-1 mod N.
#pragma once
#include <functional>
#include <vector>

#include "alg/QDornel/cadrel/bigint.hpp"
#include "velqor/circuit.hpp"

namespace solmer {

using cadrel::BigInt;
using Qubits = std::vector<velqor::QubitRef>;
using velqor::QCircuit;

// Replacements of Kerrow(a, N, reg1, reg2, aux) and modinv(a, N); empty: the cores' own.
using KerrowFn = std::function<QCircuit(const BigInt& a, const BigInt& N, const Qubits& reg1, const Qubits& reg2,
                                        const Qubits& aux)>;
using ModinvFn = std::function<BigInt(const BigInt& a, const BigInt& N)>;

// cadrel::NoInverse when a has no inverse modulo N (before anything is built);
// velqor::ValueError when the registers differ in length.
QCircuit Solmer(const BigInt& a, const BigInt& N, const Qubits& qvec1, const Qubits& qvec2, const Qubits& auxadd,
                const KerrowFn& kerrow_fn = {}, const ModinvFn& modinv_fn = {});

}  // namespace solmer

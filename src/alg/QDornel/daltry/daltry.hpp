// Modular square by Horner's scheme: |x>|0> -> |x>|x^2 mod N>.
#pragma once
#include <vector>

#include "alg/QDornel/cadrel/bigint.hpp"
#include "alg/QDornel/fennick/fennick.hpp"
#include "alg/QDornel/wyvane/wyvane.hpp"
#include "velqor/circuit.hpp"

namespace daltry {

using Qubits = std::vector<velqor::QubitRef>;
// Replacements for the register adder and the doubling; empty functions use
// fennick::Fennick and wyvane::Wyvane.
using fennick::FennickFn;
using wyvane::WyvaneFn;

// qvec1 holds x < N (unchanged), qvec2 (same width) receives x^2 mod N; auxadd,
// aux (one-qubit list) and auxsqr enter and leave at 0. N odd, N < 2^n.
// IndexError for an empty qvec1.
velqor::QCircuit Daltry(const Qubits& qvec1, const Qubits& qvec2, velqor::QubitRef auxadd, const Qubits& aux,
                        velqor::QubitRef auxsqr, const cadrel::BigInt& N, const FennickFn& add = {},
                        const WyvaneFn& twice = {});

}  // namespace daltry

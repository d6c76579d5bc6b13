// Modular product by Horner's scheme: |x>|y>|0> -> |x>|y>|x*y mod N>.
#pragma once
#include <vector>

#include "alg/QDornel/cadrel/bigint.hpp"
#include "alg/QDornel/fennick/fennick.hpp"
#include "alg/QDornel/wyvane/wyvane.hpp"
#include "velqor/circuit.hpp"

namespace tamsel {

using Qubits = std::vector<velqor::QubitRef>;
// Replacements for the register adder and the doubling; empty functions use
// fennick::Fennick and wyvane::Wyvane.
using fennick::FennickFn;
using wyvane::WyvaneFn;

// qvec1 (any width, only controls) holds x, qvec2 holds y < N, qvec3 (width of
// qvec2) receives x*y mod N; auxadd and aux (one-qubit list) enter and leave at
// 0. N odd, N < 2^n. IndexError for an empty qvec1.
velqor::QCircuit Tamsel(const Qubits& qvec1, const Qubits& qvec2, const Qubits& qvec3, velqor::QubitRef auxadd,
                        const Qubits& aux, const cadrel::BigInt& N, const FennickFn& add = {}, const WyvaneFn& twice = {});

}  // namespace tamsel

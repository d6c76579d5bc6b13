// In-place doubling modulo an odd N: |x> -> |2x mod N>, one flag qubit restored.
#pragma once
#include <functional>
#include <vector>

#include "alg/QDornel/cadrel/bigint.hpp"
#include "velqor/circuit.hpp"

namespace wyvane {

using Qubits = std::vector<velqor::QubitRef>;
// Replacements for the left shift and the constant adder; empty functions use
// orlamb::orlamb and cadrel::Cadrel.
using OrlambFn = std::function<velqor::QCircuit(const Qubits& reg)>;
using CadrelFn = std::function<velqor::QCircuit(const cadrel::BigInt& a, const Qubits& reg)>;

// Doubles qvec (n qubits, N odd, N < 2^n, x < N) modulo N; aux is a list of one
// qubit at 0 that returns to 0. ValueError for an aux of other than one qubit
// (cadrel::check_one_qubit); IndexError for an empty qvec; with the own constant adder,
// ValueError for an N outside [1, 2^n] (cadrel::check_modulus_fits).
velqor::QCircuit Wyvane(const Qubits& qvec, const Qubits& aux, const cadrel::BigInt& N, const OrlambFn& shift = {},
                        const CadrelFn& constant_adder = {});

// A replacement for Wyvane, as the cores built on it take one.
using WyvaneFn = std::function<velqor::QCircuit(const Qubits& qvec, const Qubits& aux, const cadrel::BigInt& N)>;

}  // namespace wyvane

// Exact probabilities of a program that keeps a basis state a basis state.
// Permutation-like blocks (X, CNOT, SWAP, adders, constant adders, permutation
// oracles, phase gates, any of them controlled) map one basis state to one basis
// state times a phase; a program made of such steps is followed in one pass over
// its operations instead of over 2^n amplitudes.
#pragma once
#include <optional>
#include <vector>

#include "circuit.hpp"

namespace velqor {

// One basis state of up to 64 local qubits with its amplitude: amp * e^(i*phase).
struct BasisState {
    index_t index = 0;
    cplx amp = 1.0;
    double phase = 0.0;
};

// Applies `op` (local qubit numbers below 64) to `s`. Returns false, leaving `s`
// unspecified, when the operation would turn the state into a superposition.
bool apply_to_basis(BasisState& s, const Op& op);

// Probabilities of the 2^k values of `qubits` after `ops` (physical addresses)
// run from the all-zero state, when every operation keeps a single basis state;
// nullopt when one of them does not (or more than 64 qubits are involved), so the
// caller simulates the full state instead. Measurements and barriers are skipped.
std::optional<std::vector<double>> basis_probabilities(const std::vector<Op>& ops, const std::vector<int>& qubits);

}  // namespace velqor

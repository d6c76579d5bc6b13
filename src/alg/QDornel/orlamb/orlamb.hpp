// Cyclic left shift of a register by one place (a doubling when the top bit is 0).
#pragma once
#include <vector>

#include "velqor/circuit.hpp"

namespace orlamb {

using Qubits = std::vector<velqor::QubitRef>;

// SWAP(q[i], q[i-1]) for i = m-1 down to 1: every bit moves one place up and
// the top bit wraps around to element 0. No gate for m <= 1.
velqor::QCircuit orlamb(const Qubits& qvec);

// The script demonstration doubles this value.
constexpr long long kDemoValue = 13;

// Register width of the demonstration, ceil(log2 x) + 1 (room for 2x unless x is a
// power of two).
int doubling_width(long long x);

// x loaded into the zero register qvec, then shifted one place up.
velqor::QCircuit doubling_circuit(long long x, const Qubits& qvec);

}  // namespace orlamb

// Cyclic left shift of a register by one place (a doubling when the top bit is 0).
#pragma once
#include <vector>

#include "velqor/circuit.hpp"

namespace orlamb {

using Qubits = std::vector<int>;

// SWAP(q[i], q[i-1]) for i = m-1 down to 1: every bit moves one place up and
// the top bit wraps around to element 0. No gate for m <= 1.
velqor::QCircuit orlamb(const Qubits& qvec);

}  // namespace orlamb

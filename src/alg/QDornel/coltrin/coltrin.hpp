// Negation modulo N as a permutation oracle on one register.
#pragma once
#include <cstdint>
#include <vector>

#include "velqor/circuit.hpp"

namespace coltrin {

using Qubits = std::vector<velqor::QubitRef>;

// s = ceil(log2 N), 0 for N = 1; ValueError for N < 1.
int width(long long N);

// f(a) for every a in [0, 2^s): (N - a) mod N below N, a from N up.
std::vector<std::uint64_t> value_map(long long N);

// One permutation oracle on qvec (which must have s qubits) mapping |x> to |f(x)>.
// Its own inverse. MemoryError when the 2^s x 2^s matrix cannot fit in memory;
// the SDK's ValueError when the register does not have s qubits.
velqor::QCircuit Coltrin(const Qubits& qvec, long long N);

}  // namespace coltrin

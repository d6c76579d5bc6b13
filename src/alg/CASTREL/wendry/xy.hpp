// XY mixer circuits: products of iSWAP rotations that keep the Hamming weight.
#pragma once
#include <utility>
#include <vector>

#include "velqor/circuit.hpp"

namespace wendry {

using Qubits = std::vector<velqor::QubitRef>;
using Pairs = std::vector<std::pair<int, int>>;

// Position pairs of the ring mixer on q qubits (q != 1): even pairs, odd pairs,
// and the closing pair (q-1, 0) for an even q of at least 4.
Pairs parity_partition_pairs(int q);
// Position pairs of the complete mixer, grouped by the XOR of the two positions.
Pairs complete_pairs(int q);

// Both take the gate angle t (the caller's angle times -2).
velqor::QCircuit parity_partition_xy_mixer(const Qubits& q, double t);
velqor::QCircuit complete_xy_mixer(const Qubits& q, double t);

}  // namespace wendry

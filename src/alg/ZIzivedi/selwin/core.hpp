// Amplitude-amplification search: circuit pieces and the adaptive search's numerics.
#pragma once
#include <string>
#include <vector>

#include "velqor/circuit.hpp"

namespace selwin {

// Reflection I - 2|0..0><0..0| on `reg` (physical addresses, non-empty):
// X Z X on one qubit; otherwise X on all, Z on the last controlled by the rest, X on all.
velqor::QCircuit zero_reflection(const std::vector<int>& reg);

// One block of a marked-state flip: X on reg[j] where zero[j], else a barrier.
void append_mark_block(velqor::QCircuit& c, const std::vector<int>& reg, const std::vector<bool>& zero);

// Z on the last qubit of `reg` controlled by the others (plain Z for one qubit).
velqor::Op multi_controlled_z(const std::vector<int>& reg);

// Next growth parameter of the iteration count: min(m * 1.34, 2^(n/2)).
double next_growth(double m, double n_index);

// Key (bit string, index bit i at character n-1-i) padded on the right to `width`,
// read as bits with entry i the bit of index qubit i.
std::vector<int> key_to_bits(const std::string& key, long long width);

}  // namespace selwin

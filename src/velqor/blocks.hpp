// Composite blocks: Fourier transform, adders, oracles, data loading.
#pragma once
#include <vector>

#include "circuit.hpp"

namespace velqor {

QCircuit make_qft_circuit(const std::vector<int>& reg);
QCircuit make_adder(const std::vector<int>& a, const std::vector<int>& b, int w, int c);
QCircuit make_adder_ignore_carry(const std::vector<int>& a, const std::vector<int>& b, int w);
// X gates loading v into a zero register (reg[0] least significant).
QCircuit bind_nonnegative_data(long long v, const std::vector<int>& reg);
// Same for a value given by its binary digits (bits[0] least significant), any width.
QCircuit bind_nonnegative_bits(const std::vector<bool>& bits, const std::vector<int>& reg);

}  // namespace velqor

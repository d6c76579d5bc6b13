// Composite blocks: Fourier transform, adders, oracles, data loading.
#pragma once
#include <vector>

#include "circuit.hpp"

namespace velqor {

// Every block takes the owner of its qubits; qubits of two owners are refused
// (Err::MixedMachines).

QCircuit make_qft_circuit(const std::vector<QubitRef>& reg);
QCircuit make_adder(const std::vector<QubitRef>& a, const std::vector<QubitRef>& b, QubitRef w, QubitRef c);
QCircuit make_adder_ignore_carry(const std::vector<QubitRef>& a, const std::vector<QubitRef>& b, QubitRef w);
// x := x + v mod 2^n on reg (reg[0] least significant) as one CONST_ADDER block; v given by its
// 64-bit words (low first, higher bits ignored). angles[i] is the RZ angle of reg[i] in the gate
// form QFT, RZ..., inverse QFT and must be 2*pi*(v mod 2^(n-i))/2^(n-i); the block then maps
// |x> to e^(-i*sum(angles)/2) |x + v mod 2^n>. Empty reg: an empty circuit.
QCircuit make_const_adder(const std::vector<QubitRef>& reg, std::vector<std::uint64_t> value,
                          std::vector<double> angles);
// X gates loading v into a zero register (reg[0] least significant).
QCircuit bind_nonnegative_data(long long v, const std::vector<QubitRef>& reg);
// Same for a value given by its binary digits (bits[0] least significant), any width.
QCircuit bind_nonnegative_bits(const std::vector<bool>& bits, const std::vector<QubitRef>& reg);

// Unowned forms, on bare addresses (see make_gate in op.hpp).
QCircuit make_qft_circuit(const std::vector<int>& reg);
inline QCircuit make_qft_circuit(std::initializer_list<int> reg) { return make_qft_circuit(std::vector<int>(reg)); }
QCircuit make_adder(const std::vector<int>& a, const std::vector<int>& b, int w, int c);
QCircuit make_adder_ignore_carry(const std::vector<int>& a, const std::vector<int>& b, int w);
QCircuit make_const_adder(const std::vector<int>& reg, std::vector<std::uint64_t> value,
                          std::vector<double> angles);
inline QCircuit make_const_adder(std::initializer_list<int> reg, std::vector<std::uint64_t> value,
                                 std::vector<double> angles) {
    return make_const_adder(std::vector<int>(reg), std::move(value), std::move(angles));
}
QCircuit bind_nonnegative_data(long long v, const std::vector<int>& reg);
inline QCircuit bind_nonnegative_data(long long v, std::initializer_list<int> reg) {
    return bind_nonnegative_data(v, std::vector<int>(reg));
}
QCircuit bind_nonnegative_bits(const std::vector<bool>& bits, const std::vector<int>& reg);
inline QCircuit bind_nonnegative_bits(const std::vector<bool>& bits, std::initializer_list<int> reg) {
    return bind_nonnegative_bits(bits, std::vector<int>(reg));
}

}  // namespace velqor

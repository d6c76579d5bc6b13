// Error texts of the eigensolver and the hardware-efficient circuit.
#pragma once

namespace ardeth_native::msg {

inline constexpr const char* kEmpty = "matrix must not be empty";
// Ends with a space, as do kNotSymmetric, kTooLarge, kParaCount, kQubitNum and kParaListSize, so
// the offending value can be appended directly.
inline constexpr const char* kNotSquare = "matrix must be square, got shape ";
inline constexpr const char* kNotFinite = "matrix entries must be finite numbers";
inline constexpr const char* kNotSymmetric = "matrix must be symmetric: entries (i, j) and (j, i) differ at ";
inline constexpr const char* kTooLarge = "matrix is too large for the eigensolver: ";
inline constexpr const char* kParaNotFinite = "para values must be finite numbers";
inline constexpr const char* kParaCount = "para must hold a multiple of ";
inline constexpr const char* kQubitNum = "qubit_num must be more than 1, got ";
// The text reads as a sentence with one count between kAllocated1 and kAllocated2 and a second
// count after kAllocated2.
inline constexpr const char* kAllocated1 = "quantum_machine allocated ";
inline constexpr const char* kAllocated2 = " qubits, not ";
// States the same rule check_hea_sizes enforces: four values per qubit.
inline constexpr const char* kParaListSize = "para_list must hold 4 * qubit_num = ";

}  // namespace ardeth_native::msg

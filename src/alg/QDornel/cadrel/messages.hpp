// Message texts of the constant adder and the number theory.
#pragma once

namespace cadrel::msg {

// fixed text
inline constexpr const char* kNoInverse = "Waring: Modulo inverse is not exist.";
inline constexpr const char* kZeroModulo = "integer modulo by zero";
// a replaced angle table of the wrong length: "<got> entries for <n> qubits"
inline constexpr const char* kTableLength = "the angle table has ";
inline constexpr const char* kEgcdResult = "egcd must return three integers (g, x, y)";
inline constexpr const char* kAnglesTable = "getAngles must return a one-dimensional table";
inline constexpr const char* kNotHex = "not a hexadecimal integer: '";
inline constexpr const char* kNotInt64a = "the integer ";
inline constexpr const char* kNotInt64b = " does not fit in 64 bits";
// numpy's text for a negative array length
inline constexpr const char* kNegativeLength = "negative dimensions are not allowed";

}  // namespace cadrel::msg

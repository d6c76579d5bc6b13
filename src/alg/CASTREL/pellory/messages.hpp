// Message texts of the Dicke-state preparation.
#pragma once

namespace pellory::msg {

inline constexpr const char* kDickeParameter = "Invalid Dicke state parameter: k > n";  // fixed text
inline constexpr const char* kNoQubit = "Apply on at least one qubit.";                   // fixed text
inline constexpr const char* kClassicAboveK = "The given classic assumption should less than k.";  // fixed text
inline constexpr const char* kUpperRegime = "Expect the upper regime is bigger.";          // fixed text
inline constexpr const char* kNegativeK = "k must be a positive integer";
inline constexpr const char* kBinomialTooLarge = "binomial coefficient: too many qubits";
inline constexpr const char* kDivisionByZero = "division by zero";

}  // namespace pellory::msg

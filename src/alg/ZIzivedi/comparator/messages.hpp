// Error texts of the comparator circuits.
#pragma once
#include <cstddef>
#include <string>

namespace comparator::msg {

inline constexpr char kCircuitInput[] = "circuit_input must be a gate or a circuit, got ";

// fixed text
inline constexpr char kMethodNotRecognized[] = "method is not recognized";
// fixed text
inline constexpr char kDistributionNotRecognized[] = "Distribution is not recognized";
// fixed text
inline constexpr char kNegativeInput[] = "Negative input";

// The host's texts for rounding a non-finite float.
inline constexpr char kNanToInteger[] = "cannot convert float NaN to integer";
inline constexpr char kInfinityToInteger[] = "cannot convert float infinity to integer";

inline constexpr char kEmptyState[] = "the compared register q_state must hold at least one qubit";
inline constexpr char kEmptyStates[] = "the registers q_state_1 and q_state_2 must hold at least one qubit each";
inline constexpr char kEmptyResult[] = "q_cmp must hold at least one qubit";
inline constexpr char kNanValue[] = "value must be a number, got nan";

// The carry chain needs one ancilla per compared bit.
inline std::string ancilla_width(std::size_t need, std::size_t got, const char* register_name) {
    return "q_anc_cmp must hold " + std::to_string(need) + " qubit" + (need == 1 ? "" : "s") + " (one per qubit of " +
           register_name + "), got " + std::to_string(got);
}

}  // namespace comparator::msg

// Error texts of the amplitude estimators.
#pragma once

namespace dunmir::msg {

// fixed text
inline constexpr char kRatio[] = "ratio must be larger than 1";
// fixed text
inline constexpr char kRequireLowerEpsilon[] = "Require lower epsilon";
// fixed text
inline constexpr char kLengthsDiffer[] = "the length of res_index and target_state not equal";
// fixed text (printed)
inline constexpr char kUnfinished[] = "未完成";

inline constexpr char kEpsilonPositive[] = "epsilon must be a positive number (0 divides by zero)";
inline constexpr char kEpsilonRange[] = "epsilon must be larger than 0 and smaller than 1";

// The host's texts for the arithmetic faults the formulas can meet.
inline constexpr char kFloatDivision[] = "float division";
inline constexpr char kNanToInteger[] = "cannot convert float NaN to integer";
inline constexpr char kInfinityToInteger[] = "cannot convert float infinity to integer";

}  // namespace dunmir::msg

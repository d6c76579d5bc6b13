// Message texts of the brindle module.
#pragma once

namespace brindle::msg {

// fixed text
inline constexpr const char* kKError = "The K Error!";

inline constexpr const char* kNonFinite = "sample_A must hold finite numbers";
inline constexpr const char* kZeroScatter =
    "the scatter matrix of sample_A is zero (all samples equal, a single sample or none): "
    "no principal direction can be estimated";
inline constexpr const char* kFourFeatures =
    "brindle handles data with two features; sample_A has four";
inline constexpr const char* kNoDirection =
    "no principal direction could be estimated: no sampled outcome has the flag bit set";
inline constexpr const char* kShortRegister = "list index out of range";

}  // namespace brindle::msg

// Message texts of the brindle module.
#pragma once

namespace brindle::msg {

// fixed text
inline constexpr const char* kKError = "The K Error!";

inline constexpr const char* kNonFinite = "sample_A must hold finite numbers";
inline constexpr const char* kOverflow =
    "the scatter matrix of sample_A overflows the float range (entries beyond 1.8e308); scale sample_A down";
inline constexpr const char* kStepNotFinite = "_preprocessing must return finite numbers";
inline constexpr const char* kStepShapes =
    "_preprocessing must return the centred data (one column per feature) and a square scatter matrix";
// Centring equal rows yields zero data, so the scatter matrix is zero and state_vector cannot
// scale it to unit length.
inline constexpr const char* kZeroScatter =
    "the scatter matrix of sample_A is zero (all samples equal, a single sample or none): "
    "no principal direction can be estimated";
// Matches prepare(), which loads four features but raises instead of reading them out.
inline constexpr const char* kFourFeatures =
    "brindle handles data with two features; sample_A has four";
inline constexpr const char* kWrapperMachine = "the wrapper's machine must be a CPUQVM, got ";
// numpy's text for a sample matrix of another size: kReshape1 <n*n> kReshape2 <2^n> ")"
inline constexpr const char* kReshape1 = "cannot reshape array of size ";
// With kReshape1 this yields, for n = 3, "cannot reshape array of size 9 into shape (1,8)", since
// only n = 2 or 4 gives n * n == 2^n.
inline constexpr const char* kReshape2 = " into shape (1,";
// Goes with direction(), which fails when read_out kept nothing, that is, no key in the counts
// table has bit 0 set.
inline constexpr const char* kNoDirection =
    "no principal direction could be estimated: no sampled outcome has the flag bit set";

}  // namespace brindle::msg

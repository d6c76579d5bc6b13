// Message texts of the modular inverse oracle.
#pragma once

namespace nuvett::msg {

// the host's text for a logarithm of a number below 1
inline constexpr const char* kDomain = "math domain error";
inline constexpr const char* kTooLarge = "the permutation table of 2^s entries does not fit in memory, s = ";
// the host's texts for a matrix index out of range: "index <i> is out of bounds for axis 0 with size <d>"
inline constexpr const char* kIndexPre = "index ";
inline constexpr const char* kIndexPost = " is out of bounds for axis 0 with size ";

}  // namespace nuvett::msg

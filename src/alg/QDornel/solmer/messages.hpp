// Message texts of the constant modular multiplier.
#pragma once

namespace solmer::msg {

// the SDK's text for a register swap of unequal lengths
inline constexpr const char* kSwapLengths = "SWAP: the two registers differ in length";

}  // namespace solmer::msg

// Message texts of the register adder.
#pragma once

namespace fennick::msg {

// fixed text (the host's text for an index past the end of a list)
inline constexpr const char* kIndex = "list index out of range";

}  // namespace fennick::msg

// Message texts of the modular product.
#pragma once

namespace tamsel::msg {

// fixed text (the host's text for an index past the end of a list)
inline constexpr const char* kIndex = "list index out of range";

}  // namespace tamsel::msg

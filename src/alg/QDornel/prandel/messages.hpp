// Message texts of the constant modular exponentiation.
#pragma once

namespace prandel::msg {

// the host's text for indexing an empty result register
inline constexpr const char* kEmptyResult = "list index out of range";

}  // namespace prandel::msg

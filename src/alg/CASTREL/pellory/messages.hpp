// Message texts of the Dicke-state preparation.
#pragma once

namespace pellory::msg {

inline constexpr const char* kDickeParameter = "Invalid Dicke state parameter: k > n";  // fixed text

}  // namespace pellory::msg

// Message texts of the XY mixers.
#pragma once

namespace wendry::msg {

inline constexpr const char* kNoDomains = "domains: the number of domains must not be 0";

}  // namespace wendry::msg

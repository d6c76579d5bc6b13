// Printed texts of the point addition beyond those of the doubling.
#pragma once

namespace morrant::msg {

// fixed text: result line of the addition
inline constexpr char kSum[] = "P+Q=(";

}  // namespace morrant::msg

// Message texts of the modular doubling.
#pragma once

namespace wyvane::msg {

// the SDK's text for a CNOT target that is not a single qubit
inline constexpr const char* kTarget = "target must be one qubit or a one-qubit list";

}  // namespace wyvane::msg

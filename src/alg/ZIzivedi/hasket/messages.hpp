// Error texts of the quadratic binary functions and their solvers.
#pragma once
#include <cstddef>
#include <string>

namespace hasket::msg {

inline constexpr char kSizeNotFinite[] = "coefficients must be finite to size the value register";

// fixed text
inline constexpr char kInputError[] = "Input error.";
// fixed text
inline constexpr char kSizeMismatch[] = "Quadratic size should be eqaul to linear size";
// fixed text
inline constexpr char kFloatDivision[] = "float division";

inline constexpr char kListAssignment[] = "list assignment index out of range";
inline constexpr char kEmptyValueRegister[] = "the value register is empty";
inline constexpr char kNotFiniteWidth[] = "coefficients must be finite to size the value register";

inline std::string degree_too_high(const std::string& term, std::size_t degree) {
    return "term " + term + " has degree " + std::to_string(degree) +
           " after reducing powers of binary variables; only terms of degree two or less are allowed";
}

inline std::string too_many_variables(int limit, std::size_t n) {
    return "exhaustive search supports at most " + std::to_string(limit) + " variables, got " + std::to_string(n);
}

// An expression holding nan, oo, -oo or zoo (or a coefficient too large for a double).
inline std::string not_finite(const std::string& what) {
    return "coefficients must be finite numbers, got " + what;
}

inline std::string wrong_length(std::size_t need, std::size_t got) {
    return "var_array must hold " + std::to_string(need) + " value" + (need == 1 ? "" : "s") +
           " (one per variable), got " + std::to_string(got);
}

}  // namespace hasket::msg

// Message texts of the kernel-matrix module.
#pragma once

namespace ombrel::msg {

inline constexpr const char* kXShape = "x_vec must be a 1D or 2D array";  // fixed text
inline constexpr const char* kYShape = "y_vec must be a 1D or 2D array";  // fixed text
// fixed text, joined with the two column counts
inline constexpr const char* kColumns1 = "x_vec and y_vec have incompatible dimensions.\nx_vec has ";
inline constexpr const char* kColumns2 = " dimensions, but y_vec has ";
inline constexpr const char* kColumns3 = ".";

inline constexpr const char* kNotReal = " must hold real numbers";
inline constexpr const char* kBatch = "batch_size must be a positive integer";
inline constexpr const char* kRegister = "the register has no qubit ";
inline constexpr const char* kSampleX = "weights_x has no element ";
inline constexpr const char* kSampleY = "weights_y has no element ";

}  // namespace ombrel::msg

// Error texts of the restarted Krylov-subspace solver.
#pragma once

namespace belmund_native::msg {

inline constexpr const char* kEmpty = "A must not be empty";
inline constexpr const char* kNotSquare = "A must be a square matrix, got shape ";
inline constexpr const char* kBadCsr = "A: malformed sparse structure";
inline constexpr const char* kNotFinite = "A and b must hold finite numbers";
inline constexpr const char* kSizeB = "b must hold as many values as A has rows: ";
inline constexpr const char* kMaxdim = "maxdim must be at least 1, got ";
inline constexpr const char* kTol = "iter_Kyrlov_subspace_pre must be a positive finite number, got ";
inline constexpr const char* kNoConvergence = "no convergence: residual ";
inline constexpr const char* kStalled = "the iteration stalled (the restart did not lower the residual): residual ";

// "the solver's work space for maxdim = <m> vectors of <n> values"
inline constexpr const char* kWork1 = "the solver's work space for maxdim = ";
inline constexpr const char* kWork2 = " vectors of ";
inline constexpr const char* kWork3 = " values";

}  // namespace belmund_native::msg

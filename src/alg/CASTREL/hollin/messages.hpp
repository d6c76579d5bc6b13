// Error and warning texts of the perturbation minimizer.
#pragma once

namespace hollin::msg {

// fixed text (followed by the value's text form)
inline constexpr char kTooSmall[] = "Parameter is too small or is less than 0: ";
// fixed text
inline constexpr char kEmptyBounds[] = "Warning: empty bounds are treated as no bounds.";
// fixed text
inline constexpr char kInvertedBounds[] = "One of the lower bounds is greater than an upper bound.";
// fixed text
inline constexpr char kBoundsDimension[] = "Dimension of ``bounds`` does not match the dimension of variable ``x``.";

inline constexpr char kBoundsShape[] = "bounds must be a sequence of (lower, upper) pairs";
inline constexpr char kBoundsNan[] = "bounds must not hold NaN";
inline constexpr char kX0Shape[] = "x0 must be a one-dimensional sequence of numbers";
// x0 NaN, or infinite where no bound clips it (followed by the value).
inline constexpr char kX0NotFinite[] = "x0 must hold finite numbers (an infinite one only where bounds clip it), got ";
// maxiter NaN, or infinite without tol (followed by its value).
inline constexpr char kMaxiterEndless[] = "maxiter must be a finite number unless tol is given, got ";
// A gain setting that is NaN or infinite: <name> kGainNotFinite <value>.
inline constexpr char kGainNotFinite[] = " must be a finite number, got ";
inline constexpr char kTolNan[] = "tol must be a number, got nan";
// The objective's result could not be read as a real number (followed by its type name).
inline constexpr char kObjectiveNotReal[] = "func must return a real number, got ";
// The objective returned NaN or an infinity (followed by the value).
inline constexpr char kObjectiveNotFinite[] = "func must return a finite number, got ";

}  // namespace hollin::msg

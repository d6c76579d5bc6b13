// Message texts of the approximate-optimization solver, in one place.
#pragma once

namespace castrel::msg {

// fixed text
inline constexpr const char* kBadLossType = "wrong loss types, only support default, CVaR, Gibbs";
// fixed text
inline constexpr const char* kBadOptimizeType = "wrong optimize type, only support default, interp";
// fixed text
inline constexpr const char* kBadAlpha = "CVaR method needs parameter alpha to be a number between 0~1";
// fixed text
inline constexpr const char* kBadTemperature =
    "Gibbs free energy method needs parameter temperature to be a number between 0~1";
// fixed text
inline constexpr const char* kBadShots = "Invalid shots number: ";
// fixed text
inline constexpr const char* kBoundsShape = "Shape of parameter bounds should be same with the layer";
// fixed text
inline constexpr const char* kLayerNumber = "layer number must be a positive integer";
// fixed text
inline constexpr const char* kStartLayer = "start layer number should be a positive integer";
// fixed text
inline constexpr const char* kStartLayerRange =
    "start layer number should be a positive integer and less than final layer";
// fixed text
inline constexpr const char* kInterpNeedsInit = "Interpolation method requires initial parameters.";
// fixed text
inline constexpr const char* kInterpInitSize =
    "Interpolation method initial parameter size should less than final layer.";
// fixed text
inline constexpr const char* kOneElementInterp = "warning of one-element interpolation";

// The message for a list of angles whose length is odd or below two.
inline constexpr const char* kInterpSize = "parameter_interpolate needs an even number of angles, at least two";
// Ends in a space, so the value follows directly when the message is joined with it.
inline constexpr const char* kLayerTooLarge = "layer number must be a positive integer of at most 2**31 - 1, got ";
// Ends at an open parenthesis; the text is only the opening of a message.
inline constexpr const char* kShotsTooMany = "shots must be at most 2**50 (";
inline constexpr const char* kIndexRange = "list index out of range";
inline constexpr const char* kNegativeDimension = "problem_dimension must not be negative";
inline constexpr const char* kAngleTooLarge = "an angle is too large for a float";
// Starts and ends with a space, so it reads between a name and the values.
inline constexpr const char* kNotFinite = " must be finite numbers, got ";
inline constexpr const char* kCoefNotFinite = "the cost operator has a coefficient that is not a finite number (";
// Ends in a space before the qubit; kHoldsLetter then joins the qubit and its letter.
inline constexpr const char* kOnlyZ = "only Pauli-Z operators can be used as cost operators; the term on qubit ";
inline constexpr const char* kProblemNotFinite = "the problem has a coefficient that is not a finite number: ";
// Sits between a qubit key and a letter, both as written by the caller.
inline constexpr const char* kHoldsLetter = " holds the letter ";
// With the next two pieces, this reads around two numbers as "the solution has N entries for a
// problem of M variables".
inline constexpr const char* kSolutionTooLong = "the solution has ";
inline constexpr const char* kSolutionTooLong2 = " entries for a problem of ";
inline constexpr const char* kSolutionTooLong3 = " variables";
// Names the three accepted problem forms; the type received goes after the trailing space.
inline constexpr const char* kBadProblem =
    "CASTREL: problem must be a SymPy expression, a PauliOperator or a list of (mapping, coefficient) pairs, got ";

}  // namespace castrel::msg

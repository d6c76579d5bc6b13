// Printed texts and error messages of the point operations.
#pragma once

namespace tarvish::msg {

// fixed text: the curve line, "The elliptic curve：y^{2}=x^{3}+<a>x+<b>" (full-width colon)
inline constexpr char kCurveHead[] = "The elliptic curve\uFF1Ay^{2}=x^{3}+";
inline constexpr char kCurveMid[] = "x+";
// fixed text: point lines "P=(x,y)", "Q=(x,y)"
inline constexpr char kPointP[] = "P=(";
inline constexpr char kPointQ[] = "Q=(";
inline constexpr char kComma[] = ",";
inline constexpr char kClose[] = ")";
// fixed text: outcome line "<key> :<probability>"
inline constexpr char kOutcomeSep[] = " :";
// fixed text
inline constexpr char kInfinity[] = "For this case, the infinity point is (0,0)";
// fixed text: result line of the doubling
inline constexpr char kDoubled[] = "2P=(";

// host's text for the logarithm of a non-positive number
inline constexpr char kDomain[] = "math domain error";
// argument errors: "<name> must be an integer, not <type>"
inline constexpr char kNotInteger[] = " must be an integer, not ";
inline constexpr char kNotReal[] = " must be an integer or a float, not ";
inline constexpr char kTooSmall[] = "p must be at least 2: a register for p = 1 has no qubits";

}  // namespace tarvish::msg

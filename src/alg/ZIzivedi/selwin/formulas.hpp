// The iteration formulas over any number type: `Ops` supplies pow, div, mul, add, sqrt,
// floor, arcsin, sin, pi(), from_int and to_int (`DoubleOps` here; a binding supplies
// its host's, so arrays and exact numbers pass through).
#pragma once
#include <cmath>
#include <utility>

namespace selwin {

struct DoubleOps {
    static double pow(double a, double b) { return std::pow(a, b); }
    static double div(double a, double b) { return a / b; }
    static double mul(double a, double b) { return a * b; }
    static double add(double a, double b) { return a + b; }
    static double sqrt(double a) { return std::sqrt(a); }
    static double floor(double a) { return std::floor(a); }
    static double arcsin(double a) { return std::asin(a); }
    static double sin(double a) { return std::sin(a); }
    static double pi() { return M_PI; }
    static double from_int(long v) { return double(v); }
    static double to_int(double a) { return std::trunc(a); }
};

// Optimal number of iterations: int(floor(pi * sqrt(2^q_num / sol_num) / 4)).
template <class T, class Ops>
T iteration_number(const T& q_num, const T& sol_num) {
    const T ratio = Ops::div(Ops::pow(Ops::from_int(2), q_num), sol_num);
    return Ops::to_int(Ops::floor(Ops::div(Ops::mul(Ops::pi(), Ops::sqrt(ratio)), Ops::from_int(4))));
}

// (success probability sin^2((2 iternum + 1) / 2 * theta), theta) with
// theta = 2 arcsin(sqrt(sol_num / 2^q_num)).
template <class T, class Ops>
std::pair<T, T> success_probability(const T& q_num, const T& sol_num, const T& iternum) {
    const T sol_prob = Ops::div(sol_num, Ops::pow(Ops::from_int(2), q_num));
    const T theta = Ops::mul(Ops::arcsin(Ops::sqrt(sol_prob)), Ops::from_int(2));
    const T half = Ops::div(Ops::add(Ops::mul(Ops::from_int(2), iternum), Ops::from_int(1)), Ops::from_int(2));
    return {Ops::pow(Ops::sin(Ops::mul(half, theta)), Ops::from_int(2)), theta};
}

}  // namespace selwin

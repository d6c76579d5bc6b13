// Simultaneous-perturbation stochastic minimizer: gain sequences, bounds and the
// iteration loop (no Python).
#pragma once
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace hollin {

struct Box {
    bool active = false;
    std::vector<double> lo, hi;
};

// numpy.clip semantics: min(max(x, lo), hi).
inline std::vector<double> clip(const std::vector<double>& x, const Box& b) {
    if (!b.active) return x;
    std::vector<double> r(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) r[i] = std::fmin(std::fmax(x[i], b.lo[i]), b.hi[i]);
    return r;
}

inline double gain_a(double a, double A, double alpha, long long k) {
    return a / std::pow(double(k + 1) + A, alpha);
}
inline double gain_c(double c, double gamma, long long k) { return c / std::pow(double(k + 1), gamma); }

// Gradient estimate from the two trial points; a component whose trial points
// coincide (a pinned bound) gets 0 so that no NaN enters the iterate.
inline std::vector<double> estimate(double yp, double ym, const std::vector<double>& xp,
                                    const std::vector<double>& xm) {
    std::vector<double> g(xp.size());
    const double dy = yp - ym;
    for (std::size_t i = 0; i < xp.size(); ++i) {
        const double d = xp[i] - xm[i];
        g[i] = d == 0.0 ? 0.0 : dy / d;
    }
    return g;
}

inline double norm2(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

// Gain parameters (already validated by the caller).
struct Gains {
    double a = 1.0, c = 1.0, alpha = 0.602, gamma = 0.101, A = 10.0;
};

// Stop rule: k >= maxiter after each update (so at least one iteration runs), or,
// with use_tol, |grad| / n < tol.
struct Stop {
    double maxiter = 100;
    bool use_tol = false;
    double tol = 0.0;
};

// Steps the caller supplies: the random +-1 direction of n components, the
// objective, and an optional callback with each new iterate.
struct Hooks {
    std::function<std::vector<int>(std::size_t n)> signs;
    std::function<double(const std::vector<double>&)> objective;
    std::function<void(const std::vector<double>&)> callback;
};

// Checks that the loop can end with a finite answer: finite gains, a tol that is not NaN,
// a finite maxiter unless tol is given. ValueError naming the setting.
void check_settings(const Gains& gains, const Stop& stop, const std::string& maxiter_text);

// The box for d variables from m (lower, upper) rows, m >= 1: ValueError for NaN or an
// inverted row (tested before the dimension), IndexError unless m is 1 (that row for every
// variable) or d, ValueError for a negative d, MemoryError for a table that cannot fit.
Box bounds_box(long long d, const std::vector<double>& lower, const std::vector<double>& upper);

// Runs the iteration from x0 (clipped into the box first, then required finite) and
// returns the last iterate; ValueError when the objective returns NaN or an infinity.
std::vector<double> minimize(const std::vector<double>& x0, const Box& box, const Gains& gains, const Stop& stop,
                             const Hooks& hooks);

}  // namespace hollin

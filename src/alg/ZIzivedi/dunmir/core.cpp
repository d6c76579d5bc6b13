#include "core.hpp"

#include <cmath>

namespace dunmir {

using velqor::GateKind;
using velqor::make_gate;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void append_x(velqor::QCircuit& c, const std::vector<int>& qubits) {
    for (int q : qubits) c.append(make_gate(GateKind::X, {q}));
}

void append_h(velqor::QCircuit& c, const std::vector<int>& qubits) {
    for (int q : qubits) c.append(make_gate(GateKind::H, {q}));
}

velqor::QCircuit iterate(const IterateLayout& lay, const velqor::QCircuit& a_inv_src, const velqor::QCircuit& a) {
    velqor::QCircuit c;
    const int last = lay.targets.back();
    const std::vector<int> others(lay.targets.begin(), lay.targets.end() - 1);
    // Phase flip: -S_t (the uncontrolled RX(2pi) is the global -1).
    velqor::Op z = make_gate(GateKind::Z, {last});
    z.add_controls(others);
    c.append(z);
    c.append(make_gate(GateKind::RX, {last}, {2 * kPi}));
    append_x(c, lay.zero_targets);
    c.append(a_inv_src.dagger());
    // Reflection about the all-zero register: -1 on |0..0> only.
    append_x(c, lay.q1);
    velqor::Op zc = make_gate(GateKind::Z, {last});
    zc.add_controls(lay.q1);
    c.append(zc);
    velqor::Op rc = make_gate(GateKind::RX, {last}, {2 * kPi});
    rc.add_controls(lay.q1);
    c.append(rc);
    append_x(c, lay.q1);
    c.append(a);
    append_x(c, lay.zero_targets);
    return c;
}

NextK find_next_k(double k_factor, double theta_l, double theta_u, double ratio, long long k_max) {
    long long mod = (k_max - 2) % 4;
    if (mod < 0) mod += 4;
    long long big = k_max - mod;
    NextK r;
    while (double(big) >= ratio * k_factor) {
        const double t_min = double(big) * theta_l;
        const double t_max = double(big) * theta_u;
        const double f_min = t_min - std::trunc(t_min);
        const double f_max = t_max - std::trunc(t_max);
        if (f_min <= f_max && f_max <= 0.5) {
            r.found = true;
            r.k = (big - 2) / 4;
            r.up = true;
            return r;
        }
        if (f_max >= f_min && f_min >= 0.5) {
            r.found = true;
            r.k = (big - 2) / 4;
            r.up = false;
            return r;
        }
        big -= 4;
    }
    return r;
}

double chernoff_eps(double shots, double max_rounds, double alpha) {
    return std::sqrt(std::log(2 * max_rounds / alpha) / (2 * shots));
}

double n_max(double epsilon, double alpha, double ratio) {
    const double f = 1 - 2 * std::sin(kPi / 14);
    return 32 / (f * f) * std::log((2 / alpha) * std::log(kPi / 4 / epsilon) / std::log(ratio));
}

double canonical_estimate(double y, int n) {
    const double s = std::sin(y * kPi / std::ldexp(1.0, n));
    return s * s;
}

}  // namespace dunmir

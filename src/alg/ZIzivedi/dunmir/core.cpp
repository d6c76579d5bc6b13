/*
 * Builds the canonical amplitude estimator's iterate and phase-estimation program, and runs the
 * iterative estimator's loop with the formulas for its rounds, shots and interval narrowing. The
 * loop reads settings through the hooks before every iteration and checks them. It then asks the
 * host for the next power, takes a batch of shots and pools the counts of consecutive batches of
 * the same power. The confidence interval of that pooled rate narrows the angle interval. The
 * settings check runs the same counting formulas inside a try block and treats any raised
 * velqor::Error as settings a run cannot use.
 */
#include "core.hpp"

#include <climits>
#include <cmath>
#include <set>

#include "alg/ZIzivedi/selwin/core.hpp"
#include "velqor/blocks.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace dunmir {

using velqor::GateKind;
using velqor::make_gate;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void append_x(velqor::QCircuit& c, const Qubits& qubits) {
    for (const auto& q : qubits) c.append(make_gate(GateKind::X, {q}));
}

void append_h(velqor::QCircuit& c, const Qubits& qubits) {
    for (const auto& q : qubits) c.append(make_gate(GateKind::H, {q}));
}

// One wrap only: with n = 5, p = -1 gives 4, while p = -6 or p = 5 raises.
long long wrap_position(long long p, long long n) {
    if (p < 0) p += n;
    if (p < 0 || p >= n) velqor::raise(velqor::Err::HostListIndex);
    return p;
}

// The set sorts and removes duplicates: positions {3, 1, 3} give reg[1], reg[3]. Positions are
// used unchecked, so they must already be in range (for example via wrap_position).
Qubits target_qubits(const Qubits& reg, const std::vector<long long>& positions) {
    const std::set<long long> sorted(positions.begin(), positions.end());
    Qubits r;
    for (long long p : sorted) r.push_back(reg[std::size_t(p)]);
    return r;
}

Qubits zero_targets(const std::vector<bool>& zero_chars, const Qubits& targets) {
    Qubits r;
    for (std::size_t j = 0; j < zero_chars.size(); ++j) {
        if (!zero_chars[j]) continue;
        if (j >= targets.size()) velqor::raise(velqor::Err::HostListIndex);
        // Character j counts targets from the end: with three targets and zero_chars {true, false,
        // true}, the result is targets[2], targets[0].
        r.push_back(targets[targets.size() - 1 - j]);
    }
    return r;
}

IterateLayout make_layout(const Qubits& reg, const Qubits& targets,
                          const std::function<std::vector<bool>()>& pattern_zeros) {
    IterateLayout lay;
    lay.targets = targets;
    if (lay.targets.empty()) velqor::raise(velqor::Err::HostListIndex);
    lay.zero_targets = zero_targets(pattern_zeros(), lay.targets);
    const velqor::QubitRef last = lay.targets.back();
    // Qubits are compared by address and owner, so q1 holds every register qubit except the last
    // target.
    for (const auto& q : reg)
        if (q.address() != last.address() || q.owner() != last.owner()) lay.q1.push_back(q);
    return lay;
}

int phase_qubits(double epsilon) {
    if (!(epsilon > 0.0 && epsilon < 1.0)) velqor::raise(velqor::Err::DunmirEpsilonRange, {epsilon});
    // epsilon = 0.01 has log2 -6.64, floored to -7, so 7 qubits; epsilon = 0.5 gives 1.
    return -int(std::floor(std::log2(epsilon)));
}

long long most_probable(const std::vector<double>& probs) {
    long long best = -1;
    // Strict > keeps the first of equal probabilities; an empty list leaves -1.
    for (std::size_t i = 0; i < probs.size(); ++i)
        if (best < 0 || probs[i] > probs[std::size_t(best)]) best = (long long)i;
    return best;
}

velqor::QCircuit iterate(const IterateLayout& lay, const velqor::QCircuit& a_inv_src, const velqor::QCircuit& a) {
    velqor::QCircuit c;
    const velqor::QubitRef last = lay.targets.back();
    const Qubits others(lay.targets.begin(), lay.targets.end() - 1);
    // Phase flip: -S_t (the uncontrolled RX(2pi) is the global -1).
    velqor::Op z = make_gate(GateKind::Z, {last});
    z.add_controls(others);
    c.append(z);
    c.append(make_gate(GateKind::RX, {last}, {2 * kPi}));
    append_x(c, lay.zero_targets);
    c.append(a_inv_src.dagger());
    // Reflection about the all-zero register: -1 on |0..0> only.
    append_x(c, lay.q1);
    // After X on q1, |0..0> has every control set and the last target at 0, so only the controlled
    // RX(2pi) acts and gives -1. When the last target is 1, Z and RX(2pi) each give -1 and cancel,
    // so only |0..0> changes sign.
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

double fdiv(double a, double b) {
    // Only an exact zero is refused; a tiny b divides normally and can give infinity.
    if (b == 0.0) velqor::raise<DivisionByZero>(velqor::Err::HostFloatDivision);
    return a / b;
}

long long trunc_checked(double x) {
    if (std::isnan(x)) velqor::raise(velqor::Err::HostNanToInteger);
    if (std::isinf(x)) velqor::raise(velqor::Err::HostInfinityToInteger);
    // 2^63 and beyond, or below -2^63: the 64-bit range; -2^63 itself fits.
    if (x >= 0x1p63 || x < -0x1p63) velqor::raise(velqor::Err::DunmirFloatTooLarge, {x});
    // Truncation is toward zero: 2.9 gives 2 and -2.9 gives -2.
    return (long long)std::trunc(x);
}

Interval chernoff_interval(double value, double shots, double max_rounds, double alpha) {
    const double eps = chernoff_eps(shots, max_rounds, alpha);
    // For value 0.98 and eps 0.05 the upper end 1.03 becomes 1 with upper_clipped set.
    Interval r{value - eps, value + eps, false, false};
    if (r.lower < 0) {
        r.lower = 0;
        r.lower_clipped = true;
    }
    if (r.upper > 1) {
        r.upper = 1;
        r.upper_clipped = true;
    }
    return r;
}

double chernoff_eps(double shots, double max_rounds, double alpha) {
    // With shots 100, max_rounds 10 and alpha 0.05: ln(400) = 5.99, divided by 200 gives 0.030, so
    // eps is about 0.173.
    return std::sqrt(std::log(2 * max_rounds / alpha) / (2 * shots));
}

double n_max(double epsilon, double alpha, double ratio) {
    const double f = 1 - 2 * std::sin(kPi / 14);
    // When epsilon nears pi/4, the inner log ratio drops below 1, its log turns negative and so
    // does the cap.
    return 32 / (f * f) * std::log((2 / alpha) * std::log(kPi / 4 / epsilon) / std::log(ratio));
}

double canonical_estimate(double y, int n) {
    // y = 2^(n-1) gives sin^2(pi/2) = 1; y = 0 gives 0.
    const double s = std::sin(y * kPi / std::ldexp(1.0, n));
    return s * s;
}

velqor::QProg canonical_program(const velqor::QCircuit& prep, const Qubits& zero_targets, const Qubits& anc,
                                const std::function<velqor::QCircuit(std::size_t k)>& iterate) {
    velqor::QProg prog;
    prog.append(prep);
    append_x(prog, zero_targets);
    append_h(prog, anc);
    // Phase qubit k gets 2^k iterates, so 3 phase qubits take 1 + 2 + 4 = 7 in all. An interrupt
    // is polled once every 256 iterates.
    for (std::size_t k = 0; k < anc.size(); ++k) {
        const long long reps = 1LL << k;
        for (long long r = 0; r < reps; ++r) {
            if ((r & 255) == 255) velqor::check_interrupt();
            prog.append(iterate(k));
        }
    }
    prog.append(velqor::make_qft_circuit(anc).dagger());
    return prog;
}

long long batch_shots(long long rounds_m, double width, const IterativeSettings& s) {
    // fmin caps the angle at pi/8. The first interval [0, 0.25] gives exactly pi/8, so the first
    // batch uses the same value as any wider width.
    const double e = width * kPi / 2;
    const long long n = trunc_checked(1.5 * double(rounds_m) *
                                      std::log(std::log(kPi / (4 * std::fmin(e, kPi / 8))) / std::log(s.ratio) *
                                               (2 / s.alpha)));
    const long long cap = trunc_checked(s.n_max);
    return n < cap ? n : cap;
}

long long max_rounds(const IterativeSettings& s) {
    // epsilon 0.001 and ratio 2: pi/8/0.001 = 392.7 and log2 of that is 8.62, which truncates to
    // 8, giving 9 rounds.
    return trunc_checked(std::log(fdiv(kPi / 8, s.epsilon)) / std::log(s.ratio)) + 1;
}

double reduction_angle(long long rounds_m, const IterativeSettings& s) {
    // fdiv raises when n_max is 0, which is the default of IterativeSettings.
    return std::asin(std::pow(fdiv(2, s.n_max) * std::log(2.0 * double(rounds_m) / s.alpha), 0.25));
}

// l_max 0.1 and epsilon 0.001 give 101.
long long reduction_threshold(double l_max, double epsilon) { return trunc_checked(l_max / epsilon) + 1; }

namespace {

// Whether a run with these settings counts its rounds, its l_max and its first batch on
// [0, 0.25] (the reduction threshold: always for a method other than "cher").
bool run_counts(const IterativeSettings& s, Method method) {
    try {
        const long long rounds_m = max_rounds(s);
        const double l_max = method == Method::cher ? reduction_angle(rounds_m, s) : 0;
        // This matches the loop's first test with the starting interval [0, 0.25]: the first batch
        // is counted only when that interval is still wider than epsilon / pi.
        if (0.25 > s.epsilon / kPi) {
            batch_shots(rounds_m, 0.25, s);
            reduction_threshold(l_max, s.epsilon);
        }
    } catch (const velqor::Error&) {
        return false;
    }
    return true;
}

void check_epsilon_alone(double epsilon) {
    // Written as !(epsilon > 0) so that NaN is refused too.
    if (!(epsilon > 0)) velqor::raise(velqor::Err::DunmirEpsilonPositive, {epsilon});
    if (epsilon < kLeastEpsilon) velqor::raise(velqor::Err::DunmirEpsilonTooSmall, {epsilon});
}

}  // namespace

void check_epsilon(const IterativeSettings& s) {
    check_epsilon_alone(s.epsilon);
    if (!run_counts(s, Method::cher)) velqor::raise(velqor::Err::DunmirEpsilonCounts, {s.epsilon});
}

void check_settings(const IterativeSettings& s, Method method) {
    check_epsilon_alone(s.epsilon);
    // On failure, the epsilon is blamed when default settings with the constructor's n_max also
    // fail. The alpha is blamed when restoring the default alpha is enough. Otherwise this returns
    // without raising.
    if (run_counts(s, method)) return;
    // The constructor's rule for this epsilon, or else the alpha set since.
    IterativeSettings made;
    made.epsilon = s.epsilon;
    made.n_max = n_max(s.epsilon, made.alpha, made.ratio);
    if (!run_counts(made, Method::cher)) velqor::raise(velqor::Err::DunmirEpsilonCounts, {s.epsilon});
    IterativeSettings alpha_made = s;
    alpha_made.alpha = made.alpha;
    if (s.alpha != made.alpha && run_counts(alpha_made, method))
        velqor::raise(velqor::Err::DunmirAlphaCounts, {s.alpha});
}

std::pair<double, double> narrow(double theta_l, double theta_u, long long bigk, double ai_min, double ai_max,
                                 bool up) {
    double thetai_min, thetai_max;
    // Rate a maps to the angle arccos(1 - 2a) / (2 pi): a = 0.5 gives 0.25. Going down mirrors
    // that into [0.5, 1], so the two ends swap.
    if (up) {
        thetai_min = std::acos(1 - 2 * ai_min) / 2 / kPi;
        thetai_max = std::acos(1 - 2 * ai_max) / 2 / kPi;
    } else {
        thetai_min = 1 - std::acos(1 - 2 * ai_max) / 2 / kPi;
        thetai_max = 1 - std::acos(1 - 2 * ai_min) / 2 / kPi;
    }
    // Both ends share the whole turns of the scaled interval, which lies in one half turn; an
    // end on a turn boundary (K theta_u a whole number) must not add a turn.
    const double kd = double(bigk);
    // bigk 6 and the interval [0.3, 0.4] give midpoint product 2.1, so the shared turn count is 2.
    const double turns = double(trunc_checked(kd * (theta_l + theta_u) / 2));
    return {(turns + thetai_min) / kd, (turns + thetai_max) / kd};
}

double IterativeResult::a_l() const {
    // The amplitude is sin^2(2 pi theta), the inverse of narrow's angle mapping.
    const double s = std::sin(2 * kPi * theta_l);
    return s * s;
}
double IterativeResult::a_u() const {
    const double s = std::sin(2 * kPi * theta_u);
    return s * s;
}

IterativeResult iterative_estimate(Method method, const IterativeHooks& hooks) {
    IterativeResult r;
    IterativeSettings s = hooks.settings();
    if (s.ratio <= 1) velqor::raise(velqor::Err::DunmirRatio);
    check_settings(s, method);
    const long long rounds_m = max_rounds(s);
    double l_max = 0;
    if (method == Method::cher)
        l_max = reduction_angle(rounds_m, s);
    else if (method == Method::clop)
        hooks.notice();

    // The first batch pools only with itself unless next_k returns power 0.
    long long k_last = 0;  // the power list starts as [0]
    bool up = true;
    double m_add = 0;
    long long n_add = 0;
    while (true) {
        s = hooks.settings();
        check_settings(s, method);
        // The loop also stops after 20 iterations, however wide the interval still is.
        if (!(r.theta_u - r.theta_l > s.epsilon / kPi && r.iterations < 20)) break;
        velqor::check_interrupt();
        ++r.iterations;
        const long long n_shots = batch_shots(rounds_m, r.theta_u - r.theta_l, s);
        const std::pair<long long, bool> nk = hooks.next_k(k_last, r.theta_l, r.theta_u, up);
        const long long k_prev = k_last;
        k_last = nk.first;
        up = nk.second;
        // These bounds keep 4 * k_last + 2 inside long long.
        if (k_last > (LLONG_MAX - 2) / 4 || k_last < (LLONG_MIN + 2) / 4)
            velqor::raise(velqor::Err::DunmirPowerTooLarge, {k_last});
        const long long bigk = 4 * k_last + 2;
        long long n_round = n_shots;
        if (bigk > reduction_threshold(l_max, s.epsilon))
            n_round = trunc_checked(double(n_shots) * l_max / s.epsilon / double(bigk) / 10) + 1;
        hooks.spend(n_round);
        const double m = hooks.measure(k_last, n_round);
        // Consecutive batches of one power are pooled; a new power starts the pool with its own batch.
        if (k_last == k_prev) {
            m_add += m;
            n_add += n_round;
        } else {
            m_add = m;
            n_add = n_round;
        }
        // The interval rests on the shots behind the pooled rate.
        const std::pair<double, double> ci = hooks.confint(fdiv(m_add, double(n_add)), n_add, rounds_m);
        const std::pair<double, double> t = narrow(r.theta_l, r.theta_u, bigk, ci.first, ci.second, up);
        r.theta_l = t.first;
        r.theta_u = t.second;
    }
    return r;
}

bool measures_nothing(const velqor::QCircuit& c) {
    // A circuit with no operations also counts as measuring nothing.
    for (const auto& op : c.ops())
        if (op.is_measure()) return false;
    return true;
}

void append_powers(velqor::QCircuit& prog, const velqor::QCircuit& amp, std::uint64_t reps) {
    selwin::repeat(prog, amp, reps, "IDUNMIR._measure");
}

long long ones_streamed(const velqor::QVM& vm, const velqor::QProg& prog, const velqor::QCircuit& amp,
                        std::uint64_t reps, const velqor::QCircuit& end, const std::vector<velqor::CBitRef>& listed,
                        long long shots) {
    const velqor::Counts counts = vm.run_shots_repeated(prog, amp, reps, end, listed, shots);
    // Only outcome key 1 is read, and 0 is returned when no shot produced it.
    for (const auto& [key, n] : counts)
        if (key == 1) return (long long)n;
    return 0;
}

}  // namespace dunmir

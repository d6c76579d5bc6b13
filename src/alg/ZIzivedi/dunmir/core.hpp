// Amplitude estimation: the canonical estimator's iterate and the iterative
// estimator's numerics.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/machine.hpp"
#include "velqor/qubit.hpp"

namespace dunmir {

using Qubits = std::vector<velqor::QubitRef>;

// Qubits of one canonical-estimation iterate.
struct IterateLayout {
    Qubits targets;       // target qubits, ascending position (non-empty)
    Qubits zero_targets;  // targets asked to be 0, in pattern order
    Qubits q1;            // register without the last target: zero-reflection controls
};

// A list position p in a register of n qubits (negative ones count from the end);
// IndexError past either end.
long long wrap_position(long long p, long long n);

// The register's qubits at the given positions, ascending position, each once.
Qubits target_qubits(const Qubits& reg, const std::vector<long long>& positions);

// Targets asked to be 0, in pattern order: character j of the pattern (zero_chars[j] when
// it is '0') names targets[-1-j]; IndexError for a '0' past the targets.
Qubits zero_targets(const std::vector<bool>& zero_chars, const Qubits& targets);

// The iterate's layout; IndexError for no targets, checked before `pattern_zeros` reads
// the pattern's '0' characters.
IterateLayout make_layout(const Qubits& reg, const Qubits& targets,
                          const std::function<std::vector<bool>()>& pattern_zeros);

// Phase-estimation qubits for a precision epsilon, -floor(log2 epsilon); ValueError
// outside (0, 1).
int phase_qubits(double epsilon);

// The outcome read as the estimate: the first of the most probable (probabilities in
// outcome order; none: not found, -1).
long long most_probable(const std::vector<double>& probs);

// Q = -B S0 B^+ S_t with B = X_t A: phase flip of the pattern (RX(2pi) supplies the -1),
// X_t, A^+ (from `a_inv_src`), reflection about |0..0>, A (`a`), X_t.
velqor::QCircuit iterate(const IterateLayout& lay, const velqor::QCircuit& a_inv_src, const velqor::QCircuit& a);

// X on each listed qubit.
void append_x(velqor::QCircuit& c, const Qubits& qubits);
// H on each listed qubit.
void append_h(velqor::QCircuit& c, const Qubits& qubits);

// Result of the search for the next power.
struct NextK {
    bool found = false;
    long long k = 0;
    bool up = true;
};

// A division by zero in the estimators' formulas (the host's ZeroDivisionError).
struct DivisionByZero : velqor::ZeroDivisionError {
    using velqor::ZeroDivisionError::ZeroDivisionError;
};

// a / b, refusing b == 0.
double fdiv(double a, double b);
// int(x): ValueError for NaN, OverflowError for infinity and for finite values outside the
// 64-bit range (naming the value).
long long trunc_checked(double x);

// Largest K = 4k + 2 with ratio * k_factor <= K <= int(1 / (2 w)) whose scaled interval
// [K theta_l, K theta_u] lies inside one half turn, tried from the largest down. `k_max` is
// int(1 / (2 w)). Candidates that certainly fail are passed over without being tried, so a
// large k_max costs little; where that cannot be shown the candidates are tried one by one.
NextK find_next_k(double k_factor, double theta_l, double theta_u, double ratio, long long k_max);
// The same, every candidate tried in turn (interruptible).
NextK find_next_k_stepwise(double k_factor, double theta_l, double theta_u, double ratio, long long k_max);

// The next power for the interval [theta_l, theta_u] after the factor k_factor = 4 k_i + 2:
// find_next_k up to K_max = int(1 / (2 (theta_u - theta_l))); not found when none fits.
// ValueError for ratio <= 1, DivisionByZero for an empty interval.
NextK next_k(double k_factor, double theta_l, double theta_u, double ratio);

// Half-width of the Chernoff-Hoeffding interval.
double chernoff_eps(double shots, double max_rounds, double alpha);

// Rate interval value -+ eps; an end past [0, 1] is replaced by 0 (or 1) and flagged.
struct Interval {
    double lower, upper;
    bool lower_clipped, upper_clipped;
};
Interval chernoff_interval(double value, double shots, double max_rounds, double alpha);

// Cap on the shots of one batch.
double n_max(double epsilon, double alpha, double ratio);

// The canonical estimate sin^2(pi y / 2^n).
double canonical_estimate(double y, int n);

// Canonical estimation program: preparation, X on the targets asked to be 0, H on the
// phase register, 2^k controlled iterates per phase qubit k (iterate(k) gives one
// iterate already controlled by anc[k]), inverse Fourier transform on the phase register.
velqor::QProg canonical_program(const velqor::QCircuit& prep, const Qubits& zero_targets, const Qubits& anc,
                                const std::function<velqor::QCircuit(std::size_t k)>& iterate);

// ---------------------------------------------------------------- iterative estimation

// Whether a circuit holds no measurement (its copies can then be sampled streamed).
bool measures_nothing(const velqor::QCircuit& c);

// `reps` copies of the amplification operator appended to a program, refused before it
// grows when the memory cannot hold them (interruptible).
void append_powers(velqor::QCircuit& prog, const velqor::QCircuit& amp, std::uint64_t reps);

// Shots, out of `shots`, whose listed bit reads 1 after `prog`, `reps` copies of `amp`
// and `end`, sampled by the machine without writing the copies out.
long long ones_streamed(const velqor::QVM& vm, const velqor::QProg& prog, const velqor::QCircuit& amp,
                        std::uint64_t reps, const velqor::QCircuit& end, const std::vector<velqor::CBitRef>& listed,
                        long long shots);

// Settings read from the estimator object.
struct IterativeSettings {
    double epsilon = 0.001, alpha = 0.05, ratio = 2.0, n_max = 0;
};

enum class Method { cher, clop, other };

// The steps of one iteration the host supplies (a subclass may replace them).
struct IterativeHooks {
    std::function<IterativeSettings()> settings;  // read anew before every iteration
    std::function<void()> notice;                 // the unfinished-method line ("clop")
    std::function<std::pair<long long, bool>(long long k, double theta_l, double theta_u, bool up)> next_k;
    std::function<void(long long n_round)> spend;                 // shots about to be taken
    std::function<double(long long k, long long n_round)> measure;  // ones among n_round shots
    std::function<std::pair<double, double>(double rate, long long shots, long long max_rounds)> confint;
};

// Shots of one batch before the reduction for deep circuits: int(1.5 T log(...)) capped at int(n_max).
long long batch_shots(long long rounds_m, double width, const IterativeSettings& s);

// T, the rounds a run hands the confidence interval: int(log(pi/8/epsilon) / log(ratio)) + 1.
long long max_rounds(const IterativeSettings& s);
// l_max of the method "cher": arcsin(((2/n_max) log(2 T / alpha))^(1/4)).
double reduction_angle(long long rounds_m, const IterativeSettings& s);
// int(l_max / epsilon) + 1: a batch of a larger K takes fewer shots.
long long reduction_threshold(double l_max, double epsilon);

// The least epsilon a run takes: below it, int(1 / (2 w)) could pass 2^51, beyond which the
// search for the next power is not sure to be quick (and the angle interval is finer than
// the doubles near 1/4 hold).
constexpr double kLeastEpsilon = 1e-15;

// Refuses at construction an epsilon that a run with these settings and the method "cher"
// cannot count its rounds and first batch for: 0 (and negative or NaN), below kLeastEpsilon,
// infinity, one just below pi/4 where n_max < 0.
void check_epsilon(const IterativeSettings& s);

// A run's check of the settings it reads: the epsilon as at construction (but counted with
// the settings as they are), and an alpha set since that leaves no whole number of rounds
// and shots. Other settings fail where the run uses them.
void check_settings(const IterativeSettings& s, Method method);

// The angle interval narrowed by one batch of power K whose rate lies in [ai_min, ai_max].
std::pair<double, double> narrow(double theta_l, double theta_u, long long bigk, double ai_min, double ai_max,
                                 bool up);

struct IterativeResult {
    double theta_l = 0, theta_u = 0.25;
    int iterations = 0;
    double a_l() const;
    double a_u() const;
};

// Up to 20 iterations, until theta_u - theta_l <= epsilon / pi. Consecutive batches of one
// power are pooled; a new power starts the pool with its own batch.
IterativeResult iterative_estimate(Method method, const IterativeHooks& hooks);

}  // namespace dunmir

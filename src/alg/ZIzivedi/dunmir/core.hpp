// Amplitude estimation: the canonical estimator's iterate and the iterative
// estimator's numerics.
#pragma once
#include <vector>

#include "velqor/circuit.hpp"

namespace dunmir {

// Qubits of one canonical-estimation iterate (physical addresses).
struct IterateLayout {
    std::vector<int> targets;       // target qubits, ascending position (non-empty)
    std::vector<int> zero_targets;  // targets asked to be 0, in pattern order
    std::vector<int> q1;            // register without the last target: zero-reflection controls
};

// Q = -B S0 B^+ S_t with B = X_t A: phase flip of the pattern (RX(2pi) supplies the -1),
// X_t, A^+ (from `a_inv_src`), reflection about |0..0>, A (`a`), X_t.
velqor::QCircuit iterate(const IterateLayout& lay, const velqor::QCircuit& a_inv_src, const velqor::QCircuit& a);

// X on each listed qubit.
void append_x(velqor::QCircuit& c, const std::vector<int>& qubits);
// H on each listed qubit.
void append_h(velqor::QCircuit& c, const std::vector<int>& qubits);

// Result of the search for the next power.
struct NextK {
    bool found = false;
    long long k = 0;
    bool up = true;
};

// Largest K = 4k + 2 with ratio * k_factor <= K <= int(1 / (2 w)) whose scaled interval
// [K theta_l, K theta_u] lies inside one half turn. `k_max` is int(1 / (2 w)).
NextK find_next_k(double k_factor, double theta_l, double theta_u, double ratio, long long k_max);

// Half-width of the Chernoff-Hoeffding interval.
double chernoff_eps(double shots, double max_rounds, double alpha);

// Cap on the shots of one batch.
double n_max(double epsilon, double alpha, double ratio);

// The canonical estimate sin^2(pi y / 2^n).
double canonical_estimate(double y, int n);

}  // namespace dunmir

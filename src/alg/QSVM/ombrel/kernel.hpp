// Kernel matrix of a two-repetition feature map, one sampled overlap run per entry.
#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/machine.hpp"
#include "velqor/qubit.hpp"
#include "velqor/statevector.hpp"

namespace ombrel {

inline constexpr long long kShots = 1024;   // shots per entry
inline constexpr double kUnseen = 0.0001;   // entry whose all-zero outcome was never observed

// A read-only run of sample values.
struct Row {
    const double* v = nullptr;
    std::size_t n = 0;
};

// Samples as a row-major matrix: one sample per row.
struct Samples {
    std::size_t rows = 0, cols = 0;
    std::vector<double> v;
    Row row(std::size_t i) const { return {v.data() + i * cols, cols}; }
};

// Shape checks of the sample sets (ndim 1 or 2), and of their column counts.
void check_ndim(long long ndim, bool second);
void check_columns(std::size_t x_cols, std::size_t y_cols);

// True when both sets have the same shape and equal values.
bool same_samples(const Samples& a, const Samples& b);

// The overlap circuit U(y)^-1 U(x) on register q: n_qbits feature qubits,
// with the pair term on qubits 0 and 1. Reads elements 0 .. max(n_qbits, 2) - 1 of x
// and y; IndexError at the first missing qubit or element, in gate order.
velqor::QCircuit build_circuit(const std::vector<velqor::QubitRef>& q, long long n_qbits, Row x, Row y);

// Builds a circuit on the allocated register.
using Builder = std::function<velqor::QCircuit(const std::vector<velqor::Qubit>& qubits)>;

// One sampled run on a fresh machine: n_qbits qubits and bits, the built circuit,
// every qubit measured into its bit, kShots shots; the machine is finalized after a
// successful run. Counts keyed by the bits' value (bit i = qubit i).
velqor::Counts run_circuit(long long n_qbits, const Builder& build);
// The same with the overlap circuit of x and y.
velqor::Counts run_circuit(long long n_qbits, Row x, Row y);

// Frequency of the all-zero outcome; kUnseen when it was never observed.
double zero_frequency(const velqor::Counts& counts);

// Value of entry (i, j): row i of the first set against row j of the second.
using Entry = std::function<double(std::size_t i, std::size_t j)>;

// Kernel matrix (x.rows by y.rows, row-major), before any repair. Symmetric: the
// diagonal is 1, the strict upper triangle is computed and mirrored. Otherwise every
// entry is computed. Pairs of equal samples are 1 without a run. Entries are collected,
// computed and written back batch_size at a time; batch_size must be positive.
// Ctrl-C is checked between entries.
std::vector<double> kernel_matrix(const Samples& x, const Samples& y, bool symmetric, long long batch_size,
                                  const Entry& entry);

// The feature state U(v)|0...0> of one sample, kept as its factors: the map entangles
// only qubits 0 and 1; every further qubit carries a one-qubit state of its own.
struct FeatureState {
    std::array<velqor::cplx, 4> pair{};                // qubits 0 and 1 (qubit 0 least significant)
    std::vector<std::array<velqor::cplx, 2>> single;  // qubits 2 .. n_qbits - 1
};
// Reads elements 0 .. max(n_qbits, 2) - 1 of v; the caller has checked them (check_run).
FeatureState feature_state(long long n_qbits, Row v);

// |<b|a>|^2, the all-zero probability of the overlap circuit of a and b.
double overlap(const FeatureState& a, const FeatureState& b);

// Draws the all-zero count of kShots shots in which that outcome has probability p, with
// the machine's sampler and generator (the count of the entry circuit's sampled run has
// this law); returns its frequency, kUnseen when it was never drawn.
class ZeroDraw {
public:
    double operator()(double p);

private:
    velqor::StateVector sv_{1};
};

// What run_circuit checks before its run, with the same errors: the allocation of n_qbits
// qubits and bits, and the overlap circuit of x and y on that register.
void check_run(long long n_qbits, Row x, Row y);

// The kernel matrix of the module's own entry circuit: each sample's feature state is
// prepared once and each computed entry's shots are drawn from the exact overlap (the
// first computed entry's circuit checked as run_circuit would). Otherwise as kernel_matrix.
std::vector<double> drawn_kernel_matrix(const Samples& x, const Samples& y, bool symmetric, long long batch_size,
                                        long long n_qbits);

}  // namespace ombrel

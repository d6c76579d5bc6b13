// Kernel matrix of a two-repetition feature map, one sampled overlap run per entry.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/machine.hpp"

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

// The overlap circuit U(y)^-1 U(x) on register q (addresses): n_qbits feature qubits,
// with the pair term on qubits 0 and 1. Reads elements 0 .. max(n_qbits, 2) - 1 of x
// and y; IndexError at the first missing qubit or element, in gate order.
velqor::QCircuit build_circuit(const std::vector<int>& q, long long n_qbits, Row x, Row y);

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
std::vector<double> kernel_matrix(const Samples& x, const Samples& y, bool symmetric, long long batch_size,
                                  const Entry& entry);

}  // namespace ombrel

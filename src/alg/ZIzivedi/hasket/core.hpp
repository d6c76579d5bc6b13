// Quadratic functions of binary variables: exhaustive minimisation, value-register
// sizing and the Fourier-basis value-encoding circuit (no Python here).
#pragma once
#include <cstdint>
#include <vector>

#include "velqor/circuit.hpp"

namespace hasket {

// One term of the encoded function: a weight and the key qubits controlling it.
struct Term {
    std::vector<int> controls;
    double weight;
};

// Q(x) = sum_ij A[i][j] x_i x_j + sum_i b[i] x_i + c over n variables; A is row-major n x n.
struct Coeffs {
    int n = 0;
    std::vector<double> A;
    std::vector<double> b;
    double c = 0.0;
};

// Running state of the exhaustive search (kept across chunks of assignments).
struct Traversal {
    double best;                       // current minimum (starts at +inf)
    std::vector<std::uint64_t> hits;   // assignments attaining it, ascending
    Traversal();
};

// Largest number of variables the exhaustive search accepts.
constexpr int kMaxTraversalVariables = 62;

// Visits the assignments i in [lo, hi) (x_0 is the most significant bit of i) and updates
// the state. Each value is summed as c + (0 + sum_i b_i x_i) + (0 + sum_i sum_j A_ij x_i x_j)
// with the sums in ascending index order, so ties are exact.
void traverse(const Coeffs& q, std::uint64_t lo, std::uint64_t hi, Traversal& st);

// Visits all 2^n assignments in chunks, checking for an interrupt between them.
Traversal traverse_all(const Coeffs& q);

// Bits x_0..x_(n-1) of assignment i (x_0 the most significant bit).
std::vector<int> assignment_bits(std::uint64_t i, int n);

// Width of a two's-complement register that holds every value in [-neg, pos]
// (neg, pos >= 0): one sign bit plus at least one magnitude bit. Throws ValueError
// for non-finite bounds.
int signed_register_width(double pos, double neg);


// One folded term of Q over binary variables (x_i^2 = x_i, x_j x_k = x_k x_j): i == j is
// the variable x_i with weight b_i + A_ii, i < j the pair x_i x_j with weight A_ij + A_ji.
template <class W>
struct Folded {
    int i, j;
    W weight;
};

// The folded terms of n variables in a fixed order: every variable (ascending), then
// every pair (j, k), j < k, in row order. `lin(i)` and `quad(i, j)` read the coefficients
// (any number type), `add(a, b)` sums two of them; without `pairs` only the variables.
template <class W, class Lin, class Quad, class Add>
std::vector<Folded<W>> fold_terms(int n, Lin lin, Quad quad, Add add, bool pairs = true) {
    std::vector<Folded<W>> r;
    for (int i = 0; i < n; ++i) r.push_back({i, i, add(lin(i), quad(i, i))});
    if (pairs)
        for (int j = 0; j < n; ++j)
            for (int k = j + 1; k < n; ++k) r.push_back({j, k, add(quad(j, k), quad(k, j))});
    return r;
}

// The terms of the value-encoding circuit for numeric coefficients over the key qubits:
// the constant (no controls), then the folded terms, zero weights left out.
std::vector<Term> encoding_terms(const Coeffs& q, const std::vector<int>& key);

// Hadamards on `res`, U1(res[l], 2pi 2^l w / 2^m) for each term (controlled by its key
// qubits), then the inverse Fourier transform: writes the sum of the active weights
// mod 2^m into `res` (res[0] least significant).
velqor::QCircuit value_encoding_circuit(const std::vector<int>& res, const std::vector<Term>& terms);

}  // namespace hasket

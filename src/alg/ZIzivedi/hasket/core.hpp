// Quadratic functions of binary variables: exhaustive minimisation, value-register
// sizing and the Fourier-basis value-encoding circuit (no Python here).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alg/ZIzivedi/hasket/terms.hpp"
#include "velqor/circuit.hpp"
#include "velqor/errors.hpp"

namespace hasket {

// Q(x) = sum_ij A[i][j] x_i x_j + sum_i b[i] x_i + c over n variables; A is row-major n x n.
struct Coeffs {
    int n = 0;
    std::vector<double> A;
    std::vector<double> b;
    double c = 0.0;
    bool single = false;        // the quadratic part summed in single precision (A holds floats)
    bool single_total = false;  // with single: the total too (the rest rounded to a float first)
};

// Running state of the exhaustive search (kept across chunks of assignments).
struct Traversal {
    double best;                       // current minimum (starts at +inf)
    std::vector<std::uint64_t> hits;   // assignments attaining it, ascending
    Traversal();
};

// v when it is finite; otherwise ValueError (Err::HasketNotFinite) naming the coefficient
// as `where()` ("linear[1]") and its value.
template <class Where>
double finite_coefficient(double v, Where where) {
    if (!std::isfinite(v)) velqor::raise(velqor::Err::HasketNotFinite, {where() + " = " + velqor::float_repr(v)});
    return v;
}

// Largest number of variables the exhaustive search accepts.
constexpr int kMaxTraversalVariables = 62;

// The table of the exhaustive search over n variables (at most kMaxTraversalVariables,
// checked first), read as the constant `c()`, then `lin(i)`, then `quad(i, j)` row by row;
// each must be finite (finite_coefficient), so the search never starts on a table whose
// values are NaN or infinite.
template <class C, class Lin, class Quad>
Coeffs traversal_table(std::size_t n, C c, Lin lin, Quad quad) {
    if (n > std::size_t(kMaxTraversalVariables))
        velqor::raise(velqor::Err::HasketTooManyVariables, {kMaxTraversalVariables, n});
    Coeffs q;
    q.n = int(n);
    q.c = finite_coefficient(c(), [] { return std::string("constant"); });
    for (int i = 0; i < q.n; ++i)
        q.b.push_back(finite_coefficient(lin(i), [&] { return "linear[" + std::to_string(i) + "]"; }));
    for (int i = 0; i < q.n; ++i)
        for (int j = 0; j < q.n; ++j)
            q.A.push_back(finite_coefficient(quad(i, j), [&] {
                return "quadratic[" + std::to_string(i) + "][" + std::to_string(j) + "]";
            }));
    return q;
}

// The rule of the search at assignment i of value v: a value below the minimum (strictly,
// by `less`) becomes it, with i its only hit; one `equal` to it is a further hit. A value
// that is not a number is neither.
template <class T, class Less, class Equal>
void record(T& best, std::vector<std::uint64_t>& hits, T v, std::uint64_t i, Less less, Equal equal) {
    if (less(v, best)) {
        best = std::move(v);
        hits.clear();
        hits.push_back(i);
    } else if (equal(v, best)) {
        hits.push_back(i);
    }
}

// Runs visit(lo, hi) over the assignments [0, 2^n) in chunks of `chunk`, in order,
// checking for an interrupt before each chunk and, as `hits` grows (a minimum attained
// very often), for the memory that many hits will take as lists of n bits.
void visit_in_chunks(int n, const std::vector<std::uint64_t>& hits, std::uint64_t chunk,
                     const std::function<void(std::uint64_t lo, std::uint64_t hi)>& visit);

// The search over the 2^n assignments (n at most kMaxTraversalVariables) in any number
// type: value(i) is the value of assignment i, taken in order i = 0, 1, ...; the minimum
// starts at `best` (an infinity) and ends there. The hits, ascending.
template <class T, class Value, class Less, class Equal>
std::vector<std::uint64_t> minimise_all(std::size_t n, T& best, Value value, Less less, Equal equal) {
    if (n > std::size_t(kMaxTraversalVariables))
        velqor::raise(velqor::Err::HasketTooManyVariables, {kMaxTraversalVariables, n});
    std::vector<std::uint64_t> hits;
    visit_in_chunks(int(n), hits, 1024, [&](std::uint64_t lo, std::uint64_t hi) {
        for (std::uint64_t i = lo; i < hi; ++i) record(best, hits, T(value(i)), i, less, equal);
    });
    return hits;
}

// Visits the assignments i in [lo, hi) (x_0 is the most significant bit of i) and updates
// the state. Each value is summed as (c + (0 + sum_i b_i x_i)) + (0 + sum_i sum_j A_ij x_i x_j)
// with the sums in ascending index order, so ties are exact; the quadratic sum is a float's
// when `single` is set, and is then added to the rest as a double, or with `single_total`
// as a float to the rest rounded to a float. The coefficients are
// finite (traversal_table), so a term of a variable at 0 adds nothing and is skipped.
void traverse(const Coeffs& q, std::uint64_t lo, std::uint64_t hi, Traversal& st);

// Visits all 2^n assignments in chunks (visit_in_chunks).
Traversal traverse_all(const Coeffs& q);

// Bits x_0..x_(n-1) of assignment i (x_0 the most significant bit).
std::vector<int> assignment_bits(std::uint64_t i, int n);

// An assignment of `got` values for `need` variables; ValueError unless they agree.
void check_assignment_length(std::size_t need, std::size_t got);

// Width of a two's-complement register that holds every value in [-neg, pos]
// (neg, pos >= 0): one sign bit plus at least one magnitude bit. Throws ValueError
// for non-finite bounds (finite coefficients whose sums overflow).
int signed_register_width(double pos, double neg);

// Variable-register size max(1, n_linear, n_quadratic) and value-register width of a
// function whose coefficients (every one, with the constant) are `values`.
std::pair<long long, int> register_sizes(std::size_t n_linear, std::size_t n_quadratic,
                                         const std::vector<double>& values);
// The variable-register size alone (the value register needs finite coefficients).
inline long long key_register_size(std::size_t n_linear, std::size_t n_quadratic) {
    return (long long)std::max<std::size_t>({1, n_linear, n_quadratic});
}

// Reads a polynomial of binary variables term by term, x^k = x, into a table: exps[t][k]
// the exponent of variable k in monomial t. A monomial of more than two variables raises
// ValueError naming `term_text(t)` and its degree, checked before `coeff(t)` reads its
// coefficient; a coefficient that is not finite raises naming `coeff_text(t)`.
struct MonomialReader {
    std::function<double(std::size_t t)> coeff;
    std::function<std::string(std::size_t t)> term_text, coeff_text;
};
Coeffs coeffs_from_monomials(int n, const std::vector<std::vector<long long>>& exps, const MonomialReader& read);


// encoding_terms for numeric coefficients (key.size() == q.n).
std::vector<Term> encoding_terms(const Coeffs& q, const std::vector<velqor::QubitRef>& key);

// Hadamards on `res`, U1(res[l], 2pi 2^l w / 2^m) for each term (controlled by its key
// qubits), then the inverse Fourier transform: writes the sum of the active weights
// mod 2^m into `res` (res[0] least significant).
velqor::QCircuit value_encoding_circuit(const std::vector<velqor::QubitRef>& res, const std::vector<Term>& terms);

// Oracle of the adaptive search: `encode()` writes the value into `res` (non-empty), a Z
// flips the phase on its sign qubit res.back(), then a second encode(), inverted, undoes
// the writing.
velqor::QCircuit sign_flip_oracle(const std::vector<velqor::QubitRef>& res,
                                  const std::function<velqor::QCircuit()>& encode);

}  // namespace hasket

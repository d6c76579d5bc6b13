// Quadratic functions over any coefficient type: folding, evaluation, the encoding terms,
// the start value of the adaptive search and the operator form of the cost. The
// arithmetic comes from an `Ops` type (static add, mul, from_double, nonzero, to_double):
// `DoubleOps` here; a binding supplies one for its host's numbers, so their own types
// and rounding are kept.
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

#include "velqor/errors.hpp"
#include "velqor/common.hpp"
#include "velqor/qubit.hpp"

namespace hasket {

// One term of the encoded function: a weight and the key qubits controlling it.
struct Term {
    std::vector<velqor::QubitRef> controls;
    double weight;
};

struct DoubleOps {
    static double add(double a, double b) { return a + b; }
    static double mul(double a, double b) { return a * b; }
    static double from_double(double v) { return v; }
    static bool nonzero(double a) { return a != 0; }
    static double to_double(double a) { return a; }
};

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

// constant + linear_sum + sum_ij (A_ij x_i) x_j, the double sum from `zero` in row order;
// `x(i)` and `quad(i, j)` read the assignment and the table.
template <class T, class Ops, class X, class Quad>
T evaluate(int n, const T& constant, const T& linear_sum, X x, Quad quad, T zero) {
    T q = std::move(zero);
    for (int i = 0; i < n; ++i) {
        const T xi = x(i);
        for (int j = 0; j < n; ++j) q = Ops::add(q, Ops::mul(Ops::mul(quad(i, j), xi), x(j)));
    }
    return Ops::add(Ops::add(constant, linear_sum), q);
}

// The terms of the value-encoding circuit over the key qubits: the constant (no controls),
// then the folded terms of key.size() variables; zero weights are left out.
template <class T, class Ops, class Lin, class Quad>
std::vector<Term> encoding_terms(const T& constant, Lin lin, Quad quad, bool pairs,
                                 const std::vector<velqor::QubitRef>& key) {
    std::vector<Term> terms;
    if (Ops::nonzero(constant)) terms.push_back({{}, Ops::to_double(constant)});
    const auto folded = fold_terms<T>(int(key.size()), lin, quad, Ops::add, pairs);
    for (const Folded<T>& t : folded) {
        if (!Ops::nonzero(t.weight)) continue;
        if (t.i == t.j)
            terms.push_back({{key[t.i]}, Ops::to_double(t.weight)});
        else
            terms.push_back({{key[t.i], key[t.j]}, Ops::to_double(t.weight)});
    }
    return terms;
}

// encoding_terms of a function whose parts may be absent: an absent part reads as `zero`,
// and without the quadratic part the pairs are left out.
template <class T, class Ops, class Lin, class Quad>
std::vector<Term> encoding_terms(const T& constant, bool has_lin, Lin lin, bool has_quad, Quad quad, const T& zero,
                                 const std::vector<velqor::QubitRef>& key) {
    return encoding_terms<T, Ops>(
        constant, [&](int i) { return has_lin ? lin(i) : zero; },
        [&](int i, int j) { return has_quad ? quad(i, j) : zero; }, has_quad, key);
}

// Start value of the adaptive search, the mean of Q over a uniform guess:
// c + m sum(b) + m sum_i A_ii + m^2 sum_(i<j) A_ij with m = 1/n (n = rows of A, not 0).
template <class T, class Ops, class Quad>
T start_value(const T& constant, const std::vector<T>& linear, int n, Quad quad) {
    if (n == 0) velqor::raise(velqor::Err::HostFloatDivision);
    const T m = Ops::from_double(1.0 / double(n));
    T res = constant;
    for (const T& v : linear) res = Ops::add(res, Ops::mul(v, m));
    for (int i = 0; i < n; ++i) res = Ops::add(res, Ops::mul(quad(i, i), m));
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) res = Ops::add(res, Ops::mul(Ops::mul(quad(i, j), m), m));
    return res;
}

// The cost as (linear part, quadratic part) of an operator: from the given zeros, each
// folded variable adds var(n-1-i) * w, each pair (var(n-1-i) * w) * var(n-1-j), where
// var(k) is the operator of variable k (key position n-1-k).
template <class Op, class Ops, class W, class Var>
std::pair<Op, Op> folded_cost(int n, const std::vector<Folded<W>>& folded, Op lin, Op quad, Var var) {
    for (const Folded<W>& t : folded) {
        if (t.i == t.j)
            lin = Ops::add(lin, Ops::mul(var(n - 1 - t.i), t.weight));
        else
            quad = Ops::add(quad, Ops::mul(Ops::mul(var(n - 1 - t.i), t.weight), var(n - 1 - t.j)));
    }
    return {std::move(lin), std::move(quad)};
}

// The cost operator of n variables: the folded terms of `lin` and `quad` through
// folded_cost (zeros `lin_zero`, `quad_zero`, variables `var`), then
// (linear part + quadratic part) + constant(), the constant read last.
template <class Op, class Ops, class Lin, class Quad, class Var, class Constant>
Op cost_operator(int n, Lin lin, Quad quad, Op lin_zero, Op quad_zero, Var var, Constant constant) {
    const auto folded = fold_terms<Op>(n, lin, quad, Ops::add);
    auto parts = folded_cost<Op, Ops>(n, folded, std::move(lin_zero), std::move(quad_zero), var);
    return Ops::add(Ops::add(parts.first, parts.second), constant());
}

// Positions k, ascending, of the items of `range` for which `match(item)` holds.
template <class Range, class Match>
std::vector<long long> positions_where(const Range& range, Match match) {
    std::vector<long long> r;
    long long k = 0;
    for (const auto& v : range) {
        if (match(v)) r.push_back(k);
        ++k;
    }
    return r;
}

// The `len` binary digits of t, most significant first, as t's own number type
// (from `zero`): t % 2 then t >> 1 while t != 0, by IntOps (nonzero, mod2, shift).
// IndexError when t has more digits than `len`.
template <class T, class IntOps>
std::vector<T> binary_digits(T t, long long len, const T& zero) {
    std::vector<T> res(std::size_t(len < 0 ? 0 : len), zero);
    long long k = (long long)res.size() - 1;
    while (IntOps::nonzero(t)) {
        if (k < 0) velqor::raise(velqor::Err::HostListAssignmentIndex);
        res[std::size_t(k)] = IntOps::mod2(t);
        t = IntOps::shift(t);
        --k;
    }
    return res;
}

// Sizes of the zero parts that stand for parts left out of a table (-1: given as is):
// quadratic and linear give their lengths (-1 when left out), which must agree.
struct MissingParts {
    long long quadratic = -1, linear = -1;  // an n x n table of zeros, n zeros
};
inline MissingParts missing_parts(long long n_quadratic, long long n_linear) {
    if (n_quadratic >= 0 && n_linear >= 0 && n_quadratic != n_linear) velqor::raise(velqor::Err::HasketSizeMismatch);
    MissingParts r;
    if (n_quadratic < 0) r.quadratic = n_linear < 0 ? 1 : n_linear;
    if (n_linear < 0) r.linear = n_quadratic < 0 ? 1 : n_quadratic;
    return r;
}

}  // namespace hasket

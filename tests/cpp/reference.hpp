// Dense reference for the engine tests: a matrix on listed qubits where every control
// is 1, applied by plain loops over the whole state; whole-register matrices built from
// it; the reference of one gate; random states and matrices.
#pragma once
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "random_state.hpp"
#include "velqor/op.hpp"

namespace ref {

using velqor::cplx;
using velqor::index_t;
using CVec = std::vector<cplx>;

// State a with matrix m (row-major, index bit j = targets[j]) applied where every control is 1.
inline void apply(CVec& a, const std::vector<int>& targets, const std::vector<int>& controls, const CVec& m) {
    const int k = int(targets.size());
    const index_t dim = index_t(1) << k;
    index_t tmask = 0, cmask = 0;
    for (int t : targets) tmask |= index_t(1) << t;
    for (int c : controls) cmask |= index_t(1) << c;
    std::vector<index_t> idx(dim);
    CVec v(dim);
    for (index_t i = 0; i < a.size(); ++i) {
        if ((i & tmask) || (i & cmask) != cmask) continue;
        for (index_t r = 0; r < dim; ++r) {
            idx[r] = i;
            for (int j = 0; j < k; ++j)
                if (r >> j & 1) idx[r] |= index_t(1) << targets[j];
            v[r] = a[idx[r]];
        }
        for (index_t r = 0; r < dim; ++r) {
            cplx s = 0;
            for (index_t c = 0; c < dim; ++c) s += m[r * dim + c] * v[c];
            a[idx[r]] = s;
        }
    }
}

// The full 2^n x 2^n matrix of `m` on targets t under controls ctrl (column j = image of |j>).
inline CVec full_matrix(int n, const std::vector<int>& t, const CVec& m, const std::vector<int>& ctrl) {
    const index_t N = index_t(1) << n;
    CVec U(N * N, 0.0);
    for (index_t j = 0; j < N; ++j) {
        CVec e(N, 0.0);
        e[j] = 1.0;
        apply(e, t, ctrl, m);
        for (index_t i = 0; i < N; ++i) U[i * N + j] = e[i];
    }
    return U;
}

inline CVec matvec(const CVec& U, const CVec& v) {
    const std::size_t N = v.size();
    CVec r(N, 0.0);
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) r[i] += U[i * N + j] * v[j];
    return r;
}

template <std::size_t S>
CVec vec(const std::array<cplx, S>& a) {
    return CVec(a.begin(), a.end());
}

// Reference of one gate (qubit numbers are state positions), controls included.
inline void apply_op(CVec& a, const velqor::Op& op) {
    using velqor::GateKind;
    const auto& q = op.qubits;
    auto with = [&](std::initializer_list<int> more) {
        std::vector<int> c = op.controls;
        c.insert(c.end(), more);
        return c;
    };
    const CVec x = vec(velqor::matrix1(GateKind::X, {}, false));
    switch (op.kind) {
        case GateKind::CNOT: apply(a, {q[1]}, with({q[0]}), x); return;
        case GateKind::TOFFOLI: apply(a, {q[2]}, with({q[0], q[1]}), x); return;
        case GateKind::CZ:
        case GateKind::CR:
        case GateKind::SWAP:
        case GateKind::ISWAP:
            apply(a, {q[0], q[1]}, op.controls, vec(velqor::matrix2(op.kind, op.params, op.dagger)));
            return;
        case GateKind::ORACLE: {
            const std::size_t dim = std::size_t(1) << q.size();
            CVec m(*op.data);
            if (op.dagger)
                for (std::size_t r = 0; r < dim; ++r)
                    for (std::size_t c = 0; c < dim; ++c) m[r * dim + c] = std::conj((*op.data)[c * dim + r]);
            apply(a, q, op.controls, m);
            return;
        }
        default: apply(a, {q[0]}, op.controls, vec(velqor::matrix1(op.kind, op.params, op.dagger)));
    }
}

// Largest entrywise distance.
inline double max_diff(const cplx* a, const CVec& b) {
    double d = 0;
    for (index_t i = 0; i < b.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// A dim x dim matrix of normal entries (no symmetry of any kind).
template <class Gen>
CVec random_matrix(int dim, Gen& g) {
    std::normal_distribution<double> d;
    CVec m(std::size_t(dim) * dim);
    for (auto& x : m) x = cplx(d(g), d(g));
    return m;
}

// A random dim x dim unitary: the columns of a random matrix made orthonormal.
template <class Gen>
CVec random_unitary(int dim, Gen& g) {
    CVec m = random_matrix(dim, g);
    for (int c = 0; c < dim; ++c) {
        for (int p = 0; p < c; ++p) {
            cplx d = 0;
            for (int r = 0; r < dim; ++r) d += std::conj(m[r * dim + p]) * m[r * dim + c];
            for (int r = 0; r < dim; ++r) m[r * dim + c] -= d * m[r * dim + p];
        }
        double s = 0;
        for (int r = 0; r < dim; ++r) s += std::norm(m[r * dim + c]);
        for (int r = 0; r < dim; ++r) m[r * dim + c] /= std::sqrt(s);
    }
    return m;
}

}  // namespace ref

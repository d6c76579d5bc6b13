#include "krylov.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "velqor/common.hpp"
#include "velqor/errors.hpp"
#include "velqor/statevector.hpp"
#include "velqor/vec4.hpp"

namespace belmund_native {

namespace {

std::size_t check_square(long long rows, long long cols) {
    if (rows <= 0 || cols <= 0) velqor::raise(velqor::Err::BelmundEmpty);
    if (rows != cols) velqor::raise(velqor::Err::BelmundNotSquare, {rows, cols});
    return std::size_t(rows);
}

void check_finite(const double* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) velqor::raise(velqor::Err::BelmundNotFinite);
}

void check_finite(const std::vector<double>& v) { check_finite(v.data(), v.size()); }

using velqor::vec4::load4;
using velqor::vec4::sum4;
using velqor::vec4::v4;

// Two 4-wide partial sums.
__attribute__((target_clones("arch=x86-64-v3", "default")))
double dot(const double* a, const double* b, std::size_t n) {
    v4 s0 = {0, 0, 0, 0}, s1 = s0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 += load4(a + i) * load4(b + i);
        s1 += load4(a + i + 4) * load4(b + i + 4);
    }
    double s = sum4(s0 + s1);
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}

double norm(const std::vector<double>& v) { return std::sqrt(dot(v.data(), v.data(), v.size())); }

using Basis = std::vector<std::vector<double>>;

// w minus its projections on basis[0..k); the removed coefficients are added to
// h[0..k) when h is given. A second pass runs when the first removed most of w
// (|w| fell below 0.7 of `w_norm`, its norm before), as orthogonality then suffers.
void orthogonalize(std::vector<double>& w, const Basis& basis, int k, double* h, double w_norm) {
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < k; ++i) {
            const double c = dot(basis[i].data(), w.data(), w.size());
            if (h) h[i] += c;
            const double* v = basis[i].data();
            for (std::size_t t = 0; t < w.size(); ++t) w[t] -= c * v[t];
        }
        const double after = norm(w);
        if (!(after < 0.7 * w_norm)) break;
        w_norm = after;
    }
}

// x += sum_j y[j] * basis[j].
void add_combination(std::vector<double>& x, const Basis& basis, const std::vector<double>& y) {
    for (std::size_t j = 0; j < y.size(); ++j)
        for (std::size_t t = 0; t < x.size(); ++t) x[t] += y[j] * basis[j][t];
}

// One cycle over the Krylov space of A from r (Arnoldi): x += V y with y minimizing
// |beta e1 - Hbar y|. Stops early once the least-squares residual, followed by
// Givens rotations, is at most `target`.
void arnoldi_cycle(const Operator& A, const std::vector<double>& r, double beta, int m, double target,
                   Basis& V, std::vector<double>& x) {
    const std::size_t n = r.size();
    std::vector<double> H(std::size_t(m + 1) * m, 0.0), R(std::size_t(m + 1) * m, 0.0);
    std::vector<double> cs(m), sn(m), g(m + 1, 0.0), col(m + 1);
    g[0] = beta;
    for (std::size_t t = 0; t < n; ++t) V[0][t] = r[t] / beta;
    int k = 0;
    for (int j = 0; j < m; ++j) {
        velqor::check_interrupt();
        std::vector<double>& w = V[j + 1];
        A.apply(V[j].data(), w.data());
        const double w_in = norm(w);
        std::fill(col.begin(), col.end(), 0.0);
        orthogonalize(w, V, j + 1, col.data(), w_in);
        const double h_next = norm(w);
        col[j + 1] = h_next;
        for (int i = 0; i <= j + 1; ++i) H[std::size_t(i) * m + j] = R[std::size_t(i) * m + j] = col[i];
        k = j + 1;
        for (int i = 0; i < j; ++i) {
            const double a = R[std::size_t(i) * m + j], c = R[std::size_t(i + 1) * m + j];
            R[std::size_t(i) * m + j] = cs[i] * a + sn[i] * c;
            R[std::size_t(i + 1) * m + j] = -sn[i] * a + cs[i] * c;
        }
        const double a = R[std::size_t(j) * m + j], c = R[std::size_t(j + 1) * m + j];
        const double rho = std::hypot(a, c);
        cs[j] = rho > 0 ? a / rho : 1.0;
        sn[j] = rho > 0 ? c / rho : 0.0;
        g[j + 1] = -sn[j] * g[j];
        g[j] = cs[j] * g[j];
        if (h_next <= 1e-13 * w_in) break;  // invariant subspace: it holds the solution
        for (std::size_t t = 0; t < n; ++t) w[t] /= h_next;
        if (std::fabs(g[j + 1]) <= target) break;
    }
    std::vector<double> Hk(std::size_t(k + 1) * k), rhs(k + 1, 0.0);
    for (int i = 0; i <= k; ++i)
        for (int j = 0; j < k; ++j) Hk[std::size_t(i) * k + j] = H[std::size_t(i) * m + j];
    rhs[0] = beta;
    add_combination(x, V, eigen_inverse_solve(Hk, k + 1, k, rhs));
}

// One cycle over the Krylov space of A^T A from A^T r (Golub-Kahan bidiagonalization,
// A V = U B with B lower bidiagonal): x += V y with y minimizing |beta e1 - B y|.
// Every such cycle lowers |r| unless A^T r = 0. Returns false when A^T r = 0.
bool bidiagonal_cycle(const Operator& A, const std::vector<double>& r, double beta, int m, Basis& U, Basis& V,
                      std::vector<double>& x) {
    const std::size_t n = r.size();
    for (std::size_t t = 0; t < n; ++t) U[0][t] = r[t] / beta;
    A.apply_transpose(U[0].data(), V[0].data());
    const double scale = norm(V[0]);
    double alpha = scale;
    if (!(alpha > 0.0)) return false;
    for (std::size_t t = 0; t < n; ++t) V[0][t] /= alpha;
    std::vector<double> B(std::size_t(m + 1) * m, 0.0);
    int k = 0;
    for (int j = 0; j < m; ++j) {
        velqor::check_interrupt();
        B[std::size_t(j) * m + j] = alpha;
        std::vector<double>& u = U[j + 1];
        A.apply(V[j].data(), u.data());
        const double u_in = norm(u);
        orthogonalize(u, U, j + 1, nullptr, u_in);
        const double b_next = norm(u);
        B[std::size_t(j + 1) * m + j] = b_next;
        k = j + 1;
        if (b_next <= 1e-13 * u_in || j + 1 == m) break;
        for (std::size_t t = 0; t < n; ++t) u[t] /= b_next;
        std::vector<double>& v = V[j + 1];
        A.apply_transpose(u.data(), v.data());
        const double v_in = norm(v);
        orthogonalize(v, V, j + 1, nullptr, v_in);
        alpha = norm(v);
        if (alpha <= 1e-13 * v_in) break;
        for (std::size_t t = 0; t < n; ++t) v[t] /= alpha;
    }
    std::vector<double> Bk(std::size_t(k + 1) * k), rhs(k + 1, 0.0);
    for (int i = 0; i <= k; ++i)
        for (int j = 0; j < k; ++j) Bk[std::size_t(i) * k + j] = B[std::size_t(i) * m + j];
    rhs[0] = beta;
    add_combination(x, V, eigen_inverse_solve(Bk, k + 1, k, rhs));
    return true;
}

}  // namespace

DenseMatrix::DenseMatrix(std::vector<double> a, long long rows, long long cols)
    : n_(check_square(rows, cols)), own_(std::move(a)), a_(own_.data()) {
    if (own_.size() != n_ * n_) velqor::raise(velqor::Err::BelmundNotSquare, {rows, cols});
    check_finite(own_);
}

DenseMatrix::DenseMatrix(const double* a, long long rows, long long cols) : n_(check_square(rows, cols)), a_(a) {
    check_finite(a_, n_ * n_);
}

namespace {

// y = A x for row-major n x n A: four rows at a time, each with two 4-wide partial
// sums, so every x block loaded serves four rows and the sums stay in registers.
__attribute__((target_clones("arch=x86-64-v3", "default")))
void dense_apply(const double* a, std::size_t n, const double* x, double* y) {
    std::size_t i = 0;
    const std::size_t n8 = n / 8 * 8;
    for (; i + 4 <= n; i += 4) {
        const double* r0 = a + i * n;
        const double* r1 = r0 + n;
        const double* r2 = r1 + n;
        const double* r3 = r2 + n;
        v4 s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0, t0 = s0, t1 = s0, t2 = s0, t3 = s0;
        for (std::size_t j = 0; j < n8; j += 8) {
            const v4 xa = load4(x + j), xb = load4(x + j + 4);
            s0 += load4(r0 + j) * xa;
            t0 += load4(r0 + j + 4) * xb;
            s1 += load4(r1 + j) * xa;
            t1 += load4(r1 + j + 4) * xb;
            s2 += load4(r2 + j) * xa;
            t2 += load4(r2 + j + 4) * xb;
            s3 += load4(r3 + j) * xa;
            t3 += load4(r3 + j + 4) * xb;
        }
        double y0 = sum4(s0 + t0), y1 = sum4(s1 + t1), y2 = sum4(s2 + t2), y3 = sum4(s3 + t3);
        for (std::size_t j = n8; j < n; ++j) {
            y0 += r0[j] * x[j];
            y1 += r1[j] * x[j];
            y2 += r2[j] * x[j];
            y3 += r3[j] * x[j];
        }
        y[i] = y0;
        y[i + 1] = y1;
        y[i + 2] = y2;
        y[i + 3] = y3;
    }
    for (; i < n; ++i) y[i] = dot(a + i * n, x, n);
}

}  // namespace

void DenseMatrix::apply(const double* x, double* y) const { dense_apply(a_, n_, x, y); }

void DenseMatrix::apply_transpose(const double* x, double* y) const {
    std::fill(y, y + n_, 0.0);
    for (std::size_t i = 0; i < n_; ++i) {
        const double* row = &a_[i * n_];
        const double xi = x[i];
        for (std::size_t j = 0; j < n_; ++j) y[j] += row[j] * xi;
    }
}

CsrMatrix::CsrMatrix(long long rows, long long cols, std::vector<std::int64_t> indptr,
                     std::vector<std::int64_t> indices, std::vector<double> data)
    : n_(check_square(rows, cols)), indptr_(std::move(indptr)), indices_(std::move(indices)), data_(std::move(data)) {
    if (indptr_.size() != n_ + 1 || indptr_[0] != 0 || indices_.size() != data_.size() ||
        indptr_[n_] != std::int64_t(data_.size()))
        velqor::raise(velqor::Err::BelmundBadCsr);
    for (std::size_t i = 0; i < n_; ++i)
        if (indptr_[i + 1] < indptr_[i]) velqor::raise(velqor::Err::BelmundBadCsr);
    for (std::int64_t j : indices_)
        if (j < 0 || std::uint64_t(j) >= n_) velqor::raise(velqor::Err::BelmundBadCsr);
    check_finite(data_);
}

void CsrMatrix::apply(const double* x, double* y) const {
    for (std::size_t i = 0; i < n_; ++i) {
        double s = 0.0;
        for (std::int64_t k = indptr_[i]; k < indptr_[i + 1]; ++k) s += data_[k] * x[indices_[k]];
        y[i] = s;
    }
}

void CsrMatrix::apply_transpose(const double* x, double* y) const {
    std::fill(y, y + n_, 0.0);
    for (std::size_t i = 0; i < n_; ++i)
        for (std::int64_t k = indptr_[i]; k < indptr_[i + 1]; ++k) y[indices_[k]] += data_[k] * x[i];
}

std::vector<double> eigen_inverse_solve(const std::vector<double>& M, int rows, int cols,
                                        const std::vector<double>& rhs) {
    // Columns of W = M V are rotated pairwise until orthogonal; then M^T M = V diag(|w_i|^2) V^T.
    std::vector<std::vector<double>> W(cols, std::vector<double>(rows)), V(cols, std::vector<double>(cols, 0.0));
    for (int j = 0; j < cols; ++j) {
        for (int i = 0; i < rows; ++i) W[j][i] = M[std::size_t(i) * cols + j];
        V[j][j] = 1.0;
    }
    const double eps = std::numeric_limits<double>::epsilon();
    for (int sweep = 0; sweep < 60; ++sweep) {
        bool rotated = false;
        for (int p = 0; p < cols; ++p) {
            velqor::check_interrupt();
            for (int q = p + 1; q < cols; ++q) {
                const double a = dot(W[p].data(), W[p].data(), rows);
                const double b = dot(W[q].data(), W[q].data(), rows);
                const double c = dot(W[p].data(), W[q].data(), rows);
                if (c == 0.0 || std::fabs(c) <= eps * std::sqrt(a * b)) continue;
                rotated = true;
                // Jacobi rotation zeroing the (p, q) entry of the normal matrix.
                const double zeta = (b - a) / (2.0 * c);
                const double t = std::copysign(1.0, zeta) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double cs = 1.0 / std::sqrt(1.0 + t * t), sn = cs * t;
                for (int i = 0; i < rows; ++i) {
                    const double wp = W[p][i], wq = W[q][i];
                    W[p][i] = cs * wp - sn * wq;
                    W[q][i] = sn * wp + cs * wq;
                }
                for (int i = 0; i < cols; ++i) {
                    const double vp = V[p][i], vq = V[q][i];
                    V[p][i] = cs * vp - sn * vq;
                    V[q][i] = sn * vp + cs * vq;
                }
            }
        }
        if (!rotated) break;
    }
    std::vector<double> lambda(cols);
    double top = 0.0;
    for (int j = 0; j < cols; ++j) {
        lambda[j] = dot(W[j].data(), W[j].data(), rows);
        top = std::max(top, lambda[j]);
    }
    const double cut = top * 1e-28;  // (1e-14 * largest singular value)^2
    std::vector<double> y(cols, 0.0);
    for (int j = 0; j < cols; ++j) {
        if (!(lambda[j] > cut)) continue;
        // (M^T rhs) . v_j = w_j . rhs
        const double coef = dot(W[j].data(), rhs.data(), rows) / lambda[j];
        for (int i = 0; i < cols; ++i) y[i] += coef * V[j][i];
    }
    return y;
}

double work_bytes(std::size_t n, int m) {
    const double N = double(n), M = double(m);
    // Two bases of m + 1 vectors; the Hessenberg matrix, its rotated copy and the
    // bidiagonal one, (m + 1) x m each, and the part of one handed to the least-squares
    // solve; that solve's two m-column tables; the solution, residual and A x.
    return 8.0 * (2 * (M + 1) * N + 4 * (M + 1) * M + (M + 1) * M + M * M + 3 * N);
}

Solution solve(const Operator& A, const std::vector<double>& b, long long maxdim, double tol) {
    const std::size_t n = A.size();
    if (b.size() != n)
        velqor::raise(velqor::Err::BelmundSizeB, {n, b.size()});
    check_finite(b);
    if (maxdim < 1) velqor::raise(velqor::Err::BelmundMaxdim, {maxdim});
    if (!(tol > 0.0) || !std::isfinite(tol)) velqor::raise(velqor::Err::BelmundTol, {tol});
    const int m = int(std::min<long long>(maxdim, (long long)n));

    velqor::bytes_checked(work_bytes(n, m), velqor::message(velqor::Err::BelmundWorkSpaceWhat, {m, n}));
    Solution s;
    s.x.assign(n, 0.0);
    const double target = tol * norm(b);
    std::vector<double> r = b, Ax(n);
    double beta = norm(r);
    s.residual = beta;
    if (beta <= target) return s;

    Basis U(m + 1, std::vector<double>(n)), V(m + 1, std::vector<double>(n));
    enum { kArnoldi = 0, kBidiagonal = 1 };
    double last[2] = {0.0, -1.0};  // residual ratio of each kind's latest cycle; -1: not tried
    int kind = kArnoldi, cycles_same = 0, idle = 0;
    const double no_gain = 1.0 - 4 * std::numeric_limits<double>::epsilon();
    for (int cycle = 1; cycle <= kMaxCycles; ++cycle) {
        velqor::check_interrupt();
        bool moved = true;
        if (kind == kArnoldi)
            arnoldi_cycle(A, r, beta, m, target, V, s.x);
        else
            moved = bidiagonal_cycle(A, r, beta, m, U, V, s.x);
        A.apply(s.x.data(), Ax.data());
        for (std::size_t t = 0; t < n; ++t) r[t] = b[t] - Ax[t];
        const double next = norm(r);
        s.cycles = cycle;
        s.residual = next;
        if (next <= target) return s;
        const double ratio = moved ? next / beta : 1.0;
        last[kind] = ratio;
        idle = ratio < no_gain ? 0 : idle + 1;
        if (idle >= 2)  // neither subspace lowers the residual: it never will
            velqor::raise(velqor::Err::BelmundStalled, {next, cycle, target});
        beta = next;
        // Weak progress (ratio > 1/2) tries the other subspace; afterwards the one
        // with the better latest ratio is used, the other re-tried every 10 weak cycles.
        const int other = 1 - kind;
        int choice = kind;
        if (last[other] < 0.0)
            choice = ratio > 0.5 ? other : kind;
        else if (last[other] < ratio || (ratio > 0.5 && cycles_same >= 10))
            choice = other;
        cycles_same = choice == kind ? cycles_same + 1 : 0;
        kind = choice;
    }
    velqor::raise(velqor::Err::BelmundNoConvergence, {s.residual, kMaxCycles, target});
}

}  // namespace belmund_native

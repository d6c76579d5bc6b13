// Restarted Krylov-subspace solver core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "alg/Belmund/_belmund/krylov.hpp"
#include "velqor/common.hpp"

using namespace belmund_native;

namespace {

// Random non-symmetric, diagonally dominant n x n matrix.
std::vector<double> dominant(int n, std::mt19937& g) {
    // Entries are standard normal draws divided by n, and the diagonal also gets 2 + i % 3. The
    // diagonal values cycle 2, 3, 4 while the off-diagonal noise shrinks with n; for i = 4 the
    // diagonal is 3 plus noise.
    std::normal_distribution<double> nd;
    std::vector<double> a(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a[i * n + j] = nd(g) / n + (i == j ? 2.0 + i % 3 : 0.0);
    return a;
}

// Euclidean norm of b - A x, with A read row-major as n x n and n taken from b, so a must hold n *
// n values and x at least n.
double residual(const std::vector<double>& a, const std::vector<double>& x, const std::vector<double>& b) {
    const std::size_t n = b.size();
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double r = b[i];
        for (std::size_t j = 0; j < n; ++j) r -= a[i * n + j] * x[j];
        s += r * r;
    }
    return std::sqrt(s);
}

}  // namespace

TEST(Belmund, EigenInverseSolve) {
    // Square and regular: the exact solution.
    const std::vector<double> M = {4, 1, 2, 3};
    // Row-major [[4, 1], [2, 3]]: 4(0.1) + 0.6 = 1 and 2(0.1) + 3(0.6) = 2.
    const std::vector<double> y = eigen_inverse_solve(M, 2, 2, {1, 2});
    EXPECT_NEAR(y[0], 0.1, 1e-14);
    EXPECT_NEAR(y[1], 0.6, 1e-14);
    // Tall: least squares, the residual is orthogonal to the columns.
    const std::vector<double> T = {1, 0, 1, 1, 1, 2};
    const std::vector<double> rhs = {1, 2, 2};
    const std::vector<double> z = eigen_inverse_solve(T, 3, 2, rhs);
    double r[3];
    // r = rhs - T z, row by row. T's columns are (1, 1, 1) and (0, 1, 2), so the two checks below
    // are the normal equations T^T r = 0.
    for (int i = 0; i < 3; ++i) r[i] = rhs[i] - T[2 * i] * z[0] - T[2 * i + 1] * z[1];
    EXPECT_NEAR(r[0] + r[1] + r[2], 0.0, 1e-13);
    EXPECT_NEAR(r[1] + 2 * r[2], 0.0, 1e-13);
    // Rank deficient: the zero eigenvalue is skipped, not divided by.
    const std::vector<double> S = {1, 1, 1, 1};
    // The only nonzero eigenvalue of [[1, 1], [1, 1]] is 2, with unit vector (1, 1)/sqrt 2.
    // Projecting b = (2, 2) onto it and dividing by 2 gives (1, 1).
    const std::vector<double> w = eigen_inverse_solve(S, 2, 2, {2, 2});
    EXPECT_NEAR(w[0], 1.0, 1e-13);
    EXPECT_NEAR(w[1], 1.0, 1e-13);
}

TEST(Belmund, DocumentedExample) {
    // With diagonal 1, 2, 2, 4 and b all ones, x is b divided entry by entry. b touches three
    // distinct eigenvalues, which no two-vector Krylov space spans, so the solve must restart.
    DenseMatrix A({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4}, 4, 4);
    const Solution s = solve(A, {1, 1, 1, 1}, 2, 1e-8);
    const double want[4] = {1, 0.5, 0.5, 0.25};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.x[i], want[i], 1e-7);
    // 2e-8 is the tolerance times |b| = 2.
    EXPECT_LE(s.residual, 2e-8);
}

TEST(Belmund, DenseAndSparseAgreeOnRandomSystems) {
    std::mt19937 g(5);
    std::normal_distribution<double> nd;
    // Twelve size and maxdim pairs. g is shared, so each pair draws a new matrix and b, and maxdim
    // = 100 exceeds every n.
    for (int n : {1, 3, 10, 40})
        for (long long maxdim : {1LL, 4LL, 100LL}) {
            const std::vector<double> a = dominant(n, g);
            std::vector<double> b(n);
            for (auto& x : b) x = nd(g);
            const Solution d = solve(DenseMatrix(a, n, n), b, maxdim, 1e-10);
            // The tolerance is relative to |b|, and the factor 1.01 leaves a one percent margin
            // over 1e-10 |b|.
            EXPECT_LE(residual(a, d.x, b), 1.01e-10 * std::sqrt([&] {
                          double s = 0;
                          for (double x : b) s += x * x;
                          return s;
                      }())) << n << " " << maxdim;
            std::vector<std::int64_t> ptr{0}, idx;
            std::vector<double> val;
            for (int i = 0; i < n; ++i) {
                // Each row's columns are pushed in descending order. ptr gets the running entry
                // count after each row, so row i spans idx[ptr[i]] up to idx[ptr[i+1]].
                for (int j = n - 1; j >= 0; --j)  // unsorted columns
                    if (a[i * n + j] != 0) {
                        idx.push_back(j);
                        val.push_back(a[i * n + j]);
                    }
                ptr.push_back(std::int64_t(idx.size()));
            }
            const Solution s = solve(CsrMatrix(n, n, ptr, idx, val), b, maxdim, 1e-10);
            for (int i = 0; i < n; ++i) EXPECT_NEAR(s.x[i], d.x[i], 1e-9);
        }
}

TEST(Belmund, ZeroRightHandSideAndExactSubspace) {
    DenseMatrix A({2, 1, 1, 3}, 2, 2);
    // EXPECT_EQ demands exact zeros, not merely a small residual.
    const Solution z = solve(A, {0, 0}, 2, 1e-12);
    EXPECT_EQ(z.x, (std::vector<double>{0, 0}));
    // maxdim >= n: one cycle reaches the exact solution.
    const Solution s = solve(A, {3, 4}, 5, 1e-12);
    // [[2, 1], [1, 3]] times (1, 1) is (3, 4). With maxdim 5 above n = 2, one cycle must be
    // enough.
    EXPECT_EQ(s.cycles, 1);
    EXPECT_NEAR(s.x[0], 1.0, 1e-12);
    EXPECT_NEAR(s.x[1], 1.0, 1e-12);
}

TEST(Belmund, NoConvergenceIsAnError) {
    // Singular: the residual cannot drop below its part outside the range.
    try {
        // Here A = diag(1, 0) and b = (1, 1). No x changes the second residual entry, so the
        // residual stays at 1 against |b| = sqrt 2, far above the 1e-8 tolerance.
        solve(DenseMatrix({1, 0, 0, 0}, 2, 2), {1, 1}, 2, 1e-8);
        FAIL() << "no error";
    } catch (const velqor::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("stalled"), std::string::npos) << e.what();
    }
    // Ill conditioned with one-vector subspaces: progress too slow for the cycle limit.
    try {
        std::vector<double> a(64, 0.0);
        // Index i * 9 is entry (i, i) of the 8 x 8 matrix. The diagonal 10^(6i/7) runs from 1 to
        // 10^6 in eight geometric steps.
        for (int i = 0; i < 8; ++i) a[i * 9] = std::pow(10.0, 6.0 * i / 7);
        solve(DenseMatrix(a, 8, 8), std::vector<double>(8, 1.0), 1, 1e-12);
        FAIL() << "no error";
    } catch (const velqor::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("10000 restart cycles"), std::string::npos) << e.what();
    }
}

TEST(Belmund, WorkSpaceIsCheckedBeforeItIsTaken) {
    // Two bases of 2*10^5 + 1 vectors of 2*10^5 values: about 640 GB, refused before allocation.
    const long long n = 200000;
    // One entry per row, on the diagonal, with value 2: a tiny matrix whose requested work space
    // is huge.
    std::vector<std::int64_t> indptr(n + 1), indices(n);
    for (long long i = 0; i < n; ++i) {
        indptr[i + 1] = i + 1;
        indices[i] = i;
    }
    const CsrMatrix A(n, n, indptr, indices, std::vector<double>(n, 2.0));
    try {
        solve(A, std::vector<double>(n, 1.0), n, 1e-8);
        FAIL() << "no error";
    } catch (const velqor::MemoryError& e) {
        const std::string what = e.what();
        // The message carries work_bytes formatted as an unsigned integer, followed by " bytes".
        EXPECT_NE(what.find(std::to_string((unsigned long long)work_bytes(n, n)) + " bytes"), std::string::npos)
            << what;
        EXPECT_NE(what.find("maxdim = 200000"), std::string::npos) << what;
    }
    // 16 n^2 = 6.4e11 bytes is two bases of n vectors of 8-byte values; the extra vector per basis
    // pushes work_bytes past it.
    EXPECT_GT(work_bytes(n, n), 16.0 * n * n);
}

TEST(Belmund, DenseProductOfEveryShape) {
    // Sizes around the four-row and eight-column blocks of the product.
    std::mt19937 g(5);
    std::normal_distribution<double> nd;
    for (int n : {1, 3, 4, 5, 8, 9, 13, 16, 17}) {
        std::vector<double> a(n * n), x(n), y(n), yt(n);
        for (auto& v : a) v = nd(g);
        for (auto& v : x) v = nd(g);
        const DenseMatrix A(a, n, n);
        // apply writes A x into y, and apply_transpose writes A^T x into yt. The loops below
        // rebuild both from the row-major a.
        A.apply(x.data(), y.data());
        A.apply_transpose(x.data(), yt.data());
        for (int i = 0; i < n; ++i) {
            double want = 0, want_t = 0;
            for (int j = 0; j < n; ++j) {
                want += a[i * n + j] * x[j];
                want_t += a[j * n + i] * x[j];
            }
            EXPECT_NEAR(y[i], want, 1e-12) << n << " " << i;
            EXPECT_NEAR(yt[i], want_t, 1e-12) << n << " " << i;
        }
    }
}

TEST(Belmund, BadInputIsRefused) {
    // Six values match a 2 x 3 shape, so the refusal is of the non-square shape.
    EXPECT_THROW(DenseMatrix({1, 2, 3, 4, 5, 6}, 2, 3), velqor::ValueError);
    EXPECT_THROW(DenseMatrix({}, 0, 0), velqor::ValueError);
    EXPECT_THROW(DenseMatrix({1, INFINITY, 0, 1}, 2, 2), velqor::ValueError);
    EXPECT_THROW(CsrMatrix(2, 2, {0, 1}, {0}, {1.0}), velqor::ValueError);             // short indptr
    EXPECT_THROW(CsrMatrix(2, 2, {0, 1, 2}, {0, 2}, {1.0, 1.0}), velqor::ValueError);  // column out of range
    EXPECT_THROW(CsrMatrix(2, 2, {0, 2, 1}, {0, 1}, {1.0, 1.0}), velqor::ValueError);  // decreasing indptr
    DenseMatrix A({1, 0, 0, 1}, 2, 2);
    EXPECT_THROW(solve(A, {1, 1, 1}, 2, 1e-8), velqor::ValueError);
    EXPECT_THROW(solve(A, {1, NAN}, 2, 1e-8), velqor::ValueError);
    EXPECT_THROW(solve(A, {1, 1}, 0, 1e-8), velqor::ValueError);
    // A tolerance must be positive and finite: zero, negative, NaN and infinity are each refused.
    for (double tol : {0.0, -1e-8, double(NAN), double(INFINITY)})
        EXPECT_THROW(solve(A, {1, 1}, 2, tol), velqor::ValueError) << tol;
}

TEST(Belmund, StallingArnoldiCyclesGiveWayToTheNormalSubspace) {
    // Cyclic shift with b = e1: Krylov spaces of A smaller than n lower nothing.
    const int n = 6;
    std::vector<double> a(n * n, 0.0);
    // Column i has its 1 in row (i + 1) mod n, so A e_i = e_(i+1) and A e_(n-1) = e_0; hence x =
    // e_(n-1).
    for (int i = 0; i < n; ++i) a[((i + 1) % n) * n + i] = 1.0;
    std::vector<double> b(n, 0.0);
    b[0] = 1.0;
    const Solution s = solve(DenseMatrix(a, n, n), b, 2, 1e-12);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s.x[i], i == n - 1 ? 1.0 : 0.0, 1e-12) << i;
    // x in the span of e_0 and e_1 gives A x in the span of e_1 and e_2, orthogonal to b, so such
    // cycles lower nothing. The solve still has to finish within three cycles.
    EXPECT_LE(s.cycles, 3);
}

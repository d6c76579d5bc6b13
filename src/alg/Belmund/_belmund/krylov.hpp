// Restarted Krylov-subspace solver for A x = b. Each cycle builds an orthonormal
// basis of at most maxdim vectors of one of two Krylov subspaces of the current
// residual r: of A from r (Arnoldi), or of A^T A from A^T r (Golub-Kahan), the
// second when the first makes weak progress, since restarted Arnoldi cycles can
// stall on non-symmetric or indefinite A while the second always lowers |r| for a
// regular A. The small projected least-squares problem min |beta e1 - M y| is
// solved by diagonalizing M^T M (one-sided Jacobi rotations on M, so its precision
// is not squared) and inverting its eigenvalues.
#pragma once
#include <cstdint>
#include <vector>

namespace belmund_native {

// Restart cycles allowed before giving up with velqor::RuntimeError.
inline constexpr int kMaxCycles = 10000;

// A square real matrix, applied as y = A x.
class Operator {
public:
    virtual ~Operator() = default;
    virtual std::size_t size() const = 0;
    virtual void apply(const double* x, double* y) const = 0;
    virtual void apply_transpose(const double* x, double* y) const = 0;  // y = A^T x
};

// Dense n x n, row-major.
class DenseMatrix : public Operator {
public:
    // Throws velqor::ValueError for an empty, non-square or non-finite matrix.
    DenseMatrix(std::vector<double> a, long long rows, long long cols);
    // The caller's rows * cols entries, not copied: they must outlive the matrix.
    DenseMatrix(const double* a, long long rows, long long cols);
    DenseMatrix(const DenseMatrix&) = delete;  // a_ may point into own_
    DenseMatrix& operator=(const DenseMatrix&) = delete;
    std::size_t size() const override { return n_; }
    void apply(const double* x, double* y) const override;
    void apply_transpose(const double* x, double* y) const override;

private:
    std::size_t n_;
    std::vector<double> own_;
    const double* a_;
};

// Compressed sparse rows; duplicate entries add up.
class CsrMatrix : public Operator {
public:
    // Throws velqor::ValueError for a malformed structure or non-finite values.
    CsrMatrix(long long rows, long long cols, std::vector<std::int64_t> indptr, std::vector<std::int64_t> indices,
              std::vector<double> data);
    std::size_t size() const override { return n_; }
    void apply(const double* x, double* y) const override;
    void apply_transpose(const double* x, double* y) const override;

private:
    std::size_t n_;
    std::vector<std::int64_t> indptr_, indices_;
    std::vector<double> data_;
};

// y minimizing |rhs - M y| for the rows x cols row-major M, by the eigenvalues
// of M^T M; eigenvalues below (1e-14 * largest)^2 are dropped (pseudo-inverse).
std::vector<double> eigen_inverse_solve(const std::vector<double>& M, int rows, int cols,
                                        const std::vector<double>& rhs);

struct Solution {
    std::vector<double> x;
    int cycles = 0;
    double residual = 0.0;  // |b - A x|
};

// Bytes the solver allocates for n unknowns and a subspace of m vectors.
double work_bytes(std::size_t n, int m);

// Solves A x = b from x = 0 until |b - A x| <= tol * |b|. Throws velqor::ValueError
// for bad sizes or values, velqor::RuntimeError after kMaxCycles cycles or when two
// cycles in a row (one of each kind) do not lower the residual (as for a singular A),
// velqor::MemoryError (naming the bytes) before allocating a work space that cannot fit,
// velqor::Interrupted when the host asks to stop (checked every basis vector).
Solution solve(const Operator& A, const std::vector<double>& b, long long maxdim, double tol);

}  // namespace belmund_native

// K-means whose sample-to-centre distances are counted from a swap test.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "velqor/machine.hpp"

namespace ralvek {

inline constexpr long long kShots = 1024;        // shots per distance
inline constexpr int kMaxRedraws = 100;          // passes in a row with an empty cluster
inline constexpr long long kMaxPasses = 1000;    // completed passes

// Row-major matrix of doubles.
struct Matrix {
    std::size_t rows = 0, cols = 0;
    std::vector<double> v;
    double& at(std::size_t i, std::size_t j) { return v[i * cols + j]; }
    double at(std::size_t i, std::size_t j) const { return v[i * cols + j]; }
};

// The angle (v + 1) * pi / 2 of a coordinate.
double angle(double v);

// Swap test between U3(theta0, phi0, 0)|0> on qubit 0 and U3(theta, phi, 0)|0> on
// qubit 1, controlled by qubit 2, which alone is measured: kShots shots on a fresh
// machine. Counts keyed by the measured bit (observed outcomes only).
velqor::Counts swap_test(double theta0, double phi0, double theta, double phi);
// Number of shots in which the control read 1.
long long swap_test_ones(double theta0, double phi0, double theta, double phi);

// Count of "1" for one swap test, given the four angles in swap_test's order.
using SwapTest = std::function<long long(double theta0, double phi0, double theta, double phi)>;

// Counts of the point (p0, p1) against each centre (first two coordinates), in order.
std::vector<long long> point_centroid_distances(double p0, double p1, const std::vector<double>& c0,
                                                const std::vector<double>& c1, const SwapTest& run);

// Distances of every row of data to the first k centres, by swap_test_ones;
// IndexError when data or the centres have fewer than two columns.
std::vector<std::vector<double>> swap_distances(const Matrix& data, const Matrix& centres, std::size_t k);

// What fit needs from its caller.
struct Hooks {
    std::function<Matrix(std::size_t rows, std::size_t cols)> normal;  // standard-normal draws
    std::function<std::vector<std::vector<double>>(const Matrix& centres)> distances;  // one row per sample
    std::function<void()> redrawn;  // a pass left a centre empty; new centres follow
};

struct Result {
    Matrix centres;                 // K x c
    std::vector<long long> labels;  // one per sample
};

// K-means over the rows of data: random start (normal draws scaled by each column's
// population deviation and shifted by its mean), then passes of assignment to the
// smallest distance and moving each centre to its samples' mean, until a pass moves
// the centres by less than tol or by a shift within tol of the previous one. A pass
// that leaves a cluster empty redraws all centres. At least one pass always completes.
// ValueError for K < 1, fewer samples than K, a negative or NaN tol or data that are not
// finite; RuntimeError after kMaxRedraws redraws in a row or kMaxPasses completed passes.
// Ctrl-C is checked between passes and between the samples of a pass.
Result fit(const Matrix& data, long long K, double tol, const Hooks& hooks);

}  // namespace ralvek

/*
 * Runs k-means on the rows of a matrix and supplies swap-test distances for it. Each sample's and
 * each centre's first two coordinates become the two U3 angles of one qubit. The count of control
 * outcome 1 over kShots shots serves as their distance. swap_distances fills the table by calling
 * swap_test_ones for every sample and centre through point_centroid_distances. fit takes its
 * distances, random draws and redraw notices only through Hooks, so each of them can be replaced.
 */
#include "alg/QKmeans/ralvek/kmeans.hpp"

#include <cmath>
#include <string>

#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace ralvek {

using velqor::GateKind;
using velqor::make_gate;

// Maps a coordinate in [-1, 1] onto [0, pi]: v = 0 gives pi/2 and v = 1 gives pi. Values outside
// that range are not clamped.
double angle(double v) { return (v + 1) * M_PI / 2; }

// Each call uses its own machine with three qubits and one classical bit, and calls finalize once
// the shots are done.
velqor::Counts swap_test(double theta0, double phi0, double theta, double phi) {
    velqor::QVM vm;
    vm.init();
    const auto q = vm.alloc_qubits(3);
    const velqor::CBitRef c = vm.alloc_cbits(1)[0].ref();
    const velqor::QubitRef q0 = q[0].ref(), q1 = q[1].ref(), q2 = q[2].ref();
    velqor::QProg prog;
    // The swap sits between two H gates on the control, so outcome 1 becomes more frequent as the
    // two prepared states differ more; equal states never give 1.
    prog.append(make_gate(GateKind::H, {q2}));
    prog.append(make_gate(GateKind::U3, {q0}, {theta0, phi0, 0.0}));
    prog.append(make_gate(GateKind::U3, {q1}, {theta, phi, 0.0}));
    velqor::Op swap = make_gate(GateKind::SWAP, {q0, q1});
    swap.add_controls({q2});
    prog.append(swap);
    prog.append(make_gate(GateKind::H, {q2}));
    prog.append(velqor::make_measure(q2, c));
    velqor::Counts counts = vm.run_shots(prog, {c}, kShots);
    vm.finalize();
    return counts;
}

long long swap_test_ones(double theta0, double phi0, double theta, double phi) {
    // Counts hold observed outcomes only, so if 1 never occurred the loop falls through to 0.
    for (const auto& [key, n] : swap_test(theta0, phi0, theta, phi))
        if (key == 1) return static_cast<long long>(n);
    return 0;
}

std::vector<long long> point_centroid_distances(double p0, double p1, const std::vector<double>& c0,
                                                const std::vector<double>& c1, const SwapTest& run) {
    // The second coordinate becomes theta and the first becomes phi, for the point and each centre
    // alike; the loop stops at the shorter of c0 and c1.
    const double a0 = angle(p0), a1 = angle(p1);
    std::vector<long long> d;
    d.reserve(c0.size());
    for (std::size_t j = 0; j < c0.size() && j < c1.size(); ++j) d.push_back(run(a1, a0, angle(c1[j]), angle(c0[j])));
    return d;
}

std::vector<std::vector<double>> swap_distances(const Matrix& data, const Matrix& centres, std::size_t k) {
    // Columns 0 and 1 are read below, so a narrower matrix is refused before any machine runs.
    for (std::size_t cols : {data.cols, centres.cols})
        if (cols < 2) velqor::raise(velqor::Err::HostIndexOutOfBounds, {1, cols});
    // Only the first k centre rows are used; any further rows are ignored.
    if (k > centres.rows) velqor::raise(velqor::Err::RalvekOnlyCentres, {centres.rows});
    std::vector<double> c0(k), c1(k);
    for (std::size_t j = 0; j < k; ++j) {
        c0[j] = centres.at(j, 0);
        c1[j] = centres.at(j, 1);
    }
    std::vector<std::vector<double>> out;
    out.reserve(data.rows);
    for (std::size_t i = 0; i < data.rows; ++i) {
        // One swap test runs per sample and centre, so data.rows times k machines run; interrupts
        // are checked between samples.
        velqor::check_interrupt();
        const auto d = point_centroid_distances(data.at(i, 0), data.at(i, 1), c0, c1, swap_test_ones);
        out.emplace_back(d.begin(), d.end());
    }
    return out;
}

namespace {

// randn * std + mean, column by column.
Matrix draw(const Hooks& hooks, std::size_t K, const std::vector<double>& mean, const std::vector<double>& sd) {
    const std::size_t c = mean.size();
    // A draw of any shape other than K by c is refused before it is indexed.
    Matrix m = hooks.normal(K, c);
    if (m.rows != K || m.cols != c || m.v.size() != K * c)
        velqor::raise(velqor::Err::RalvekDrawShape);
    for (std::size_t i = 0; i < K; ++i)
        for (std::size_t j = 0; j < c; ++j) {
            const double scaled = m.at(i, j) * sd[j];
            m.at(i, j) = scaled + mean[j];
        }
    return m;
}

// Euclidean distance between two matrices read as flat vectors; both must hold the same number of
// values.
double shift(const Matrix& a, const Matrix& b) {
    double s = 0;
    for (std::size_t k = 0; k < a.v.size(); ++k) {
        const double d = a.v[k] - b.v[k];
        s += d * d;
    }
    return std::sqrt(s);
}

}  // namespace

Result fit(const Matrix& data, long long K, double tol, const Hooks& hooks) {
    // The checks run in this order, so K = 0 with a NaN tol raises the K error.
    if (K < 1) velqor::raise(velqor::Err::RalvekBadK, {K});
    const std::size_t n = data.rows, c = data.cols;
    if (static_cast<unsigned long long>(K) > n)
        velqor::raise(velqor::Err::RalvekFewSamples, {n, K});
    if (std::isnan(tol)) velqor::raise(velqor::Err::TolNan);
    if (tol < 0) velqor::raise(velqor::Err::RalvekNegativeTol, {tol});
    for (double v : data.v)
        if (!std::isfinite(v)) velqor::raise(velqor::Err::RalvekDataNotFinite);
    const std::size_t k = static_cast<std::size_t>(K);

    // Per-column mean and population deviation, dividing by n: a column holding 1 and 3 gives mean
    // 2 and sd 1.
    std::vector<double> mean(c, 0.0), sd(c, 0.0);
    for (std::size_t j = 0; j < c; ++j) {
        double s = 0;
        for (std::size_t i = 0; i < n; ++i) s += data.at(i, j);
        mean[j] = s / double(n);
        double v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = data.at(i, j) - mean[j];
            v += d * d;
        }
        sd[j] = std::sqrt(v / double(n));
    }

    Result r;
    Matrix& centres = r.centres;
    centres = draw(hooks, k, mean, sd);
    // old starts at zero, so the first error is the norm of the drawn centres, and upper = error +
    // 1 makes the first |error - upper| equal 1; the loop still waits for a completed pass.
    Matrix old{k, c, std::vector<double>(k * c, 0.0)};
    double error = shift(centres, old);
    double upper = error + 1;
    bool completed = false;
    int redraws = 0;
    long long passes = 0;
    std::vector<long long> labels(n);
    std::vector<std::size_t> members(k);
    // Runs until a pass has completed and the shift has settled.
    while (!completed || std::fabs(error - upper) > tol) {
        velqor::check_interrupt();
        const auto dist = hooks.distances(centres);
        if (dist.size() != n) velqor::raise(velqor::Err::RalvekSampleDistances, {n});
        std::fill(members.begin(), members.end(), 0);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& d = dist[i];
            if (d.size() != k)
                velqor::raise(velqor::Err::RalvekDistanceCount, {d.size(), k});
            std::size_t best = 0;  // first smallest; NaN counts as smallest, as in numpy.argmin
            for (std::size_t j = 1; j < k; ++j) {
                // A NaN in best can never be replaced: for {3, NaN, 1}, best becomes 1 at j = 1
                // and the loop stops there.
                if (std::isnan(d[best])) break;
                if (std::isnan(d[j]) || d[j] < d[best]) best = j;
            }
            labels[i] = static_cast<long long>(best);
            members[best]++;
        }
        bool empty = false;
        for (std::size_t j = 0; j < k; ++j) empty = empty || members[j] == 0;
        // A pass that leaves any centre without samples is discarded: r.labels, error, upper and
        // passes keep their values, and all centres are redrawn.
        if (empty) {
            hooks.redrawn();
            // The kMaxRedraws-th empty pass in a row raises before any new draw.
            if (++redraws >= kMaxRedraws)
                velqor::raise(velqor::Err::RalvekTooManyRedraws, {redraws, k});
            centres = draw(hooks, k, mean, sd);
            continue;
        }
        // A completed pass resets the run of empty passes.
        redraws = 0;
        old = centres;
        // Centres are rebuilt from zero as the mean of their members; every members[j] is non-zero
        // here, so the division is defined.
        std::fill(centres.v.begin(), centres.v.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < c; ++j) centres.at(std::size_t(labels[i]), j) += data.at(i, j);
        for (std::size_t j = 0; j < k; ++j)
            for (std::size_t col = 0; col < c; ++col) centres.at(j, col) /= double(members[j]);
        // upper keeps the previous shift, so the loop condition compares successive shifts.
        upper = error;
        error = shift(centres, old);
        completed = true;
        r.labels = labels;
        if (error < tol) break;
        // At the pass limit, an error is raised only if the shift is still changing by more than
        // tol; a settled shift ends the loop at the condition anyway.
        if (++passes >= kMaxPasses && std::fabs(error - upper) > tol)
            velqor::raise(velqor::Err::RalvekTooManyPasses, {passes, tol});
    }
    return r;
}

}  // namespace ralvek

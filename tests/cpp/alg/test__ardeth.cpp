// Variational eigensolver core and the hardware-efficient circuit.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <random>
#include <vector>

#include "alg/ARDETH/_ardeth/vqe.hpp"
#include "velqor/common.hpp"
#include "velqor/machine.hpp"

using namespace ardeth_native;

namespace {

// Q diag(d) Q^T with Q a Householder reflection from a random vector: known spectrum.
std::vector<double> with_spectrum(const std::vector<double>& d, std::mt19937& g) {
    // For n = 1 the reflection is Q = 1 - 2x^2/x^2 = -1, so a = (-1)d(-1) = d. Larger n uses v of
    // Gaussian entries, and s is its squared norm.
    const int n = int(d.size());
    std::normal_distribution<double> nd;
    std::vector<double> v(n);
    double s = 0;
    for (auto& x : v) {
        x = nd(g);
        s += x * x;
    }
    // Q is row-major; (i == j) adds the identity, and since Q is symmetric and orthogonal, a has
    // exactly the eigenvalues in d.
    std::vector<double> Q(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) Q[i * n + j] = (i == j) - 2 * v[i] * v[j] / s;
    std::vector<double> a(n * n, 0.0);
    // a[i][j] = sum over k of Q[i][k] d[k] Q[j][k], an O(n^3) loop that is cheap for the n <= 8
    // used here.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) a[i * n + j] += Q[i * n + k] * d[k] * Q[j * n + k];
    // The two triangles can differ in the last bit because the products are formed in different
    // orders; BadInputIsRefused shows min_eigenvalue throws on a non-symmetric matrix.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) a[i * n + j] = a[j * n + i];  // exactly symmetric
    return a;
}

// k angles drawn uniformly from [0, 2*pi), used as starting points or as ansatz parameters.
std::vector<double> random_angles(std::size_t k, std::mt19937& g) {
    std::uniform_real_distribution<double> u(0, 2 * M_PI);
    std::vector<double> t(k);
    for (auto& x : t) x = u(g);
    return t;
}

}  // namespace

TEST(Ardeth, RegisterSizeAndLayers) {
    // Expected register widths: 1 qubit for sizes 1 and 2, then one more each time the size passes
    // a power of two (5 -> 3, 9 -> 4).
    const std::vector<std::pair<long long, int>> qubits = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}};
    for (auto [n, q] : qubits) EXPECT_EQ(qubits_for(n), q) << n;
    const std::vector<std::pair<int, int>> layers = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 7}};
    for (auto [q, l] : layers) EXPECT_EQ(min_layers(q), l) << q;
}

TEST(Ardeth, DocumentedExample) {
    // The matrix [[1, 2], [2, 1]] has eigenvalues 3 and -1, so the run must converge to -1.
    const Result r = min_eigenvalue({1, 2, 2, 1}, 2, 2, {2, 3});
    EXPECT_TRUE(r.converged);
    EXPECT_NEAR(r.value, -1.0, 1e-10);
}

TEST(Ardeth, KnownSpectraUpToEightByEight) {
    std::mt19937 g(7);
    std::normal_distribution<double> nd;
    for (int n = 1; n <= 8; ++n)
        for (int rep = 0; rep < 3; ++rep) {
            std::vector<double> d(n);
            for (auto& x : d) x = nd(g);
            const double want = *std::min_element(d.begin(), d.end());
            const int q = qubits_for(n);
            // The starting angles number q * min_layers(q); for example n = 3 gives q = 2 and 4
            // angles.
            const Result r = min_eigenvalue(with_spectrum(d, g), n, n, random_angles(q * min_layers(q), g));
            EXPECT_NEAR(r.value, want, 1e-8) << "n=" << n << " rep=" << rep;
        }
}

TEST(Ardeth, PaddingNeverHidesTheMinimum) {
    // Every eigenvalue positive and large: a zero-filled padding would report 0.
    const std::vector<double> a = {10, 1, 0, 1, 12, 1, 0, 1, 11};
    // 14 is the largest diagonal entry plus the absolute off-diagonal sum of its row: row 0 gives
    // 11, row 1 gives 12 + 1 + 1 = 14, row 2 gives 12. This puts the padded eigenvalue above every
    // true one.
    const std::vector<double> H = pad(a, 3, 2);
    EXPECT_DOUBLE_EQ(H[3 * 4 + 3], 14.0);  // largest Gershgorin bound, row 1
    std::mt19937 g(3);
    const Result r = min_eigenvalue(a, 3, 3, random_angles(4, g));
    // The result is a root of the characteristic polynomial, below the smallest diagonal entry.
    const double l = r.value;
    // det(a - l I) expanded along row 0. Gershgorin discs put every eigenvalue at 9 or above, so
    // the bounds 8 and 10 bracket the smallest.
    const double det = (10 - l) * ((12 - l) * (11 - l) - 1) - (11 - l);
    EXPECT_NEAR(det, 0.0, 1e-7);
    EXPECT_LT(l, 10.0);
    EXPECT_GT(l, 8.0);
}

TEST(Ardeth, AdjointGradientMatchesDifferences) {
    // (qubits, layers): one qubit, and registers where CNOT chains sit between layers.
    const int cases[][2] = {{1, 2}, {2, 3}, {3, 3}, {4, 5}};
    std::mt19937 g(11);
    for (const auto& c : cases) {
        // Each case runs q * layers angles on a random symmetric H of size 2^q.
        const int q = c[0], N = 1 << q;
        std::vector<double> spectrum(N);
        std::normal_distribution<double> nd;
        for (auto& x : spectrum) x = nd(g);
        const std::vector<double> H = with_spectrum(spectrum, g);
        const std::vector<double> t = random_angles(std::size_t(q) * c[1], g);
        // The energy is that of the engine's own run of the ansatz circuit.
        velqor::QVM vm;
        vm.init();
        const std::vector<velqor::QubitRef> qubits = velqor::refs_of(vm.alloc_qubits(q));
        std::map<int, int> local;
        const velqor::StateVector sv =
            velqor::simulate(real_ansatz(qubits, t).ops(), velqor::addresses(qubits), local);
        double e = 0.0;
        // <psi|H|psi> with a real H. The imaginary parts cancel over the i, j and j, i terms, so
        // only the real part is summed.
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) e += (std::conj(sv.data()[i]) * H[i * N + j] * sv.data()[j]).real();
        std::vector<double> grad;
        // energy_gradient returns the energy and fills grad, so both the value and each component
        // are checked.
        EXPECT_NEAR(energy_gradient(H, q, t, grad), e, 1e-12) << q;
        for (std::size_t k = 0; k < t.size(); ++k) {
            std::vector<double> tp = t, tm = t;
            tp[k] += 1e-6;
            tm[k] -= 1e-6;
            // A central difference with h = 1e-6 has error of order h^2, well inside the 1e-7
            // tolerance.
            EXPECT_NEAR(grad[k], (energy(H, q, tp) - energy(H, q, tm)) / 2e-6, 1e-7) << q << " " << k;
        }
    }
}

TEST(Ardeth, LowestCurvatureFindsTheWayDownFromAStationaryPoint) {
    // From zero angles the state is |0>, an eigenvector of the largest eigenvalue of diag(3, -1).
    const std::vector<double> H = {3, 0, 0, -1};
    std::vector<double> dir;
    // At t = 0 the gradient vanishes even though the point is a maximum, so only the curvature can
    // show the way down.
    EXPECT_NEAR(gradient(H, 1, {0.0})[0], 0.0, 1e-15);
    // E''(t) = -2 cos t is -2 at t = 0; with one angle the direction found is +1 or -1.
    EXPECT_NEAR(lowest_curvature(H, 1, {0.0}, dir), -2.0, 1e-6);  // E(t) = 1 + 2 cos t
    EXPECT_NEAR(std::fabs(dir[0]), 1.0, 1e-12);
    // At the minimum no direction goes down.
    EXPECT_GT(lowest_curvature(H, 1, {M_PI}, dir), -1e-7);
}

TEST(Ardeth, BadInputIsRefused) {
    EXPECT_THROW(min_eigenvalue({1, 2, 3, 4, 5, 6}, 2, 3, {0, 0}), velqor::ValueError);   // not square
    EXPECT_THROW(min_eigenvalue({1, 2, 2.5, 1}, 2, 2, {0, 0}), velqor::ValueError);       // not symmetric
    EXPECT_THROW(min_eigenvalue({1, NAN, NAN, 1}, 2, 2, {0, 0}), velqor::ValueError);     // not finite
    EXPECT_THROW(min_eigenvalue({}, 0, 0, {0}), velqor::ValueError);                      // empty
    EXPECT_THROW(min_eigenvalue({1, 0, 0, 1}, 2, 2, {}), velqor::ValueError);             // no parameters
    EXPECT_THROW(min_eigenvalue({1, 0, 0, 1}, 2, 2, {0, NAN}), velqor::ValueError);       // parameter not finite
    std::vector<double> four(16, 0.0);
    // With 2 qubits, two angles fall short of 2 times min_layers(2); five are refused and six
    // taken.
    EXPECT_THROW(min_eigenvalue(four, 4, 4, {0, 0}), velqor::ValueError);  // 2 qubits need 2 layers
    EXPECT_THROW(min_eigenvalue(four, 4, 4, {0, 0, 0, 0, 0}), velqor::ValueError);
    EXPECT_NO_THROW(min_eigenvalue(four, 4, 4, {0, 0, 0, 0, 0, 0}));
}

TEST(Ardeth, HardwareEfficientLayout) {
    velqor::QVM vm;
    vm.init();
    const std::vector<velqor::QubitRef> all = velqor::refs_of(vm.alloc_qubits(10));
    const std::vector<velqor::QubitRef> qubits = {all[4], all[7], all[9]};
    std::vector<double> p(12);
    for (int i = 0; i < 12; ++i) p[i] = 0.1 * (i + 1);
    const velqor::QCircuit c = hardware_efficient_circuit(qubits, p);
    // 3 qubits give 9 single-qubit rotations and 3 controlled rotations, 12 ops for 12 parameters.
    ASSERT_EQ(c.size(), 12u);
    const velqor::GateKind rot[3] = {velqor::GateKind::RZ, velqor::GateKind::RX, velqor::GateKind::RZ};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) {
            // Rotations come qubit by qubit as RZ, RX, RZ, taking parameters 3k, 3k + 1 and 3k + 2
            // in that order.
            const velqor::Op& op = c.ops()[3 * k + j];
            EXPECT_EQ(op.kind, rot[j]);
            EXPECT_EQ(op.qubits, std::vector<int>{qubits[k].address()});
            EXPECT_DOUBLE_EQ(op.params[0], p[3 * k + j]);
        }
    for (int k = 0; k < 3; ++k) {
        // Then a ring of controlled RY gates, control qubits[k] and target qubits[(k + 1) % 3],
        // taking parameter 9 + k.
        const velqor::Op& op = c.ops()[9 + k];
        EXPECT_EQ(op.kind, velqor::GateKind::RY);
        EXPECT_EQ(op.qubits, std::vector<int>{qubits[(k + 1) % 3].address()});
        EXPECT_EQ(op.controls, std::vector<int>{qubits[k].address()});
        EXPECT_DOUBLE_EQ(op.params[0], p[9 + k]);
    }
    for (const auto& op : c.ops()) EXPECT_EQ(op.owner, vm.owner());
    // The two throws and the two size checks give the counts the layout refuses.
    EXPECT_THROW(hardware_efficient_circuit({all[0]}, {0, 0, 0, 0}), velqor::ValueError);
    EXPECT_THROW(hardware_efficient_circuit({all[0], all[1]}, std::vector<double>(7)), velqor::ValueError);
    EXPECT_THROW(check_hea_sizes(1, 4), velqor::ValueError);
    EXPECT_THROW(check_hea_sizes(3, 8), velqor::ValueError);
}

// Engine reliability: oracle unitarity checks, non-finite and huge angles, operations
// of another machine, shot limits and the interrupt hook.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>

#include "velqor/machine.hpp"
#include "velqor/op.hpp"

using namespace velqor;

namespace {

// A dense unitary: a Fourier matrix with its rows permuted and its columns phased.
std::vector<cplx> dense_unitary(int n, unsigned seed) {
    // Entry (r, c) is e^{i(2π·perm[r]·c/dim + phase[c])}/√dim: Fourier rows shuffled and columns
    // phased, which keeps the matrix unitary. The product is reduced mod dim before scaling,
    // keeping the angle below 2π.
    const std::size_t dim = std::size_t(1) << n;
    std::mt19937_64 g(seed);
    std::vector<std::size_t> perm(dim);
    for (std::size_t i = 0; i < dim; ++i) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), g);
    std::uniform_real_distribution<double> ph(0, 2 * M_PI);
    std::vector<double> phase(dim);
    for (auto& p : phase) p = ph(g);
    std::vector<cplx> u(dim * dim);
    for (std::size_t r = 0; r < dim; ++r)
        for (std::size_t c = 0; c < dim; ++c)
            u[r * dim + c] = std::polar(1.0 / std::sqrt(double(dim)), 2 * M_PI * double(perm[r] * c % dim) / double(dim) + phase[c]);
    return u;
}

// Qubit indices 0 to n-1, one per matrix dimension.
std::vector<int> range(int n) {
    std::vector<int> q(n);
    for (int i = 0; i < n; ++i) q[i] = i;
    return q;
}

}  // namespace

TEST(Reliability, OracleUnitarityBothCheckSizes) {
    // Sizes on both sides of the check switch: dim 4 and 512 for the full product, 1024 and 2048
    // for the probes.
    for (int n : {2, 9, 10, 11}) {  // up to 512 the full product, above it the probes
        auto u = dense_unitary(n, 5 + n);
        EXPECT_NO_THROW(make_oracle(range(n), u)) << n;
        const std::size_t dim = std::size_t(1) << n;
        // Three damages: 1e-3 added at row 3 column 1, 1e-3 at the first entry, NaN at the last
        // entry; each must be caught under both checks.
        for (auto bad : {std::pair<std::size_t, cplx>{3 * dim + 1, 1e-3}, {0, cplx(1e-3, 0)},
                         {dim * dim - 1, std::numeric_limits<double>::quiet_NaN()}}) {
            auto v = u;
            v[bad.first] += bad.second;
            EXPECT_THROW(make_oracle(range(n), v), ValueError) << n;
        }
    }
    // Twenty-one qubits with an empty matrix are refused.
    EXPECT_THROW(make_oracle(range(21), {}), ValueError);
}

TEST(Reliability, AnglesMustBeFiniteAndHugeOnesStayUnitary) {
    // NaN and both infinities are refused, whether as the only angle or as a middle one of three.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_THROW(make_gate(GateKind::RX, {0}, {bad}), ValueError);
        EXPECT_THROW(make_gate(GateKind::U3, {0}, {0.1, bad, 0.2}), ValueError);
    }
    // Huge but finite angles (2^53+2, 2^70, -1e300) must still give a unitary matrix.
    for (double big : {std::ldexp(1.0, 53) + 2, std::ldexp(1.0, 70), -1e300}) {
        for (const auto& m : {matrix1(GateKind::U2, {1.0, big}, false), matrix1(GateKind::U3, {0.4, big, 1.0}, true),
                              matrix1(GateKind::U3, {0.4, 1.0, big}, false)}) {
            // rows orthonormal
            EXPECT_NEAR(std::norm(m[0]) + std::norm(m[1]), 1.0, 1e-12);
            EXPECT_NEAR(std::norm(m[2]) + std::norm(m[3]), 1.0, 1e-12);
            // Rows 0 and 1 of the row-major 2×2 must be orthogonal.
            EXPECT_NEAR(std::abs(m[0] * std::conj(m[2]) + m[1] * std::conj(m[3])), 0.0, 1e-12);
        }
    }
}

TEST(Reliability, ShotLimitAndInterruptHook) {
    QVM vm;
    vm.init();
    const QubitRef q = vm.alloc_qubit().ref();
    const std::vector<CBitRef> c = refs_of(vm.alloc_cbits(1));
    QProg p;
    p.append(make_gate(GateKind::H, {q}));
    p.append(make_measure(q, c[0]));
    // One shot over the limit is refused; exactly kMaxShots runs, and the two outcomes of H count
    // every shot.
    EXPECT_THROW(vm.run_shots(p, c, QVM::kMaxShots + 1), ValueError);
    auto counts = vm.run_shots(p, c, QVM::kMaxShots);
    EXPECT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].second + counts[1].second, std::size_t(QVM::kMaxShots));

    // Static, so the capture-free lambda can reach it; the hook reports an interrupt from its
    // fourth call on.
    static std::atomic<int> calls{0};
    set_interrupt_hook([] { return ++calls > 3; }, 0);
    p.append(make_gate(GateKind::X, {q}));  // a gate after the measurement: shot by shot
    p.append(make_measure(q, c[0]));
    // The interrupt must end this run before it finishes.
    EXPECT_THROW(vm.run_shots(p, c, 1LL << 40), Interrupted);
    // Cleared so later tests run without interruption.
    set_interrupt_hook(nullptr);
    EXPECT_GE(calls.load(), 4);
}

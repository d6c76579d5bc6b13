// Kernel matrix core: overlap circuit, sampled entries, visiting order and batches.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "alg/QSVM/ombrel/kernel.hpp"
#include "velqor/common.hpp"
#include "velqor/machine.hpp"

namespace {

using ombrel::Row;
using ombrel::Samples;
using velqor::GateKind;

// The Row points into v without copying, so v must outlive every use of the row.
Row row(const std::vector<double>& v) { return {v.data(), v.size()}; }

Samples samples(std::size_t rows, std::size_t cols, std::vector<double> v) { return {rows, cols, std::move(v)}; }

// The machine the circuits here are built on, and its first n qubits.
velqor::QVM& machine() {
    // One machine shared by the whole file. Its first use initializes it and allocates 3 qubits,
    // so n above 3 would run past all.
    static velqor::QVM vm;
    return vm;
}
std::vector<velqor::QubitRef> qubits(std::size_t n) {
    static const std::vector<velqor::QubitRef> all = [] {
        machine().init();
        return velqor::refs_of(machine().alloc_qubits(3));
    }();
    return std::vector<velqor::QubitRef>(all.begin(), all.begin() + std::ptrdiff_t(n));
}

// Exact all-zero probability of the overlap circuit.
double exact_zero(long long n, const std::vector<double>& x, const std::vector<double>& y) {
    // A fresh machine per call. Element 0 of prob_run is the all-zero outcome.
    velqor::QVM vm;
    vm.init();
    const std::vector<velqor::QubitRef> q = velqor::refs_of(vm.alloc_qubits(n));
    velqor::QProg p(ombrel::build_circuit(q, n, row(x), row(y)));
    return vm.prob_run(p, q)[0];
}

TEST(OmbrelCircuit, GateCountAndOrder) {
    const std::vector<double> x{0.3, -0.7, 1.1}, y{0.2, 0.5, -0.4};
    for (long long n : {2, 3}) {
        auto c = ombrel::build_circuit(qubits(3), n, row(x), row(y));
        // n = 2 gives 26 gates and n = 3 gives 34.
        ASSERT_EQ(c.size(), std::size_t(8 * n + 10));
        const auto& ops = c.ops();
        EXPECT_EQ(ops[0].kind, GateKind::U2);
        EXPECT_EQ(ops[1].kind, GateKind::U1);
        EXPECT_DOUBLE_EQ(ops[1].params[0], 2.0 * x[0]);
        EXPECT_EQ(ops[2 * n].kind, GateKind::CNOT);
        EXPECT_EQ(ops[2 * n].qubits, (std::vector<int>{0, 1}));
        // The pair phase multiplies (π - x) for the first two features: 2 × (π - 0.3) × (π + 0.7).
        EXPECT_DOUBLE_EQ(ops[2 * n + 1].params[0], 2.0 * (M_PI - x[0]) * (M_PI - x[1]));
        // The two pair phases sit side by side between the x and y halves.
        EXPECT_DOUBLE_EQ(ops[4 * n + 4].params[0], 2.0 * (M_PI - x[0]) * (M_PI - x[1]));
        EXPECT_DOUBLE_EQ(ops[4 * n + 5].params[0], -2.0 * (M_PI - y[0]) * (M_PI - y[1]));
        // The inverse loops put U1 before U2 on each qubit; the circuit ends with U2 on the last qubit.
        EXPECT_EQ(ops[4 * n + 7].kind, GateKind::U1);
        EXPECT_DOUBLE_EQ(ops[4 * n + 7].params[0], -2.0 * y[0]);
        EXPECT_EQ(ops.back().kind, GateKind::U2);
        EXPECT_EQ(ops.back().qubits[0], int(n - 1));
        // Qubit 2 never takes part in a two-qubit gate.
        for (const auto& op : ops) {
            if (op.qubits.size() == 2) {
                EXPECT_EQ(op.qubits, (std::vector<int>{0, 1}));
            }
            EXPECT_EQ(op.owner, machine().owner());
        }
    }
}

TEST(OmbrelCircuit, IndexErrors) {
    const std::vector<double> two{0.1, 0.2}, one{0.1};
    // Each case either names a qubit beyond those supplied or reads a feature beyond a row's
    // length; the trailing comment names the one out of range.
    EXPECT_THROW(ombrel::build_circuit(qubits(1), 1, row(one), row(one)), velqor::IndexError);  // qubit 1
    EXPECT_THROW(ombrel::build_circuit(qubits(2), 2, row(one), row(two)), velqor::IndexError);  // x[1]
    EXPECT_THROW(ombrel::build_circuit(qubits(2), 2, row(two), row(one)), velqor::IndexError);  // y[1]
    EXPECT_THROW(ombrel::build_circuit(qubits(2), 3, row(two), row(two)), velqor::IndexError);  // qubit 2
}

TEST(OmbrelCircuit, OverlapIsSymmetricAndOneForEqualSamples) {
    const std::vector<double> x{0.3, -0.7, 1.1}, y{0.2, 0.5, -0.4};
    // Equal samples return the circuit to all zeros with certainty, and swapping x and y leaves
    // the probability unchanged.
    EXPECT_NEAR(exact_zero(3, x, x), 1.0, 1e-12);
    const double p = exact_zero(3, x, y);
    EXPECT_NEAR(p, exact_zero(3, y, x), 1e-12);
    EXPECT_GT(p, 0.0);
    EXPECT_LT(p, 1.0);
}

TEST(OmbrelRun, SampledFrequencyNearExact) {
    const std::vector<double> x{0.3, -0.7}, y{0.4, -0.5};
    const double p = exact_zero(2, x, y);
    auto counts = ombrel::run_circuit(2, row(x), row(y));
    std::size_t total = 0;
    for (auto& [k, n] : counts) {
        EXPECT_LT(k, 4u);
        total += n;
    }
    EXPECT_EQ(total, std::size_t(ombrel::kShots));
    // Binomial standard deviation for 1024 shots. The 5σ + 1e-3 tolerance keeps a random failure
    // unlikely.
    const double sigma = std::sqrt(p * (1 - p) / 1024.0);
    EXPECT_NEAR(ombrel::zero_frequency(counts), p, 5 * sigma + 1e-3);
    // With equal samples, every shot lands on 0, so the counts hold the single pair (0, 1024).
    auto same = ombrel::run_circuit(2, row(x), row(x));
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0], (std::pair<velqor::index_t, std::size_t>(0, 1024)));
}

TEST(OmbrelRun, ZeroFrequency) {
    // 256 of 1024 shots give 0.25. Counts with no zero outcome give kUnseen rather than 0.
    EXPECT_DOUBLE_EQ(ombrel::zero_frequency({{0, 256}, {3, 768}}), 0.25);
    EXPECT_DOUBLE_EQ(ombrel::zero_frequency({{1, 1000}, {2, 24}}), ombrel::kUnseen);
}

TEST(OmbrelRun, MachineErrors) {
    const std::vector<double> x{0.3, -0.7};
    EXPECT_THROW(ombrel::run_circuit(-1, row(x), row(x)), velqor::ValueError);
    EXPECT_THROW(ombrel::run_circuit(1, row(x), row(x)), velqor::IndexError);
}

// Logs each requested (i, j) and returns 0.1i + 0.01j, so a mirrored entry can be told from a
// recomputed one.
struct Recorder {
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    ombrel::Entry entry() {
        return [this](std::size_t i, std::size_t j) {
            calls.emplace_back(i, j);
            return 0.1 * double(i) + 0.01 * double(j);
        };
    }
};

TEST(OmbrelMatrix, SymmetricVisitsUpperTriangleAndMirrors) {
    const Samples x = samples(4, 1, {0, 1, 2, 3});
    for (long long batch : {1LL, 2LL, 100LL}) {
        Recorder r;
        auto k = ombrel::kernel_matrix(x, x, true, batch, r.entry());
        // In the symmetric case only pairs with i < j are asked, row by row, whatever the batch
        // size. The diagonal is 1, and k[1][0] reuses 0.01 from (0, 1).
        EXPECT_EQ(r.calls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t j = 0; j < 4; ++j) {
                const double want = i == j ? 1.0 : 0.1 * double(std::min(i, j)) + 0.01 * double(std::max(i, j));
                EXPECT_DOUBLE_EQ(k[i * 4 + j], want);
            }
    }
}

TEST(OmbrelMatrix, RectangularVisitsEveryEntryAndSkipsEqualSamples) {
    const Samples x = samples(2, 2, {0, 0, 1, 1}), y = samples(3, 2, {5, 5, 1, 1, 0, 0});
    Recorder r;
    auto k = ombrel::kernel_matrix(x, y, false, 2, r.entry());
    // x0 = (0, 0) equals y2 and x1 = (1, 1) equals y1. Both entries become 1 without a call, and
    // k[1][2] = 0.1 + 0.02 = 0.12.
    EXPECT_EQ(r.calls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {0, 1}, {1, 0}, {1, 2}}));
    EXPECT_DOUBLE_EQ(k[0 * 3 + 2], 1.0);  // x0 == y2
    EXPECT_DOUBLE_EQ(k[1 * 3 + 1], 1.0);  // x1 == y1
    EXPECT_DOUBLE_EQ(k[1 * 3 + 2], 0.12);
}

TEST(OmbrelMatrix, EqualSamplesInSymmetricSetAndSmallSets) {
    const Samples x = samples(3, 1, {7, 7, 8});
    Recorder r;
    auto k = ombrel::kernel_matrix(x, x, true, 100, r.entry());
    // Rows 0 and 1 are both 7, so (0, 1) is skipped and both of its mirrored entries are 1. A
    // single sample yields [1] with no calls.
    EXPECT_EQ(r.calls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}}));
    EXPECT_DOUBLE_EQ(k[0 * 3 + 1], 1.0);
    EXPECT_DOUBLE_EQ(k[1 * 3 + 0], 1.0);
    Recorder one;
    EXPECT_EQ(ombrel::kernel_matrix(samples(1, 2, {1, 2}), samples(1, 2, {1, 2}), true, 5, one.entry()),
              std::vector<double>{1.0});
    EXPECT_TRUE(one.calls.empty());
}

TEST(OmbrelMatrix, MatrixBeyondTheMemoryIsRefusedBeforeAnyEntry) {
    // 2^21 x 2^21 entries (32 TiB), with a batch of 100 entries
    const Samples x = samples(std::size_t(1) << 21, 1, std::vector<double>(std::size_t(1) << 21));
    Recorder r;
    try {
        ombrel::kernel_matrix(x, x, false, 100, r.entry());
        ADD_FAILURE() << "no MemoryError";
    } catch (const velqor::MemoryError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("the 2097152 x 2097152 kernel matrix with a batch of 100 entries needs "
                                              "35184372091232 bytes, more than the ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(r.calls.empty());
}

TEST(OmbrelMatrix, BatchSizeMustBePositive) {
    const Samples x = samples(2, 1, {0, 1});
    for (long long batch : {0LL, -1LL, -100LL}) {
        Recorder r;
        // A non-positive batch is rejected before any entry is asked for.
        EXPECT_THROW(ombrel::kernel_matrix(x, x, true, batch, r.entry()), velqor::ValueError);
        EXPECT_TRUE(r.calls.empty());
    }
}

TEST(OmbrelShapes, Checks) {
    EXPECT_THROW(ombrel::check_ndim(0, false), velqor::ValueError);
    EXPECT_THROW(ombrel::check_ndim(3, true), velqor::ValueError);
    EXPECT_NO_THROW(ombrel::check_ndim(1, false));
    try {
        ombrel::check_columns(2, 3);
        FAIL();
    } catch (const velqor::ValueError& e) {
        // The exact message, including its line break, is part of the contract.
        EXPECT_STREQ(e.what(), "x_vec and y_vec have incompatible dimensions.\nx_vec has 2 dimensions, but y_vec has 3.");
    }
    EXPECT_TRUE(ombrel::same_samples(samples(1, 2, {1, 2}), samples(1, 2, {1, 2})));
    EXPECT_FALSE(ombrel::same_samples(samples(1, 2, {1, 2}), samples(2, 1, {1, 2})));
    // Samples are equal only with the same shape and values. NaN never equals itself, so such rows
    // are computed rather than set to 1.
    EXPECT_FALSE(ombrel::same_samples(samples(1, 1, {NAN}), samples(1, 1, {NAN})));
}

TEST(OmbrelDrawn, OverlapOfPreparedStatesIsTheCircuitsZeroProbability) {
    const std::vector<double> x{0.3, -0.7, 1.1, -0.2, 9.0}, y{0.2, 0.5, -0.4, 0.8, 7.0};
    for (long long n : {2, 3, 4}) {
        // feature_state uses the first n features. Its overlap must equal the circuit's all-zero
        // probability in either order, and a state's overlap with itself is 1.
        const auto fx = ombrel::feature_state(n, row(x)), fy = ombrel::feature_state(n, row(y));
        EXPECT_NEAR(ombrel::overlap(fx, fy), exact_zero(n, x, y), 1e-12) << n;
        EXPECT_NEAR(ombrel::overlap(fy, fx), exact_zero(n, x, y), 1e-12) << n;
        EXPECT_NEAR(ombrel::overlap(fx, fx), 1.0, 1e-12) << n;
    }
}

TEST(OmbrelDrawn, DrawnFrequencies) {
    ombrel::ZeroDraw draw;
    EXPECT_EQ(draw(0.0), ombrel::kUnseen);
    // A probability of 0 draws kUnseen. A probability of 1, or slightly above it through rounding,
    // draws exactly 1.
    EXPECT_EQ(draw(1.0), 1.0);
    EXPECT_EQ(draw(1.0 + 1e-15), 1.0);
    // Mean and variance of many draws: those of a binomial count over 1024 shots.
    const double p = 0.3;
    const int m = 4000;
    double s = 0, s2 = 0;
    for (int t = 0; t < m; ++t) {
        const double f = draw(p);
        // Each draw is a whole count over 1024 shots.
        EXPECT_EQ(f * 1024, std::floor(f * 1024));
        s += f;
        s2 += f * f;
    }
    // p(1 - p) / 1024 = 0.21 / 1024 ≈ 2.05e-4 is the variance of one frequency. The mean tolerance
    // is 5 standard errors over 4000 draws.
    const double mean = s / m, var = s2 / m - mean * mean, want = p * (1 - p) / 1024;
    EXPECT_NEAR(mean, p, 5 * std::sqrt(want / m));
    EXPECT_NEAR(var / want, 1.0, 0.15);
}

TEST(OmbrelDrawn, MatrixChecksTheEntryCircuitAndSkipsEqualSamples) {
    const Samples x = samples(3, 2, {0.1, 0.2, 0.5, -0.3, 0.1, 0.2});
    // Rows 0 and 2 are equal, so k[0][2] is set to 1. The symmetric mirror copies the single draw
    // for (0, 1).
    const auto k = ombrel::drawn_kernel_matrix(x, x, true, 2, 2);
    EXPECT_EQ(k[0 * 3 + 2], 1.0);
    EXPECT_EQ(k[1 * 3 + 1], 1.0);
    EXPECT_EQ(k[0 * 3 + 1], k[1 * 3 + 0]);
    // The tolerance is wide because the entry is a drawn frequency, not the exact probability.
    EXPECT_NEAR(k[0 * 3 + 1], exact_zero(2, {0.1, 0.2}, {0.5, -0.3}), 0.1);
    // The errors of the entry circuit, before any draw; none when nothing is computed.
    EXPECT_THROW(ombrel::drawn_kernel_matrix(x, x, true, 2, 1), velqor::IndexError);
    EXPECT_THROW(ombrel::drawn_kernel_matrix(x, x, true, 2, 3), velqor::IndexError);
    EXPECT_THROW(ombrel::drawn_kernel_matrix(x, x, true, 2, -1), velqor::ValueError);
    const Samples one = samples(1, 1, {0.5});
    EXPECT_EQ(ombrel::drawn_kernel_matrix(one, one, true, 5, 1), std::vector<double>{1.0});
}

}  // namespace

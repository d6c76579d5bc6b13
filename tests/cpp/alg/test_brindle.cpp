/*
 * Checks the gate lists of the phase-estimation and flag-transition builders. It also checks
 * preprocessing of a data matrix into a scatter matrix, its eigenvalues, thresholds and a
 * normalised four-entry state, then the readout of shot counts into a direction and a projection,
 * and one full run on a machine. Most tests take registers from one shared machine through
 * machine() and reg(), which allocate 18 qubits once and hand out slices from address 10. The data
 * path runs preprocess, eigenvalues2, a threshold, two_feature_selection, program and run_shots,
 * then read_out, direction and project.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <utility>

#include "alg/BRINDLE/brindle/core.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"
#include "velqor/machine.hpp"
#include "velqor/statevector.hpp"

using namespace brindle;
using velqor::GateKind;

namespace {

const double kPi = std::acos(-1.0);

// The machine the registers here belong to.
velqor::QVM& machine() {
    // Function-local static: built on first call and shared by every test here.
    static velqor::QVM vm;
    return vm;
}

// Register q0..q7 at addresses 10..17, so positions and addresses differ.
Qubits reg(std::size_t n = 8) {
    // Initialised once: the first call inits the machine and allocates 18 qubits, and later calls
    // reuse them. n up to 8 keeps the slice inside the allocation.
    static const Qubits all = [] {
        machine().init();
        return velqor::refs_of(machine().alloc_qubits(18));
    }();
    return Qubits(all.begin() + 10, all.begin() + 10 + std::ptrdiff_t(n));
}

// Gate names of a circuit, in order.
std::string names(const QCircuit& c) {
    std::string s;
    // Each op gives its gate name, plus "c" when it has controls, then a space. So "U3c" is a
    // controlled U3, and every string ends in a space.
    for (const auto& op : c.ops()) s += std::string(velqor::gate_name(op.kind)) + (op.controls.empty() ? "" : "c") + " ";
    return s;
}

// Rows, columns, then the row-major values.
Matrix matrix(std::size_t rows, std::size_t cols, std::vector<double> a) { return {rows, cols, std::move(a)}; }

const Matrix kDoc = matrix(6, 2, {-1, 2, -2, -1, -1, -2, 1, 3, 2, 1, 3, 2});

}  // namespace

TEST(BrindlePhaseEstimation, BranchesSelectRows) {
    const Qubits q = reg();
    Selection low{true, false, true, false}, mid{true, false, false, true}, none{true, false, false, false};
    // low adds a U1 after the CNOT that mid lacks, and none drops U1 and CNOT entirely. The empty
    // Selection keeps only the H H SWAP H CR H frame.
    EXPECT_EQ(names(phase_estimation(q, low)), "H H U3c U1 CNOT U1 SWAP H CR H ");
    EXPECT_EQ(names(phase_estimation(q, mid)), "H H U3c U1 CNOT SWAP H CR H ");
    EXPECT_EQ(names(phase_estimation(q, none)), "H H U3c SWAP H CR H ");
    EXPECT_EQ(phase_estimation(q, Selection{false, true, false, false}).size(), 34u);
    EXPECT_EQ(names(phase_estimation(q, Selection{})), "H H SWAP H CR H ");
    // The reverse lists the forward gates backwards, with the CR written as a controlled U1.
    EXPECT_EQ(names(phase_estimation_reverse(q, low)), "H U1c H SWAP U1 CNOT U1 U3c H H ");
    EXPECT_EQ(names(phase_estimation_reverse(q, mid)), "H U1c H SWAP CNOT U1 U3c H H ");
    EXPECT_EQ(phase_estimation_reverse(q, Selection{false, true, false, false}).size(), 34u);
}

TEST(BrindlePhaseEstimation, ForwardThenReverseIsIdentity) {
    const Qubits q = reg(5);
    for (Selection s : {Selection{true, false, true, false}, Selection{true, false, false, true},
                        Selection{true, false, false, false}, Selection{false, true, false, false}, Selection{}}) {
        QCircuit c = phase_estimation(q, s);
        c.append(phase_estimation_reverse(q, s));
        // Every basis state of q1..q4 comes back with amplitude exactly 1 (global phase included).
        for (velqor::index_t b = 0; b < 16; ++b) {
            velqor::StateVector sv(5);
            sv.data()[0] = 0.0;
            // Index b << 1 keeps q0 at 0 and puts b on q1..q4. The amplitude at index 0 is cleared
            // first so that only one basis state is set; for b = 0 it is set again.
            sv.data()[b << 1] = 1.0;
            for (auto op : c.ops()) {
                // Circuit addresses are 10..14, and shifting by 10 maps them onto positions 0..4
                // of this five-qubit state.
                for (auto& a : op.qubits) a -= 10;
                for (auto& a : op.controls) a -= 10;
                sv.apply(op);
            }
            EXPECT_NEAR(std::abs(sv.data()[b << 1] - velqor::cplx(1.0)), 0.0, 1e-12);
        }
    }
}

TEST(BrindlePhaseEstimation, ShortRegisterIsIndexError) {
    // Three positions are too few for the low selection but enough for the empty one, which, as
    // the kUnread slot below shows, does not read position 0.
    EXPECT_THROW(phase_estimation(reg(3), Selection{true, false, true, false}), velqor::IndexError);
    EXPECT_NO_THROW(phase_estimation(reg(3), Selection{}));
    EXPECT_THROW(transition(reg(5), false, true), velqor::IndexError);
    // positions a builder does not read may stay unfilled
    const Qubits r = reg(3);
    EXPECT_EQ(names(phase_estimation({kUnread, r[1], r[2]}, Selection{})), "H H SWAP H CR H ");
}

TEST(BrindleFlag, TransitionFlagAndReverseGates) {
    const Qubits q = reg();
    EXPECT_EQ(names(transition(q, true, false)), "X CNOT ");
    EXPECT_EQ(names(transition(q, false, true)), "X TOFFOLI X CNOT ");
    EXPECT_EQ(names(transition(q, false, false)), "X ");
    EXPECT_EQ(names(cnot_flag(q)), "X X TOFFOLI X X X ");
    EXPECT_EQ(names(transition_reverse(q, false, true)), "CNOT X TOFFOLI X ");
    // The third gate of cnot_flag, the TOFFOLI, takes q1, q2 and q0 in that order.
    EXPECT_EQ(cnot_flag(q).ops()[2].qubits, (std::vector<int>{11, 12, 10}));
    // Every op carries the owner of the shared machine whose qubits built it.
    for (const QCircuit& c : {transition(q, false, true), cnot_flag(q), phase_estimation(q, Selection{false, true})})
        for (const auto& op : c.ops()) EXPECT_EQ(op.owner, machine().owner()) << velqor::gate_name(op.kind);
}

TEST(BrindlePreprocess, DocumentedExample) {
    const Preprocessed p = preprocess(kDoc);
    // Column means are 1/3 and 5/6. The centred sums give 20 - 6/9 = 58/3, 13 - 5/3 = 34/3 and 23
    // - 25/6 = 113/6, so the scatter is not divided by the row count.
    EXPECT_NEAR(p.scatter.at(0, 0), 58.0 / 3, 1e-12);
    EXPECT_NEAR(p.scatter.at(0, 1), 34.0 / 3, 1e-12);
    EXPECT_NEAR(p.scatter.at(1, 1), 113.0 / 6, 1e-12);
    // Row 3 is (1, 3), and subtracting the column mean 1/3 gives 2/3.
    EXPECT_NEAR(p.norm_x.at(3, 0), 1 - 1.0 / 3, 1e-12);
    const auto l = eigenvalues2(p.scatter);
    EXPECT_NEAR(l[0], 30.4194, 1e-4);
    EXPECT_NEAR(l[1], 7.7472, 1e-4);
    // This is half the trace 229/6, the mean of the two eigenvalues.
    EXPECT_NEAR(tao_one(l), 229.0 / 12, 1e-12);
    EXPECT_NEAR(tao_two(l), 6.7472, 1e-4);
    // The state is the scatter entries in row-major order over their Frobenius norm sqrt(985.36) ≈
    // 31.39, so (58/3)/31.39 ≈ 0.61590.
    const auto v = state_vector(p.scatter);
    const double want[] = {0.61590, 0.36104, 0.36104, 0.59997};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i], want[i], 1e-5);
    // 19.08 lies between 7.75 and 30.42 and selects middle. 6.7472 lies below both and selects
    // low.
    EXPECT_TRUE(two_feature_selection(l, tao_one(l)).middle);
    EXPECT_TRUE(two_feature_selection(l, tao_two(l)).low);
}

TEST(BrindlePreprocess, ZeroOrNonFiniteScatterRefused) {
    // Three equal rows, a single row and no rows all centre to a zero scatter.
    for (const Matrix& x : {matrix(3, 2, {1, 2, 1, 2, 1, 2}), matrix(1, 2, {4, 5}), matrix(0, 2, {})}) {
        try {
            state_vector(preprocess(x).scatter);
            FAIL() << "no error";
        } catch (const velqor::ValueError& e) {
            EXPECT_EQ(e.what(), velqor::message(velqor::Err::BrindleZeroScatter));
        }
    }
    // Entries beyond the float range: an overflow, not a fault of the data.
    for (const Matrix& x : {matrix(2, 2, {1e300, 0, -1e300, 1}), matrix(2, 2, {1e155, 1e155, -1e155, -1e155})}) {
        try {
            prepare(preprocess(x));
            FAIL() << "no error";
        } catch (const velqor::ValueError& e) {
            EXPECT_EQ(e.what(), velqor::message(velqor::Err::BrindleOverflow));
        }
    }
}

TEST(BrindlePreprocess, LoadableShapesAndTheEntriesNamed) {
    // For n = 2 and 4, n * n equals 2^n (4 and 16). For n = 1 and 3, the sizes 1 and 9 stand
    // against 2 and 8.
    EXPECT_NO_THROW(check_loadable(2));
    EXPECT_NO_THROW(check_loadable(4));
    // n * n entries, counted past 64 bits from n = 2^32 on (where it would wrap to 0).
    const std::pair<std::size_t, const char*> refused[] = {
        {1, "cannot reshape array of size 1 into shape (1,2)"},
        {3, "cannot reshape array of size 9 into shape (1,8)"},
        {std::size_t(1) << 32, "cannot reshape array of size 18446744073709551616 into shape (1,2**4294967296)"},
        {(std::size_t(1) << 32) + 1, "cannot reshape array of size 18446744082299486209 into shape (1,2**4294967297)"},
    };
    for (const auto& [n, text] : refused) {
        try {
            check_loadable(n);
            FAIL() << n;
        } catch (const velqor::ValueError& e) {
            // The whole message is compared. For n = 2^32 and above, the shape is written as the
            // power 2**n.
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST(BrindlePreprocess, StateOfScatterNearTheFloatLimits) {
    // Sums of squares that overflow (scale 1e77) or underflow (1e-80) keep the direction.
    const Matrix doc = matrix(6, 2, {-1, 2, -2, -1, -1, -2, 1, 3, 2, 1, 3, 2});
    const auto want = state_vector(preprocess(doc).scatter);
    // Scale 1e77 puts scatter entries near 1e155, so their squares exceed the double range; 1e-80
    // puts them near 1e-160, so their squares fall below it. Eigenvalues scale by scale^2, which
    // leaves their ratio unchanged.
    for (double scale : {1e77, 1e-80}) {
        Matrix x = doc;
        for (double& v : x.a) v *= scale;
        const Prepared p = prepare(preprocess(x));
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(p.state[i], want[i], 1e-12) << scale;
        EXPECT_NEAR(p.lambda[0] / p.lambda[1], 30.4194 / 7.7472, 1e-4) << scale;
    }
}

TEST(BrindleReadout, WorkedReadout) {
    // Keys ascending: 00000, 00001, 01001, 10001, 11000, 11001.
    const velqor::Counts counts = {{0, 1000}, {1, 2048}, {9, 1024}, {17, 1024}, {24, 1048}, {25, 2048}};
    // The counts total 8192. Keys with bit 0 set (1, 9, 17, 25) are kept in key order, with 2048 /
    // 8192 = 0.25. Keys 0 and 24 are dropped, so the sum is 0.75.
    const Readout r = read_out(counts, kShots);
    ASSERT_EQ(r.kept, (std::vector<double>{0.25, 0.125, 0.125, 0.25}));
    EXPECT_DOUBLE_EQ(r.sum, 0.75);
    const auto v = direction(r);
    EXPECT_NEAR(v[0], 0.75984, 1e-5);
    EXPECT_NEAR(v[1], 0.75984, 1e-5);
    // project gives X v here: row 0 is 2(0.75984) + 0.75984 = 2.27951, and row 1 is 0.75984 -
    // 0.75984 = 0.
    const Matrix out = project(matrix(2, 2, {2, 1, 1, -1}), v, false);
    EXPECT_NEAR(out.at(0, 0), 2.27951, 1e-5);
    EXPECT_NEAR(out.at(1, 0), 0.0, 1e-12);
    // 3/8192 ≈ 0.000366, which rounds to four decimals as 0.0004.
    EXPECT_DOUBLE_EQ(round4(3.0 / 8192), 0.0004);
}

TEST(BrindleReadout, NothingKeptIsValueError) {
    // Keys 0 and 8 both have bit 0 clear, so nothing is kept.
    const Readout r = read_out({{0, 4096}, {8, 4096}}, kShots);
    EXPECT_TRUE(r.kept.empty());
    try {
        direction(r);
        FAIL() << "no error";
    } catch (const velqor::ValueError& e) {
        EXPECT_EQ(e.what(), velqor::message(velqor::Err::BrindleNoDirection));
    }
}

TEST(BrindleReadout, OrthogonalColumn) {
    const Matrix out = project(matrix(1, 2, {2, 1}), {0.5, 0.25}, true);
    ASSERT_EQ(out.cols, 2u);
    // The first column is the row times the vector: 2(0.5) + 1(0.25) = 1.25.
    EXPECT_DOUBLE_EQ(out.at(0, 0), 1.25);
    EXPECT_DOUBLE_EQ(out.at(0, 1), -0.5 + 0.5);
}

TEST(BrindleRun, AntiCorrelatedDataKeepsNothing) {
    // [[2, -2], [-2, 2]]: the flagged branch has zero amplitude.
    velqor::QVM vm;
    vm.init();
    const Qubits q = velqor::refs_of(vm.alloc_qubits(5));
    const std::vector<velqor::CBitRef> c = velqor::refs_of(vm.alloc_cbits(5));
    const Matrix a = matrix(2, 2, {2, -2, -2, 2});
    // The matrix itself is taken as the scatter. Its state is loaded onto q3 and q4, with q0
    // passed as the remaining qubit.
    load(vm, complex_of(state_vector(a)), {q[3], q[4]}, q[0]);
    const auto l = eigenvalues2(a);
    // A fixed seed makes the sampled counts repeatable.
    velqor::seed_rng(5);
    const auto counts = vm.run_shots(program(q, c, two_feature_selection(l, tao_one(l))), c, kShots);
    // Bit 0 of every key is clear, so read_out keeps nothing and direction refuses.
    for (const auto& [key, n] : counts) EXPECT_EQ(key & 1, 0u) << key << " " << n;
    EXPECT_THROW(direction(read_out(counts, kShots)), velqor::ValueError);
    // data qubits of another machine are refused by the load
    velqor::QVM other;
    other.init();
    const Qubits o = velqor::refs_of(other.alloc_qubits(5));
    // q0 still belongs to vm, but the data qubits come from other.
    EXPECT_THROW(load(vm, complex_of(state_vector(a)), {o[3], o[4]}, q[0]), velqor::ValueError);
}

// Dicke and W states: the prepared states against their definitions, the exact
// binomials behind the split angles, and the block tree.
#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "alg/CASTREL/pellory/binom.hpp"
#include "alg/CASTREL/pellory/dicke.hpp"
#include "velqor/machine.hpp"

using namespace pellory;

namespace {

// Amplitudes of the circuit's state from |0...0> on addresses 0..n-1.
std::vector<velqor::cplx> state_of(const QCircuit& c, int n) {
    // Every address 0..n-1 is passed as a simulated qubit, so the state vector covers all n of
    // them.
    std::vector<int> all;
    for (int q = 0; q < n; ++q) all.push_back(q);
    std::map<int, int> local;
    velqor::StateVector sv = velqor::simulate(c.ops(), all, local);
    // Copies exactly 2^n amplitudes, one per basis index, out of the simulator's buffer.
    return std::vector<velqor::cplx>(sv.data(), sv.data() + (std::size_t(1) << n));
}

// The n qubits of a machine (addresses 0..n-1).
struct Machine {
    velqor::QVM vm;
    // The machine is initialised before any qubit is allocated from it.
    Machine() { vm.init(); }
    Qubits qubits(int n) { return velqor::refs_of(vm.alloc_qubits(n)); }
};

// Each call builds a new machine, so refs from two calls belong to different machines, which the
// ownership test below relies on.
Qubits range(int n) { return Machine().qubits(n); }

// |D(n, k)>: equal positive amplitudes on the bit strings of weight k (up to one global phase).
void expect_dicke(const std::vector<velqor::cplx>& a, int n, int k) {
    double choose = 1;
    // Builds C(n, k) step by step: after step j it equals C(n - k + j, j). For n = 5, k = 2 it
    // goes 4, then 4 * 5 / 2 = 10.
    for (int j = 1; j <= k; ++j) choose = choose * (n - k + j) / j;
    // Every weight-k amplitude must have magnitude 1/sqrt(C(n, k)), for example 1/sqrt(10) for n =
    // 5, k = 2.
    const double amp = 1.0 / std::sqrt(choose);
    // Zero means no phase has been seen yet. The first weight-k amplitude sets it and all later
    // ones must match it, so only one global phase is allowed.
    velqor::cplx phase = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Hamming weight of the basis index.
        const int w = int(std::bitset<64>(i).count());
        if (w != k) {
            EXPECT_NEAR(std::abs(a[i]), 0.0, 1e-12) << "n=" << n << " k=" << k << " i=" << i;
            continue;
        }
        EXPECT_NEAR(std::abs(a[i]), amp, 1e-12) << "n=" << n << " k=" << k << " i=" << i;
        if (phase == velqor::cplx(0)) phase = a[i] / std::abs(a[i]);
        EXPECT_NEAR(std::abs(a[i] / std::abs(a[i]) - phase), 0.0, 1e-12);
    }
}

}  // namespace

TEST(Pellory, DickeStatesForEveryWeight) {
    // Covers k = 0 and k = n as well as the middle weights, each with and without compress.
    for (int n = 1; n <= 7; ++n)
        for (int k = 0; k <= n; ++k)
            for (bool compress : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "n=" << n << " k=" << k << " compress=" << compress);
                expect_dicke(state_of(prepare_dicke_state(range(n), k, compress), n), n, k);
            }
}

TEST(Pellory, LinearWStateIsDickeWeightOne) {
    for (int n = 1; n <= 6; ++n) expect_dicke(state_of(linear_w_state(range(n), false), n), n, 1);
}

TEST(Pellory, BinomialsAreExact) {
    // A weight above n, or a negative n, gives zero.
    EXPECT_TRUE(binomial(5, 6).is_zero());
    EXPECT_TRUE(binomial(-1, 0).is_zero());
    int shift = 0;
    // top64 gives the leading 64 bits and how far they were shifted; values that fit in 64 bits
    // need shift 0.
    EXPECT_EQ(binomial(10, 3).top64(shift), 120u);
    EXPECT_EQ(shift, 0);
    EXPECT_EQ(binomial(62, 31).top64(shift), 465428353255261088ull);  // C(62,31) fits 64 bits
    EXPECT_EQ(shift, 0);
    // C(200, 100) / C(200, 99) = 101 / 100, far beyond 64 bits
    EXPECT_DOUBLE_EQ(ratio(binomial(200, 100), binomial(200, 99)), 1.01);
}

TEST(Pellory, TreeSplitsEveryNodeIntoItsChildren) {
    for (long long n = 2; n <= 12; ++n)
        for (long long k = 1; k < n; ++k) {
            const Tree t = grow_wbd_tree(n, k);
            // The root is the single node covering [0, n).
            ASSERT_EQ(t.at(0).size(), 1u);
            EXPECT_EQ(t[0][0].start, 0);
            EXPECT_EQ(t[0][0].end, n);
            for (std::size_t d = 1; d < t.size(); ++d) {
                // the nodes that split, in order, each into two neighbours at start + left
                std::size_t c = 0;
                // Nodes without a left size are leaves and have no children. Each node that splits
                // puts its two halves next to each other at the next level, in the parents' order.
                for (const auto& node : t[d - 1]) {
                    if (!node.left) continue;
                    ASSERT_LT(c + 1, t[d].size() + 0u);
                    EXPECT_EQ(t[d][c].start, node.start);
                    EXPECT_EQ(t[d][c].end, node.start + *node.left);
                    EXPECT_EQ(t[d][c + 1].start, node.start + *node.left);
                    EXPECT_EQ(t[d][c + 1].end, node.end);
                    c += 2;
                }
                // No child at level d is left unmatched.
                EXPECT_EQ(c, t[d].size());
            }
        }
    // A negative weight is refused.
    EXPECT_THROW(grow_wbd_tree(4, -1), velqor::ValueError);
}

TEST(Pellory, EveryOperationBelongsToTheQubitsMachine) {
    Machine m;
    const Qubits q = m.qubits(6);
    // The first three and last three qubits of one machine serve as the two halves.
    const Qubits upper(q.begin(), q.begin() + 3), lower(q.begin() + 3, q.end());
    for (bool compress : {false, true}) {
        for (const QCircuit& c :
             {prepare_dicke_state(q, 3, compress), prepare_dicke_state(q, 6, compress), linear_w_state(q, compress),
              smooth_block(q, compress), weight_distribution_block(q, 6, 3, 3, false, std::nullopt, compress),
              distribute_weight(upper, lower, 6, 3, 3, std::nullopt, compress),
              weight_reduction(upper, lower, 3, std::nullopt),
              ladder_plus(upper, q[4]), padded_to_one_hot(q, true), control_ry(q[0], q[1], 0.3, q[2], compress),
              rotation_swap(q[0], q[1], 0.3, q[2], compress)}) {
            ASSERT_GT(c.size(), 0u);
            // Every operation must carry this machine's owner, and the whole circuit must run on
            // it.
            for (const velqor::Op& op : c.ops()) EXPECT_EQ(op.owner, m.vm.owner()) << velqor::gate_name(op.kind);
            EXPECT_NO_THROW(m.vm.prob_run(velqor::QProg(c), q));
        }
    }
    // a machine's qubits acting with another machine's: refused while building
    const Qubits other = range(2);
    EXPECT_THROW(control_ry(q[0], other[1], 0.3, std::nullopt, true), velqor::ValueError);
    EXPECT_THROW(linear_w_state({q[0], other[1]}, true), velqor::ValueError);
}

TEST(Pellory, AQubitListedTwiceIsRefused) {
    Machine m;
    const Qubits q = m.qubits(4);
    const Qubits twice = {q[0], q[1], q[2], q[1]};
    for (bool compress : {false, true}) {
        // Duplicates are refused for every weight 0..4 and for both compress settings.
        EXPECT_THROW(linear_w_state(twice, compress), velqor::ValueError);
        for (long long k = 0; k <= 4; ++k) EXPECT_THROW(prepare_dicke_state(twice, k, compress), velqor::ValueError);
    }
    try {
        linear_w_state({q[0], q[1], q[0]}, true);
        ADD_FAILURE() << "no error";
    } catch (const velqor::ValueError& e) {
        // The message names the repeated address, here 0.
        EXPECT_STREQ(e.what(), "qubit 0 is listed twice");
    }
}

// Each bad parameter is named, in the order k > n, k < 0, no qubit.
TEST(Pellory, DickeParametersSayWhatIsWrong) {
    const Qubits q = range(3);
    // The checks run in the order k > n, negative k, empty register. An empty register with k = 1
    // is reported as k > n because n = 0, with k = -2 as negative, and only k = 0 reaches the
    // qubit-count message.
    const std::vector<std::tuple<Qubits, long long, std::string>> cases = {
        {q, 4, "Invalid Dicke state parameter: k > n"},
        {{}, 1, "Invalid Dicke state parameter: k > n"},
        {q, -1, "Invalid Dicke state parameter: k must not be negative, got -1"},
        {{}, -2, "Invalid Dicke state parameter: k must not be negative, got -2"},
        {{}, 0, "Apply on at least one qubit."}};
    for (const auto& [qs, k, text] : cases) {
        try {
            prepare_dicke_state(qs, k, true);
            ADD_FAILURE() << "no error for k=" << k;
        } catch (const velqor::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

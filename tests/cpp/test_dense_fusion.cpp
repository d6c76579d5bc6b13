// Dense blocks: gate runs fused into one dense gate by cost, one-qubit products
// kept as their factors where those cost less, and circuits of dense oracles
// mixed with gates in every engine mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "velqor/dense_fusion.hpp"
#include "engine_fixture.hpp"

using namespace velqor;

namespace {

using ref::max_diff;

// Runs of gates that stay within two or three qubits (rotations, CNOT and
// Toffoli, controlled phases, SWAP, dense oracles), now and then a gate on
// other qubits in between, on n qubits.
std::vector<Op> clustered_ops(int n, int count, std::mt19937_64& g) {
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    std::vector<Op> ops;
    while (int(ops.size()) < count) {
        const auto q = random_qubits(n, 3, g);
        const int len = 2 + int(g() % 6);
        for (int i = 0; i < len; ++i) {
            switch (g() % 9) {
                case 0: ops.push_back(make_gate(GateKind::RY, {q[g() % 3]}, {ang(g)})); break;
                case 1: ops.push_back(make_gate(GateKind::RZ, {q[g() % 3]}, {ang(g)})); break;
                case 2: ops.push_back(make_gate(GateKind::H, {q[g() % 3]})); break;
                case 3: ops.push_back(make_gate(GateKind::CNOT, {q[0], q[1 + g() % 2]})); break;
                case 4: ops.push_back(make_gate(GateKind::TOFFOLI, {q[0], q[1], q[2]})); break;
                case 5: ops.push_back(make_gate(GateKind::CR, {q[1], q[2]}, {ang(g)})); break;
                case 6: ops.push_back(make_gate(GateKind::SWAP, {q[0], q[2]})); break;
                case 7: ops.push_back(make_oracle({q[1], q[0]}, ref::random_unitary(4, g))); break;
                default: {
                    const int k = 1 + int(g() % 3);
                    Op o = make_oracle(std::vector<int>(q.begin(), q.begin() + k), ref::random_unitary(1 << k, g));
                    o.dagger = g() % 2;
                    ops.push_back(o);
                }
            }
        }
        if (g() % 2) ops.push_back(make_gate(GateKind::RX, {int(g() % n)}, {ang(g)}));
    }
    return ops;
}

std::vector<Gate> lowered(const std::vector<Op>& ops) {
    std::vector<Gate> gs;
    for (const Op& op : ops) {
        Gate g;
        if (lower(op, g)) gs.push_back(g);
    }
    return gs;
}

std::vector<cplx> run_kernels(const std::vector<Gate>& gs, int n, const std::vector<cplx>& init) {
    EngineOptions opt;
    std::vector<cplx> a = init;
    for (const Gate& g : gs) apply_gate(a.data(), n, g, kernels::Executor{&opt, false});
    return a;
}

// The list fuse_blocks makes, or the gates themselves when it makes no block.
std::vector<Gate> fused_list(const std::vector<Gate>& gs, dense_fusion::Path path) {
    std::vector<Gate> out;
    return dense_fusion::fuse_blocks(gs, path, out) ? out : gs;
}

}  // namespace

// The fused list gives the state of the gates one by one, takes fewer gates
// where runs stay on few qubits, and no block is larger than its path takes:
// two qubits on either path, no three-qubit block added.
TEST(DenseBlocks, FusedListsMatchTheGates) {
    std::mt19937_64 g(71);
    for (auto path : {dense_fusion::Path::Split, dense_fusion::Path::Interleaved}) {
        for (int n : {3, 5, 7}) {
            const std::vector<Gate> gs = lowered(clustered_ops(n, 120, g));
            const std::vector<Gate> fused = fused_list(gs, path);
            EXPECT_LT(fused.size(), gs.size()) << "n=" << n;
            // Gates on three qubits or more join no block and stay as they are, in
            // order; every other gate of the list (each new block) has at most two.
            auto wide = [](const std::vector<Gate>& l) {
                std::vector<std::pair<KernelKind, index_t>> w;
                for (const Gate& x : l)
                    if (popcount(x.touch()) > 2) w.emplace_back(x.kind, x.touch());
                return w;
            };
            EXPECT_TRUE(wide(fused) == wide(gs)) << "n=" << n << " path=" << int(path);
            const auto init = random_state(n, g);
            EXPECT_LT(max_diff(run_kernels(fused, n, init).data(), run_kernels(gs, n, init)), 1e-12)
                << "n=" << n << " path=" << int(path);
        }
    }
    // Two-qubit runs: a rotation sandwich on a pair is one dense gate off split blocks.
    std::vector<Op> pair = {make_gate(GateKind::RY, {0}, {0.3}), make_gate(GateKind::CNOT, {0, 1}),
                            make_gate(GateKind::RY, {0}, {0.4}), make_gate(GateKind::RX, {1}, {0.5}),
                            make_gate(GateKind::CNOT, {1, 0}), make_gate(GateKind::H, {1})};
    const auto fused = fused_list(lowered(pair), dense_fusion::Path::Interleaved);
    ASSERT_EQ(fused.size(), 2u);  // the first rotation stays ahead of the block
    EXPECT_EQ(fused[1].kind, KernelKind::Dense2);
    // A list with no run worth a block is reported so, and what `out` held is kept.
    const std::vector<Op> apart = {make_gate(GateKind::H, {0}), make_gate(GateKind::CNOT, {0, 1}),
                                   make_gate(GateKind::RY, {2}, {0.2})};
    std::vector<Gate> out(1);
    out[0].q0 = 7;
    for (auto path : {dense_fusion::Path::Split, dense_fusion::Path::Interleaved}) {
        EXPECT_FALSE(dense_fusion::fuse_blocks(lowered(apart), path, out));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].q0, 7);
    }
}

// A chain of one-qubit matrices is replaced by factors whose product is the
// chain's, and a rotation followed by a phase keeps both (cheaper than their
// dense product in split blocks).
TEST(DenseBlocks, CheapestChainKeepsTheProduct) {
    std::mt19937_64 g(73);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    auto mul = [](const Mat2& a, const Mat2& b) {
        return Mat2{a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                    a[2] * b[1] + a[3] * b[3]};
    };
    const GateKind kinds[] = {GateKind::RY, GateKind::RZ, GateKind::RX, GateKind::H, GateKind::T, GateKind::U3};
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<Mat2> chain;
        const int len = 1 + int(g() % 6);
        for (int i = 0; i < len; ++i) {
            const GateKind k = kinds[g() % 6];
            chain.push_back(matrix1(k, {ang(g), ang(g), ang(g)}, false));
        }
        const int q = int(g() % 6);
        Mat2 want{1.0, 0.0, 0.0, 1.0}, got{1.0, 0.0, 0.0, 1.0};
        for (const Mat2& m : chain) want = mul(m, want);
        const auto parts = dense_fusion::cheapest_chain(chain, q);
        ASSERT_FALSE(parts.empty());
        EXPECT_LE(parts.size(), chain.size());
        for (const Mat2& m : parts) got = mul(m, got);
        for (int i = 0; i < 4; ++i) EXPECT_LT(std::abs(got[i] - want[i]), 1e-12);
    }
    const std::vector<Mat2> ry_rz = {matrix1(GateKind::RY, {0.7}, false), matrix1(GateKind::RZ, {0.4}, false)};
    EXPECT_EQ(dense_fusion::cheapest_chain(ry_rz, 4).size(), 2u);
}

// Circuits of dense one-, two- and three-qubit oracles in runs with gates, on
// states of one and of several tiles, in every engine mode against the reference.
TEST(DenseBlocks, ClusteredCircuitsInEveryMode) {
    using namespace engine_test;
    std::mt19937_64 g(79);
    const std::vector<Mode> modes = {gate_by_gate(),          fused(),           fused().narrow(),
                                     fused_in_place(),        fused().generic(), fused().shared_from(1).threads(3),
                                     fused().threads(1)};
    for (int n : {7, 13, 18}) {
        const std::vector<Op> ops = clustered_ops(n, n > 16 ? 60 : 150, g);
        expect_modes_match(n, ops, modes, reference(n, ops), 1e-11, "n=" + std::to_string(n));
    }
}

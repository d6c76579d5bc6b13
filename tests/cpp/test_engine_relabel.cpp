// Plain X gates kept pending as a relabelling: later gates rewritten through the
// flips, blocks and oracles with the flips applied first, on every run path.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine_fixture.hpp"

using namespace velqor;
using namespace engine_test;

// Circuits of plain X gates between many-controlled gates, SWAPs and blocks (the X
// gates kept pending as a relabelling): every run path, relabelling on and off,
// with threads, agrees with the reference.
TEST(EngineRelabel, XGatesBetweenControlledGatesMatchReference) {
    std::mt19937_64 g(23);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int n : {4, 9, 13}) {
        std::vector<Op> ops;
        for (int q = 0; q < n; ++q) ops.push_back(make_gate(GateKind::H, {q}));
        for (int k = 0; k < 120; ++k) {
            const auto q = random_qubits(n, 4, g);
            const int kind = int(g() % 8);
            if (kind < 3) {  // runs of plain X
                for (int j = 0; j <= kind; ++j) ops.push_back(make_gate(GateKind::X, {q[j]}));
                continue;
            }
            const int t = kind >= 6 ? 2 : 1;  // targets q[0..t), up to 4 - t controls after them
            const std::vector<int> ctrl(q.begin() + t, q.begin() + t + 1 + int(g() % (4 - t)));
            Op op;
            switch (kind) {
                case 3: op = make_gate(GateKind::X, {q[0]}); break;
                case 4: op = make_gate(GateKind::U1, {q[0]}, {ang(g)}); break;
                case 5: op = make_gate(GateKind::RY, {q[0]}, {ang(g)}); break;
                case 6: op = make_gate(GateKind::SWAP, {q[0], q[1]}); break;
                default: op = make_gate(GateKind::ISWAP, {q[0], q[1]}, {ang(g)}); break;
            }
            if (g() % 4) op.add_controls(ctrl);
            ops.push_back(op);
            if (k % 40 == 39) {  // a block: the flips are applied first
                Op f;
                f.kind = GateKind::QFT;
                f.qubits = {q[0], q[1], q[2]};
                ops.push_back(f);
            }
        }
        for (int q : random_qubits(n, 2, g)) ops.push_back(make_gate(GateKind::X, {q}));
        std::vector<Mode> modes;
        for (const Mode& m : {gate_by_gate(), fused(), fused_in_place(), fused().shared_from(index_t(1) << 8)}) {
            modes.push_back(m);
            modes.push_back(m.no_relabel());
        }
        expect_modes_match(n, ops, modes, reference(n, ops, true), 1e-11, "n=" + std::to_string(n));
    }
}

// Plain X gates before oracles on one to three qubits (some controlled): the flips
// pending on their targets and controls are applied first, relabelling on or off.
TEST(EngineRelabel, XGatesBeforeOraclesMatchReference) {
    std::mt19937_64 g(31);
    const int n = 9;
    std::vector<Op> ops;
    for (int q = 0; q < n; ++q) ops.push_back(make_gate(GateKind::H, {q}));
    for (int k = 0; k < 60; ++k) {
        const auto q = random_qubits(n, 5, g);
        for (int j = 0; j < 1 + int(g() % 3); ++j) ops.push_back(make_gate(GateKind::X, {q[int(g() % 5)]}));
        const int t = 1 + int(g() % 3);
        Op o = make_oracle(std::vector<int>(q.begin(), q.begin() + t), ref::random_unitary(1 << t, g));
        if (g() % 2) o.add_controls(std::vector<int>(q.begin() + t, q.begin() + t + 1 + int(g() % 2)));
        ops.push_back(o);
    }
    expect_modes_match(n, ops, {fused(), fused().no_relabel()}, reference(n, ops), 1e-11, "oracles");
}

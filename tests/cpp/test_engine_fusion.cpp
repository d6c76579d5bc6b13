// The fused path (tile groups, chunks, diagonal runs, split blocks, the orders
// of tiles and groups) against the gate-by-gate path and the dense reference,
// in the modes and settings each circuit family exercises.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "engine_fixture.hpp"
#include "random_state.hpp"
#include "velqor/group_order.hpp"
#include "velqor/fusion_detail.hpp"

using namespace velqor;
using namespace engine_test;

namespace {

// Random local ops on n qubits: rotations, controlled gates, long diagonal runs
// (with CNOT-RZ-CNOT sandwiches) and gates on the highest qubits.
std::vector<Op> random_ops(int n, int count, std::mt19937_64& g) {
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    std::vector<Op> ops;
    auto pick = [&](int k) { return random_qubits(n, k, g); };
    while (int(ops.size()) < count) {
        const int kind = int(g() % 11);
        auto q = pick(std::min(n, 4));
        switch (kind) {
            case 0: ops.push_back(make_gate(GateKind::H, {q[0]})); break;
            case 1: ops.push_back(make_gate(GateKind::RX, {q[0]}, {ang(g)})); break;
            case 2: ops.push_back(make_gate(GateKind::U3, {n - 1}, {ang(g), ang(g), ang(g)})); break;
            case 3: ops.push_back(make_gate(GateKind::CNOT, {q[0], q[1]})); break;
            case 4: {
                Op op = make_gate(GateKind::RY, {q[0]}, {ang(g)});
                op.add_controls({q[1], q[2]});
                ops.push_back(op);
                break;
            }
            case 5: ops.push_back(make_gate(GateKind::SWAP, {q[0], q[1]})); break;
            case 6: ops.push_back(make_gate(GateKind::ISWAP, {q[0], q[1]}, {ang(g)})); break;
            case 7: ops.push_back(make_gate(GateKind::TOFFOLI, {q[0], q[1], q[2]})); break;
            case 8:  // a long diagonal run
                for (int r = 0; r < 12; ++r) {
                    auto p = pick(3);
                    ops.push_back(make_gate(GateKind::CNOT, {p[0], p[1]}));
                    ops.push_back(make_gate(GateKind::RZ, {p[1]}, {ang(g)}));
                    ops.push_back(make_gate(GateKind::CNOT, {p[0], p[1]}));
                    ops.push_back(make_gate(GateKind::CR, {p[0], p[2]}, {ang(g)}));
                    Op t = make_gate(GateKind::T, {p[2]});
                    t.add_controls({p[0]});
                    ops.push_back(t);
                    ops.push_back(make_gate(GateKind::U1, {p[1]}, {ang(g)}));
                }
                break;
            case 9: ops.push_back(make_gate(GateKind::RZ, {q[0]}, {ang(g)})); break;
            case 10: {
                Op op = make_gate(GateKind::X, {q[0]});
                op.add_controls({q[1]});
                ops.push_back(op);
                ops.push_back(make_gate(GateKind::S, {q[0]}));
                ops.push_back(make_gate(GateKind::Y, {q[0]}));
                break;
            }
        }
    }
    return ops;
}

}  // namespace

// Random circuits: the fused path (also threaded from the smallest states on),
// the plain path (also with far streams staged) and the reference agree, also
// on states large enough for tiles.
TEST(EngineFusion, RandomCircuitsMatchPlainPathAndReference) {
    std::mt19937_64 g(11);
    for (int n : {3, 6, 11, 16}) {
        const auto ops = random_ops(n, n >= 16 ? 120 : 250, g);
        const std::vector<Mode> modes = {fused(), gate_by_gate(), gate_by_gate().staged(16),
                                         fused().shared_from(1).threads(3)};
        expect_modes_match(n, ops, modes, reference(n, ops), 1e-11, "n=" + std::to_string(n));
    }
}

// A run plans in lists kept per thread from one run to the next: runs of
// different sizes, long and short lists in turn, on two threads at once (each
// in its own order, one thread per run), all agree with the reference.
TEST(EngineFusion, RunsInTurnAndOnTwoThreadsAgree) {
    std::mt19937_64 g(23);
    struct Case {
        int n;
        std::vector<Op> ops;
        std::vector<cplx> want;
    };
    std::vector<Case> cases;
    for (auto [n, count] : {std::pair{16, 400}, {5, 30}, {12, 250}, {9, 60}}) {
        Case c{n, random_ops(n, count, g), {}};
        c.want = reference(n, c.ops);
        cases.push_back(std::move(c));
    }
    const Mode m = fused().shared_from(index_t(1) << 62);
    std::vector<double> worst(2, 0.0);
    auto work = [&](int t) {
        for (int r = 0; r < 3; ++r)
            for (std::size_t k = 0; k < cases.size(); ++k) {
                const Case& c = cases[t == 0 ? k : cases.size() - 1 - k];
                const StateVector sv = run_in(m, c.n, c.ops);
                worst[t] = std::max(worst[t], max_diff(sv.data(), c.want));
            }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    EXPECT_LT(worst[0], 1e-11);
    EXPECT_LT(worst[1], 1e-11);
}

// Random circuits with dense oracles on one, two and three qubits (some
// controlled, some daggered, some repeated on the same qubits so neighbours
// merge) among gates: every engine mode and setting (the 256-bit kernels too)
// agrees with the reference and the fused runs with the gate-by-gate one, on
// states of one tile, of chunked tiles and of several tiles, with threads and
// on one thread.
TEST(EngineFusion, OracleCircuitsInEveryMode) {
    std::mt19937_64 g(57);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int n : {6, 13, 17, 19}) {
        std::vector<Op> ops = random_ops(n, n > 16 ? 40 : 80, g);
        std::vector<Op> mixed;
        for (const Op& op : ops) {
            mixed.push_back(op);
            if (g() % 3) continue;
            const int k = 1 + int(g() % 3);
            auto q = random_qubits(n, k + 1, g);
            const std::vector<int> t(q.begin(), q.begin() + k);
            const int reps = g() % 4 == 0 ? 2 : 1;
            for (int r = 0; r < reps; ++r) {
                Op o = make_oracle(t, ref::random_unitary(1 << k, g));
                if (g() % 4 == 0) o.dagger = true;
                if (g() % 5 == 0) o.add_controls({q[k]});
                mixed.push_back(o);
                if (g() % 2) mixed.push_back(make_gate(GateKind::RY, {t[0]}, {ang(g)}));
            }
        }
        const std::vector<cplx> ref = reference(n, mixed);
        const StateVector plain = run_in(gate_by_gate(), n, mixed);
        EXPECT_LT(max_diff(plain.data(), ref), 1e-11) << "n=" << n << " gate by gate";
        const std::vector<cplx> by_gate(plain.data(), plain.data() + plain.size());
        // shared from 2^62: one thread, whatever the size
        for (const Mode& m : {fused(), fused_in_place(), fused().staged(16), fused().shared_from(index_t(1) << 62),
                              fused().generic(), fused().narrow()}) {
            const StateVector sv = run_in(m, n, mixed);
            EXPECT_LT(max_diff(sv.data(), ref), 1e-11) << "n=" << n << ", mode " << m.name();
            EXPECT_LT(max_diff(sv.data(), by_gate), 1e-11) << "n=" << n << ", mode " << m.name();
        }
    }
}

// Layered circuits (rotations on every qubit, then a brick of CNOTs; far pairs):
// fused with the vector tiles and gate reordering (with threads, and on one
// thread, where tiles are larger), fused without, and gate by gate agree with
// the reference, also on states of several tiles.
TEST(EngineFusion, LayeredCircuitsThroughVectorTiles) {
    std::mt19937_64 g(23);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    const GateKind rot[3] = {GateKind::RX, GateKind::RY, GateKind::RZ};
    for (int n : {5, 9, 17, 19}) {  // 17: one tile worked in chunks; 19: several tiles
        std::vector<Op> ops;
        for (int d = 0; d < (n > 10 ? 8 : 30); ++d) {
            for (int q = 0; q < n; ++q) ops.push_back(make_gate(rot[g() % 3], {q}, {ang(g)}));
            for (int q = d % 2; q + 1 < n; q += 2) ops.push_back(make_gate(GateKind::CNOT, {q, q + 1}));
            if (d % 5 == 4) {
                for (int q = 0; q < n / 2; ++q) ops.push_back(make_gate(GateKind::CNOT, {n - 1 - q, q}));
                ops.push_back(make_gate(GateKind::CR, {0, n - 1}, {ang(g)}));
                ops.push_back(make_gate(GateKind::SWAP, {1, n - 2}));
            }
        }
        const std::vector<Mode> modes = {fused().threads(4), fused_in_place().threads(4), gate_by_gate().threads(4),
                                         fused().threads(1)};
        expect_modes_match(n, ops, modes, reference(n, ops), 1e-12, "n=" + std::to_string(n));
    }
}

namespace {

// Stretches of gates on a window of qubits (the six lowest and a few others,
// near or far apart): rotations, H, CNOT, SWAP, iSWAP, doubly controlled RY
// and Toffoli; now and then a CNOT across the state. Tile groups then come with
// runs on the whole tile first, last or between, and with chunk rows that are
// not contiguous in the state.
std::vector<Op> windowed_ops(int n, int count, int max_high, std::mt19937_64& g) {
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    const GateKind rot[3] = {GateKind::RX, GateKind::RY, GateKind::RZ};
    std::vector<Op> ops;
    while (int(ops.size()) < count) {
        std::vector<int> w = {0, 1, 2, 3, 4, 5};
        for (int q : random_qubits(n - 6, 1 + int(g() % max_high), g)) w.push_back(6 + q);
        for (int k = 4 + int(g() % 40); k > 0; --k) {
            std::shuffle(w.begin(), w.end(), g);
            switch (g() % 16) {
                case 0: ops.push_back(make_gate(GateKind::H, {w[0]})); break;
                case 1: case 2: ops.push_back(make_gate(GateKind::CNOT, {w[0], w[1]})); break;
                case 3: ops.push_back(make_gate(GateKind::SWAP, {w[0], w[1]})); break;
                case 4: ops.push_back(make_gate(GateKind::ISWAP, {w[0], w[1]}, {ang(g)})); break;
                case 5: ops.push_back(controlled(make_gate(GateKind::RY, {w[0]}, {ang(g)}), {w[1], w[2]})); break;
                case 6: ops.push_back(make_gate(GateKind::TOFFOLI, {w[0], w[1], w[2]})); break;
                case 7: ops.push_back(make_gate(GateKind::CNOT, random_qubits(n, 2, g))); break;
                default: ops.push_back(make_gate(rot[g() % 3], {w[0]}, {ang(g)})); break;
            }
        }
    }
    return ops;
}

// Layers of random rotations and a chain of CNOTs on the qubits qs.
void add_layers(std::vector<Op>& ops, const std::vector<int>& qs, int depth, std::mt19937_64& g) {
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int d = 0; d < depth; ++d) {
        for (int q : qs) ops.push_back(make_gate(d % 2 ? GateKind::RY : GateKind::RX, {q}, {ang(g)}));
        for (std::size_t i = 0; i + 1 < qs.size(); ++i) ops.push_back(make_gate(GateKind::CNOT, {qs[i], qs[i + 1]}));
    }
}

}  // namespace

// States of several tiles, where chunks move straight between the state and
// the chunk buffer, or the state is worked as one tile: fused (one thread,
// tiles of 2^18; threads, tiles of 2^16), gate by gate and the reference agree.
TEST(EngineFusion, TilesMoveChunksStraightToAndFromTheState) {
    std::mt19937_64 g(31);
    const int n = 19;
    std::vector<std::vector<Op>> circuits;
    const int windowed[][2] = {{12, 4}, {30, 8}, {60, 8}, {150, 8}};  // gates, most other qubits
    for (const auto& [count, max_high] : windowed) circuits.push_back(windowed_ops(n, count, max_high, g));
    // Qubits 0-3 and six others, never 4 or 5: one chunked run, no tile buffer.
    circuits.emplace_back();
    add_layers(circuits.back(), {0, 6, 1, 9, 2, 12, 3, 13, 15, 17}, 3, g);
    // Three gates filling a chunk's other qubits, then layers on five more: the
    // first run works on the whole tile, the last is chunked.
    circuits.push_back({make_gate(GateKind::TOFFOLI, {6, 7, 8}), make_gate(GateKind::TOFFOLI, {9, 10, 11}),
                        make_gate(GateKind::X, {4})});
    add_layers(circuits.back(), {5, 12, 13, 14, 15}, 2, g);
    // Far pairs: no tile holds every qubit the gates pair up, so the state is
    // worked as one tile, its chunks straight from and to it (with threads,
    // the chunks of each run shared).
    circuits.emplace_back();
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int q = 0; q < n; ++q) circuits.back().push_back(make_gate(GateKind::H, {q}));
    for (int q = 0; q < n / 2; ++q) circuits.back().push_back(make_gate(GateKind::CNOT, {q, n - 1 - q}));
    for (int q = 0; q < n; ++q) circuits.back().push_back(make_gate(GateKind::RY, {q}, {ang(g)}));
    for (std::size_t c = 0; c < circuits.size(); ++c) {
        const std::vector<Mode> modes = {fused().threads(4), fused().threads(1), gate_by_gate().threads(4)};
        expect_modes_match(n, circuits[c], modes, reference(n, circuits[c]), 1e-12, "circuit " + std::to_string(c));
    }
}

// A state larger than one tile holds, on one thread (tiles of 2^20): windowed
// stretches and far pairs, fused from |0...0>, agree with the gate-by-gate run.
TEST(EngineFusion, LargeStateTilesMatchGateByGate) {
    std::mt19937_64 g(43);
    const int n = 23;
    std::vector<Op> ops = windowed_ops(n, 12, 8, g);
    for (int q = 0; q < n / 2; ++q) ops.push_back(make_gate(GateKind::CNOT, {q, n - 1 - q}));
    for (int q = 0; q < n; q += 3) ops.push_back(make_gate(GateKind::RY, {q}, {0.3 + q}));
    const StateVector plain = run_in(gate_by_gate().threads(1), n, ops);
    const StateVector fused_run = run_in(fused().threads(1), n, ops);
    double worst = 0.0;
    for (index_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::abs(plain.data()[i] - fused_run.data()[i]));
    EXPECT_LT(worst, 1e-11);
}

// A small state shared among threads whose list has short diagonal runs (a
// QFT written as H and controlled phases, with rotations between) runs those
// phases in split blocks: it agrees with the reference, on one thread and on
// several, from |0...0> and from a random state.
TEST(EngineFusion, ShortDiagonalRunsSharedInSplitBlocks) {
    std::mt19937_64 g(47);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int n : {16, 17}) {
        std::vector<Op> ops;
        for (int q = 0; q < n; ++q) ops.push_back(make_gate(GateKind::RY, {q}, {ang(g)}));
        for (int t = n - 1; t >= 0; --t) {
            ops.push_back(make_gate(GateKind::H, {t}));
            for (int c = t - 1; c >= 0; --c) ops.push_back(make_gate(GateKind::CR, {c, t}, {ang(g)}));
            if (t % 5 == 0) ops.push_back(make_gate(GateKind::RX, {(t + 3) % n}, {ang(g)}));
        }
        for (int q = 0; q < n / 2; ++q) ops.push_back(make_gate(GateKind::SWAP, {q, n - 1 - q}));
        const std::vector<Mode> modes = {fused().threads(1), fused().shared_from(1).threads(4),
                                         fused().shared_from(1).threads(8), gate_by_gate().threads(1)};
        expect_modes_match(n, ops, modes, reference(n, ops), 1e-11, "n=" + std::to_string(n));
        const std::vector<cplx> start = random_state(n, g);
        std::vector<cplx> want = start;
        for (const Op& op : ops) ref::apply_op(want, op);
        for (const Mode& m : modes)
            EXPECT_LT(max_diff(run_in(m, n, ops, &start).data(), want), 1e-11) << "n=" << n << ", mode " << m.name();
    }
}

// From |0...0>, tiles and chunks that still hold only zeros are skipped until a
// gate touches their qubits: circuits whose gates reach more qubits step by
// step agree with the reference, whether |0...0> is written before the run or
// by it, and with the same run not told it starts from |0...0>, in every mode.
// The circuits: blocks, diagonal runs and pending X flips between groups; a
// gate on flipped controls applied on its own while its batch waits; and gates
// alone (on 15, 16 and 17 qubits shared by threads as one tile; on 15, four
// chunks a run for three or eight threads); a chain reaching one more qubit
// a gate (on one thread, worked on the state itself).
TEST(EngineFusion, RunsFromZeroSkipOnlyZeros) {
    std::mt19937_64 g(41);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    auto blocks_and_flips = [&](int n) {
        std::vector<Op> ops;
        ops.push_back(make_gate(GateKind::X, {n - 1}));
        ops.push_back(make_gate(GateKind::X, {2}));
        add_layers(ops, {0, 1, 2, 3, 4}, 2, g);  // support on the low qubits only
        ops.push_back(make_gate(GateKind::RY, {n - 2}, {ang(g)}));
        for (int k = 0; k < 3; ++k) ops.push_back(make_gate(GateKind::CR, {k, n - 1 - k}, {ang(g)}));
        // A block reaching qubits no gate touched yet, then a group (ended by
        // another block) whose tiles leave them outside: they must no longer be
        // taken for |0>.
        ops.push_back(make_gate(GateKind::X, {9}));  // a flip pending on an untouched qubit until the block
        Op qft;
        qft.kind = GateKind::QFT;
        qft.qubits = {1, 6, 7, 8};
        ops.push_back(qft);
        add_layers(ops, {0, 1, 2, 3}, 2, g);
        qft.qubits = {0, 1, 2, 3};
        ops.push_back(qft);
        add_layers(ops, {3, 6, 9, n - 3}, 2, g);
        const auto more = windowed_ops(n, n > 17 ? 40 : 120, 6, g);
        ops.insert(ops.end(), more.begin(), more.end());
        return ops;
    };
    auto flipped_controls = [&](int n) {
        // Three flipped controls: the RY on qubit 9 runs on its own while the
        // batch on qubits 0 and 1 waits, then that batch's tiles leave qubit 9 outside.
        std::vector<Op> ops = {make_gate(GateKind::X, {10}), make_gate(GateKind::X, {11}),
                               make_gate(GateKind::X, {12}), make_gate(GateKind::H, {0}),
                               make_gate(GateKind::CNOT, {0, 1}),
                               controlled(make_gate(GateKind::RY, {9}, {ang(g)}), {10, 11, 12})};
        add_layers(ops, {0, 1, 2, 3}, 2, g);
        Op qft;
        qft.kind = GateKind::QFT;
        qft.qubits = {0, 1, 2, 3};
        ops.push_back(qft);
        add_layers(ops, {4, 9, n - 1}, 2, g);
        return ops;
    };
    auto gates_alone = [&](int n) { return windowed_ops(n, 150, 6, g); };
    auto chain = [&](int n) {
        // Each CNOT reaches a qubit still |0>, from the highest down, so blocks
        // skip fewer amplitudes one after another; now and then a gate no block
        // takes puts a state worked in place back into its own layout.
        std::vector<Op> ops = {make_gate(GateKind::H, {n - 1})};
        for (int q = n - 1; q > 0; --q) {
            ops.push_back(make_gate(GateKind::CNOT, {q, q - 1}));
            ops.push_back(make_gate(GateKind::RY, {q - 1}, {ang(g)}));
            if (q % 5 == 0 && q < n - 1) ops.push_back(controlled(make_gate(GateKind::RX, {q}, {ang(g)}), {q - 1, n - 1}));
        }
        add_layers(ops, {0, 3, n / 2, n - 1}, 2, g);
        return ops;
    };
    struct Case {
        const char* what;
        int n;
        std::vector<Op> ops;
    };
    std::vector<Case> cases;
    for (int n : {13, 17, 20}) cases.push_back({"blocks and flips", n, blocks_and_flips(n)});
    for (int n : {13, 19}) cases.push_back({"flipped controls", n, flipped_controls(n)});
    for (int n : {15, 16, 17}) cases.push_back({"gates alone", n, gates_alone(n)});
    for (int n : {12, 14, 16, 17}) cases.push_back({"a chain reaching one qubit at a time", n, chain(n)});
    for (const Case& c : cases) {
        const std::vector<cplx> want = reference(c.n, c.ops, true);
        for (const Mode& m : {fused(), fused().threads(1), fused_in_place(), fused().shared_from(1).threads(3),
                              fused().shared_from(1).threads(8), fused().no_relabel(), fused().narrow(),
                              fused().narrow().shared_from(1).threads(3)}) {
            const StateVector skipped = run_in(m, c.n, c.ops);  // |0...0> written by the run
            StateVector written(c.n, m.engine_options());
            run_ops(written, c.ops, true);
            StateVector told_nothing(c.n, m.engine_options());
            run_ops(told_nothing, c.ops, false);
            EXPECT_LT(max_diff(skipped.data(), want), 1e-11) << c.what << ", n=" << c.n << ", mode " << m.name();
            EXPECT_LT(max_diff(written.data(), want), 1e-11) << c.what << ", n=" << c.n << ", mode " << m.name();
            EXPECT_LT(max_diff(told_nothing.data(), want), 1e-11) << c.what << ", n=" << c.n << ", mode " << m.name();
        }
    }
}

// From |0...0>, zeros that a run leaves unwritten (chunks and tiles holding
// only zeros) are made as zeros wherever later runs, groups or blocks read them,
// and written when the state is read: in a buffer left holding other amplitudes
// by a state freed before, far pairs (one qubit never touched), then a block
// and layers reaching past the first tiles agree with the reference (19
// qubits: the state as one tile) or with the gate-by-gate run (23 qubits:
// tile groups).
TEST(EngineFusion, ZerosLeftUnwrittenReadAsZeros) {
    std::mt19937_64 g(53);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    auto circuit = [&](int n, bool block) {
        const int m = n - 1;  // qubit n - 1 stays |0>
        std::vector<Op> ops;
        for (int q = 0; q < m; ++q)
            if (q != 3) ops.push_back(make_gate(GateKind::H, {q}));  // qubit 3 reached late
        for (int q = 0; q < m / 2; ++q)
            if (q != 3) ops.push_back(make_gate(GateKind::CNOT, {q, m - 1 - q}));
        for (int q = 0; q < m; q += 2) ops.push_back(make_gate(GateKind::RY, {q}, {ang(g)}));
        if (block) {
            Op qft;
            qft.kind = GateKind::QFT;
            qft.qubits = {1, 7, m - 2};
            ops.push_back(qft);
        }
        ops.push_back(make_gate(GateKind::CNOT, {m - 1, 3}));
        add_layers(ops, {3, 5, m / 2, m - 3}, 2, g);
        return ops;
    };
    auto leave_junk = [](int n) {  // a freed state's buffer is the next one's
        StateVector junk(n, EngineOptions(), StateVector::Unset{});
        junk.fill(cplx(3.0, -2.0));
    };
    for (bool block : {false, true}) {
        const int n = 19;
        const std::vector<Op> ops = circuit(n, block);
        const std::vector<cplx> want = reference(n, ops, true);
        for (const Mode& m : {fused().threads(4), fused().threads(1), fused().narrow().threads(3)}) {
            leave_junk(n);
            EXPECT_LT(max_diff(run_in(m, n, ops).data(), want), 1e-11) << "block " << block << ", " << m.name();
        }
    }
    const int n = 23;
    const std::vector<Op> ops = circuit(n, true);
    const StateVector plain = run_in(gate_by_gate().threads(4), n, ops);
    for (const Mode& m : {fused().threads(4), fused().threads(1)}) {
        leave_junk(n);
        const StateVector sv = run_in(m, n, ops);
        double worst = 0.0;
        for (index_t i = 0; i < sv.size(); ++i) worst = std::max(worst, std::abs(sv.data()[i] - plain.data()[i]));
        EXPECT_LT(worst, 1e-11) << m.name();
    }
}

// The probabilities of a few listed qubits, summed by a run's last pass as it
// writes the state (the state as one tile), equal those of the state it leaves:
// qubits inside the last chunks (among the lowest three and above them) and
// outside them, none, and six; one thread and several; from |0...0> and from a
// state given. Where the run cannot, it says so and the caller sums them.
TEST(EngineFusion, LastPassSumsListedProbabilities) {
    std::mt19937_64 g(59);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    const int n = 19;
    std::vector<Op> far;
    for (int q = 0; q < n; ++q) far.push_back(make_gate(GateKind::H, {q}));
    for (int q = 0; q < n / 2; ++q) far.push_back(make_gate(GateKind::CNOT, {q, n - 1 - q}));
    for (int q = 0; q < n; ++q) far.push_back(make_gate(GateKind::RY, {q}, {ang(g)}));
    std::vector<Op> layered = windowed_ops(n, 150, 8, g);
    add_layers(layered, {0, 4, 9, 17}, 2, g);
    const std::vector<std::vector<int>> lists = {{0}, {2, 1}, {5}, {18, 3}, {}, {7, 0, 16, 2, 11, 18}};
    const std::vector<cplx> start = random_state(n, g);
    int made = 0;
    for (const auto* ops : {&far, &layered})
        for (const Mode& m : {fused().threads(4), fused().threads(1), fused().narrow().threads(3)})
            for (bool from_zero : {true, false})
                for (const auto& qs : lists) {
                    StateVector sv = from_zero ? StateVector(n, m.engine_options(), StateVector::ZeroPending{})
                                               : StateVector(n, m.engine_options());
                    if (!from_zero) std::copy(start.begin(), start.end(), sv.data());
                    Marginal want;
                    want.qubits = qs;
                    run_ops(sv, *ops, from_zero, &want);
                    made += want.made;
                    if (!want.made) continue;
                    const std::vector<double> p = sv.probabilities(qs);
                    ASSERT_EQ(want.sums.size(), p.size());
                    for (std::size_t k = 0; k < p.size(); ++k)
                        EXPECT_NEAR(want.sums[k], p[k], 1e-12) << m.name() << ", key " << k << " of " << qs.size();
                }
    EXPECT_GT(made, 0);
    // Tile groups (23 qubits): the last group's tiles, or their last chunks, sum them.
    const int big = 23;
    std::vector<Op> ops;
    for (int q = 0; q < big / 2; ++q) ops.push_back(make_gate(GateKind::CNOT, {q, big - 1 - q}));
    for (int q = 0; q < big; q += 2) ops.push_back(make_gate(GateKind::RY, {q}, {ang(g)}));
    const std::vector<Op> more = windowed_ops(big, 60, 8, g);
    ops.insert(ops.end(), more.begin(), more.end());
    made = 0;
    for (const Mode& m : {fused().threads(4), fused().threads(1)})
        for (const std::vector<int>& qs : {std::vector<int>{0}, std::vector<int>{22, 4, 9}}) {
            StateVector sv(big, m.engine_options(), StateVector::ZeroPending{});
            Marginal want;
            want.qubits = qs;
            run_ops(sv, ops, true, &want);
            made += want.made;
            if (!want.made) continue;
            const std::vector<double> p = sv.probabilities(qs);
            for (std::size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(want.sums[k], p[k], 1e-12) << m.name();
        }
    EXPECT_GT(made, 0);
}

// Ctrl-C reaches a state worked as one tile (far pairs: no tile holds the
// qubits the gates pair up): the hook is asked while it runs, on one thread and
// with threads, and a stop asked for ends the run.
TEST(EngineFusion, OneTileRunsCheckForInterrupts) {
    const int n = 19;
    std::mt19937_64 g(5);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    std::vector<Op> ops;  // under 64 gates: no gate count asks the hook
    for (int q = 0; q < n; ++q) ops.push_back(make_gate(GateKind::H, {q}));
    for (int q = 0; q < n / 2; ++q) ops.push_back(make_gate(GateKind::CNOT, {q, n - 1 - q}));
    for (int q = 0; q < n; ++q) ops.push_back(make_gate(GateKind::RY, {q}, {ang(g)}));
    static std::atomic<int> calls{0};
    static std::atomic<bool> stop{false};
    set_interrupt_hook([] { return ++calls, stop.load(); }, 0);
    for (int threads : {1, 2}) {
        calls = 0;
        stop = false;
        run_in(fused().threads(threads), n, ops);
        EXPECT_GE(calls.load(), 1) << threads << " threads";
        stop = true;
        EXPECT_THROW(run_in(fused().threads(threads), n, ops), Interrupted) << threads << " threads";
    }
    set_interrupt_hook(nullptr);
}

// A pass shares its tiles or chunks among threads: only the thread that made the
// checks asks the host, and once it is told to stop the workers stop at their next
// look. The workers wait in their first item until the host has been asked, so the
// caller, which starts with its own share, asks first.
TEST(EngineFusion, InterruptChecksAskOnTheRunnerAndStopTheWorkers) {
    static std::atomic<bool> asked{false}, stop{false};
    static std::thread::id asker;
    set_interrupt_hook([] {
        asker = std::this_thread::get_id();
        asked = true;
        return stop.load();
    }, 0);
    const index_t items = index_t(1) << 14;
    const std::thread::id runner = std::this_thread::get_id();
    for (bool stopping : {false, true}) {
        asked = false;
        stop = stopping;
        const InterruptChecks checks;
        std::atomic<index_t> done{0};
        auto pass = [&] {
            kernels::drive(items, 4, [&](index_t b, index_t e) {
                for (index_t i = b; i < e; ++i) {
                    while (!asked && std::this_thread::get_id() != runner) std::this_thread::yield();
                    checks();
                    ++done;
                }
            });
        };
        if (stopping) {
            EXPECT_THROW(pass(), Interrupted);
            EXPECT_LT(done.load(), items / 2);
        } else {
            pass();
            EXPECT_EQ(done.load(), items);
        }
        EXPECT_EQ(asker, runner);
    }
    set_interrupt_hook(nullptr);
}

// One group of gates over a state larger than one tile is one step, asked about
// Ctrl-C before it starts; the host is asked again between its tiles, on one
// thread and with threads, and a stop asked for there ends the run. So is the
// first write of a state, made in pieces.
TEST(EngineFusion, OneGroupOverALargeStateChecksBetweenItsTiles) {
    const int n = 23;
    std::mt19937_64 g(8);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    std::vector<Op> ops;  // low qubits only: one group
    for (int q = 0; q < 8; ++q) ops.push_back(make_gate(GateKind::H, {q}));
    for (int q = 0; q + 1 < 8; ++q) ops.push_back(make_gate(GateKind::CNOT, {q, q + 1}));
    for (int q = 0; q < 8; ++q) ops.push_back(make_gate(GateKind::RY, {q}, {ang(g)}));
    static std::atomic<int> calls{0}, stop_at{0};
    set_interrupt_hook([] { return ++calls == stop_at.load(); }, 0);
    for (int threads : {1, 2}) {
        calls = 0;
        stop_at = 0;
        run_in(fused().threads(threads), n, ops);
        EXPECT_GE(calls.load(), 3) << threads << " threads";
        calls = 0;
        stop_at = 2;
        EXPECT_THROW(run_in(fused().threads(threads), n, ops), Interrupted) << threads << " threads";
        calls = 0;
        stop_at = 1;
        EXPECT_THROW(StateVector(n, fused().threads(threads).engine_options()), Interrupted) << threads << " threads";
    }
    set_interrupt_hook(nullptr);
}

// A long list on a state of one tile (one group were it planned whole) is
// planned and run in batches, with Ctrl-C asked between them: a stop asked
// for at the second look ends the run, and without one the result is right.
TEST(EngineFusion, LongListsOnSmallStatesCheckForInterrupts) {
    const int n = 12;
    std::mt19937_64 g(6);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    std::vector<Op> ops;
    while (ops.size() < 3 * fusion::kBatchGates) {
        for (int q = 0; q < n; ++q) ops.push_back(make_gate(GateKind::RY, {q}, {ang(g)}));
        for (int q = int(ops.size() / n) % 2; q + 1 < n; q += 2) ops.push_back(make_gate(GateKind::CNOT, {q, q + 1}));
    }
    static std::atomic<int> calls{0};
    static std::atomic<int> stop_at{0};
    set_interrupt_hook([] { return ++calls == stop_at.load(); }, 0);
    calls = 0;
    stop_at = 2;
    EXPECT_THROW(run_in(fused().threads(1), n, ops), Interrupted);
    calls = 0;
    stop_at = 0;
    const StateVector sv = run_in(fused().threads(1), n, ops);
    EXPECT_GE(calls.load(), 2);
    set_interrupt_hook(nullptr);
    EXPECT_LT(max_diff(sv.data(), reference(n, ops)), 1e-10);
}

// A ripple-carry adder (CNOT and Toffoli chains up and down the qubits) between
// layers of rotations, with gates on the lowest qubits in its middle: on a state
// of 2^16 (four chunks of split blocks) and of 2^21 (worked as one tile, its runs'
// chunks shared among threads when there are threads), fused on one thread and
// with threads, gate by gate and the reference agree.
TEST(EngineFusion, RippleCarryChainsBetweenRotations) {
    std::mt19937_64 g(41);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int n : {16, 21}) {
        std::vector<Op> ops;
        auto rotations = [&] {
            for (int q = 0; q < n; ++q) {
                ops.push_back(make_gate(GateKind::RY, {q}, {ang(g)}));
                ops.push_back(make_gate(GateKind::RZ, {q}, {ang(g)}));
            }
        };
        const int m = (n - 2) / 2;
        auto a = [](int i) { return 1 + 2 * i; };
        auto carry = [&](int i) { return i == 0 ? 0 : a(i - 1); };
        rotations();
        for (int i = 0; i < m; ++i) {  // carries up
            const int c = carry(i), y = 2 + 2 * i, x = a(i);
            ops.push_back(make_gate(GateKind::CNOT, {x, y}));
            ops.push_back(make_gate(GateKind::CNOT, {x, c}));
            ops.push_back(make_gate(GateKind::TOFFOLI, {c, y, x}));
        }
        ops.push_back(make_gate(GateKind::CNOT, {a(m - 1), 2 * m + 1}));
        ops.push_back(make_gate(GateKind::H, {1}));
        for (int i = m - 1; i >= 0; --i) {  // and back down
            const int c = carry(i), y = 2 + 2 * i, x = a(i);
            ops.push_back(make_gate(GateKind::TOFFOLI, {c, y, x}));
            ops.push_back(make_gate(GateKind::CNOT, {x, c}));
            ops.push_back(make_gate(GateKind::CNOT, {c, y}));
        }
        rotations();
        // Gate by gate stands for the reference on the largest state (it would take seconds).
        const StateVector plain = run_in(gate_by_gate().threads(1), n, ops);
        const std::vector<cplx> want = n < 21 ? reference(n, ops) : std::vector<cplx>(plain.data(), plain.data() + plain.size());
        EXPECT_LT(max_diff(plain.data(), want), 1e-11) << "n=" << n << ", gate by gate";
        expect_modes_match(n, ops, {fused().threads(1), fused().threads(4)}, want, 1e-11, "n=" + std::to_string(n));
    }
}

namespace {

// Random circuits around diagonal runs: Fourier steps, phase ladders on one,
// two or three targets (long and short, on any qubits, the lowest included), doubly
// controlled phases, CNOT-RZ-CNOT sandwiches and one-qubit phases, between H,
// RX and CNOT gates.
std::vector<Op> diagonal_ops(int n, int count, std::mt19937_64& g) {
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    auto qubit = [&] { return int(g() % n); };
    auto other = [&](int a, int b = -1) {
        int q;
        do q = qubit();
        while (q == a || q == b);
        return q;
    };
    std::vector<Op> ops;
    int last_h = 0;
    while (int(ops.size()) < count) {
        const int k = int(g() % 6);
        if (k == 0) {
            last_h = qubit();
            ops.push_back(make_gate(GateKind::H, {last_h}));
        } else if (k == 1 && n > 1) {  // a Fourier step: H, then phases from every other qubit
            const int t = qubit();
            ops.push_back(make_gate(GateKind::H, {t}));
            for (int c = 0; c < n; ++c)
                if (c != t) ops.push_back(make_gate(GateKind::CR, {c, t}, {ang(g)}));
        } else if (k == 2) {
            const int a = qubit();
            ops.push_back(make_gate(GateKind::RX, {a}, {ang(g)}));
            if (n > 1) ops.push_back(make_gate(GateKind::CNOT, {a, other(a)}));
        } else if (n > 1) {  // a diagonal run
            std::vector<int> targets{g() % 2 ? last_h : qubit()};  // often the qubit of the last H
            for (int t = int(g() % 3); t > 0 && int(targets.size()) < n - 1; --t) targets.push_back(other(targets[0]));
            const bool ladder = g() % 2;  // controlled phases only
            for (int r = 1 + int(g() % (g() % 2 ? 4 : 16)); r > 0; --r) {
                const int t = targets[g() % targets.size()], c = other(t);
                switch (g() % (ladder ? 3 : 8)) {
                    case 0: ops.push_back(make_gate(GateKind::CR, {c, t}, {ang(g)})); break;
                    case 1: ops.push_back(make_gate(GateKind::CZ, {c, t})); break;
                    case 2: ops.push_back(controlled(make_gate(GateKind::U1, {t}, {ang(g)}), {c})); break;
                    case 3: ops.push_back(controlled(make_gate(GateKind::RZ, {t}, {ang(g)}), {c})); break;
                    case 4: {
                        Op s = controlled(make_gate(GateKind::S, {t}), {c});
                        s.dagger = true;
                        ops.push_back(s);
                        break;
                    }
                    case 5:
                        ops.push_back(make_gate(GateKind::CNOT, {c, t}));
                        ops.push_back(make_gate(GateKind::RZ, {t}, {ang(g)}));
                        ops.push_back(make_gate(GateKind::CNOT, {c, t}));
                        break;
                    case 6:
                        if (n > 2) ops.push_back(controlled(make_gate(GateKind::T, {t}), {c, other(t, c)}));
                        break;
                    default:
                        ops.push_back(g() % 2 ? make_gate(GateKind::T, {c}) : make_gate(GateKind::RZ, {c}, {ang(g)}));
                        break;
                }
            }
        }
    }
    return ops;
}

}  // namespace

// Diagonal runs inside tile groups (states of several tiles, with the vector
// tiles and with tiles worked in place, by threads), fused with the vector tiles
// off, on one thread and gate by gate agree with the reference.
TEST(EngineFusion, DiagonalRunsInTilesMatchReference) {
    std::mt19937_64 g(41);
    for (int n : {2, 5, 10, 15, 17, 19}) {  // 15: several in-place tiles; 17, 19: several vector tiles
        const auto ops = diagonal_ops(n, n > 14 ? 260 : 150, g);
        // threads from the smallest states on
        const std::vector<Mode> modes = {fused().shared_from(1).threads(3), fused_in_place().shared_from(1).threads(3),
                                         gate_by_gate().shared_from(1).threads(3), fused().shared_from(1).threads(1)};
        expect_modes_match(n, ops, modes, reference(n, ops), 1e-11, "n=" + std::to_string(n));
    }
}

// Circuits of the gates split blocks take (rotations of every shape, X, H,
// CNOT, SWAP, controlled phases and Z rotations, on the lowest qubits as often
// as on the others) with now and then a gate they do not take: fused with the
// wide kernels, with them off (chunks kept interleaved), with threads, without
// vector tiles, and gate by gate agree with the reference.
TEST(EngineFusion, SplitBlockCircuitsMatchReference) {
    std::mt19937_64 g(59);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int n : {6, 8, 11, 12, 15, 17, 19}) {
        std::vector<Op> ops;
        auto qubit = [&] { return g() % 2 ? int(g() % std::min(n, 5)) : int(g() % n); };
        auto other = [&](int a) {
            int q;
            do q = qubit();
            while (q == a);
            return q;
        };
        while (int(ops.size()) < (n > 14 ? 200 : 400)) {
            const int a = qubit(), b = other(a);
            switch (g() % 12) {
                case 0: ops.push_back(make_gate(GateKind::RX, {a}, {ang(g)})); break;
                case 1: ops.push_back(make_gate(GateKind::RY, {a}, {ang(g)})); break;
                case 2: ops.push_back(make_gate(GateKind::RZ, {a}, {ang(g)})); break;
                case 3: ops.push_back(make_gate(GateKind::U3, {a}, {ang(g), ang(g), ang(g)})); break;
                case 4: ops.push_back(make_gate(g() % 2 ? GateKind::X : GateKind::H, {a})); break;
                case 5: case 6: ops.push_back(make_gate(GateKind::CNOT, {a, b})); break;
                case 7: ops.push_back(make_gate(GateKind::SWAP, {a, b})); break;
                case 8: ops.push_back(make_gate(GateKind::CR, {a, b}, {ang(g)})); break;
                case 9: ops.push_back(make_gate(GateKind::CZ, {a, b})); break;
                case 10: ops.push_back(controlled(make_gate(GateKind::RZ, {a}, {ang(g)}), {b})); break;
                default:
                    if (g() % 4 == 0)
                        ops.push_back(make_gate(GateKind::ISWAP, {a, b}, {ang(g)}));
                    else
                        ops.push_back(make_gate(GateKind::RY, {b}, {ang(g)}));
            }
        }
        const std::vector<Mode> modes = {fused(), fused().narrow(), fused().shared_from(1).threads(4),
                                         fused().narrow().shared_from(1).threads(3), fused_in_place(),
                                         gate_by_gate()};
        expect_modes_match(n, ops, modes, reference(n, ops), 1e-11, "n=" + std::to_string(n));
    }
}

// A deep circuit on a state of one tile is one group: the factors its blocks
// take out of many rotations (each about 0.7) stay within range.
TEST(EngineFusion, DeepGroupKeepsItsScale) {
    const int n = 12;
    std::vector<Op> ops;
    for (int d = 0; d < 300; ++d) {
        for (int q = 0; q < n; ++q) ops.push_back(make_gate(d % 2 ? GateKind::RY : GateKind::RX, {q}, {1.5 + 0.01 * q}));
        for (int q = d % 2; q + 1 < n; q += 2) ops.push_back(make_gate(GateKind::CNOT, {q, q + 1}));
    }
    const StateVector sv = run_in(fused(), n, ops);
    EXPECT_LT(max_diff(sv.data(), reference(n, ops)), 1e-10);
}

// A long program's planning lists are let go after its run: what the thread
// keeps for the next run stays within the cap, and the run is right. Runs of
// controlled phases cut the CNOTs into groups whose lists are each below the cap.
TEST(EngineFusion, LongProgramLeavesPlanningListsWithinCap) {
    const int n = 14;
    std::mt19937_64 g(7);
    std::vector<Op> ops{make_gate(GateKind::X, {0})};
    index_t want = 1;
    for (int group = 0; group < 20; ++group) {
        for (int k = 0; k < 3000; ++k) {
            const auto q = random_qubits(n, 2, g);
            ops.push_back(make_gate(GateKind::CNOT, {q[0], q[1]}));
            if (want >> q[0] & 1) want ^= index_t(1) << q[1];
        }
        for (int q = 0; q < 8; ++q) ops.push_back(make_gate(GateKind::CR, {q, q + 1}, {0.1 * (q + 1)}));
    }
    const StateVector sv = run_in(fused(), n, ops);
    EXPECT_NEAR(std::abs(sv.data()[want]), 1.0, 1e-12);
    EXPECT_LE(fusion::kept_scratch_bytes(), 2 * fusion::kKeepBytes);
}

// Blocks take the phase out of their diagonal steps; it goes into a dense gate
// of the group (here an H on qubit 0 or a U3 on qubit 1), or, with none,
// stays in the steps. Amplitudes, phase included, match the reference.
TEST(EngineFusion, BlockPhasesMatchReference) {
    std::mt19937_64 g(47);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int n : {8, 13})
        for (int extra = 0; extra < 3; ++extra) {
            std::vector<Op> ops;
            for (int d = 0; d < 6; ++d) {
                for (int q = 2; q < n; ++q)
                    ops.push_back(make_gate(d % 2 ? GateKind::RZ : GateKind::RY, {q}, {ang(g)}));
                for (int q = 2 + d % 2; q + 1 < n; q += 2) ops.push_back(make_gate(GateKind::CNOT, {q, q + 1}));
            }
            if (extra == 1) ops.push_back(make_gate(GateKind::H, {0}));
            if (extra == 2) ops.push_back(make_gate(GateKind::U3, {1}, {0.4, 1.0, -0.6}));
            const StateVector sv = run_in(fused(), n, ops);
            EXPECT_LT(max_diff(sv.data(), reference(n, ops)), 1e-12) << "n=" << n << " extra=" << extra;
        }
}

// The orderings of tile groups (with and without the cost model), register
// blocks and split blocks keep the order of every two items sharing a qubit
// (so no item passes a fixed one it shares a qubit with).
TEST(EngineFusion, GroupOrderKeepsDependencies) {
    std::mt19937_64 g(8);
    for (int trial = 0; trial < 200; ++trial) {
        const int count = 1 + int(g() % 60);
        std::vector<index_t> touch(count);
        std::vector<char> fixed(count);
        for (int i = 0; i < count; ++i) {
            touch[i] = (index_t(1) << (g() % 20)) | (g() % 3 ? index_t(1) << (g() % 20) : 0);
            fixed[i] = g() % 9 == 0;
        }
        const int cap = int(g() % 7);
        std::vector<int> work(count);
        for (int& w : work) w = 1 + int(g() % 4);
        const GroupCost cost{&work, g() % 2 ? ~index_t(0) : index_t(g())};
        GroupRules groups, cheaper, blocks, split;
        groups.low = 0xFF, groups.cap = cap, groups.fixed = &fixed, groups.qubits = 20;
        cheaper = groups, cheaper.cost = &cost;
        blocks.cap = cap, blocks.fixed = &fixed, blocks.lookahead = 7;
        split.low = 7, split.cap = std::min(cap, 3), split.seeds = 3, split.several_first = true;
        for (const GroupRules& rules : {groups, cheaper, blocks, split}) {
            const std::vector<std::size_t> order = group_order(touch, rules);
            ASSERT_EQ(int(order.size()), count);
            std::vector<int> pos(count, -1);
            for (int k = 0; k < count; ++k) {
                ASSERT_LT(order[k], std::size_t(count));
                ASSERT_EQ(pos[order[k]], -1);
                pos[order[k]] = k;
            }
            for (int i = 0; i < count; ++i)
                for (int j = i + 1; j < count; ++j)
                    if (touch[i] & touch[j]) {
                        EXPECT_LT(pos[i], pos[j]) << "trial " << trial;
                    }
        }
    }
}

// Each rule of the ordering changes which items a group takes.
TEST(EngineFusion, GroupOrderRules) {
    auto q = [](std::initializer_list<int> qs) {
        index_t t = 0;
        for (int x : qs) t |= index_t(1) << x;
        return t;
    };
    struct Case {
        const char* what;
        std::vector<index_t> touch;
        GroupRules rules;
        std::vector<std::size_t> order;
    };
    GroupRules cap1, cap1_short, cap2, spans, split, seeds, seeds_first;
    cap1.cap = 1;
    cap1_short = cap1, cap1_short.lookahead = 2;
    cap2.cap = 2;
    spans = cap2, spans.qubits = 4;
    split.low = 7, split.cap = 3;
    seeds = split, seeds.seeds = 3;
    seeds_first = seeds, seeds_first.several_first = true;
    const std::vector<index_t> x_then_ys{q({0}), q({1, 2}), q({1, 2}), q({1, 2})};
    const std::vector<index_t> ones_then_cnot{q({3}), q({4}), q({5}), q({6, 7})};
    const Case cases[] = {
        // The item on qubit 1 is left out, the later one on qubit 0 pulled forward.
        {"grown from the first", {q({0}), q({1}), q({0})}, cap1, {0, 2, 1}},
        {"looks two items ahead", {q({0}), q({1}), q({0})}, cap1_short, {0, 1, 2}},
        // The first item's qubit leaves no room for the pair; the span (1, 2) takes three items.
        {"items' own choice", x_then_ys, cap2, {0, 1, 2, 3}},
        {"span of neighbouring qubits", x_then_ys, spans, {1, 2, 3, 0}},
        // One-qubit gates fill a split block's three qubits, or a CNOT's qubits seed it.
        {"split, no seeds", ones_then_cnot, split, {0, 1, 2, 3}},
        {"seeds, most items first", ones_then_cnot, seeds, {0, 1, 2, 3}},
        {"seeds, gates on several qubits first", ones_then_cnot, seeds_first, {3, 0, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(group_order(c.touch, c.rules), c.order) << c.what;
}

// Layers of two-qubit gates on random pairs of 24 qubits from |0...0>, in
// groups of the 6 low qubits and 10 others: the cheaper plan takes fewer
// groups than the items' own order, and keeps every dependency.
TEST(EngineFusion, CheaperGroupPlanTakesFewerGroups) {
    std::mt19937_64 g(101);
    const int n = 24, cap = 10;
    const index_t low = 0x3F;
    std::vector<index_t> touch;
    for (int layer = 0; layer < 10; ++layer) {
        std::vector<int> perm(n);
        std::iota(perm.begin(), perm.end(), 0);
        std::shuffle(perm.begin(), perm.end(), g);
        for (int k = 0; k < n / 2; ++k) touch.push_back((index_t(1) << perm[2 * k]) | (index_t(1) << perm[2 * k + 1]));
    }
    const std::vector<char> fixed(touch.size(), 0);
    const std::vector<int> work(touch.size(), 4);
    const GroupCost cost{&work, ~index_t(0)};
    auto groups = [&](const std::vector<std::size_t>& order) {
        int count = 1;
        index_t high = 0;
        for (std::size_t k : order) {
            const index_t hi = touch[k] & ~low;
            if (popcount(high | hi) > cap) ++count, high = 0;
            high |= hi;
        }
        return count;
    };
    GroupRules rules;
    rules.low = low, rules.cap = cap, rules.fixed = &fixed, rules.qubits = n;
    const auto plain = group_order(touch, rules);
    rules.cost = &cost;
    const auto cheaper = group_order(touch, rules);
    EXPECT_LT(groups(cheaper), groups(plain));
    std::vector<std::size_t> pos(touch.size());
    for (std::size_t k = 0; k < cheaper.size(); ++k) pos[cheaper[k]] = k;
    for (std::size_t i = 0; i < touch.size(); ++i)
        for (std::size_t j = i + 1; j < touch.size(); ++j)
            if (touch[i] & touch[j]) {
                EXPECT_LT(pos[i], pos[j]);
            }
}

// A diagonal pass over many factors equals the factors applied one by one.
TEST(EngineFusion, FusedDiagonalEqualsSequential) {
    std::mt19937_64 g(3);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int n : {4, 13, 15}) {
        std::vector<kernels::DiagTerm> terms;
        auto init = random_state(n, g);
        auto ref = init;
        for (int r = 0; r < 40; ++r) {
            kernels::DiagTerm t;
            const int k = 1 + int(g() % 3);
            while (int(t.qs.size()) < k) {
                const int q = int(g() % n);
                if (std::find(t.qs.begin(), t.qs.end(), q) == t.qs.end()) t.qs.push_back(q);
            }
            for (index_t i = 0; i < (index_t(1) << k); ++i) t.d.push_back(std::polar(1.0, ang(g)));
            std::vector<cplx> m((index_t(1) << (2 * k)), 0.0);
            for (index_t i = 0; i < (index_t(1) << k); ++i) m[i * ((index_t(1) << k) + 1)] = t.d[i];
            ref::apply(ref, t.qs, {}, m);
            terms.push_back(t);
        }
        StateVector sv(n);
        std::copy(init.begin(), init.end(), sv.data());
        sv.apply_diagonal(terms);
        EXPECT_LT(max_diff(sv.data(), ref), 1e-12) << "n=" << n;
    }
}


// The path of each gate on a tile buffer follows the instruction set the
// options allow: rotation pairs (also two neighbouring one-qubit gates) only
// with AVX-512, the dense vector kernels with AVX2 or AVX-512, the gate
// kernels for the rest and without either, so no form the processor lacks is
// chosen.
TEST(EngineFusion, BufferPathsFollowTheInstructionSet) {
    using fusion::BufferPath;
    using vector_tiles::Isa;
    std::mt19937_64 g(61);
    const std::vector<Op> ops = {make_gate(GateKind::RY, {3}, {0.4}), make_gate(GateKind::RX, {5}, {1.2}),
                                 make_oracle({1, 4}, ref::random_unitary(4, g)), make_gate(GateKind::CNOT, {2, 6}),
                                 make_gate(GateKind::H, {0})};
    std::vector<Gate> gs;
    for (const Op& op : ops) {
        Gate k;
        ASSERT_TRUE(lower(op, k));
        gs.push_back(k);
    }
    const std::vector<std::pair<Isa, std::vector<BufferPath>>> want = {
        {Isa::avx512, {BufferPath::pair, BufferPath::dense2, BufferPath::kernel, BufferPath::dense1}},
        {Isa::avx2,
         {BufferPath::dense1, BufferPath::dense1, BufferPath::dense2, BufferPath::kernel, BufferPath::dense1}},
        {Isa::none, std::vector<BufferPath>(5, BufferPath::kernel)},
    };
    for (const auto& [isa, paths] : want) {
        std::vector<BufferPath> got;
        for (const auto& st : fusion::plan_buffer_steps(gs, 8, isa)) got.push_back(st.path);
        EXPECT_EQ(got, paths) << "isa " << int(isa);
    }
}

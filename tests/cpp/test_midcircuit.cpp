// Programs measured in the middle (run shot by shot): fused and gate by gate
// against a dense reference drawing the same random numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "velqor/fusion.hpp"
#include "velqor/machine.hpp"
#include "reference.hpp"

using namespace velqor;

namespace {

// Layers of gates on the qubits q, each followed by measurements into the bits c: single
// ones, groups of distinct qubits, a qubit measured twice in a row, two measurements into
// one bit; measured qubits are used again by the next layer.
std::vector<Op> random_program(const std::vector<QubitRef>& qs, int layers, const std::vector<CBitRef>& cs,
                               std::mt19937_64& g) {
    const int n = int(qs.size());
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    std::vector<Op> ops;
    auto pick = [&](int k) {
        std::vector<QubitRef> r;
        for (int i : random_qubits(n, k, g)) r.push_back(qs[i]);
        return r;
    };
    auto cbit = [&] { return cs[g() % cs.size()]; };
    for (int l = 0; l < layers; ++l) {
        for (int k = 0; k < 3 * n; ++k) {
            const auto q = pick(std::min(n, 3));
            switch (g() % 7) {
                case 0: ops.push_back(make_gate(GateKind::RY, {q[0]}, {ang(g)})); break;
                case 1: ops.push_back(make_gate(GateKind::H, {q[0]})); break;
                case 2: ops.push_back(make_gate(GateKind::RZ, {q[0]}, {ang(g)})); break;
                case 3: ops.push_back(make_gate(GateKind::CNOT, {q[0], q[1]})); break;
                case 4: ops.push_back(make_gate(GateKind::CR, {q[0], q[1]}, {ang(g)})); break;
                case 5: ops.push_back(make_gate(GateKind::U3, {q[1]}, {ang(g), ang(g), ang(g)})); break;
                default:
                    if (n >= 3) ops.push_back(make_gate(GateKind::TOFFOLI, {q[0], q[1], q[2]}));
                    break;
            }
        }
        switch (l % 4) {
            case 0: ops.push_back(make_measure(pick(1)[0], cbit())); break;
            case 1:
                for (const auto& q : pick(std::min(n, 4))) ops.push_back(make_measure(q, cbit()));
                break;
            case 2: {
                const auto q = pick(1)[0];
                ops.push_back(make_measure(q, cbit()));
                ops.push_back(make_measure(q, cbit()));
                break;
            }
            default: {
                const auto q = pick(std::min(n, 2));
                const auto c = cbit();
                ops.push_back(make_measure(q[0], c));
                ops.push_back(make_measure(q.back(), c));
            }
        }
    }
    return ops;
}

// One run of `ops` on a dense state: each measurement draws one number from `gen`
// and collapses the state.
std::vector<int> reference_run(std::vector<cplx> a, const std::vector<Op>& ops, int ncbits, std::mt19937_64& gen) {
    std::vector<int> cvals(ncbits, 0);
    for (const auto& op : ops) {
        if (!op.is_measure()) {
            ref::apply_op(a, op);
            continue;
        }
        const index_t m = index_t(1) << op.qubits[0];
        double p1 = 0;
        for (index_t i = 0; i < a.size(); ++i)
            if (i & m) p1 += std::norm(a[i]);
        const int v = std::generate_canonical<double, 53>(gen) < p1 ? 1 : 0;
        const double s = 1.0 / std::sqrt(v ? p1 : 1.0 - p1);
        for (index_t i = 0; i < a.size(); ++i) a[i] = (bool(i & m) == bool(v)) ? a[i] * s : 0.0;
        cvals[op.cbit] = v;
    }
    return cvals;
}

}  // namespace

// Seeded single runs and shot counts equal the reference's outcomes exactly, fused
// and gate by gate, from |0...0> and from a start state, on states small enough to
// run gate by gate, one tile and several tiles.
TEST(MidCircuit, SeededRunsMatchReference) {
    std::mt19937_64 g(31);
    for (int n : {3, 7, 12, 17})
        for (bool with_start : {false, true}) {
            const int ncbits = 6;
            QVM vm;
            vm.init();
            const auto q = refs_of(vm.alloc_qubits(n));
            const auto c = refs_of(vm.alloc_cbits(ncbits));
            QProg prog;
            const auto ops = random_program(q, n >= 12 ? 4 : 12, c, g);
            for (const auto& op : ops) prog.append(op);
            std::vector<cplx> start(index_t(1) << n, 0.0);
            start[0] = 1.0;
            if (with_start) {
                // the start amplitudes on the two highest qubits
                const auto amps = random_state(2, g);
                vm.init_state(amps, {q[n - 2], q[n - 1]});
                start[0] = 0.0;
                for (index_t r = 0; r < 4; ++r) start[r << (n - 2)] = amps[r];
            }
            const std::string where = "n=" + std::to_string(n) + " start=" + std::to_string(with_start);
            const std::uint64_t seed = g();
            const int shots = n >= 12 ? 3 : 40;
            std::mt19937_64 gen(seed);
            std::vector<std::vector<int>> want;
            for (int t = 0; t < shots; ++t) want.push_back(reference_run(start, ops, ncbits, gen));
            std::map<index_t, std::size_t> want_counts;
            for (const auto& v : want) {
                index_t k = 0;
                for (int j = 0; j < ncbits; ++j) k |= index_t(v[j]) << j;
                want_counts[k]++;
            }
            const std::vector<CBitRef>& all_bits = c;
            for (bool fused : {true, false}) {
                EngineOptions opt;
                opt.fusion = fused;
                opt.min_fused_qubits = 0;
                vm.set_engine_options(opt);
                seed_rng(seed);
                EXPECT_EQ(vm.directly_run(prog), want[0]) << where << " fused=" << fused;
                seed_rng(seed);
                const Counts counts = vm.run_shots(prog, all_bits, shots);
                EXPECT_EQ(Counts(want_counts.begin(), want_counts.end()), counts) << where << " fused=" << fused;
            }
        }
}

// Outcomes that are certain stay certain, also in a group and for a qubit measured twice.
TEST(MidCircuit, CertainOutcomes) {
    QVM vm;
    vm.init();
    auto q = refs_of(vm.alloc_qubits(13));
    const auto b = refs_of(vm.alloc_cbits(5));
    QProg p;
    p.append(make_gate(GateKind::X, {q[1]}));
    p.append(make_gate(GateKind::H, {q[2]}));
    p.append(make_gate(GateKind::CNOT, {q[2], q[12]}));
    p.append(make_measure(q[0], b[0]));   // 0
    p.append(make_measure(q[1], b[1]));   // 1
    p.append(make_measure(q[2], b[2]));   // random
    p.append(make_measure(q[12], b[3]));  // equals bit 2
    p.append(make_measure(q[12], b[4]));  // again
    p.append(make_gate(GateKind::X, {q[0]}));
    p.append(make_measure(q[0], b[0]));   // now 1
    seed_rng(5);
    const Counts c = vm.run_shots(p, b, 2000);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].first, 0b00011u);
    EXPECT_EQ(c[1].first, 0b11111u);
    EXPECT_NEAR(double(c[0].second) / 2000, 0.5, 0.05);
    // No shots: nothing is simulated, not even a state too large to hold.
    for (const auto& r : refs_of(vm.alloc_qubits(60))) q.push_back(r);
    QProg wide;
    for (const auto& r : q) wide.append(make_gate(GateKind::H, {r}));
    wide.append(make_measure(q[0], b[0]));
    wide.append(make_gate(GateKind::H, {q[0]}));
    EXPECT_TRUE(vm.run_shots(wide, {b[0]}, 0).empty());
    EXPECT_THROW(vm.run_shots(wide, {b[0]}, 1), MemoryError);
}

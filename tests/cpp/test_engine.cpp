// Engine kernels and the fused path against a plain dense reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "velqor/fusion.hpp"
#include "velqor/machine.hpp"
#include "velqor/statevector.hpp"
#include "velqor/vector_tiles.hpp"
#include "reference.hpp"

using namespace velqor;

namespace {

using ref::max_diff;

void ref_apply(std::vector<cplx>& a, const std::vector<int>& targets, const std::vector<int>& controls,
               const std::vector<cplx>& m) {
    ref::apply(a, targets, controls, m);
}
void ref_op(std::vector<cplx>& a, const Op& op) { ref::apply_op(a, op); }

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

// Options with the given changes.
EngineOptions options(bool fusion, bool vector_tiles = true, index_t stage = kern::kDefaultStageDistance) {
    EngineOptions o;
    o.fusion = fusion;
    o.vector_tiles = vector_tiles;
    o.stage_distance = stage;
    o.min_fused_qubits = 0;  // small states take the fused path too
    return o;
}

}  // namespace

// ---------------------------------------------------------------- kernel-case table

namespace {

// One gate: its matrix on `targets` (index bit j = targets[j]) under `controls`, the
// kernel call that applies it, and the same gate as operations for the run paths.
struct KernelCase {
    std::string name;
    int n;
    std::vector<int> targets, controls;
    ref::CVec m;
    std::function<void(StateVector&, index_t cmask)> kernel;
    std::vector<Op> ops;
    // Qubits with X before and after the gate (the run paths keep these X gates
    // pending, so flipped controls hold on 0 and flipped targets are conjugated).
    std::vector<int> flipped = {};
};

Op controlled(Op op, const std::vector<int>& controls) {
    op.add_controls(controls);
    return op;
}

// Dense, diagonal and X kernels on one target; dense (asymmetric), swap and iSWAP on two
// targets in both orders, also two far targets under a low control; dense oracles
// (and their adjoints) on one, two and three targets.
std::vector<KernelCase> kernel_cases() {
    std::vector<KernelCase> cases;
    std::mt19937_64 gu(41);
    // A random oracle on `t`, daggered or not, and the kernel of the block path.
    auto oracle_case = [&](int n, const std::vector<int>& t, const std::vector<int>& ctr, bool dagger) {
        const int dim = 1 << t.size();
        const ref::CVec u = ref::random_unitary(dim, gu);
        Op op = controlled(make_oracle(t, u), ctr);
        op.dagger = dagger;
        ref::CVec m(u.size());
        for (int r = 0; r < dim; ++r)
            for (int c = 0; c < dim; ++c) m[r * dim + c] = dagger ? std::conj(u[c * dim + r]) : u[r * dim + c];
        std::string name = "oracle" + std::to_string(t.size()) + (dagger ? "^dag" : "") + " n=" + std::to_string(n) + " q=";
        for (int q : t) name += std::to_string(q) + ",";
        name += " controls=" + std::to_string(ctr.size());
        cases.push_back({name, n, t, ctr, m,
                         [t, m](StateVector& s, index_t cm) {
                             if (t.size() == 3)
                                 kern::dense3(s.data(), s.num_qubits(), t.data(), m.data(), cm, s.exec());
                             else
                                 s.apply_matrixk(t, m, cm);
                         },
                         {op}});
    };
    for (int n : {5, 9, 15}) {
        const int mid = n / 2;
        const std::vector<std::pair<std::vector<int>, std::vector<int>>> sets = {
            {{0}, {}},          {{n - 1}, {1}},          {{mid, 0}, {}},          {{n - 1, 1}, {0, mid}},
            {{0, 1, 2}, {}},    {{2, 0, 1}, {n - 1}},    {{n - 1, 0, mid}, {}},   {{mid, n - 1, n - 3}, {1}},
            {{1, n - 2, 3}, {0, n - 1}}, {{n - 1, n - 2, n - 3}, {}}};
        for (std::size_t i = 0; i < sets.size(); ++i) {
            std::vector<int> all = sets[i].first;
            all.insert(all.end(), sets[i].second.begin(), sets[i].second.end());
            std::sort(all.begin(), all.end());
            if (std::unique(all.begin(), all.end()) == all.end())  // distinct qubits on this n
                oracle_case(n, sets[i].first, sets[i].second, i % 3 == 1);
        }
    }
    for (int n : {5, 9, 15}) {
        const int mid = n / 2;
        const std::vector<std::vector<int>> one_ctrl = {{}, {0}, {n - 1}, {1, mid + 1}, {1, mid + 1, n - 1}};
        for (int t : {0, 1, 2, mid, n - 1})
            for (const auto& ctr : one_ctrl) {
                if (std::find(ctr.begin(), ctr.end(), t) != ctr.end()) continue;
                const std::string where = " n=" + std::to_string(n) + " t=" + std::to_string(t) + " controls=" +
                                          std::to_string(ctr.size());
                const std::vector<double> u3{0.7, -0.4, 1.3};
                const Mat2 mu = matrix1(GateKind::U3, u3, false);
                cases.push_back({"U3" + where, n, {t}, ctr, ref::vec(mu),
                                 [t, mu](StateVector& s, index_t cm) { s.apply_matrix1(t, mu, cm); },
                                 {controlled(make_gate(GateKind::U3, {t}, u3), ctr)}});
                const Mat2 rz = matrix1(GateKind::RZ, {0.9}, false);
                cases.push_back({"RZ" + where, n, {t}, ctr, ref::vec(rz),
                                 [t, rz](StateVector& s, index_t cm) { s.apply_diag1(t, rz[0], rz[3], cm); },
                                 {controlled(make_gate(GateKind::RZ, {t}, {0.9}), ctr)}});
                const Mat2 x = matrix1(GateKind::X, {}, false);
                cases.push_back({"X" + where, n, {t}, ctr, ref::vec(x),
                                 [t](StateVector& s, index_t cm) { s.apply_x(t, cm); },
                                 {controlled(make_gate(GateKind::X, {t}), ctr)}});
            }
        // (pair, controls): low pairs, a low and a high target, two far targets under a low control
        const std::vector<std::pair<std::pair<int, int>, std::vector<int>>> pairs = {
            {{1, 2}, {}},         {{2, 1}, {n - 1}},        {{0, n - 1}, {}},         {{n - 1, 0}, {1}},
            {{n - 2, n - 1}, {0}}, {{n - 1, n - 3}, {0}},   {{n - 1, n - 3}, {1, 2}}, {{1, mid}, {0, 3}},
            {{mid, n - 1}, {}},    {{0, n - 1}, {1, 2, 3}}};
        for (const auto& [pq, ctr] : pairs) {
            const auto [a, b] = pq;
            if (std::find(ctr.begin(), ctr.end(), a) != ctr.end() || std::find(ctr.begin(), ctr.end(), b) != ctr.end())
                continue;
            const std::string where = " n=" + std::to_string(n) + " q=" + std::to_string(a) + "," +
                                      std::to_string(b) + " controls=" + std::to_string(ctr.size());
            // An asymmetric two-qubit unitary as gates, and its matrix from the reference.
            const std::vector<Op> local = {make_gate(GateKind::U3, {0}, {0.7, -0.4, 1.3}),
                                           make_gate(GateKind::RY, {1}, {1.1}), make_gate(GateKind::CNOT, {0, 1}),
                                           make_gate(GateKind::RZ, {1}, {0.3}),
                                           make_gate(GateKind::U3, {0}, {-1.2, 0.5, 2.0})};
            ref::CVec m;
            Mat4 m4;
            {
                ref::CVec cols(16, 0.0);
                for (int j = 0; j < 4; ++j) {
                    ref::CVec e(4, 0.0);
                    e[j] = 1.0;
                    for (const Op& op : local) ref::apply_op(e, op);
                    for (int i = 0; i < 4; ++i) cols[i * 4 + j] = e[i];
                }
                m = cols;
                std::copy(m.begin(), m.end(), m4.begin());
            }
            std::vector<Op> ops;
            for (Op op : local) {
                for (int& q : op.qubits) q = q == 0 ? a : b;
                ops.push_back(controlled(op, ctr));
            }
            cases.push_back({"dense2" + where, n, {a, b}, ctr, m,
                             [a, b, m4](StateVector& s, index_t cm) { s.apply_matrix2(a, b, m4, cm); }, ops});
            const Mat4 sw = matrix2(GateKind::SWAP, {}, false);
            cases.push_back({"SWAP" + where, n, {a, b}, ctr, ref::vec(sw),
                             [a, b](StateVector& s, index_t cm) { s.apply_swap(a, b, cm); },
                             {controlled(make_gate(GateKind::SWAP, {a, b}), ctr)}});
            const Mat4 isw = matrix2(GateKind::ISWAP, {0.8}, false);
            cases.push_back({"ISWAP" + where, n, {a, b}, ctr, ref::vec(isw),
                             [a, b, isw](StateVector& s, index_t cm) { s.apply_matrix2(a, b, isw, cm); },
                             {controlled(make_gate(GateKind::ISWAP, {a, b}, {0.8}), ctr)}});
        }
    }
    // Every case again with X before and after on its first target and every other control.
    const std::size_t plain = cases.size();
    for (std::size_t i = 0; i < plain; ++i) {
        KernelCase c = cases[i];
        c.flipped = {c.targets[0]};
        for (std::size_t j = 0; j < c.controls.size(); j += 2) c.flipped.push_back(c.controls[j]);
        std::vector<Op> ops;
        for (int q : c.flipped) ops.push_back(make_gate(GateKind::X, {q}));
        ops.insert(ops.end(), c.ops.begin(), c.ops.end());
        for (int q : c.flipped) ops.push_back(make_gate(GateKind::X, {q}));
        c.ops = ops;
        c.name = "flipped " + c.name;
        cases.push_back(std::move(c));
    }
    return cases;
}

// Engine modes a case runs in: the kernel itself, gate by gate, fused (with and
// without the vector tiles); uncontrolled cases also through the vector kernel on
// the whole buffer.
enum class Mode { kernel, plain, fused, fused_plain_tiles, vector };

// Settings each mode runs with: the defaults; far streams staged (distance
// lowered to 8 amplitudes: staged copies, and the chunked path where a low qubit
// is involved); the generic kernels (also staged); on the smallest states,
// threads (an odd count: uneven pieces) and one thread set explicitly (sums in
// slices, worked in turn).
std::vector<std::pair<std::string, EngineOptions>> settings() {
    std::vector<std::pair<std::string, EngineOptions>> r;
    EngineOptions o;
    r.emplace_back("default", o);
    o.stage_distance = 8;
    r.emplace_back("staged", o);
    o.generic_kernels = true;
    r.emplace_back("staged generic", o);
    o.stage_distance = kern::kDefaultStageDistance;
    r.emplace_back("generic", o);
    o.generic_kernels = false;
    o.parallel_threshold = 1;
    o.threads = 3;
    r.emplace_back("threads", o);
    o.threads = 1;
    r.emplace_back("one thread", o);
    return r;
}

}  // namespace

// One test per setting, so the settings run side by side.
class EngineKernelModes : public ::testing::TestWithParam<int> {};

TEST_P(EngineKernelModes, EveryCaseInEveryMode) {
    std::mt19937_64 g(5);
    const auto cases = kernel_cases();
    ASSERT_GT(cases.size(), 400u);
    const auto all = settings();
    const std::vector<std::pair<std::string, EngineOptions>> sets = {all[std::size_t(GetParam())]};
    for (const KernelCase& c : cases) {
        const auto init = random_state(c.n, g);
        auto want = init;
        const ref::CVec x = ref::vec(matrix1(GateKind::X, {}, false));
        for (int q : c.flipped) ref::apply(want, {q}, {}, x);
        ref::apply(want, c.targets, c.controls, c.m);
        for (int q : c.flipped) ref::apply(want, {q}, {}, x);
        index_t cm = 0;
        for (int q : c.controls) cm |= index_t(1) << q;
        for (Mode mode : {Mode::kernel, Mode::plain, Mode::fused, Mode::fused_plain_tiles, Mode::vector})
            for (const auto& [set_name, set] : sets) {
                if (mode == Mode::vector && (cm != 0 || !c.flipped.empty() || set_name != "default")) continue;
                EngineOptions opt = set;
                opt.fusion = mode == Mode::fused || mode == Mode::fused_plain_tiles;
                opt.min_fused_qubits = 0;
                opt.vector_tiles = mode != Mode::fused_plain_tiles;
                StateVector sv(c.n, opt);
                std::copy(init.begin(), init.end(), sv.data());
                if (mode == Mode::kernel) {
                    for (int q : c.flipped) sv.apply_x(q);
                    c.kernel(sv, cm);
                    for (int q : c.flipped) sv.apply_x(q);
                } else if (mode == Mode::vector) {
                    if (c.targets.size() == 3) continue;  // no such vector kernel
                    const vtile::Isa isa = vtile::isa_for(opt);
                    if (isa == vtile::Isa::none) continue;  // no AVX2 here
                    if (c.targets.size() == 1) {
                        Mat2 m2;
                        std::copy(c.m.begin(), c.m.end(), m2.begin());
                        vtile::dense1(sv.data(), c.n, c.targets[0], m2, isa);
                    } else {
                        Mat4 m4;
                        std::copy(c.m.begin(), c.m.end(), m4.begin());
                        vtile::dense2(sv.data(), c.n, c.targets[0], c.targets[1], m4, isa);
                    }
                } else {
                    run_ops(sv, c.ops);
                }
                EXPECT_LT(max_diff(sv.data(), want), 1e-12) << c.name << " mode=" << int(mode) << " " << set_name;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, EngineKernelModes, ::testing::Range(0, int(settings().size())));

// Random circuits: the fused path (also threaded from the smallest states on),
// the plain path (also with far streams staged) and the reference agree, also
// on states large enough for tiles.
TEST(EngineFusion, RandomCircuitsMatchPlainPathAndReference) {
    std::mt19937_64 g(11);
    for (int n : {3, 6, 11, 16}) {
        const auto ops = random_ops(n, n >= 16 ? 120 : 250, g);
        std::vector<cplx> ref(index_t(1) << n, 0.0);
        ref[0] = 1.0;
        for (const auto& op : ops) ref_op(ref, op);
        for (int mode = 0; mode < 4; ++mode) {
            EngineOptions opt = options(mode != 1 && mode != 2, true, mode == 2 ? 16 : kern::kDefaultStageDistance);
            if (mode == 3) opt.parallel_threshold = 1, opt.threads = 3;
            StateVector sv(n, opt);
            run_ops(sv, ops);
            EXPECT_LT(max_diff(sv.data(), ref), 1e-11) << "n=" << n << " mode=" << mode;
        }
    }
}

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
        std::vector<cplx> ref(index_t(1) << n, 0.0);
        ref[0] = 1.0;
        for (const auto& op : ops)
            for (const auto& e : expand(op)) ref_op(ref, e);
        for (int mode = 0; mode < 4; ++mode)
            for (bool relabel : {true, false}) {
                EngineOptions opt = options(mode != 0, mode != 2);
                opt.relabel = relabel;
                if (mode == 3) opt.parallel_threshold = index_t(1) << 8;  // threads from 8 qubits on
                StateVector sv(n, opt);
                run_ops(sv, ops);
                EXPECT_LT(max_diff(sv.data(), ref), 1e-11) << "n=" << n << " mode=" << mode << " relabel=" << relabel;
            }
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
    std::vector<cplx> ref(index_t(1) << n, 0.0);
    ref[0] = 1.0;
    for (const auto& op : ops) ref_op(ref, op);
    for (bool relabel : {true, false}) {
        EngineOptions opt = options(true, true);
        opt.relabel = relabel;
        StateVector sv(n, opt);
        run_ops(sv, ops);
        EXPECT_LT(max_diff(sv.data(), ref), 1e-11) << "relabel=" << relabel;
    }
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
        std::vector<cplx> ref(index_t(1) << n, 0.0);
        ref[0] = 1.0;
        for (const auto& op : mixed) ref_op(ref, op);
        StateVector plain(n, options(false));
        run_ops(plain, mixed);
        EXPECT_LT(max_diff(plain.data(), ref), 1e-11) << "n=" << n << " gate by gate";
        const std::vector<cplx> by_gate(plain.data(), plain.data() + plain.size());
        for (int mode = 0; mode < 6; ++mode) {
            EngineOptions opt = options(true, mode != 1, mode == 2 ? 16 : kern::kDefaultStageDistance);
            if (mode == 3) opt.parallel_threshold = index_t(1) << 62;  // one thread
            if (mode == 4) opt.generic_kernels = true;
            opt.wide = mode != 5;  // 5: the 256-bit forms, chunks interleaved
            StateVector sv(n, opt);
            run_ops(sv, mixed);
            EXPECT_LT(max_diff(sv.data(), ref), 1e-11) << "n=" << n << " mode=" << mode;
            EXPECT_LT(max_diff(sv.data(), by_gate), 1e-11) << "n=" << n << " mode=" << mode;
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
        std::vector<cplx> ref(index_t(1) << n, 0.0);
        ref[0] = 1.0;
        for (const auto& op : ops) ref_op(ref, op);
        for (int mode = 0; mode < 4; ++mode) {
            EngineOptions opt = options(mode != 2, mode == 0 || mode == 3);
            opt.threads = mode == 3 ? 1 : 4;
            StateVector sv(n, opt);
            run_ops(sv, ops);
            EXPECT_LT(max_diff(sv.data(), ref), 1e-12) << "n=" << n << " mode=" << mode;
        }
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
    // Far pairs: no tile holds every qubit the gates pair up, so on one thread
    // the state is worked as one tile, its chunks straight from and to it.
    circuits.emplace_back();
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int q = 0; q < n; ++q) circuits.back().push_back(make_gate(GateKind::H, {q}));
    for (int q = 0; q < n / 2; ++q) circuits.back().push_back(make_gate(GateKind::CNOT, {q, n - 1 - q}));
    for (int q = 0; q < n; ++q) circuits.back().push_back(make_gate(GateKind::RY, {q}, {ang(g)}));
    for (std::size_t c = 0; c < circuits.size(); ++c) {
        std::vector<cplx> ref(index_t(1) << n, 0.0);
        ref[0] = 1.0;
        for (const auto& op : circuits[c]) ref_op(ref, op);
        for (int mode = 0; mode < 3; ++mode) {
            EngineOptions opt = options(mode != 2);
            opt.threads = mode == 1 ? 1 : 4;
            StateVector sv(n, opt);
            run_ops(sv, circuits[c]);
            EXPECT_LT(max_diff(sv.data(), ref), 1e-12) << "circuit " << c << " mode=" << mode;
        }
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
        std::vector<cplx> ref(index_t(1) << n, 0.0);
        ref[0] = 1.0;
        for (const auto& op : ops) ref_op(ref, op);
        for (int mode = 0; mode < 4; ++mode) {
            EngineOptions opt = options(mode != 2, mode != 1);
            opt.parallel_threshold = 1;  // threads from the smallest states on
            opt.threads = mode == 3 ? 1 : 3;
            StateVector sv(n, opt);
            run_ops(sv, ops);
            EXPECT_LT(max_diff(sv.data(), ref), 1e-11) << "n=" << n << " mode=" << mode;
        }
    }
}

// The two-rotation kernel for every shape pair (real, diagonal, imaginary
// corners, dense), with and without the CNOT, qubits in both orders.
TEST(EngineKernels, RotationPairsMatchReference) {
    std::mt19937_64 g(31);
    const Mat2 shapes[4] = {matrix1(GateKind::RY, {0.7}, false), matrix1(GateKind::RZ, {-1.1}, false),
                            matrix1(GateKind::RX, {2.3}, false), matrix1(GateKind::U3, {0.4, 1.0, -0.6}, false)};
    const int n = 7;
    for (const auto& [qa, qb] : std::vector<std::pair<int, int>>{{2, 3}, {5, 2}, {6, 4}, {3, 6}})
        for (int sa = 0; sa < 4; ++sa)
            for (int sb = 0; sb < 4; ++sb)
                for (bool cnot : {false, true}) {
                    const auto init = random_state(n, g);
                    auto want = init;
                    ref::apply(want, {qa}, {}, ref::vec(shapes[sa]));
                    ref::apply(want, {qb}, {}, ref::vec(shapes[sb]));
                    if (cnot) ref::apply(want, {qb}, {qa}, ref::vec(matrix1(GateKind::X, {}, false)));
                    std::vector<cplx> got(init);
                    if (!vtile::has_pair(n, qa, qb, vtile::isa_for(EngineOptions{}))) GTEST_SKIP() << "no AVX-512";
                    vtile::pair(got.data(), n, qa, qb, shapes[sa], shapes[sb], cnot);
                    EXPECT_LT(max_diff(got.data(), want), 1e-13) << qa << "," << qb << " " << sa << sb << cnot;
                }
    EXPECT_FALSE(vtile::has_pair(n, 1, 3, vtile::Isa::avx512));  // qubit below 2: not here
}

// The buffer kernels on every qubit and ordered qubit pair (qubits 0 and 1
// included) with matrices of no symmetry, in their 512- and 256-bit forms.
TEST(EngineKernels, VectorKernelsOnEveryQubitMatchReference) {
    std::mt19937_64 g(41);
    for (bool wide : {true, false}) {
        EngineOptions opt;
        opt.wide = wide;
        const vtile::Isa isa = vtile::isa_for(opt);
        if (isa == vtile::Isa::none) GTEST_SKIP() << "no AVX2";
        for (int n : {1, 2, 3, 6}) {
            for (int t = 0; t < n; ++t) {
                const ref::CVec m = ref::random_matrix(2, g);
                Mat2 m2;
                std::copy(m.begin(), m.end(), m2.begin());
                const auto init = random_state(n, g);
                auto want = init;
                ref::apply(want, {t}, {}, m);
                std::vector<cplx> got(init);
                vtile::dense1(got.data(), n, t, m2, isa);
                EXPECT_LT(max_diff(got.data(), want), 1e-12) << "n=" << n << " t=" << t << " wide=" << wide;
            }
            for (int q0 = 0; q0 < n; ++q0)
                for (int q1 = 0; q1 < n; ++q1) {
                    if (q0 == q1) continue;
                    const ref::CVec m = ref::random_matrix(4, g);
                    Mat4 m4;
                    std::copy(m.begin(), m.end(), m4.begin());
                    const auto init = random_state(n, g);
                    auto want = init;
                    ref::apply(want, {q0, q1}, {}, m);
                    std::vector<cplx> got(init);
                    vtile::dense2(got.data(), n, q0, q1, m4, isa);
                    EXPECT_LT(max_diff(got.data(), want), 1e-12)
                        << "n=" << n << " q=" << q0 << "," << q1 << " wide=" << wide;
                }
        }
    }
}

// Block sequences (one-qubit steps of every shape and CNOTs among four random
// qubits >= 2, in random order) against the reference; blocks on a qubit
// below 2 or on a qubit twice are refused.
TEST(EngineKernels, BlockStepsMatchReference) {
    std::mt19937_64 g(43);
    const Mat2 shapes[5] = {matrix1(GateKind::RY, {0.7}, false), matrix1(GateKind::RZ, {-1.1}, false),
                            matrix1(GateKind::RX, {2.3}, false), matrix1(GateKind::U3, {0.4, 1.0, -0.6}, false),
                            matrix1(GateKind::X, {}, false)};
    const ref::CVec x = ref::vec(matrix1(GateKind::X, {}, false));
    for (int trial = 0; trial < 60; ++trial) {
        const int n = 6 + int(g() % 4);
        std::vector<int> pool;
        for (int q = 2; q < n; ++q) pool.push_back(q);
        std::shuffle(pool.begin(), pool.end(), g);
        const int qs[4] = {pool[0], pool[1], pool[2], pool[3]};
        const auto init = random_state(n, g);
        auto want = init;
        std::vector<vtile::Step> steps;
        for (int s = 0; s < 12; ++s) {
            const int a = int(g() % 4);
            if (g() % 3 == 0) {
                int b = int(g() % 3);
                b += b >= a;
                steps.push_back({vtile::Step::Cnot, a, b, {}});
                ref::apply(want, {qs[b]}, {qs[a]}, x);
            } else {
                const int k = int(g() % 6);
                Mat2 m;
                if (k < 5) {
                    m = shapes[k];
                } else {  // no symmetry, kept near unit size
                    const ref::CVec r = ref::random_matrix(2, g);
                    for (int e = 0; e < 4; ++e) m[e] = r[e] * 0.5;
                }
                steps.push_back({vtile::Step::One, a, 0, m});
                ref::apply(want, {qs[a]}, {}, ref::vec(m));
            }
        }
        const auto b = vtile::make_block(qs, steps);
        if (!b) GTEST_SKIP() << "no AVX-512";
        std::vector<cplx> got(init);
        vtile::block4(got.data(), n, *b);
        double scale = 1.0;
        for (const cplx& v : want) scale = std::max(scale, std::abs(v));
        EXPECT_LT(max_diff(got.data(), want), 1e-12 * scale) << "trial " << trial;
    }
    const int low[4] = {1, 2, 3, 4}, twice[4] = {2, 3, 3, 4};
    EXPECT_EQ(vtile::make_block(low, {}), nullptr);
    EXPECT_EQ(vtile::make_block(twice, {}), nullptr);
}

// Split blocks: steps of every kind (one-qubit steps of every shape and X on
// lanes and registers, CNOTs and controlled phases between any two of the six
// block qubits) in random order against the reference, the buffer moved into
// split layout and back; with `phase`, the factor taken out is multiplied back.
TEST(EngineKernels, SplitBlockStepsMatchReference) {
    std::mt19937_64 g(53);
    // rotations by small and large angles and reflections, real and with
    // imaginary corners (factors taken out of either row, either sign), H, X
    const double lo = 0.3, hi = std::sqrt(1.0 - lo * lo);
    const cplx j(0.0, 1.0);
    const Mat2 shapes[11] = {matrix1(GateKind::RY, {0.7}, false),  matrix1(GateKind::RZ, {-1.1}, false),
                             matrix1(GateKind::RX, {2.3}, false),  matrix1(GateKind::U3, {0.4, 1.0, -0.6}, false),
                             matrix1(GateKind::X, {}, false),      matrix1(GateKind::RY, {2.9}, false),
                             matrix1(GateKind::RX, {-0.5}, false), matrix1(GateKind::H, {}, false),
                             Mat2{lo, hi, hi, -lo},                Mat2{hi, j * lo, j * lo, -hi},
                             Mat2{lo, j * hi, -j * hi, lo}};
    const ref::CVec x = ref::vec(matrix1(GateKind::X, {}, false));
    for (int trial = 0; trial < 120; ++trial) {
        const int n = 6 + int(g() % 4);
        std::vector<int> pool;
        for (int q = 3; q < n; ++q) pool.push_back(q);
        std::shuffle(pool.begin(), pool.end(), g);
        const int qs[3] = {pool[0], pool[1], pool[2]};
        const int where[6] = {0, 1, 2, qs[0], qs[1], qs[2]};
        const auto init = random_state(n, g);
        auto want = init;
        std::vector<vtile::Step> steps;
        for (int s = 0; s < 16; ++s) {
            const int a = int(g() % 6);
            int b = int(g() % 5);
            b += b >= a;
            const int kind = int(g() % 6);
            if (kind == 0) {
                steps.push_back({vtile::Step::Cnot, a, b, {}});
                ref::apply(want, {where[b]}, {where[a]}, x);
            } else if (kind == 5) {  // Toffoli: controls a and c, target b
                int c = int(g() % 6);
                while (c == a || c == b) c = (c + 1) % 6;
                steps.push_back({vtile::Step::Ccx, a, b, {}, {}, c});
                ref::apply(want, {where[b]}, {where[a], where[c]}, x);
            } else if (kind == 4) {  // a dense two-qubit matrix, lane and register qubits in either order
                const ref::CVec r = ref::random_unitary(4, g);
                Mat4 m4;
                std::copy(r.begin(), r.end(), m4.begin());
                steps.push_back({vtile::Step::Two, a, b, {}, m4});
                ref::apply(want, {where[a], where[b]}, {}, r);
            } else if (kind == 1) {
                const cplx f = std::polar(1.0, 0.3 + s);
                steps.push_back({vtile::Step::Phase, a, b, Mat2{1.0, 0.0, 0.0, f}});
                ref::apply(want, {where[b]}, {where[a]}, {1.0, 0.0, 0.0, f});
            } else {
                const int k = int(g() % 12);
                Mat2 m;
                if (k < 11) {
                    m = shapes[k];
                } else {  // no symmetry, kept near unit size
                    const ref::CVec r = ref::random_matrix(2, g);
                    for (int e = 0; e < 4; ++e) m[e] = r[e] * 0.5;
                }
                steps.push_back({vtile::Step::One, a, 0, m});
                ref::apply(want, {where[a]}, {}, ref::vec(m));
            }
        }
        const bool take_phase = trial % 2;
        cplx phase = 1.0;
        const auto b = vtile::make_split_block(qs, steps, take_phase ? &phase : nullptr);
        if (!b) GTEST_SKIP() << "no AVX-512";
        std::vector<cplx> split(init.size()), got(init.size());
        const index_t zero = 0, len = index_t(1) << n;
        vtile::gather_split(split.data(), init.data(), &zero, 1, len);
        // amplitude 8g + j: real part at double 16g + j, imaginary part at 16g + 8 + j
        const double* d = reinterpret_cast<const double*>(split.data());
        EXPECT_EQ(d[16 + 3], init[11].real());
        EXPECT_EQ(d[16 + 8 + 3], init[11].imag());
        vtile::split_block(split.data(), n, *b);
        vtile::scatter_split(got.data(), split.data(), &zero, 1, len);
        for (cplx& v : got) v *= phase;
        double scale = 1.0;
        for (const cplx& v : want) scale = std::max(scale, std::abs(v));
        EXPECT_LT(max_diff(got.data(), want), 1e-12 * scale) << "trial " << trial;
    }
    const int low[3] = {2, 3, 4}, twice[3] = {3, 4, 4};
    EXPECT_EQ(vtile::make_split_block(low, {}), nullptr);
    EXPECT_EQ(vtile::make_split_block(twice, {}), nullptr);
    const int fine[3] = {3, 4, 5};
    EXPECT_EQ(vtile::make_split_block(fine, {{vtile::Step::Cnot, 2, 2, {}}}), nullptr);
    EXPECT_EQ(vtile::make_split_block(fine, {{vtile::Step::One, 6, 0, {}}}), nullptr);
    EXPECT_EQ(vtile::make_split_block(fine, {{vtile::Step::Two, 1, 1, {}, {}}}), nullptr);
    EXPECT_EQ(vtile::make_split_block(fine, {{vtile::Step::Ccx, 1, 2, {}, {}, 1}}), nullptr);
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
        std::vector<cplx> ref(index_t(1) << n, 0.0);
        ref[0] = 1.0;
        for (const auto& op : ops) ref_op(ref, op);
        for (int mode = 0; mode < 5; ++mode) {
            EngineOptions opt = options(mode != 4, mode != 3);
            opt.wide = mode != 1;
            if (mode == 2) opt.parallel_threshold = 1, opt.threads = 4;
            StateVector sv(n, opt);
            run_ops(sv, ops);
            EXPECT_LT(max_diff(sv.data(), ref), 1e-11) << "n=" << n << " mode=" << mode;
        }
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
    std::vector<cplx> ref(index_t(1) << n, 0.0);
    ref[0] = 1.0;
    for (const auto& op : ops) ref_op(ref, op);
    StateVector sv(n, options(true));
    run_ops(sv, ops);
    EXPECT_LT(max_diff(sv.data(), ref), 1e-10);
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
            std::vector<cplx> ref(index_t(1) << n, 0.0);
            ref[0] = 1.0;
            for (const auto& op : ops) ref_op(ref, op);
            StateVector sv(n, options(true));
            run_ops(sv, ops);
            EXPECT_LT(max_diff(sv.data(), ref), 1e-12) << "n=" << n << " extra=" << extra;
        }
}

// Reordered items (the orders of tiles and of tile groups) keep the order of
// every two items sharing a qubit, and no item passes a fixed one it shares a
// qubit with.
TEST(EngineFusion, TileOrderKeepsDependencies) {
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
        const std::vector<std::size_t> orders[2] = {vtile::tile_order(touch, fixed, 0xFF, cap),
                                                    group_order(touch, fixed, 0xFF, cap, 20)};
        for (const auto& order : orders) {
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

// A diagonal pass over many factors equals the factors applied one by one.
TEST(EngineFusion, FusedDiagonalEqualsSequential) {
    std::mt19937_64 g(3);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int n : {4, 13, 15}) {
        std::vector<kern::DiagTerm> terms;
        auto init = random_state(n, g);
        auto ref = init;
        for (int r = 0; r < 40; ++r) {
            kern::DiagTerm t;
            const int k = 1 + int(g() % 3);
            while (int(t.qs.size()) < k) {
                const int q = int(g() % n);
                if (std::find(t.qs.begin(), t.qs.end(), q) == t.qs.end()) t.qs.push_back(q);
            }
            for (index_t i = 0; i < (index_t(1) << k); ++i) t.d.push_back(std::polar(1.0, ang(g)));
            std::vector<cplx> m((index_t(1) << (2 * k)), 0.0);
            for (index_t i = 0; i < (index_t(1) << k); ++i) m[i * ((index_t(1) << k) + 1)] = t.d[i];
            ref_apply(ref, t.qs, {}, m);
            terms.push_back(t);
        }
        StateVector sv(n);
        std::copy(init.begin(), init.end(), sv.data());
        sv.apply_diagonal(terms);
        EXPECT_LT(max_diff(sv.data(), ref), 1e-12) << "n=" << n;
    }
}

// Marginals over identity, contiguous (also the lowest qubits), permuted and
// scattered qubit lists, in every setting.
TEST(EngineProbabilities, MarginalsMatchReference) {
    std::mt19937_64 g(9);
    const int n = 15;
    const auto init = random_state(n, g);
    std::vector<int> identity(n);
    for (int q = 0; q < n; ++q) identity[q] = q;
    const std::vector<int> first13(identity.begin(), identity.begin() + 13);  // wide key range
    const std::vector<std::vector<int>> lists = {{},     {0},       {14},      {0, 1},        {1, 0},   {0, 1, 2},
                                                 {0, 1, 2, 3}, {3, 4, 5}, {5, 4, 3}, {13, 0, 7, 2}, identity, first13};
    for (const auto& [set_name, set] : settings())
    for (const auto& qs : lists) {
        StateVector sv(n, set);
        std::copy(init.begin(), init.end(), sv.data());
        const auto p = sv.probabilities(qs);
        std::vector<double> ref(index_t(1) << qs.size(), 0.0);
        for (index_t i = 0; i < sv.size(); ++i) {
            index_t key = 0;
            for (std::size_t j = 0; j < qs.size(); ++j) key |= ((i >> qs[j]) & 1) << j;
            ref[key] += std::norm(init[i]);
        }
        ASSERT_EQ(p.size(), ref.size());
        for (std::size_t r = 0; r < ref.size(); ++r) EXPECT_NEAR(p[r], ref[r], 1e-13) << set_name << " key " << r;
    }
}

// Sums over a state are taken in slices fixed by its size: the marginals are
// the same, bit for bit, with any thread count (one included) once threads may
// be used.
TEST(EngineProbabilities, MarginalsSameWithAnyThreadCount) {
    std::mt19937_64 g(13);
    const int n = 16;
    const auto init = random_state(n, g);
    const std::vector<std::vector<int>> lists = {{}, {0}, {0, 1, 2}, {3, 4, 5}, {15, 0, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    for (const auto& qs : lists) {
        std::vector<double> first;
        for (int threads : {1, 2, 3, 8}) {
            EngineOptions o;
            o.parallel_threshold = 1;
            o.threads = threads;
            StateVector sv(n, o);
            std::copy(init.begin(), init.end(), sv.data());
            const auto p = sv.probabilities(qs);
            if (first.empty()) first = p;
            EXPECT_EQ(p, first) << "threads " << threads << ", " << qs.size() << " qubits";
        }
    }
}

// The thread pool: every index of the range is worked exactly once, for
// uneven ranges and thread counts, from inside a share (the caller alone) and
// from several threads of the process at once.
TEST(EngineThreads, DriveCoversEveryIndexOnce) {
    auto check = [](index_t count, int threads) {
        std::vector<std::atomic<int>> seen(count);
        std::atomic<int> inner{0};
        kern::drive(count, threads, [&](index_t b, index_t e) {
            for (index_t i = b; i < e; ++i) seen[i].fetch_add(1);
            kern::drive(index_t(10), threads, [&](index_t ib, index_t ie) { inner += int(ie - ib); });
        });
        int wrong = 0;
        for (auto& s : seen) wrong += s.load() != 1;
        return wrong == 0 && inner.load() % 10 == 0 && inner.load() > 0;
    };
    for (index_t count : {1, 2, 7, 64, 1001})
        for (int threads : {2, 3, 8, 16}) EXPECT_TRUE(check(count, threads)) << count << " " << threads;
    std::vector<std::thread> callers;
    std::atomic<int> bad{0};
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int k = 0; k < 50; ++k) bad += !check(index_t(97 + k), 2 + k % 5);
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

// Collapse keeps the chosen half, renormalized, and reports its probability.
TEST(EngineProbabilities, Collapse) {
    std::mt19937_64 g(2);
    StateVector sv(6);
    const auto init = random_state(6, g);
    std::copy(init.begin(), init.end(), sv.data());
    const double p1 = sv.probabilities({4})[1];
    EXPECT_NEAR(sv.collapse(4, 1), p1, 1e-14);
    const auto p = sv.probabilities({4});
    EXPECT_NEAR(p[1], 1.0, 1e-12);
    EXPECT_NEAR(p[0], 0.0, 1e-15);
}

// The sampler: shot count, bit order (key bit j = qubits[j], or the given key
// masks), outcomes only where the state has weight, and frequencies near the
// probabilities, for few shots (drawn one by one) and many (one multinomial).
TEST(EngineSampling, CountsFollowTheDistribution) {
    const int n = 4;
    StateVector sv(n);
    // |psi> = sqrt(.5)|0001> + sqrt(.3)|0100> + sqrt(.2)|1101>  (qubit 0 least significant)
    sv.data()[0] = 0.0;
    sv.data()[0b0001] = std::sqrt(0.5);
    sv.data()[0b0100] = std::sqrt(0.3);
    sv.data()[0b1101] = std::sqrt(0.2);
    seed_rng(17);
    for (long long shots : {5LL, 12LL, 20000LL}) {
        // qubits (2, 0): key bit 0 = qubit 2, bit 1 = qubit 0
        const Counts c = sample_counts(sv, {2, 0}, shots);
        std::map<index_t, double> want = {{0b10, 0.5}, {0b01, 0.3}, {0b11, 0.2}};
        long long total = 0;
        for (const auto& [key, k] : c) {
            ASSERT_TRUE(want.count(key)) << "key " << key;
            total += (long long)k;
            if (shots >= 1000) {
                EXPECT_NEAR(double(k) / shots, want[key], 0.02) << "key " << key;
            }
        }
        EXPECT_EQ(total, shots);
        for (std::size_t i = 1; i < c.size(); ++i) EXPECT_LT(c[i - 1].first, c[i].first);  // ascending keys
    }
    // Key masks: qubit 3 onto key bits 0 and 2, qubit 1 (always 0) onto bit 1.
    const Counts m = sample_counts(sv, {3, 1}, 4000, {0b101, 0b010});
    for (const auto& [key, k] : m) EXPECT_TRUE(key == 0 || key == 0b101) << key;
    EXPECT_TRUE(sample_counts(sv, {0}, 0).empty());
    // Seeded draws repeat.
    seed_rng(3);
    const Counts a = sample_counts(sv, {0, 1, 2, 3}, 50);
    seed_rng(3);
    EXPECT_EQ(a, sample_counts(sv, {0, 1, 2, 3}, 50));
    // Bad input: a clear exception.
    EXPECT_THROW(sample_counts(sv, {4}, 10), IndexError);
    EXPECT_THROW(sample_counts(sv, {1, 1}, 10), ValueError);
    EXPECT_THROW(sample_counts(sv, {1}, -1), ValueError);
    EXPECT_THROW(sample_counts(sv, {1}, 10, {1, 2}), ValueError);
}

// Counts against the exact distribution of ten of twelve qubits: a chi-square over
// cells of consecutive outcomes (each expected at least 20 times) stays within six
// deviations of its mean, for few shots (drawn sorted) and many (binomial splits).
TEST(EngineSampling, CountsPassChiSquareAgainstTheExactDistribution) {
    std::mt19937_64 g(41);
    StateVector sv(12);
    const auto amps = random_state(12, g);
    std::copy(amps.begin(), amps.end(), sv.data());
    const std::vector<int> qs = {11, 0, 3, 4, 5, 6, 7, 8, 9, 2};
    const std::vector<double> p = sv.probabilities(qs);
    for (long long shots : {3000LL, 4096LL, 300000LL})
        for (std::uint64_t seed : {1u, 2u, 3u}) {
            seed_rng(seed);
            std::vector<double> got(p.size(), 0.0);
            long long total = 0;
            for (const auto& [key, k] : sample_counts(sv, qs, shots)) {
                got[key] += double(k);
                total += (long long)k;
            }
            ASSERT_EQ(total, shots);
            double chi2 = 0, want = 0, have = 0;
            int cells = 0;
            for (std::size_t r = 0; r < p.size(); ++r) {
                want += p[r] * double(shots);
                have += got[r];
                if (want >= 20 || r + 1 == p.size()) {
                    chi2 += (have - want) * (have - want) / want;
                    ++cells;
                    want = have = 0;
                }
            }
            const double df = cells - 1;
            EXPECT_LT(chi2, df + 6 * std::sqrt(2 * df)) << "shots=" << shots << " seed=" << seed << " cells=" << cells;
            EXPECT_GT(cells, 100);
        }
}

// The machine's shots are the sampler's draws (qubit i measured into bit 2 - i).
TEST(EngineSampling, MachineShotsUseTheSampler) {
    QVM vm;
    vm.init();
    vm.alloc_qubits(3);
    vm.alloc_cbits(3);
    QProg prog;
    prog.append(make_gate(GateKind::H, {0}));
    prog.append(make_gate(GateKind::RY, {2}, {0.7}));
    prog.append(make_gate(GateKind::CNOT, {0, 1}));
    for (int i = 0; i < 3; ++i) prog.append(make_measure(i, 2 - i));  // qubit i into bit 2 - i
    std::map<int, int> local;
    const StateVector sv = simulate(prog.ops(), {}, local);
    for (long long shots : {6LL, 5000LL}) {
        seed_rng(99);
        const Counts a = vm.run_shots(prog, {0, 1, 2}, shots);
        seed_rng(99);
        EXPECT_EQ(a, sample_counts(sv, {0, 1, 2}, shots, {0b100, 0b010, 0b001})) << shots;
    }
}

// Phases: one pass equals the diagonal applied amplitude by amplitude, in every
// setting; a wrong count of values is refused.
TEST(EnginePhases, ApplyPhasesMatchesReference) {
    std::mt19937_64 g(41);
    std::uniform_real_distribution<double> val(-4.0, 4.0);
    for (int n : {1, 6, 15})
        for (const auto& [set_name, set] : settings()) {
            const auto init = random_state(n, g);
            std::vector<double> v(index_t(1) << n);
            for (double& x : v) x = val(g);
            StateVector sv(n, set);
            std::copy(init.begin(), init.end(), sv.data());
            sv.apply_phases(v, -0.37);
            auto want = init;
            for (index_t i = 0; i < want.size(); ++i) want[i] *= std::polar(1.0, -0.37 * v[i]);
            EXPECT_LT(max_diff(sv.data(), want), 1e-13) << "n=" << n << " " << set_name;
        }
    StateVector sv(3);
    EXPECT_THROW(sv.apply_phases(std::vector<double>(7, 0.0), 1.0), ValueError);
}

// Options are checked where they are set, and each machine keeps its own.
TEST(EngineOptionsTest, CheckedAndPerMachine) {
    EngineOptions bad;
    bad.stage_distance = 12;
    EXPECT_THROW(StateVector(3, bad), ValueError);
    bad.stage_distance = 8;
    bad.parallel_threshold = 0;
    EXPECT_THROW(bad.check(), ValueError);
    bad.parallel_threshold = 1;
    for (int threads : {-1, kMaxThreads + 1}) {
        bad.threads = threads;
        EXPECT_THROW(bad.check(), ValueError) << threads;
    }
    bad.threads = kMaxThreads;
    EXPECT_NO_THROW(bad.check());
    QVM a, b;
    EngineOptions o;
    o.fusion = false;
    o.stage_distance = 64;
    a.set_engine_options(o);
    EXPECT_FALSE(a.engine_options().fusion);
    EXPECT_EQ(a.engine_options().stage_distance, index_t(64));
    EXPECT_TRUE(b.engine_options().fusion);
    o.stage_distance = 3;
    EXPECT_THROW(a.set_engine_options(o), ValueError);
    EXPECT_EQ(a.engine_options().stage_distance, index_t(64));
}

TEST(EngineProducts, InnerProductsAndRealMatrixMatchDirectSums) {
    // A complex state and a real one (the real-matrix product takes a shorter path for it).
    std::mt19937 g(3);
    std::normal_distribution<double> nd;
    const int n = 5, N = 1 << n;
    for (bool real : {false, true}) {
        velqor::StateVector a(n), b(n);
        for (int i = 0; i < N; ++i) {
            a.data()[i] = {nd(g), real ? 0.0 : nd(g)};
            b.data()[i] = {nd(g), real ? 0.0 : nd(g)};
        }
        velqor::cplx want = 0;
        for (int i = 0; i < N; ++i) want += std::conj(a.data()[i]) * b.data()[i];
        EXPECT_LT(std::abs(a.inner(b) - want), 1e-12);
        // <a| m_t |b> for a complex and a real matrix on every qubit.
        const velqor::Mat2 ms[2] = {{velqor::cplx(0.3, -1.1), {0.7, 0.2}, {-0.4, 0.9}, {1.3, 0.5}},
                                   {velqor::cplx(0), velqor::cplx(-1), velqor::cplx(1), velqor::cplx(0.5)}};
        for (const auto& m : ms)
            for (int t = 0; t < n; ++t) {
                velqor::cplx w = 0;
                for (int i = 0; i < N; ++i) {
                    const int i0 = i & ~(1 << t), r = (i >> t) & 1;
                    const velqor::cplx mb = m[2 * r] * b.data()[i0] + m[2 * r + 1] * b.data()[i0 | (1 << t)];
                    w += std::conj(a.data()[i]) * mb;
                }
                EXPECT_LT(std::abs(b.matrix_element(a, t, m) - w), 1e-12) << t;
            }
        std::vector<double> M(N * N);
        for (auto& v : M) v = nd(g);
        std::vector<velqor::cplx> mb(N, 0.0);
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) mb[i] += M[i * N + j] * b.data()[j];
        b.apply_real_matrix(M);
        for (int i = 0; i < N; ++i) EXPECT_LT(std::abs(b.data()[i] - mb[i]), 1e-12) << i;
    }
}

// The kernels against the dense reference: every kernel case in every mode and
// setting, and the vector kernels (dense, rotation pairs, blocks, split blocks)
// called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "engine_fixture.hpp"
#include "velqor/gates.hpp"

using namespace velqor;
using namespace engine_test;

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
                                 kernels::dense3(s.data(), s.num_qubits(), t.data(), m.data(), cm, s.exec());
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
// Runs case c from `init` in mode m (kernel, gate by gate or fused; the vector
// path for uncontrolled one- and two-qubit cases) and compares with `want`.
void check_case(const KernelCase& c, const Mode& m, const std::vector<cplx>& init, const std::vector<cplx>& want) {
    index_t cm = 0;
    for (int q : c.controls) cm |= index_t(1) << q;
    StateVector sv(c.n, m.engine_options());
    std::copy(init.begin(), init.end(), sv.data());
    if (m.path == Path::kernel) {
        for (int q : c.flipped) sv.apply_x(q);
        c.kernel(sv, cm);
        for (int q : c.flipped) sv.apply_x(q);
    } else if (m.path == Path::vector) {
        ASSERT_TRUE(cm == 0 && c.flipped.empty() && c.targets.size() <= 2) << c.name << ": no vector kernel";
        const vector_tiles::Isa isa = vector_tiles::isa_for(m.engine_options());
        if (c.targets.size() == 1) {
            Mat2 m2;
            std::copy(c.m.begin(), c.m.end(), m2.begin());
            ASSERT_TRUE(vector_tiles::has_dense1(c.n, c.targets[0], isa)) << c.name << ": no vector kernel here";
            vector_tiles::dense1(sv.data(), c.n, c.targets[0], m2, isa);
        } else {
            Mat4 m4;
            std::copy(c.m.begin(), c.m.end(), m4.begin());
            ASSERT_TRUE(vector_tiles::has_dense2(c.n, c.targets[0], c.targets[1], isa))
                << c.name << ": no vector kernel here";
            vector_tiles::dense2(sv.data(), c.n, c.targets[0], c.targets[1], m4, isa);
        }
    } else {
        const StateVector out = run_in(m, c.n, c.ops, &init);
        EXPECT_LT(max_diff(out.data(), want), 1e-12) << c.name << ", mode " << m.name();
        return;
    }
    EXPECT_LT(max_diff(sv.data(), want), 1e-12) << c.name << ", mode " << m.name();
}

// The state a case should leave from `init`.
std::vector<cplx> expected(const KernelCase& c, const std::vector<cplx>& init) {
    auto want = init;
    const ref::CVec x = ref::vec(matrix1(GateKind::X, {}, false));
    for (int q : c.flipped) ref::apply(want, {q}, {}, x);
    ref::apply(want, c.targets, c.controls, c.m);
    for (int q : c.flipped) ref::apply(want, {q}, {}, x);
    return want;
}

}  // namespace

// One test per setting, so the settings run side by side; each case runs
// through its kernel, gate by gate, fused and fused with tiles in place.
class EngineKernelModes : public ::testing::TestWithParam<Mode> {};

TEST_P(EngineKernelModes, EveryCaseInEveryMode) {
    std::mt19937_64 g(5);
    const auto cases = kernel_cases();
    ASSERT_GT(cases.size(), 400u);
    for (const KernelCase& c : cases) {
        const auto init = random_state(c.n, g);
        const auto want = expected(c, init);
        for (Path p : {Path::kernel, Path::gate_by_gate, Path::fused, Path::fused_in_place})
            check_case(c, GetParam().on(p), init, want);
    }
}

// Gates whose controls hold given values rather than all 1 (the relabelling's
// flipped controls), called directly: every kernel kind, controls among the
// lowest qubits, high, and beside far targets, every combination of values,
// against X on the controls held at 0 around the gate.
TEST_P(EngineKernelModes, ControlsHoldingGivenValues) {
    std::mt19937_64 g(17);
    const ref::CVec x = ref::vec(matrix1(GateKind::X, {}, false));
    for (int n : {5, 9, 15}) {
        const int mid = n / 2;
        const std::vector<std::pair<std::vector<int>, std::vector<int>>> sets = {  // targets, controls
            {{0}, {1, 2, n - 1}}, {{n - 1}, {0, mid}},      {{mid}, {n - 1, 1}},
            {{2, n - 1}, {0, 1, 3}}, {{n - 1, n - 2}, {0}}, {{1, 0, n - 1}, {2}}};
        for (const auto& [t, ctr] : sets) {
            std::vector<Op> ops;
            if (t.size() == 1)
                ops = {make_gate(GateKind::U3, t, {0.7, -0.4, 1.3}), make_gate(GateKind::RZ, t, {0.9}),
                       make_gate(GateKind::X, t)};
            else if (t.size() == 2)
                ops = {make_gate(GateKind::ISWAP, t, {0.8}), make_gate(GateKind::SWAP, t),
                       make_oracle(t, ref::random_unitary(4, g))};
            else
                ops = {make_oracle(t, ref::random_unitary(8, g))};
            for (const Op& plain : ops) {
                const Op op = controlled(plain, ctr);
                Gate gate;
                ASSERT_TRUE(lower(op, gate));
                for (index_t held = 0; held < (index_t(1) << ctr.size()); ++held) {
                    index_t value = 0;
                    for (std::size_t j = 0; j < ctr.size(); ++j)
                        if (held >> j & 1) value |= index_t(1) << ctr[j];
                    const auto init = random_state(n, g);
                    auto want = init;
                    for (std::size_t j = 0; j < ctr.size(); ++j)
                        if (!(held >> j & 1)) ref::apply(want, {ctr[j]}, {}, x);
                    ref::apply_op(want, op);
                    for (std::size_t j = 0; j < ctr.size(); ++j)
                        if (!(held >> j & 1)) ref::apply(want, {ctr[j]}, {}, x);
                    StateVector sv(n, GetParam().engine_options());
                    std::copy(init.begin(), init.end(), sv.data());
                    apply_gate_where(sv.data(), n, gate, value, sv.exec());
                    EXPECT_LT(max_diff(sv.data(), want), 1e-12)
                        << gate_name(op.kind) << " n=" << n << " on " << t.size() << " targets, values " << held;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, EngineKernelModes, ::testing::ValuesIn(settings()),
                         [](const ::testing::TestParamInfo<Mode>& info) { return info.param.id(); });

// The uncontrolled one- and two-qubit cases through the vector kernel on the
// whole buffer.
TEST(EngineKernels, VectorPathOnUncontrolledCases) {
    ENGINE_SKIP_WITHOUT(Isa::avx2_fma);
    std::mt19937_64 g(5);
    int checked = 0;
    for (const KernelCase& c : kernel_cases()) {
        const auto init = random_state(c.n, g);
        if (!c.controls.empty() || !c.flipped.empty() || c.targets.size() == 3) continue;  // no such vector kernel
        check_case(c, fused().on(Path::vector), init, expected(c, init));
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

// The two-rotation kernel for every shape pair (real, diagonal, imaginary
// corners, dense), with and without the CNOT, qubits in both orders.
TEST(EngineKernels, RotationPairsMatchReference) {
    ENGINE_SKIP_WITHOUT(Isa::avx512);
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
                    ASSERT_TRUE(vector_tiles::has_pair(n, qa, qb, vector_tiles::Isa::avx512));
                    vector_tiles::pair(got.data(), n, qa, qb, shapes[sa], shapes[sb], cnot);
                    EXPECT_LT(max_diff(got.data(), want), 1e-13) << qa << "," << qb << " " << sa << sb << cnot;
                }
    EXPECT_FALSE(vector_tiles::has_pair(n, 1, 3, vector_tiles::Isa::avx512));  // qubit below 2: not here
    EXPECT_FALSE(vector_tiles::has_pair(n, 2, 3, vector_tiles::Isa::avx2));    // the 256-bit forms have none
}

// The buffer kernels on every qubit and ordered qubit pair (qubits 0 and 1
// included) with matrices of no symmetry, in their 512- and 256-bit forms.
TEST(EngineKernels, VectorKernelsOnEveryQubitMatchReference) {
    ENGINE_SKIP_WITHOUT(Isa::avx2_fma);
    std::mt19937_64 g(41);
    for (bool wide : {true, false}) {
        EngineOptions opt;
        opt.wide = wide;
        const vector_tiles::Isa isa = vector_tiles::isa_for(opt);
        for (int n : {1, 2, 3, 6}) {
            for (int t = 0; t < n; ++t) {
                const ref::CVec m = ref::random_matrix(2, g);
                Mat2 m2;
                std::copy(m.begin(), m.end(), m2.begin());
                const auto init = random_state(n, g);
                auto want = init;
                ref::apply(want, {t}, {}, m);
                std::vector<cplx> got(init);
                ASSERT_TRUE(vector_tiles::has_dense1(n, t, isa));
                vector_tiles::dense1(got.data(), n, t, m2, isa);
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
                    ASSERT_TRUE(vector_tiles::has_dense2(n, q0, q1, isa));
                    vector_tiles::dense2(got.data(), n, q0, q1, m4, isa);
                    EXPECT_LT(max_diff(got.data(), want), 1e-12)
                        << "n=" << n << " q=" << q0 << "," << q1 << " wide=" << wide;
                }
        }
    }
    if (!cpu_has(Isa::avx512)) GTEST_SKIP() << "this processor has no AVX-512: only the 256-bit forms ran";
}

// Block sequences (one-qubit steps of every shape and CNOTs among four random
// qubits >= 2, in random order) against the reference; blocks on a qubit
// below 2 or on a qubit twice are refused.
TEST(EngineKernels, BlockStepsMatchReference) {
    ENGINE_SKIP_WITHOUT(Isa::avx512);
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
        std::vector<vector_tiles::Step> steps;
        for (int s = 0; s < 12; ++s) {
            const int a = int(g() % 4);
            if (g() % 3 == 0) {
                int b = int(g() % 3);
                b += b >= a;
                steps.push_back({vector_tiles::Step::Cnot, a, b, {}});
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
                steps.push_back({vector_tiles::Step::One, a, 0, m});
                ref::apply(want, {qs[a]}, {}, ref::vec(m));
            }
        }
        const auto b = vector_tiles::make_block(qs, steps);
        ASSERT_NE(b, nullptr) << "trial " << trial;
        std::vector<cplx> got(init);
        vector_tiles::block4(got.data(), n, *b);
        double scale = 1.0;
        for (const cplx& v : want) scale = std::max(scale, std::abs(v));
        EXPECT_LT(max_diff(got.data(), want), 1e-12 * scale) << "trial " << trial;
    }
    const int low[4] = {1, 2, 3, 4}, twice[4] = {2, 3, 3, 4};
    EXPECT_EQ(vector_tiles::make_block(low, {}), nullptr);
    EXPECT_EQ(vector_tiles::make_block(twice, {}), nullptr);
}

// Split blocks: steps of every kind (one-qubit steps of every shape and X on
// lanes and registers, CNOTs and controlled phases between any two of the six
// block qubits) in random order against the reference, the buffer moved into
// split layout and back; with `phase`, the factor taken out is multiplied back.
// Probabilities summed per key from a buffer, interleaved or in split layout,
// in every form the processor has: key bits from lane and higher positions, a
// fixed part, positions that make none.
TEST(EngineKernels, BufferNormsPerKey) {
    std::mt19937_64 g(61);
    const int n = 9;
    const auto a = random_state(n, g);
    std::vector<cplx> split(a.size());  // blocks of 8: real parts, then imaginary parts
    for (std::size_t i = 0; i < a.size(); ++i) {
        double* d = reinterpret_cast<double*>(split.data()) + 16 * (i / 8);
        d[i % 8] = a[i].real(), d[8 + i % 8] = a[i].imag();
    }
    const std::vector<std::vector<std::pair<int, int>>> keyings = {
        {}, {{0, 0}}, {{2, 1}, {5, 0}}, {{3, 0}}, {{8, 2}, {1, 0}, {4, 1}}, {{6, 0}, {7, 1}}};
    for (const auto& keying : keyings)
        for (bool in_split : {false, true})
            for (vector_tiles::Isa isa : {vector_tiles::Isa::none, vector_tiles::Isa::avx512}) {
                const bool wide = isa == vector_tiles::Isa::avx512;
                if ((wide && !cpu_has(Isa::avx512)) || (in_split && !wide)) continue;
                std::vector<index_t> key(n, 0);
                for (const auto& [p, b] : keying) key[std::size_t(p)] = index_t(1) << b;
                const index_t fixed = index_t(1) << 3;  // a key bit from outside the buffer
                std::vector<double> got(16, 0.0), want(16, 0.0);
                vector_tiles::add_norms(in_split ? split.data() : a.data(), n, in_split, key.data(), fixed, got.data(),
                                        isa);
                for (std::size_t i = 0; i < a.size(); ++i) {
                    index_t k = fixed;
                    for (int p = 0; p < n; ++p)
                        if (i >> p & 1) k |= key[std::size_t(p)];
                    want[k] += std::norm(a[i]);
                }
                for (std::size_t k = 0; k < 16; ++k)
                    EXPECT_NEAR(got[k], want[k], 1e-14) << "keying " << keying.size() << ", split " << in_split;
            }
}

TEST(EngineKernels, SplitBlockStepsMatchReference) {
    ENGINE_SKIP_WITHOUT(Isa::avx512);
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
        std::vector<vector_tiles::Step> steps;
        for (int s = 0; s < 16; ++s) {
            const int a = int(g() % 6);
            int b = int(g() % 5);
            b += b >= a;
            const int kind = int(g() % 6);
            if (kind == 0) {
                steps.push_back({vector_tiles::Step::Cnot, a, b, {}});
                ref::apply(want, {where[b]}, {where[a]}, x);
            } else if (kind == 5) {  // Toffoli: controls a and c, target b
                int c = int(g() % 6);
                while (c == a || c == b) c = (c + 1) % 6;
                steps.push_back({vector_tiles::Step::Ccx, a, b, {}, {}, c});
                ref::apply(want, {where[b]}, {where[a], where[c]}, x);
            } else if (kind == 4) {  // a dense two-qubit matrix, lane and register qubits in either order
                const ref::CVec r = ref::random_unitary(4, g);
                Mat4 m4;
                std::copy(r.begin(), r.end(), m4.begin());
                steps.push_back({vector_tiles::Step::Two, a, b, {}, m4});
                ref::apply(want, {where[a], where[b]}, {}, r);
            } else if (kind == 1) {
                const cplx f = std::polar(1.0, 0.3 + s);
                steps.push_back({vector_tiles::Step::Phase, a, b, Mat2{1.0, 0.0, 0.0, f}});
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
                steps.push_back({vector_tiles::Step::One, a, 0, m});
                ref::apply(want, {where[a]}, {}, ref::vec(m));
            }
        }
        const bool take_phase = trial % 2;
        cplx phase = 1.0;
        const auto b = vector_tiles::make_split_block(qs, steps, take_phase ? &phase : nullptr);
        ASSERT_NE(b, nullptr) << "trial " << trial;
        std::vector<cplx> split(init.size()), got(init.size());
        const index_t zero = 0, len = index_t(1) << n;
        vector_tiles::gather_split(split.data(), init.data(), &zero, 1, len);
        // amplitude 8g + j: real part at double 16g + j, imaginary part at 16g + 8 + j
        const double* d = reinterpret_cast<const double*>(split.data());
        EXPECT_EQ(d[16 + 3], init[11].real());
        EXPECT_EQ(d[16 + 8 + 3], init[11].imag());
        vector_tiles::split_block(split.data(), n, *b);
        vector_tiles::scatter_split(got.data(), split.data(), &zero, 1, len);
        for (cplx& v : got) v *= phase;
        double scale = 1.0;
        for (const cplx& v : want) scale = std::max(scale, std::abs(v));
        EXPECT_LT(max_diff(got.data(), want), 1e-12 * scale) << "trial " << trial;
    }
    const int low[3] = {2, 3, 4}, twice[3] = {3, 4, 4};
    EXPECT_EQ(vector_tiles::make_split_block(low, {}), nullptr);
    EXPECT_EQ(vector_tiles::make_split_block(twice, {}), nullptr);
    const int fine[3] = {3, 4, 5};
    EXPECT_EQ(vector_tiles::make_split_block(fine, {{vector_tiles::Step::Cnot, 2, 2, {}}}), nullptr);
    EXPECT_EQ(vector_tiles::make_split_block(fine, {{vector_tiles::Step::One, 6, 0, {}}}), nullptr);
    EXPECT_EQ(vector_tiles::make_split_block(fine, {{vector_tiles::Step::Two, 1, 1, {}, {}}}), nullptr);
    EXPECT_EQ(vector_tiles::make_split_block(fine, {{vector_tiles::Step::Ccx, 1, 2, {}, {}, 1}}), nullptr);
}

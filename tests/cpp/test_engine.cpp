// Engine kernels and the fused path against a plain dense reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "velqor/fusion.hpp"
#include "velqor/machine.hpp"
#include "velqor/statevector.hpp"
#include "random_state.hpp"

using namespace velqor;

namespace {

// Dense reference: matrix m (index bit j = targets[j]) where every control is 1.
void ref_apply(std::vector<cplx>& a, const std::vector<int>& targets, const std::vector<int>& controls,
               const std::vector<cplx>& m) {
    const int k = int(targets.size());
    const index_t dim = index_t(1) << k;
    index_t tmask = 0, cmask = 0;
    for (int t : targets) tmask |= index_t(1) << t;
    for (int c : controls) cmask |= index_t(1) << c;
    std::vector<cplx> v(dim);
    for (index_t i = 0; i < a.size(); ++i) {
        if ((i & tmask) || (i & cmask) != cmask) continue;
        std::vector<index_t> idx(dim);
        for (index_t r = 0; r < dim; ++r) {
            idx[r] = i;
            for (int j = 0; j < k; ++j)
                if (r >> j & 1) idx[r] |= index_t(1) << targets[j];
            v[r] = a[idx[r]];
        }
        for (index_t r = 0; r < dim; ++r) {
            cplx s = 0;
            for (index_t c = 0; c < dim; ++c) s += m[r * dim + c] * v[c];
            a[idx[r]] = s;
        }
    }
}

std::vector<cplx> as_vec(const Mat2& m) { return {m.begin(), m.end()}; }
std::vector<cplx> as_vec(const Mat4& m) { return {m.begin(), m.end()}; }

// Reference for one local op of the kinds the random circuits use.
void ref_op(std::vector<cplx>& a, const Op& op) {
    const auto& q = op.qubits;
    switch (op.kind) {
        case GateKind::CNOT:
            ref_apply(a, {q[1]}, [&] { auto c = op.controls; c.push_back(q[0]); return c; }(),
                      as_vec(matrix1(GateKind::X, {}, false)));
            return;
        case GateKind::CZ:
        case GateKind::CR:
        case GateKind::SWAP:
        case GateKind::ISWAP:
            ref_apply(a, {q[0], q[1]}, op.controls, as_vec(matrix2(op.kind, op.params, op.dagger)));
            return;
        case GateKind::TOFFOLI:
            ref_apply(a, {q[2]}, [&] { auto c = op.controls; c.push_back(q[0]); c.push_back(q[1]); return c; }(),
                      as_vec(matrix1(GateKind::X, {}, false)));
            return;
        default:
            ref_apply(a, {q[0]}, op.controls, as_vec(matrix1(op.kind, op.params, op.dagger)));
    }
}

double max_diff(const cplx* a, const std::vector<cplx>& b) {
    double d = 0;
    for (index_t i = 0; i < b.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// Random local ops on n qubits: rotations, controlled gates, long diagonal runs
// (with CNOT-RZ-CNOT sandwiches) and gates on the highest qubits.
std::vector<Op> random_ops(int n, int count, std::mt19937_64& g) {
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    std::vector<Op> ops;
    auto pick = [&](int k) {
        std::vector<int> all(n);
        for (int i = 0; i < n; ++i) all[i] = i;
        std::shuffle(all.begin(), all.end(), g);
        all.resize(k);
        return all;
    };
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

struct FusionGuard {
    bool was = fusion_enabled();
    ~FusionGuard() { set_fusion(was); }
};

struct StageGuard {
    index_t was = kern::stage_distance();
    ~StageGuard() { kern::set_stage_distance(was); }
};

}  // namespace

// Every kernel, for targets on low, middle and high qubits, with and without
// controls (also controls on the lowest qubits), against the dense reference;
// also with far streams staged through a buffer (distance lowered to reach it).
TEST(EngineKernels, MatchDenseReference) {
    StageGuard stage_guard;
    std::mt19937_64 g(5);
    const index_t stages[] = {kern::kDefaultStageDistance, 8, 1 << 12};
    const int sizes[] = {5, 9, 15};
    for (int pass = 0; pass < 9; ++pass) {
        const index_t stage = stages[pass / 3];
        const int n = sizes[pass % 3];
        kern::set_stage_distance(stage);
        const std::vector<std::pair<int, std::vector<int>>> cases = {
            {0, {}}, {1, {}}, {2, {}}, {n - 1, {}}, {n / 2, {0}}, {0, {n - 1}}, {1, {0, 2}}, {n - 1, {1, n / 2}},
            {3, {}}};
        for (const auto& [t, ctr] : cases) {
            const int other = t == n / 2 + 1 ? 0 : n / 2 + 1;
            if (std::find(ctr.begin(), ctr.end(), other) != ctr.end() || other == t) continue;
            index_t cm = 0;
            for (int c : ctr) cm |= index_t(1) << c;
            const auto init = random_state(n, g);
            const Mat2 rx = matrix1(GateKind::U3, {0.7, -0.4, 1.3}, false);
            const Mat2 rz = matrix1(GateKind::RZ, {0.9}, false);
            const Mat2 u1 = matrix1(GateKind::U1, {-1.1}, false);
            const Mat4 isw = matrix2(GateKind::ISWAP, {0.8}, false);
            const Mat4 sw = matrix2(GateKind::SWAP, {}, false);
            struct K {
                std::function<void(StateVector&)> run;
                std::vector<int> targets;
                std::vector<cplx> m;
            } ks[] = {
                {[&](StateVector& s) { s.apply_matrix1(t, rx, cm); }, {t}, as_vec(rx)},
                {[&](StateVector& s) { s.apply_diag1(t, rz[0], rz[3], cm); }, {t}, as_vec(rz)},
                {[&](StateVector& s) { s.apply_diag1(t, u1[0], u1[3], cm); }, {t}, as_vec(u1)},
                {[&](StateVector& s) { s.apply_x(t, cm); }, {t}, as_vec(matrix1(GateKind::X, {}, false))},
                {[&](StateVector& s) { s.apply_matrix2(t, other, isw, cm); }, {t, other}, as_vec(isw)},
                {[&](StateVector& s) { s.apply_swap(other, t, cm); }, {other, t}, as_vec(sw)},
            };
            for (auto& k : ks) {
                StateVector sv(n);
                std::copy(init.begin(), init.end(), sv.data());
                k.run(sv);
                auto ref = init;
                ref_apply(ref, k.targets, ctr, k.m);
                EXPECT_LT(max_diff(sv.data(), ref), 1e-12) << "n=" << n << " t=" << t << " stage=" << stage;
            }
        }
    }
}

// Random circuits: the fused path, the plain path (also with far streams
// staged) and the reference agree, also on states large enough for tiles and
// threads.
TEST(EngineFusion, RandomCircuitsMatchPlainPathAndReference) {
    FusionGuard guard;
    StageGuard stage_guard;
    std::mt19937_64 g(11);
    for (int n : {3, 6, 11, 16}) {
        const auto ops = random_ops(n, n >= 16 ? 120 : 250, g);
        std::vector<cplx> ref(index_t(1) << n, 0.0);
        ref[0] = 1.0;
        for (const auto& op : ops) ref_op(ref, op);
        for (int mode = 0; mode < 3; ++mode) {
            set_fusion(mode == 0);
            kern::set_stage_distance(mode == 2 ? 16 : kern::kDefaultStageDistance);
            StateVector sv(n);
            run_ops(sv, ops);
            EXPECT_LT(max_diff(sv.data(), ref), 1e-11) << "n=" << n << " mode=" << mode;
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

// Marginals over identity, contiguous, permuted and scattered qubit lists.
TEST(EngineProbabilities, MarginalsMatchReference) {
    std::mt19937_64 g(9);
    const int n = 15;
    StateVector sv(n);
    const auto init = random_state(n, g);
    std::copy(init.begin(), init.end(), sv.data());
    std::vector<int> identity(n);
    for (int q = 0; q < n; ++q) identity[q] = q;
    const std::vector<int> first13(identity.begin(), identity.begin() + 13);  // wide key range
    const std::vector<std::vector<int>> lists = {{},        {0},       {14},          {0, 1, 2, 3}, {3, 4, 5},
                                                 {5, 4, 3}, {13, 0, 7, 2}, identity,   first13};
    for (const auto& qs : lists) {
        const auto p = sv.probabilities(qs);
        std::vector<double> ref(index_t(1) << qs.size(), 0.0);
        for (index_t i = 0; i < sv.size(); ++i) {
            index_t key = 0;
            for (std::size_t j = 0; j < qs.size(); ++j) key |= ((i >> qs[j]) & 1) << j;
            ref[key] += std::norm(init[i]);
        }
        ASSERT_EQ(p.size(), ref.size());
        for (std::size_t r = 0; r < ref.size(); ++r) EXPECT_NEAR(p[r], ref[r], 1e-13);
    }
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

#include "relabel.hpp"

#include <algorithm>
#include <utility>

#include "common.hpp"

namespace velqor {

namespace {

using kernels::bit;

// Fewer plain X gates than this: the list runs as it stands.
constexpr int kMinFlips = 2;
// A gate with flipped controls and at least this many controls runs on its own
// amplitudes (at most an eighth of the state); with fewer, its flips are applied first.
constexpr int kMinSubspaceControls = 3;

// X m X.
Mat2 flipped(const Mat2& m) { return {m[3], m[2], m[1], m[0]}; }
// The two-qubit matrix with X on the basis bits of f on both sides.
Mat4 flipped(const Mat4& m, int f) {
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i * 4 + j] = m[(i ^ f) * 4 + (j ^ f)];
    return r;
}

// Pairs exchanged between two looks at Ctrl-C in flip_bits.
constexpr index_t kFlipPairsPerCheck = index_t(1) << 16;
// Gates run on their own amplitudes between two looks at Ctrl-C: 64, or fewer
// when they work this many amplitudes (with three controls, an eighth of a large state each).
constexpr index_t kOwnWorkPerCheck = index_t(1) << 22;

// X on every qubit of f, in one pass: a[i] and a[i ^ f] exchanged.
void flip_bits(StateVector& sv, index_t f) {
    if (!f) return;
    const int top = 63 - __builtin_clzll(f);
    cplx* a = sv.data();
    const index_t pairs = sv.size() >> 1;
    const InterruptChecks checks;
    kernels::drive(pairs, kernels::threads_for(sv.size(), sv.exec()), [&](index_t b, index_t e) {
        for (index_t c = b; c < e; c += kFlipPairsPerCheck) {
            checks();
            for (index_t r = c, end = std::min(e, c + kFlipPairsPerCheck); r < end; ++r) {
                const index_t i = kernels::insert_zero(r, top);
                std::swap(a[i], a[i ^ f]);
            }
        }
    });
}

}  // namespace

bool run_relabelled(StateVector& sv, const std::vector<Gate>& gates, GateRun run) {
    if (!sv.options().relabel) return false;
    int flips_seen = 0;
    for (const Gate& g : gates) flips_seen += g.cmask == 0 && g.kind == KernelKind::X1;
    if (flips_seen < kMinFlips) return false;
    sv.data();  // |0...0> written before any threads start

    // The state is the stored one with the bits of `flips` flipped.
    index_t flips = 0;
    std::vector<Gate> batch;
    batch.reserve(gates.size() + 64);
    index_t batch_touch = 0;  // qubits the batch's gates touch
    auto add = [&](const Gate& g) {
        batch.push_back(g);
        batch_touch |= g.kind == KernelKind::Other ? ~index_t(0) : g.touch();
    };
    auto flush = [&] {
        if (batch.empty()) return;
        run(sv, batch);
        sv.zeros().touched(batch_touch);
        batch.clear();
        batch_touch = 0;
    };
    // Applies the pending flips of the qubits in `which` as X gates of the batch.
    auto flush_flips = [&](index_t which) {
        for_each_bit(which, [&](int q) {
            Gate x;
            x.kind = KernelKind::X1, x.q0 = q;
            add(x);
        });
        flips &= ~which;
    };
    std::size_t own = 0;
    index_t own_work = 0;
    for (const Gate& g0 : gates) {
        if (g0.kind == KernelKind::Other) {  // blocks see the state itself
            flush();
            flip_bits(sv, flips);
            sv.zeros().touched(flips);
            flips = 0;
            add(g0);
            continue;
        }
        Gate g = g0;
        if (g.cmask == 0 && g.kind == KernelKind::X1) {
            flips ^= bit(g.q0);
            continue;
        }
        if (g.kind == KernelKind::Dense3) {
            // Three targets: the flips of its qubits are applied first.
            flush_flips(g.touch() & flips);
            add(g);
            continue;
        }
        const index_t b0 = bit(g.q0), b1 = g.q1 >= 0 ? bit(g.q1) : 0;
        const int f = (flips & b0 ? 1 : 0) | (flips & b1 ? 2 : 0);
        if (g.kind == KernelKind::Swap2 && g.cmask == 0) {
            // SWAP X^f = X^(f exchanged) SWAP: the flips move with the qubits.
            if (f == 1 || f == 2) flips ^= b0 | b1;
            add(g);
            continue;
        }
        // Targets: the gate between the flips of its qubits.
        if (f) switch (g.kind) {
                case KernelKind::Dense1: g.m1 = flipped(g.m1); break;
                case KernelKind::Diag1: std::swap(g.m1[0], g.m1[3]); break;
                case KernelKind::Dense2:
                    g.m2 = flipped(g.m2, f);
                    g.factored = g.cnot = false;
                    break;
                case KernelKind::Swap2:
                    if (f != 3) {
                        g.kind = KernelKind::Dense2;
                        g.m2 = flipped(matrix2(GateKind::SWAP, {}, false), f);
                    }
                    break;
                default: break;
            }
        // Controls: a flipped one holds on 0.
        const index_t held0 = g.cmask & flips;
        if (!held0) {
            add(g);
        } else if (popcount(g.cmask) >= kMinSubspaceControls) {
            // On qubits the batch leaves alone it commutes with the batch: the batch waits.
            if (g.touch() & batch_touch) flush();
            own_work += sv.size() >> popcount(g.cmask);
            if ((++own & 63) == 0 || own_work >= kOwnWorkPerCheck) {
                own_work = 0;
                check_interrupt();
            }
            apply_gate_where(sv.data(), sv.num_qubits(), g, g.cmask & ~flips, sv.exec());
            sv.zeros().touched(g.touch());
        } else {
            flush_flips(held0);
            add(g);
        }
    }
    flush();
    flip_bits(sv, flips);
    return true;
}

}  // namespace velqor

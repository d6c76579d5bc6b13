#include "dense_fusion.hpp"

#include <cmath>
#include <cstddef>
#include <memory>

#include "vector_tiles.hpp"

namespace velqor {
namespace dense_fusion {

using kernels::bit;

namespace {

// Every split step writes its outputs back (about 8 operations' time).
constexpr int kStep = 8;
// A gate that a path's blocks cannot take (it ends the block run around it).
constexpr int kApart = 1000;
// Interleaved tiles: a sweep of a cache-resident chunk, per 64 amplitudes, on
// top of each gate's arithmetic (4 lanes: 32 operations for a dense 2x2): a one-qubit
// gate and a CNOT stay apart (the pair kernels take them in one sweep).
constexpr int kSweep = 32;

int split_cost(const Gate& g) {
    const int ctl = popcount(g.cmask);
    switch (g.kind) {
        case KernelKind::Dense1: return ctl == 0 ? one_cost(g.m1, g.q0) : kApart;
        case KernelKind::Diag1:
            if (ctl == 0) return one_cost(g.m1, g.q0);
            return ctl == 1 && g.m1[0] != 0.0 ? kStep + 16 : kApart;
        case KernelKind::X1: return ctl == 0 ? one_cost(Mat2{0.0, 1.0, 1.0, 0.0}, g.q0) : ctl <= 2 ? kStep : kApart;
        case KernelKind::Swap2: return ctl == 0 ? 3 * kStep : kApart;
        case KernelKind::Dense2: return ctl == 0 ? kStep + 128 : kApart;
        default: return kApart;
    }
}

int interleaved_cost(const Gate& g) {
    switch (g.kind) {
        case KernelKind::Dense1: return kSweep + 32;
        case KernelKind::Diag1: return kSweep + 16;
        case KernelKind::X1: case KernelKind::Swap2: return kSweep;
        case KernelKind::Dense2: return kSweep + 64;
        default: return kApart;
    }
}

// Cost of one dense block on k qubits.
int block_cost(int k, Path path) {
    if (path == Path::Split) return k == 1 ? kStep + 64 : kStep + 128;
    return kSweep + (16 << k);
}

// Columns of the k-qubit block matrix b (row-major, 2^k square, local bit j =
// qubit qs[j]) multiplied from the left by gate g.
void apply_to_block(std::vector<cplx>& b, const std::vector<int>& qs, const Gate& g) {
    const int k = int(qs.size());
    const index_t dim = bit(k);
    auto local = [&](int q) {
        for (int j = 0; j < k; ++j)
            if (qs[j] == q) return j;
        return -1;
    };
    index_t cm = 0;
    for (int q = 0; g.cmask >> q; ++q)
        if (g.cmask >> q & 1) cm |= bit(local(q));
    std::vector<cplx> col(dim), out(dim);
    for (index_t c = 0; c < dim; ++c) {
        for (index_t r = 0; r < dim; ++r) col[r] = b[r * dim + c];
        out = col;
        int t[3] = {g.q0 >= 0 ? local(g.q0) : -1, g.q1 >= 0 ? local(g.q1) : -1, g.q2 >= 0 ? local(g.q2) : -1};
        for (index_t i = 0; i < dim; ++i) {
            if ((i & cm) != cm) continue;
            switch (g.kind) {
                case KernelKind::Dense1: case KernelKind::Diag1: {
                    const int s = int(i >> t[0] & 1);
                    const index_t i0 = i & ~bit(t[0]);
                    out[i] = g.m1[2 * s] * col[i0] + g.m1[2 * s + 1] * col[i0 | bit(t[0])];
                    break;
                }
                case KernelKind::X1: out[i] = col[i ^ bit(t[0])]; break;
                case KernelKind::Swap2: {
                    const index_t a = i >> t[0] & 1, z = i >> t[1] & 1;
                    out[i] = col[(i & ~(bit(t[0]) | bit(t[1]))) | (z << t[0]) | (a << t[1])];
                    break;
                }
                case KernelKind::Dense2: case KernelKind::Dense3: {
                    const int nt = g.kind == KernelKind::Dense2 ? 2 : 3;
                    index_t rest = i, row = 0;
                    for (int j = 0; j < nt; ++j) row |= (i >> t[j] & 1) << j, rest &= ~bit(t[j]);
                    const int d = 1 << nt;
                    cplx acc = 0.0;
                    for (int s = 0; s < d; ++s) {
                        index_t src = rest;
                        for (int j = 0; j < nt; ++j) src |= index_t(s >> j & 1) << t[j];
                        acc += (nt == 2 ? g.m2[row * 4 + s] : (*g.m3)[row * 8 + s]) * col[src];
                    }
                    out[i] = acc;
                    break;
                }
                default: break;
            }
        }
        for (index_t r = 0; r < dim; ++r) b[r * dim + c] = out[r];
    }
}

// The dense gate of the gates `run` (in order) on the qubits of mask `set`.
Gate block_gate(const std::vector<const Gate*>& run, index_t set) {
    std::vector<int> qs;
    for (int q = 0; set >> q; ++q)
        if (set >> q & 1) qs.push_back(q);
    const index_t dim = bit(int(qs.size()));
    std::vector<cplx> b(dim * dim, 0.0);
    for (index_t i = 0; i < dim; ++i) b[i * dim + i] = 1.0;
    for (const Gate* g : run) apply_to_block(b, qs, *g);
    Gate d;
    if (qs.size() == 1) {
        d.kind = KernelKind::Dense1, d.q0 = qs[0];
        for (int i = 0; i < 4; ++i) d.m1[i] = b[i];
    } else if (qs.size() == 2) {
        d.kind = KernelKind::Dense2, d.q0 = qs[0], d.q1 = qs[1];
        for (int i = 0; i < 16; ++i) d.m2[i] = b[i];
    } else {
        d.kind = KernelKind::Dense3, d.q0 = qs[0], d.q1 = qs[1], d.q2 = qs[2];
        d.m3 = std::make_shared<const std::vector<cplx>>(std::move(b));
    }
    return d;
}

}  // namespace

int one_cost(const Mat2& m, int q) {
    const bool lane = q < 3;
    if (m == Mat2{0.0, 1.0, 1.0, 0.0}) return lane ? 16 : kStep;
    const int shape = vector_tiles::shape_of(m);
    if (shape == vector_tiles::Diag) return kStep + (lane ? 32 : 16);
    if (shape == vector_tiles::Real || shape == vector_tiles::RealDiagImagCorner) {
        // rotations and reflections take one multiply-add per output once a factor is out
        const bool scaled = std::abs(std::abs(m[0]) - std::abs(m[3])) < 1e-12 &&
                            std::abs(std::abs(m[1]) - std::abs(m[2])) < 1e-12;
        return kStep + (scaled ? 16 : 32) + (lane ? 16 : 0);
    }
    return kStep + (lane ? 80 : 64);
}

std::vector<Mat2> cheapest_chain(const std::vector<Mat2>& chain, int q) {
    std::vector<Mat2> out;
    if (chain.empty()) return out;
    Mat2 all = chain[0];
    for (std::size_t i = 1; i < chain.size(); ++i) all = mul(chain[i], all);
    int cost = 0;
    for (const Mat2& m : chain) {
        if (!out.empty()) {
            const Mat2 p = mul(m, out.back());
            if (one_cost(p, q) <= one_cost(out.back(), q) + one_cost(m, q)) {
                cost += one_cost(p, q) - one_cost(out.back(), q);
                out.back() = p;
                continue;
            }
        }
        out.push_back(m);
        cost += one_cost(m, q);
    }
    if (one_cost(all, q) <= cost) return {all};
    return out;
}

int gate_cost(const Gate& g, Path path) { return path == Path::Split ? split_cost(g) : interleaved_cost(g); }

// Two qubits on either path: a three-qubit block has no buffer kernel off split
// blocks and runs through the gate kernels at several times its modelled cost.
int max_qubits() { return 2; }

bool fuse_blocks(const std::vector<Gate>& gs, Path path, std::vector<Gate>& out) {
    constexpr std::size_t kWindow = 64;  // gates looked at past a block's first
    const int kmax = max_qubits();
    // The list is copied to `out` from the first block on (most lists make none).
    bool any = false;
    auto keep = [&](const Gate& g) {
        if (any) out.push_back(g);
    };
    std::vector<char> taken(gs.size(), 0);
    // Each gate's qubits and cost, worked out once: a gate is looked at from up
    // to kWindow blocks. A cost of kApart marks a gate that joins no block.
    std::vector<index_t> touch(gs.size());
    std::vector<int> costs(gs.size());
    for (std::size_t i = 0; i < gs.size(); ++i) {
        const Gate& g = gs[i];
        touch[i] = g.touch();
        costs[i] = g.kind == KernelKind::Other ? kApart : std::min(gate_cost(g, path), kApart);
    }
    std::vector<std::size_t> run;
    for (std::size_t i = 0; i < gs.size(); ++i) {
        if (taken[i]) continue;
        const Gate& first = gs[i];
        index_t set = touch[i];
        // Blocks start at a gate on two or more qubits; one-qubit gates join them.
        if (costs[i] >= kApart || popcount(set) < 2 || popcount(set) > kmax) {
            keep(first);
            continue;
        }
        run.assign(1, i);
        index_t blocked = 0;  // qubits of gates left behind
        int cost = costs[i];
        for (std::size_t j = i + 1; j < gs.size() && j <= i + kWindow && (blocked & set) != set; ++j) {
            if (taken[j]) continue;
            const index_t t = touch[j];
            const bool joins = costs[j] < kApart && !(t & blocked) && (t & set) && popcount(set | t) <= kmax;
            if (!joins) {
                blocked |= t;
                continue;
            }
            set |= t;
            run.push_back(j);
            cost += costs[j];
        }
        if (run.size() < 2 || cost <= block_cost(popcount(set), path)) {
            keep(first);
            continue;
        }
        if (!any) {  // every gate before this one was kept as it is
            out.clear();
            out.reserve(gs.size());
            out.assign(gs.begin(), gs.begin() + std::ptrdiff_t(i));
            any = true;
        }
        std::vector<const Gate*> ptrs;
        for (std::size_t j : run) ptrs.push_back(&gs[j]), taken[j] = 1;
        out.push_back(block_gate(ptrs, set));
    }
    return any;
}

}  // namespace dense_fusion
}  // namespace velqor

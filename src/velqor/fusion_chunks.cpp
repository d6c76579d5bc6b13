// Chunk planning inside a tile: the gates of a group split into runs that fit
// a chunk, the runs into register blocks, and the way each gate is worked on
// a buffer.
#include "fusion_detail.hpp"
#include "group_order.hpp"

#include <algorithm>

namespace velqor {
namespace fusion {

namespace {

// Gates a block kernel applies: uncontrolled one-qubit matrices, CNOT, SWAP
// and rotation pairs, all on qubits >= 2.
bool blockable(const Gate& g) {
    if (g.touch() & 3) return false;
    switch (g.kind) {
        case KernelKind::Dense1: case KernelKind::Diag1: case KernelKind::Swap2: return g.cmask == 0;
        case KernelKind::X1: return popcount(g.cmask) <= 1;
        case KernelKind::Dense2: return g.factored && g.cmask == 0;
        default: return false;
    }
}

}  // namespace

// Gates a split block applies: uncontrolled one- and two-qubit matrices, CNOT,
// Toffoli, SWAP and controlled diagonals, on any qubits.
bool split_blockable(const Gate& g) {
    switch (g.kind) {
        case KernelKind::Dense1: case KernelKind::Swap2: case KernelKind::Dense2: return g.cmask == 0;
        case KernelKind::Diag1: return g.cmask == 0 || (popcount(g.cmask) == 1 && g.m1[0] != 0.0);
        case KernelKind::X1: return popcount(g.cmask) <= 2;
        default: return false;
    }
}

namespace {

// The block steps of a blockable (or split-blockable) gate, on qubit numbers.
void add_steps(const Gate& g, std::vector<vector_tiles::Step>& st) {
    using S = vector_tiles::Step;
    const Mat2 id{1.0, 0.0, 0.0, 1.0};
    switch (g.kind) {
        case KernelKind::Dense1: st.push_back({S::One, g.q0, 0, g.m1}); return;
        case KernelKind::Diag1:
            if (g.cmask == 0) {
                st.push_back({S::One, g.q0, 0, g.m1});
            } else {  // diag(m0, m3) under control c: m0 where c is set, then m3 / m0 where both are
                const int c = __builtin_ctzll(g.cmask);
                if (g.m1[0] != 1.0) st.push_back({S::One, c, 0, Mat2{1.0, 0.0, 0.0, g.m1[0]}});
                st.push_back({S::Phase, c, g.q0, Mat2{1.0, 0.0, 0.0, g.m1[3] / g.m1[0]}});
            }
            return;
        case KernelKind::X1: {
            const index_t m = g.cmask;
            if (m == 0)
                st.push_back({S::One, g.q0, 0, Mat2{0.0, 1.0, 1.0, 0.0}});
            else if (popcount(m) == 1)
                st.push_back({S::Cnot, __builtin_ctzll(m), g.q0, {}});
            else
                st.push_back({S::Ccx, __builtin_ctzll(m), g.q0, {}, {}, __builtin_ctzll(m & (m - 1))});
            return;
        }
        case KernelKind::Swap2:
            st.push_back({S::Cnot, g.q0, g.q1, {}});
            st.push_back({S::Cnot, g.q1, g.q0, {}});
            st.push_back({S::Cnot, g.q0, g.q1, {}});
            return;
        default:
            if (!g.factored) {  // dense
                st.push_back({S::Two, g.q0, g.q1, {}, g.m2});
                return;
            }
            // rotation pair
            if (g.pa != id) st.push_back({S::One, g.q0, 0, g.pa});
            if (g.pb != id) st.push_back({S::One, g.q1, 0, g.pb});
            if (g.cnot) st.push_back({S::Cnot, g.q0, g.q1, {}});
    }
}

// Parts of the gates gs on a buffer of 2^nl amplitudes: gates on four
// qubits >= 2 pulled together (within their dependencies) into blocks (with
// AVX-512; otherwise every gate is worked on its own).
std::vector<RunPart> plan_parts(const std::vector<Gate>& gs, int nl, cplx* phase, vector_tiles::Isa isa) {
    std::vector<RunPart> out;
    auto plain = [&](const Gate& g) {
        if (out.empty() || out.back().block) out.emplace_back();
        out.back().gs.push_back(g);
    };
    if (nl < 6 || isa != vector_tiles::Isa::avx512) {
        for (const Gate& g : gs) plain(g);
        return out;
    }
    std::vector<index_t> touch;
    std::vector<char> fixed;
    touch.reserve(gs.size());
    fixed.reserve(gs.size());
    for (const Gate& g : gs) {
        touch.push_back(g.touch());
        fixed.push_back(!blockable(g));
    }
    std::vector<Gate> cur;
    index_t used = 0;
    auto close = [&] {
        std::shared_ptr<const vector_tiles::Block> b;
        if (cur.size() > 1) {
            int qs[4], k = 0;
            for_each_bit(used, [&](int q) { qs[k++] = q; });
            for (int q = 2; k < 4; ++q)
                if (!(used >> q & 1)) qs[k++] = q;
            std::vector<vector_tiles::Step> st;
            st.reserve(3 * cur.size());
            for (const Gate& g : cur) add_steps(g, st);
            auto pos = [&](int q) { return int(std::find(qs, qs + 4, q) - qs); };
            for (auto& x : st) {
                x.a = pos(x.a);
                if (x.kind == vector_tiles::Step::Cnot) x.b = pos(x.b);
            }
            b = vector_tiles::make_block(qs, st, phase);
        }
        if (b)
            out.push_back(RunPart{cur, {}, b, nullptr, 1.0});
        else
            for (const Gate& g : cur) plain(g);
        cur.clear();
        used = 0;
    };
    GroupRules rules;  // a block's first and 4096 items after it looked at
    rules.cap = 4, rules.fixed = &fixed, rules.lookahead = 4097;
    for (std::size_t k : group_order(touch, rules)) {
        if (fixed[k]) {
            close();
            plain(gs[k]);
            continue;
        }
        if (popcount(used | touch[k]) > 4) close();
        cur.push_back(gs[k]);
        used |= touch[k];
    }
    close();
    return out;
}

// The split block of the gates gs on a chunk of 2^nl amplitudes: qubits 0-2
// and the others they touch (at most three), filled up with the lowest unused
// ones of `allowed`; every amplitude is first multiplied by `scale`.
std::shared_ptr<const vector_tiles::SplitBlock> split_block_of(const std::vector<Gate>& gs, int nl, cplx* phase,
                                                        cplx scale = 1.0, index_t allowed = ~index_t(0)) {
    index_t used = 0;
    for (const Gate& g : gs) used |= g.touch();
    const index_t high = used & ~index_t(7);
    if (popcount(high) > 3) return nullptr;
    int qs[3], k = 0;
    for_each_bit(high, [&](int q) { qs[k++] = q; });
    for (int q = 3; k < 3 && q < nl; ++q)
        if (!(used >> q & 1) && (allowed >> q & 1)) qs[k++] = q;
    if (k < 3) return nullptr;
    std::vector<vector_tiles::Step> st;
    st.reserve(3 * gs.size() + 1);  // a SWAP takes three steps
    if (scale != 1.0) st.push_back({vector_tiles::Step::One, 0, 0, Mat2{scale, 0.0, 0.0, scale}});
    for (const Gate& g : gs) add_steps(g, st);
    auto pos = [&](int q) { return q < 3 ? q : 3 + int(std::find(qs, qs + 3, q) - qs); };
    for (auto& x : st) {
        x.a = pos(x.a);
        if (x.kind != vector_tiles::Step::One) x.b = pos(x.b);
        if (x.c >= 0) x.c = pos(x.c);
    }
    return vector_tiles::make_split_block(qs, st, phase);
}

// Split parts of the gates gs (all split-blockable) on a chunk of 2^nl
// amplitudes (nl >= 6) in split layout: each a split block of qubits 0-2 and
// three more (of `allowed`), gates pulled together within their dependencies.
// False when a block cannot be made.
bool plan_split(const std::vector<Gate>& gs, int nl, cplx* phase, std::vector<RunPart>& out,
                index_t allowed = ~index_t(0)) {
    const index_t lanes = 7;
    std::vector<index_t> touch;
    for (const Gate& g : gs) touch.push_back(g.touch());
    std::vector<Gate> cur;
    cur.reserve(std::min<std::size_t>(gs.size(), 64));
    index_t used = 0;
    bool ok = true;
    auto close = [&] {
        if (cur.empty()) return;
        const cplx before = phase ? *phase : 1.0;
        auto b = split_block_of(cur, nl, phase, 1.0, allowed);
        ok = ok && b;
        out.push_back(RunPart{cur, {}, nullptr, b, before});
        cur.clear();
        used = 0;
    };
    // A block's three qubits: those its gates pick, or those of one of the next
    // gates on several qubits; whichever takes more gates on several qubits.
    GroupRules rules;
    rules.low = lanes, rules.cap = 3, rules.seeds = 3, rules.several_first = true;
    for (std::size_t k : group_order(touch, rules)) {
        if (popcount((used | touch[k]) & ~lanes) > 3) close();
        cur.push_back(gs[k]);
        used |= touch[k];
    }
    close();
    return ok;
}

}  // namespace

Gate renumbered(Gate g, int low, const std::vector<int>& hq) {
    auto local = [&](int q) {
        return q < low ? q : low + int(std::lower_bound(hq.begin(), hq.end(), q) - hq.begin());
    };
    if (g.q0 >= 0) g.q0 = local(g.q0);
    if (g.q1 >= 0) g.q1 = local(g.q1);
    if (g.q2 >= 0) g.q2 = local(g.q2);
    index_t cm = 0;
    for_each_bit(g.cmask, [&](int c) { cm |= bit(local(c)); });
    g.cmask = cm;
    return g;
}

void tile_layout(int low_bits, const std::vector<int>& hq, std::vector<int>& zpos, std::vector<index_t>& row_off) {
    zpos.clear();
    for (int q = 0; q < low_bits; ++q) zpos.push_back(q);
    zpos.insert(zpos.end(), hq.begin(), hq.end());
    row_off.assign(bit(int(hq.size())), 0);
    // Row v: row v without its lowest set bit, plus that bit's qubit.
    for (index_t v = 1; v < row_off.size(); ++v) row_off[v] = row_off[v & (v - 1)] | bit(hq[std::size_t(__builtin_ctzll(v))]);
}

namespace {

bool chunkable(const Gate& g) {
    switch (g.kind) {
        case KernelKind::Dense1: case KernelKind::Diag1: case KernelKind::X1: case KernelKind::Dense2: case KernelKind::Swap2: case KernelKind::Dense3: return true;
        default: return false;
    }
}

// How the runs of a buffer of 2^nl amplitudes are chunked: not at all (the
// buffer fits a chunk), in chunks of interleaved amplitudes, or in split
// layout (AVX-512): gates then go to chunks only when a split block takes
// them, and a buffer no larger than a chunk is worked as one chunk.
enum class ChunkLayout { none, interleaved, split };

ChunkLayout chunk_layout(int nl, vector_tiles::Isa isa) {
    if (isa == vector_tiles::Isa::avx512 && nl >= 6) return ChunkLayout::split;
    return nl > kChunkBits ? ChunkLayout::interleaved : ChunkLayout::none;
}

}  // namespace

int run_chunk_bits(int nl, vector_tiles::Isa isa, int chunk_cap) {
    const ChunkLayout layout = chunk_layout(nl, isa);
    if (layout == ChunkLayout::none) return nl;
    int bits = layout == ChunkLayout::split ? kSplitChunkBits : kChunkBits;
    if (chunk_cap > 0) bits = std::min(bits, chunk_cap);
    return bits;
}

namespace {

// Runs of the gates gs on a buffer of 2^nl amplitudes, in chunks of at most
// 2^chunk_cap (0: no cap). A run whose split blocks cannot all be made, or
// which makes too few sweeps, is worked on the whole buffer instead.
std::vector<TileRun> plan_runs(const std::vector<Gate>& gs, int nl, cplx* phase, vector_tiles::Isa isa,
                               int chunk_cap, bool in_place) {
    std::vector<TileRun> runs;
    auto direct = [&](const Gate& g) {
        if (runs.empty() || runs.back().nl != 0) runs.emplace_back();
        runs.back().gs.push_back(g);
        runs.back().touch |= g.touch();
    };
    const ChunkLayout layout = chunk_layout(nl, isa);
    if (layout == ChunkLayout::none) {
        for (const Gate& g : gs) direct(g);
        for (TileRun& r : runs) r.parts = plan_parts(r.gs, nl, phase, isa);
        return runs;
    }
    const bool split = layout == ChunkLayout::split;
    const index_t low = bit(kChunkLowBits) - 1;
    in_place = in_place && split && chunk_cap == 0 && nl <= kInPlaceMaxBits;
    const int chunk_bits = in_place ? std::max(kInPlaceMinChunkBits, nl - 1) : run_chunk_bits(nl, isa, chunk_cap);
    const int cap = chunk_bits - kChunkLowBits;
    // Short split runs go to chunks when the buffer has several (one split chunk is moved whole: only longer runs
    // pay); in place, nothing moves, and a run on the whole buffer would put it back in its own layout.
    const bool short_split = split && (chunk_bits < nl || in_place);
    const std::size_t min_run = in_place ? 1 : short_split ? kMinSplitRun : kMinChunkRun;
    std::vector<index_t> touch;
    std::vector<char> fixed;
    touch.reserve(gs.size());
    fixed.reserve(gs.size());
    for (const Gate& g : gs) {
        touch.push_back(g.touch());
        fixed.push_back(split ? !split_blockable(g) : !chunkable(g));
    }
    std::vector<Gate> cur;
    cur.reserve(gs.size());
    index_t high = 0;
    auto close = [&] {
        bool chunked = false;
        if (cur.size() >= min_run) {
            // Fill the chunk with the lowest unused qubits; rows are the longest run of low qubits in it.
            index_t in = high | low;
            for (int q = kChunkLowBits; q < nl && popcount(in) < chunk_bits; ++q) in |= bit(q);
            TileRun r;
            while (r.low < nl && (in >> r.low & 1)) ++r.low;
            const std::vector<int> hq = mask_qubits(in & ~(bit(r.low) - 1));
            r.nl = r.low + int(hq.size());
            tile_layout(r.low, hq, r.zpos, r.row_off);
            if (in_place) r.in_place = in;
            r.gs.reserve(cur.size());
            for (const Gate& g : cur) {
                r.touch |= g.touch();
                r.gs.push_back(in_place ? g : renumbered(g, r.low, hq));
            }
            cplx ph = phase ? *phase : 1.0;  // the group's product so far, kept only if the run is chunked
            bool ok = true;
            if (split)  // in place, blocks take the buffer's qubits, those of the chunk only
                ok = r.split = plan_split(r.gs, in_place ? nl : r.nl, phase ? &ph : nullptr, r.parts,
                                          in_place ? in : ~index_t(0));
            else
                r.parts = plan_parts(r.gs, r.nl, phase ? &ph : nullptr, isa);
            std::size_t sweeps = 0;
            for (const RunPart& pc : r.parts) sweeps += pc.block || pc.split ? 1 : pc.gs.size();
            if (ok && (short_split || sweeps >= kMinChunkSweeps)) {
                if (phase) *phase = ph;
                runs.push_back(std::move(r));
                chunked = true;
            }
        }
        if (!chunked)
            for (const Gate& g : cur) direct(g);
        cur.clear();
        high = 0;
    };
    // Runs are chosen as tile groups are: the items' own qubits or a span of neighbouring ones.
    GroupRules rules;
    rules.low = low, rules.cap = cap, rules.fixed = &fixed, rules.qubits = nl;
    for (std::size_t k : group_order(touch, rules)) {
        if (fixed[k]) {
            close();
            direct(gs[k]);
            continue;
        }
        const index_t hi = touch[k] & ~low;
        if (popcount(high | hi) > cap) close();
        cur.push_back(gs[k]);
        high |= hi;
    }
    close();
    for (TileRun& r : runs)
        if (r.nl == 0) r.parts = plan_parts(r.gs, nl, phase, isa);
    return runs;
}

// Runs of a group, the factors the blocks take out of their steps folded into
// one dense gate or one split block of the group (every amplitude passes it once).
std::vector<TileRun> plan_group(const std::vector<Gate>& gs, int nl, vector_tiles::Isa isa, int chunk_cap,
                                bool in_place) {
    cplx phase = 1.0;
    std::vector<TileRun> runs = plan_runs(gs, nl, &phase, isa, chunk_cap, in_place);
    if (phase == 1.0) return runs;
    for (TileRun& r : runs)
        for (RunPart& p : r.parts)
            if (!p.block && !p.split)
                for (Gate& g : p.gs) {
                    if (g.cmask != 0) continue;
                    if (g.kind == KernelKind::Dense1) {
                        for (cplx& x : g.m1) x *= phase;
                        return runs;
                    }
                    if (g.kind == KernelKind::Dense2) {
                        for (cplx& x : g.m2) x *= phase;
                        for (cplx& x : g.pa) x *= phase;
                        return runs;
                    }
                }
    // else the first split block scales its amplitudes (its own phase is taken out as before)
    for (TileRun& r : runs)
        for (RunPart& p : r.parts)
            if (p.split) {
                cplx again = p.before;  // the same factors taken out as the first time
                const int bn = r.in_place ? nl : r.nl;
                if (auto b = split_block_of(p.gs, bn, &again, phase, r.in_place ? r.in_place : ~index_t(0))) {
                    p.split = std::move(b);
                    return runs;
                }
            }
    return plan_runs(gs, nl, nullptr, isa, chunk_cap, in_place);
}

}  // namespace

std::vector<BufferStep> plan_buffer_steps(const std::vector<Gate>& gs, int n, vector_tiles::Isa isa) {
    std::vector<BufferStep> out;
    out.reserve(gs.size());
    for (std::size_t i = 0; i < gs.size(); ++i) {
        const Gate& g = gs[i];
        // Two neighbouring uncontrolled one-qubit gates on different qubits share one pass.
        if (i + 1 < gs.size()) {
            const Gate& h = gs[i + 1];
            if (g.kind == KernelKind::Dense1 && h.kind == KernelKind::Dense1 && g.cmask == 0 && h.cmask == 0 &&
                vector_tiles::has_pair(n, g.q0, h.q0, isa)) {
                Gate p = g;
                p.q1 = h.q0, p.pa = g.m1, p.pb = h.m1, p.cnot = false;
                out.push_back({BufferPath::pair, p});
                ++i;
                continue;
            }
        }
        BufferPath path = BufferPath::kernel;
        if (g.factored && vector_tiles::has_pair(n, g.q0, g.q1, isa))
            path = BufferPath::pair;
        else if (g.cmask == 0 && g.kind == KernelKind::Dense2 && vector_tiles::has_dense2(n, g.q0, g.q1, isa))
            path = BufferPath::dense2;
        else if (g.cmask == 0 && g.kind == KernelKind::Dense1 && vector_tiles::has_dense1(n, g.q0, isa))
            path = BufferPath::dense1;
        out.push_back({path, g});
    }
    return out;
}

TilePlan plan_tiles(const std::vector<Gate>& lg, int nl, int low_bits, const std::vector<int>* hq,
                    vector_tiles::Isa isa, int chunk_cap, bool in_place) {
    TilePlan p;
    p.isa = isa;
    p.runs = plan_group(lg, nl, isa, chunk_cap, in_place);
    for (TileRun& r : p.runs)
        for (RunPart& pc : r.parts)
            if (!pc.block && !pc.split) pc.steps = plan_buffer_steps(pc.gs, r.nl ? r.nl : nl, isa);
    p.rows.resize(p.runs.size());
    if (p.runs.empty()) return p;
    p.from_state = hq && p.runs.front().nl != 0 && !p.runs.front().in_place;
    p.to_state = hq && p.runs.back().nl != 0 && !p.runs.back().in_place;
    auto state_index = [&](index_t i) {
        index_t s = i & (bit(low_bits) - 1);
        for (std::size_t j = 0; j < hq->size(); ++j)
            if (i >> (low_bits + int(j)) & 1) s |= bit((*hq)[j]);
        return s;
    };
    for (std::size_t i = 0; i < p.runs.size(); ++i) {
        const TileRun& r = p.runs[i];
        if (r.nl == 0) continue;
        if (!r.in_place) p.chunk_bits = std::max(p.chunk_bits, r.nl);
        TilePlan::ChunkRows& w = p.rows[i];
        for (index_t c = 0; c < bit(nl - r.nl); ++c)
            w.buf_base.push_back(kernels::insert_zeros(c, r.zpos.data(), int(r.zpos.size())));
        if (!((i == 0 && p.from_state) || (i + 1 == p.runs.size() && p.to_state))) continue;
        // A chunk row longer than a tile row is split into tile rows, in order.
        const int lb = std::min(r.low, low_bits);
        w.state_len = bit(lb);
        for (index_t off : r.row_off)
            for (index_t u = 0; u < bit(r.low - lb); ++u) w.state_off.push_back(state_index(off | u << lb));
        for (index_t b : w.buf_base) w.state_base.push_back(state_index(b));
    }
    return p;
}

}  // namespace fusion
}  // namespace velqor

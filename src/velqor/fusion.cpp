#include "fusion.hpp"

#include "dense_fusion.hpp"
#include "gates.hpp"
#include "relabel.hpp"
#include "tile_diag.hpp"
#include "vector_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace velqor {

namespace {

using kern::bit;

// A diagonal run shorter than this is left to the tile groups.
constexpr std::size_t kMinDiagRun = 8;
// Tiles hold 2^kTileBits amplitudes: the low kLowBits qubits plus up to
// kTileBits - kLowBits other qubits that a group of gates touches.
constexpr int kTileBits = 14;
constexpr int kLowBits = 8;
// Tiles copied to a buffer (vector tiles) are larger and their rows shorter:
// 2^18 amplitudes on one thread, but a state of at most 2^18 is worked in
// tiles of 2^17 (the second-level cache) rather than as one tile.
constexpr int kVecTileBits = 18;
constexpr int kVecTileBitsSmall = 17;
constexpr int kVecLowBits = 6;
// With threads, tiles of 2^16 amplitudes: more of them to share.
constexpr int kVecTileBitsShared = 16;

int vec_tile_bits(int n) { return n > kVecTileBits ? kVecTileBits : kVecTileBitsSmall; }

struct TileShape {
    bool copied;  // vector tiles
    int tile_bits, low_bits;
};
// Largest diagonal factor (qubits) kept as one table.
constexpr int kMaxTermQubits = 10;

using G = Gate;

int popcount(index_t x) { return __builtin_popcountll(x); }

std::vector<int> mask_qubits(index_t m) {
    std::vector<int> r;
    for (int q = 0; m; ++q, m >>= 1)
        if (m & 1) r.push_back(q);
    return r;
}

// Diagonal factor of a (controlled) one-qubit diagonal gate.
bool diag_term(const G& g, kern::DiagTerm& t) {
    if (g.kind != GK::Diag1) return false;
    const auto ctr = mask_qubits(g.cmask);
    if (int(ctr.size()) + 1 > kMaxTermQubits) return false;
    t.qs.assign(1, g.q0);
    t.qs.insert(t.qs.end(), ctr.begin(), ctr.end());
    const index_t dim = bit(int(t.qs.size()));
    t.d.assign(dim, cplx(1.0));
    const index_t all = dim - 2;  // every control bit set
    t.d[all] = g.m1[0];
    t.d[all | 1] = g.m1[3];
    return true;
}

// CNOT(a, b), diagonal on b, CNOT(a, b): a diagonal factor on b, a and the
// middle gate's controls.
bool sandwich_term(const G& x, const G& d, const G& y, kern::DiagTerm& t) {
    if (x.kind != GK::X1 || y.kind != GK::X1 || d.kind != GK::Diag1) return false;
    if (x.q0 != y.q0 || x.cmask != y.cmask || popcount(x.cmask) != 1 || d.q0 != x.q0) return false;
    if (d.cmask & x.cmask) return false;
    const auto ctr = mask_qubits(d.cmask);
    if (int(ctr.size()) + 2 > kMaxTermQubits) return false;
    const int a = mask_qubits(x.cmask)[0];
    t.qs = {x.q0, a};
    t.qs.insert(t.qs.end(), ctr.begin(), ctr.end());
    const index_t dim = bit(int(t.qs.size()));
    t.d.assign(dim, cplx(1.0));
    const index_t cbits = (dim - 1) & ~index_t(3);
    for (index_t r = 0; r < 4; ++r) t.d[cbits | r] = ((r ^ (r >> 1)) & 1) ? d.m1[3] : d.m1[0];
    return true;
}

Mat2 mul(const Mat2& a, const Mat2& b) {  // a * b
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3]};
}

Mat4 mul(const Mat4& a, const Mat4& b) {  // a * b
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j) r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
    return r;
}

// b (x) a on two qubits whose index bit 0 belongs to a.
Mat4 kron(const Mat2& b, const Mat2& a) {
    Mat4 r{};
    for (int rb = 0; rb < 2; ++rb)
        for (int ra = 0; ra < 2; ++ra)
            for (int cb = 0; cb < 2; ++cb)
                for (int ca = 0; ca < 2; ++ca) r[(rb * 2 + ra) * 4 + cb * 2 + ca] = b[rb * 2 + cb] * a[ra * 2 + ca];
    return r;
}

// m with the two index bits exchanged (the same gate, its qubits listed the other way).
Mat4 swap_bits(const Mat4& m) {
    auto sw = [](int i) { return ((i & 1) << 1) | (i >> 1); };
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[4 * sw(i) + sw(j)] = m[4 * i + j];
    return r;
}

// The 4x4 matrix of a gate acting on exactly two qubits (index bit 0 = qa).
bool two_qubit_matrix(const G& g, int& qa, int& qb, Mat4& m) {
    if (g.kind == GK::Dense2 && g.cmask == 0) {
        qa = g.q0, qb = g.q1, m = g.m2;
        return true;
    }
    if (g.kind == GK::Swap2 && g.cmask == 0) {
        qa = g.q0, qb = g.q1, m = matrix2(GateKind::SWAP, {}, false);
        return true;
    }
    if ((g.kind == GK::X1 || g.kind == GK::Diag1) && popcount(g.cmask) == 1) {
        qa = mask_qubits(g.cmask)[0], qb = g.q0;
        if (g.kind == GK::X1) {
            m = matrix2(GateKind::CNOT, {}, false);
        } else {
            m = Mat4{};
            m[0] = 1.0, m[5] = g.m1[0], m[10] = 1.0, m[15] = g.m1[3];
        }
        return true;
    }
    return false;
}

struct Item {
    enum Kind { Gate, Diag, Other, Dead } kind;
    G g;
    std::vector<kern::DiagTerm> terms;
    index_t touch = 0;
    std::shared_ptr<const tdiag::Run> tiled;  // Diag worked inside tile groups
    std::vector<Mat2> chain;  // split blocks: the one-qubit matrices multiplied into g
};

// A gate on a contiguous buffer of 2^n amplitudes, by a vector kernel where there is one.
void apply_local(cplx* buf, int n, const G& g, const kern::Exec& x) {
    if (g.factored && vtile::pair(buf, n, g.q0, g.q1, g.pa, g.pb, g.cnot)) return;
    if (g.cmask == 0 && g.kind == GK::Dense2 && vtile::dense2(buf, n, g.q0, g.q1, g.m2)) return;
    if (g.cmask == 0 && g.kind == GK::Dense1 && vtile::dense1(buf, n, g.q0, g.m1)) return;
    apply_gate(buf, n, g, x);
}

// Gates in order on a contiguous buffer; two neighbouring one-qubit gates on
// different qubits share one pass.
void apply_list(cplx* buf, int n, const std::vector<G>& gs, const kern::Exec& x) {
    for (std::size_t i = 0; i < gs.size(); ++i) {
        const G& g = gs[i];
        if (i + 1 < gs.size()) {
            const G& h = gs[i + 1];
            if (g.kind == GK::Dense1 && h.kind == GK::Dense1 && g.cmask == 0 && h.cmask == 0 && g.q0 != h.q0 &&
                vtile::pair(buf, n, g.q0, h.q0, g.m1, h.m1, false)) {
                ++i;
                continue;
            }
        }
        apply_local(buf, n, g, x);
    }
}

// A tile is worked in chunks that fit the first-level cache: the gates of a
// group are split into runs whose qubits fit one chunk (reordered within
// their dependencies), and a run of several gates is applied chunk by chunk,
// each chunk copied out and back once.
constexpr int kChunkBits = 12;
constexpr int kChunkLowBits = 3;
// Split blocks are bound by their arithmetic, not by the cache their chunk
// sits in: their chunks fill the second-level cache (512 KiB), so a tile
// takes fewer runs and fewer chunk moves.
constexpr int kSplitChunkBits = 15;
// A run is worked in chunks when it has at least kMinChunkRun gates making at
// least kMinChunkSweeps sweeps (a block or a gate outside blocks each make
// one); shorter runs work on the whole tile.
constexpr std::size_t kMinChunkRun = 6;
constexpr std::size_t kMinChunkSweeps = 2;

// Gates applied one by one (apply_list), or, when `block` is set, by one
// block kernel keeping four qubits in registers; when `split` is set, by a
// split block (the buffer in split layout).
struct Piece {
    std::vector<G> gs;
    std::shared_ptr<const vtile::Block> block;
    std::shared_ptr<const vtile::SplitBlock> split;
    cplx before = 1.0;  // split: the factor taken out by the pieces before it
};

// Gates a block kernel applies: uncontrolled one-qubit matrices, CNOT, SWAP
// and rotation pairs, all on qubits >= 2.
bool blockable(const G& g) {
    if (g.touch() & 3) return false;
    switch (g.kind) {
        case GK::Dense1: case GK::Diag1: case GK::Swap2: return g.cmask == 0;
        case GK::X1: return popcount(g.cmask) <= 1;
        case GK::Dense2: return g.factored && g.cmask == 0;
        default: return false;
    }
}

// Gates a split block applies: uncontrolled one- and two-qubit matrices, CNOT,
// Toffoli, SWAP and controlled diagonals, on any qubits.
bool split_blockable(const G& g) {
    switch (g.kind) {
        case GK::Dense1: case GK::Swap2: case GK::Dense2: return g.cmask == 0;
        case GK::Diag1: return g.cmask == 0 || (popcount(g.cmask) == 1 && g.m1[0] != 0.0);
        case GK::X1: return popcount(g.cmask) <= 2;
        default: return false;
    }
}

// The block steps of a blockable (or split-blockable) gate, on qubit numbers.
void add_steps(const G& g, std::vector<vtile::Step>& st) {
    using S = vtile::Step;
    const Mat2 id{1.0, 0.0, 0.0, 1.0};
    switch (g.kind) {
        case GK::Dense1: st.push_back({S::One, g.q0, 0, g.m1}); return;
        case GK::Diag1:
            if (g.cmask == 0) {
                st.push_back({S::One, g.q0, 0, g.m1});
            } else {  // diag(m0, m3) under control c: m0 where c is set, then m3 / m0 where both are
                const int c = mask_qubits(g.cmask)[0];
                if (g.m1[0] != 1.0) st.push_back({S::One, c, 0, Mat2{1.0, 0.0, 0.0, g.m1[0]}});
                st.push_back({S::Phase, c, g.q0, Mat2{1.0, 0.0, 0.0, g.m1[3] / g.m1[0]}});
            }
            return;
        case GK::X1: {
            const auto c = mask_qubits(g.cmask);
            if (c.empty())
                st.push_back({S::One, g.q0, 0, Mat2{0.0, 1.0, 1.0, 0.0}});
            else if (c.size() == 1)
                st.push_back({S::Cnot, c[0], g.q0, {}});
            else
                st.push_back({S::Ccx, c[0], g.q0, {}, {}, c[1]});
            return;
        }
        case GK::Swap2:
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

// Pieces of the gates gs on a buffer of 2^nl amplitudes: gates on four
// qubits >= 2 pulled together (within their dependencies) into blocks.
std::vector<Piece> plan_pieces(const std::vector<G>& gs, int nl, cplx* phase) {
    std::vector<Piece> out;
    auto plain = [&](const G& g) {
        if (out.empty() || out.back().block) out.emplace_back();
        out.back().gs.push_back(g);
    };
    if (nl < 6) {
        for (const G& g : gs) plain(g);
        return out;
    }
    std::vector<index_t> touch;
    std::vector<char> fixed;
    for (const G& g : gs) {
        touch.push_back(g.touch());
        fixed.push_back(!blockable(g));
    }
    std::vector<G> cur;
    index_t used = 0;
    auto close = [&] {
        std::shared_ptr<const vtile::Block> b;
        if (cur.size() > 1) {
            int qs[4], k = 0;
            for (int q : mask_qubits(used)) qs[k++] = q;
            for (int q = 2; k < 4; ++q)
                if (!(used >> q & 1)) qs[k++] = q;
            std::vector<vtile::Step> st;
            for (const G& g : cur) add_steps(g, st);
            auto pos = [&](int q) { return int(std::find(qs, qs + 4, q) - qs); };
            for (auto& x : st) {
                x.a = pos(x.a);
                if (x.kind == vtile::Step::Cnot) x.b = pos(x.b);
            }
            b = vtile::make_block(qs, st, phase);
        }
        if (b)
            out.push_back(Piece{cur, b, nullptr, 1.0});
        else
            for (const G& g : cur) plain(g);
        cur.clear();
        used = 0;
    };
    for (std::size_t k : vtile::tile_order(touch, fixed, 0, 4)) {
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
// ones; every amplitude is first multiplied by `scale`.
std::shared_ptr<const vtile::SplitBlock> split_block_of(const std::vector<G>& gs, int nl, cplx* phase,
                                                        cplx scale = 1.0) {
    index_t used = 0;
    for (const G& g : gs) used |= g.touch();
    const std::vector<int> high = mask_qubits(used & ~index_t(7));
    if (high.size() > 3) return nullptr;
    int qs[3], k = 0;
    for (int q : high) qs[k++] = q;
    for (int q = 3; k < 3 && q < nl; ++q)
        if (!(used >> q & 1)) qs[k++] = q;
    if (k < 3) return nullptr;
    std::vector<vtile::Step> st;
    if (scale != 1.0) st.push_back({vtile::Step::One, 0, 0, Mat2{scale, 0.0, 0.0, scale}});
    for (const G& g : gs) add_steps(g, st);
    auto pos = [&](int q) { return q < 3 ? q : 3 + int(std::find(qs, qs + 3, q) - qs); };
    for (auto& x : st) {
        x.a = pos(x.a);
        if (x.kind != vtile::Step::One) x.b = pos(x.b);
        if (x.c >= 0) x.c = pos(x.c);
    }
    return vtile::make_split_block(qs, st, phase);
}

// Split pieces of the gates gs (all split-blockable) on a chunk of 2^nl
// amplitudes (nl >= 6) in split layout: each a split block of qubits 0-2 and
// three more, gates pulled together within their dependencies. False when a
// block cannot be made.
bool plan_split(const std::vector<G>& gs, int nl, cplx* phase, std::vector<Piece>& out) {
    const index_t lanes = 7;
    std::vector<index_t> touch;
    for (const G& g : gs) touch.push_back(g.touch());
    const std::vector<char> fixed(gs.size(), 0);
    std::vector<G> cur;
    index_t used = 0;
    bool ok = true;
    auto close = [&] {
        if (cur.empty()) return;
        const cplx before = phase ? *phase : 1.0;
        auto b = split_block_of(cur, nl, phase);
        ok = ok && b;
        out.push_back(Piece{cur, nullptr, b, before});
        cur.clear();
        used = 0;
    };
    for (std::size_t k : vtile::tile_order(touch, fixed, lanes, 3)) {
        if (popcount((used | touch[k]) & ~lanes) > 3) close();
        cur.push_back(gs[k]);
        used |= touch[k];
    }
    close();
    return ok;
}

void apply_pieces(cplx* buf, int n, const std::vector<Piece>& ps, const kern::Exec& x) {
    for (const Piece& p : ps) {
        if (p.split)
            vtile::split_block(buf, n, *p.split);
        else if (p.block)
            vtile::block4(buf, n, *p.block);
        else
            apply_list(buf, n, p.gs, x);
    }
}

struct Run {
    std::vector<G> gs;  // on chunk qubits when chunked
    std::vector<Piece> pieces;
    int nl = 0;         // chunk qubits; 0: the gates are applied on the whole buffer
    int low = 0;        // the chunk's rows hold 2^low amplitudes
    std::vector<int> zpos;
    std::vector<index_t> row_off;
    bool split = false;  // the chunk is held in split layout
};

// g on renumbered qubits: those below `low` keep their number, the others
// (all in the sorted list hq) become low + their place in hq.
G relabel(G g, int low, const std::vector<int>& hq) {
    auto local = [&](int q) {
        return q < low ? q : low + int(std::lower_bound(hq.begin(), hq.end(), q) - hq.begin());
    };
    if (g.q0 >= 0) g.q0 = local(g.q0);
    if (g.q1 >= 0) g.q1 = local(g.q1);
    if (g.q2 >= 0) g.q2 = local(g.q2);
    index_t cm = 0;
    for (int c : mask_qubits(g.cmask)) cm |= bit(local(c));
    g.cmask = cm;
    return g;
}

bool chunkable(const G& g) {
    switch (g.kind) {
        case GK::Dense1: case GK::Diag1: case GK::X1: case GK::Dense2: case GK::Swap2: case GK::Dense3: return true;
        default: return false;
    }
}

// Runs of the gates gs on a buffer of 2^nl amplitudes.
std::vector<Run> plan_runs(const std::vector<G>& gs, int nl, cplx* phase) {
    std::vector<Run> runs;
    auto direct = [&](const G& g) {
        if (runs.empty() || runs.back().nl != 0) runs.emplace_back();
        runs.back().gs.push_back(g);
    };
    // With split blocks, gates go to chunks only when a split block takes them;
    // a buffer no larger than a chunk is then worked as one chunk.
    const bool split = vtile::split_available() && nl >= 6;
    if (nl <= kChunkBits && !split) {
        for (const G& g : gs) direct(g);
        for (Run& r : runs) r.pieces = plan_pieces(r.gs, nl, phase);
        return runs;
    }
    const index_t low = bit(kChunkLowBits) - 1;
    const int chunk_bits = split ? kSplitChunkBits : kChunkBits;
    const int cap = chunk_bits - kChunkLowBits;
    std::vector<index_t> touch;
    std::vector<char> fixed;
    for (const G& g : gs) {
        touch.push_back(g.touch());
        fixed.push_back(split ? !split_blockable(g) : !chunkable(g));
    }
    std::vector<G> cur;
    index_t high = 0;
    auto close = [&] {
        bool chunked = false;
        if (cur.size() >= kMinChunkRun) {
            // Fill the chunk with the lowest unused qubits; rows are the longest run of low qubits in it.
            index_t in = high | low;
            for (int q = kChunkLowBits; q < nl && popcount(in) < chunk_bits; ++q) in |= bit(q);
            Run r;
            while (r.low < nl && (in >> r.low & 1)) ++r.low;
            const std::vector<int> hq = mask_qubits(in & ~(bit(r.low) - 1));
            r.nl = r.low + int(hq.size());
            for (int q = 0; q < r.low; ++q) r.zpos.push_back(q);
            r.zpos.insert(r.zpos.end(), hq.begin(), hq.end());
            r.row_off.assign(bit(int(hq.size())), 0);
            for (index_t v = 0; v < r.row_off.size(); ++v)
                for (std::size_t j = 0; j < hq.size(); ++j)
                    if (v >> j & 1) r.row_off[v] |= bit(hq[j]);
            for (const G& g : cur) r.gs.push_back(relabel(g, r.low, hq));
            cplx ph = phase ? *phase : 1.0;  // the group's product so far, kept only if the run is chunked
            bool ok = true;
            if (split)
                ok = r.split = plan_split(r.gs, r.nl, phase ? &ph : nullptr, r.pieces);
            else
                r.pieces = plan_pieces(r.gs, r.nl, phase ? &ph : nullptr);
            std::size_t sweeps = 0;
            for (const Piece& pc : r.pieces) sweeps += pc.block || pc.split ? 1 : pc.gs.size();
            if (ok && sweeps >= kMinChunkSweeps) {
                if (phase) *phase = ph;
                runs.push_back(std::move(r));
                chunked = true;
            }
        }
        if (!chunked)
            for (const G& g : cur) direct(g);
        cur.clear();
        high = 0;
    };
    for (std::size_t k : vtile::tile_order(touch, fixed, low, cap)) {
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
    for (Run& r : runs)
        if (r.nl == 0) r.pieces = plan_pieces(r.gs, nl, phase);
    return runs;
}

// Runs of a group, the factors the blocks take out of their steps folded into
// one dense gate or one split block of the group (every amplitude passes it once).
std::vector<Run> plan_group(const std::vector<G>& gs, int nl) {
    cplx phase = 1.0;
    std::vector<Run> runs = plan_runs(gs, nl, &phase);
    if (phase == 1.0) return runs;
    for (Run& r : runs)
        for (Piece& p : r.pieces)
            if (!p.block && !p.split)
                for (G& g : p.gs) {
                    if (g.cmask != 0) continue;
                    if (g.kind == GK::Dense1) {
                        for (cplx& x : g.m1) x *= phase;
                        return runs;
                    }
                    if (g.kind == GK::Dense2) {
                        for (cplx& x : g.m2) x *= phase;
                        for (cplx& x : g.pa) x *= phase;
                        return runs;
                    }
                }
    // else the first split block scales its amplitudes (its own phase is taken out as before)
    for (Run& r : runs)
        for (Piece& p : r.pieces)
            if (p.split) {
                cplx again = p.before;  // the same factors taken out as the first time
                if (auto b = split_block_of(p.gs, r.nl, &again, phase)) {
                    p.split = std::move(b);
                    return runs;
                }
            }
    return plan_runs(gs, nl, nullptr);
}

// A group's runs, and where the chunks of its chunked runs lie: their bases in
// the tile buffer and, for the first and last run when they are chunked, in
// the state (for the tile at offset 0) with the rows from such a base, none
// longer than a tile row. The first run then gathers its chunks straight from
// the state and the last scatters them straight back, so the tile is copied
// neither in nor out; a tile of one chunked run needs no buffer at all.
struct TilePlan {
    std::vector<Run> runs;
    struct Rows {
        std::vector<index_t> buf_base, state_base, state_off;
        index_t state_len = 0;
    };
    std::vector<Rows> rows;  // per run
    bool from_state = false, to_state = false;
    int chunk_bits = 0;  // the largest chunk of its runs
    bool needs_buf() const { return !(from_state && to_state && runs.size() == 1); }
};

// The plan of a group on tiles of 2^nl amplitudes: tile-local bit j is bit j of
// the state below low_bits and qubit hq[j - low_bits] above. No hq: the tile is
// the buffer itself (nothing comes from the state).
TilePlan plan_tiles(const std::vector<G>& lg, int nl, int low_bits, const std::vector<int>* hq) {
    TilePlan p;
    p.runs = plan_group(lg, nl);
    p.rows.resize(p.runs.size());
    if (p.runs.empty()) return p;
    p.from_state = hq && p.runs.front().nl != 0;
    p.to_state = hq && p.runs.back().nl != 0;
    auto state_index = [&](index_t i) {
        index_t s = i & (bit(low_bits) - 1);
        for (std::size_t j = 0; j < hq->size(); ++j)
            if (i >> (low_bits + int(j)) & 1) s |= bit((*hq)[j]);
        return s;
    };
    for (std::size_t i = 0; i < p.runs.size(); ++i) {
        const Run& r = p.runs[i];
        if (r.nl == 0) continue;
        p.chunk_bits = std::max(p.chunk_bits, r.nl);
        TilePlan::Rows& w = p.rows[i];
        for (index_t c = 0; c < bit(nl - r.nl); ++c)
            w.buf_base.push_back(kern::insert_zeros(c, r.zpos.data(), int(r.zpos.size())));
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

// Rows of a run's chunk in from a buffer or the state, and out (in split
// layout for split runs). The chunk's layout depends on its size only, not on
// the rows' length.
void chunk_in(const Run& r, cplx* chunk, const cplx* src, const index_t* off, index_t rows, index_t len) {
    (r.split ? vtile::gather_split : vtile::gather)(chunk, src, off, rows, len);
}
void chunk_out(const Run& r, cplx* dst, const cplx* chunk, const index_t* off, index_t rows, index_t len) {
    (r.split ? vtile::scatter_split : vtile::scatter)(dst, chunk, off, rows, len);
}

// Applies a group's runs on a tile held in buf (2^nl amplitudes); `chunk`
// holds 2^p.chunk_bits. With the tile's base t in the state, the first run takes
// its chunks from t and the last puts them back there where the plan says so
// (buf may be null when the plan needs none).
void apply_runs(cplx* buf, int nl, const TilePlan& p, cplx* chunk, const kern::Exec& x, cplx* t = nullptr) {
    for (std::size_t i = 0; i < p.runs.size(); ++i) {
        const Run& r = p.runs[i];
        if (r.nl == 0) {
            apply_pieces(buf, nl, r.pieces, x);
            continue;
        }
        const TilePlan::Rows& w = p.rows[i];
        const bool from = t && i == 0 && p.from_state, to = t && i + 1 == p.runs.size() && p.to_state;
        const index_t rows = index_t(r.row_off.size()), len = bit(r.low);
        const index_t srows = index_t(w.state_off.size()), slen = w.state_len;
        for (std::size_t c = 0; c < w.buf_base.size(); ++c) {
            if (from)
                chunk_in(r, chunk, t + w.state_base[c], w.state_off.data(), srows, slen);
            else
                chunk_in(r, chunk, buf + w.buf_base[c], r.row_off.data(), rows, len);
            apply_pieces(chunk, r.nl, r.pieces, x);
            if (to)
                chunk_out(r, t + w.state_base[c], chunk, w.state_off.data(), srows, slen);
            else
                chunk_out(r, buf + w.buf_base[c], chunk, r.row_off.data(), rows, len);
        }
    }
}

// Scratch space of the calling thread for 2^bits amplitudes on a cache-line
// boundary: slot 0 holds a tile, slot 1 a chunk. Kept between calls, so large
// buffers are not mapped and faulted in afresh for every group.
cplx* scratch(int slot, int bits) {
    struct Buf {
        std::unique_ptr<double[]> mem;
        index_t size = 0;
    };
    thread_local Buf bufs[2];
    Buf& b = bufs[slot];
    if (b.size < bit(bits)) {
        b.mem.reset(new double[2 * bit(bits) + 8]);
        b.size = bit(bits);
    }
    const auto p = reinterpret_cast<std::uintptr_t>(b.mem.get());
    return reinterpret_cast<cplx*>((p + 63) & ~std::uintptr_t(63));
}

// Tiles worked with the vector kernels: copied to a buffer (unless the first
// and last runs move their chunks straight from and to the state), worked
// there, and copied back.
void run_tiles_copied(cplx* a, int nl, int low_bits, const std::vector<G>& lg, const std::vector<int>& zpos,
                      const std::vector<index_t>& row_off, index_t ntiles, int threads, const kern::Exec& x) {
    const index_t rows = index_t(row_off.size()), row_len = bit(low_bits);
    const std::vector<int> hq(zpos.begin() + low_bits, zpos.end());
    const TilePlan plan = plan_tiles(lg, nl, low_bits, &hq);
    kern::drive(ntiles, threads, [&](index_t tb, index_t te) {
        cplx* buf = plan.needs_buf() ? scratch(0, nl) : nullptr;
        cplx* chunk = scratch(1, plan.chunk_bits);
        for (index_t t = tb; t < te; ++t) {
            cplx* tile = a + kern::insert_zeros(t, zpos.data(), int(zpos.size()));
            if (!plan.from_state)
                for (index_t v = 0; v < rows; ++v)
                    std::memcpy(buf + v * row_len, tile + row_off[v], sizeof(cplx) * row_len);
            apply_runs(buf, nl, plan, chunk, x, tile);
            if (!plan.to_state)
                for (index_t v = 0; v < rows; ++v)
                    std::memcpy(tile + row_off[v], buf + v * row_len, sizeof(cplx) * row_len);
        }
    });
}

// Zero positions of a tile's base (the low qubits and the group's high qubits
// hq) and the offsets of the tile's rows from it.
void tile_layout(int low_bits, const std::vector<int>& hq, std::vector<int>& zpos, std::vector<index_t>& row_off) {
    zpos.clear();
    for (int q = 0; q < low_bits; ++q) zpos.push_back(q);
    zpos.insert(zpos.end(), hq.begin(), hq.end());
    row_off.assign(bit(int(hq.size())), 0);
    for (index_t v = 0; v < row_off.size(); ++v)
        for (std::size_t j = 0; j < hq.size(); ++j)
            if (v >> j & 1) row_off[v] |= bit(hq[j]);
}

// A state of up to 2^kWholeStateBits amplitudes (16 MiB) stays in cache: its
// gates may run in chunks straight from and to it, as one tile.
constexpr int kWholeStateBits = 20;

// Runs the items, all gates, as one tile when that takes no more passes over
// the state (one per chunked run) than the groups of tiles would (at least one
// per group); false, with nothing run, otherwise.
bool run_as_one_tile(StateVector& sv, const std::vector<Item>& items, index_t low_mask, int high_cap) {
    std::vector<G> gs;
    std::size_t groups = 1;
    index_t high = 0;
    for (const Item& it : items) {
        if (it.kind == Item::Dead) continue;
        if (it.kind != Item::Gate || !split_blockable(it.g)) return false;
        const index_t hi = it.touch & ~low_mask;
        if (popcount(high | hi) > high_cap) ++groups, high = 0;
        high |= hi;
        gs.push_back(it.g);
    }
    if (groups < 2) return false;
    const int n = sv.num_qubits();
    const TilePlan plan = plan_tiles(gs, n, 0, nullptr);
    if (plan.runs.size() > groups) return false;
    for (const Run& r : plan.runs)
        if (r.nl == 0) return false;
    apply_runs(sv.data(), n, plan, scratch(1, plan.chunk_bits), sv.exec().serial());
    return true;
}

// Runs the gates of one group: tile by tile when the state is larger than a tile,
// so each amplitude is read and written once for the whole group.
void run_group(StateVector& sv, const std::vector<G>& gs, const TileShape& ts) {
    if (gs.empty()) return;
    const int n = sv.num_qubits();
    cplx* a = sv.data();
    const int low_bits = ts.low_bits;
    if (ts.copied && gs.size() > 1 && n <= ts.tile_bits && n >= 2) {  // the state is one tile
        const TilePlan plan = plan_tiles(gs, n, 0, nullptr);
        apply_runs(a, n, plan, scratch(1, plan.chunk_bits), sv.exec().serial());
        return;
    }
    if (gs.size() == 1 || n <= ts.tile_bits) {
        for (const auto& g : gs) apply_gate(a, n, g, sv.exec());
        return;
    }
    index_t high = 0;
    for (const auto& g : gs) high |= g.touch() & ~(bit(low_bits) - 1);
    const std::vector<int> hq = mask_qubits(high);
    const int h = int(hq.size());
    const int nl = low_bits + h;
    // Gate copies on tile-local qubits.
    std::vector<G> lg;
    lg.reserve(gs.size());
    for (const auto& g : gs) lg.push_back(relabel(g, low_bits, hq));
    std::vector<int> zpos;
    std::vector<index_t> row_off;
    tile_layout(low_bits, hq, zpos, row_off);
    const index_t ntiles = bit(n - nl), rows = bit(h);
    const kern::Exec x = sv.exec().serial();
    const int threads = int(std::min<index_t>(ntiles, index_t(kern::threads_for(sv.size() * gs.size(), sv.exec()))));
    if (ts.copied) {
        run_tiles_copied(a, nl, low_bits, lg, zpos, row_off, ntiles, threads, x);
        return;
    }
    kern::drive(ntiles, threads, [&](index_t tb, index_t te) {
        // The tile is worked on in place: its rows are found through a table.
        std::vector<index_t> off(rows);
        const kern::Rows R{off.data(), low_bits};
        for (index_t t = tb; t < te; ++t) {
            const index_t base = kern::insert_zeros(t, zpos.data(), int(zpos.size()));
            for (index_t v = 0; v < rows; ++v) off[v] = base | row_off[v];
            for (const auto& g : lg) apply_gate(a, nl, g, x, &R);
        }
    });
}

// A diagonal run inside a group, after the group's first `pos` gates.
struct GroupDiag {
    std::size_t pos;
    const Item* item;
};

// Runs a group holding diagonal runs as well as gates, tile by tile; the
// runs' qubits need not be in the tile.
void run_group_diag(StateVector& sv, const std::vector<G>& gs, const std::vector<GroupDiag>& gd,
                    const TileShape& ts) {
    if (gs.empty() && gd.size() == 1) {
        sv.apply_diagonal(gd[0].item->terms);
        return;
    }
    const int n = sv.num_qubits();
    cplx* a = sv.data();
    const int low_bits = ts.low_bits;
    index_t high = 0;
    for (const auto& g : gs) high |= g.touch() & ~(bit(low_bits) - 1);
    const std::vector<int> hq = mask_qubits(high);
    const int h = int(hq.size());
    const int nl = low_bits + h;
    // The gates on tile-local qubits, split where the diagonal runs stand.
    std::vector<std::vector<G>> seg(gd.size() + 1);
    for (std::size_t i = 0, s = 0; i < gs.size(); ++i) {
        while (s < gd.size() && gd[s].pos <= i) ++s;
        seg[s].push_back(relabel(gs[i], low_bits, hq));
    }
    // Blocks of 2^L tile-local amplitudes: the low bits and the first high qubits.
    const int L = std::min(nl, ts.copied ? tdiag::kBlockBits : low_bits);
    std::vector<int> bq(L);
    for (int j = 0; j < L; ++j) bq[j] = j < low_bits ? j : hq[j - low_bits];
    // A segment's last uncontrolled one-qubit gate shares its sweep with the run after it.
    std::vector<G> last(gd.size());
    std::vector<char> joined(gd.size(), 0);
    if (ts.copied)
        for (std::size_t s = 0; s < gd.size(); ++s)
            if (!seg[s].empty() && seg[s].back().kind == GK::Dense1 && seg[s].back().cmask == 0) {
                last[s] = seg[s].back();
                seg[s].pop_back();
                joined[s] = 1;
            }
    std::vector<tdiag::Blocked> bl;
    for (const auto& d : gd) bl.push_back(tdiag::layout(*d.item->tiled, bq));
    std::vector<int> zpos;
    std::vector<index_t> row_off;
    tile_layout(low_bits, hq, zpos, row_off);
    const index_t ntiles = bit(n - nl), rows = bit(h);
    const kern::Exec x = sv.exec().serial();
    const index_t work = sv.size() * (gs.size() + gd.size());
    const int threads = int(std::min<index_t>(ntiles, index_t(kern::threads_for(work, sv.exec()))));
    const index_t row_len = bit(low_bits), nblocks = bit(nl - L);
    kern::drive(ntiles, threads, [&](index_t tb, index_t te) {
        std::vector<double> scratch(8 * bit(L));
        std::vector<index_t> block_base(nblocks);
        std::unique_ptr<double[]> mem(ts.copied ? new double[2 * bit(nl)] : nullptr);
        cplx* buf = reinterpret_cast<cplx*>(mem.get());
        std::vector<index_t> off(rows);
        const kern::Rows R{off.data(), low_bits};
        for (index_t t = tb; t < te; ++t) {
            const index_t base = kern::insert_zeros(t, zpos.data(), int(zpos.size()));
            for (index_t v = 0; v < rows; ++v) off[v] = base | row_off[v];
            if (ts.copied) {
                for (index_t v = 0; v < rows; ++v) std::memcpy(buf + v * row_len, a + off[v], sizeof(cplx) * row_len);
                for (index_t b = 0; b < nblocks; ++b) block_base[b] = off[b << (L - low_bits)];
            }
            for (std::size_t s = 0; s < seg.size(); ++s) {
                if (ts.copied)
                    apply_list(buf, nl, seg[s], x);
                else
                    for (const auto& g : seg[s]) apply_gate(a, nl, g, x, &R);
                if (s == gd.size()) break;
                if (joined[s]) {
                    tdiag::dense1_then(bl[s], buf, nl, last[s].q0, last[s].m1, block_base.data(), scratch.data(), x);
                    continue;
                }
                for (index_t b = 0; b < nblocks; ++b) {
                    if (ts.copied)
                        tdiag::apply_block(bl[s], buf + (b << L), block_base[b], scratch.data());
                    else
                        tdiag::apply_block(bl[s], a + off[b], off[b], scratch.data());
                }
            }
            if (ts.copied)
                for (index_t v = 0; v < rows; ++v) std::memcpy(a + off[v], buf + v * row_len, sizeof(cplx) * row_len);
        }
    });
}

}  // namespace

// As in vtile::tile_order, each group takes the items not placed yet, in
// order, whose qubits lie in `low` and the group's high qubits and which follow
// no left-out item sharing a qubit; fixed items stand alone. The group's high
// qubits are the best of a few choices: those the items pick in their order
// (from the first on), and windows of high_cap neighbouring qubits; the choice
// whose group takes the most items wins.
std::vector<std::size_t> group_order(const std::vector<index_t>& touch, const std::vector<char>& fixed, index_t low,
                                     int high_cap, int n) {
    constexpr std::size_t kWindow = 4096;  // items looked at per group beyond its first
    const std::size_t count = touch.size();
    std::vector<std::size_t> order, best, cur;
    order.reserve(count);
    std::vector<char> done(count, 0);
    index_t all = 0;
    for (index_t t : touch) all |= t;
    // The group of high qubits `high` (grown from the items when `grow`).
    auto take = [&](std::size_t first, index_t high, bool grow, std::vector<std::size_t>& out) {
        out.clear();
        index_t blocked = 0;
        std::size_t seen = 0;
        for (std::size_t i = first; i < count && seen < kWindow && (blocked & all) != all; ++i) {
            if (done[i]) continue;
            ++seen;
            const index_t t = touch[i], hi = t & ~low;
            const bool fits = grow ? popcount(high | hi) <= high_cap : (hi & ~high) == 0;
            if (fixed[i] || (t & blocked) || !fits) {
                blocked |= t;
                continue;
            }
            out.push_back(i);
            high |= hi;
        }
    };
    // 0 for the items' own choice, then every window of high_cap high qubits
    // (all touched) starting on a touched one.
    std::vector<index_t> cands{0};
    for (int s = 0; s + high_cap <= n; ++s) {
        const index_t w = ((bit(high_cap) - 1) << s) & all & ~low;
        if (popcount(w) == high_cap && (w & bit(s))) cands.push_back(w);
    }
    std::size_t first = 0;
    while (first < count) {
        if (fixed[first]) {
            order.push_back(first);
            done[first] = 1;
        } else {
            best.clear();
            for (index_t w : cands) {
                take(first, w, w == 0, cur);
                if (cur.size() > best.size()) best.swap(cur);
            }
            if (best.empty()) best.push_back(first);  // more high qubits than a tile takes
            for (std::size_t i : best) {
                order.push_back(i);
                done[i] = 1;
            }
        }
        while (first < count && done[first]) ++first;
    }
    return order;
}

namespace {

void run_gates(StateVector& sv, const std::vector<G>& listed) {
    if (!sv.options().fusion || sv.num_qubits() < sv.options().min_fused_qubits) {
        std::size_t count = 0;
        for (const G& g : listed) {
            if ((++count & 63) == 0) check_interrupt();  // Ctrl-C on long circuits
            if (g.kind == GK::Other)
                sv.apply_block(*g.op);
            else
                apply_gate(sv.data(), sv.num_qubits(), g, sv.exec());
        }
        return;
    }
    const int n = sv.num_qubits();
    // Split blocks pay for arithmetic, not passes: products are checked against their factors.
    const bool split_blocks = sv.options().vector_tiles && vtile::split_available();
    // 0. Runs within a few qubits made into dense blocks where that costs less.
    const std::vector<G> gates =
        dfuse::fuse_blocks(listed, split_blocks ? dfuse::Path::Split : dfuse::Path::Interleaved);
    // 1. Gates, with long runs of diagonal gates made into one item.
    // Shorter runs of controlled phases join tile groups as one item when the
    // state is larger than a tile (one-qubit phases are left to be merged).
    const int tile_bits = sv.options().vector_tiles ? vec_tile_bits(n) : kTileBits;
    auto short_tiled = [&](const std::vector<kern::DiagTerm>& run) {
        if (n <= tile_bits || run.size() < 2) return false;
        for (const auto& t : run)
            if (t.qs.size() < 2) return false;
        tdiag::Run r;
        return tdiag::make_run(run, n, r);
    };
    std::vector<Item> items;
    items.reserve(gates.size());
    for (std::size_t i = 0; i < gates.size();) {
        std::vector<kern::DiagTerm> run;
        std::size_t j = i;
        while (j < gates.size()) {
            kern::DiagTerm t;
            if (j + 2 < gates.size() && sandwich_term(gates[j], gates[j + 1], gates[j + 2], t)) {
                run.push_back(std::move(t));
                j += 3;
            } else if (diag_term(gates[j], t)) {
                run.push_back(std::move(t));
                ++j;
            } else {
                break;
            }
        }
        if (run.size() >= kMinDiagRun || short_tiled(run)) {
            Item it{Item::Diag, G{}, std::move(run), 0, nullptr, {}};
            for (const auto& t : it.terms)
                for (int q : t.qs) it.touch |= bit(q);
            items.push_back(std::move(it));
            i = j;
            continue;
        }
        const G& g = gates[i];
        items.push_back(Item{g.kind == GK::Other ? Item::Other : Item::Gate, g, {}, g.touch(), nullptr, {}});
        ++i;
    }
    // 2. Uncontrolled one-qubit gates on the same qubit are multiplied together;
    // a pending product is emitted before anything else touches its qubit.
    std::vector<Item> merged;
    merged.reserve(items.size());
    std::vector<int> pend(n, -1);  // index into merged of the pending product
    std::vector<bool> pend_diag(n, false);
    // The dense two-qubit gate in merged that last touched each qubit (-1: none,
    // or something touched the qubit since): a two-qubit gate on its pair is
    // multiplied into it, one pass instead of two.
    std::vector<int> dense_on(n, -1);
    auto release = [&](index_t touch) {
        for (int q : mask_qubits(touch)) pend[q] = -1, dense_on[q] = -1;
    };
    auto settled = [&](int q) { return pend[q] < 0 || merged[pend[q]].kind == Item::Dead; };
    for (auto& it : items) {
        const bool one = it.kind == Item::Gate && it.g.cmask == 0 &&
                         (it.g.kind == GK::Dense1 || it.g.kind == GK::Diag1 || it.g.kind == GK::X1);
        if (one) {
            const int q = it.g.q0;
            const Mat2 m = it.g.kind == GK::X1 ? Mat2{0.0, 1.0, 1.0, 0.0} : it.g.m1;
            if (pend[q] >= 0) {
                G& p = merged[pend[q]].g;
                p.m1 = mul(m, p.m1);
                if (split_blocks) merged[pend[q]].chain.push_back(m);
                pend_diag[q] = pend_diag[q] && it.g.kind == GK::Diag1;
                p.kind = pend_diag[q] ? GK::Diag1 : GK::Dense1;
            } else {
                it.g.m1 = m;
                if (split_blocks) it.chain.assign(1, m);
                merged.push_back(std::move(it));
                pend[q] = int(merged.size()) - 1;
                pend_diag[q] = merged.back().g.kind == GK::Diag1;
            }
            continue;
        }
        int qa, qb;
        Mat4 m2;
        if (it.kind == Item::Gate && two_qubit_matrix(it.g, qa, qb, m2)) {
            const int pa = pend[qa], pb = pend[qb];
            // Cost rule: a dense two-qubit pass costs about as much as two one-qubit
            // ones, so pending products are folded in when the gate is dense anyway
            // or when both of its qubits have one (not in split blocks, where a CNOT
            // or a controlled phase costs less than the dense product).
            if ((pa >= 0 || pb >= 0) && (it.g.kind == GK::Dense2 || (!split_blocks && pa >= 0 && pb >= 0))) {
                const Mat2 id{1.0, 0.0, 0.0, 1.0};
                m2 = mul(m2, kron(pb >= 0 ? merged[pb].g.m1 : id, pa >= 0 ? merged[pa].g.m1 : id));
                if (pa >= 0) merged[pa].kind = Item::Dead;
                if (pb >= 0) merged[pb].kind = Item::Dead;
                G d;
                d.kind = GK::Dense2, d.q0 = qa, d.q1 = qb, d.m2 = m2;
                if (it.g.kind == GK::X1) {
                    d.factored = d.cnot = true;
                    d.pa = pa >= 0 ? merged[pa].g.m1 : id;
                    d.pb = pb >= 0 ? merged[pb].g.m1 : id;
                }
                it.g = d;
            }
            const int k = dense_on[qa];
            if (k >= 0 && k == dense_on[qb] && settled(qa) && settled(qb) && two_qubit_matrix(it.g, qa, qb, m2)) {
                G& d = merged[k].g;
                if (qa != d.q0) m2 = swap_bits(m2);
                d.m2 = mul(m2, d.m2);
                release(it.touch);
                dense_on[qa] = dense_on[qb] = k;
                continue;
            }
        }
        release(it.touch);
        merged.push_back(std::move(it));
        const G& g = merged.back().g;
        if (merged.back().kind == Item::Gate && g.kind == GK::Dense2 && !g.factored && g.cmask == 0)
            dense_on[g.q0] = dense_on[g.q1] = int(merged.size()) - 1;
    }
    // Products stay where their first gate was (or move into a two-qubit gate
    // after it); the gates in between are on other qubits and commute with them.
    // In split blocks, a product costing more than its factors is undone.
    if (split_blocks) {
        std::vector<Item> kept;
        kept.reserve(merged.size());
        for (auto& it : merged) {
            if (it.kind != Item::Gate || it.chain.size() < 2) {
                kept.push_back(std::move(it));
                continue;
            }
            for (const Mat2& m : dfuse::cheapest_chain(it.chain, it.g.q0)) {
                Item one = it;
                one.chain.clear();
                one.g.m1 = m;
                one.g.kind = vtile::shape_of(m) == vtile::Diag ? GK::Diag1 : GK::Dense1;
                kept.push_back(std::move(one));
            }
        }
        merged.swap(kept);
    }
    // 3. Groups of gates applied together, a tile at a time.
    // With threads for a pass over the state, tiles shaped for sharing.
    const bool shared = kern::threads_for(sv.size(), sv.exec()) > 1;
    const int vec_bits = shared ? kVecTileBitsShared : vec_tile_bits(n);
    const TileShape ts = sv.options().vector_tiles ? TileShape{true, vec_bits, kVecLowBits}
                                          : TileShape{false, kTileBits, kLowBits};
    const index_t low_mask = bit(ts.low_bits) - 1;
    const int high_cap = ts.tile_bits - ts.low_bits;
    // Diagonal runs with few key qubits join the tile groups.
    if (n > ts.tile_bits)
        for (auto& it : merged)
            if (it.kind == Item::Diag) {
                auto run = std::make_shared<tdiag::Run>();
                if (tdiag::make_run(it.terms, n, *run)) it.tiled = std::move(run);
            }
    if (ts.copied) {  // commuting gates pulled together so groups grow
        std::vector<std::size_t> live;
        std::vector<index_t> touch;
        std::vector<char> fixed;
        for (std::size_t i = 0; i < merged.size(); ++i)
            if (merged[i].kind != Item::Dead) {
                live.push_back(i);
                touch.push_back(merged[i].touch);
                fixed.push_back(merged[i].kind != Item::Gate);
            }
        std::vector<Item> ordered;
        ordered.reserve(live.size());
        for (std::size_t k : group_order(touch, fixed, low_mask, high_cap, n))
            ordered.push_back(std::move(merged[live[k]]));
        merged.swap(ordered);
    }
    if (ts.copied && n > ts.tile_bits && n <= kWholeStateBits && !shared &&
        run_as_one_tile(sv, merged, low_mask, high_cap))
        return;
    std::vector<G> group;
    std::vector<GroupDiag> group_diag;
    index_t group_high = 0;
    auto flush = [&] {
        if (group_diag.empty())
            run_group(sv, group, ts);
        else
            run_group_diag(sv, group, group_diag, ts);
        group.clear();
        group_diag.clear();
        group_high = 0;
    };
    std::size_t count = 0;
    for (auto& it : merged) {
        if (it.kind == Item::Dead) continue;
        if ((++count & 63) == 0) check_interrupt();  // Ctrl-C on long circuits
        if (it.kind == Item::Gate) {
            const index_t hi = it.touch & ~low_mask;
            if (popcount(group_high | hi) > high_cap) flush();
            group.push_back(it.g);
            group_high |= hi;
            continue;
        }
        if (it.kind == Item::Diag && it.tiled) {
            group_diag.push_back({group.size(), &it});
            continue;
        }
        flush();
        if (it.kind == Item::Diag)
            sv.apply_diagonal(it.terms);
        else
            sv.apply(*it.g.op);
    }
    flush();
}

}  // namespace

void run_ops(StateVector& sv, const std::vector<Op>& ops) {
    std::vector<G> gates;
    gates.reserve(ops.size());
    for (const auto& op : ops) {
        G g;
        if (lower(op, g)) gates.push_back(g);
    }
    if (run_relabelled(sv, gates, run_gates)) return;
    run_gates(sv, gates);
}

}  // namespace velqor

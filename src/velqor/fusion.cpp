#include "fusion.hpp"

#include "vector_tiles.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace velqor {

namespace {

std::atomic<bool> g_fusion{true};

using kern::bit;

// A diagonal run shorter than this is left to the tile groups.
constexpr std::size_t kMinDiagRun = 8;
// Tiles hold 2^kTileBits amplitudes: the low kLowBits qubits plus up to
// kTileBits - kLowBits other qubits that a group of gates touches.
constexpr int kTileBits = 14;
constexpr int kLowBits = 8;
// Tiles copied to a buffer (vector tiles) are larger and their rows shorter.
constexpr int kVecTileBits = 17;
constexpr int kVecLowBits = 6;
// With threads, tiles of 2^16 amplitudes: twice as many to share.
constexpr int kVecTileBitsShared = 16;

struct TileShape {
    bool copied;  // vector tiles
    int tile_bits, low_bits;
};
// Largest diagonal factor (qubits) kept as one table.
constexpr int kMaxTermQubits = 10;

enum class GK : std::uint8_t { Dense1, Diag1, X1, Dense2, Swap2, Other };

struct G {
    GK kind = GK::Other;
    int q0 = -1, q1 = -1;
    index_t cmask = 0;
    Mat2 m1{};
    Mat4 m2{};
    // Dense2 made of one-qubit matrices pa (on q0) and pb (on q1) and then,
    // when `cnot`, CNOT(q0, q1): m2 is their product, kept for every path.
    bool factored = false, cnot = false;
    Mat2 pa{}, pb{};
    const Op* op = nullptr;  // Other
    // All qubits touched (targets and controls).
    index_t touch() const {
        if (kind == GK::Other) {
            index_t t = 0;
            for (int q : op->all_qubits()) t |= bit(q);
            return t;
        }
        return cmask | (q0 >= 0 ? bit(q0) : 0) | (q1 >= 0 ? bit(q1) : 0);
    }
};

bool to_gate(const Op& op, G& g) {
    index_t cm = 0;
    for (int c : op.controls) cm |= bit(c);
    const auto& q = op.qubits;
    g = G{};
    g.cmask = cm;
    switch (op.kind) {
        case GateKind::I:
        case GateKind::BARRIER:
        case GateKind::MEASURE:
            return false;
        case GateKind::X: g.kind = GK::X1; g.q0 = q[0]; return true;
        case GateKind::CNOT: g.kind = GK::X1; g.q0 = q[1]; g.cmask |= bit(q[0]); return true;
        case GateKind::TOFFOLI: g.kind = GK::X1; g.q0 = q[2]; g.cmask |= bit(q[0]) | bit(q[1]); return true;
        case GateKind::Z: case GateKind::S: case GateKind::T: case GateKind::RZ: case GateKind::U1:
            g.kind = GK::Diag1; g.q0 = q[0]; g.m1 = matrix1(op.kind, op.params, op.dagger); return true;
        case GateKind::CZ:
            g.kind = GK::Diag1; g.q0 = q[1]; g.cmask |= bit(q[0]); g.m1 = {1.0, 0.0, 0.0, -1.0}; return true;
        case GateKind::CR: {
            const double th = op.dagger ? -op.params[0] : op.params[0];
            g.kind = GK::Diag1; g.q0 = q[1]; g.cmask |= bit(q[0]); g.m1 = {1.0, 0.0, 0.0, std::polar(1.0, th)};
            return true;
        }
        case GateKind::H: case GateKind::Y: case GateKind::RX: case GateKind::RY: case GateKind::U2: case GateKind::U3:
            g.kind = GK::Dense1; g.q0 = q[0]; g.m1 = matrix1(op.kind, op.params, op.dagger); return true;
        case GateKind::SWAP: g.kind = GK::Swap2; g.q0 = q[0]; g.q1 = q[1]; return true;
        case GateKind::ISWAP:
            g.kind = GK::Dense2; g.q0 = q[0]; g.q1 = q[1]; g.m2 = matrix2(op.kind, op.params, op.dagger); return true;
        default:
            g.kind = GK::Other; g.op = &op; return true;
    }
}

void apply_gate(cplx* a, int n, const G& g, bool par, const kern::Rows* rows = nullptr) {
    switch (g.kind) {
        case GK::Dense1: kern::dense1(a, n, g.q0, g.m1, g.cmask, par, rows); return;
        case GK::Diag1: kern::diag1(a, n, g.q0, g.m1[0], g.m1[3], g.cmask, par, rows); return;
        case GK::X1: kern::x1(a, n, g.q0, g.cmask, par, rows); return;
        case GK::Dense2: kern::dense2(a, n, g.q0, g.q1, g.m2, g.cmask, par, rows); return;
        case GK::Swap2: kern::swap2(a, n, g.q0, g.q1, g.cmask, par, rows); return;
        case GK::Other: return;  // handled by the caller
    }
}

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
};

// A gate on a contiguous buffer of 2^n amplitudes, by a vector kernel where there is one.
void apply_local(cplx* buf, int n, const G& g) {
    if (g.factored && vtile::pair(buf, n, g.q0, g.q1, g.pa, g.pb, g.cnot)) return;
    if (g.cmask == 0 && g.kind == GK::Dense2 && vtile::dense2(buf, n, g.q0, g.q1, g.m2)) return;
    if (g.cmask == 0 && g.kind == GK::Dense1 && vtile::dense1(buf, n, g.q0, g.m1)) return;
    apply_gate(buf, n, g, false);
}

// Gates in order on a contiguous buffer; two neighbouring one-qubit gates on
// different qubits share one pass.
void apply_list(cplx* buf, int n, const std::vector<G>& gs) {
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
        apply_local(buf, n, g);
    }
}

// A tile is worked in chunks that fit the first-level cache: the gates of a
// group are split into runs whose qubits fit one chunk (reordered within
// their dependencies), and a run of several gates is applied chunk by chunk,
// each chunk copied out and back once.
constexpr int kChunkBits = 11;
constexpr int kChunkLowBits = 4;
// A run is worked in chunks when it has at least kMinChunkRun gates making at
// least kMinChunkSweeps sweeps (a block or a gate outside blocks each make
// one); shorter runs work on the whole tile.
constexpr std::size_t kMinChunkRun = 6;
constexpr std::size_t kMinChunkSweeps = 2;

// Gates applied one by one (apply_list), or, when `block` is set, by one
// block kernel keeping four qubits in registers.
struct Piece {
    std::vector<G> gs;
    std::shared_ptr<const vtile::Block> block;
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

// The block steps of a blockable gate, on qubit numbers.
void add_steps(const G& g, std::vector<vtile::Step>& st) {
    using S = vtile::Step;
    const Mat2 id{1.0, 0.0, 0.0, 1.0};
    switch (g.kind) {
        case GK::Dense1: case GK::Diag1: st.push_back({S::One, g.q0, 0, g.m1}); return;
        case GK::X1:
            if (g.cmask == 0)
                st.push_back({S::One, g.q0, 0, Mat2{0.0, 1.0, 1.0, 0.0}});
            else
                st.push_back({S::Cnot, mask_qubits(g.cmask)[0], g.q0, {}});
            return;
        case GK::Swap2:
            st.push_back({S::Cnot, g.q0, g.q1, {}});
            st.push_back({S::Cnot, g.q1, g.q0, {}});
            st.push_back({S::Cnot, g.q0, g.q1, {}});
            return;
        default:  // rotation pair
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
            out.push_back(Piece{cur, b});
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

void apply_pieces(cplx* buf, int n, const std::vector<Piece>& ps) {
    for (const Piece& p : ps) {
        if (p.block)
            vtile::block4(buf, n, *p.block);
        else
            apply_list(buf, n, p.gs);
    }
}

struct Run {
    std::vector<G> gs;  // on chunk qubits when chunked
    std::vector<Piece> pieces;
    int nl = 0;         // chunk qubits; 0: the gates are applied on the whole buffer
    int low = 0;        // the chunk's rows hold 2^low amplitudes
    std::vector<int> zpos;
    std::vector<index_t> row_off;
};

bool chunkable(const G& g) {
    switch (g.kind) {
        case GK::Dense1: case GK::Diag1: case GK::X1: case GK::Dense2: case GK::Swap2: return true;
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
    if (nl <= kChunkBits) {
        for (const G& g : gs) direct(g);
        for (Run& r : runs) r.pieces = plan_pieces(r.gs, nl, phase);
        return runs;
    }
    const index_t low = bit(kChunkLowBits) - 1;
    const int cap = kChunkBits - kChunkLowBits;
    std::vector<index_t> touch;
    std::vector<char> fixed;
    for (const G& g : gs) {
        touch.push_back(g.touch());
        fixed.push_back(!chunkable(g));
    }
    std::vector<G> cur;
    index_t high = 0;
    auto close = [&] {
        bool chunked = false;
        if (cur.size() >= kMinChunkRun) {
            // Fill the chunk with the lowest unused qubits; rows are the longest run of low qubits in it.
            index_t in = high | low;
            for (int q = kChunkLowBits; q < nl && popcount(in) < kChunkBits; ++q) in |= bit(q);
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
            auto local = [&](int q) {
                return q < r.low ? q : r.low + int(std::lower_bound(hq.begin(), hq.end(), q) - hq.begin());
            };
            for (G g : cur) {
                if (g.q0 >= 0) g.q0 = local(g.q0);
                if (g.q1 >= 0) g.q1 = local(g.q1);
                index_t cm = 0;
                for (int c : mask_qubits(g.cmask)) cm |= bit(local(c));
                g.cmask = cm;
                r.gs.push_back(g);
            }
            cplx ph = 1.0;
            r.pieces = plan_pieces(r.gs, r.nl, phase ? &ph : nullptr);
            std::size_t sweeps = 0;
            for (const Piece& pc : r.pieces) sweeps += pc.block ? 1 : pc.gs.size();
            if (sweeps >= kMinChunkSweeps) {
                if (phase) *phase *= ph;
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

// Runs of a group, the phases the blocks take out of their diagonal steps
// folded into one dense gate of the group (every amplitude passes it once).
std::vector<Run> plan_group(const std::vector<G>& gs, int nl) {
    cplx phase = 1.0;
    std::vector<Run> runs = plan_runs(gs, nl, &phase);
    if (phase == 1.0) return runs;
    for (Run& r : runs)
        for (Piece& p : r.pieces)
            if (!p.block)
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
    return plan_runs(gs, nl, nullptr);
}

// Applies runs on a buffer of 2^nl amplitudes; `chunk` holds 2^kChunkBits.
void apply_runs(cplx* buf, int nl, const std::vector<Run>& runs, cplx* chunk) {
    for (const Run& r : runs) {
        if (r.nl == 0) {
            apply_pieces(buf, nl, r.pieces);
            continue;
        }
        const index_t rows = index_t(r.row_off.size()), len = bit(r.low), count = bit(nl - r.nl);
        for (index_t c = 0; c < count; ++c) {
            const index_t base = kern::insert_zeros(c, r.zpos.data(), int(r.zpos.size()));
            vtile::gather(chunk, buf + base, r.row_off.data(), rows, len);
            apply_pieces(chunk, r.nl, r.pieces);
            vtile::scatter(buf + base, chunk, r.row_off.data(), rows, len);
        }
    }
}

// A buffer of 2^kChunkBits amplitudes on a cache-line boundary.
struct ChunkBuf {
    std::unique_ptr<double[]> mem{new double[2 * bit(kChunkBits) + 8]};
    cplx* get() {
        const auto p = reinterpret_cast<std::uintptr_t>(mem.get());
        return reinterpret_cast<cplx*>((p + 63) & ~std::uintptr_t(63));
    }
};

// Tiles copied to a contiguous buffer, worked there with the vector kernels
// (other gates with the plain ones) and copied back.
void run_tiles_copied(cplx* a, int nl, int low_bits, const std::vector<G>& lg, const std::vector<int>& zpos,
                      const std::vector<index_t>& row_off, index_t ntiles, int threads) {
    const index_t rows = index_t(row_off.size()), row_len = bit(low_bits);
    const std::vector<Run> runs = plan_group(lg, nl);
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        std::unique_ptr<double[]> mem(new double[2 * bit(nl)]);
        cplx* buf = reinterpret_cast<cplx*>(mem.get());
        ChunkBuf chunk;
#pragma omp for schedule(static)
        for (index_t t = 0; t < ntiles; ++t) {
            const index_t base = kern::insert_zeros(t, zpos.data(), int(zpos.size()));
            for (index_t v = 0; v < rows; ++v)
                std::memcpy(buf + v * row_len, a + (base | row_off[v]), sizeof(cplx) * row_len);
            apply_runs(buf, nl, runs, chunk.get());
            for (index_t v = 0; v < rows; ++v)
                std::memcpy(a + (base | row_off[v]), buf + v * row_len, sizeof(cplx) * row_len);
        }
    }
}

// Runs the gates of one group: tile by tile when the state is larger than a tile,
// so each amplitude is read and written once for the whole group.
void run_group(StateVector& sv, const std::vector<G>& gs, const TileShape& ts) {
    if (gs.empty()) return;
    const int n = sv.num_qubits();
    cplx* a = sv.data();
    const int low_bits = ts.low_bits;
    if (ts.copied && gs.size() > 1 && n <= ts.tile_bits && n >= 2) {  // the state is one tile
        ChunkBuf chunk;
        apply_runs(a, n, plan_group(gs, n), chunk.get());
        return;
    }
    if (gs.size() == 1 || n <= ts.tile_bits) {
        for (const auto& g : gs) apply_gate(a, n, g, true);
        return;
    }
    index_t high = 0;
    for (const auto& g : gs) high |= g.touch() & ~(bit(low_bits) - 1);
    const std::vector<int> hq = mask_qubits(high);
    const int h = int(hq.size());
    const int nl = low_bits + h;
    // Gate copies on tile-local qubits.
    auto local = [&](int q) {
        if (q < low_bits) return q;
        return low_bits + int(std::lower_bound(hq.begin(), hq.end(), q) - hq.begin());
    };
    std::vector<G> lg(gs);
    for (auto& g : lg) {
        if (g.q0 >= 0) g.q0 = local(g.q0);
        if (g.q1 >= 0) g.q1 = local(g.q1);
        index_t cm = 0;
        for (int c : mask_qubits(g.cmask)) cm |= bit(local(c));
        g.cmask = cm;
    }
    std::vector<int> zpos;  // zero positions of a tile's base: low qubits and the group's high qubits
    for (int q = 0; q < low_bits; ++q) zpos.push_back(q);
    zpos.insert(zpos.end(), hq.begin(), hq.end());
    const index_t ntiles = bit(n - nl), rows = bit(h);
    std::vector<index_t> row_off(rows, 0);
    for (index_t v = 0; v < rows; ++v)
        for (int j = 0; j < h; ++j)
            if (v >> j & 1) row_off[v] |= bit(hq[j]);
    int threads = 1;
#ifdef _OPENMP
    if (sv.size() >= kParallelThreshold) threads = int(std::min<index_t>(ntiles, index_t(omp_get_max_threads())));
#endif
    if (ts.copied) {
        run_tiles_copied(a, nl, low_bits, lg, zpos, row_off, ntiles, threads);
        return;
    }
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        // The tile is worked on in place: its rows are found through a table.
        std::vector<index_t> off(rows);
        const kern::Rows R{off.data(), low_bits};
#pragma omp for schedule(static)
        for (index_t t = 0; t < ntiles; ++t) {
            const index_t base = kern::insert_zeros(t, zpos.data(), int(zpos.size()));
            for (index_t v = 0; v < rows; ++v) off[v] = base | row_off[v];
            for (const auto& g : lg) apply_gate(a, nl, g, false, &R);
        }
    }
}

}  // namespace

void set_fusion(bool on) { g_fusion = on; }
bool fusion_enabled() { return g_fusion; }

void run_ops(StateVector& sv, const std::vector<Op>& ops) {
    if (!g_fusion) {
        std::size_t count = 0;
        for (const auto& op : ops) {
            if ((++count & 63) == 0) check_interrupt();  // Ctrl-C on long circuits
            if (!op.is_measure() && op.kind != GateKind::BARRIER) sv.apply(op);
        }
        return;
    }
    const int n = sv.num_qubits();
    // 1. Gates, with long runs of diagonal gates made into one item.
    std::vector<G> gates;
    gates.reserve(ops.size());
    for (const auto& op : ops) {
        G g;
        if (to_gate(op, g)) gates.push_back(g);
    }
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
        if (run.size() >= kMinDiagRun) {
            Item it{Item::Diag, G{}, std::move(run), 0};
            for (const auto& t : it.terms)
                for (int q : t.qs) it.touch |= bit(q);
            items.push_back(std::move(it));
            i = j;
            continue;
        }
        const G& g = gates[i];
        items.push_back(Item{g.kind == GK::Other ? Item::Other : Item::Gate, g, {}, g.touch()});
        ++i;
    }
    // 2. Uncontrolled one-qubit gates on the same qubit are multiplied together;
    // a pending product is emitted before anything else touches its qubit.
    std::vector<Item> merged;
    merged.reserve(items.size());
    std::vector<int> pend(n, -1);  // index into merged of the pending product
    std::vector<bool> pend_diag(n, false);
    auto release = [&](index_t touch) {
        for (int q : mask_qubits(touch)) pend[q] = -1;
    };
    for (auto& it : items) {
        const bool one = it.kind == Item::Gate && it.g.cmask == 0 &&
                         (it.g.kind == GK::Dense1 || it.g.kind == GK::Diag1 || it.g.kind == GK::X1);
        if (one) {
            const int q = it.g.q0;
            const Mat2 m = it.g.kind == GK::X1 ? Mat2{0.0, 1.0, 1.0, 0.0} : it.g.m1;
            if (pend[q] >= 0) {
                G& p = merged[pend[q]].g;
                p.m1 = mul(m, p.m1);
                pend_diag[q] = pend_diag[q] && it.g.kind == GK::Diag1;
                p.kind = pend_diag[q] ? GK::Diag1 : GK::Dense1;
            } else {
                it.g.m1 = m;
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
            // or when both of its qubits have one.
            if ((pa >= 0 || pb >= 0) && (it.g.kind == GK::Dense2 || (pa >= 0 && pb >= 0))) {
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
        }
        release(it.touch);
        merged.push_back(std::move(it));
    }
    // Products stay where their first gate was (or move into a two-qubit gate
    // after it); the gates in between are on other qubits and commute with them.
    // 3. Groups of gates applied together, a tile at a time.
    int vec_bits = kVecTileBits;
#ifdef _OPENMP
    if (omp_get_max_threads() > 1) vec_bits = kVecTileBitsShared;
#endif
    const TileShape ts = vtile::enabled() ? TileShape{true, vec_bits, kVecLowBits}
                                          : TileShape{false, kTileBits, kLowBits};
    const index_t low_mask = bit(ts.low_bits) - 1;
    const int high_cap = ts.tile_bits - ts.low_bits;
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
        for (std::size_t k : vtile::tile_order(touch, fixed, low_mask, high_cap))
            ordered.push_back(std::move(merged[live[k]]));
        merged.swap(ordered);
    }
    std::vector<G> group;
    index_t group_high = 0;
    auto flush = [&] {
        run_group(sv, group, ts);
        group.clear();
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
        flush();
        if (it.kind == Item::Diag)
            sv.apply_diagonal(it.terms);
        else
            sv.apply(*it.g.op);
    }
    flush();
}

}  // namespace velqor

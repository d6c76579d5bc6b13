// Tile execution of the fused path: groups of gates worked tile by tile,
// copied to a buffer for the vector kernels or in place through row tables,
// with their runs worked chunk by chunk.
#include "fusion_detail.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace velqor {
namespace fusion {

namespace {

// Steps in order on a contiguous buffer of 2^n amplitudes, each by the path
// chosen for it.
void apply_steps(cplx* buf, int n, const std::vector<BufferStep>& steps, vector_tiles::Isa isa,
                 const kernels::Executor& x) {
    for (const BufferStep& st : steps) {
        const Gate& g = st.g;
        switch (st.path) {
            case BufferPath::pair: vector_tiles::pair(buf, n, g.q0, g.q1, g.pa, g.pb, g.cnot); break;
            case BufferPath::dense2: vector_tiles::dense2(buf, n, g.q0, g.q1, g.m2, isa); break;
            case BufferPath::dense1: vector_tiles::dense1(buf, n, g.q0, g.m1, isa); break;
            case BufferPath::kernel: apply_gate(buf, n, g, x); break;
        }
    }
}

// Split blocks skip the amplitudes that are zero and stay so (a qubit of buf
// still |0> after the part's gates set: `zeros`), and those with a qubit of
// `out` set (not theirs to work).
void apply_parts(cplx* buf, int n, const std::vector<RunPart>& ps, vector_tiles::Isa isa,
                 const kernels::Executor& x, Zeros zeros = Zeros(), index_t out = 0) {
    for (const RunPart& p : ps) {
        if (zeros.qubits())
            for (const Gate& g : p.gs) zeros.touched(g.touch());
        if (p.split)
            vector_tiles::split_block(buf, n, *p.split, zeros.qubits() | out);
        else if (p.block)
            vector_tiles::block4(buf, n, *p.block);
        else
            apply_steps(buf, n, p.steps, isa, x);
    }
}

// A tile's rows in the state: at t, the tile's base index `base`; `state`:
// what is known of the state's zeros (those not written yet are made, not read).
struct TileAt {
    cplx* t = nullptr;
    index_t base = 0;
    Zeros state;
};

// Rows [0, rows) in, at src + off[v], to dst (rows of len amplitudes) through
// move(dst, off, count, len) where they are written, as zeros where their index
// (zbase + off[v] + k) has a bit of z.unwritten() set. Those zeros come in runs
// of at least 8 amplitudes (the callers see to it), so a row is split at most
// into pieces of 8: the split layout's blocks.
template <class Move>
void rows_in(cplx* dst, const index_t* off, index_t rows, index_t len, index_t zbase, const Zeros& z, Move move) {
    const index_t mask = z.unwritten();
    if (!mask) return move(dst, off, rows, len);
    const index_t piece = std::min(len, index_t(1) << __builtin_ctzll(mask));
    auto zeros = [&](cplx* d, index_t count) { std::memset(static_cast<void*>(d), 0, sizeof(cplx) * count); };
    if (piece < len) {
        for (index_t v = 0; v < rows; ++v) {
            if ((zbase + off[v]) & mask) {  // a qubit above the row's own set: all zeros
                zeros(dst + v * len, len);
                continue;
            }
            for (index_t k = 0; k < len; k += piece) {
                const index_t o = off[v] + k;
                if ((zbase + o) & mask)
                    zeros(dst + v * len + k, piece);
                else
                    move(dst + v * len + k, &o, 1, piece);
            }
        }
        return;
    }
    for (index_t v = 0; v < rows;) {
        index_t e = v;
        while (e < rows && !((zbase + off[e]) & mask)) ++e;
        if (e > v) move(dst + v * len, off + v, e - v, len);
        for (v = e; v < rows && ((zbase + off[v]) & mask); ++v) zeros(dst + v * len, len);
    }
}

// TileRows of a run's chunk in from a buffer or the state, and out (in split
// layout for split runs). The chunk's layout depends on its size only, not on
// the rows' length. Rows in from the state make its zeros not yet written
// (`z`; zbase: the index of src).
void chunk_in(const TileRun& r, vector_tiles::Isa isa, cplx* chunk, const cplx* src, const index_t* off, index_t rows,
              index_t len, index_t zbase, const Zeros& z) {
    rows_in(chunk, off, rows, len, zbase, z, [&](cplx* d, const index_t* o, index_t k, index_t l) {
        if (r.split)
            vector_tiles::gather_split(d, src, o, k, l);
        else
            vector_tiles::gather(d, src, o, k, l, isa);
    });
}
void chunk_out(const TileRun& r, vector_tiles::Isa isa, cplx* dst, const cplx* chunk, const index_t* off, index_t rows,
               index_t len) {
    if (r.split)
        vector_tiles::scatter_split(dst, chunk, off, rows, len);
    else
        vector_tiles::scatter(dst, chunk, off, rows, len, isa);
}

// Probabilities of listed qubits summed from buffers as they go out: a
// buffer's position p holds state qubit where[p]; listed qubits elsewhere take
// their key bits from the buffer's base in the state.
struct BufferNorms {
    std::vector<index_t> key;                  // per buffer position: the key bit it makes, or 0
    std::vector<std::pair<int, index_t>> out;  // listed qubits outside the buffer: qubit, key bit
    index_t keys = 0;

    BufferNorms(const std::vector<int>& where, const std::vector<int>& qubits) : keys(bit(int(qubits.size()))) {
        key.assign(where.size(), 0);
        for (std::size_t j = 0; j < qubits.size(); ++j) {
            const auto at = std::find(where.begin(), where.end(), qubits[j]);
            if (at != where.end())
                key[std::size_t(at - where.begin())] = bit(int(j));
            else
                out.emplace_back(qubits[j], bit(int(j)));
        }
    }
    // A buffer is summed in pieces of at most 2^kPieceBits amplitudes (add_norms
    // then runs at most 256 terms into each sum), each the next part of `parts`.
    static constexpr int kPieceBits = 12;
    void add(const cplx* buf, bool split, index_t base, kernels::PairwiseSum& parts, vector_tiles::Isa isa) const {
        index_t fixed = 0;
        for (const auto& [q, kb] : out)
            if (base >> q & 1) fixed |= kb;
        const int n = int(key.size()), pb = std::min(n, kPieceBits);
        for (index_t j = 0; j < bit(n - pb); ++j) {
            index_t f = fixed;
            for (int p = pb; p < n; ++p)
                if (j >> (p - pb) & 1) f |= key[std::size_t(p)];
            vector_tiles::add_norms(buf + (j << pb), pb, split, key.data(), f, parts.part(), isa);
            parts.push();
        }
    }
    // The parts of a tile's sums (its chunks, or its pieces), made at the start
    // of a piece of work: NoRoom when there is no room.
    kernels::PairwiseSum parts(bool piece_start = true) const {
        constexpr index_t kTables = 1024;
        return kernels::piece_buffers(kernels::PairwiseSum::bytes(std::size_t(keys), kTables),
                                      [&] { return kernels::PairwiseSum(std::size_t(keys), kTables); }, piece_start);
    }
};

// Where a run's chunks add their probabilities: their pieces into `parts`; with
// `table`, each chunk's own (chunk c's sum added to table + c * step).
struct NormsTo {
    const BufferNorms* norms = nullptr;
    kernels::PairwiseSum* parts = nullptr;
    double* table = nullptr;
    index_t step = 0;
};

// Per-part tables added pairwise in part order into want (made).
void merge_tables(const std::vector<double>& tables, index_t keys, Marginal& want) {
    want.sums.assign(std::size_t(keys), 0.0);
    const index_t parts = index_t(tables.size()) / keys;
    kernels::PairwiseSum sum(std::size_t(keys), parts);
    for (index_t i = 0; i < parts; ++i) sum.add(tables.data() + i * keys);
    sum.add_to(want.sums.data());
    want.made = true;
}

// A chunk of `count` amplitudes as |0...0> holds it: zeros, and amplitude 0
// of the state first in the chunk at base 0 (row 0 lies at offset 0; its real
// part is the first double in either layout).
void chunk_from_zero(cplx* chunk, index_t count, bool at_base0) {
    std::fill(chunk, chunk + count, cplx(0.0));
    if (at_base0) chunk[0] = 1.0;
}

// A plan's runs on a tile held in buf (2^nl amplitudes; buf may be null when
// the plan needs none). With at.t, the tile's base in the state: the first run
// takes its chunks from there and the last puts them back where the plan says
// so. `zeros`: what is known of buf's zeros (when buf is the state itself; a
// copied tile knows none): chunks where a qubit still |0> is set hold zeros and
// stay so, and are not worked, nor written; zeros not written yet are made as
// chunks come in (all of them while |0...0> is not written: each chunk starts
// from it).
struct TileWork {
    cplx* buf;
    int nl;
    const TilePlan& p;
    kernels::Executor x;
    TileAt at;
    Zeros zeros;
};

// Chunks [cb, ce) of the chunked run i of w.p; `chunk` holds 2^p.chunk_bits.
// With `norms`, each chunk's probabilities are summed before it goes out (its
// base in the state: at.base plus its place in the tile, or its place in buf
// when buf is the state).
void apply_chunks(const TileWork& w, std::size_t i, cplx* chunk, index_t cb, index_t ce, NormsTo norms = {}) {
    const TilePlan& p = w.p;
    cplx* const buf = w.buf;
    cplx* const t = w.at.t;
    const Zeros z = w.zeros;
    const TileRun& r = p.runs[i];
    const TilePlan::ChunkRows& cr = p.rows[i];
    const bool from = t && i == 0 && p.from_state, to = t && i + 1 == p.runs.size() && p.to_state;
    const index_t rows = index_t(r.row_off.size()), len = bit(r.low);
    const index_t srows = index_t(cr.state_off.size()), slen = cr.state_len;
    for (index_t c = cb; c < ce; ++c) {
        if (cr.buf_base[c] & z.qubits()) continue;
        if (z.start_unwritten()) {
            chunk_from_zero(chunk, rows * len, cr.buf_base[c] == 0);
        } else if (from) {
            chunk_in(r, p.isa, chunk, t + cr.state_base[c], cr.state_off.data(), srows, slen,
                     w.at.base + cr.state_base[c], w.at.state);
        } else {
            chunk_in(r, p.isa, chunk, buf + cr.buf_base[c], r.row_off.data(), rows, len, cr.buf_base[c], z);
        }
        apply_parts(chunk, r.nl, r.parts, p.isa, w.x);
        if (norms.norms) {
            if (norms.table) norms.parts->clear();
            norms.norms->add(chunk, r.split, to ? w.at.base + cr.state_base[c] : cr.buf_base[c], *norms.parts, p.isa);
            if (norms.table) norms.parts->add_to(norms.table + c * norms.step);
        }
        if (to)
            chunk_out(r, p.isa, t + cr.state_base[c], chunk, cr.state_off.data(), srows, slen);
        else
            chunk_out(r, p.isa, buf + cr.buf_base[c], chunk, r.row_off.data(), rows, len);
    }
}

// Applies the runs of w.p in order, the chunked ones as apply_chunks; each
// run's qubits are no longer |0> for the runs after it. Runs in place
// (TileRun::in_place) find buf in split layout: it is changed where it lies
// before the first of them and back after the last, unless `moved` (a tile
// copied in and out in split layout where its first or last run is in place).
// The last run's chunks add their probabilities as `last` says.
void apply_runs(const TileWork& work, cplx* chunk, bool moved = false, NormsTo last = {}) {
    TileWork w = work;
    const TilePlan& p = w.p;
    cplx* const buf = w.buf;
    const int nl = w.nl;
    bool split = moved && p.starts_in_place();
    auto layout = [&](bool to_split) {
        if (to_split == split) return;
        const index_t at = 0;
        if (to_split)
            vector_tiles::gather_split(buf, buf, &at, 1, bit(nl));
        else
            vector_tiles::scatter_split(buf, buf, &at, 1, bit(nl));
        split = to_split;
    };
    for (std::size_t i = 0; i < p.runs.size(); ++i) {
        const TileRun& r = p.runs[i];
        layout(r.in_place != 0);
        if (r.in_place) {
            // Each chunk's blocks walk it where it lies; its qubits still |0> are skipped inside.
            const index_t out = (bit(nl) - 1) & ~r.in_place, still = w.zeros.qubits();
            for (index_t base : p.rows[i].buf_base)
                if (!(base & still)) apply_parts(buf + base, nl, r.parts, p.isa, w.x, Zeros(still & r.in_place), out);
        } else if (r.nl == 0) {
            apply_parts(buf, nl, r.parts, p.isa, w.x);
        } else {
            apply_chunks(w, i, chunk, 0, index_t(p.rows[i].buf_base.size()), i + 1 == p.runs.size() ? last : NormsTo{});
        }
        w.zeros.touched(r.touch);
    }
    if (!(moved && p.ends_in_place())) layout(false);
}

// Scratch space of the calling thread for 2^bits amplitudes on a cache-line
// boundary: slot 0 holds a tile, slot 1 a chunk. Kept between calls, so large
// buffers are not mapped and faulted in afresh for every group. Taken at the
// start of a piece: NoRoom when it cannot be made.
cplx* scratch(int slot, int bits) {
    struct Buf {
        std::unique_ptr<double[]> mem;
        index_t size = 0;
    };
    thread_local Buf bufs[2];
    Buf& b = bufs[slot];
    if (b.size < bit(bits)) {
        const index_t doubles = 2 * bit(bits) + 8;
        b.mem.reset();
        b.size = 0;
        b.mem.reset(kernels::piece_buffers(8.0 * double(doubles), [&] { return new double[doubles]; }));
        b.size = bit(bits);
    }
    const auto p = reinterpret_cast<std::uintptr_t>(b.mem.get());
    return reinterpret_cast<cplx*>((p + 63) & ~std::uintptr_t(63));
}

// Tiles worked with the vector kernels: copied to a buffer (unless the first
// and last runs move their chunks straight from and to the state), worked
// there, and copied back. `zeros`: the state's; tiles where a qubit still |0>
// is set hold zeros and stay so (skipped), and zeros not written yet are made
// as rows come in. With `norms` (the tile's, or its last chunks' when they go
// straight to the state), each tile's probabilities go to tables + t * keys as
// it goes out, its chunks' or pieces' sums added pairwise.
void run_tiles_copied(cplx* a, int nl, int low_bits, const TilePlan& plan, const std::vector<int>& zpos,
                      const std::vector<index_t>& row_off, index_t ntiles, int threads, const kernels::Executor& x,
                      const Zeros& zeros, const BufferNorms* norms = nullptr, double* tables = nullptr) {
    const index_t rows = index_t(row_off.size()), row_len = bit(low_bits);
    const InterruptChecks checks;
    kernels::drive(ntiles, threads, [&](index_t tb, index_t te) {
        cplx* buf = plan.needs_buf() ? scratch(0, nl) : nullptr;
        cplx* chunk = scratch(1, plan.chunk_bits);
        std::optional<kernels::PairwiseSum> parts;
        if (norms) parts.emplace(norms->parts());
        for (index_t t = tb; t < te; ++t) {
            checks();
            const index_t base = kernels::insert_zeros(t, zpos.data(), int(zpos.size()));
            if (base & zeros.qubits()) continue;  // all zeros, and the group keeps them so
            cplx* tile = a + base;
            if (plan.starts_in_place())  // the tile comes in (goes out) in split layout
                rows_in(buf, row_off.data(), rows, row_len, base, zeros,
                        [&](cplx* d, const index_t* o, index_t k, index_t l) {
                            vector_tiles::gather_split(d, tile, o, k, l);
                        });
            else if (!plan.from_state)
                rows_in(buf, row_off.data(), rows, row_len, base, zeros,
                        [&](cplx* d, const index_t* o, index_t k, index_t l) {
                            for (index_t v = 0; v < k; ++v) std::memcpy(d + v * l, tile + o[v], sizeof(cplx) * l);
                        });
            const bool chunk_norms = norms && plan.to_state;
            if (norms) parts->clear();
            apply_runs(TileWork{buf, nl, plan, x, TileAt{tile, base, zeros}, Zeros()}, chunk, true,
                       chunk_norms ? NormsTo{norms, &*parts} : NormsTo{});
            if (norms && !chunk_norms) norms->add(buf, plan.ends_in_place(), base, *parts, plan.isa);
            if (norms) parts->add_to(tables + t * norms->keys);
            if (plan.ends_in_place())
                vector_tiles::scatter_split(tile, buf, row_off.data(), rows, row_len);
            else if (!plan.to_state)
                for (index_t v = 0; v < rows; ++v)
                    std::memcpy(tile + row_off[v], buf + v * row_len, sizeof(cplx) * row_len);
        }
    });
}

}  // namespace

std::optional<TilePlan> one_tile_plan(const std::vector<Item>& items, int n, index_t low_mask, int high_cap,
                                      vector_tiles::Isa isa, int chunk_cap) {
    std::vector<Gate> gs;
    gs.reserve(items.size());
    std::size_t groups = 1;
    index_t high = 0;
    for (const Item& it : items) {
        if (it.kind == Item::Dead) continue;
        if (it.kind != Item::Gate || !split_blockable(it.g)) return std::nullopt;
        const index_t hi = it.touch & ~low_mask;
        if (popcount(high | hi) > high_cap) ++groups, high = 0;
        high |= hi;
        gs.push_back(it.g);
    }
    if (groups < 2 && chunk_cap == 0) return std::nullopt;
    check_interrupt();  // Ctrl-C before a long plan
    TilePlan plan = plan_tiles(gs, n, 0, nullptr, isa, chunk_cap);
    // Tile groups make at least one pass each, and most make two or more.
    if (plan.runs.size() > 2 * groups && chunk_cap == 0) return std::nullopt;
    for (const TileRun& r : plan.runs)
        if (r.nl == 0) return std::nullopt;
    return plan;
}

void run_one_tile(StateVector& sv, const TilePlan& plan, int max_threads, Marginal* want) {
    const kernels::Executor x = sv.exec().serial();
    // |0...0> not yet written: the first run makes its chunks from it. Chunks
    // holding only zeros are left unwritten, in this run and later ones (see
    // Zeros); those worked are written whole.
    Zeros& zeros = sv.zeros();
    cplx* a = sv.raw_data();
    for (std::size_t i = 0; i < plan.runs.size(); ++i) {
        check_interrupt();  // Ctrl-C on long circuits, on the calling thread
        const TileRun& r = plan.runs[i];
        if (zeros.unwritten() & 7) sv.data();  // zeros in runs shorter than rows_in takes: written first
        const index_t chunks = index_t(plan.rows[i].buf_base.size());
        const index_t work = sv.size() * r.gs.size();
        const int threads =
            int(std::min<index_t>({chunks, index_t(kernels::threads_for(work, sv.exec())), index_t(max_threads)}));
        // The last run sums the probabilities asked for (chunks of at least 8 amplitudes).
        std::vector<double> tables;
        std::optional<BufferNorms> norms;
        if (want && i + 1 == plan.runs.size() && int(want->qubits.size()) <= Marginal::kMaxQubits && r.nl >= 3) {
            norms.emplace(r.zpos, want->qubits);
            tables.assign(std::size_t(chunks * norms->keys), 0.0);
        }
        index_t in_chunk = 0;
        for (int q : r.zpos) in_chunk |= bit(q);
        if (zeros.start_unwritten() && threads > 1 && !((sv.size() - 1) & ~in_chunk & ~zeros.qubits())) {
            // From |0...0>, every qubit outside the chunks still |0>: only the chunk
            // at base 0 holds more than zeros. This thread works it, all threads
            // share moving it out.
            cplx* chunk = scratch(1, plan.chunk_bits);
            chunk_from_zero(chunk, bit(r.nl), true);
            apply_parts(chunk, r.nl, r.parts, plan.isa, x);
            if (norms) {
                kernels::PairwiseSum parts = norms->parts(false);
                norms->add(chunk, r.split, 0, parts, plan.isa);
                parts.add_to(tables.data());
            }
            const index_t len = bit(r.low);
            kernels::drive(index_t(r.row_off.size()), threads, [&](index_t vb, index_t ve) {
                chunk_out(r, plan.isa, a, chunk + vb * len, r.row_off.data() + vb, ve - vb, len);
            });
        } else {
            const TileWork w{a, sv.num_qubits(), plan, x, TileAt{}, zeros};
            const InterruptChecks checks;
            kernels::drive(chunks, threads, [&](index_t cb, index_t ce) {
                cplx* chunk = scratch(1, plan.chunk_bits);
                std::optional<kernels::PairwiseSum> parts;
                if (norms) parts.emplace(norms->parts());
                const NormsTo to = norms ? NormsTo{&*norms, &*parts, tables.data(), norms->keys} : NormsTo{};
                for (index_t c = cb; c < ce; ++c) {
                    checks();
                    apply_chunks(w, i, chunk, c, c + 1, to);
                }
            });
        }
        if (norms) merge_tables(tables, norms->keys, *want);
        zeros.worked_within(in_chunk);  // chunks left out: a qubit still |0> set outside the chunk
        zeros.touched(r.touch);
    }
}

GroupPath group_path(std::size_t gates, int n, const TileShape& ts) {
    if (ts.copied && gates > 1 && n <= ts.tile_bits && n >= 2) return GroupPath::state_as_tile;
    if (gates == 1 || n <= ts.tile_bits) return GroupPath::gates;
    return ts.copied ? GroupPath::copied_tiles : GroupPath::tiles_in_place;
}

GroupPlan plan_group_run(const std::vector<Gate>& gs, int n, const TileShape& ts) {
    GroupPlan g;
    if (gs.empty()) return g;
    g.path = group_path(gs.size(), n, ts);
    if (g.path == GroupPath::state_as_tile) {
        g.plan = plan_tiles(gs, n, 0, nullptr, ts.isa, 0, true);  // worked on one thread
        return g;
    }
    if (g.path == GroupPath::gates) return g;  // runs the group's own gates
    index_t high = 0;
    for (const auto& x : gs) high |= x.touch() & ~(bit(ts.low_bits) - 1);
    const std::vector<int> hq = mask_qubits(high);
    g.nl = ts.low_bits + int(hq.size());
    // Gate copies on tile-local qubits.
    g.gs.reserve(gs.size());
    for (const auto& x : gs) g.gs.push_back(renumbered(x, ts.low_bits, hq));
    tile_layout(ts.low_bits, hq, g.zpos, g.row_off);
    if (g.path == GroupPath::copied_tiles) g.plan = plan_tiles(g.gs, g.nl, ts.low_bits, &hq, ts.isa, 0, true);
    return g;
}

namespace {

// A group of copied tiles. The zeros of |0...0> not yet written, or of the
// qubits still |0> outside an earlier group's tiles, are not written first:
// the tiles make them as they come in, and those left out (tiles holding only
// zeros) stay unwritten (see Zeros).
// With `want`, the group's tiles sum the probabilities asked for as they go out.
void run_copied_group(StateVector& sv, const GroupPlan& g, const TileShape& ts, Marginal* want) {
    const int n = sv.num_qubits(), low_bits = ts.low_bits;
    Zeros zeros = sv.zeros();
    cplx* a = sv.raw_data();
    if (zeros.start_unwritten()) {
        // Only the first row holds anything other than zeros: it is written, the rest made.
        std::fill(a, a + bit(low_bits), cplx(0.0));
        a[0] = 1.0;
        zeros.worked_within(bit(low_bits) - 1);
    }
    const index_t ntiles = bit(n - g.nl);
    const int threads =
        int(std::min<index_t>(ntiles, index_t(kernels::threads_for(sv.size() * g.gs.size(), sv.exec()))));
    std::optional<BufferNorms> norms;
    std::vector<double> tables;
    if (want && int(want->qubits.size()) <= Marginal::kMaxQubits && !g.plan.runs.empty()) {
        if (g.plan.to_state) {  // the last run's chunks, each position a tile position
            std::vector<int> where;
            for (int p : g.plan.runs.back().zpos) where.push_back(g.zpos[std::size_t(p)]);
            norms.emplace(where, want->qubits);
        } else {
            norms.emplace(g.zpos, want->qubits);
        }
        if (norms->key.size() < 3) norms.reset();
    }
    if (norms) tables.assign(std::size_t(ntiles * norms->keys), 0.0);
    run_tiles_copied(a, g.nl, low_bits, g.plan, g.zpos, g.row_off, ntiles, threads, sv.exec().serial(), zeros,
                     norms ? &*norms : nullptr, tables.data());
    if (norms) merge_tables(tables, norms->keys, *want);
    // Tiles left out are those with a qubit still |0> set outside the tile.
    index_t in_tile = bit(low_bits) - 1;
    for (std::size_t j = std::size_t(low_bits); j < g.zpos.size(); ++j) in_tile |= bit(g.zpos[j]);
    sv.zeros().worked_within(in_tile);
}

}  // namespace

void run_group(StateVector& sv, const std::vector<Gate>& gs, const GroupPlan& g, const TileShape& ts, Marginal* want) {
    const int n = sv.num_qubits();
    if (g.path == GroupPath::copied_tiles) return run_copied_group(sv, g, ts, want);
    cplx* a = sv.data();
    const Zeros zeros = sv.zeros();  // every amplitude written now
    if (g.path == GroupPath::state_as_tile) {
        apply_runs(TileWork{a, n, g.plan, sv.exec().serial(), TileAt{}, zeros}, scratch(1, g.plan.chunk_bits));
        return;
    }
    if (g.path == GroupPath::gates) {
        for (const auto& x : gs) apply_gate(a, n, x, sv.exec());
        return;
    }
    const int low_bits = ts.low_bits, nl = g.nl;
    const index_t ntiles = bit(n - nl), rows = index_t(g.row_off.size());
    const kernels::Executor x = sv.exec().serial();
    const int threads =
        int(std::min<index_t>(ntiles, index_t(kernels::threads_for(sv.size() * g.gs.size(), sv.exec()))));
    const InterruptChecks checks;
    kernels::drive(ntiles, threads, [&](index_t tb, index_t te) {
        // The tile is worked on in place: its rows are found through a table.
        auto off = kernels::piece_buffers(8.0 * double(rows), [&] { return std::vector<index_t>(rows); });
        const kernels::TileRows R{off.data(), low_bits};
        for (index_t t = tb; t < te; ++t) {
            checks();
            const index_t base = kernels::insert_zeros(t, g.zpos.data(), int(g.zpos.size()));
            if (base & zeros.qubits()) continue;  // all zeros, and the group keeps them so
            for (index_t v = 0; v < rows; ++v) off[v] = base | g.row_off[v];
            for (const auto& gate : g.gs) apply_gate(a, nl, gate, x, &R);
        }
    });
}

// Runs a group holding diagonal runs as well as gates, tile by tile; the
// runs' qubits need not be in the tile.
void run_group_diag(StateVector& sv, const std::vector<Gate>& gs, const std::vector<GroupDiag>& gd,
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
    std::vector<std::vector<Gate>> seg(gd.size() + 1);
    for (std::size_t i = 0, s = 0; i < gs.size(); ++i) {
        while (s < gd.size() && gd[s].pos <= i) ++s;
        seg[s].push_back(renumbered(gs[i], low_bits, hq));
    }
    // Blocks of 2^L tile-local amplitudes: the low bits and the first high qubits.
    const int L = std::min(nl, ts.copied ? tile_diag::kBlockBits : low_bits);
    std::vector<int> bq(L);
    for (int j = 0; j < L; ++j) bq[j] = j < low_bits ? j : hq[j - low_bits];
    // A segment's last uncontrolled one-qubit gate shares its sweep with the run after it.
    std::vector<Gate> last(gd.size());
    std::vector<char> joined(gd.size(), 0);
    if (ts.copied)
        for (std::size_t s = 0; s < gd.size(); ++s)
            if (!seg[s].empty() && seg[s].back().kind == KernelKind::Dense1 && seg[s].back().cmask == 0) {
                last[s] = seg[s].back();
                seg[s].pop_back();
                joined[s] = 1;
            }
    std::vector<std::vector<BufferStep>> steps(seg.size());
    if (ts.copied)
        for (std::size_t s = 0; s < seg.size(); ++s) steps[s] = plan_buffer_steps(seg[s], nl, ts.isa);
    std::vector<tile_diag::Blocked> bl;
    for (const auto& d : gd) bl.push_back(tile_diag::layout(*d.item->tiled, bq));
    std::vector<int> zpos;
    std::vector<index_t> row_off;
    tile_layout(low_bits, hq, zpos, row_off);
    const index_t ntiles = bit(n - nl), rows = bit(h);
    const kernels::Executor x = sv.exec().serial();
    const index_t work = sv.size() * (gs.size() + gd.size());
    const int threads = int(std::min<index_t>(ntiles, index_t(kernels::threads_for(work, sv.exec()))));
    const index_t row_len = bit(low_bits), nblocks = bit(nl - L);
    const InterruptChecks checks;
    kernels::drive(ntiles, threads, [&](index_t tb, index_t te) {
        std::vector<double> tables;
        std::vector<index_t> block_base, off;
        kernels::piece_buffers(8.0 * double(8 * bit(L) + nblocks + rows), [&] {
            tables.resize(8 * bit(L));
            block_base.resize(nblocks);
            off.resize(rows);
        });
        cplx* buf = ts.copied ? scratch(0, nl) : nullptr;  // kept from call to call
        const kernels::TileRows R{off.data(), low_bits};
        for (index_t t = tb; t < te; ++t) {
            checks();
            const index_t base = kernels::insert_zeros(t, zpos.data(), int(zpos.size()));
            for (index_t v = 0; v < rows; ++v) off[v] = base | row_off[v];
            if (ts.copied) {
                for (index_t v = 0; v < rows; ++v) std::memcpy(buf + v * row_len, a + off[v], sizeof(cplx) * row_len);
                for (index_t b = 0; b < nblocks; ++b) block_base[b] = off[b << (L - low_bits)];
            }
            for (std::size_t s = 0; s < seg.size(); ++s) {
                if (ts.copied)
                    apply_steps(buf, nl, steps[s], ts.isa, x);
                else
                    for (const auto& g : seg[s]) apply_gate(a, nl, g, x, &R);
                if (s == gd.size()) break;
                if (joined[s]) {
                    tile_diag::dense1_then(bl[s], buf, nl, last[s].q0, last[s].m1, block_base.data(), tables.data(),
                                           x);
                    continue;
                }
                for (index_t b = 0; b < nblocks; ++b) {
                    if (ts.copied)
                        tile_diag::apply_block(bl[s], buf + (b << L), block_base[b], tables.data(), ts.isa);
                    else
                        tile_diag::apply_block(bl[s], a + off[b], off[b], tables.data(), ts.isa);
                }
            }
            if (ts.copied)
                for (index_t v = 0; v < rows; ++v) std::memcpy(a + off[v], buf + v * row_len, sizeof(cplx) * row_len);
        }
    });
}

}  // namespace fusion
}  // namespace velqor

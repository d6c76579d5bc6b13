// The fused path's planning: gates made into items (long diagonal runs as
// one), one-qubit gates merged, items ordered so tile groups grow, and the
// groups handed to the tile execution (fusion_tiles.cpp).
#include "dense_fusion.hpp"
#include "fusion_detail.hpp"
#include "group_order.hpp"
#include "relabel.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace velqor {
namespace fusion {

std::vector<int> mask_qubits(index_t m) {
    std::vector<int> r;
    r.reserve(std::size_t(popcount(m)));
    for_each_bit(m, [&](int q) { r.push_back(q); });
    return r;
}

namespace {

// Diagonal factor of a (controlled) one-qubit diagonal gate.
bool diag_term(const Gate& g, kernels::DiagTerm& t) {
    if (g.kind != KernelKind::Diag1) return false;
    if (popcount(g.cmask) + 1 > kMaxTermQubits) return false;
    t.qs.clear();
    t.qs.reserve(std::size_t(popcount(g.cmask)) + 1);
    t.qs.push_back(g.q0);
    for_each_bit(g.cmask, [&](int c) { t.qs.push_back(c); });
    const index_t dim = bit(int(t.qs.size()));
    t.d.assign(dim, cplx(1.0));
    const index_t all = dim - 2;  // every control bit set
    t.d[all] = g.m1[0];
    t.d[all | 1] = g.m1[3];
    return true;
}

// CNOT(a, b), diagonal on b, CNOT(a, b): a diagonal factor on b, a and the
// middle gate's controls.
bool sandwich_term(const Gate& x, const Gate& d, const Gate& y, kernels::DiagTerm& t) {
    if (x.kind != KernelKind::X1 || y.kind != KernelKind::X1 || d.kind != KernelKind::Diag1) return false;
    if (x.q0 != y.q0 || x.cmask != y.cmask || popcount(x.cmask) != 1 || d.q0 != x.q0) return false;
    if (d.cmask & x.cmask) return false;
    if (popcount(d.cmask) + 2 > kMaxTermQubits) return false;
    t.qs.clear();
    t.qs.reserve(std::size_t(popcount(d.cmask)) + 2);
    t.qs.push_back(x.q0);
    t.qs.push_back(__builtin_ctzll(x.cmask));
    for_each_bit(d.cmask, [&](int c) { t.qs.push_back(c); });
    const index_t dim = bit(int(t.qs.size()));
    t.d.assign(dim, cplx(1.0));
    const index_t cbits = (dim - 1) & ~index_t(3);
    for (index_t r = 0; r < 4; ++r) t.d[cbits | r] = ((r ^ (r >> 1)) & 1) ? d.m1[3] : d.m1[0];
    return true;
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
bool two_qubit_matrix(const Gate& g, int& qa, int& qb, Mat4& m) {
    if (g.kind == KernelKind::Dense2 && g.cmask == 0) {
        qa = g.q0, qb = g.q1, m = g.m2;
        return true;
    }
    if (g.kind == KernelKind::Swap2 && g.cmask == 0) {
        qa = g.q0, qb = g.q1, m = matrix2(GateKind::SWAP, {}, false);
        return true;
    }
    if ((g.kind == KernelKind::X1 || g.kind == KernelKind::Diag1) && popcount(g.cmask) == 1) {
        qa = __builtin_ctzll(g.cmask), qb = g.q0;
        if (g.kind == KernelKind::X1) {
            m = matrix2(GateKind::CNOT, {}, false);
        } else {
            m = Mat4{};
            m[0] = 1.0, m[5] = g.m1[0], m[10] = 1.0, m[15] = g.m1[3];
        }
        return true;
    }
    return false;
}

// Gate by gate, each with its own kernel.
void run_one_by_one(StateVector& sv, const std::vector<Gate>& gates) {
    std::size_t count = 0;
    for (const Gate& g : gates) {
        if ((++count & 63) == 0) check_interrupt();  // Ctrl-C on long circuits
        if (g.kind == KernelKind::Other)
            sv.apply_block(*g.op);
        else
            apply_gate(sv.data(), sv.num_qubits(), g, sv.exec());
    }
}

// Vectors a run plans in, kept per thread from one run to the next so their
// memory is not allocated and faulted in again each time. A run takes them
// from its thread's slot and gives them back when it ends; a run started
// inside another on the same thread finds the slot empty and uses its own.
// Each of the two kinds of scratch keeps at most kKeepBytes of capacity over
// all its vectors together; vectors past that are let go.

// Clears `v`, and frees it unless its capacity fits in what is `left`.
template <class T>
void trim(std::vector<T>& v, std::size_t& left) {
    v.clear();
    const std::size_t bytes = v.capacity() * sizeof(T);
    if (bytes > left)
        std::vector<T>().swap(v);
    else
        left -= bytes;
}

template <class S>
class Lease {
  public:
    Lease() : s_(std::move(slot())) {
        if (!s_) s_ = std::make_unique<S>();
    }
    ~Lease() {
        s_->trim();
        if (!slot()) slot() = std::move(s_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    S& operator*() { return *s_; }
    S* operator->() { return s_.get(); }
    // The calling thread's kept scratch (null while a run holds it).
    static const S* kept() { return slot().get(); }

  private:
    static std::unique_ptr<S>& slot() {
        static thread_local std::unique_ptr<S> s;
        return s;
    }
    std::unique_ptr<S> s_;
};

// A step of run_groups: a group of gates (with the diagonal runs among
// them), or an item run alone.
struct Step {
    std::vector<Gate> gs;
    std::vector<GroupDiag> gd;
    const Item* alone = nullptr;
};

// The lists of run_gates: items in two vectors (each stage moves them from
// one to the other) and run_groups' steps, whose gate vectors are reused
// too (steps[0, used) are live).
struct PlanScratch {
    std::vector<Item> a, b;
    std::vector<Step> steps;
    std::size_t used = 0;
    void trim() {
        std::size_t left = kKeepBytes;
        fusion::trim(a, left), fusion::trim(b, left);
        std::size_t keep = 0;  // steps up to the last that keeps memory
        for (std::size_t i = 0; i < steps.size(); ++i) {
            Step& st = steps[i];
            fusion::trim(st.gs, left), fusion::trim(st.gd, left), st.alone = nullptr;
            if (st.gs.capacity() || st.gd.capacity()) keep = i + 1;
        }
        steps.resize(keep);
        if (steps.capacity() * sizeof(Step) > left) std::vector<Step>().swap(steps);
        used = 0;
    }
    std::size_t kept_bytes() const {
        std::size_t t = (a.capacity() + b.capacity()) * sizeof(Item) + steps.capacity() * sizeof(Step);
        for (const Step& st : steps) t += st.gs.capacity() * sizeof(Gate) + st.gd.capacity() * sizeof(GroupDiag);
        return t;
    }
};

// 1. The gates as items, long runs of diagonal gates made into one item.
// Shorter runs of controlled phases join tile groups as one item when the
// state is larger than a tile (one-qubit phases are left to be merged).
void make_items(const std::vector<Gate>& gates, int n, int tile_bits, std::vector<Item>& items, bool diag_runs) {
    auto short_tiled = [&](const std::vector<kernels::DiagTerm>& run) {
        if (n <= tile_bits || run.size() < 2) return false;
        for (const auto& t : run)
            if (t.qs.size() < 2) return false;
        tile_diag::DiagRun r;
        return tile_diag::make_run(run, n, r);
    };
    items.clear();
    items.reserve(gates.size());
    for (std::size_t i = 0; i < gates.size();) {
        std::vector<kernels::DiagTerm> run;
        std::size_t j = i;
        while (diag_runs && j < gates.size()) {
            kernels::DiagTerm t;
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
            Item it{Item::Diag, Gate{}, std::move(run), 0, nullptr, {}};
            for (const auto& t : it.terms)
                for (int q : t.qs) it.touch |= bit(q);
            items.push_back(std::move(it));
            i = j;
            continue;
        }
        const Gate& g = gates[i];
        items.push_back(Item{g.kind == KernelKind::Other ? Item::Other : Item::Gate, g, {}, g.touch(), nullptr, {}});
        ++i;
    }
}

// 2. Uncontrolled one-qubit gates on the same qubit are multiplied together;
// a pending product is emitted before anything else touches its qubit.
// Products stay where their first gate was (or move into a two-qubit gate
// after it); the gates in between are on other qubits and commute with them.
// With split blocks, which pay for arithmetic rather than passes, each
// product keeps its factors (Item::chain) to be checked against them.
void merge_items(std::vector<Item>& merged, int n, bool split_blocks) {
    // In place: the items kept are moved down to merged[0, w).
    std::size_t w = 0;
    auto keep = [&](Item& it) {
        if (&merged[w] != &it) merged[w] = std::move(it);
        ++w;
    };
    std::vector<int> pend(n, -1);  // index into merged of the pending product
    std::vector<bool> pend_diag(n, false);
    // The dense two-qubit gate in merged that last touched each qubit (-1: none,
    // or something touched the qubit since): a two-qubit gate on its pair is
    // multiplied into it, one pass instead of two.
    std::vector<int> dense_on(n, -1);
    auto release = [&](index_t touch) {
        for_each_bit(touch, [&](int q) { pend[q] = -1, dense_on[q] = -1; });
    };
    auto settled = [&](int q) { return pend[q] < 0 || merged[pend[q]].kind == Item::Dead; };
    for (std::size_t r = 0; r < merged.size(); ++r) {
        Item& it = merged[r];
        const bool one = it.kind == Item::Gate && it.g.cmask == 0 &&
                         (it.g.kind == KernelKind::Dense1 || it.g.kind == KernelKind::Diag1 ||
                          it.g.kind == KernelKind::X1);
        if (one) {
            const int q = it.g.q0;
            const Mat2 m = it.g.kind == KernelKind::X1 ? Mat2{0.0, 1.0, 1.0, 0.0} : it.g.m1;
            if (pend[q] >= 0) {
                Gate& p = merged[pend[q]].g;
                p.m1 = mul(m, p.m1);
                if (split_blocks) merged[pend[q]].chain.push_back(m);
                pend_diag[q] = pend_diag[q] && it.g.kind == KernelKind::Diag1;
                p.kind = pend_diag[q] ? KernelKind::Diag1 : KernelKind::Dense1;
            } else {
                it.g.m1 = m;
                if (split_blocks) it.chain.assign(1, m);
                keep(it);
                pend[q] = int(w) - 1;
                pend_diag[q] = merged[w - 1].g.kind == KernelKind::Diag1;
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
            if ((pa >= 0 || pb >= 0) && (it.g.kind == KernelKind::Dense2 || (!split_blocks && pa >= 0 && pb >= 0))) {
                const Mat2 id{1.0, 0.0, 0.0, 1.0};
                m2 = mul(m2, kron(pb >= 0 ? merged[pb].g.m1 : id, pa >= 0 ? merged[pa].g.m1 : id));
                if (pa >= 0) merged[pa].kind = Item::Dead;
                if (pb >= 0) merged[pb].kind = Item::Dead;
                Gate d;
                d.kind = KernelKind::Dense2, d.q0 = qa, d.q1 = qb, d.m2 = m2;
                if (it.g.kind == KernelKind::X1) {
                    d.factored = d.cnot = true;
                    d.pa = pa >= 0 ? merged[pa].g.m1 : id;
                    d.pb = pb >= 0 ? merged[pb].g.m1 : id;
                }
                it.g = d;
            }
            const int k = dense_on[qa];
            if (k >= 0 && k == dense_on[qb] && settled(qa) && settled(qb) && two_qubit_matrix(it.g, qa, qb, m2)) {
                Gate& d = merged[k].g;
                if (qa != d.q0) m2 = swap_bits(m2);
                d.m2 = mul(m2, d.m2);
                release(it.touch);
                dense_on[qa] = dense_on[qb] = k;
                continue;
            }
        }
        release(it.touch);
        keep(it);
        const Gate& g = merged[w - 1].g;
        if (merged[w - 1].kind == Item::Gate && g.kind == KernelKind::Dense2 && !g.factored && g.cmask == 0)
            dense_on[g.q0] = dense_on[g.q1] = int(w) - 1;
    }
    merged.erase(merged.begin() + std::ptrdiff_t(w), merged.end());
}

// In split blocks, a product costing more than its factors is undone. The
// list is rebuilt (in `kept`, scratch) only from the first product undone
// into several gates.
void undo_costly_products(std::vector<Item>& merged, std::vector<Item>& kept) {
    auto set = [](Item& one, const Mat2& m) {
        one.chain.clear();
        one.g.m1 = m;
        one.g.kind = vector_tiles::shape_of(m) == vector_tiles::Diag ? KernelKind::Diag1 : KernelKind::Dense1;
    };
    std::size_t i = 0;
    std::vector<Mat2> ms;
    for (; i < merged.size(); ++i) {
        Item& it = merged[i];
        if (it.kind != Item::Gate || it.chain.size() < 2) continue;
        ms = dense_fusion::cheapest_chain(it.chain, it.g.q0);
        if (ms.size() != 1) break;
        set(it, ms[0]);
    }
    if (i == merged.size()) return;
    kept.clear();
    kept.reserve(merged.size() + 16);
    std::move(merged.begin(), merged.begin() + std::ptrdiff_t(i), std::back_inserter(kept));
    for (; i < merged.size(); ++i) {
        Item& it = merged[i];
        if (it.kind != Item::Gate || it.chain.size() < 2) {
            kept.push_back(std::move(it));
            continue;
        }
        if (ms.empty()) ms = dense_fusion::cheapest_chain(it.chain, it.g.q0);
        for (const Mat2& m : ms) {
            kept.push_back(it);
            set(kept.back(), m);
        }
        ms.clear();
    }
    merged.swap(kept);
}

// Steps 1 and 2: the gates as merged items (`spare` is scratch); with
// diag_runs false, diagonal gates stay gates.
void items_of(const std::vector<Gate>& gates, int n, int tile_bits, bool split_blocks, bool diag_runs,
              std::vector<Item>& items, std::vector<Item>& spare) {
    make_items(gates, n, tile_bits, items, diag_runs);
    merge_items(items, n, split_blocks);
    if (split_blocks) undo_costly_products(items, spare);
}

// 3. Diagonal runs with few key qubits join the tile groups.
void tile_diagonal_runs(std::vector<Item>& merged, int n, const TileShape& ts) {
    if (n > ts.tile_bits)
        for (auto& it : merged)
            if (it.kind == Item::Diag) {
                auto run = std::make_shared<tile_diag::DiagRun>();
                if (tile_diag::make_run(it.terms, n, *run)) it.tiled = std::move(run);
            }
}

// An item's work in one-qubit gates' passes: a dense two-qubit gate counts
// four, a diagonal run one pass.
int item_passes(const Item& it) { return it.kind == Item::Gate && it.g.kind == KernelKind::Dense2 ? 4 : 1; }

// 4. Commuting gates pulled together so groups grow.
// `ordered` is scratch.
// `zeros`: what is known of the state's zeros when the list starts.
void order_for_groups(std::vector<Item>& merged, int n, index_t low_mask, int high_cap, const Zeros& zeros,
                      std::vector<Item>& ordered) {
    std::vector<std::size_t> live;
    std::vector<index_t> touch;
    std::vector<char> fixed;
    std::vector<int> work;
    for (std::size_t i = 0; i < merged.size(); ++i)
        if (merged[i].kind != Item::Dead) {
            const Item& it = merged[i];
            live.push_back(i);
            touch.push_back(it.touch);
            fixed.push_back(it.kind != Item::Gate);
            work.push_back(it.kind == Item::Diag ? int(it.terms.size()) : item_passes(it));
        }
    const GroupCost cost{&work, zeros.qubits()};
    GroupRules rules;
    rules.low = low_mask, rules.cap = high_cap, rules.fixed = &fixed, rules.qubits = n, rules.cost = &cost;
    const std::vector<std::size_t> order = group_order(touch, rules);
    bool same = live.size() == merged.size();
    for (std::size_t k = 0; same && k < order.size(); ++k) same = order[k] == k;
    if (same) return;  // nothing moved, no item dead
    ordered.clear();
    ordered.reserve(live.size());
    for (std::size_t k : order) ordered.push_back(std::move(merged[live[k]]));
    merged.swap(ordered);
}

// 5. Groups of gates applied together, a tile at a time. The groups are
// planned a window at a time, shared among the threads, before they run.
// Tiles where a qubit still |0> (sv.zeros()) is set are skipped until a gate
// touches it.
// The last group, when it is one, may sum the probabilities `want` asks for.
void run_groups(StateVector& sv, std::vector<Item>& merged, const TileShape& ts, PlanScratch& sc, Marginal* want) {
    const index_t low_mask = bit(ts.low_bits) - 1;
    const int high_cap = ts.tile_bits - ts.low_bits;
    // The list cut into steps (steps[0, used)).
    std::vector<Step>& steps = sc.steps;
    std::size_t& used = sc.used;
    auto next = [&] {
        if (used == steps.size()) steps.emplace_back();
        ++used;
    };
    used = 0;
    next();
    auto last = [&]() -> Step& { return steps[used - 1]; };
    index_t group_high = 0;
    auto flush = [&] {
        if (!last().gs.empty() || !last().gd.empty()) next();
        group_high = 0;
    };
    for (const auto& it : merged) {
        if (it.kind == Item::Dead) continue;
        if (it.kind == Item::Gate) {
            const index_t hi = it.touch & ~low_mask;
            if (popcount(group_high | hi) > high_cap) flush();
            last().gs.push_back(it.g);
            group_high |= hi;
            continue;
        }
        if (it.kind == Item::Diag && it.tiled) {
            last().gd.push_back({last().gs.size(), &it});
            continue;
        }
        flush();
        last().alone = &it;
        next();
    }
    const int n = sv.num_qubits();
    std::size_t last_step = used;  // the last step with work
    while (last_step > 0 && steps[last_step - 1].gs.empty() && steps[last_step - 1].gd.empty() &&
           !steps[last_step - 1].alone)
        --last_step;
    const int threads = kernels::threads_for(sv.size(), sv.exec());
    // Groups planned together: with threads, up to 64 holding up to 4096 gates
    // (plans take about a kilobyte a gate); on one thread, one at a time.
    const std::size_t window = threads > 1 ? 64 : 1;
    constexpr std::size_t kWindowGates = 4096;
    std::vector<GroupPlan> plans;
    for (std::size_t w = 0, count = 0; w < used; w += count) {
        std::size_t held = 0;
        for (count = 0; w + count < used && count < window && held < kWindowGates; ++count)
            held += steps[w + count].gs.size();
        plans.assign(count, GroupPlan{});
        std::size_t tiled = 0;  // groups with more than their gates to plan
        for (std::size_t i = w; i < w + count; ++i)
            tiled += !steps[i].alone && steps[i].gd.empty() && steps[i].gs.size() > 1;
        kernels::drive(index_t(count), tiled > 1 ? threads : 1, [&](index_t b, index_t e) {
            for (index_t i = b; i < e; ++i) {
                const Step& st = steps[w + i];
                if (!st.alone && st.gd.empty()) plans[i] = plan_group_run(st.gs, n, ts);
            }
        });
        for (std::size_t i = 0; i < count; ++i) {
            check_interrupt();  // Ctrl-C on long circuits
            const Step& st = steps[w + i];
            if (st.alone) {
                if (st.alone->kind == Item::Diag) {
                    sv.apply_diagonal(st.alone->terms);  // moves no amplitude
                } else {
                    sv.apply(*st.alone->g.op);
                    sv.zeros().touched(st.alone->touch);  // a block moves amplitudes along its own qubits only
                }
                continue;
            }
            if (!st.gd.empty()) {
                run_group_diag(sv, st.gs, st.gd, ts);
            } else {
                run_group(sv, st.gs, plans[i], ts, w + i + 1 == last_step ? want : nullptr);
                plans[i] = GroupPlan{};
            }
            for (const Gate& g : st.gs) sv.zeros().touched(g.touch());
        }
    }
}

// How a gate list runs.
enum class ListPath {
    one_by_one,  // fusion off, or a state below min_fused_qubits
    groups,      // fused: tile groups
    one_tile,    // fused: the whole state as one tile (see one_tile_plan)
};

void run_gates(StateVector& sv, const std::vector<Gate>& listed, Marginal* want) {
    const EngineOptions& opt = sv.options();
    const int n = sv.num_qubits();
    if (!opt.fusion || n < opt.min_fused_qubits) {
        sv.data();  // |0...0> written before any threads start
        run_one_by_one(sv, listed);
        return;
    }
    const vector_tiles::Isa isa = vector_tiles::isa_for(opt);
    // Split blocks pay for arithmetic, not passes: products are checked against their factors.
    const bool split_blocks = opt.vector_tiles && isa == vector_tiles::Isa::avx512;
    // 0. Runs within a few qubits made into dense blocks where that costs less.
    std::vector<Gate> blocks;
    const std::vector<Gate>& gates =
        dense_fusion::fuse_blocks(listed, split_blocks ? dense_fusion::Path::Split : dense_fusion::Path::Interleaved,
                                  blocks)
            ? blocks
            : listed;
    Lease<PlanScratch> sc;
    std::vector<Item>& merged = sc->a;
    std::vector<Item>& spare = sc->b;
    items_of(gates, n, opt.vector_tiles ? vec_tile_bits(n) : kTileBits, split_blocks, true, merged, spare);
    // With threads for a pass over the state, tiles shaped for sharing.
    const int threads = kernels::threads_for(sv.size(), sv.exec());
    const int vec_bits = threads > 1 ? kVecTileBitsShared : vec_tile_bits(n);
    const TileShape ts = opt.vector_tiles ? TileShape{true, vec_bits, kVecLowBits, isa}
                                          : TileShape{false, kTileBits, kLowBits, isa};
    const index_t low_mask = bit(ts.low_bits) - 1;
    const int high_cap = ts.tile_bits - ts.low_bits;
    tile_diagonal_runs(merged, n, ts);
    if (ts.copied) order_for_groups(merged, n, low_mask, high_cap, sv.zeros(), spare);
    // A state that stays in cache may run as one tile.
    const bool may_be_one_tile = ts.copied && n > ts.tile_bits && n <= kWholeStateBits;
    std::optional<TilePlan> whole;
    int max_threads = 1 << 30;  // for the runs of `whole`
    // With threads, only where every run has chunks enough to share evenly
    // (each of its runs is chunked, in chunks of 2^run_chunk_bits).
    const bool chunks_to_share =
        threads == 1 || (bit(n - std::min(n, run_chunk_bits(n, isa))) >= index_t(kPiecesPerThread) * threads);
    if (may_be_one_tile && chunks_to_share) whole = one_tile_plan(merged, n, low_mask, high_cap, isa);
    // A state of at most a tile with work for several threads: one tile, in
    // chunks small enough that each thread takes a few of every run.
    if (!whole && ts.copied && n <= kVecTileBits) {
        index_t passes = 0;
        std::size_t diag_runs = 0, factors = 0;
        for (const Item& it : merged) {
            if (it.kind != Item::Dead) passes += item_passes(it);
            if (it.kind == Item::Diag) {
                ++diag_runs;
                factors += it.terms.size();
            }
        }
        const index_t work = sv.size() * passes;
        const int team = work / kSharedWorkFactor < opt.parallel_threshold ? 1 : kernels::threads_for(work, sv.exec());
        int cap = n;
        while (cap > kMinSharedChunkBits && (index_t(1) << (n - cap)) < index_t(team) * kSharedChunksPerThread) --cap;
        // Fewer chunks than threads: as many threads as chunks, from four chunks on.
        if (team > 1 && (index_t(1) << (n - cap)) >= index_t(std::min(team, kSharedChunksPerThread))) {
            whole = one_tile_plan(merged, n, low_mask, high_cap, isa, cap);
        } else {  // one thread, in its usual chunks
            cap = n <= kSplitSmallBufferBits ? std::min(n, kSplitSmallChunkBits) : n;
            max_threads = 1;
        }
        // Diagonal runs are not worked in chunks, and each is a pass of its own.
        // Where they are short (at most n factors each on average, as a QFT's;
        // a long run takes many gates in one pass), their gates go to the split
        // blocks instead when that makes no more runs (QFT: 3-4 runs for 8-16).
        if (!whole && split_blocks && diag_runs > 0 && factors <= diag_runs * std::size_t(n)) {
            std::vector<Item> gated;
            items_of(gates, n, vec_tile_bits(n), split_blocks, false, gated, spare);
            order_for_groups(gated, n, low_mask, high_cap, sv.zeros(), spare);
            whole = one_tile_plan(gated, n, low_mask, high_cap, isa, cap);
            if (whole && whole->runs.size() > diag_runs) whole.reset();
        }
    }
    const ListPath path = whole ? ListPath::one_tile : ListPath::groups;
    if (path == ListPath::one_tile) {
        run_one_tile(sv, *whole, max_threads, want);
    } else {
        run_groups(sv, merged, ts, *sc, want);  // |0...0> written by the calling thread, or made by tiles
    }
}

// As a run of the relabelling: no probabilities asked for.
void run_gates(StateVector& sv, const std::vector<Gate>& listed) { run_gates(sv, listed, nullptr); }

}  // namespace
}  // namespace fusion

namespace fusion {
namespace {
struct GateScratch {
    std::vector<Gate> gates;
    void trim() {
        std::size_t left = kKeepBytes;
        fusion::trim(gates, left);
    }
    std::size_t kept_bytes() const { return gates.capacity() * sizeof(Gate); }
};
}  // namespace
}  // namespace fusion

namespace fusion {
std::size_t kept_scratch_bytes() {
    std::size_t t = 0;
    if (const auto* s = Lease<PlanScratch>::kept()) t += s->kept_bytes();
    if (const auto* s = Lease<GateScratch>::kept()) t += s->kept_bytes();
    return t;
}
}  // namespace fusion

void run_ops(StateVector& sv, const std::vector<Op>& ops, bool from_zero, Marginal* want) {
    if (want) want->made = false;
    if (!from_zero) sv.data();  // a state not known to be |0...0> is written
    fusion::Lease<fusion::GateScratch> sc;
    std::vector<Gate>& gates = sc->gates;
    // The qubits still |0> are followed for this run only.
    struct Follow {
        Zeros& z;
        ~Follow() { z.set_qubits(0); }
    } follow{sv.zeros()};
    sv.zeros().set_qubits(from_zero ? sv.size() - 1 : 0);
    // A long list is lowered, planned and run a batch at a time: a plan takes
    // about a kilobyte a gate, and a state of one tile would otherwise be one
    // group, planned and run with no look at Ctrl-C.
    std::size_t i = 0;
    do {
        if (i > 0) check_interrupt();
        gates.clear();
        gates.reserve(std::min(ops.size() - i, fusion::kBatchGates));
        for (; i < ops.size() && gates.size() < fusion::kBatchGates; ++i) {
            Gate g;
            if (lower(ops[i], g)) gates.push_back(g);
        }
        // Only the last batch's last pass may sum the probabilities asked for.
        if (!run_relabelled(sv, gates, fusion::run_gates))
            fusion::run_gates(sv, gates, i < ops.size() ? nullptr : want);
        for (const Gate& g : gates) sv.zeros().touched(g.touch());
    } while (i < ops.size());
}

}  // namespace velqor

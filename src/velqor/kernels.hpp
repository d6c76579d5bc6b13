// Raw state-vector kernels on a buffer of 2^n amplitudes. Every kernel with
// controls visits only the amplitudes whose control bits hold their values
// (all 1 unless said).
#pragma once
#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "op.hpp"
#include "options.hpp"

namespace velqor {
namespace kernels {

using velqor::bit;

// Inserts a zero bit at position q of i.
inline index_t insert_zero(index_t i, int q) { return ((i >> q) << (q + 1)) | (i & (bit(q) - 1)); }

// Inserts zero bits at the ascending positions pos[0..k).
inline index_t insert_zeros(index_t i, const int* pos, int k) {
    for (int j = 0; j < k; ++j) i = insert_zero(i, pos[j]);
    return i;
}

// Threads OpenMP would use for a parallel region (OMP_NUM_THREADS honoured).
int max_threads();
// The default thread count: max_threads(), but no more than the cores other
// processes leave free at the moment (read now and then, not per call).
int default_threads();

// How a kernel runs: the engine's options, and whether it may use threads.
struct Executor {
    const EngineOptions* opt;
    bool par;
    Executor serial() const { return Executor{opt, false}; }
};

// Threads for `work` amplitude passes (a pass over 2^n amplitudes is 2^n; a
// group of g gates over them g 2^n): one below opt.parallel_threshold, else
// opt.threads (or default_threads() when 0), each with at least a quarter of
// the threshold.
int threads_for(index_t work, const Executor& x);
// The same with the default options.
int threads_for(index_t work);

// ---------------------------------------------------------------- the one loop driver

// Pieces a team shares a range in, per thread, so a thread held up by another
// process delays the pass by little.
constexpr int kPiecesPerThread = 4;

// Thrown by a piece that could not allocate its thread's buffers, before it
// wrote anything: the pool hands the piece to the other threads of the team
// (this thread takes no more of it). It reaches the caller, as a MemoryError
// naming the bytes, only when the calling thread cannot allocate them either.
struct NoRoom : MemoryError {
    using MemoryError::MemoryError;
};
// NoRoom for `bytes`; a plain MemoryError with the same text unless
// `piece_start` (a piece of an outer range may have written already).
[[noreturn]] void no_room(double bytes, bool piece_start = true);

// make() (buffers of `bytes` in all), with a failed allocation thrown as
// no_room(bytes, piece_start): `piece_start` where the buffers open a piece of
// a range threads may share, before the piece writes anything.
template <class Make>
auto piece_buffers(double bytes, Make&& make, bool piece_start = true) -> decltype(make()) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        no_room(bytes, piece_start);
    }
}

// For tests: the next n worker threads the pool starts fail to start, as when
// the system refuses a thread.
void fail_thread_starts(int n);

// A call-back without allocation: w(begin, end) on a share of the range.
struct ShareFn {
    void* obj;
    void (*call)(void*, index_t, index_t);
};
// Splits [0, count) in pieces worked by the caller and up to threads - 1
// workers (those that could be started: the caller alone when none could);
// from inside a share, the caller alone works the range.
void drive_threads(index_t count, int threads, ShareFn w);

// w(begin, end) on contiguous pieces covering [0, count), split among threads
// (a thread may get several pieces, each piece runs once). When a piece throws,
// no more pieces start and the first exception reaches the caller once every
// thread has left the range; NoRoom only hands the piece to another thread.
template <class W>
void drive(index_t count, int threads, W&& w) {
    if (threads <= 1 || count < 2) {
        w(index_t(0), count);
        return;
    }
    using Wt = std::remove_reference_t<W>;
    drive_threads(count, threads,
                  ShareFn{const_cast<void*>(static_cast<const void*>(&w)),
                          [](void* o, index_t b, index_t e) { (*static_cast<Wt*>(o))(b, e); }});
}

// Tables of sums added pairwise in the order they come: the first two, the
// next two, then those pairs, and so on as a binary counter carries, so each
// entry rounds about log2(tables) times, not once per table. Long sums are
// taken so: running sums of a few hundred terms at most, their tables added
// pairwise (the error then hardly grows with the state).
class PairwiseSum {
public:
    // Room for `tables` tables of `size` entries (more grow it).
    explicit PairwiseSum(std::size_t size, index_t tables = 1) : size_(size) { grow(levels_for(tables)); }
    PairwiseSum(PairwiseSum&&) = default;  // the slots point into store_'s buffer, which moves along
    PairwiseSum& operator=(PairwiseSum&&) = default;

    // A zeroed table for the next part, counted by push().
    double* part() {
        std::fill(slot_[levels_], slot_[levels_] + size_, 0.0);
        return slot_[levels_];
    }
    void push() {
        int j = 0;
        for (; count_ >> j & 1; ++j) {
            if (j + 1 == levels_) grow(levels_ + 8);
            double* cur = slot_[levels_];
            const double* l = slot_[j];
            for (std::size_t k = 0; k < size_; ++k) cur[k] = l[k] + cur[k];
        }
        std::swap(slot_[j], slot_[levels_]);  // level j was free: its bit was clear
        ++count_;
    }
    // Pushes a copy of t.
    void add(const double* t) {
        std::copy(t, t + size_, part());
        push();
    }
    // out[k] += entry k of the sum of the tables pushed.
    void add_to(double* out) const {
        for (std::size_t k = 0; k < size_; ++k) {
            double s = 0.0;
            bool any = false;
            for (int j = 0; j < levels_; ++j)
                if (count_ >> j & 1) s = any ? slot_[j][k] + s : slot_[j][k], any = true;
            if (any) out[k] += s;
        }
    }
    // No table pushed yet; the room stays.
    void clear() { count_ = 0; }
    // Bytes a sum with room for `tables` tables of `size` entries holds.
    static double bytes(std::size_t size, index_t tables) { return 8.0 * double(size) * (levels_for(tables) + 1); }

private:
    static int levels_for(index_t tables) {
        int levels = 1;
        while (levels < 56 && (index_t(1) << levels) <= tables) ++levels;
        return levels;
    }
    // Room for `levels` levels and the part being filled (slot_[levels]), keeping what is held.
    void grow(int levels) {
        std::vector<double> store(std::size_t(levels + 1) * size_);
        double* slot[65];
        for (int j = 0; j <= levels; ++j) slot[j] = store.data() + std::size_t(j) * size_;
        for (int j = 0; j < levels_; ++j) std::copy(slot_[j], slot_[j] + size_, slot[j]);
        if (levels_ > 0) std::copy(slot_[levels_], slot_[levels_] + size_, slot[levels]);
        store_.swap(store);
        std::copy(slot, slot + levels + 1, slot_);
        levels_ = levels;
    }

    std::size_t size_;
    std::uint64_t count_ = 0;
    int levels_ = 0;
    std::vector<double> store_;
    double* slot_[65] = {};  // level j's table (the sum of 2^j tables where bit j of count_ is set), then the part
};

// Slices a sum over [0, count) is taken in when it may use threads (`work` at
// least the threshold), with a table of `size` entries per slice; 1 (one pass)
// otherwise. It depends on the sizes only, so the sums are the same whatever
// the thread count.
index_t sum_slices(index_t count, index_t work, std::size_t size, const Executor& x);

// Like drive, but w(begin, end, p) adds into a zeroed table p (the size of
// out): per piece of at most `piece` items (the whole slice when 0) of each
// slice (sum_slices). A slice adds its pieces' tables pairwise, and the slices'
// tables are added pairwise in order into out.
template <class W>
void drive_sums(index_t count, index_t work, const Executor& x, std::vector<double>& out, W&& w, index_t piece = 0) {
    const std::size_t size = out.size();
    const index_t slices = sum_slices(count, work, size, x);
    std::vector<std::vector<double>> partial(slices);
    const index_t step = piece > 0 ? piece : std::max<index_t>(1, count);
    const index_t parts = (count / slices + 1 + step - 1) / step;  // pieces a slice holds, at most
    drive(slices, slices > 1 ? threads_for(work, x) : 1, [&](index_t sb, index_t se) {
        // The buffers of this share, made before anything is written.
        std::optional<PairwiseSum> acc;
        piece_buffers(
            8.0 * double(size) * double(se - sb) + (parts > 1 ? PairwiseSum::bytes(size, parts) : 0.0),
            [&] {
                for (index_t s = sb; s < se; ++s) partial[s].assign(size, 0.0);  // a slice worked again starts from zeros
                if (parts > 1) acc.emplace(size, parts);
            },
            x.par);
        for (index_t s = sb; s < se; ++s) {
            const index_t b = count * s / slices, e = count * (s + 1) / slices;
            if (e - b <= step) {
                w(b, e, partial[s].data());
                continue;
            }
            acc->clear();
            for (index_t i = b; i < e; i += step) {
                w(i, std::min(e, i + step), acc->part());
                acc->push();
            }
            acc->add_to(partial[s].data());
        }
    });
    if (slices == 1) {
        for (std::size_t k = 0; k < size; ++k) out[k] += partial[0][k];
        return;
    }
    PairwiseSum total = piece_buffers(PairwiseSum::bytes(size, slices), [&] { return PairwiseSum(size, slices); }, false);
    for (const auto& p : partial) total.add(p.data());
    total.add_to(out.data());
}

// ---------------------------------------------------------------- kernels

// A tile of a larger state seen as a state of its own: local index x lives at
// off[x >> c0] | (x & (2^c0 - 1)) of the full array (rows of 2^c0 amplitudes).
struct TileRows {
    const index_t* off;
    int c0;
};

// A kernel's controls: the qubits of `mask`, holding the values of their
// bits in `value` (a plain control mask: all 1).
struct Controls {
    index_t mask, value;
    Controls(index_t cmask = 0) : mask(cmask), value(cmask) {}
    Controls(index_t cmask, index_t held) : mask(cmask), value(held & cmask) {}
};

// `rows` runs the kernel on a tile in place (n is then the tile's qubit count).
void dense1(cplx* a, int n, int t, const Mat2& m, Controls c, const Executor& x, const TileRows* rows = nullptr);
void diag1(cplx* a, int n, int t, cplx d0, cplx d1, Controls c, const Executor& x, const TileRows* rows = nullptr);
void x1(cplx* a, int n, int t, Controls c, const Executor& x, const TileRows* rows = nullptr);
// Basis index of m: bit 0 = q0, bit 1 = q1.
void dense2(cplx* a, int n, int q0, int q1, const Mat4& m, Controls c, const Executor& x,
            const TileRows* rows = nullptr);
void swap2(cplx* a, int n, int q0, int q1, Controls c, const Executor& x, const TileRows* rows = nullptr);
// m: 8x8 row-major, basis index bit j = q[j] (three distinct targets).
void dense3(cplx* a, int n, const int* q, const cplx* m, Controls c, const Executor& x, const TileRows* rows = nullptr);

// a[i] *= e^{i scale values[i]} for every amplitude (one pass).
void phase_each(cplx* a, int n, const double* values, double scale, const Executor& x);
// a[i] = v for every amplitude.
void fill(cplx* a, int n, cplx v, const Executor& x);
// Zero where the index has a bit of mask set (mask != 0).
void zero_where(cplx* a, int n, index_t mask, const Executor& x);

// A diagonal factor on a few qubits: entry r multiplies the amplitudes whose
// bits on qs are r (bit j of r = qubit qs[j]).
struct DiagTerm {
    std::vector<int> qs;
    std::vector<cplx> d;
};

// Product of many diagonal terms in one pass over the state.
void diag_fused(cplx* a, int n, const std::vector<DiagTerm>& terms, const Executor& x);

}  // namespace kernels
}  // namespace velqor

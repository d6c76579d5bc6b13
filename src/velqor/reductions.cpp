// Reductions over a state: |a_i|^2 per amplitude, and summed per value of
// listed qubits (marginals), in slices fixed by the sizes and pieces added
// pairwise.
#include "reductions.hpp"
#include "kernel_forms.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velqor {
namespace kernels {

namespace {

// No running sum takes more than kRun terms (a lane of a vector sum counted
// alone): sums of kRun terms are added kRun at a time, and the tables of such
// pieces pairwise (PairwiseSum).
constexpr int kRunBits = 8;
constexpr index_t kRun = index_t(1) << kRunBits;
// norm_sum runs 16 lanes: a chunk of 2^kSumChunkBits amplitudes gives each kRun terms.
constexpr int kSumChunkBits = 11;
constexpr index_t kSumChunk = index_t(1) << kSumChunkBits;
// Marginals over qubits that lie apart are summed in blocks of 2^kKeyBlockBits.
constexpr int kKeyBlockBits = 8;

// Sums of squares: p[j] += |a_j|^2 (rows), or the total of len amplitudes (sum).
VQ_INLINE void norm_rows(const double* __restrict a, double* __restrict p, index_t len) {
    for (index_t j = 0; j < len; ++j) p[j] += a[2 * j] * a[2 * j] + a[2 * j + 1] * a[2 * j + 1];
}

typedef double V4 __attribute__((vector_size(32)));

// s[j] += the squares of the j-th four doubles of the 16 at a.
VQ_INLINE void add_squares16(const double* __restrict a, V4* s) {
    for (int j = 0; j < 4; ++j) {
        V4 x;
        std::memcpy(&x, a + 4 * j, sizeof(V4));
        s[j] += x * x;
    }
}

VQ_INLINE double norm_sum(const double* __restrict a, index_t len) {
    V4 s[4] = {};
    index_t j = 0;
    for (; j + 8 <= len; j += 8) add_squares16(a + 2 * j, s);
    double tail = 0;
    for (; j < len; ++j) tail += a[2 * j] * a[2 * j] + a[2 * j + 1] * a[2 * j + 1];
    const V4 t = (s[0] + s[1]) + (s[2] + s[3]);
    return ((t[0] + t[1]) + (t[2] + t[3])) + tail;
}

// Rows [hb, he) of K runs of L amplitudes: p[key] += the sum of run key of each row.
VQ_INLINE void key_rows(const double* __restrict a, index_t K, index_t L, index_t hb, index_t he,
                        double* __restrict p) {
    for (index_t hi = hb; hi < he; ++hi) {
        const double* row = a + 2 * hi * K * L;
        if (L == 1)
            norm_rows(row, p, K);
        else
            for (index_t key = 0; key < K; ++key) p[key] += norm_sum(row + 2 * key * L, L);
    }
}

// Sums of |a|^2 over pairs of amplitudes, kept apart per position in the pair
// (the key of qubit 0): out[0..1] the even amplitude's parts, out[2..3] the odd one's.
// Blocks of kBlock pairs (kRun terms a lane) are summed afresh, then added.
struct PairSums {
    static constexpr index_t kBlock = 4 * kRun;
    const double* a;
    double* out;
    VQ_INLINE void operator()(index_t b, index_t e) const {
        V4 t = {0, 0, 0, 0};
        for (index_t bb = b; bb < e; bb += kBlock) {
            const index_t be = std::min(e, bb + kBlock);
            V4 s[4] = {};
            index_t r = bb;
            for (; r + 4 <= be; r += 4) add_squares16(a + 4 * r, s);
            for (; r < be; ++r) {
                V4 x;
                std::memcpy(&x, a + 4 * r, sizeof(V4));
                s[0] += x * x;
            }
            t += (s[0] + s[1]) + (s[2] + s[3]);
        }
        for (int j = 0; j < 4; ++j) out[j] += t[j];
    }
};

}  // namespace

std::vector<double> norms(const cplx* a, int n, const Executor& x) {
    const index_t N = bit(n);
    std::vector<double> p(N);
    const double* ad = reinterpret_cast<const double*>(a);
    double* pd = p.data();
    run([&](index_t b, index_t e) {
            for (index_t i = b; i < e; ++i) pd[i] = ad[2 * i] * ad[2 * i] + ad[2 * i + 1] * ad[2 * i + 1];
        },
        N, threads_for(N, x), x);
    return p;
}

std::vector<double> marginal(const cplx* a, int n, const std::vector<int>& qubits, const Executor& x) {
    const int k = int(qubits.size());
    const bool v3 = use_avx2(x);
    const double* ad = reinterpret_cast<const double*>(a);
    if (k == 0) {
        // Chunks of 2^kSumChunkBits, their sums added kRun at a time, then pairwise.
        const index_t nchunks = std::max<index_t>(1, bit(n) >> kSumChunkBits), per = bit(n) / nchunks;
        std::vector<double> total(1, 0.0);
        drive_sums(
            nchunks, bit(n), x, total,
            [&](index_t b, index_t e, double* p) {
                call(
                    v3,
                    [&, p](index_t cb, index_t ce) {
                        for (index_t c = cb; c < ce; ++c) p[0] += norm_sum(ad + 2 * c * per, per);
                    },
                    b, e);
            },
            kRun);
        return total;
    }
    std::vector<int> sorted(qubits);
    std::sort(sorted.begin(), sorted.end());
    const index_t K = bit(k);
    std::vector<double> ps(K, 0.0);  // keyed by the sorted positions
    bool contiguous = true;
    for (int j = 1; j < k; ++j) contiguous = contiguous && sorted[j] == sorted[0] + j;
    if (contiguous) {
        // View the state as [hi][key][lo]; lo runs are summed, keys are rows.
        const int s0 = sorted[0];
        const index_t L = bit(s0), H = bit(n - s0 - k);
        if (s0 >= kSumChunkBits) {
            // Long lo runs: a unit takes one chunk of each key's run, so every key
            // adds its chunks' sums kRun at a time, then pairwise.
            const int cb = s0 - kSumChunkBits;
            drive_sums(
                H << cb, bit(n), x, ps,
                [&](index_t b, index_t e, double* p) {
                    call(
                        v3,
                        [&, p](index_t ub, index_t ue) {
                            for (index_t u = ub; u < ue; ++u) {
                                const double* col = ad + 2 * ((u >> cb) * K * L + ((u & (bit(cb) - 1)) << kSumChunkBits));
                                for (index_t key = 0; key < K; ++key) p[key] += norm_sum(col + 2 * key * L, kSumChunk);
                            }
                        },
                        b, e);
                },
                kRun);
        } else if (L == 1 && K == 2) {
            // The key on qubit 0: a strided sum, one lane per key part.
            std::vector<double> lanes(4, 0.0);
            drive_sums(
                H, bit(n), x, lanes, [&](index_t b, index_t e, double* p) { call(v3, PairSums{ad, p}, b, e); },
                PairSums::kBlock * kRun);
            for (index_t key = 0; key < K; ++key) ps[key] = lanes[2 * key] + lanes[2 * key + 1];
        } else if (L == 1 && K >= 4096 && sum_slices(H, bit(n), K, x) > 1) {
            // Wide key range: each thread owns a range of keys (the sums of one pass),
            // the rows summed in pieces when there are many.
            const index_t parts = (H + kRun - 1) / kRun;
            run([&](index_t b, index_t e) {
                    if (parts == 1) {
                        for (index_t hi = 0; hi < H; ++hi) norm_rows(ad + 2 * (hi * K + b), ps.data() + b, e - b);
                        return;
                    }
                    PairwiseSum acc = piece_buffers(PairwiseSum::bytes(std::size_t(e - b), parts),
                                                    [&] { return PairwiseSum(std::size_t(e - b), parts); }, x.par);
                    for (index_t hb = 0; hb < H; hb += kRun) {
                        double* t = acc.part();
                        for (index_t hi = hb; hi < std::min(H, hb + kRun); ++hi)
                            norm_rows(ad + 2 * (hi * K + b), t, e - b);
                        acc.push();
                    }
                    acc.add_to(ps.data() + b);
                },
                K, threads_for(bit(n), x), x);
        } else {
            // Rows of K runs of L < 2^kSumChunkBits, each run summed afresh: a piece
            // takes kRun rows.
            drive_sums(
                H, bit(n), x, ps,
                [&](index_t b, index_t e, double* p) {
                    call(
                        v3,
                        [&, p](index_t hb, index_t he) { key_rows(ad, K, L, hb, he, p); }, b, e);
                },
                kRun);
        }
    } else {
        // Blocks of 2^kKeyBlockBits amplitudes: the block's high bits give one part of
        // each key, a table the part that comes from the low bits (keys below
        // 2^k_lo). Where few low bits make key bits, a block sums its keys first.
        const int lo_bits = std::min(n, kKeyBlockBits);
        const index_t lo_size = bit(lo_bits), blocks = bit(n) >> lo_bits;
        std::vector<index_t> bit_key(n, 0);  // key bit of each qubit
        for (int j = 0; j < k; ++j) bit_key[sorted[j]] = bit(j);
        std::vector<index_t> lo_key(lo_size, 0);
        for (index_t i = 1; i < lo_size; ++i) lo_key[i] = lo_key[i & (i - 1)] | bit_key[__builtin_ctzll(i)];
        const auto below = [&](int q) { return int(std::lower_bound(sorted.begin(), sorted.end(), q) - sorted.begin()); };
        const index_t k_lo = bit(below(lo_bits));
        const bool block_sums = k_lo <= 16;
        // A piece: the fewest blocks (a power of two) that give each key they hold
        // kRun block sums, or kRun terms without.
        const int run_bits = kRunBits + (block_sums ? lo_bits - __builtin_ctzll(k_lo) : 0);
        int piece_bits = lo_bits;
        while (piece_bits < n && piece_bits - below(piece_bits) < run_bits) ++piece_bits;
        drive_sums(
            blocks, bit(n), x, ps,
            [&](index_t bb, index_t be, double* p) {
                double sums[16];
                for (index_t b = bb; b < be; ++b) {
                    index_t hi = 0;
                    for (index_t r = b << lo_bits; r; r &= r - 1) hi |= bit_key[__builtin_ctzll(r)];
                    const double* row = ad + 2 * (b << lo_bits);
                    if (!block_sums) {
                        for (index_t l = 0; l < lo_size; ++l)
                            p[hi | lo_key[l]] += row[2 * l] * row[2 * l] + row[2 * l + 1] * row[2 * l + 1];
                        continue;
                    }
                    std::fill(sums, sums + k_lo, 0.0);
                    for (index_t l = 0; l < lo_size; ++l)
                        sums[lo_key[l]] += row[2 * l] * row[2 * l] + row[2 * l + 1] * row[2 * l + 1];
                    for (index_t j = 0; j < k_lo; ++j) p[hi | j] += sums[j];
                }
            },
            bit(piece_bits - lo_bits));
    }
    // Reorder from sorted positions to the listed order.
    bool same = true;
    for (int j = 0; j < k; ++j) same = same && sorted[j] == qubits[j];
    if (same) return ps;
    std::vector<int> where(k);  // listed index of sorted position j
    for (int j = 0; j < k; ++j) where[j] = int(std::find(qubits.begin(), qubits.end(), sorted[j]) - qubits.begin());
    std::vector<double> out(K);
    for (index_t r = 0; r < K; ++r) {
        index_t key = 0;
        for (int j = 0; j < k; ++j) key |= ((r >> j) & 1) << where[j];
        out[key] = ps[r];
    }
    return out;
}

}  // namespace kernels
}  // namespace velqor

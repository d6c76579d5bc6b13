// Reductions over a state: |a_i|^2 per amplitude, and summed per value of
// listed qubits (marginals), in slices fixed by the sizes.
#include "reductions.hpp"
#include "kernel_forms.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velqor {
namespace kern {

namespace {

// The total of a state is summed in chunks of 2^kSumChunkBits amplitudes.
constexpr int kSumChunkBits = 11;
// Marginals over qubits that lie apart are summed in blocks of 2^kKeyBlockBits.
constexpr int kKeyBlockBits = 8;

// Sums of squares: p[j] += |a_j|^2 (rows), or the total of len amplitudes (sum).
VQ_INLINE void norm_rows(const double* __restrict a, double* __restrict p, index_t len) {
    for (index_t j = 0; j < len; ++j) p[j] += a[2 * j] * a[2 * j] + a[2 * j + 1] * a[2 * j + 1];
}

VQ_INLINE double norm_sum(const double* __restrict a, index_t len) {
    double s0 = 0, s1 = 0;
    for (index_t j = 0; j < 2 * len; j += 2) {
        s0 += a[j] * a[j];
        s1 += a[j + 1] * a[j + 1];
    }
    return s0 + s1;
}

// Sums of |a|^2 over pairs of amplitudes, kept apart per position in the pair
// (the key of qubit 0): out[0..1] the even amplitude's parts, out[2..3] the odd one's.
struct PairSums {
    typedef double V4 __attribute__((vector_size(32)));
    const double* a;
    double* out;
    VQ_INLINE void operator()(index_t b, index_t e) const {
        V4 s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
        index_t r = b;
        for (; r + 4 <= e; r += 4) {
            V4 x0, x1, x2, x3;
            std::memcpy(&x0, a + 4 * r, sizeof(V4));
            std::memcpy(&x1, a + 4 * r + 4, sizeof(V4));
            std::memcpy(&x2, a + 4 * r + 8, sizeof(V4));
            std::memcpy(&x3, a + 4 * r + 12, sizeof(V4));
            s0 += x0 * x0;
            s1 += x1 * x1;
            s2 += x2 * x2;
            s3 += x3 * x3;
        }
        for (; r < e; ++r) {
            V4 x;
            std::memcpy(&x, a + 4 * r, sizeof(V4));
            s0 += x * x;
        }
        const V4 s = (s0 + s1) + (s2 + s3);
        for (int j = 0; j < 4; ++j) out[j] += s[j];
    }
};

}  // namespace

std::vector<double> norms(const cplx* a, int n, const Exec& x) {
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

std::vector<double> marginal(const cplx* a, int n, const std::vector<int>& qubits, const Exec& x) {
    const int k = int(qubits.size());
    const int th = threads_for(bit(n), x);
    const bool v3 = use_v3(x);
    const double* ad = reinterpret_cast<const double*>(a);
    if (k == 0) {
        const index_t nchunks = std::max<index_t>(1, bit(n) >> kSumChunkBits), per = bit(n) / nchunks;
        std::vector<double> sums(nchunks, 0.0);
        run([&](index_t b, index_t e) {
                for (index_t c = b; c < e; ++c) sums[c] = norm_sum(ad + 2 * c * per, per);
            },
            nchunks, th, x);
        double s = 0;
        for (double v : sums) s += v;
        return {s};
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
        if (L == 1 && K == 2) {
            // The key on qubit 0: a strided sum, one lane per key part.
            std::vector<double> lanes(4, 0.0);
            drive_sums(H, bit(n), x, lanes, [&](index_t b, index_t e, std::vector<double>& p) {
                call(v3, PairSums{ad, p.data()}, b, e);
            });
            for (index_t key = 0; key < K; ++key) ps[key] = lanes[2 * key] + lanes[2 * key + 1];
        } else if (L == 1 && K >= 4096 && sum_slices(H, bit(n), K, x) > 1) {
            // Wide key range: each thread owns a range of keys (the sums of one pass).
            run([&](index_t b, index_t e) {
                    for (index_t hi = 0; hi < H; ++hi) norm_rows(ad + 2 * (hi * K + b), ps.data() + b, e - b);
                },
                K, th, x);
        } else {
            drive_sums(H, bit(n), x, ps, [&](index_t b, index_t e, std::vector<double>& p) {
                call(
                    v3,
                    [&](index_t hb, index_t he) {
                        for (index_t hi = hb; hi < he; ++hi) {
                            const double* row = ad + 2 * hi * K * L;
                            if (L == 1)
                                norm_rows(row, p.data(), K);
                            else
                                for (index_t key = 0; key < K; ++key) p[key] += norm_sum(row + 2 * key * L, L);
                        }
                    },
                    b, e);
            });
        }
    } else {
        // Blocks of 2^kKeyBlockBits amplitudes: the block's high bits give one part of
        // each key, a table the part that comes from the low bits.
        const int lo_bits = std::min(n, kKeyBlockBits);
        const index_t lo_size = bit(lo_bits), blocks = bit(n) >> lo_bits;
        std::vector<index_t> bit_key(n, 0);  // key bit of each qubit
        for (int j = 0; j < k; ++j) bit_key[sorted[j]] = bit(j);
        std::vector<index_t> lo_key(lo_size, 0);
        for (index_t i = 1; i < lo_size; ++i) lo_key[i] = lo_key[i & (i - 1)] | bit_key[__builtin_ctzll(i)];
        drive_sums(blocks, bit(n), x, ps, [&](index_t bb, index_t be, std::vector<double>& p) {
            for (index_t b = bb; b < be; ++b) {
                index_t hi = 0;
                for (index_t r = b << lo_bits; r; r &= r - 1) hi |= bit_key[__builtin_ctzll(r)];
                const double* row = ad + 2 * (b << lo_bits);
                for (index_t l = 0; l < lo_size; ++l)
                    p[hi | lo_key[l]] += row[2 * l] * row[2 * l] + row[2 * l + 1] * row[2 * l + 1];
            }
        });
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

}  // namespace kern
}  // namespace velqor

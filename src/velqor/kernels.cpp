#include "kernels.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <type_traits>

#ifdef _OPENMP
#include <omp.h>
#endif

// Hot loops get an AVX2/FMA clone picked at load time; the default build still
// runs on any x86-64. A native build is tuned as a whole instead.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX2__) && !defined(__clang__)
#define VQ_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VQ_CLONES
#endif

namespace velqor {
namespace kern {

namespace {

// Longest contiguous stretch a worker handles in one go (amplitudes).
constexpr int kRunBits = 11;

// Two streams whose addresses differ only in bits at or above this distance
// (amplitudes; 2^24 = 256 MiB) fall on the same memory bank, and reading them
// in lock-step costs several times a plain pass. Such streams are staged: a
// run of one is copied to a small buffer, worked there and copied back, so
// each stream is read in bursts (low-mode gates: see far_chunks).
std::atomic<index_t> g_stage{kDefaultStageDistance};

// Per-call scratch for staged runs (one per worker).
struct Stage {
    std::unique_ptr<double[]> buf;
    Stage(bool on, index_t doubles) {
        if (on) buf.reset(new double[doubles]);
    }
    // Copies len amplitudes at p into slot k and returns the slot.
    double* in(int k, const double* p, index_t len) {
        double* b = buf.get() + 2 * k * len;
        std::memcpy(b, p, sizeof(double) * 2 * len);
        return b;
    }
    static void out(double* p, const double* b, index_t len) { std::memcpy(p, b, sizeof(double) * 2 * len); }
};

int threads_for(index_t amps, bool par) {
#ifdef _OPENMP
    if (par && amps >= kParallelThreshold) return omp_get_max_threads();
#else
    (void)amps;
    (void)par;
#endif
    return 1;
}

// Splits [0, count) among threads; w(begin, end) runs on each share.
template <class W>
void drive(index_t count, int threads, W&& w) {
    if (threads <= 1 || count < 2) {
        w(index_t(0), count);
        return;
    }
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
    {
        const index_t nt = index_t(omp_get_num_threads()), id = index_t(omp_get_thread_num());
        const index_t b = count * id / nt, e = count * (id + 1) / nt;
        if (b < e) w(b, e);
    }
#else
    w(index_t(0), count);
#endif
}

// Like drive, but each share w(begin, end, p) adds into its own zeroed table p
// (the size of out); the tables are then summed into out.
template <class W>
void drive_sums(index_t count, int threads, std::vector<double>& out, W&& w) {
    std::vector<std::vector<double>> partial(std::max(threads, 1));
    drive(count, threads, [&](index_t b, index_t e) {
#ifdef _OPENMP
        const int id = threads > 1 ? omp_get_thread_num() : 0;
#else
        const int id = 0;
#endif
        auto& p = partial[id];
        p.assign(out.size(), 0.0);
        w(b, e, p);
    });
    for (const auto& p : partial)
        for (std::size_t k = 0; k < p.size(); ++k) out[k] += p[k];
}

// Layout of the bases of a gate: sorted special positions, contiguous run length.
inline index_t row_addr(const Rows* R, index_t x) {
    return R ? (R->off[x >> R->c0] | (x & (bit(R->c0) - 1))) : x;
}

struct Layout {
    int pos[64];
    int k = 0;
    index_t run = 1;     // bases per run (consecutive indices)
    index_t nruns = 0;   // number of runs
    const Rows* rows = nullptr;
    index_t at(index_t x) const { return row_addr(rows, x); }
};

Layout layout(int n, std::initializer_list<int> targets, index_t cmask, const Rows* rows) {
    Layout L;
    L.rows = rows;
    for (int t : targets) L.pos[L.k++] = t;
    for (int q = 0; q < n; ++q)
        if (cmask & bit(q)) L.pos[L.k++] = q;
    std::sort(L.pos, L.pos + L.k);
    const int low = std::min(std::min(L.pos[0], kRunBits), rows ? rows->c0 : kRunBits);
    L.run = bit(low);
    L.nruns = bit(n - L.k) >> low;
    return L;
}

VQ_CLONES void w_dense1(double* a, const Layout* L, index_t cmask, index_t off, const double* m, index_t rb,
                        index_t re) {
    const double m0r = m[0], m0i = m[1], m1r = m[2], m1i = m[3], m2r = m[4], m2i = m[5], m3r = m[6], m3i = m[7];
    const index_t run = L->run;
    const bool staged = !L->rows && off >= g_stage;
    Stage st(staged, 2 * run);
    for (index_t r = rb; r < re; ++r) {
        const index_t base = insert_zeros(r * run, L->pos, L->k) | cmask;
        double* const p0 = a + 2 * L->at(base);
        double* __restrict p = staged ? st.in(0, p0, run) : p0;
        double* __restrict q = a + 2 * L->at(base + off);
        for (index_t j = 0; j < 2 * run; j += 2) {
            const double xr = p[j], xi = p[j + 1], yr = q[j], yi = q[j + 1];
            p[j] = m0r * xr - m0i * xi + m1r * yr - m1i * yi;
            p[j + 1] = m0r * xi + m0i * xr + m1r * yi + m1i * yr;
            q[j] = m2r * xr - m2i * xi + m3r * yr - m3i * yi;
            q[j + 1] = m2r * xi + m2i * xr + m3r * yi + m3i * yr;
        }
        if (staged) Stage::out(p0, p, run);
    }
}

// Target 0, no controls: the pairs are neighbours.
VQ_CLONES void w_dense1_t0(double* a, const double* m, index_t pb, index_t pe) {
    const double m0r = m[0], m0i = m[1], m1r = m[2], m1i = m[3], m2r = m[4], m2i = m[5], m3r = m[6], m3i = m[7];
    for (index_t i = 4 * pb; i < 4 * pe; i += 4) {
        const double xr = a[i], xi = a[i + 1], yr = a[i + 2], yi = a[i + 3];
        a[i] = m0r * xr - m0i * xi + m1r * yr - m1i * yi;
        a[i + 1] = m0r * xi + m0i * xr + m1r * yi + m1i * yr;
        a[i + 2] = m2r * xr - m2i * xi + m3r * yr - m3i * yi;
        a[i + 3] = m2r * xi + m2i * xr + m3r * yi + m3i * yr;
    }
}

VQ_CLONES void w_diag1(double* a, const Layout* L, index_t cmask, index_t off, double d0r, double d0i, double d1r,
                       double d1i, bool skip0, index_t rb, index_t re) {
    const index_t run = L->run;
    for (index_t r = rb; r < re; ++r) {
        const index_t base = insert_zeros(r * run, L->pos, L->k) | cmask;
        double* __restrict p = a + 2 * L->at(base);
        double* __restrict q = a + 2 * L->at(base + off);
        if (!skip0)
            for (index_t j = 0; j < 2 * run; j += 2) {
                const double xr = p[j], xi = p[j + 1];
                p[j] = d0r * xr - d0i * xi;
                p[j + 1] = d0r * xi + d0i * xr;
            }
        for (index_t j = 0; j < 2 * run; j += 2) {
            const double xr = q[j], xi = q[j + 1];
            q[j] = d1r * xr - d1i * xi;
            q[j + 1] = d1r * xi + d1i * xr;
        }
    }
}

VQ_CLONES void w_swap(double* a, const Layout* L, index_t cmask, index_t o0, index_t o1, index_t rb, index_t re) {
    const index_t run = L->run;
    const bool staged = !L->rows && ((o0 ^ o1) & (g_stage.load() - 1)) == 0;
    Stage st(staged, 2 * run);
    for (index_t r = rb; r < re; ++r) {
        const index_t base = insert_zeros(r * run, L->pos, L->k) | cmask;
        double* __restrict p = a + 2 * L->at(base + o0);
        double* __restrict q = a + 2 * L->at(base + o1);
        if (staged) {
            const double* t = st.in(0, p, run);
            Stage::out(p, q, run);
            Stage::out(q, t, run);
            continue;
        }
        for (index_t j = 0; j < 2 * run; ++j) {
            const double t = p[j];
            p[j] = q[j];
            q[j] = t;
        }
    }
}

VQ_CLONES void w_dense2(double* a, const Layout* L, index_t cmask, index_t o1, index_t o2, const double* m,
                        index_t rb, index_t re) {
    double mr[16], mi[16];
    for (int i = 0; i < 16; ++i) {
        mr[i] = m[2 * i];
        mi[i] = m[2 * i + 1];
    }
    const index_t run = L->run;
    const bool staged = !L->rows && std::max(o1, o2) >= g_stage;
    Stage st(staged, 6 * run);
    for (index_t r = rb; r < re; ++r) {
        const index_t base = insert_zeros(r * run, L->pos, L->k) | cmask;
        double* const s0 = a + 2 * L->at(base);
        double* const s1 = a + 2 * L->at(base + o1);
        double* const s2 = a + 2 * L->at(base + o2);
        double* __restrict p0 = staged ? st.in(0, s0, run) : s0;
        double* __restrict p1 = staged ? st.in(1, s1, run) : s1;
        double* __restrict p2 = staged ? st.in(2, s2, run) : s2;
        double* __restrict p3 = a + 2 * L->at(base + o1 + o2);
        for (index_t j = 0; j < 2 * run; j += 2) {
            const double vr[4] = {p0[j], p1[j], p2[j], p3[j]};
            const double vi[4] = {p0[j + 1], p1[j + 1], p2[j + 1], p3[j + 1]};
            double outr[4], outi[4];
            for (int row = 0; row < 4; ++row) {
                double sr = 0, si = 0;
                for (int c = 0; c < 4; ++c) {
                    sr += mr[4 * row + c] * vr[c] - mi[4 * row + c] * vi[c];
                    si += mr[4 * row + c] * vi[c] + mi[4 * row + c] * vr[c];
                }
                outr[row] = sr;
                outi[row] = si;
            }
            p0[j] = outr[0], p0[j + 1] = outi[0];
            p1[j] = outr[1], p1[j + 1] = outi[1];
            p2[j] = outr[2], p2[j + 1] = outi[2];
            p3[j] = outr[3], p3[j + 1] = outi[3];
        }
        if (staged) {
            Stage::out(s0, p0, run);
            Stage::out(s1, p1, run);
            Stage::out(s2, p2, run);
        }
    }
}

// t[x] *= u[x] over len complex numbers.
VQ_CLONES void w_mul(double* __restrict t, const double* __restrict u, index_t len) {
    for (index_t j = 0; j < 2 * len; j += 2) {
        const double xr = t[j], xi = t[j + 1], yr = u[j], yi = u[j + 1];
        t[j] = xr * yr - xi * yi;
        t[j + 1] = xr * yi + xi * yr;
    }
}

// t[x + half] = t[x] * f1; t[x] *= f0 for x < half.
VQ_CLONES void w_double(double* __restrict t, index_t half, double f0r, double f0i, double f1r, double f1i) {
    double* __restrict u = t + 2 * half;
    for (index_t j = 0; j < 2 * half; j += 2) {
        const double xr = t[j], xi = t[j + 1];
        u[j] = f1r * xr - f1i * xi;
        u[j + 1] = f1r * xi + f1i * xr;
        t[j] = f0r * xr - f0i * xi;
        t[j + 1] = f0r * xi + f0i * xr;
    }
}

VQ_CLONES void w_norm_rows(const double* __restrict a, double* __restrict p, index_t len) {
    for (index_t j = 0; j < len; ++j) p[j] += a[2 * j] * a[2 * j] + a[2 * j + 1] * a[2 * j + 1];
}

VQ_CLONES double w_norm_sum(const double* __restrict a, index_t len) {
    double s0 = 0, s1 = 0;
    for (index_t j = 0; j < 2 * len; j += 2) {
        s0 += a[j] * a[j];
        s1 += a[j + 1] * a[j + 1];
    }
    return s0 + s1;
}

inline double* dp(cplx* a) { return reinterpret_cast<double*>(a); }

// Calls f(std::integral_constant<int, N>) for the group count N in 1, 2, 4, 8.
template <class F>
void by_count(int c, F&& f) {
    switch (c) {
        case 1: f(std::integral_constant<int, 1>{}); return;
        case 2: f(std::integral_constant<int, 2>{}); return;
        case 4: f(std::integral_constant<int, 4>{}); return;
        case 8: f(std::integral_constant<int, 8>{}); return;
        default: f(std::integral_constant<int, 0>{}); return;  // no group
    }
}

// Gates with a target or control among the three lowest qubits are run block by
// block (8 amplitudes, two cache lines) with the index pattern inside a block
// worked out once, instead of per amplitude.
constexpr int kBlockBits = 3;

struct LowLayout {
    int pos[64];        // zero positions of a block's base: 0..2 and the high special qubits
    int k = 0;
    index_t run = 1;    // consecutive blocks per run
    index_t nruns = 0;
    index_t cmask_high = 0;
    index_t cmask_low = 0;
    const Rows* rows = nullptr;
    index_t at(index_t x) const { return row_addr(rows, x); }
};

bool low_mode(int n, std::initializer_list<int> targets, index_t cmask) {
    if (n < kBlockBits + 2) return false;
    for (int t : targets)
        if (t < kBlockBits) return true;
    return (cmask & (bit(kBlockBits) - 1)) != 0;
}

LowLayout low_layout(int n, std::initializer_list<int> targets, index_t cmask, const Rows* rows) {
    LowLayout L;
    L.rows = rows;
    for (int q = 0; q < kBlockBits; ++q) L.pos[L.k++] = q;
    int hmin = n;
    for (int t : targets)
        if (t >= kBlockBits) L.pos[L.k++] = t, hmin = std::min(hmin, t);
    for (int q = kBlockBits; q < n; ++q)
        if (cmask & bit(q)) L.pos[L.k++] = q, hmin = std::min(hmin, q);
    std::sort(L.pos, L.pos + L.k);
    const int free_bits = hmin - kBlockBits;  // free qubits between the block and the next special one
    const int rb = std::min(std::min(free_bits, kRunBits - kBlockBits), (rows ? rows->c0 : kRunBits) - kBlockBits);
    L.run = bit(rb);
    L.nruns = bit(n - L.k) >> rb;
    L.cmask_high = cmask & ~(bit(kBlockBits) - 1);
    L.cmask_low = cmask & (bit(kBlockBits) - 1);
    return L;
}

// Offsets (from a block base) of the amplitude groups a gate on `targets` mixes.
int low_groups(const LowLayout& L, std::initializer_list<int> targets, index_t* out) {
    index_t tmask = 0;
    for (int t : targets) tmask |= bit(t);
    const index_t low_t = tmask & (bit(kBlockBits) - 1);
    const int gsize = 1 << int(targets.size());
    int count = 0;
    for (index_t i = 0; i < bit(kBlockBits); ++i) {
        if ((i & L.cmask_low) != L.cmask_low || (i & low_t)) continue;
        int g = 0;
        for (int r = 0; r < gsize; ++r) {
            index_t off = i;
            int j = 0;
            for (int t : targets) {
                if (r >> j & 1) off |= bit(t);
                ++j;
            }
            out[count * gsize + g++] = off;
        }
        ++count;
    }
    return count;
}

template <class F>
inline void low_blocks(const LowLayout* L, index_t rb, index_t re, F&& f) {
    for (index_t r = rb; r < re; ++r) {
        const index_t base = insert_zeros(r * L->run, L->pos, L->k) | L->cmask_high;
        for (index_t b = 0; b < L->run; ++b) f(base + (b << kBlockBits));
    }
}

template <int NG>
VQ_CLONES void w_low_dense1(double* a, const LowLayout* L, const index_t* g, const double* m, index_t rb, index_t re) {
    constexpr int ng = NG;
    const double m0r = m[0], m0i = m[1], m1r = m[2], m1i = m[3], m2r = m[4], m2i = m[5], m3r = m[6], m3i = m[7];
    low_blocks(L, rb, re, [&](index_t base) {
        for (int j = 0; j < ng; ++j) {
            double* p = a + 2 * L->at(base + g[2 * j]);
            double* q = a + 2 * L->at(base + g[2 * j + 1]);
            const double xr = p[0], xi = p[1], yr = q[0], yi = q[1];
            p[0] = m0r * xr - m0i * xi + m1r * yr - m1i * yi;
            p[1] = m0r * xi + m0i * xr + m1r * yi + m1i * yr;
            q[0] = m2r * xr - m2i * xi + m3r * yr - m3i * yi;
            q[1] = m2r * xi + m2i * xr + m3r * yi + m3i * yr;
        }
    });
}

// Multiplies the amplitude at each listed offset by its factor.
VQ_CLONES void w_low_scale(double* a, const LowLayout* L, const index_t* off, const double* f, int nf, index_t rb,
                           index_t re) {
    low_blocks(L, rb, re, [&](index_t base) {
        for (int j = 0; j < nf; ++j) {
            double* p = a + 2 * L->at(base + off[j]);
            const double xr = p[0], xi = p[1];
            p[0] = f[2 * j] * xr - f[2 * j + 1] * xi;
            p[1] = f[2 * j] * xi + f[2 * j + 1] * xr;
        }
    });
}

// Multiplies each 8-amplitude block by a table (diagonal gates within the block).
VQ_CLONES void w_low_table(double* a, const LowLayout* L, const double* f, index_t rb, index_t re) {
    double fr[8], fi[8];
    for (int i = 0; i < 8; ++i) fr[i] = f[2 * i], fi[i] = f[2 * i + 1];
    low_blocks(L, rb, re, [&](index_t base) {
        double* p = a + 2 * L->at(base);
        for (int i = 0; i < 8; ++i) {
            const double xr = p[2 * i], xi = p[2 * i + 1];
            p[2 * i] = fr[i] * xr - fi[i] * xi;
            p[2 * i + 1] = fr[i] * xi + fi[i] * xr;
        }
    });
}

template <int NP>
VQ_CLONES void w_low_swap(double* a, const LowLayout* L, const index_t* pairs, index_t rb, index_t re) {
    constexpr int np = NP;
    low_blocks(L, rb, re, [&](index_t base) {
        for (int j = 0; j < np; ++j) {
            double* p = a + 2 * L->at(base + pairs[2 * j]);
            double* q = a + 2 * L->at(base + pairs[2 * j + 1]);
            const double xr = p[0], xi = p[1];
            p[0] = q[0], p[1] = q[1];
            q[0] = xr, q[1] = xi;
        }
    });
}

template <int NG>
VQ_CLONES void w_low_dense2(double* a, const LowLayout* L, const index_t* g, const double* m, index_t rb, index_t re) {
    constexpr int ng = NG;
    double mr[16], mi[16];
    for (int i = 0; i < 16; ++i) mr[i] = m[2 * i], mi[i] = m[2 * i + 1];
    low_blocks(L, rb, re, [&](index_t base) {
        for (int j = 0; j < ng; ++j) {
            double* p[4];
            double vr[4], vi[4];
            for (int c = 0; c < 4; ++c) {
                p[c] = a + 2 * L->at(base + g[4 * j + c]);
                vr[c] = p[c][0];
                vi[c] = p[c][1];
            }
            for (int row = 0; row < 4; ++row) {
                double sr = 0, si = 0;
                for (int c = 0; c < 4; ++c) {
                    sr += mr[4 * row + c] * vr[c] - mi[4 * row + c] * vi[c];
                    si += mr[4 * row + c] * vi[c] + mi[4 * row + c] * vr[c];
                }
                p[row][0] = sr;
                p[row][1] = si;
            }
        }
    });
}

void mat_to_doubles(const cplx* m, int count, double* out) {
    for (int i = 0; i < count; ++i) {
        out[2 * i] = m[i].real();
        out[2 * i + 1] = m[i].imag();
    }
}

// Low-mode gates (a target or control among the lowest qubits) with a far
// target are run chunk by chunk instead: each chunk (the low kRunBits qubits
// and every target above them) is copied to a buffer in bursts of 2^kRunBits
// amplitudes, the gate is applied there as on a small state by f(buf, qubits,
// local targets, local control mask), and the chunk is copied back. Returns
// false when the gate has no far target.
template <class F>
bool far_chunks(cplx* a, int n, std::initializer_list<int> targets, index_t cmask, bool par, const Rows* rows,
                F&& f) {
    if (rows || n <= kRunBits + 2) return false;  // buffers (at most kRunBits + 2 qubits) never recurse
    bool far = false;
    for (int t : targets) far = far || bit(t) >= g_stage;
    if (!far) return false;
    int hq[2] = {0, 0}, h = 0;  // targets above the low qubits, ascending
    for (int t : targets)
        if (t >= kRunBits) hq[h++] = t;
    if (h == 2 && hq[0] > hq[1]) std::swap(hq[0], hq[1]);
    int lt[2], j = 0;
    for (int t : targets) lt[j++] = t < kRunBits ? t : kRunBits + (h == 2 && t == hq[1] ? 1 : 0);
    const index_t lcmask = cmask & (bit(kRunBits) - 1), hcmask = cmask & ~(bit(kRunBits) - 1);
    int zpos[64], k = 0;
    for (int q = 0; q < n; ++q)
        if (q < kRunBits || (hcmask & bit(q)) || (h > 0 && q == hq[0]) || (h > 1 && q == hq[1])) zpos[k++] = q;
    const index_t chunk = bit(kRunBits), stripes = bit(h);
    index_t off[4] = {0, 0, 0, 0};
    for (index_t v = 0; v < stripes; ++v)
        for (int i = 0; i < h; ++i)
            if (v >> i & 1) off[v] |= bit(hq[i]);
    drive(bit(n - k), threads_for(bit(n), par), [&](index_t b, index_t e) {
        std::unique_ptr<cplx[]> buf(new cplx[chunk * stripes]);
        for (index_t c = b; c < e; ++c) {
            const index_t base = insert_zeros(c, zpos, k) | hcmask;
            for (index_t v = 0; v < stripes; ++v)
                std::memcpy(buf.get() + v * chunk, a + (base | off[v]), sizeof(cplx) * chunk);
            f(buf.get(), kRunBits + h, lt, lcmask);
            for (index_t v = 0; v < stripes; ++v)
                std::memcpy(a + (base | off[v]), buf.get() + v * chunk, sizeof(cplx) * chunk);
        }
    });
    return true;
}

}  // namespace

void set_stage_distance(index_t amps) {
    if (amps == 0 || (amps & (amps - 1))) throw ValueError("stage distance must be a power of two");
    g_stage = amps;
}

index_t stage_distance() { return g_stage; }

int max_threads() {
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

void dense1(cplx* a, int n, int t, const Mat2& m, index_t cmask, bool par, const Rows* rows) {
    double md[8];
    mat_to_doubles(m.data(), 4, md);
    const int th = threads_for(bit(n), par);
    if (t == 0 && cmask == 0) {
        if (rows) {
            for (index_t v = 0; v < (bit(n) >> rows->c0); ++v) w_dense1_t0(dp(a + rows->off[v]), md, 0, bit(rows->c0 - 1));
            return;
        }
        drive(bit(n - 1), th, [&](index_t b, index_t e) { w_dense1_t0(dp(a), md, b, e); });
        return;
    }
    if (low_mode(n, {t}, cmask)) {
        if (far_chunks(a, n, {t}, cmask, par, rows,
                       [&](cplx* b, int nl, const int* lt, index_t lc) { dense1(b, nl, lt[0], m, lc, false); }))
            return;
        const LowLayout L = low_layout(n, {t}, cmask, rows);
        index_t g[16];
        const int ng = low_groups(L, {t}, g);
        by_count(ng, [&](auto c) {
            drive(L.nruns, th, [&](index_t b, index_t e) { w_low_dense1<decltype(c)::value>(dp(a), &L, g, md, b, e); });
        });
        return;
    }
    const Layout L = layout(n, {t}, cmask, rows);
    drive(L.nruns, th, [&](index_t b, index_t e) { w_dense1(dp(a), &L, cmask, bit(t), md, b, e); });
}

void diag1(cplx* a, int n, int t, cplx d0, cplx d1, index_t cmask, bool par, const Rows* rows) {
    const int th = threads_for(bit(n), par);
    const bool skip0 = d0 == cplx(1.0);
    if (low_mode(n, {t}, cmask)) {
        const LowLayout L = low_layout(n, {t}, cmask, rows);
        index_t g[16], off[16];
        double f[32];
        const int ng = low_groups(L, {t}, g);
        if (t < kBlockBits) {
            for (int i = 0; i < 16; ++i) f[i] = (i % 2) ? 0.0 : 1.0;
            for (int j = 0; j < ng; ++j)
                for (int s = 0; s < 2; ++s) {
                    const cplx d = s ? d1 : d0;
                    f[2 * g[2 * j + s]] = d.real();
                    f[2 * g[2 * j + s] + 1] = d.imag();
                }
            drive(L.nruns, th, [&](index_t b, index_t e) { w_low_table(dp(a), &L, f, b, e); });
            return;
        }
        int nf = 0;
        for (int j = 0; j < ng; ++j)
            for (int s = skip0 ? 1 : 0; s < 2; ++s) {
                const cplx d = s ? d1 : d0;
                off[nf] = g[2 * j + s];
                f[2 * nf] = d.real();
                f[2 * nf + 1] = d.imag();
                ++nf;
            }
        drive(L.nruns, th, [&](index_t b, index_t e) { w_low_scale(dp(a), &L, off, f, nf, b, e); });
        return;
    }
    const Layout L = layout(n, {t}, cmask, rows);
    drive(L.nruns, th, [&](index_t b, index_t e) {
        w_diag1(dp(a), &L, cmask, bit(t), d0.real(), d0.imag(), d1.real(), d1.imag(), skip0, b, e);
    });
}

void x1(cplx* a, int n, int t, index_t cmask, bool par, const Rows* rows) {
    const int th = threads_for(bit(n), par);
    if (low_mode(n, {t}, cmask)) {
        if (far_chunks(a, n, {t}, cmask, par, rows,
                       [&](cplx* b, int nl, const int* lt, index_t lc) { x1(b, nl, lt[0], lc, false); }))
            return;
        const LowLayout L = low_layout(n, {t}, cmask, rows);
        index_t g[16];
        const int ng = low_groups(L, {t}, g);
        by_count(ng, [&](auto c) {
            drive(L.nruns, th, [&](index_t b, index_t e) { w_low_swap<decltype(c)::value>(dp(a), &L, g, b, e); });
        });
        return;
    }
    const Layout L = layout(n, {t}, cmask, rows);
    drive(L.nruns, th, [&](index_t b, index_t e) { w_swap(dp(a), &L, cmask, 0, bit(t), b, e); });
}

void dense2(cplx* a, int n, int q0, int q1, const Mat4& m, index_t cmask, bool par, const Rows* rows) {
    double md[32];
    mat_to_doubles(m.data(), 16, md);
    const int th = threads_for(bit(n), par);
    if (low_mode(n, {q0, q1}, cmask)) {
        if (far_chunks(a, n, {q0, q1}, cmask, par, rows, [&](cplx* b, int nl, const int* lt, index_t lc) {
                dense2(b, nl, lt[0], lt[1], m, lc, false);
            }))
            return;
        const LowLayout L = low_layout(n, {q0, q1}, cmask, rows);
        index_t g[32];
        const int ng = low_groups(L, {q0, q1}, g);
        by_count(ng, [&](auto c) {
            drive(L.nruns, th, [&](index_t b, index_t e) { w_low_dense2<decltype(c)::value>(dp(a), &L, g, md, b, e); });
        });
        return;
    }
    const Layout L = layout(n, {q0, q1}, cmask, rows);
    drive(L.nruns, th, [&](index_t b, index_t e) { w_dense2(dp(a), &L, cmask, bit(q0), bit(q1), md, b, e); });
}

void swap2(cplx* a, int n, int q0, int q1, index_t cmask, bool par, const Rows* rows) {
    const int th = threads_for(bit(n), par);
    if (low_mode(n, {q0, q1}, cmask)) {
        if (far_chunks(a, n, {q0, q1}, cmask, par, rows,
                       [&](cplx* b, int nl, const int* lt, index_t lc) { swap2(b, nl, lt[0], lt[1], lc, false); }))
            return;
        // SWAP exchanges |01> and |10>: groups are (00, 01, 10, 11) offsets.
        const LowLayout L = low_layout(n, {q0, q1}, cmask, rows);
        index_t g[32], pairs[16];
        const int ng = low_groups(L, {q0, q1}, g);
        for (int j = 0; j < ng; ++j) pairs[2 * j] = g[4 * j + 1], pairs[2 * j + 1] = g[4 * j + 2];
        by_count(ng, [&](auto c) {
            drive(L.nruns, th, [&](index_t b, index_t e) { w_low_swap<decltype(c)::value>(dp(a), &L, pairs, b, e); });
        });
        return;
    }
    const Layout L = layout(n, {q0, q1}, cmask, rows);
    drive(L.nruns, th, [&](index_t b, index_t e) { w_swap(dp(a), &L, cmask, bit(q0), bit(q1), b, e); });
}

void diag_fused(cplx* a, int n, const std::vector<DiagTerm>& terms, bool par) {
    // Split point: tables of 2^h entries, 2^(n-h) blocks. Terms inside the low
    // part cost 2^h each once; the others cost O(1) per block.
    const int h = std::min(11, (n + 1) / 2);
    const index_t tl = bit(h);
    // Terms on low qubits only fold into one table; the rest are read per block.
    std::vector<cplx> low_table(tl, cplx(1.0));
    struct Split {
        const DiagTerm* t;
        index_t hi_key_mask;  // bits of the term's entry index that come from high qubits
        std::vector<int> lo;  // low qubits of the term, and their entry-index bits
        std::vector<int> lo_bit;
    };
    std::vector<Split> high_only, mixed;
    for (const auto& term : terms) {
        Split s{&term, 0, {}, {}};
        for (std::size_t j = 0; j < term.qs.size(); ++j) {
            if (term.qs[j] < h) {
                s.lo.push_back(term.qs[j]);
                s.lo_bit.push_back(int(j));
            } else {
                s.hi_key_mask |= bit(int(j));
            }
        }
        if (s.hi_key_mask == 0) {
            for (index_t x = 0; x < tl; ++x) {
                index_t r = 0;
                for (std::size_t j = 0; j < term.qs.size(); ++j) r |= ((x >> term.qs[j]) & 1) << j;
                low_table[x] *= term.d[r];
            }
        } else if (s.lo.empty()) {
            high_only.push_back(std::move(s));
        } else {
            mixed.push_back(std::move(s));
        }
    }
    const index_t nblocks = bit(n - h);
    const int th = threads_for(bit(n), par);
    drive(nblocks, th, [&](index_t bb, index_t be) {
        std::vector<cplx> table(tl);
        std::vector<cplx> f0(h), f1(h);
        std::vector<const Split*> multi;
        std::vector<index_t> multi_key;
        for (index_t b = bb; b < be; ++b) {
            const index_t full = b << h;
            auto hi_key = [full](const DiagTerm& t) {
                index_t r = 0;
                for (std::size_t j = 0; j < t.qs.size(); ++j)
                    if (t.qs[j] >= 0) r |= ((full >> t.qs[j]) & 1) << j;
                return r;
            };
            cplx s = 1.0;
            for (const auto& sp : high_only) s *= sp.t->d[hi_key(*sp.t)];
            std::fill(f0.begin(), f0.end(), cplx(1.0));
            std::fill(f1.begin(), f1.end(), cplx(1.0));
            multi.clear();
            multi_key.clear();
            for (const auto& sp : mixed) {
                const index_t r = hi_key(*sp.t) & sp.hi_key_mask;
                if (sp.lo.size() == 1) {
                    f0[sp.lo[0]] *= sp.t->d[r];
                    f1[sp.lo[0]] *= sp.t->d[r | bit(sp.lo_bit[0])];
                } else {
                    multi.push_back(&sp);
                    multi_key.push_back(r);
                }
            }
            table[0] = s;
            for (int j = 0; j < h; ++j)
                w_double(dp(table.data()), bit(j), f0[j].real(), f0[j].imag(), f1[j].real(), f1[j].imag());
            for (std::size_t m = 0; m < multi.size(); ++m) {
                const Split& sp = *multi[m];
                for (index_t x = 0; x < tl; ++x) {
                    index_t r = multi_key[m];
                    for (std::size_t j = 0; j < sp.lo.size(); ++j) r |= ((x >> sp.lo[j]) & 1) << sp.lo_bit[j];
                    table[x] *= sp.t->d[r];
                }
            }
            w_mul(dp(table.data()), dp(low_table.data()), tl);
            w_mul(dp(a + full), dp(table.data()), tl);
        }
    });
}

std::vector<double> marginal(const cplx* a, int n, const std::vector<int>& qubits, bool par) {
    const int k = int(qubits.size());
    const int th = threads_for(bit(n), par);
    const double* ad = reinterpret_cast<const double*>(a);
    if (k == 0) {
        const index_t nchunks = std::max<index_t>(1, bit(n) >> kRunBits), per = bit(n) / nchunks;
        std::vector<double> sums(nchunks, 0.0);
        drive(nchunks, th, [&](index_t b, index_t e) {
            for (index_t c = b; c < e; ++c) sums[c] = w_norm_sum(ad + 2 * c * per, per);
        });
        double s = 0;
        for (double x : sums) s += x;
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
        if (L == 1 && K >= 4096 && th > 1) {
            // Wide key range: each thread owns a range of keys.
            drive(K, th, [&](index_t b, index_t e) {
                for (index_t hi = 0; hi < H; ++hi) w_norm_rows(ad + 2 * (hi * K + b), ps.data() + b, e - b);
            });
        } else {
            drive_sums(H, th, ps, [&](index_t b, index_t e, std::vector<double>& p) {
                for (index_t hi = b; hi < e; ++hi) {
                    const double* row = ad + 2 * hi * K * L;
                    if (L == 1)
                        w_norm_rows(row, p.data(), K);
                    else
                        for (index_t key = 0; key < K; ++key) p[key] += w_norm_sum(row + 2 * key * L, L);
                }
            });
        }
    } else {
        // Byte tables turn each index into its key with a few look-ups.
        const int nbytes = (n + 7) / 8;
        std::vector<std::uint32_t> tab(std::size_t(nbytes) * 256, 0);
        for (int byte = 0; byte < nbytes; ++byte)
            for (int v = 0; v < 256; ++v) {
                std::uint32_t key = 0;
                for (int j = 0; j < k; ++j) {
                    const int q = sorted[j] - 8 * byte;
                    if (q >= 0 && q < 8 && (v >> q & 1)) key |= std::uint32_t(1) << j;
                }
                tab[byte * 256 + v] = key;
            }
        const index_t N = bit(n);
        const int tth = K <= (index_t(1) << 20) ? th : 1;
        drive_sums(N, tth, ps, [&](index_t b, index_t e, std::vector<double>& p) {
            for (index_t i = b; i < e; ++i) {
                std::uint32_t key = 0;
                for (int byte = 0; byte < nbytes; ++byte) key |= tab[byte * 256 + ((i >> (8 * byte)) & 255)];
                p[key] += ad[2 * i] * ad[2 * i] + ad[2 * i + 1] * ad[2 * i + 1];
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

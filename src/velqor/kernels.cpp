#include "kernels.hpp"
#include "common.hpp"
#include "complex_simd.hpp"
#include "kernel_forms.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

namespace velqor {

namespace kernels {

namespace {

// ---------------------------------------------------------------- gate arithmetic
// A gate functor works on K streams: p[v] points at `len` consecutive
// amplitudes (re, im pairs) of basis state v of the gate's targets. `touches`
// says which streams it reads or writes; kStaged whether far streams are
// staged through a buffer (gates that mix them).

struct Dense1F {
    static constexpr int K = 2;
    static constexpr bool kStaged = true;
    static constexpr bool touches(int) { return true; }
    double m0r, m0i, m1r, m1i, m2r, m2i, m3r, m3i;
    explicit Dense1F(const Mat2& m)
        : m0r(m[0].real()), m0i(m[0].imag()), m1r(m[1].real()), m1i(m[1].imag()), m2r(m[2].real()),
          m2i(m[2].imag()), m3r(m[3].real()), m3i(m[3].imag()) {}
    VQ_INLINE void operator()(double* const* ps, index_t len) const {
        // Locals: stores through p and q cannot change them.
        const double m0r = this->m0r, m0i = this->m0i, m1r = this->m1r, m1i = this->m1i;
        const double m2r = this->m2r, m2i = this->m2i, m3r = this->m3r, m3i = this->m3i;
        double* __restrict p = ps[0];
        double* __restrict q = ps[1];
        for (index_t j = 0; j < 2 * len; j += 2) {
            const double xr = p[j], xi = p[j + 1], yr = q[j], yi = q[j + 1];
            simd::cmul(m0r, m0i, xr, xi, p[j], p[j + 1]);
            simd::cmac(m1r, m1i, yr, yi, p[j], p[j + 1]);
            simd::cmul(m2r, m2i, xr, xi, q[j], q[j + 1]);
            simd::cmac(m3r, m3i, yr, yi, q[j], q[j + 1]);
        }
    }
};

struct Diag1F {
    static constexpr int K = 2;
    static constexpr bool kStaged = false;
    bool skip0;  // the first factor is 1
    static constexpr bool touches(int) { return true; }
    double d0r, d0i, d1r, d1i;
    Diag1F(cplx d0, cplx d1) : skip0(d0 == cplx(1.0)), d0r(d0.real()), d0i(d0.imag()), d1r(d1.real()), d1i(d1.imag()) {}
    VQ_INLINE void operator()(double* const* ps, index_t len) const {
        const double d0r = this->d0r, d0i = this->d0i, d1r = this->d1r, d1i = this->d1i;
        double* __restrict p = ps[0];
        double* __restrict q = ps[1];
        if (!skip0)
            for (index_t j = 0; j < 2 * len; j += 2) {
                const double xr = p[j], xi = p[j + 1];
                simd::cmul(d0r, d0i, xr, xi, p[j], p[j + 1]);
            }
        for (index_t j = 0; j < 2 * len; j += 2) {
            const double xr = q[j], xi = q[j + 1];
            simd::cmul(d1r, d1i, xr, xi, q[j], q[j + 1]);
        }
    }
};

// Exchanges streams A and B (X: 0 and 1; SWAP: 1 and 2 of 4).
template <int KK, int A, int B>
struct ExchangeF {
    static constexpr int K = KK;
    static constexpr bool kStaged = true;
    static constexpr bool touches(int v) { return v == A || v == B; }
    VQ_INLINE void operator()(double* const* ps, index_t len) const {
        double* __restrict p = ps[A];
        double* __restrict q = ps[B];
        for (index_t j = 0; j < 2 * len; ++j) {
            const double t = p[j];
            p[j] = q[j];
            q[j] = t;
        }
    }
};
using FlipF = ExchangeF<2, 0, 1>;
using Swap2F = ExchangeF<4, 1, 2>;

struct Dense2F {
    static constexpr int K = 4;
    static constexpr bool kStaged = true;
    static constexpr bool touches(int) { return true; }
    typedef double V2 __attribute__((vector_size(16)));
    typedef double V4 __attribute__((vector_size(32)));
    double mr[16], mi[16];  // row-major
    V2 cr[4][2], ci[4][2];  // columns, as rows 0-1 and 2-3
    V4 wr[4], wi[4];        // columns
    explicit Dense2F(const Mat4& m) {
        for (int i = 0; i < 16; ++i) mr[i] = m[i].real(), mi[i] = m[i].imag();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                cr[c][r / 2][r % 2] = wr[c][r] = mr[4 * r + c];
                ci[c][r / 2][r % 2] = wi[c][r] = mi[4 * r + c];
            }
    }
    VQ_INLINE void operator()(double* const* ps, index_t len) const {
        double* __restrict p0 = ps[0];
        double* __restrict p1 = ps[1];
        double* __restrict p2 = ps[2];
        double* __restrict p3 = ps[3];
        for (index_t j = 0; j < 2 * len; j += 2) {
            const double vr[4] = {p0[j], p1[j], p2[j], p3[j]};
            const double vi[4] = {p0[j + 1], p1[j + 1], p2[j + 1], p3[j + 1]};
            double outr[4], outi[4];
            for (int row = 0; row < 4; ++row) {
                double sr = 0, si = 0;
                for (int c = 0; c < 4; ++c) simd::cmac(mr[4 * row + c], mi[4 * row + c], vr[c], vi[c], sr, si);
                outr[row] = sr;
                outi[row] = si;
            }
            p0[j] = outr[0], p0[j + 1] = outi[0];
            p1[j] = outr[1], p1[j + 1] = outi[1];
            p2[j] = outr[2], p2[j + 1] = outi[2];
            p3[j] = outr[3], p3[j + 1] = outi[3];
        }
    }
    // One amplitude per stream (the low-qubit driver): column by column, the
    // four rows side by side in one 256-bit vector (AVX2) or two 128-bit ones.
    VQ_INLINE void one_wide(double* const* p) const {
        V4 sr = {0, 0, 0, 0}, si = {0, 0, 0, 0};
        for (int c = 0; c < 4; ++c) simd::cmac(wr[c], wi[c], p[c][0], p[c][1], sr, si);
        for (int row = 0; row < 4; ++row) p[row][0] = sr[row], p[row][1] = si[row];
    }
    VQ_INLINE void one(double* const* p) const {
        V2 sr0 = {0, 0}, sr1 = sr0, si0 = sr0, si1 = sr0;  // rows 0-1 and 2-3
        for (int c = 0; c < 4; ++c) {
            simd::cmac(cr[c][0], ci[c][0], p[c][0], p[c][1], sr0, si0);
            simd::cmac(cr[c][1], ci[c][1], p[c][0], p[c][1], sr1, si1);
        }
        p[0][0] = sr0[0], p[0][1] = si0[0];
        p[1][0] = sr0[1], p[1][1] = si0[1];
        p[2][0] = sr1[0], p[2][1] = si1[0];
        p[3][0] = sr1[1], p[3][1] = si1[1];
    }
};

// A dense 8x8 matrix on three targets (basis index bit j = target j).
struct Dense3F {
    static constexpr int K = 8;
    static constexpr bool kStaged = true;
    static constexpr bool touches(int) { return true; }
    double mr[64], mi[64];  // row-major
    explicit Dense3F(const cplx* m) {
        for (int i = 0; i < 64; ++i) mr[i] = m[i].real(), mi[i] = m[i].imag();
    }
    VQ_INLINE void operator()(double* const* ps, index_t len) const {
        for (index_t j = 0; j < 2 * len; j += 2) {
            double vr[8], vi[8];
            for (int c = 0; c < 8; ++c) vr[c] = ps[c][j], vi[c] = ps[c][j + 1];
            for (int row = 0; row < 8; ++row) {
                double sr = 0, si = 0;
                for (int c = 0; c < 8; ++c) simd::cmac(mr[8 * row + c], mi[8 * row + c], vr[c], vi[c], sr, si);
                ps[row][j] = sr, ps[row][j + 1] = si;
            }
        }
    }
};

// One amplitude per stream: the functor's own form where it has one (the wide
// one in the AVX2 form of a loop).
template <bool Wide, class F>
VQ_INLINE auto one(const F& f, double* const* p, int) -> decltype(f.one_wide(p)) {
    if constexpr (Wide)
        f.one_wide(p);
    else
        f.one(p);
}
template <bool Wide, class F>
VQ_INLINE auto one(const F& f, double* const* p, long) -> decltype(f.one(p)) {
    f.one(p);
}
template <bool Wide, class F>
VQ_INLINE void one(const F& f, double* const* p, ...) {
    f(p, 1);
}

// Scaling: t[x] *= u[x] over len complex numbers.
struct ElementwiseMulF {
    VQ_INLINE void operator()(double* __restrict t, const double* __restrict u, index_t len) const {
        for (index_t j = 0; j < 2 * len; j += 2) {
            const double xr = t[j], xi = t[j + 1], yr = u[j], yi = u[j + 1];
            simd::cmul(xr, xi, yr, yi, t[j], t[j + 1]);
        }
    }
};

// Scaling of a table by one qubit: t[x + half] = t[x] * f1; t[x] *= f0 for x < half.
struct ExtendByQubitF {
    VQ_INLINE void operator()(double* __restrict t, index_t half, cplx f0, cplx f1) const {
        const double f0r = f0.real(), f0i = f0.imag(), f1r = f1.real(), f1i = f1.imag();
        double* __restrict u = t + 2 * half;
        for (index_t j = 0; j < 2 * half; j += 2) {
            const double xr = t[j], xi = t[j + 1];
            simd::cmul(f1r, f1i, xr, xi, u[j], u[j + 1]);
            simd::cmul(f0r, f0i, xr, xi, t[j], t[j + 1]);
        }
    }
};

inline double* dp(cplx* a) { return reinterpret_cast<double*>(a); }

// ---------------------------------------------------------------- layouts

// Longest contiguous stretch a worker handles in one go (amplitudes).
constexpr int kRunBits = 11;

// Targets of a gate (one to three, in the gate's order).
struct Targets {
    int q[3];
    int k;
    const int* begin() const { return q; }
    const int* end() const { return q + k; }
};

// Per-call scratch for staged runs (one per worker), made before the piece
// writes anything; a piece of a shared range when `shared` (a serial run may
// be inside another range's piece).
struct Stage {
    std::unique_ptr<double[]> buf;
    Stage(bool on, index_t doubles, bool shared) {
        if (on) buf.reset(piece_buffers(8.0 * double(doubles), [&] { return new double[doubles]; }, shared));
    }
    // Copies len amplitudes at p into slot k and returns the slot.
    double* in(int k, const double* p, index_t len) {
        double* b = buf.get() + 2 * k * len;
        std::memcpy(b, p, sizeof(double) * 2 * len);
        return b;
    }
    static void out(double* p, const double* b, index_t len) { std::memcpy(p, b, sizeof(double) * 2 * len); }
};

inline index_t row_addr(const TileRows* R, index_t x) {
    return R ? (R->off[x >> R->c0] | (x & (bit(R->c0) - 1))) : x;
}

// Bases of a gate: sorted special positions, contiguous run length.
struct Layout {
    int pos[64];
    int k = 0;
    index_t run = 1;     // bases per run (consecutive indices)
    index_t nruns = 0;   // number of runs
    const TileRows* rows = nullptr;
    index_t at(index_t x) const { return row_addr(rows, x); }
};

Layout layout(int n, const Targets& targets, index_t cmask, const TileRows* rows) {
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

// Gates with a target or control among the three lowest qubits are run block by
// block (8 amplitudes, two cache lines) with the index pattern inside a block
// worked out once, instead of per amplitude.
constexpr int kBlockBits = 3;

struct LowLayout {
    int pos[64];        // zero positions of a block's base: 0..2 and the high special qubits
    int k = 0;
    index_t run = 1;    // consecutive blocks per run
    index_t nruns = 0;
    index_t ctl_high = 0;       // the high controls' values, in a block's base
    index_t ctl_low = 0;        // the low controls (inside a block)
    index_t ctl_low_value = 0;  // and their values
    const TileRows* rows = nullptr;
    index_t at(index_t x) const { return row_addr(rows, x); }
};

bool low_mode(int n, const Targets& targets, index_t cmask) {
    if (n < kBlockBits + 2) return false;
    for (int t : targets)
        if (t < kBlockBits) return true;
    return (cmask & (bit(kBlockBits) - 1)) != 0;
}

LowLayout low_layout(int n, const Targets& targets, Controls c, const TileRows* rows) {
    const index_t cmask = c.mask;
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
    L.ctl_high = c.value & ~(bit(kBlockBits) - 1);
    L.ctl_low = cmask & (bit(kBlockBits) - 1);
    L.ctl_low_value = c.value & (bit(kBlockBits) - 1);
    return L;
}

// Offsets (from a block base) of the amplitude groups a gate on `targets` mixes.
int low_groups(const LowLayout& L, const Targets& targets, index_t* out) {
    index_t tmask = 0;
    for (int t : targets) tmask |= bit(t);
    const index_t low_t = tmask & (bit(kBlockBits) - 1);
    const int gsize = 1 << targets.k;
    int count = 0;
    for (index_t i = 0; i < bit(kBlockBits); ++i) {
        if ((i & L.ctl_low) != L.ctl_low_value || (i & low_t)) continue;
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

// Calls f(std::integral_constant<int, N>) for the group count N in 1, 2, 4, 8.
template <class F>
void with_group_count(int c, F&& f) {
    switch (c) {
        case 1: f(std::integral_constant<int, 1>{}); return;
        case 2: f(std::integral_constant<int, 2>{}); return;
        case 4: f(std::integral_constant<int, 4>{}); return;
        case 8: f(std::integral_constant<int, 8>{}); return;
        default: f(std::integral_constant<int, 0>{}); return;  // no group
    }
}

// ---------------------------------------------------------------- loop drivers

// General strided driver: runs of consecutive bases; streams that differ only
// in bits at or above the stage distance (same memory bank, several times a
// plain pass when read in lock-step) are copied to a small buffer, worked there
// and copied back, so each stream is read in bursts.
template <class F>
struct Strided {
    const F& f;
    double* a;
    const Layout& L;
    index_t cval;  // the control bits' values
    index_t off[8];
    unsigned staged;  // streams copied to the buffer
    bool shared;      // run on threads (not inside another range's piece)
    void operator()(index_t rb, index_t re) const {
        // Two copies of the loop: whole state (addresses as they are) or a tile's rows.
        if (L.rows)
            runs(rb, re, [R = L.rows](index_t x) { return row_addr(R, x); });
        else
            runs(rb, re, [](index_t x) { return x; });
    }
    template <class At>
    VQ_INLINE void runs(index_t rb, index_t re, At at) const {
        constexpr int K = F::K;
        const F fl = f;  // a local copy: stores to the state cannot change it
        const index_t run = L.run;
        Stage st(staged != 0, 2 * K * run, shared);
        for (index_t r = rb; r < re; ++r) {
            const index_t base = insert_zeros(r * run, L.pos, L.k) | cval;
            double* src[K];
            double* ps[K];
            for (int v = 0; v < K; ++v) {
                src[v] = a + 2 * at(base + off[v]);
                ps[v] = (staged >> v & 1) ? st.in(v, src[v], run) : src[v];
            }
            fl(ps, run);
            for (int v = 0; v < K; ++v)
                if (staged >> v & 1) Stage::out(src[v], ps[v], run);
        }
    }
};

template <class F>
void strided(cplx* a, int n, const Targets& tg, Controls c, const F& f, const Executor& x, const TileRows* rows) {
    const Layout L = layout(n, tg, c.mask, rows);
    Strided<F> b{f, dp(a), L, c.value, {}, 0, x.par};
    for (int v = 0; v < F::K; ++v)
        for (int j = 0; j < tg.k; ++j)
            if (v >> j & 1) b.off[v] |= bit(tg.q[j]);
    if (F::kStaged && !rows) {
        const index_t low = x.opt->stage_distance - 1;
        int last = -1;
        bool far = false;
        for (int v = 0; v < F::K; ++v) {
            if (!F::touches(v)) continue;
            for (int u = 0; u < v; ++u)
                if (F::touches(u) && ((b.off[u] ^ b.off[v]) & low) == 0) far = true;
            last = v;
        }
        if (far)
            for (int v = 0; v < F::K; ++v)
                if (F::touches(v) && v != last) b.staged |= 1u << v;
    }
    run(b, L.nruns, threads_for(bit(n), x), x);
}

// Low-qubit driver: block by block, NG groups of K amplitudes per block.
template <class F, int NG, bool Wide>
struct LowBlocks {
    const F& f;
    double* a;
    const LowLayout& L;
    const index_t* g;
    void operator()(index_t rb, index_t re) const {
        // Two copies of the loop: whole state (addresses as they are) or a tile's rows.
        if (L.rows)
            blocks(rb, re, [R = L.rows](index_t x) { return row_addr(R, x); });
        else
            blocks(rb, re, [](index_t x) { return x; });
    }
    template <class At>
    VQ_INLINE void blocks(index_t rb, index_t re, At at) const {
        constexpr int K = F::K;
        const F fl = f;
        for (index_t r = rb; r < re; ++r) {
            const index_t base0 = insert_zeros(r * L.run, L.pos, L.k) | L.ctl_high;
            for (index_t blk = 0; blk < L.run; ++blk) {
                const index_t base = base0 + (blk << kBlockBits);
                for (int j = 0; j < NG; ++j) {
                    double* ps[K];
                    for (int c = 0; c < K; ++c) ps[c] = a + 2 * at(base + g[K * j + c]);
                    one<Wide>(fl, ps, 0);
                }
            }
        }
    }
};

// Neighbour driver (target 0, no controls): the pairs are adjacent.
template <class F>
struct Neighbours {
    const F& f;
    double* a;
    void operator()(index_t pb, index_t pe) const {
        const F fl = f;
        for (index_t i = pb; i < pe; ++i) {
            double* ps[2] = {a + 4 * i, a + 4 * i + 2};
            fl(ps, 1);
        }
    }
};

// Low-mode gates (a target or control among the lowest qubits) with a far
// target are run chunk by chunk instead: each chunk (the low kRunBits qubits
// and every target above them) is copied to a buffer in bursts of 2^kRunBits
// amplitudes, the gate is applied there as on a small state by f(buf, qubits,
// local targets, local controls), and the chunk is copied back. Returns
// false when the gate has no far target.
template <class F>
bool far_chunks(cplx* a, int n, const Targets& targets, Controls c, const Executor& x, const TileRows* rows, F&& f) {
    if (rows || n <= kRunBits + 3) return false;  // buffers (at most kRunBits + 3 qubits) never recurse
    bool far = false;
    for (int t : targets) far = far || bit(t) >= x.opt->stage_distance;
    if (!far) return false;
    int hq[3] = {0, 0, 0}, h = 0;  // targets above the low qubits, ascending
    for (int t : targets)
        if (t >= kRunBits) hq[h++] = t;
    for (int i = 1; i < h; ++i)  // at most three: insertion
        for (int j = i; j > 0 && hq[j - 1] > hq[j]; --j) std::swap(hq[j - 1], hq[j]);
    Targets lt{{0, 0, 0}, targets.k};
    for (int j = 0; j < targets.k; ++j) {
        const int t = targets.q[j];
        lt.q[j] = t < kRunBits ? t : kRunBits + int(std::find(hq, hq + h, t) - hq);
    }
    const index_t low = bit(kRunBits) - 1, hcmask = c.mask & ~low, hcval = c.value & ~low;
    const Controls lc(c.mask & low, c.value & low);
    int zpos[64], k = 0;
    for (int q = 0; q < n; ++q)
        if (q < kRunBits || (hcmask & bit(q)) || std::find(hq, hq + h, q) != hq + h) zpos[k++] = q;
    const index_t chunk = bit(kRunBits), stripes = bit(h);
    index_t off[8] = {};
    for (index_t v = 0; v < stripes; ++v)
        for (int i = 0; i < h; ++i)
            if (v >> i & 1) off[v] |= bit(hq[i]);
    const Executor inner = x.serial();
    drive(bit(n - k), threads_for(bit(n), x), [&](index_t b, index_t e) {
        std::unique_ptr<cplx[]> buf(
            piece_buffers(sizeof(cplx) * double(chunk * stripes), [&] { return new cplx[chunk * stripes]; }, x.par));
        for (index_t ch = b; ch < e; ++ch) {
            const index_t base = insert_zeros(ch, zpos, k) | hcval;
            for (index_t v = 0; v < stripes; ++v)
                std::memcpy(buf.get() + v * chunk, a + (base | off[v]), sizeof(cplx) * chunk);
            f(buf.get(), kRunBits + h, lt, lc, inner);
            for (index_t v = 0; v < stripes; ++v)
                std::memcpy(a + (base | off[v]), buf.get() + v * chunk, sizeof(cplx) * chunk);
        }
    });
    return true;
}

// A mixing gate (the functor F on `tg` under controls c) through the driver its layout calls for.
template <class F>
void gate(cplx* a, int n, const Targets& tg, Controls c, const F& f, const Executor& x, const TileRows* rows) {
    if (low_mode(n, tg, c.mask)) {
        if (far_chunks(a, n, tg, c, x, rows, [&](cplx* b, int nl, const Targets& lt, Controls lc, const Executor& in) {
                gate(b, nl, lt, lc, f, in, nullptr);
            }))
            return;
        const LowLayout L = low_layout(n, tg, c, rows);
        index_t g[32];
        const int ng = low_groups(L, tg, g);
        const int th = threads_for(bit(n), x);
        with_group_count(ng, [&](auto c) {
            constexpr int NG = decltype(c)::value;
            run_per_form(LowBlocks<F, NG, true>{f, dp(a), L, g}, LowBlocks<F, NG, false>{f, dp(a), L, g}, L.nruns, th, x);
        });
        return;
    }
    strided(a, n, tg, c, f, x, rows);
}

// Multiplies each 8-amplitude block by a table (diagonal gates within the block).
struct BlockTable {
    double fr[8], fi[8];
    double* a;
    const LowLayout& L;
    void operator()(index_t rb, index_t re) const {
        double fr[8], fi[8];
        for (int i = 0; i < 8; ++i) fr[i] = this->fr[i], fi[i] = this->fi[i];
        for (index_t r = rb; r < re; ++r) {
            const index_t base0 = insert_zeros(r * L.run, L.pos, L.k) | L.ctl_high;
            for (index_t blk = 0; blk < L.run; ++blk) {
                double* p = a + 2 * L.at(base0 + (blk << kBlockBits));
                for (int i = 0; i < 8; ++i) {
                    const double xr = p[2 * i], xi = p[2 * i + 1];
                    simd::cmul(fr[i], fi[i], xr, xi, p[2 * i], p[2 * i + 1]);
                }
            }
        }
    }
};

}  // namespace

void dense1(cplx* a, int n, int t, const Mat2& m, Controls c, const Executor& x, const TileRows* rows) {
    const Dense1F f(m);
    if (t == 0 && c.mask == 0) {
        if (rows) {
            const bool v3 = use_avx2(x);
            for (index_t v = 0; v < (bit(n) >> rows->c0); ++v)
                call(v3, Neighbours<Dense1F>{f, dp(a + rows->off[v])}, index_t(0), bit(rows->c0 - 1));
            return;
        }
        run(Neighbours<Dense1F>{f, dp(a)}, bit(n - 1), threads_for(bit(n), x), x);
        return;
    }
    gate(a, n, Targets{{t, 0, 0}, 1}, c, f, x, rows);
}

void diag1(cplx* a, int n, int t, cplx d0, cplx d1, Controls c, const Executor& x, const TileRows* rows) {
    const Targets tg{{t, 0}, 1};
    const Diag1F f(d0, d1);
    if (low_mode(n, tg, c.mask)) {
        // Nothing mixes: no chunks. A low target makes a table per block.
        const LowLayout L = low_layout(n, tg, c, rows);
        index_t g[16];
        const int ng = low_groups(L, tg, g);
        const int th = threads_for(bit(n), x);
        if (t < kBlockBits) {
            BlockTable b{{}, {}, dp(a), L};
            for (int i = 0; i < 8; ++i) b.fr[i] = 1.0, b.fi[i] = 0.0;
            for (int j = 0; j < ng; ++j)
                for (int s = 0; s < 2; ++s) {
                    const cplx d = s ? d1 : d0;
                    b.fr[g[2 * j + s]] = d.real();
                    b.fi[g[2 * j + s]] = d.imag();
                }
            run(b, L.nruns, th, x);
            return;
        }
        with_group_count(ng, [&](auto c) { run(LowBlocks<Diag1F, decltype(c)::value, false>{f, dp(a), L, g}, L.nruns, th, x); });
        return;
    }
    strided(a, n, tg, c, f, x, rows);
}

void x1(cplx* a, int n, int t, Controls c, const Executor& x, const TileRows* rows) {
    gate(a, n, Targets{{t, 0, 0}, 1}, c, FlipF{}, x, rows);
}

void dense2(cplx* a, int n, int q0, int q1, const Mat4& m, Controls c, const Executor& x, const TileRows* rows) {
    gate(a, n, Targets{{q0, q1, 0}, 2}, c, Dense2F(m), x, rows);
}

void dense3(cplx* a, int n, const int* q, const cplx* m, Controls c, const Executor& x, const TileRows* rows) {
    gate(a, n, Targets{{q[0], q[1], q[2]}, 3}, c, Dense3F(m), x, rows);
}

void swap2(cplx* a, int n, int q0, int q1, Controls c, const Executor& x, const TileRows* rows) {
    gate(a, n, Targets{{q0, q1, 0}, 2}, c, Swap2F{}, x, rows);
}

void phase_each(cplx* a, int n, const double* values, double scale, const Executor& x) {
    const index_t N = bit(n);
    drive(N, threads_for(N, x), [&](index_t b, index_t e) {
        for (index_t i = b; i < e; ++i) {
            const double ph = scale * values[i];
            a[i] *= cplx(std::cos(ph), std::sin(ph));
        }
    });
}

// Amplitudes written between two looks at Ctrl-C in fill and zero_where (1 MiB:
// the first write of a large state faults its pages in, at a few hundred MB/s a
// thread on a busy machine, seconds in all).
constexpr index_t kFillPerCheck = index_t(1) << 16;

void fill(cplx* a, int n, cplx v, const Executor& x) {
    const index_t N = bit(n);
    // Zeros through memset: its string stores write whole lines without reading them first.
    const bool zeros = v == cplx(0.0);
    const InterruptChecks checks;
    drive(N, threads_for(N, x), [&](index_t b, index_t e) {
        for (index_t c = b; c < e; c += kFillPerCheck) {
            checks();
            const index_t end = std::min(e, c + kFillPerCheck);
            if (zeros)
                std::memset(static_cast<void*>(a + c), 0, std::size_t(end - c) * sizeof(cplx));
            else
                std::fill(a + c, a + end, v);
        }
    });
}

void zero_where(cplx* a, int n, index_t mask, const Executor& x) {
    const index_t N = bit(n);
    mask &= N - 1;
    if (!mask) return;
    const int s = __builtin_ctzll(mask);  // the zeros come in runs of 2^s
    const index_t runs = bit(n - s), per_check = std::max<index_t>(1, kFillPerCheck >> s);
    const InterruptChecks checks;
    drive(runs, threads_for(N, x), [&](index_t b, index_t e) {
        for (index_t k = b; k < e; ++k) {
            if ((k - b) % per_check == 0) checks();
            if (k << s & mask) std::memset(static_cast<void*>(a + (k << s)), 0, sizeof(cplx) << s);
        }
    });
}

void diag_fused(cplx* a, int n, const std::vector<DiagTerm>& terms, const Executor& x) {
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
    const int th = threads_for(bit(n), x);
    const bool v3 = use_avx2(x);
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
                call(v3, ExtendByQubitF{}, dp(table.data()), bit(j), f0[j], f1[j]);
            for (std::size_t m = 0; m < multi.size(); ++m) {
                const Split& sp = *multi[m];
                for (index_t x = 0; x < tl; ++x) {
                    index_t r = multi_key[m];
                    for (std::size_t j = 0; j < sp.lo.size(); ++j) r |= ((x >> sp.lo[j]) & 1) << sp.lo_bit[j];
                    table[x] *= sp.t->d[r];
                }
            }
            call(v3, ElementwiseMulF{}, dp(table.data()), static_cast<const double*>(dp(low_table.data())), tl);
            call(v3, ElementwiseMulF{}, dp(a + full), static_cast<const double*>(dp(table.data())), tl);
        }
    });
}

}  // namespace kernels
}  // namespace velqor

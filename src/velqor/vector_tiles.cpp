#include "vector_tiles.hpp"

#include <algorithm>
#include <atomic>
#include <utility>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VQ_VEC 1
#include <immintrin.h>
#define VQ_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace velqor {
namespace vtile {

namespace {

#ifdef VQ_VEC
bool cpu_ok() {
    static const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return ok;
}

// A register holds two amplitudes (re, im, re, im). A complex factor per lane
// is kept as its real parts duplicated (r) and imaginary parts duplicated (i):
// f * x = addsub(r * x, i * swap(x)).
struct CF {
    __m256d r, i;
};

VQ_AVX2 inline CF cf_lanes(cplx lo, cplx hi) {
    return {_mm256_setr_pd(lo.real(), lo.real(), hi.real(), hi.real()),
            _mm256_setr_pd(lo.imag(), lo.imag(), hi.imag(), hi.imag())};
}

VQ_AVX2 inline __m256d swap_ri(__m256d x) { return _mm256_permute_pd(x, 0x5); }

// Two-qubit kernels. q0 < q1 here (the matrix is reordered by the caller).

// q0 >= 1: two neighbouring bases share a register; every factor is a scalar.
VQ_AVX2 void d2_wide(double* a, int n, int q0, int q1, const Mat4& m) {
    CF f[16];
    for (int k = 0; k < 16; ++k) f[k] = cf_lanes(m[k], m[k]);
    const index_t s0 = index_t(1) << q0, s1 = index_t(1) << q1;
    const index_t nhi = index_t(1) << (n - q1 - 1), nmid = index_t(1) << (q1 - q0 - 1);
    for (index_t hi = 0; hi < nhi; ++hi)
        for (index_t mid = 0; mid < nmid; ++mid) {
            double* p = a + 2 * ((hi << (q1 + 1)) | (mid << (q0 + 1)));
            for (index_t lo = 0; lo < s0; lo += 2) {
                double* p0 = p + 2 * lo;
                double* p1 = p0 + 2 * s0;
                double* p2 = p0 + 2 * s1;
                double* p3 = p2 + 2 * s0;
                const __m256d x[4] = {_mm256_loadu_pd(p0), _mm256_loadu_pd(p1), _mm256_loadu_pd(p2),
                                      _mm256_loadu_pd(p3)};
                const __m256d xs[4] = {swap_ri(x[0]), swap_ri(x[1]), swap_ri(x[2]), swap_ri(x[3])};
                __m256d o[4];
                for (int r = 0; r < 4; ++r) {
                    __m256d u = _mm256_mul_pd(f[4 * r].r, x[0]);
                    __m256d v = _mm256_mul_pd(f[4 * r].i, xs[0]);
                    for (int c = 1; c < 4; ++c) {
                        u = _mm256_fmadd_pd(f[4 * r + c].r, x[c], u);
                        v = _mm256_fmadd_pd(f[4 * r + c].i, xs[c], v);
                    }
                    o[r] = _mm256_addsub_pd(u, v);
                }
                _mm256_storeu_pd(p0, o[0]);
                _mm256_storeu_pd(p1, o[1]);
                _mm256_storeu_pd(p2, o[2]);
                _mm256_storeu_pd(p3, o[3]);
            }
        }
}

// q0 == 0: a register holds the pair (q0 = 0, 1) of one base; factors differ per lane.
VQ_AVX2 void d2_q0(double* a, int n, int q1, const Mat4& m) {
    CF f[2][4];  // f[h][c]: rows (2h, 2h + 1) of column c
    for (int h = 0; h < 2; ++h)
        for (int c = 0; c < 4; ++c) f[h][c] = cf_lanes(m[(2 * h) * 4 + c], m[(2 * h + 1) * 4 + c]);
    const index_t s1 = index_t(1) << q1;
    const index_t nhi = index_t(1) << (n - q1 - 1);
    for (index_t hi = 0; hi < nhi; ++hi) {
        double* p = a + 2 * (hi << (q1 + 1));
        for (index_t lo = 0; lo < s1; lo += 2) {
            double* p0 = p + 2 * lo;
            double* p1 = p0 + 2 * s1;
            const __m256d v0 = _mm256_loadu_pd(p0), v1 = _mm256_loadu_pd(p1);
            const __m256d x[4] = {_mm256_permute2f128_pd(v0, v0, 0x00), _mm256_permute2f128_pd(v0, v0, 0x11),
                                  _mm256_permute2f128_pd(v1, v1, 0x00), _mm256_permute2f128_pd(v1, v1, 0x11)};
            const __m256d xs[4] = {swap_ri(x[0]), swap_ri(x[1]), swap_ri(x[2]), swap_ri(x[3])};
            __m256d o[2];
            for (int h = 0; h < 2; ++h) {
                __m256d u = _mm256_mul_pd(f[h][0].r, x[0]);
                __m256d v = _mm256_mul_pd(f[h][0].i, xs[0]);
                for (int c = 1; c < 4; ++c) {
                    u = _mm256_fmadd_pd(f[h][c].r, x[c], u);
                    v = _mm256_fmadd_pd(f[h][c].i, xs[c], v);
                }
                o[h] = _mm256_addsub_pd(u, v);
            }
            _mm256_storeu_pd(p0, o[0]);
            _mm256_storeu_pd(p1, o[1]);
        }
    }
}

VQ_AVX2 void d1_wide(double* a, int n, int t, const Mat2& m) {
    CF f[4];
    for (int k = 0; k < 4; ++k) f[k] = cf_lanes(m[k], m[k]);
    const index_t s = index_t(1) << t, nhi = index_t(1) << (n - t - 1);
    for (index_t hi = 0; hi < nhi; ++hi) {
        double* p = a + 2 * (hi << (t + 1));
        for (index_t lo = 0; lo < s; lo += 2) {
            double* p0 = p + 2 * lo;
            double* p1 = p0 + 2 * s;
            const __m256d x = _mm256_loadu_pd(p0), y = _mm256_loadu_pd(p1);
            const __m256d xs = swap_ri(x), ys = swap_ri(y);
            const __m256d o0 = _mm256_addsub_pd(_mm256_fmadd_pd(f[1].r, y, _mm256_mul_pd(f[0].r, x)),
                                                _mm256_fmadd_pd(f[1].i, ys, _mm256_mul_pd(f[0].i, xs)));
            const __m256d o1 = _mm256_addsub_pd(_mm256_fmadd_pd(f[3].r, y, _mm256_mul_pd(f[2].r, x)),
                                                _mm256_fmadd_pd(f[3].i, ys, _mm256_mul_pd(f[2].i, xs)));
            _mm256_storeu_pd(p0, o0);
            _mm256_storeu_pd(p1, o1);
        }
    }
}

VQ_AVX2 void d1_q0(double* a, int n, const Mat2& m) {
    const CF f0 = cf_lanes(m[0], m[2]), f1 = cf_lanes(m[1], m[3]);  // columns 0 and 1
    const index_t pairs = index_t(1) << (n - 1);
    for (index_t i = 0; i < pairs; ++i) {
        double* p = a + 4 * i;
        const __m256d v = _mm256_loadu_pd(p);
        const __m256d x0 = _mm256_permute2f128_pd(v, v, 0x00), x1 = _mm256_permute2f128_pd(v, v, 0x11);
        const __m256d o = _mm256_addsub_pd(_mm256_fmadd_pd(f1.r, x1, _mm256_mul_pd(f0.r, x0)),
                                           _mm256_fmadd_pd(f1.i, swap_ri(x1), _mm256_mul_pd(f0.i, swap_ri(x0))));
        _mm256_storeu_pd(p, o);
    }
}

// AVX-512: a register holds four amplitudes; used when the lower qubit is >= 2.
#define VQ_AVX512 __attribute__((target("avx512f")))

std::atomic<bool> g_wide{true};

bool cpu512() {
    static const bool ok = __builtin_cpu_supports("avx512f");
    return ok && g_wide;
}

// Real parts duplicated (r) and imaginary parts with alternating sign (i):
// f * x = r * x + i * swap(x).
struct CF5 {
    __m512d r, i;
};

VQ_AVX512 inline CF5 cf5(cplx f) {
    return {_mm512_set1_pd(f.real()), _mm512_setr_pd(-f.imag(), f.imag(), -f.imag(), f.imag(), -f.imag(), f.imag(),
                                                     -f.imag(), f.imag())};
}

VQ_AVX512 inline __m512d swap5(__m512d x) { return _mm512_shuffle_pd(x, x, 0x55); }

VQ_AVX512 void d2_wide512(double* a, int n, int q0, int q1, const Mat4& m) {
    CF5 f[16];
    for (int k = 0; k < 16; ++k) f[k] = cf5(m[k]);
    const index_t s0 = index_t(1) << q0, s1 = index_t(1) << q1, m0 = s0 - 1, m1 = s1 - 1;
    const index_t count = index_t(1) << (n - 2);
    for (index_t k = 0; k < count; k += 4) {
        index_t i = ((k & ~m0) << 1) | (k & m0);  // zero at q0
        i = ((i & ~m1) << 1) | (i & m1);         // zero at q1
        double* p0 = a + 2 * i;
        double* p1 = p0 + 2 * s0;
        double* p2 = p0 + 2 * s1;
        double* p3 = p2 + 2 * s0;
        const __m512d x[4] = {_mm512_loadu_pd(p0), _mm512_loadu_pd(p1), _mm512_loadu_pd(p2), _mm512_loadu_pd(p3)};
        const __m512d xs[4] = {swap5(x[0]), swap5(x[1]), swap5(x[2]), swap5(x[3])};
        __m512d o[4];
        for (int r = 0; r < 4; ++r) {
            __m512d u = _mm512_mul_pd(f[4 * r].r, x[0]);
            __m512d v = _mm512_mul_pd(f[4 * r].i, xs[0]);
            for (int c = 1; c < 4; ++c) {
                u = _mm512_fmadd_pd(f[4 * r + c].r, x[c], u);
                v = _mm512_fmadd_pd(f[4 * r + c].i, xs[c], v);
            }
            o[r] = _mm512_add_pd(u, v);
        }
        _mm512_storeu_pd(p0, o[0]);
        _mm512_storeu_pd(p1, o[1]);
        _mm512_storeu_pd(p2, o[2]);
        _mm512_storeu_pd(p3, o[3]);
    }
}


// Low qubits (0 and 1 index the four amplitudes of a register): factors
// differ per amplitude, and a partner amplitude is brought in by a lane
// permutation. Lane j of lf(f) multiplies by f[j].
VQ_AVX512 inline CF5 lf(const cplx* f) {
    return {_mm512_setr_pd(f[0].real(), f[0].real(), f[1].real(), f[1].real(), f[2].real(), f[2].real(),
                           f[3].real(), f[3].real()),
            _mm512_setr_pd(-f[0].imag(), f[0].imag(), -f[1].imag(), f[1].imag(), -f[2].imag(), f[2].imag(),
                           -f[3].imag(), f[3].imag())};
}

// Amplitude j of the register moved to lane j ^ K.
template <int K>
VQ_AVX512 inline __m512d lanes(__m512d x) {
    if constexpr (K == 1) return _mm512_mask_shuffle_f64x2(x, 0xFF, x, x, 0xB1);
    if constexpr (K == 2) return _mm512_mask_shuffle_f64x2(x, 0xFF, x, x, 0x4E);
    if constexpr (K == 3) return _mm512_mask_shuffle_f64x2(x, 0xFF, x, x, 0x1B);
    return x;
}

// acc + f * x (lane-wise complex), xs = swap5(x).
VQ_AVX512 inline __m512d cmac(const CF5& f, __m512d x, __m512d xs, __m512d acc) {
    return _mm512_fmadd_pd(f.i, xs, _mm512_fmadd_pd(f.r, x, acc));
}

// m on qubit t < 2.
template <int T>
VQ_AVX512 void d1_low512(double* a, int n, const Mat2& m) {
    cplx d[4], o[4];
    for (int j = 0; j < 4; ++j) {
        const int b = j >> T & 1;
        d[j] = m[b * 2 + b], o[j] = m[b * 2 + (1 - b)];
    }
    const CF5 fd = lf(d), fo = lf(o);
    const index_t count = index_t(1) << n;
    for (index_t i = 0; i < count; i += 4) {
        double* p = a + 2 * i;
        const __m512d x = _mm512_loadu_pd(p), px = lanes<1 << T>(x);
        __m512d acc = _mm512_mul_pd(fd.r, x);
        acc = _mm512_fmadd_pd(fd.i, swap5(x), acc);
        _mm512_storeu_pd(p, cmac(fo, px, swap5(px), acc));
    }
}

// w (basis bit 0 = q0, bit 1 = q1) with q0 < 2 <= q1.
template <int Q0>
VQ_AVX512 void d2_low512(double* a, int n, int q1, const Mat4& w) {
    CF5 fd[2][2], fo[2][2];  // [output register][input register]: same-lane and partner-lane factors
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            cplx d[4], o[4];
            for (int j = 0; j < 4; ++j) {
                const int b = j >> Q0 & 1;
                d[j] = w[(2 * r + b) * 4 + 2 * c + b], o[j] = w[(2 * r + b) * 4 + 2 * c + (1 - b)];
            }
            fd[r][c] = lf(d), fo[r][c] = lf(o);
        }
    const index_t s1 = index_t(1) << q1, m1 = s1 - 1, count = index_t(1) << (n - 1);
    for (index_t k = 0; k < count; k += 4) {
        double* p0 = a + 2 * (((k & ~m1) << 1) | (k & m1));
        double* p1 = p0 + 2 * s1;
        __m512d x[2] = {_mm512_loadu_pd(p0), _mm512_loadu_pd(p1)}, xs[2], px[2], pxs[2];
        for (int c = 0; c < 2; ++c) {
            xs[c] = swap5(x[c]);
            px[c] = lanes<1 << Q0>(x[c]);
            pxs[c] = swap5(px[c]);
        }
        __m512d out[2];
        for (int r = 0; r < 2; ++r) {
            __m512d acc = _mm512_mul_pd(fd[r][0].r, x[0]);
            acc = _mm512_fmadd_pd(fd[r][0].i, xs[0], acc);
            acc = cmac(fo[r][0], px[0], pxs[0], acc);
            acc = cmac(fd[r][1], x[1], xs[1], acc);
            out[r] = cmac(fo[r][1], px[1], pxs[1], acc);
        }
        _mm512_storeu_pd(p0, out[0]);
        _mm512_storeu_pd(p1, out[1]);
    }
}

// w on qubits 0 and 1: the four amplitudes of one register.
VQ_AVX512 void d2_01_512(double* a, int n, const Mat4& w) {
    CF5 f[4];  // f[k]: lane j takes amplitude j ^ k
    for (int k = 0; k < 4; ++k) {
        cplx c[4];
        for (int j = 0; j < 4; ++j) c[j] = w[j * 4 + (j ^ k)];
        f[k] = lf(c);
    }
    const index_t count = index_t(1) << n;
    for (index_t i = 0; i < count; i += 4) {
        double* p = a + 2 * i;
        const __m512d x = _mm512_loadu_pd(p), x1 = lanes<1>(x), x2 = lanes<2>(x), x3 = lanes<3>(x);
        __m512d acc = _mm512_mul_pd(f[0].r, x);
        acc = _mm512_fmadd_pd(f[0].i, swap5(x), acc);
        acc = cmac(f[1], x1, swap5(x1), acc);
        acc = cmac(f[2], x2, swap5(x2), acc);
        _mm512_storeu_pd(p, cmac(f[3], x3, swap5(x3), acc));
    }
}

// Factors of a 2x2 matrix in the form its shape uses.
struct M5 {
    CF5 f[4];     // General and Diag: full complex factors
    __m512d r[4];  // Real: real parts; RealDiagImagCorner: diagonal reals, corners' imaginary parts
                   // with alternating sign (i * b * x = (b * [-1, 1]) * swap(x))
};

VQ_AVX512 M5 m5(const Mat2& m) {
    M5 o;
    for (int k = 0; k < 4; ++k) {
        o.f[k] = cf5(m[k]);
        o.r[k] = _mm512_set1_pd(m[k].real());
    }
    o.r[1] = o.f[1].i;
    o.r[2] = o.f[2].i;
    if (shape_of(m) != RealDiagImagCorner) o.r[1] = _mm512_set1_pd(m[1].real()), o.r[2] = _mm512_set1_pd(m[2].real());
    return o;
}

template <int S>
VQ_AVX512 inline void apply2x2(const M5& m, __m512d& x, __m512d& y) {
    if constexpr (S == Real) {
        const __m512d nx = _mm512_fmadd_pd(m.r[1], y, _mm512_mul_pd(m.r[0], x));
        y = _mm512_fmadd_pd(m.r[3], y, _mm512_mul_pd(m.r[2], x));
        x = nx;
    } else if constexpr (S == Diag) {
        x = _mm512_fmadd_pd(m.f[0].i, swap5(x), _mm512_mul_pd(m.f[0].r, x));
        y = _mm512_fmadd_pd(m.f[3].i, swap5(y), _mm512_mul_pd(m.f[3].r, y));
    } else if constexpr (S == RealDiagImagCorner) {
        const __m512d xs = swap5(x), ys = swap5(y);
        const __m512d nx = _mm512_fmadd_pd(m.r[1], ys, _mm512_mul_pd(m.r[0], x));
        y = _mm512_fmadd_pd(m.r[2], xs, _mm512_mul_pd(m.r[3], y));
        x = nx;
    } else {
        const __m512d xs = swap5(x), ys = swap5(y);
        const __m512d nx = _mm512_add_pd(_mm512_fmadd_pd(m.f[1].r, y, _mm512_mul_pd(m.f[0].r, x)),
                                         _mm512_fmadd_pd(m.f[1].i, ys, _mm512_mul_pd(m.f[0].i, xs)));
        y = _mm512_add_pd(_mm512_fmadd_pd(m.f[3].r, y, _mm512_mul_pd(m.f[2].r, x)),
                          _mm512_fmadd_pd(m.f[3].i, ys, _mm512_mul_pd(m.f[2].i, xs)));
        x = nx;
    }
}

// ma on qubit qa, mb on qb, then (when cnot) CNOT with control qa and target qb.
// Both qubits >= 2; lo/hi are the lower/upper of the two.
template <int SA, int SB>
VQ_AVX512 void pair512(double* a, int n, int qa, int qb, const M5& ma, const M5& mb, bool cnot) {
    const int lo = qa < qb ? qa : qb, hi = qa < qb ? qb : qa;
    const index_t sl = index_t(1) << lo, sh = index_t(1) << hi, ml = sl - 1, mh = sh - 1;
    const index_t sa = index_t(1) << qa, sb = index_t(1) << qb;
    const index_t count = index_t(1) << (n - 2);
    for (index_t k = 0; k < count; k += 4) {
        index_t i = ((k & ~ml) << 1) | (k & ml);
        i = ((i & ~mh) << 1) | (i & mh);
        double* p00 = a + 2 * i;          // qa = 0, qb = 0
        double* p10 = p00 + 2 * sa;       // qa = 1
        double* p01 = p00 + 2 * sb;       // qb = 1
        double* p11 = p10 + 2 * sb;
        __m512d x00 = _mm512_loadu_pd(p00), x10 = _mm512_loadu_pd(p10), x01 = _mm512_loadu_pd(p01),
                x11 = _mm512_loadu_pd(p11);
        apply2x2<SA>(ma, x00, x10);
        apply2x2<SA>(ma, x01, x11);
        apply2x2<SB>(mb, x00, x01);
        apply2x2<SB>(mb, x10, x11);
        _mm512_storeu_pd(p00, x00);
        _mm512_storeu_pd(p01, x01);
        _mm512_storeu_pd(p10, cnot ? x11 : x10);
        _mm512_storeu_pd(p11, cnot ? x10 : x11);
    }
}

// m on qubit t (>= 2) by its shape.
template <int S>
VQ_AVX512 void single512(double* a, int n, int t, const M5& m) {
    const index_t s = index_t(1) << t, mk = s - 1, count = index_t(1) << (n - 1);
    for (index_t k = 0; k < count; k += 8) {  // two groups of four pairs per step
        double* p0 = a + 2 * (((k & ~mk) << 1) | (k & mk));
        double* q0 = a + 2 * ((((k + 4) & ~mk) << 1) | ((k + 4) & mk));
        __m512d x = _mm512_loadu_pd(p0), y = _mm512_loadu_pd(p0 + 2 * s);
        __m512d x2 = _mm512_loadu_pd(q0), y2 = _mm512_loadu_pd(q0 + 2 * s);
        apply2x2<S>(m, x, y);
        apply2x2<S>(m, x2, y2);
        _mm512_storeu_pd(p0, x);
        _mm512_storeu_pd(p0 + 2 * s, y);
        _mm512_storeu_pd(q0, x2);
        _mm512_storeu_pd(q0 + 2 * s, y2);
    }
}

template <int SA>
VQ_AVX512 void pair_b(double* a, int n, int qa, int qb, const M5& ma, const M5& mb, int sb, bool cnot) {
    switch (sb) {
        case Real: pair512<SA, Real>(a, n, qa, qb, ma, mb, cnot); return;
        case Diag: pair512<SA, Diag>(a, n, qa, qb, ma, mb, cnot); return;
        case RealDiagImagCorner: pair512<SA, RealDiagImagCorner>(a, n, qa, qb, ma, mb, cnot); return;
        default: pair512<SA, General>(a, n, qa, qb, ma, mb, cnot); return;
    }
}

// Four qubits in registers: x[j], bit b of j = block qubit b.
template <int B, int S, std::size_t... J>
VQ_AVX512 inline void one_on(__m512d* x, const M5& m, std::index_sequence<J...>) {
    // J runs over the eight indices with bit B clear
    (apply2x2<S>(m, x[((J >> B) << (B + 1)) | (J & ((1 << B) - 1))],
                 x[(((J >> B) << (B + 1)) | (J & ((1 << B) - 1))) | (1 << B)]),
     ...);
}

template <int C, int T, std::size_t... J>
VQ_AVX512 inline void cnot_on(__m512d* x, std::index_sequence<J...>) {
    // J runs over the four indices with bits C and T clear
    constexpr int lo = C < T ? C : T, hi = C < T ? T : C;
    auto idx = [](std::size_t j) {
        std::size_t i = ((j >> lo) << (lo + 1)) | (j & ((std::size_t(1) << lo) - 1));
        return ((i >> hi) << (hi + 1)) | (i & ((std::size_t(1) << hi) - 1));
    };
    (std::swap(x[idx(J) | (1 << C)], x[idx(J) | (1 << C) | (1 << T)]), ...);
}

// Amplitudes with block qubit B set multiplied by f.
VQ_AVX512 inline void scale_by(__m512d& v, const CF5& f) { v = _mm512_fmadd_pd(f.i, swap5(v), _mm512_mul_pd(f.r, v)); }

template <int B, std::size_t... J>
VQ_AVX512 inline void phase_on(__m512d* x, const CF5& f, std::index_sequence<J...>) {
    (scale_by(x[(((J >> B) << (B + 1)) | (J & ((1 << B) - 1))) | (1 << B)], f), ...);
}

struct Code {
    // 4 * qubit + shape for a one-qubit step; 16 + 4 * control + target for a CNOT;
    // 32 + qubit for a phase on the qubit's 1 half (factor m.f[3])
    int op;
    M5 m;
};

VQ_AVX512 void block512(double* a, int n, const int* qs, const Code* codes, int ncodes) {
    index_t off[16];
    for (int j = 0; j < 16; ++j) {
        off[j] = 0;
        for (int b = 0; b < 4; ++b)
            if (j >> b & 1) off[j] += index_t(2) << qs[b];
    }
    int sorted[4] = {qs[0], qs[1], qs[2], qs[3]};
    std::sort(sorted, sorted + 4);
    const index_t count = index_t(1) << (n - 4);
    for (index_t k = 0; k < count; k += 4) {
        index_t i = k;
        for (int b = 0; b < 4; ++b) {
            const index_t mk = (index_t(1) << sorted[b]) - 1;
            i = ((i & ~mk) << 1) | (i & mk);
        }
        double* p = a + 2 * i;
        __m512d x[16];
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) x[j] = _mm512_loadu_pd(p + off[j]);
        for (int s = 0; s < ncodes; ++s) {
            const Code& c = codes[s];
            constexpr auto e8 = std::make_index_sequence<8>{};
            constexpr auto e4 = std::make_index_sequence<4>{};
            switch (c.op) {
#define VQ_ONE(b)                                                              \
    case 4 * b + Real: one_on<b, Real>(x, c.m, e8); break;                     \
    case 4 * b + Diag: one_on<b, Diag>(x, c.m, e8); break;                     \
    case 4 * b + RealDiagImagCorner: one_on<b, RealDiagImagCorner>(x, c.m, e8); break; \
    case 4 * b + General: one_on<b, General>(x, c.m, e8); break;
                VQ_ONE(0) VQ_ONE(1) VQ_ONE(2) VQ_ONE(3)
#undef VQ_ONE
#define VQ_CX(c, t) \
    case 16 + 4 * c + t: cnot_on<c, t>(x, e4); break;
                VQ_CX(0, 1) VQ_CX(0, 2) VQ_CX(0, 3) VQ_CX(1, 0) VQ_CX(1, 2) VQ_CX(1, 3)
                VQ_CX(2, 0) VQ_CX(2, 1) VQ_CX(2, 3) VQ_CX(3, 0) VQ_CX(3, 1) VQ_CX(3, 2)
#undef VQ_CX
                case 32: phase_on<0>(x, c.m.f[3], e8); break;
                case 33: phase_on<1>(x, c.m.f[3], e8); break;
                case 34: phase_on<2>(x, c.m.f[3], e8); break;
                case 35: phase_on<3>(x, c.m.f[3], e8); break;
                default: break;
            }
        }
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) _mm512_storeu_pd(p + off[j], x[j]);
    }
}

#endif

}  // namespace

struct Block {
    int qs[4];
    int count = 0;
    std::unique_ptr<char[]> mem;  // the codes, on a 64-byte boundary (they hold vector registers)
#ifdef VQ_VEC
    const Code* codes() const {
        return reinterpret_cast<const Code*>((reinterpret_cast<std::uintptr_t>(mem.get()) + 63) & ~std::uintptr_t(63));
    }
#endif
};

std::shared_ptr<const Block> make_block(const int* qs, const std::vector<Step>& steps, cplx* phase) {
#ifdef VQ_VEC
    if (!cpu512()) return nullptr;
    for (int b = 0; b < 4; ++b) {
        if (qs[b] < 2) return nullptr;
        for (int c = 0; c < b; ++c)
            if (qs[b] == qs[c]) return nullptr;
    }
    for (const Step& st : steps)
        if (st.kind == Step::Phase || st.kind == Step::Two || st.kind == Step::Ccx || st.a < 0 || st.a > 3 || (st.kind == Step::Cnot && (st.b < 0 || st.b > 3 || st.b == st.a))) return nullptr;
    auto b = std::make_shared<Block>();
    std::copy(qs, qs + 4, b->qs);
    b->count = int(steps.size());
    b->mem.reset(new char[sizeof(Code) * steps.size() + 64]);
    Code* codes = const_cast<Code*>(b->codes());
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& st = steps[k];
        const int shape = st.kind == Step::One ? shape_of(st.m) : -1;
        if (phase && shape == Diag && st.m[0] != 0.0) {
            *phase *= st.m[0];
            new (codes + k) Code{32 + st.a, m5(Mat2{1.0, 0.0, 0.0, st.m[3] / st.m[0]})};
        } else if (st.kind == Step::One)
            new (codes + k) Code{4 * st.a + shape, m5(st.m)};
        else
            new (codes + k) Code{16 + 4 * st.a + st.b, m5(Mat2{})};
    }
    return b;
#else
    (void)qs, (void)steps, (void)phase;
    return nullptr;
#endif
}

void block4(cplx* a, int n, const Block& b) {
#ifdef VQ_VEC
    block512(reinterpret_cast<double*>(a), n, b.qs, b.codes(), b.count);
#else
    (void)a, (void)n, (void)b;
#endif
}

bool pair(cplx* a, int n, int qa, int qb, const Mat2& ma, const Mat2& mb, bool cnot) {
#ifdef VQ_VEC
    if (!cpu512() || qa == qb || qa < 2 || qb < 2 || qa >= n || qb >= n) return false;
    const M5 fa = m5(ma), fb = m5(mb);
    const int sa = shape_of(ma), sb = shape_of(mb);
    double* d = reinterpret_cast<double*>(a);
    switch (sa) {
        case Real: pair_b<Real>(d, n, qa, qb, fa, fb, sb, cnot); break;
        case Diag: pair_b<Diag>(d, n, qa, qb, fa, fb, sb, cnot); break;
        case RealDiagImagCorner: pair_b<RealDiagImagCorner>(d, n, qa, qb, fa, fb, sb, cnot); break;
        default: pair_b<General>(d, n, qa, qb, fa, fb, sb, cnot); break;
    }
    return true;
#else
    (void)a, (void)n, (void)qa, (void)qb, (void)ma, (void)mb, (void)cnot;
    return false;
#endif
}

#ifdef VQ_VEC
namespace {
template <bool In>
VQ_AVX512 void move_rows512(cplx* chunk, cplx* big, const index_t* row_off, index_t rows, index_t len) {
    double* c = reinterpret_cast<double*>(chunk);
    for (index_t v = 0; v < rows; ++v, c += 2 * len) {
        double* b = reinterpret_cast<double*>(big + row_off[v]);
        for (index_t k = 0; k < 2 * len; k += 8) {
            if (In)
                _mm512_storeu_pd(c + k, _mm512_loadu_pd(b + k));
            else
                _mm512_storeu_pd(b + k, _mm512_loadu_pd(c + k));
        }
    }
}
}  // namespace
#endif

void gather(cplx* chunk, const cplx* src, const index_t* row_off, index_t rows, index_t len) {
#ifdef VQ_VEC
    if (len >= 4 && cpu512()) return move_rows512<true>(chunk, const_cast<cplx*>(src), row_off, rows, len);
#endif
    for (index_t v = 0; v < rows; ++v) std::copy(src + row_off[v], src + row_off[v] + len, chunk + v * len);
}

void scatter(cplx* dst, const cplx* chunk, const index_t* row_off, index_t rows, index_t len) {
#ifdef VQ_VEC
    if (len >= 4 && cpu512()) return move_rows512<false>(const_cast<cplx*>(chunk), dst, row_off, rows, len);
#endif
    for (index_t v = 0; v < rows; ++v) std::copy(chunk + v * len, chunk + (v + 1) * len, dst + row_off[v]);
}

int shape_of(const Mat2& m) {
    if (m[1] == 0.0 && m[2] == 0.0) return Diag;
    if (m[0].imag() == 0.0 && m[1].imag() == 0.0 && m[2].imag() == 0.0 && m[3].imag() == 0.0) return Real;
    if (m[0].imag() == 0.0 && m[3].imag() == 0.0 && m[1].real() == 0.0 && m[2].real() == 0.0)
        return RealDiagImagCorner;
    return General;
}

bool split_available() {
#ifdef VQ_VEC
    return cpu512();
#else
    return false;
#endif
}

bool set_wide(bool on) {
#ifdef VQ_VEC
    return g_wide.exchange(on);
#else
    (void)on;
    return false;
#endif
}

std::vector<std::size_t> tile_order(const std::vector<index_t>& touch, const std::vector<char>& fixed, index_t low,
                                    int high_cap) {
    // Items looked at per group beyond its first (bounds the work on long lists).
    constexpr std::size_t kWindow = 4096;
    const std::size_t n = touch.size();
    std::vector<std::size_t> order;
    order.reserve(n);
    std::vector<char> done(n, 0);
    index_t all = 0;
    for (index_t t : touch) all |= t;
    std::size_t first = 0;
    while (first < n) {
        order.push_back(first);
        done[first] = 1;
        if (!fixed[first]) {
            index_t high = touch[first] & ~low, blocked = 0;
            std::size_t seen = 0;
            for (std::size_t i = first + 1; i < n && seen < kWindow && (blocked & all) != all; ++i) {
                if (done[i]) continue;
                ++seen;
                const index_t t = touch[i], hi = high | (t & ~low);
                if (fixed[i] || (t & blocked) || __builtin_popcountll(hi) > high_cap) {
                    blocked |= t;  // later items on these qubits wait for it
                    continue;
                }
                order.push_back(i);
                done[i] = 1;
                high = hi;
            }
        }
        while (first < n && done[first]) ++first;
    }
    return order;
}

bool dense2(cplx* a, int n, int q0, int q1, const Mat4& m) {
#ifdef VQ_VEC
    if (!cpu_ok() || n < 2 || q0 == q1) return false;
    Mat4 w = m;
    if (q0 > q1) {  // make bit 0 of the matrix index the lower qubit
        std::swap(q0, q1);
        auto sw = [](int i) { return ((i & 1) << 1) | ((i >> 1) & 1); };
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) w[sw(r) * 4 + sw(c)] = m[r * 4 + c];
    }
    double* d = reinterpret_cast<double*>(a);
    if (q0 >= 2 && n >= 4 && cpu512())
        d2_wide512(d, n, q0, q1, w);
    else if (q1 == 1 && n >= 2 && cpu512())
        d2_01_512(d, n, w);
    else if (q1 >= 2 && n >= 3 && cpu512())
        q0 == 0 ? d2_low512<0>(d, n, q1, w) : d2_low512<1>(d, n, q1, w);
    else if (q0 == 0)
        d2_q0(d, n, q1, w);
    else
        d2_wide(d, n, q0, q1, w);
    return true;
#else
    (void)a, (void)n, (void)q0, (void)q1, (void)m;
    return false;
#endif
}

bool dense1(cplx* a, int n, int t, const Mat2& m) {
#ifdef VQ_VEC
    if (!cpu_ok() || n < 1) return false;
    double* d = reinterpret_cast<double*>(a);
    if (t >= 2 && n >= 4 && cpu512()) {
        const M5 f = m5(m);
        switch (shape_of(m)) {
            case Real: single512<Real>(d, n, t, f); break;
            case Diag: single512<Diag>(d, n, t, f); break;
            case RealDiagImagCorner: single512<RealDiagImagCorner>(d, n, t, f); break;
            default: single512<General>(d, n, t, f); break;
        }
    }
    else if (t < 2 && n >= 2 && cpu512())
        t == 0 ? d1_low512<0>(d, n, m) : d1_low512<1>(d, n, m);
    else if (t == 0)
        d1_q0(d, n, m);
    else if (n >= 2)
        d1_wide(d, n, t, m);
    else
        return false;
    return true;
#else
    (void)a, (void)n, (void)t, (void)m;
    return false;
#endif
}

}  // namespace vtile
}  // namespace velqor

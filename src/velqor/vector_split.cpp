// Register blocks on buffers in split layout (8 real parts, then the same 8
// amplitudes' imaginary parts): qubits 0-2 are the lanes of a register, three
// more qubits index eight register pairs, and a sequence of steps is applied
// to the 64 amplitudes while they stay in registers.
#include "vector_tiles.hpp"

#include "complex_simd.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VQ_SPLIT 1
#include <immintrin.h>
#endif

namespace velqor {
namespace vector_tiles {

namespace {

#ifdef VQ_SPLIT

// Step codes. B: register bit (block qubit - 3), L: lane qubit, S: shape.
enum : int {
    kRegOne = 0,     // + 4 * B + S
    kRegPhase = 12,  // + B: factor on the qubit's 1 half
    kRegX = 15,      // + B
    kLaneOne = 18,   // + 4 * L + S
    kLaneX = 30,     // + L
    kCnot = 36,      // + 6 * control + target
    kPhase2 = 72,    // + 6 * a + b, a < b
    kRegScaled = 108,   // + 8 * B + 2 * form + (sign < 0)
    kLaneScaled = 132,  // + 4 * L + form
    kTwo = 144,         // + 6 * a + b, a < b: a dense 4x4 on block qubits a and b
    kCcx = 180,         // + target: X under the code's lane and register masks
    kData = 186,        // no step: factors of the code before it
};

// A real or imaginary-corner matrix with a factor k taken out so that one
// coefficient of each row is 1 or -1 (the sign on the second row): each output
// takes one multiply-add. A: k = m[0] (x' = x + ..); B: k = m[1] (x' = y + ..).
enum Form { RealA = 0, RealB = 1, CornerA = 2, CornerB = 3 };

struct alignas(64) Code {
    int op;
    unsigned lanes, regs;         // kCcx: lanes and register bits of the controls
    alignas(64) double v[8][8];  // factors, by the code's kind (a register each, on a cache line)
};

using V = simd::v8d;  // __m512d without its attributes, so it may be a template argument
using simd::Cx;
using simd::Im;
using simd::Re;
using simd::mac;
using simd::mul;

// Factors are read from the code where they are used: held in registers across
// a step's loop, they would push the block's amplitudes out of theirs.
#define VQ_RELOAD() asm volatile("" ::: "memory")
// A step's factor loader for a shared row, compiled for the step's instruction
// set: the row calls it for each factor where it uses the factor.
#define VQ_FACTOR __attribute__((target("avx512f")))

VQ_AVX512 inline V ld(const double* p) { return _mm512_loadu_pd(p); }

// The amplitude in lane j moved to lane j ^ (1 << L).
template <int L>
VQ_AVX512 inline V flip(V x) {
    if constexpr (L == 0) return _mm512_permute_pd(x, 0x55);
    else if constexpr (L == 1) return _mm512_permutex_pd(x, 0x4E);
    else return _mm512_shuffle_f64x2(x, x, 0x4E);
}

// Register index of the k-th of the 4 pairs (x: bit B clear, partner bit B set).
template <int B>
constexpr int pair_lo(int k) {
    return ((k >> B) << (B + 1)) | (k & ((1 << B) - 1));
}

// m on register bit B by its shape (factors broadcast: v[0..7] as below).
template <int B, int S>
VQ_AVX512 inline void reg_one(V* re, V* im, const Code& c) {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const int i = pair_lo<B>(k), j = i | (1 << B);
        const V xr = re[i], xi = im[i], yr = re[j], yi = im[j];
        if constexpr (S == General) {  // v: a.re a.im b.re b.im c.re c.im d.re d.im
            simd::row2(Cx<V>{ld(c.v[0]), ld(c.v[1])}, Cx<V>{ld(c.v[2]), ld(c.v[3])}, xr, xi, yr, yi, re[i], im[i]);
            simd::row2(Cx<V>{ld(c.v[4]), ld(c.v[5])}, Cx<V>{ld(c.v[6]), ld(c.v[7])}, xr, xi, yr, yi, re[j], im[j]);
        } else if constexpr (S == Real) {  // v: a b c d
            simd::row2(Re<V>{ld(c.v[0])}, Re<V>{ld(c.v[1])}, xr, xi, yr, yi, re[i], im[i]);
            simd::row2(Re<V>{ld(c.v[2])}, Re<V>{ld(c.v[3])}, xr, xi, yr, yi, re[j], im[j]);
        } else if constexpr (S == RealDiagImagCorner) {  // v: a, b.im, c.im, d
            simd::row2(Re<V>{ld(c.v[0])}, Im<V>{ld(c.v[1])}, xr, xi, yr, yi, re[i], im[i]);
            simd::row2(Re<V>{ld(c.v[3])}, Im<V>{ld(c.v[2])}, yr, yi, xr, xi, re[j], im[j]);
        } else {  // Diag, v: a.re a.im d.re d.im
            mul(Cx<V>{ld(c.v[0]), ld(c.v[1])}, xr, xi, re[i], im[i]);
            mul(Cx<V>{ld(c.v[2]), ld(c.v[3])}, yr, yi, re[j], im[j]);
        }
    }
}

template <int B>
VQ_AVX512 inline void reg_phase(V* re, V* im, const Code& c) {
    const Cx<V> f{ld(c.v[0]), ld(c.v[1])};
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const int j = pair_lo<B>(k) | (1 << B);
        mul(f, re[j], im[j], re[j], im[j]);
    }
}

template <int B>
VQ_AVX512 inline void reg_x(V* re, V* im) {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const int i = pair_lo<B>(k), j = i | (1 << B);
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
    }
}

// Scaled form F on register bit B (v[0] = p, v[1] = q, below); Neg: the
// second row's unit coefficient is -1.
template <int B, int F, bool Neg>
VQ_AVX512 inline void reg_scaled(V* re, V* im, const Code& c) {
    const V p = ld(c.v[0]), q = ld(c.v[1]);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const int i = pair_lo<B>(k), j = i | (1 << B);
        const V xr = re[i], xi = im[i], yr = re[j], yi = im[j];
        if constexpr (F == RealA) {  // x' = x + p y, y' = q x +- y
            mac(Re<V>{p}, yr, yi, re[i], im[i]);
            mac<Neg>(Re<V>{q}, xr, xi, re[j], im[j]);
        } else if constexpr (F == RealB) {  // x' = p x + y, y' = +-x + q y
            re[i] = yr, im[i] = yi, re[j] = xr, im[j] = xi;
            mac(Re<V>{p}, xr, xi, re[i], im[i]);
            mac<Neg>(Re<V>{q}, yr, yi, re[j], im[j]);
        } else if constexpr (F == CornerA) {  // x' = x + i p y, y' = i q x +- y
            mac(Im<V>{p}, yr, yi, re[i], im[i]);
            mac<Neg>(Im<V>{q}, xr, xi, re[j], im[j]);
        } else {  // CornerB: x' = y - i p x, y' = +-x - i q y
            re[i] = yr, im[i] = yi, re[j] = xr, im[j] = xi;
            mac(Im<V>{-p}, xr, xi, re[i], im[i]);
            mac<Neg>(Im<V>{-q}, yr, yi, re[j], im[j]);
        }
    }
}

// Scaled form F on lane qubit L, unit coefficients +1 (v[0]: per-lane factor).
template <int L, int F>
VQ_AVX512 inline void lane_scaled(V* re, V* im, const Code& c) {
    const V f = ld(c.v[0]);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        const V xr = re[j], xi = im[j], pr = flip<L>(xr), pi = flip<L>(xi);
        if constexpr (F == RealA) {  // x + f p
            mac(Re<V>{f}, pr, pi, re[j], im[j]);
        } else if constexpr (F == RealB) {  // p + f x
            re[j] = pr, im[j] = pi;
            mac(Re<V>{f}, xr, xi, re[j], im[j]);
        } else if constexpr (F == CornerA) {  // x + i f p
            mac(Im<V>{f}, pr, pi, re[j], im[j]);
        } else {  // p - i f x
            re[j] = pr, im[j] = pi;
            mac(Im<V>{-f}, xr, xi, re[j], im[j]);
        }
    }
}

// m on lane qubit L: factors per lane for the lane itself (d) and its partner (o).
template <int L, int S>
VQ_AVX512 inline void lane_one(V* re, V* im, const Code& c) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        if constexpr (S == Diag) {  // v: d.re d.im
            mul(Cx<V>{ld(c.v[0]), ld(c.v[1])}, re[j], im[j], re[j], im[j]);
        } else {
            const V xr = re[j], xi = im[j], pr = flip<L>(xr), pi = flip<L>(xi);
            if constexpr (S == General)  // v: d.re d.im o.re o.im
                simd::row2(Cx<V>{ld(c.v[0]), ld(c.v[1])}, Cx<V>{ld(c.v[2]), ld(c.v[3])}, xr, xi, pr, pi, re[j], im[j]);
            else if constexpr (S == Real)  // v: d o
                simd::row2(Re<V>{ld(c.v[0])}, Re<V>{ld(c.v[1])}, xr, xi, pr, pi, re[j], im[j]);
            else  // RealDiagImagCorner, v: d, o.im
                simd::row2(Re<V>{ld(c.v[0])}, Im<V>{ld(c.v[1])}, xr, xi, pr, pi, re[j], im[j]);
        }
    }
}

template <int L>
VQ_AVX512 inline void lane_x(V* re, V* im) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) re[j] = flip<L>(re[j]), im[j] = flip<L>(im[j]);
}

// Lanes with bit L set.
constexpr __mmask8 lane_mask(int L) { return L == 0 ? 0xAA : L == 1 ? 0xCC : 0xF0; }

// CNOT with control C and target T (block qubits).
template <int C, int T>
VQ_AVX512 inline void cnot(V* re, V* im) {
    if constexpr (C >= 3 && T >= 3) {
        constexpr int cb = 1 << (C - 3), tb = 1 << (T - 3);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            if ((j & cb) && !(j & tb)) std::swap(re[j], re[j | tb]), std::swap(im[j], im[j | tb]);
    } else if constexpr (C < 3 && T >= 3) {
        constexpr __mmask8 m = lane_mask(C);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int i = pair_lo<T - 3>(k), j = i | (1 << (T - 3));
            const V xr = re[i], xi = im[i];
            re[i] = _mm512_mask_blend_pd(m, xr, re[j]);
            im[i] = _mm512_mask_blend_pd(m, xi, im[j]);
            re[j] = _mm512_mask_blend_pd(m, re[j], xr);
            im[j] = _mm512_mask_blend_pd(m, im[j], xi);
        }
    } else if constexpr (C >= 3 && T < 3) {
        constexpr int cb = 1 << (C - 3);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            if (j & cb) re[j] = flip<T>(re[j]), im[j] = flip<T>(im[j]);
    } else {
        // lane i takes lane i ^ (1 << T) where bit C of i is set
        const __m512i idx = _mm512_set_epi64(7 >> C & 1 ? 7 ^ (1 << T) : 7, 6 >> C & 1 ? 6 ^ (1 << T) : 6,
                                             5 >> C & 1 ? 5 ^ (1 << T) : 5, 4 >> C & 1 ? 4 ^ (1 << T) : 4,
                                             3 >> C & 1 ? 3 ^ (1 << T) : 3, 2 >> C & 1 ? 2 ^ (1 << T) : 2,
                                             1 >> C & 1 ? 1 ^ (1 << T) : 1, 0);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            re[j] = _mm512_permutexvar_pd(idx, re[j]), im[j] = _mm512_permutexvar_pd(idx, im[j]);
    }
}

// Factor (per lane, v[0], v[1]) on the registers whose bits of A and B (block
// qubits, A < B) above the lanes are set.
template <int A, int B>
VQ_AVX512 inline void phase2(V* re, V* im, const Code& c) {
    constexpr int rm = ((1 << A) | (1 << B)) >> 3;
    const Cx<V> f{ld(c.v[0]), ld(c.v[1])};
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
        if ((j & rm) == rm) mul(f, re[j], im[j], re[j], im[j]);
}

// The amplitude in lane j moved to lane j ^ (1 << A) ^ (1 << B).
template <int A, int B>
VQ_AVX512 inline V flip2(V x) {
    return flip<A>(flip<B>(x));
}

// Factor row k of a code and the data codes after it.
VQ_AVX512 inline const double* vec(const Code& c, int k) { return (&c)[k >> 3].v[k & 7]; }

// Data codes after a dense 4x4 on block qubits A < B.
template <int A, int B>
constexpr int two_data = A < 3 && B >= 3 ? 2 : 0;

// A dense 4x4 on block qubits A < B. With a register qubit, each complex
// product takes three multiplications (simd::row3; factor parts c, c + d,
// d - c). Both above the lanes: v holds the parts of the row-major entries
// for broadcasts, and the four registers of each group mix. One lane qubit A:
// per-lane factor rows 12 pb + 4 part + e (over this code and two kData codes)
// of the partner x ^ e (bit 0: lane A flipped, bit 1: register bit B) for
// outputs with bit B equal to pb. Two lane qubits: per-lane factors v[e],
// v[e + 4] (re, im) of the partner with e's bits flipping lanes A and B.
template <int A, int B>
VQ_AVX512 inline __attribute__((always_inline)) void two(V* re, V* im, const Code& c) {
    if constexpr (A >= 3) {
        constexpr int ba = 1 << (A - 3), bb = 1 << (B - 3);
        const double* m = &c.v[0][0];
        // Unrolled in full: one register index known only at run time would keep
        // the block's 64 amplitudes in memory for every step of every block.
#pragma GCC unroll 8
        for (int g = 0; g < 8; ++g) {
            if (g & (ba | bb)) continue;
            VQ_RELOAD();
            const int idx[4] = {g, g | ba, g | bb, g | ba | bb};
            V xr[4], xi[4], u[4];
            for (int k = 0; k < 4; ++k) xr[k] = re[idx[k]], xi[k] = im[idx[k]], u[k] = xr[k] + xi[k];
#pragma GCC unroll 4
            for (int r = 0; r < 4; ++r) {
                const double* mr = m + 12 * r;
                simd::row3<4>([mr](int k, int part) VQ_FACTOR { return _mm512_set1_pd(mr[3 * k + part]); }, xr, xi, u,
                              re[idx[r]], im[idx[r]]);
            }
        }
    } else if constexpr (B >= 3) {
        constexpr int bb = 1 << (B - 3);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            VQ_RELOAD();
            const int i = pair_lo<B - 3>(k), j = i | bb;
            const V xr[4] = {re[i], flip<A>(re[i]), re[j], flip<A>(re[j])};
            const V xi[4] = {im[i], flip<A>(im[i]), im[j], flip<A>(im[j])};
            V xu[4];
            for (int e = 0; e < 4; ++e) xu[e] = xr[e] + xi[e];
#pragma GCC unroll 2
            for (int pb = 0; pb < 2; ++pb) {
                V pr[4], pi[4], pu[4];
#pragma GCC unroll 4
                for (int e = 0; e < 4; ++e) {
                    const int src = (e & 1) | ((((e >> 1) ^ pb) & 1) << 1);  // partner's input
                    pr[e] = xr[src], pi[e] = xi[src], pu[e] = xu[src];
                }
                simd::row3<4>([&c, pb](int e, int part) VQ_FACTOR { return ld(vec(c, 12 * pb + 4 * part + e)); }, pr,
                              pi, pu, pb ? re[j] : re[i], pb ? im[j] : im[i]);
            }
        }
    } else {
        const Cx<V> f[4] = {{ld(c.v[0]), ld(c.v[4])}, {ld(c.v[1]), ld(c.v[5])}, {ld(c.v[2]), ld(c.v[6])}, {ld(c.v[3]), ld(c.v[7])}};
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            const V xr[4] = {re[j], flip<A>(re[j]), flip<B>(re[j]), flip2<A, B>(re[j])};
            const V xi[4] = {im[j], flip<A>(im[j]), flip<B>(im[j]), flip2<A, B>(im[j])};
            simd::row<4>([&f](int e) VQ_FACTOR { return f[e]; }, xr, xi, re[j], im[j]);
        }
    }
}

// X on block qubit T where the controls are set: lanes in c.lanes, registers
// holding every bit of c.regs.
template <int T>
VQ_AVX512 inline void ccx(V* re, V* im, const Code& c) {
    const __mmask8 m = __mmask8(c.lanes);
    const int rm = int(c.regs);
    if constexpr (T >= 3) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int i = pair_lo<T - 3>(k), j = i | (1 << (T - 3));
            if ((i & rm) != rm) continue;
            const V xr = re[i], xi = im[i];
            re[i] = _mm512_mask_blend_pd(m, xr, re[j]);
            im[i] = _mm512_mask_blend_pd(m, xi, im[j]);
            re[j] = _mm512_mask_blend_pd(m, re[j], xr);
            im[j] = _mm512_mask_blend_pd(m, im[j], xi);
        }
    } else {
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            if ((j & rm) != rm) continue;
            re[j] = _mm512_mask_blend_pd(m, re[j], flip<T>(re[j]));
            im[j] = _mm512_mask_blend_pd(m, im[j], flip<T>(im[j]));
        }
    }
}

VQ_AVX512 void split512(double* a, int n, const int* qs, const Code* codes, int ncodes, index_t skip) {
    // Group g holds amplitudes 8g..8g+7 at doubles 16g (real parts) and 16g + 8.
    index_t off[8], holes = 0;
    for (int j = 0; j < 8; ++j) {
        off[j] = 0;
        for (int b = 0; b < 3; ++b)
            if (j >> b & 1) off[j] += index_t(16) << (qs[b] - 3);
    }
    for (int b = 0; b < 3; ++b) holes |= index_t(1) << (qs[b] - 3);
    holes |= skip >> 3;
    const index_t groups = index_t(1) << (n - 3);
    const Code* const end = codes + ncodes;
    // g runs over the groups with the block's register bits and those of `skip` clear.
    for (index_t g = 0; g < groups; g = ((g | holes) + 1) & ~holes) {
        double* p = a + 16 * g;
        // The offsets are read from memory where used, not held in registers across the steps.
        const index_t* o = off;
        asm volatile("" : "+r"(o));
        V re[8], im[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) re[j] = _mm512_loadu_pd(p + o[j]), im[j] = _mm512_loadu_pd(p + o[j] + 8);
        for (const Code* cp = codes; cp < end; ++cp) {
            const Code& c = *cp;
            switch (c.op) {
#define VQ_REG(b)                                                                       \
    case kRegOne + 4 * b + General: reg_one<b, General>(re, im, c); break;              \
    case kRegOne + 4 * b + Real: reg_one<b, Real>(re, im, c); break;                    \
    case kRegOne + 4 * b + Diag: reg_one<b, Diag>(re, im, c); break;                    \
    case kRegOne + 4 * b + RealDiagImagCorner: reg_one<b, RealDiagImagCorner>(re, im, c); break; \
    case kRegPhase + b: reg_phase<b>(re, im, c); break;                                 \
    case kRegX + b: reg_x<b>(re, im); break;                                            \
    case kLaneOne + 4 * b + General: lane_one<b, General>(re, im, c); break;            \
    case kLaneOne + 4 * b + Real: lane_one<b, Real>(re, im, c); break;                  \
    case kLaneOne + 4 * b + Diag: lane_one<b, Diag>(re, im, c); break;                  \
    case kLaneOne + 4 * b + RealDiagImagCorner: lane_one<b, RealDiagImagCorner>(re, im, c); break; \
    case kLaneX + b: lane_x<b>(re, im); break;
                VQ_REG(0) VQ_REG(1) VQ_REG(2)
#undef VQ_REG
#define VQ_SC(b)                                                                                 \
    case kRegScaled + 8 * b + 2 * RealA: reg_scaled<b, RealA, false>(re, im, c); break;           \
    case kRegScaled + 8 * b + 2 * RealA + 1: reg_scaled<b, RealA, true>(re, im, c); break;        \
    case kRegScaled + 8 * b + 2 * RealB: reg_scaled<b, RealB, false>(re, im, c); break;           \
    case kRegScaled + 8 * b + 2 * RealB + 1: reg_scaled<b, RealB, true>(re, im, c); break;        \
    case kRegScaled + 8 * b + 2 * CornerA: reg_scaled<b, CornerA, false>(re, im, c); break;       \
    case kRegScaled + 8 * b + 2 * CornerA + 1: reg_scaled<b, CornerA, true>(re, im, c); break;    \
    case kRegScaled + 8 * b + 2 * CornerB: reg_scaled<b, CornerB, false>(re, im, c); break;       \
    case kRegScaled + 8 * b + 2 * CornerB + 1: reg_scaled<b, CornerB, true>(re, im, c); break;    \
    case kLaneScaled + 4 * b + RealA: lane_scaled<b, RealA>(re, im, c); break;                    \
    case kLaneScaled + 4 * b + RealB: lane_scaled<b, RealB>(re, im, c); break;                    \
    case kLaneScaled + 4 * b + CornerA: lane_scaled<b, CornerA>(re, im, c); break;                \
    case kLaneScaled + 4 * b + CornerB: lane_scaled<b, CornerB>(re, im, c); break;
                VQ_SC(0) VQ_SC(1) VQ_SC(2)
#undef VQ_SC
#define VQ_CX(c, t) \
    case kCnot + 6 * c + t: cnot<c, t>(re, im); break;
#define VQ_CX_ROW(c) VQ_CX(c, 0) VQ_CX(c, 1) VQ_CX(c, 2) VQ_CX(c, 3) VQ_CX(c, 4) VQ_CX(c, 5)
                VQ_CX_ROW(0) VQ_CX_ROW(1) VQ_CX_ROW(2) VQ_CX_ROW(3) VQ_CX_ROW(4) VQ_CX_ROW(5)
#undef VQ_CX_ROW
#undef VQ_CX
#define VQ_PH(x, y) \
    case kPhase2 + 6 * x + y: phase2<x, y>(re, im, c); break;
                VQ_PH(0, 1) VQ_PH(0, 2) VQ_PH(0, 3) VQ_PH(0, 4) VQ_PH(0, 5) VQ_PH(1, 2) VQ_PH(1, 3) VQ_PH(1, 4)
                VQ_PH(1, 5) VQ_PH(2, 3) VQ_PH(2, 4) VQ_PH(2, 5) VQ_PH(3, 4) VQ_PH(3, 5) VQ_PH(4, 5)
#undef VQ_PH
#define VQ_TWO(x, y)                 \
    case kTwo + 6 * x + y:           \
        two<x, y>(re, im, c);        \
        cp += two_data<x, y>;        \
        break;
                VQ_TWO(0, 1) VQ_TWO(0, 2) VQ_TWO(0, 3) VQ_TWO(0, 4) VQ_TWO(0, 5) VQ_TWO(1, 2) VQ_TWO(1, 3)
                VQ_TWO(1, 4) VQ_TWO(1, 5) VQ_TWO(2, 3) VQ_TWO(2, 4) VQ_TWO(2, 5) VQ_TWO(3, 4) VQ_TWO(3, 5)
                VQ_TWO(4, 5)
#undef VQ_TWO
                case kCcx + 0: ccx<0>(re, im, c); break;
                case kCcx + 1: ccx<1>(re, im, c); break;
                case kCcx + 2: ccx<2>(re, im, c); break;
                case kCcx + 3: ccx<3>(re, im, c); break;
                case kCcx + 4: ccx<4>(re, im, c); break;
                case kCcx + 5: ccx<5>(re, im, c); break;
                default: break;
            }
        }
        // The block's addresses are worked out again rather than held across the steps.
        asm volatile("" : "+r"(p), "+r"(o));
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) _mm512_storeu_pd(p + o[j], re[j]), _mm512_storeu_pd(p + o[j] + 8, im[j]);
    }
}

template <bool In>
VQ_AVX512 void move_split(double* c, double* b0, const index_t* row_off, index_t rows, index_t len) {
    const __m512i ire = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), iim = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    const __m512i ilo = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), ihi = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    for (index_t v = 0; v < rows; ++v, c += 2 * len) {
        double* b = b0 + 2 * row_off[v];
        // the next row lies elsewhere in the state: fetched while this one moves
        const char* nb = reinterpret_cast<const char*>(b0 + 2 * row_off[v + 1 < rows ? v + 1 : v]);
        for (index_t k = 0; k < 2 * len; k += 16) {
            _mm_prefetch(nb + 8 * k, In ? _MM_HINT_T0 : _MM_HINT_ET0);
            _mm_prefetch(nb + 8 * k + 64, In ? _MM_HINT_T0 : _MM_HINT_ET0);
            if (In) {
                const V x = _mm512_loadu_pd(b + k), y = _mm512_loadu_pd(b + k + 8);
                _mm512_storeu_pd(c + k, _mm512_permutex2var_pd(x, ire, y));
                _mm512_storeu_pd(c + k + 8, _mm512_permutex2var_pd(x, iim, y));
            } else {
                const V r = _mm512_loadu_pd(c + k), i = _mm512_loadu_pd(c + k + 8);
                _mm512_storeu_pd(b + k, _mm512_permutex2var_pd(r, ilo, i));
                _mm512_storeu_pd(b + k + 8, _mm512_permutex2var_pd(r, ihi, i));
            }
        }
    }
}

#endif

}  // namespace

struct SplitBlock {
    int qs[3];
#ifdef VQ_SPLIT
    std::vector<Code> codes;
#endif
};

#ifdef VQ_SPLIT
namespace {

// Per-lane factor: f1 on lanes with bit L set, f0 on the others.
void lanes_of(double* re, double* im, int L, cplx f0, cplx f1) {
    for (int j = 0; j < 8; ++j) {
        const cplx f = j >> L & 1 ? f1 : f0;
        re[j] = f.real(), im[j] = f.imag();
    }
}

void fill(double* v, double x) {
    for (int j = 0; j < 8; ++j) v[j] = x;
}

// The scaled form of a real or imaginary-corner matrix: the factor k taken out,
// p and q (per row), the sign of the second row's unit coefficient. False when
// the matrix has no such form.
bool scaled_form(const Mat2& m, int shape, int& form, cplx& k, double& p, double& q, bool& neg) {
    auto bounded = [&] { return std::abs(p) <= 1.0 && std::abs(q) <= 1.0; };
    if (shape == Real) {
        const double a = m[0].real(), b = m[1].real(), c = m[2].real(), d = m[3].real();
        if (a != 0.0 && std::abs(a) >= std::abs(b) && std::abs(d) == std::abs(a)) {
            form = RealA, k = a, p = b / a, q = c / a, neg = d != a;
            return bounded();
        }
        if (b != 0.0 && std::abs(c) == std::abs(b)) {
            form = RealB, k = b, p = a / b, q = d / b, neg = c != b;
            return bounded();
        }
    } else if (shape == RealDiagImagCorner) {  // [[a, i b], [i c, d]]
        const double a = m[0].real(), b = m[1].imag(), c = m[2].imag(), d = m[3].real();
        if (a != 0.0 && std::abs(a) >= std::abs(b) && std::abs(d) == std::abs(a)) {
            form = CornerA, k = a, p = b / a, q = c / a, neg = d != a;
            return bounded();
        }
        if (b != 0.0 && std::abs(c) == std::abs(b)) {
            form = CornerB, k = cplx(0.0, b), p = a / b, q = d / b, neg = c != b;
            return bounded();
        }
    }
    return false;
}

// A factor k may be taken out while the product taken out stays within range:
// the amplitudes in the buffer are off by that product until it is applied.
bool room_for(const cplx* phase, cplx k) {
    const double r = std::abs(*phase * k);
    return r >= 1e-30 && r <= 1e30;
}

Code one_code(int q, const Mat2& m, cplx* phase) {
    Code c{};
    const int shape = shape_of(m);
    if (m == Mat2{0.0, 1.0, 1.0, 0.0}) {
        c.op = q < 3 ? kLaneX + q : kRegX + (q - 3);
        return c;
    }
    int form;
    cplx k;
    double fp, fq;
    bool neg;
    if (phase && scaled_form(m, shape, form, k, fp, fq, neg) && (q >= 3 || !neg) && room_for(phase, k)) {
        *phase *= k;
        if (q >= 3) {
            c.op = kRegScaled + 8 * (q - 3) + 2 * form + neg;
            fill(c.v[0], fp), fill(c.v[1], fq);
        } else {
            c.op = kLaneScaled + 4 * q + form;
            for (int j = 0; j < 8; ++j) c.v[0][j] = j >> q & 1 ? fq : fp;
        }
        return c;
    }
    if (q >= 3) {
        const int b = q - 3;
        if (shape == Diag && phase && m[0] != 0.0 && room_for(phase, m[0])) {
            *phase *= m[0];
            const cplx f = m[3] / m[0];
            c.op = kRegPhase + b;
            fill(c.v[0], f.real()), fill(c.v[1], f.imag());
            return c;
        }
        c.op = kRegOne + 4 * b + shape;
        switch (shape) {
            case General:
                for (int k = 0; k < 4; ++k) fill(c.v[2 * k], m[k].real()), fill(c.v[2 * k + 1], m[k].imag());
                break;
            case Real:
                for (int k = 0; k < 4; ++k) fill(c.v[k], m[k].real());
                break;
            case RealDiagImagCorner:
                fill(c.v[0], m[0].real()), fill(c.v[1], m[1].imag()), fill(c.v[2], m[2].imag()), fill(c.v[3], m[3].real());
                break;
            default:
                fill(c.v[0], m[0].real()), fill(c.v[1], m[0].imag()), fill(c.v[2], m[3].real()), fill(c.v[3], m[3].imag());
        }
        return c;
    }
    c.op = kLaneOne + 4 * q + shape;
    // d: the lane's own factor (m[0] or m[3]); o: its partner's (m[1] on bit-0 lanes, m[2] on bit-1 lanes)
    double dr[8], di[8], orr[8], oi[8];
    lanes_of(dr, di, q, m[0], m[3]);
    lanes_of(orr, oi, q, m[1], m[2]);
    auto put = [&](int k, const double* x) { std::copy(x, x + 8, c.v[k]); };
    switch (shape) {
        case General: put(0, dr), put(1, di), put(2, orr), put(3, oi); break;
        case Real: put(0, dr), put(1, orr); break;
        case RealDiagImagCorner: put(0, dr), put(1, oi); break;
        default: put(0, dr), put(1, di);
    }
    return c;
}

// The codes of a dense 4x4 m on block qubits qa and qb (index bit 0 = qa),
// appended to out.
void two_codes(int qa, int qb, const Mat4& m4, std::vector<Code>& out) {
    const Mat4 m = qa > qb ? swap_bits(m4) : m4;  // index bits exchanged
    if (qa > qb) std::swap(qa, qb);
    Code c{};
    c.op = kTwo + 6 * qa + qb;
    // parts c, c + d, d - c of a factor c + i d (three multiplications per product)
    auto part = [](cplx f, int k) { return k == 0 ? f.real() : k == 1 ? f.real() + f.imag() : f.imag() - f.real(); };
    if (qa >= 3) {
        double* v = &c.v[0][0];
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 3; ++k) v[3 * i + k] = part(m[i], k);
    } else if (qb >= 3) {
        Code d[3] = {c, {}, {}};
        d[1].op = d[2].op = kData;
        for (int pb = 0; pb < 2; ++pb)
            for (int k = 0; k < 3; ++k)
                for (int e = 0; e < 4; ++e)
                    for (int j = 0; j < 8; ++j) {
                        const int pa = j >> qa & 1, row = pa | pb << 1, col = (pa ^ (e & 1)) | ((pb ^ (e >> 1)) << 1);
                        const int r = 12 * pb + 4 * k + e;
                        d[r >> 3].v[r & 7][j] = part(m[4 * row + col], k);
                    }
        out.insert(out.end(), d, d + 3);
        return;
    } else {
        for (int e = 0; e < 4; ++e)
            for (int j = 0; j < 8; ++j) {
                const int row = (j >> qa & 1) | (j >> qb & 1) << 1, col = row ^ e;
                c.v[e][j] = m[4 * row + col].real();
                c.v[e + 4][j] = m[4 * row + col].imag();
            }
    }
    out.push_back(c);
}

}  // namespace
#endif

std::shared_ptr<const SplitBlock> make_split_block(const int* qs, const std::vector<Step>& steps, cplx* phase) {
#ifdef VQ_SPLIT
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    if (!avx512) return nullptr;
    for (int b = 0; b < 3; ++b) {
        if (qs[b] < 3) return nullptr;
        for (int c = 0; c < b; ++c)
            if (qs[b] == qs[c]) return nullptr;
    }
    for (const Step& st : steps) {
        if (st.a < 0 || st.a > 5 || (st.kind != Step::One && (st.b < 0 || st.b > 5 || st.b == st.a))) return nullptr;
        if (st.kind == Step::Ccx && (st.c < 0 || st.c > 5 || st.c == st.a || st.c == st.b)) return nullptr;
    }
    auto b = std::make_shared<SplitBlock>();
    std::copy(qs, qs + 3, b->qs);
    b->codes.reserve(steps.size());
    for (const Step& st : steps) {
        if (st.kind == Step::One) {
            b->codes.push_back(one_code(st.a, st.m, phase));
        } else if (st.kind == Step::Cnot) {
            Code c{};
            c.op = kCnot + 6 * st.a + st.b;
            b->codes.push_back(c);
        } else if (st.kind == Step::Two) {
            two_codes(st.a, st.b, st.m4, b->codes);
        } else if (st.kind == Step::Ccx) {
            Code c{};
            c.op = kCcx + st.b;
            c.lanes = 0xFF;
            for (int q : {st.a, st.c}) {
                if (q < 3)
                    c.lanes &= lane_mask(q);
                else
                    c.regs |= 1u << (q - 3);
            }
            b->codes.push_back(c);
        } else {
            const int lo = std::min(st.a, st.b), hi = std::max(st.a, st.b);
            Code c{};
            c.op = kPhase2 + 6 * lo + hi;
            const cplx f = st.m[3];
            for (int j = 0; j < 8; ++j) {
                // lanes where the lane qubits among lo, hi are set take f
                const bool on = (lo >= 3 || (j >> lo & 1)) && (hi >= 3 || (j >> hi & 1));
                c.v[0][j] = on ? f.real() : 1.0;
                c.v[1][j] = on ? f.imag() : 0.0;
            }
            b->codes.push_back(c);
        }
    }
    return b;
#else
    (void)qs, (void)steps, (void)phase;
    return nullptr;
#endif
}

void split_block(cplx* a, int n, const SplitBlock& b, index_t skip) {
#ifdef VQ_SPLIT
    split512(reinterpret_cast<double*>(a), n, b.qs, b.codes.data(), int(b.codes.size()), skip & ~index_t(7));
#else
    (void)a, (void)n, (void)b, (void)skip;
#endif
}

void gather_split(cplx* chunk, const cplx* src, const index_t* row_off, index_t rows, index_t len) {
#ifdef VQ_SPLIT
    move_split<true>(reinterpret_cast<double*>(chunk), reinterpret_cast<double*>(const_cast<cplx*>(src)), row_off,
                     rows, len);
#else
    (void)chunk, (void)src, (void)row_off, (void)rows, (void)len;
#endif
}

void scatter_split(cplx* dst, const cplx* chunk, const index_t* row_off, index_t rows, index_t len) {
#ifdef VQ_SPLIT
    move_split<false>(reinterpret_cast<double*>(const_cast<cplx*>(chunk)), reinterpret_cast<double*>(dst), row_off,
                      rows, len);
#else
    (void)dst, (void)chunk, (void)row_off, (void)rows, (void)len;
#endif
}

}  // namespace vector_tiles
}  // namespace velqor

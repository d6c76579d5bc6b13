/*
 * Applies one- and two-qubit complex matrices to a state vector of 2^n amplitudes stored as
 * interleaved doubles, with AVX2 (two amplitudes per register) and AVX-512 (four per register)
 * kernels chosen by isa_for. dense1 and dense2 send each call by register type and by whether the
 * qubits fall inside one register. pair, and the four-qubit blocks built by make_block and run by
 * block4, apply several operations in one pass over memory. The has_* predicates give the qubit
 * ranges each entry point handles. gather and scatter move rows between a large vector and a
 * packed chunk, and add_norms sums squared magnitudes into output slots chosen by key bits.
 */
#include "vector_tiles.hpp"

#include "complex_simd.hpp"

#include <algorithm>
#include <atomic>
#include <utility>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// VQ_VEC is defined only on x86-64 under GCC or Clang; all intrinsics and CPU probes are guarded
// by it, so other targets get the scalar copies in gather, scatter and add_norms, null blocks, and
// no-op kernels.
#define VQ_VEC 1
#include <immintrin.h>
#endif

namespace velqor {
namespace vector_tiles {

namespace {

#ifdef VQ_VEC
using simd::Factor;
using simd::v4d;
using simd::v8d;
using simd::factor;
using simd::factor_lanes;
using simd::flip_amps;
using simd::kAmps;
using simd::load;
using simd::mac;
using simd::store;
using simd::swap_parts;

// Function-local static, so the CPU is probed once on first call; AVX2 counts only when FMA is
// also present.
bool cpu_avx2() {
    static const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return ok;
}

// AVX-512F is reported only when cpu_avx2 also holds.
bool cpu_avx512() {
    static const bool ok = cpu_avx2() && __builtin_cpu_supports("avx512f");
    return ok;
}

// ---------------------------------------------------------------- dense kernels
// Each is written once over the register type V (v4d: two amplitudes,
// v8d: four) and compiled for the instruction set of its caller below.
// "In register": a qubit below log2(amplitudes per register).

template <class V>
VQ_INLINE_ALWAYS index_t zero_at(index_t k, index_t mask) {
    // Inserts a zero bit at position log2(mask + 1): bits below stay, bits at and above shift up
    // one, so a pair counter k becomes the index with that qubit clear. Example: k = 0b101, mask =
    // 0b1 gives 0b1001.
    return ((k & ~mask) << 1) | (k & mask);
}

// w (basis bit 0 = q0, bit 1 = q1) on q0 < q1, both above the register:
// every factor is a scalar.
template <class V>
VQ_INLINE_ALWAYS void dense2_far(double* a, int n, int q0, int q1, const Mat4& m) {
    // Row r of the row-major matrix sits at f[4r .. 4r + 3], the slice passed to row for output r.
    Factor<V> f[16];
    for (int k = 0; k < 16; ++k) f[k] = factor<V>(m[k]);
    const index_t s0 = index_t(1) << q0, s1 = index_t(1) << q1;
    // There are 2^(n-2) indices with both qubits clear. Stepping k by kAmps keeps each register
    // inside one group, because both qubits lie above the register's bits.
    const index_t count = index_t(1) << (n - 2);
    for (index_t k = 0; k < count; k += kAmps<V>) {
        // Bits are inserted at q0 first and then at q1. This order is valid only because q0 < q1:
        // inserting the higher bit first would shift the lower slot.
        const index_t i = zero_at<V>(zero_at<V>(k, s0 - 1), s1 - 1);
        // Pointer c has q0 as bit 0 and q1 as bit 1, matching the matrix basis; offsets double
        // because each amplitude is two doubles.
        double* p[4] = {a + 2 * i, a + 2 * (i + s0), a + 2 * (i + s1), a + 2 * (i + s0 + s1)};
        V x[4], xs[4];
        // Each input is passed to row both as loaded and in its swap_parts form, which row uses to
        // build the complex products.
        for (int c = 0; c < 4; ++c) x[c] = load<V>(p[c]), xs[c] = swap_parts(x[c]);
        V o[4];
        for (int r = 0; r < 4; ++r) o[r] = simd::row<4>(f + 4 * r, 1, x, xs);
        // Stores wait until all four rows are computed, because every output row reads all four
        // inputs.
        for (int r = 0; r < 4; ++r) store(p[r], o[r]);
    }
}

// Same-lane (d) and partner-lane (o) factors of a qubit Q in the register:
// amplitude j takes rows[j] of column own[j] and column other[j].
template <class V, int Q>
VQ_INLINE_ALWAYS void lane_factors(const cplx* m, int dim, int row_base, int col_base, int bit_in_index,
                                   Factor<V>& d, Factor<V>& o) {
    // For lane j, b is its bit Q. dd takes the column with the same bit and oo the column of the
    // partner lane j ^ (1 << Q). For a 2x2 matrix with zero bases, lanes with b = 0 get d = m[0],
    // o = m[1], and lanes with b = 1 get d = m[3], o = m[2].
    cplx dd[kAmps<V>], oo[kAmps<V>];
    for (int j = 0; j < kAmps<V>; ++j) {
        const int b = j >> Q & 1;
        const int r = row_base + (b << bit_in_index), c = col_base;
        dd[j] = m[r * dim + c + (b << bit_in_index)];
        oo[j] = m[r * dim + c + ((1 - b) << bit_in_index)];
    }
    // Used as out_j = d_j * x_j + o_j * x_(j ^ (1 << Q)).
    d = factor_lanes<V>(dd), o = factor_lanes<V>(oo);
}

// w with q0 = Q0 in the register and q1 above it.
template <int Q0, class V>
VQ_INLINE_ALWAYS void dense2_low(double* a, int n, int q1, const Mat4& w) {
    // Row and column bases of 2 * r and 2 * c pick the 2x2 sub-block for the q1 halves, since
    // matrix index bit 1 is q1; lane_factors then selects within it by the q0 bit.
    Factor<V> fd[2][2], fo[2][2];  // [output register][input register]
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) lane_factors<V, Q0>(w.data(), 4, 2 * r, 2 * c, 0, fd[r][c], fo[r][c]);
    // count is 2^(n-1), the indices with q1 clear. Each register spans kAmps consecutive indices,
    // which covers both q0 values.
    const index_t s1 = index_t(1) << q1, count = index_t(1) << (n - 1);
    for (index_t k = 0; k < count; k += kAmps<V>) {
        double* p0 = a + 2 * zero_at<V>(k, s1 - 1);
        // p0 is the q1 = 0 half and p1 the q1 = 1 half, s1 amplitudes apart.
        double* p1 = p0 + 2 * s1;
        V x[2] = {load<V>(p0), load<V>(p1)}, xs[2], px[2], pxs[2];
        for (int c = 0; c < 2; ++c) {
            xs[c] = swap_parts(x[c]);
            // px holds each lane's partner with bit Q0 toggled, the lane the fo factors pair with.
            px[c] = flip_amps<1 << Q0>(x[c]);
            pxs[c] = swap_parts(px[c]);
        }
        V out[2];
        for (int r = 0; r < 2; ++r) {
            // Output half r sums, over both input halves, the same-lane term and the partner-lane
            // term.
            V acc = simd::mul(fd[r][0], x[0], xs[0]);
            acc = mac(fo[r][0], px[0], pxs[0], acc);
            acc = mac(fd[r][1], x[1], xs[1], acc);
            out[r] = mac(fo[r][1], px[1], pxs[1], acc);
        }
        store(p0, out[0]);
        store(p1, out[1]);
    }
}

// w on qubits 0 and 1, both in a register of four amplitudes.
template <class V>
VQ_INLINE_ALWAYS void dense2_in(double* a, int n, const Mat4& w) {
    // Needs four amplitudes per register so that qubits 0 and 1 both live inside one register.
    static_assert(kAmps<V> == 4);
    Factor<V> f[4];  // f[k]: amplitude j takes amplitude j ^ k
    for (int k = 0; k < 4; ++k) {
        cplx c[4];
        // Lane j of f[k] holds w[j][j ^ k]; summing f[k] * x[j ^ k] over k gives row j of w times
        // x. Example: j = 2, k = 1 takes w[2][3] times amplitude 3.
        for (int j = 0; j < 4; ++j) c[j] = w[j * 4 + (j ^ k)];
        f[k] = factor_lanes<V>(c);
    }
    const index_t count = index_t(1) << n;
    for (index_t i = 0; i < count; i += 4) {
        double* p = a + 2 * i;
        const V x = load<V>(p), x1 = flip_amps<1>(x), x2 = flip_amps<2>(x), x3 = flip_amps<3>(x);
        V acc = simd::mul(f[0], x);
        acc = mac(f[1], x1, swap_parts(x1), acc);
        acc = mac(f[2], x2, swap_parts(x2), acc);
        store(p, mac(f[3], x3, swap_parts(x3), acc));
    }
}

// m on qubit T in the register.
template <int T, class V>
VQ_INLINE_ALWAYS void dense1_low(double* a, int n, const Mat2& m) {
    // The same-lane and partner-lane factors for qubit T, applied to every register of the vector.
    Factor<V> fd, fo;
    lane_factors<V, T>(m.data(), 2, 0, 0, 0, fd, fo);
    // All 2^n amplitudes are visited kAmps at a time, so 2^n must be at least kAmps; dense1 checks
    // n >= 2 before taking the AVX-512 path.
    const index_t count = index_t(1) << n;
    for (index_t i = 0; i < count; i += kAmps<V>) {
        double* p = a + 2 * i;
        const V x = load<V>(p), px = flip_amps<1 << T>(x);
        store(p, mac(fo, px, swap_parts(px), simd::mul(fd, x)));
    }
}

// Factors of a 2x2 matrix in the form its shape uses.
template <class V>
struct Shaped {
    Factor<V> f[4];  // General and Diag: full complex factors
    V r[4];          // Real: real parts; RealDiagImagCorner: diagonal reals, corners' imaginary
                     // parts with alternating sign (i * b * x = (b * [-1, 1]) * swap(x))
};

// Fills both the complex and the real forms for all four entries; apply2x2 then reads whichever
// its shape uses.
template <class V>
VQ_INLINE_ALWAYS Shaped<V> shaped(const Mat2& m) {
    Shaped<V> o;
    for (int k = 0; k < 4; ++k) {
        o.f[k] = factor<V>(m[k]);
        o.r[k] = simd::splat<V>(m[k].real());
    }
    // For this shape, the corner reals are replaced by the factors' imaginary parts in the sign
    // pattern the field comment describes.
    if (shape_of(m) == RealDiagImagCorner) o.r[1] = o.f[1].i, o.r[2] = o.f[2].i;
    return o;
}

// (x, y) = m (x, y) by the shape S.
template <int S, class V>
VQ_INLINE_ALWAYS void apply2x2(const Shaped<V>& m, V& x, V& y) {
    // All entries are real, so plain real multiply-adds suffice with no complex products.
    if constexpr (S == Real) {
        const V nx = m.r[0] * x + m.r[1] * y;
        y = m.r[2] * x + m.r[3] * y;
        x = nx;
    } else if constexpr (S == Diag) {
        // Off-diagonal entries are zero, so each half only scales.
        x = simd::mul(m.f[0], x);
        y = simd::mul(m.f[3], y);
    } else if constexpr (S == RealDiagImagCorner) {
        // Corners are pure imaginary, so i * b * y becomes r[1] * swap_parts(y).
        const V xs = swap_parts(x), ys = swap_parts(y);
        const V nx = m.r[0] * x + m.r[1] * ys;
        y = m.r[3] * y + m.r[2] * xs;
        x = nx;
    } else {
        // General case: full complex 2x2 through row, reading the original x and y before either
        // is overwritten.
        const V v[2] = {x, y}, vs[2] = {swap_parts(x), swap_parts(y)};
        x = simd::row<2>(m.f, 1, v, vs);
        y = simd::row<2>(m.f + 2, 1, v, vs);
    }
}

// m on qubit t above the register, by its shape; two register pairs per step.
template <int S, class V>
VQ_INLINE_ALWAYS void single(double* a, int n, int t, const Shaped<V>& m) {
    // s is qubit t's stride, and count is 2^(n-1) indices with t clear. Because t is above the
    // register, count is at least A.
    const index_t s = index_t(1) << t, mk = s - 1, count = index_t(1) << (n - 1);
    constexpr index_t A = kAmps<V>;
    // With count equal to A there is exactly one pair, so the two-pair loop would overrun.
    // Example: AVX2 (A = 2) with n = 2 and t = 1 gives count 2, so it handles amplitudes 0-1 and
    // 2-3.
    if (count < 2 * A) {  // one pair of registers in all
        double* p = a + 2 * zero_at<V>(0, mk);
        V x = load<V>(p), y = load<V>(p + 2 * s);
        apply2x2<S>(m, x, y);
        store(p, x), store(p + 2 * s, y);
        return;
    }
    // count and 2A are powers of two with count >= 2A, so k steps exactly to the end.
    for (index_t k = 0; k < count; k += 2 * A) {
        double* p0 = a + 2 * zero_at<V>(k, mk);
        // The second pointer is derived from k + A rather than p0 + 2A, because the inserted bit
        // can split the two ranges when k + A crosses a multiple of s.
        double* q0 = a + 2 * zero_at<V>(k + A, mk);
        V x = load<V>(p0), y = load<V>(p0 + 2 * s);
        V x2 = load<V>(q0), y2 = load<V>(q0 + 2 * s);
        apply2x2<S>(m, x, y);
        apply2x2<S>(m, x2, y2);
        store(p0, x), store(p0 + 2 * s, y);
        store(q0, x2), store(q0 + 2 * s, y2);
    }
}

template <class V>
VQ_INLINE_ALWAYS void single_any(double* a, int n, int t, const Mat2& m) {
    // The shape is picked once at run time and fixed as a template argument, so the inner loop
    // does no branching on it.
    const Shaped<V> f = shaped<V>(m);
    switch (shape_of(m)) {
        case Real: single<Real>(a, n, t, f); break;
        case Diag: single<Diag>(a, n, t, f); break;
        case RealDiagImagCorner: single<RealDiagImagCorner>(a, n, t, f); break;
        default: single<General>(a, n, t, f); break;
    }
}

// The kernels in each instruction set: q0 < q1 (the matrix reordered by the caller).
VQ_AVX2 void dense2_avx2(double* a, int n, int q0, int q1, const Mat4& w) {
    using V = v4d;
    // A v4d register holds two amplitudes, so only qubit 0 is inside it; any other q0 means both
    // qubits are above it.
    if (q0 == 0)
        dense2_low<0, V>(a, n, q1, w);
    else
        dense2_far<V>(a, n, q0, q1, w);
}

VQ_AVX512 void dense2_avx512(double* a, int n, int q0, int q1, const Mat4& w) {
    using V = v8d;
    // A v8d register holds four amplitudes, so qubits 0 and 1 are inside it. The cases are: both
    // above, q0 = 0 with q1 = 1 both inside, or one inside with q1 >= 2.
    if (q0 >= 2)
        dense2_far<V>(a, n, q0, q1, w);
    else if (q1 == 1)
        dense2_in<V>(a, n, w);
    else
        q0 == 0 ? dense2_low<0, V>(a, n, q1, w) : dense2_low<1, V>(a, n, q1, w);
}

VQ_AVX2 void dense1_avx2(double* a, int n, int t, const Mat2& m) {
    using V = v4d;
    // Qubit 0 is inside a v4d register; any higher target goes to single_any.
    if (t == 0)
        dense1_low<0, V>(a, n, m);
    else
        single_any<V>(a, n, t, m);
}

VQ_AVX512 void dense1_avx512(double* a, int n, int t, const Mat2& m) {
    using V = v8d;
    // Qubits 0 and 1 are inside a v8d register; targets from 2 upward go to single_any.
    if (t >= 2)
        single_any<V>(a, n, t, m);
    else
        t == 0 ? dense1_low<0, V>(a, n, m) : dense1_low<1, V>(a, n, m);
}

// ---------------------------------------------------------------- AVX-512 pairs and blocks

// ma on qubit qa, mb on qb, then (when cnot) CNOT with control qa and target qb.
// Both qubits >= 2; lo/hi are the lower/upper of the two.
template <int SA, int SB>
VQ_AVX512 void pair512(double* a, int n, int qa, int qb, const Shaped<v8d>& ma, const Shaped<v8d>& mb,
                       bool cnot) {
    using V = v8d;
    // lo and hi fix the order of zero-bit insertion; sa and sb give each qubit's stride for the
    // four pointers.
    const int lo = qa < qb ? qa : qb, hi = qa < qb ? qb : qa;
    const index_t sl = index_t(1) << lo, sh = index_t(1) << hi;
    const index_t sa = index_t(1) << qa, sb = index_t(1) << qb;
    const index_t count = index_t(1) << (n - 2);
    // count is 2^(n-2) indices with both qubits clear, four per v8d register; both qubits >= 2
    // keeps each register in one group.
    for (index_t k = 0; k < count; k += 4) {
        const index_t i = zero_at<V>(zero_at<V>(k, sl - 1), sh - 1);
        double* p00 = a + 2 * i;     // qa = 0, qb = 0
        double* p10 = p00 + 2 * sa;  // qa = 1
        double* p01 = p00 + 2 * sb;  // qb = 1
        double* p11 = p10 + 2 * sb;
        V x00 = load<V>(p00), x10 = load<V>(p10), x01 = load<V>(p01), x11 = load<V>(p11);
        // ma acts on the qa pairs and mb on the qb pairs; the two act on different qubits, so
        // their order does not change the result.
        apply2x2<SA>(ma, x00, x10);
        apply2x2<SA>(ma, x01, x11);
        apply2x2<SB>(mb, x00, x01);
        apply2x2<SB>(mb, x10, x11);
        store(p00, x00);
        store(p01, x01);
        // The CNOT swaps the qb halves inside the qa = 1 half by exchanging store targets, with no
        // extra arithmetic.
        store(p10, cnot ? x11 : x10);
        store(p11, cnot ? x10 : x11);
    }
}

template <int SA>
VQ_AVX512 void pair_b(double* a, int n, int qa, int qb, const Shaped<v8d>& ma, const Shaped<v8d>& mb, int sb,
                      bool cnot) {
    // Turns mb's run-time shape into the second template argument, so together with pair_avx512
    // all sixteen shape combinations are compiled.
    switch (sb) {
        case Real: pair512<SA, Real>(a, n, qa, qb, ma, mb, cnot); return;
        case Diag: pair512<SA, Diag>(a, n, qa, qb, ma, mb, cnot); return;
        case RealDiagImagCorner: pair512<SA, RealDiagImagCorner>(a, n, qa, qb, ma, mb, cnot); return;
        default: pair512<SA, General>(a, n, qa, qb, ma, mb, cnot); return;
    }
}

VQ_AVX512 void pair_avx512(double* d, int n, int qa, int qb, const Mat2& ma, const Mat2& mb, bool cnot) {
    const Shaped<v8d> fa = shaped<v8d>(ma), fb = shaped<v8d>(mb);
    const int sb = shape_of(mb);
    switch (shape_of(ma)) {
        case Real: pair_b<Real>(d, n, qa, qb, fa, fb, sb, cnot); break;
        case Diag: pair_b<Diag>(d, n, qa, qb, fa, fb, sb, cnot); break;
        case RealDiagImagCorner: pair_b<RealDiagImagCorner>(d, n, qa, qb, fa, fb, sb, cnot); break;
        default: pair_b<General>(d, n, qa, qb, fa, fb, sb, cnot); break;
    }
}

// Builds v8d factors inside an AVX-512 function, so make_block, which carries no such attribute,
// can get them.
VQ_AVX512 Shaped<v8d> shaped512(const Mat2& m) { return shaped<v8d>(m); }

// Four qubits in registers: x[j], bit b of j = block qubit b.
template <int B, int S, std::size_t... J>
VQ_AVX512 inline void one_on(v8d* x, const Shaped<v8d>& m, std::index_sequence<J...>) {
    // J runs over the eight indices with bit B clear
    (apply2x2<S>(m, x[((J >> B) << (B + 1)) | (J & ((1 << B) - 1))],
                 x[(((J >> B) << (B + 1)) | (J & ((1 << B) - 1))) | (1 << B)]),
     ...);
}

// idx inserts zeros at lo and then hi, and each swap exchanges target 0 and 1 with the control
// set. Example: C = 0, T = 2, J = 1 gives idx 2 and swaps x[3] with x[7]. Bit B in one_on and
// phase_on uses the same insertion.
template <int C, int T, std::size_t... J>
VQ_AVX512 inline void cnot_on(v8d* x, std::index_sequence<J...>) {
    // J runs over the four indices with bits C and T clear
    constexpr int lo = C < T ? C : T, hi = C < T ? T : C;
    auto idx = [](std::size_t j) {
        std::size_t i = ((j >> lo) << (lo + 1)) | (j & ((std::size_t(1) << lo) - 1));
        return ((i >> hi) << (hi + 1)) | (i & ((std::size_t(1) << hi) - 1));
    };
    (std::swap(x[idx(J) | (1 << C)], x[idx(J) | (1 << C) | (1 << T)]), ...);
}

// Amplitudes with block qubit B set multiplied by f.
template <int B, std::size_t... J>
VQ_AVX512 inline void phase_on(v8d* x, const Factor<v8d>& f, std::index_sequence<J...>) {
    ((x[(((J >> B) << (B + 1)) | (J & ((1 << B) - 1))) | (1 << B)] =
          simd::mul(f, x[(((J >> B) << (B + 1)) | (J & ((1 << B) - 1))) | (1 << B)])),
     ...);
}

// Ops fall in 0-15 (one-qubit step, shape in the low two bits), 16-31 (CNOT), and 32-35 (phase).
// Example: CNOT with control 2 and target 0 is 16 + 8 + 0 = 24.
struct Code {
    // 4 * qubit + shape for a one-qubit step; 16 + 4 * control + target for a CNOT;
    // 32 + qubit for a phase on the qubit's 1 half (factor m.f[3])
    int op;
    Shaped<v8d> m;
};

VQ_AVX512 void register_block_avx512(double* a, int n, const int* qs, const Code* codes, int ncodes) {
    index_t off[16];
    // off[j] is the double offset of block index j: each set bit b adds twice the stride of qs[b].
    for (int j = 0; j < 16; ++j) {
        off[j] = 0;
        for (int b = 0; b < 4; ++b)
            if (j >> b & 1) off[j] += index_t(2) << qs[b];
    }
    int sorted[4] = {qs[0], qs[1], qs[2], qs[3]};
    // Sorting lets the four zero-bit insertions run from low to high, each leaving the earlier
    // ones in place.
    std::sort(sorted, sorted + 4);
    // count is 2^(n-4) indices with all four qubits clear. Each register's four lanes differ only
    // in bits 0 and 1, none of which is a block qubit, since every qs is >= 2.
    const index_t count = index_t(1) << (n - 4);
    for (index_t k = 0; k < count; k += 4) {
        index_t i = k;
        for (int b = 0; b < 4; ++b) {
            const index_t mk = (index_t(1) << sorted[b]) - 1;
            i = ((i & ~mk) << 1) | (i & mk);
        }
        double* p = a + 2 * i;
        v8d x[16];
#pragma GCC unroll 16
        // All sixteen registers are loaded, every code runs on them in order, and they are stored
        // once, so the whole step list costs one pass over memory.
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
                // Ops outside the encoding are skipped.
                default: break;
            }
        }
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) _mm512_storeu_pd(p + off[j], x[j]);
    }
}

#endif

}  // namespace

// A compiled four-qubit step list: qs are the qubits, count the number of codes, and mem the raw
// storage for the codes.
struct Block {
    int qs[4];
    int count = 0;
    std::unique_ptr<char[]> mem;  // the codes, on a 64-byte boundary (they hold vector registers)
#ifdef VQ_VEC
    const Code* codes() const {
        // Rounds the buffer address up to the next multiple of 64; mem holds 64 spare bytes for
        // this.
        return reinterpret_cast<const Code*>((reinterpret_cast<std::uintptr_t>(mem.get()) + 63) & ~std::uintptr_t(63));
    }
#endif
};

std::shared_ptr<const Block> make_block(const int* qs, const std::vector<Step>& steps, cplx* phase) {
#ifdef VQ_VEC
    // Returns null when AVX-512 is absent, any qubit is below 2, or qubits repeat. Steps index qs
    // by position 0-3, and Phase, Two and Ccx kinds are rejected.
    if (!cpu_avx512()) return nullptr;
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
    // The extra 64 bytes leave room for alignment. An empty step list still yields a block, and
    // block4 then just loads and stores.
    b->mem.reset(new char[sizeof(Code) * steps.size() + 64]);
    // codes() is const, but b owns the buffer and is still being filled.
    Code* codes = const_cast<Code*>(b->codes());
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& st = steps[k];
        const int shape = st.kind == Step::One ? shape_of(st.m) : -1;
        // A diagonal step with nonzero m[0] moves m[0] into *phase and keeps diag(1, m[3] / m[0])
        // as a phase op on the qubit's 1 half. Example: diag(2, 4i) multiplies *phase by 2 and
        // leaves 2i.
        if (phase && shape == Diag && st.m[0] != 0.0) {
            *phase *= st.m[0];
            new (codes + k) Code{32 + st.a, shaped512(Mat2{1.0, 0.0, 0.0, st.m[3] / st.m[0]})};
        } else if (st.kind == Step::One)
            new (codes + k) Code{4 * st.a + shape, shaped512(st.m)};
        else
            new (codes + k) Code{16 + 4 * st.a + st.b, shaped512(Mat2{})};
    }
    return b;
#else
    (void)qs, (void)steps, (void)phase;
    return nullptr;
#endif
}

void block4(cplx* a, int n, const Block& b) {
#ifdef VQ_VEC
    // b must come from a non-null make_block. Four distinct qubits >= 2 force n >= 6, so the
    // loop's count is at least 4.
    register_block_avx512(reinterpret_cast<double*>(a), n, b.qs, b.codes(), b.count);
#else
    (void)a, (void)n, (void)b;
#endif
}

void pair(cplx* a, int n, int qa, int qb, const Mat2& ma, const Mat2& mb, bool cnot) {
#ifdef VQ_VEC
    // No checks here; has_pair states the conditions the arguments must meet.
    pair_avx512(reinterpret_cast<double*>(a), n, qa, qb, ma, mb, cnot);
#else
    (void)a, (void)n, (void)qa, (void)qb, (void)ma, (void)mb, (void)cnot;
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

void gather(cplx* chunk, const cplx* src, const index_t* row_off, index_t rows, index_t len, Isa isa) {
#ifdef VQ_VEC
    // The const_cast lets one signature serve both directions; with In true, big is only read.
    if (len >= 4 && isa == Isa::avx512) return move_rows512<true>(chunk, const_cast<cplx*>(src), row_off, rows, len);
#else
    (void)isa;
#endif
    // Scalar fallback for short rows or other ISAs.
    for (index_t v = 0; v < rows; ++v) std::copy(src + row_off[v], src + row_off[v] + len, chunk + v * len);
}

void scatter(cplx* dst, const cplx* chunk, const index_t* row_off, index_t rows, index_t len, Isa isa) {
#ifdef VQ_VEC
    if (len >= 4 && isa == Isa::avx512) return move_rows512<false>(const_cast<cplx*>(chunk), dst, row_off, rows, len);
#else
    (void)isa;
#endif
    for (index_t v = 0; v < rows; ++v) std::copy(chunk + v * len, chunk + (v + 1) * len, dst + row_off[v]);
}

// The Diag test comes first, so a real diagonal matrix is Diag, not Real. All tests are exact
// comparisons with 0.0. Example: [0, -i; i, 0] is RealDiagImagCorner, and [1, 1; 1, -1] is Real.
int shape_of(const Mat2& m) {
    if (m[1] == 0.0 && m[2] == 0.0) return Diag;
    if (m[0].imag() == 0.0 && m[1].imag() == 0.0 && m[2].imag() == 0.0 && m[3].imag() == 0.0) return Real;
    if (m[0].imag() == 0.0 && m[3].imag() == 0.0 && m[1].real() == 0.0 && m[2].real() == 0.0)
        return RealDiagImagCorner;
    return General;
}

Isa isa_for(const EngineOptions& opt) {
#ifdef VQ_VEC
    // generic_kernels forces Isa::none; AVX-512 is used only when opt.wide asks for it, and AVX2
    // is the fallback.
    if (opt.generic_kernels) return Isa::none;
    if (opt.wide && cpu_avx512()) return Isa::avx512;
    if (cpu_avx2()) return Isa::avx2;
#else
    (void)opt;
#endif
    return Isa::none;
}

bool has_dense1(int n, int t, Isa isa) { return isa != Isa::none && t >= 0 && t < n; }

bool has_dense2(int n, int q0, int q1, Isa isa) {
    // q0 and q1 may come in either order; dense2 reorders them.
    return isa != Isa::none && q0 != q1 && q0 >= 0 && q1 >= 0 && q0 < n && q1 < n;
}

bool has_pair(int n, int qa, int qb, Isa isa) {
    // Both qubits must lie above a v8d register, as pair512 requires.
    return isa == Isa::avx512 && qa != qb && qa >= 2 && qb >= 2 && qa < n && qb < n;
}

void dense2(cplx* a, int n, int q0, int q1, const Mat4& m, Isa isa) {
#ifdef VQ_VEC
    // The kernels assume q0 < q1 with matrix index bit 0 on the lower qubit, so swap_bits reorders
    // the matrix before the qubits are swapped.
    const Mat4 w = q0 > q1 ? swap_bits(m) : m;  // bit 0 of the matrix index: the lower qubit
    if (q0 > q1) std::swap(q0, q1);
    double* d = reinterpret_cast<double*>(a);
    if (isa == Isa::avx512)
        dense2_avx512(d, n, q0, q1, w);
    else
        dense2_avx2(d, n, q0, q1, w);
#else
    (void)a, (void)n, (void)q0, (void)q1, (void)m, (void)isa;
#endif
}

void dense1(cplx* a, int n, int t, const Mat2& m, Isa isa) {
#ifdef VQ_VEC
    double* d = reinterpret_cast<double*>(a);
    // With n = 1 there are only two amplitudes, so the AVX2 kernels are used even when isa is
    // avx512.
    if (isa == Isa::avx512 && n >= 2)  // a register holds four amplitudes
        dense1_avx512(d, n, t, m);
    else
        dense1_avx2(d, n, t, m);
#else
    (void)a, (void)n, (void)t, (void)m, (void)isa;
#endif
}

namespace {

// Blocks of 8 amplitudes in runs that share their key above the lanes: each
// run summed per double in registers, then per lane into its key.
VQ_INLINE_ALWAYS void add_norms_body(const double* d, int n, bool split, const index_t* key, index_t fixed, double* out) {
    typedef double V8 __attribute__((vector_size(64)));
    index_t lane_key[8];
    for (int l = 0; l < 8; ++l) {
        lane_key[l] = 0;
        for (int p = 0; p < 3; ++p)
            if (l >> p & 1) lane_key[l] |= key[p];
    }
    // Amplitude bits from 3 up to first - 1 have zero keys, so runs of 2^(first - 3) blocks of
    // eight share one output slot; with no key bit above the lanes, a single run spans the vector.
    // n must be at least 3.
    int first = n;  // the lowest bit above the lanes that makes a key bit
    for (int p = 3; p < n && first == n; ++p)
        if (key[p]) first = p;
    // Example: n = 5 with key[4] the first nonzero key above the lanes gives blocks = 4 and run =
    // 2.
    const index_t blocks = index_t(1) << (n - 3), run = index_t(1) << (first - 3);
    for (index_t b0 = 0; b0 < blocks; b0 += run) {
        V8 s0 = {0, 0, 0, 0, 0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
        index_t b = b0;
        // Two blocks of sixteen doubles per iteration, into four accumulators.
        for (; b + 2 <= b0 + run; b += 2) {
            V8 x0, y0, x1, y1;
            std::memcpy(&x0, d + 16 * b, sizeof(V8));
            std::memcpy(&y0, d + 16 * b + 8, sizeof(V8));
            std::memcpy(&x1, d + 16 * b + 16, sizeof(V8));
            std::memcpy(&y1, d + 16 * b + 24, sizeof(V8));
            s0 += x0 * x0, s1 += y0 * y0, s2 += x1 * x1, s3 += y1 * y1;
        }
        // run is a power of two, so a leftover block occurs only when run is 1.
        if (b < b0 + run) {
            V8 x0, y0;
            std::memcpy(&x0, d + 16 * b, sizeof(V8));
            std::memcpy(&y0, d + 16 * b + 8, sizeof(V8));
            s0 += x0 * x0, s1 += y0 * y0;
        }
        s0 += s2, s1 += s3;
        index_t k = fixed;
        for (int p = first; p < n; ++p)
            if ((b0 << 3) >> p & 1) k |= key[p];
        for (int l = 0; l < 8; ++l) {
            // split: lane l's real part in s0, its imaginary part in s1; interleaved: amplitudes 0-3 in s0, 4-7 in s1
            const double v = split ? s0[l] + s1[l] : l < 4 ? s0[2 * l] + s0[2 * l + 1] : s1[2 * l - 8] + s1[2 * l - 7];
            // Values are added, not assigned, so out must hold its starting totals before the
            // call.
            out[k | lane_key[l]] += v;
        }
    }
}

#ifdef VQ_VEC
VQ_AVX512 void add_norms512(const double* d, int n, bool split, const index_t* key, index_t fixed, double* out) {
    // The same body, compiled under VQ_AVX512 for the avx512 path.
    add_norms_body(d, n, split, key, fixed, out);
}
#endif

}  // namespace

void add_norms(const cplx* buf, int n, bool split, const index_t* key, index_t fixed, double* out, Isa isa) {
    const double* d = reinterpret_cast<const double*>(buf);
#ifdef VQ_VEC
    // Only the avx512 choice gets a separate build; any other ISA runs the plain body.
    if (isa == Isa::avx512) return add_norms512(d, n, split, key, fixed, out);
#else
    (void)isa;
#endif
    add_norms_body(d, n, split, key, fixed, out);
}

}  // namespace vector_tiles
}  // namespace velqor

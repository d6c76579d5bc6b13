// Complex arithmetic written once for every register width: scalars (re, im
// parts), and GCC vector types of 4 or 8 doubles (__m256d, __m512d) holding
// either interleaved amplitudes (re, im, re, im, ...) or, in split layout, the
// real parts in one register and the imaginary parts in another. The helpers
// are generic and always inlined, so the instruction set is that of the loop
// they end up in (a function compiled with target("avx2,fma") or
// target("avx512f")); products and sums contract into fused multiply-adds.
#pragma once
#include <cstring>
#include <type_traits>

#include "op.hpp"

#define VQ_INLINE_ALWAYS inline __attribute__((always_inline))
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VQ_AVX2 __attribute__((target("avx2,fma")))
#define VQ_AVX512 __attribute__((target("avx512f")))
#endif

namespace velqor::simd {

// ---------------------------------------------------------------- parts

// a * b without the library's NaN handling.
inline cplx cmul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// (r, i) = a * b (b may be scalars beside vectors a).
template <class T, class U>
VQ_INLINE_ALWAYS void cmul(T ar, T ai, U br, U bi, T& r, T& i) {
    r = ar * br - ai * bi;
    i = ar * bi + ai * br;
}

// (r, i) += a * b, as a chain of multiply-adds.
template <class T, class U>
VQ_INLINE_ALWAYS void cmac(T ar, T ai, U br, U bi, T& r, T& i) {
    r = r + ar * br - ai * bi;
    i = i + ar * bi + ai * br;
}

// ---------------------------------------------------------------- interleaved registers

// Doubles per register and amplitudes per register of a vector type.
template <class V>
constexpr int kDoubles = int(sizeof(V) / sizeof(double));
template <class V>
constexpr int kAmps = kDoubles<V> / 2;

template <class V>
VQ_INLINE_ALWAYS V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
VQ_INLINE_ALWAYS void store(double* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

template <class V>
VQ_INLINE_ALWAYS V splat(double x) {
    return V{} + x;
}

// Registers of four and eight doubles (the layout of __m256d and __m512d).
using v4d = double __attribute__((vector_size(32)));
using v8d = double __attribute__((vector_size(64)));

// Integer lane indices of the same width, for permutations.
using i4 = long long __attribute__((vector_size(32)));
using i8 = long long __attribute__((vector_size(64)));
template <class V>
using Idx = std::conditional_t<sizeof(V) == 32, i4, i8>;

// Real and imaginary parts of every amplitude exchanged.
template <class V>
VQ_INLINE_ALWAYS V swap_parts(V x) {
    if constexpr (kDoubles<V> == 4)
        return __builtin_shuffle(x, Idx<V>{1, 0, 3, 2});
    else
        return __builtin_shuffle(x, Idx<V>{1, 0, 3, 2, 5, 4, 7, 6});
}

// Amplitude j of the register moved to place j ^ K.
template <int K, class V>
VQ_INLINE_ALWAYS V flip_amps(V x) {
    if constexpr (K == 0) {
        return x;
    } else if constexpr (kDoubles<V> == 4) {
        static_assert(K == 1);
        return __builtin_shuffle(x, Idx<V>{2, 3, 0, 1});
    } else {
        constexpr long long a0 = 2 * (0 ^ K), a1 = 2 * (1 ^ K), a2 = 2 * (2 ^ K), a3 = 2 * (3 ^ K);
        return __builtin_shuffle(x, Idx<V>{a0, a0 + 1, a1, a1 + 1, a2, a2 + 1, a3, a3 + 1});
    }
}

// A complex factor per amplitude: real parts duplicated (r), imaginary parts
// with alternating sign (i), so that f * x = r * x + i * swap_parts(x).
template <class V>
struct Factor {
    V r, i;
};

// (-1, 1, -1, 1, ...).
template <class V>
VQ_INLINE_ALWAYS V alternating() {
    if constexpr (kDoubles<V> == 4)
        return V{-1.0, 1.0, -1.0, 1.0};
    else
        return V{-1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0};
}

// Amplitude j of the register multiplied by f[j].
template <class V>
VQ_INLINE_ALWAYS Factor<V> factor_lanes(const cplx* f) {
    double r[kDoubles<V>], i[kDoubles<V>];
    for (int j = 0; j < kAmps<V>; ++j) {
        r[2 * j] = r[2 * j + 1] = f[j].real();
        i[2 * j] = -f[j].imag();
        i[2 * j + 1] = f[j].imag();
    }
    return {load<V>(r), load<V>(i)};
}

// Every amplitude multiplied by f.
template <class V>
VQ_INLINE_ALWAYS Factor<V> factor(cplx f) {
    return {splat<V>(f.real()), splat<V>(f.imag()) * alternating<V>()};
}

// f * x; xs = swap_parts(x).
template <class V>
VQ_INLINE_ALWAYS V mul(const Factor<V>& f, V x, V xs) {
    return f.r * x + f.i * xs;
}
template <class V>
VQ_INLINE_ALWAYS V mul(const Factor<V>& f, V x) {
    return mul(f, x, swap_parts(x));
}

// acc + f * x; xs = swap_parts(x).
template <class V>
VQ_INLINE_ALWAYS V mac(const Factor<V>& f, V x, V xs, V acc) {
    return f.i * xs + (f.r * x + acc);
}

// One row of a matrix product: the sum of f[c * stride] * x[c] over K columns
// (xs[c] = swap_parts(x[c])).
template <int K, class V>
VQ_INLINE_ALWAYS V row(const Factor<V>* f, int stride, const V* x, const V* xs) {
    V u = f[0].r * x[0], v = f[0].i * xs[0];
    for (int c = 1; c < K; ++c) {
        u = f[c * stride].r * x[c] + u;
        v = f[c * stride].i * xs[c] + v;
    }
    return u + v;
}

// ---------------------------------------------------------------- split pairs

// Factors of amplitudes in split layout (real parts x.r, imaginary parts x.i,
// scalars or registers), by kind: complex, real, or imaginary (i * v). Their
// parts are broadcast or per lane, loaded by the caller where it uses them.
template <class T>
struct Cx {
    T r, i;
};
template <class T>
struct Re {
    T v;
};
template <class T>
struct Im {
    T v;
};

// (r, i) = f * x.
template <class T>
VQ_INLINE_ALWAYS void mul(Cx<T> f, T xr, T xi, T& r, T& i) {
    cmul(f.r, f.i, xr, xi, r, i);
}
template <class T, class U>
VQ_INLINE_ALWAYS void mul(Re<U> f, T xr, T xi, T& r, T& i) {
    r = f.v * xr;
    i = f.v * xi;
}

// (r, i) = f * x + (r, i), or f * x - (r, i) with Neg.
template <bool Neg = false, class T>
VQ_INLINE_ALWAYS void mac(Cx<T> f, T xr, T xi, T& r, T& i) {
    if (Neg) r = -r, i = -i;
    cmac(f.r, f.i, xr, xi, r, i);
}
template <bool Neg = false, class T, class U>
VQ_INLINE_ALWAYS void mac(Re<U> f, T xr, T xi, T& r, T& i) {
    r = Neg ? f.v * xr - r : f.v * xr + r;
    i = Neg ? f.v * xi - i : f.v * xi + i;
}
template <bool Neg = false, class T, class U>
VQ_INLINE_ALWAYS void mac(Im<U> f, T xr, T xi, T& r, T& i) {
    r = Neg ? -(f.v * xi) - r : r - f.v * xi;
    i = Neg ? f.v * xr - i : f.v * xr + i;
}

// One row of a 2x2 product: (r, i) = f0 * x + f1 * y (factors of any kinds).
template <class F0, class F1, class T>
VQ_INLINE_ALWAYS void row2(F0 f0, F1 f1, T xr, T xi, T yr, T yi, T& r, T& i) {
    mul(f0, xr, xi, r, i);
    mac(f1, yr, yi, r, i);
}

// One row of a matrix product over split pairs: (r, i) = the sum of f(c) * x[c]
// over K columns, one chain of multiply-adds from zero. f(c) gives column c's
// factor where it is used, so a row's factors are loaded one at a time.
template <int K, class F, class T>
VQ_INLINE_ALWAYS void row(F f, const T* xr, const T* xi, T& r, T& i) {
    T ur = T{}, ui = T{};
    for (int c = 0; c < K; ++c) mac(f(c), xr[c], xi[c], ur, ui);
    r = ur, i = ui;
}

// One row over split pairs with three multiplications per complex product,
// for a fixed matrix: with u[k] = xr[k] + xi[k] (taken once per input and
// shared by the rows), K = the sum of c u, r = K - the sum of (c + d) xi and
// i = K + the sum of (d - c) xr. f(k, part) gives part 0, 1, 2 (c, c + d,
// d - c) of column k's factor where it is used.
template <int K, class F, class T>
VQ_INLINE_ALWAYS void row3(F f, const T* xr, const T* xi, const T* u, T& r, T& i) {
    T k = f(0, 0) * u[0];
    for (int c = 1; c < K; ++c) k = f(c, 0) * u[c] + k;
    T ur = k, ui = k;
    for (int c = 0; c < K; ++c) {
        ur = ur - f(c, 1) * xi[c];
        ui = f(c, 2) * xr[c] + ui;
    }
    r = ur, i = ui;
}

}  // namespace velqor::simd

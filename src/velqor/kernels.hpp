// Raw state-vector kernels on a buffer of 2^n amplitudes. Every kernel with a
// control mask visits only the amplitudes whose control bits are all 1.
#pragma once
#include <algorithm>
#include <type_traits>
#include <vector>

#include "op.hpp"
#include "options.hpp"

namespace velqor {
namespace kern {

inline index_t bit(int q) { return index_t(1) << q; }

// Inserts a zero bit at position q of i.
inline index_t insert_zero(index_t i, int q) { return ((i >> q) << (q + 1)) | (i & (bit(q) - 1)); }

// Inserts zero bits at the ascending positions pos[0..k).
inline index_t insert_zeros(index_t i, const int* pos, int k) {
    for (int j = 0; j < k; ++j) i = insert_zero(i, pos[j]);
    return i;
}

// Number of threads OpenMP would use for a parallel region.
int max_threads();

// How a kernel runs: the engine's options, and whether it may use threads
// (only from opt.parallel_threshold amplitudes on).
struct Exec {
    const EngineOptions* opt;
    bool par;
    Exec serial() const { return Exec{opt, false}; }
};

// Threads for a pass over `amps` amplitudes.
int threads_for(index_t amps, const Exec& x);

// ---------------------------------------------------------------- the one loop driver

// A call-back without allocation: w(begin, end) on a share of the range.
struct ShareFn {
    void* obj;
    void (*call)(void*, index_t, index_t);
};
void drive_threads(index_t count, int threads, ShareFn w);
// Index of the calling thread inside drive_threads (0 outside).
int share_id();

// Splits [0, count) among threads; w(begin, end) runs on each share.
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

// Like drive, but each share w(begin, end, p) adds into its own zeroed table p
// (the size of out); the tables are then summed into out.
template <class W>
void drive_sums(index_t count, int threads, std::vector<double>& out, W&& w) {
    std::vector<std::vector<double>> partial(std::max(threads, 1));
    drive(count, threads, [&](index_t b, index_t e) {
        auto& p = partial[threads > 1 ? share_id() : 0];
        p.assign(out.size(), 0.0);
        w(b, e, p);
    });
    for (const auto& p : partial)
        for (std::size_t k = 0; k < p.size(); ++k) out[k] += p[k];
}

// ---------------------------------------------------------------- kernels

// A tile of a larger state seen as a state of its own: local index x lives at
// off[x >> c0] | (x & (2^c0 - 1)) of the full array (rows of 2^c0 amplitudes).
struct Rows {
    const index_t* off;
    int c0;
};

// `rows` runs the kernel on a tile in place (n is then the tile's qubit count).
void dense1(cplx* a, int n, int t, const Mat2& m, index_t cmask, const Exec& x, const Rows* rows = nullptr);
void diag1(cplx* a, int n, int t, cplx d0, cplx d1, index_t cmask, const Exec& x, const Rows* rows = nullptr);
void x1(cplx* a, int n, int t, index_t cmask, const Exec& x, const Rows* rows = nullptr);
// Basis index of m: bit 0 = q0, bit 1 = q1.
void dense2(cplx* a, int n, int q0, int q1, const Mat4& m, index_t cmask, const Exec& x,
            const Rows* rows = nullptr);
void swap2(cplx* a, int n, int q0, int q1, index_t cmask, const Exec& x, const Rows* rows = nullptr);
// m: 8x8 row-major, basis index bit j = q[j] (three distinct targets).
void dense3(cplx* a, int n, const int* q, const cplx* m, index_t cmask, const Exec& x, const Rows* rows = nullptr);

// a[i] *= e^{i scale values[i]} for every amplitude (one pass).
void phase_each(cplx* a, int n, const double* values, double scale, const Exec& x);
// a[i] = v for every amplitude.
void fill(cplx* a, int n, cplx v, const Exec& x);

// A diagonal factor on a few qubits: entry r multiplies the amplitudes whose
// bits on qs are r (bit j of r = qubit qs[j]).
struct DiagTerm {
    std::vector<int> qs;
    std::vector<cplx> d;
};

// Product of many diagonal terms in one pass over the state.
void diag_fused(cplx* a, int n, const std::vector<DiagTerm>& terms, const Exec& x);

// |a_i|^2 summed per value of the listed qubits (bit j of the key = qubits[j]).
std::vector<double> marginal(const cplx* a, int n, const std::vector<int>& qubits, const Exec& x);
// |a_i|^2 for every amplitude.
std::vector<double> norms(const cplx* a, int n, const Exec& x);

}  // namespace kern
}  // namespace velqor

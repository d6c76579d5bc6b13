// Raw state-vector kernels on a buffer of 2^n amplitudes. Every kernel with a
// control mask visits only the amplitudes whose control bits are all 1.
#pragma once
#include <vector>

#include "op.hpp"

namespace velqor {

// Threads are used above this many amplitudes (OMP_NUM_THREADS honoured).
constexpr index_t kParallelThreshold = index_t(1) << 14;

namespace kern {

inline index_t bit(int q) { return index_t(1) << q; }

// Inserts a zero bit at position q of i.
inline index_t insert_zero(index_t i, int q) { return ((i >> q) << (q + 1)) | (i & (bit(q) - 1)); }

// Inserts zero bits at the ascending positions pos[0..k).
inline index_t insert_zeros(index_t i, const int* pos, int k) {
    for (int j = 0; j < k; ++j) i = insert_zero(i, pos[j]);
    return i;
}

// Streams this many amplitudes apart (or more, on a power of two) are staged
// through a buffer; the setter (a power of two) is for tests and tuning.
constexpr index_t kDefaultStageDistance = index_t(1) << 24;
void set_stage_distance(index_t amps);
index_t stage_distance();

// Number of threads OpenMP would use for a parallel region.
int max_threads();

// A tile of a larger state seen as a state of its own: local index x lives at
// off[x >> c0] | (x & (2^c0 - 1)) of the full array (rows of 2^c0 amplitudes).
struct Rows {
    const index_t* off;
    int c0;
};

// `par` allows threads (used only above kParallelThreshold); `rows` runs the
// kernel on a tile in place (n is then the tile's qubit count).
void dense1(cplx* a, int n, int t, const Mat2& m, index_t cmask, bool par, const Rows* rows = nullptr);
void diag1(cplx* a, int n, int t, cplx d0, cplx d1, index_t cmask, bool par, const Rows* rows = nullptr);
void x1(cplx* a, int n, int t, index_t cmask, bool par, const Rows* rows = nullptr);
// Basis index of m: bit 0 = q0, bit 1 = q1.
void dense2(cplx* a, int n, int q0, int q1, const Mat4& m, index_t cmask, bool par, const Rows* rows = nullptr);
void swap2(cplx* a, int n, int q0, int q1, index_t cmask, bool par, const Rows* rows = nullptr);

// A diagonal factor on a few qubits: entry r multiplies the amplitudes whose
// bits on qs are r (bit j of r = qubit qs[j]).
struct DiagTerm {
    std::vector<int> qs;
    std::vector<cplx> d;
};

// Product of many diagonal terms in one pass over the state.
void diag_fused(cplx* a, int n, const std::vector<DiagTerm>& terms, bool par);

// |a_i|^2 summed per value of the listed qubits (bit j of the key = qubits[j]).
std::vector<double> marginal(const cplx* a, int n, const std::vector<int>& qubits, bool par);

}  // namespace kern
}  // namespace velqor

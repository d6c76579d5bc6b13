// Diagonal runs worked inside tiles. A phase needs only an amplitude's full
// index, so a run joins a tile group whatever its qubits. A run whose terms
// each have at most one qubit outside a small key set (a controlled-phase
// ladder on one target: the target) is, for each value k of the key qubits,
// c[k] times one factor per other qubit: within a block of 2^L contiguous
// amplitudes it is a fixed table times one scalar, so each amplitude costs a
// table look-up and two complex multiplies.
#pragma once
#include <vector>

#include "kernels.hpp"
#include "vector_tiles.hpp"

namespace velqor {
namespace tile_diag {

// Most key qubits a run may have.
constexpr int kMaxKeys = 2;
// Largest block (qubits) worked with one table.
constexpr int kBlockBits = 8;

// The run's phase as a function of the key value k (bit i = qubit keys[i]).
struct DiagRun {
    int n = 0;
    std::vector<int> keys;
    std::vector<cplx> c;  // [k]
    std::vector<cplx> f;  // [(k * n + q) * 2 + bit of q], 1 for key qubits
};

// False when the terms need more than kMaxKeys key qubits.
bool make_run(const std::vector<kernels::DiagTerm>& terms, int n, DiagRun& run);

// A run laid out for blocks of 2^L amplitudes whose bit j is qubit bq[j].
struct Blocked {
    int L = 0, nchunks = 0;
    int run_bits = 0;                       // lowest block bit on a key qubit
    index_t in_keys = 0;                    // key bits whose qubit is in the block
    std::vector<std::pair<int, int>> outk;  // (key bit, qubit) of the other keys
    // [k_out]: c and the factors of the block's qubits, 2^L real parts then
    // 2^L imaginary parts, each part twice.
    std::vector<double> table;
    std::vector<std::uint8_t> kin;          // [x]: key bits from the block's qubits
    std::vector<char> ident;                // [k]: the run is 1 everywhere for this key
    std::vector<cplx> bytes;                // [(k * nchunks + chunk) * 256 + byte]: the other qubits
};

// bq: the block's qubits (at most kBlockBits, all distinct, below run.n).
Blocked layout(const DiagRun& run, const std::vector<int>& bq);

// Multiplies the 2^L amplitudes at p by the run's phases; `base` is the full
// index of p[0] (the block's qubits zero). scratch holds 2^(L+2) doubles.
void apply_block(const Blocked& b, cplx* p, index_t base, double* scratch, vector_tiles::Isa isa);

// m on bit t of a buffer of 2^nl amplitudes, then the run, in one sweep: the
// buffer's blocks of 2^L amplitudes have full base indices base[]. scratch
// holds 2^(L+3) doubles.
void dense1_then(const Blocked& b, cplx* buf, int nl, int t, const Mat2& m, const index_t* base, double* scratch,
                 const kernels::Executor& x);

}  // namespace tile_diag
}  // namespace velqor

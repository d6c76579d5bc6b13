// Vector kernels for dense one- and two-qubit matrices on a contiguous buffer
// (a tile copied out of a larger state), each written once over the register
// width and run with AVX2/FMA or AVX-512 as the caller's Isa says. The fused
// path copies each tile here and back instead of working the gates through
// row tables.
#pragma once
#include <memory>
#include <vector>

#include "op.hpp"
#include "options.hpp"

namespace velqor {
namespace vector_tiles {

// The instruction set the buffer kernels run with: none (the scalar kernels
// take the gates), AVX2/FMA (two amplitudes per register), or AVX-512 (four
// interleaved or eight in split layout; needed by pairs, blocks and split
// blocks).
enum class Isa { none, avx2, avx512 };

// The widest the processor has and the options allow (none with
// opt.generic_kernels, AVX-512 only with opt.wide).
Isa isa_for(const EngineOptions& opt);

// Whether the kernels below take these qubits of a buffer of 2^n amplitudes
// with this instruction set; the kernels themselves assume it.
bool has_dense1(int n, int t, Isa isa);
bool has_dense2(int n, int q0, int q1, Isa isa);
bool has_pair(int n, int qa, int qb, Isa isa);

// m (row-major, basis index bit 0 = q0, bit 1 = q1) on qubits q0 != q1 of a
// buffer of 2^n amplitudes.
void dense2(cplx* a, int n, int q0, int q1, const Mat4& m, Isa isa);
// m on qubit t of a buffer of 2^n amplitudes.
void dense1(cplx* a, int n, int t, const Mat2& m, Isa isa);

// ma on qubit qa and mb on qubit qb (qa != qb, both >= 2; AVX-512), then
// CNOT(qa, qb) when `cnot`, the amplitudes of each group kept in registers.
// Rotations (real, diagonal, or real diagonal with imaginary corners) take
// half the work of a dense matrix.
void pair(cplx* a, int n, int qa, int qb, const Mat2& ma, const Mat2& mb, bool cnot);

// One step of a block sequence: m on block qubit a (One), CNOT with control a
// and target b (Cnot), the amplitudes with block qubits a and b both set
// multiplied by m[3] (Phase); in split blocks only, the dense m4 on block
// qubits a and b (Two, basis index bit 0 = a) or X on b under controls a and
// c (Ccx); a, b, c index the block's qubits.
struct Step {
    enum Kind { One, Cnot, Phase, Two, Ccx } kind;
    int a, b;
    Mat2 m;
    Mat4 m4{};
    int c = -1;
};

// Shapes of a 2x2 matrix with cheaper products than a dense one.
enum Shape { General = 0, Real = 1, Diag = 2, RealDiagImagCorner = 3 };
int shape_of(const Mat2& m);

// Steps on four distinct qubits qs (all >= 2), prepared for block4. Null
// when the steps or qubits do not fit, or the processor has no AVX-512 (the
// planner asks for blocks only with Isa::avx512).
// With `phase`, a diagonal step diag(a, d) is applied as a * diag(1, d / a)
// with a multiplied into *phase and left out (half the work): the caller
// applies *phase to the state.
struct Block;
std::shared_ptr<const Block> make_block(const int* qs, const std::vector<Step>& steps, cplx* phase = nullptr);

// The block's steps in order on a buffer of 2^n amplitudes (n above every
// block qubit), the 64 amplitudes of each block of the four qubits and the
// two lowest held in registers throughout.
void block4(cplx* a, int n, const Block& b);

// Split layout: every 8 consecutive amplitudes stored as their 8 real parts
// and then their 8 imaginary parts (AVX-512 only).

// Steps (One of any shape, Cnot, Phase, Two, Ccx) on six block qubits of a buffer in
// split layout: block qubits 0-2 are qubits 0-2 (the lanes of a register),
// block qubits 3-5 are qs[0..2] (distinct, >= 3). Null when they do not fit
// or the processor has no AVX-512. With `phase`, factors are taken out of
// diagonal steps on qubits 3-5 and of real and imaginary-corner rotations and
// reflections (leaving one multiply-add per output) and multiplied into
// *phase, as long as *phase stays between 1e-30 and 1e30; the caller applies
// *phase to the state.
struct SplitBlock;
std::shared_ptr<const SplitBlock> make_split_block(const int* qs, const std::vector<Step>& steps,
                                                   cplx* phase = nullptr);

// The block's steps in order on a buffer of 2^n amplitudes in split layout
// (n above every block qubit), the 64 amplitudes of each block in registers.
// Amplitudes with a qubit of `skip` set (none of the block's; qubits 0-2 are
// ignored) are left alone: zeros that stay zero.
void split_block(cplx* a, int n, const SplitBlock& b, index_t skip = 0);

// TileRows of 2^k amplitudes (k >= 2) between a contiguous buffer and a larger
// one: row v of `chunk` is the row at src + row_off[v].
void gather(cplx* chunk, const cplx* src, const index_t* row_off, index_t rows, index_t len, Isa isa);
void scatter(cplx* dst, const cplx* chunk, const index_t* row_off, index_t rows, index_t len, Isa isa);
// The same with the chunk in split layout (len >= 8; AVX-512). The chunk may
// be the buffer itself, one row at offset 0: its layout is changed in place.
void gather_split(cplx* chunk, const cplx* src, const index_t* row_off, index_t rows, index_t len);
void scatter_split(cplx* dst, const cplx* chunk, const index_t* row_off, index_t rows, index_t len);

// |a|^2 of the 2^n amplitudes of a buffer (n >= 3; in split layout or
// interleaved) added into out[key]: key = fixed | key[p] for every bit p set in
// the amplitude's index (key[p] = 0 where bit p makes no key bit). Summed in
// an order fixed by n alone.
void add_norms(const cplx* buf, int n, bool split, const index_t* key, index_t fixed, double* out, Isa isa);

}  // namespace vector_tiles
}  // namespace velqor

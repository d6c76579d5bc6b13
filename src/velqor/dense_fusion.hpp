// Cost-based fusion of gates into dense blocks: a run of gates acting within
// a few qubits becomes one dense matrix when that costs less than the gates
// themselves, by the cost of the path that will run them.
#pragma once
#include <vector>

#include "gates.hpp"

namespace velqor {
namespace dense_fusion {

// How the fused path will run the gates, which sets their costs.
enum class Path {
    Split,       // split register blocks (AVX-512): arithmetic, in registers
    Interleaved  // tiles and chunks swept once per gate: arithmetic and a sweep each
};

// Vector operations a split block spends per 64 amplitudes on m applied to
// qubit q (qubits 0-2 are register lanes, the others whole registers).
int one_cost(const Mat2& m, int q);

// The one-qubit matrices (applied in order) to apply instead of the chain
// `chain` on qubit q in split blocks: neighbours multiplied together where the
// product costs no more than the two, the whole product where that is cheapest.
std::vector<Mat2> cheapest_chain(const std::vector<Mat2>& chain, int q);

// Cost of gate g on `path` (per 64 amplitudes); a large value for gates the
// path cannot take into its blocks.
int gate_cost(const Gate& g, Path path);

// Writes to `out` the gates gs with runs acting within at most max_qubits()
// qubits (gates pulled forward past gates on other qubits) replaced by one
// dense gate wherever that is cheaper; blocks (Other) are never moved or
// fused. Returns false, `out` left as it was, when no run is replaced.
bool fuse_blocks(const std::vector<Gate>& gs, Path path, std::vector<Gate>& out);

// Largest dense block either path takes: 2 qubits (a three-qubit block has no
// buffer kernel off split blocks and none inside them).
int max_qubits();

}  // namespace dense_fusion
}  // namespace velqor

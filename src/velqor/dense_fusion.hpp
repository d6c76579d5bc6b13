// Cost-based choices between one dense block and the gates it would replace,
// for the split register blocks (where a gate costs its arithmetic, not a
// pass over memory).
#pragma once
#include <vector>

#include "op.hpp"

namespace velqor {
namespace dfuse {

// Vector operations a split block spends per 64 amplitudes on m applied to
// qubit q (qubits 0-2 are register lanes, the others whole registers).
int one_cost(const Mat2& m, int q);

// The one-qubit matrices (applied in order) to apply instead of the chain
// `chain` on qubit q: neighbours multiplied together where the product costs
// no more than the two, the whole product where that is cheapest.
std::vector<Mat2> cheapest_chain(const std::vector<Mat2>& chain, int q);

}  // namespace dfuse
}  // namespace velqor

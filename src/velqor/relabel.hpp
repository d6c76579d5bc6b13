// Plain X gates kept as a relabelling of the state: a pending bit-flip mask that
// later gates are rewritten through (a flipped control holds on 0, a flipped
// target's matrix is taken between X gates, a SWAP moves the flips with its
// qubits), applied to the amplitudes in one pass, at the end or before a block.
#pragma once
#include <vector>

#include "gates.hpp"
#include "statevector.hpp"

namespace velqor {

// Works one batch of gates (local qubit numbers) on a state.
using GateRun = void (*)(StateVector& sv, const std::vector<Gate>& gates);

// Runs `gates` on sv with their plain X gates as a relabelling; the other
// gates, rewritten, go through `run` in batches. A gate whose controls are flipped
// runs on the amplitudes where they hold their values when it has several controls,
// else the flips of its controls are applied first. False, having run nothing, when
// the options turn the relabelling off or the list has too few plain X gates.
// The qubits still |0> (sv.zeros()) lose those that each batch, flip or gate
// applied on its own touches.
bool run_relabelled(StateVector& sv, const std::vector<Gate>& gates, GateRun run);

}  // namespace velqor

// Running a gate list on a state: gate by gate, or fused (runs of diagonal
// gates in one pass, one-qubit gates merged, neighbouring gates applied
// together tile by tile so the state is read and written once per group).
#pragma once
#include <vector>

#include "statevector.hpp"

namespace velqor {

// Fusion is on by default; off runs every gate with its own kernel.
void set_fusion(bool on);
bool fusion_enabled();

// Applies operations whose qubit numbers are local to `sv` (measurements and
// barriers are skipped). Uses the fused path when fusion is enabled and the
// state is large enough for it to pay (12 qubits and more); smaller states
// run gate by gate.
void run_ops(StateVector& sv, const std::vector<Op>& ops);

}  // namespace velqor

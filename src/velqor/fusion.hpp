// Running a gate list on a state: gate by gate, or fused (runs of diagonal
// gates in one pass, one-qubit gates merged, neighbouring gates applied
// together tile by tile so the state is read and written once per group).
#pragma once
#include <vector>

#include "statevector.hpp"

namespace velqor {

// Probabilities of listed qubits (local numbers; bit j of the key is
// qubits[j]) that a run may sum in its last pass. Summed chunk by chunk in a
// fixed order, whichever thread works a chunk (the chunks follow the plan,
// which follows the thread count).
struct Marginal {
    std::vector<int> qubits;
    std::vector<double> sums;  // 2^qubits.size() entries when made
    bool made = false;
    static constexpr int kMaxQubits = 6;  // more are summed in a pass of their own
};

// Applies operations whose qubit numbers are local to `sv` (measurements and
// barriers are skipped). Uses the fused path when sv's options ask for fusion
// and the state has at least their min_fused_qubits; smaller states run gate
// by gate (planning would cost more than it saves). With `from_zero`, the
// caller tells that sv is |0...0>: the fused path then skips the parts of the
// state that are still zero when a tile or chunk comes to them.
// With `want`, the probabilities of its qubits are asked for too: where the
// run's last pass can sum them as it writes the state, it does (want->made),
// sparing a pass of their own.
void run_ops(StateVector& sv, const std::vector<Op>& ops, bool from_zero = false, Marginal* want = nullptr);

}  // namespace velqor

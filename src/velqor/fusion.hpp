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

// What a plan of tile groups costs: for each group, kPass plus its items'
// work, times the share of the state its tiles take (tiles where a qubit of
// `zero`, still |0>, is set are skipped; fixed items take the whole state).
struct GroupCost {
    static constexpr double kPass = 16;  // a pass over the state: sixteen one-qubit gates
    // The second plan is kept below this share of the first's cost: the model
    // is rough, and a near tie is left as it was.
    static constexpr double kClearly = 0.95;
    const std::vector<int>* work;  // per item: 1 a gate, 4 a dense two-qubit gate, a diagonal run its factors
    index_t zero;
};

// An order of items (touch = qubit mask) for tile groups of the qubits in
// `low` and at most high_cap others of n: every two items sharing a qubit keep
// their order, and fixed items (not tiled) stand alone. With `cost`, the
// cheaper of two plans.
std::vector<std::size_t> group_order(const std::vector<index_t>& touch, const std::vector<char>& fixed, index_t low,
                                     int high_cap, int n, const GroupCost* cost = nullptr);

}  // namespace velqor

/*
 * Implements the circuit transforms (inverse, added controls, expansion of blocks to gates) and
 * two whole-program checks over operation lists: that measurements may be moved to the end, and
 * that every address is allocated.
 */
#include "circuit.hpp"
#include "errors.hpp"

#include <set>

namespace velqor {

QCircuit QCircuit::dagger() const {
    QCircuit r;
    r.ops_.reserve(ops_.size());
    // Reversing the order while inverting each operation follows (AB)^-1 = B^-1 A^-1.
    for (auto it = ops_.rbegin(); it != ops_.rend(); ++it) r.ops_.push_back(it->inverse());
    return r;
}

QCircuit QCircuit::control(const std::vector<QubitRef>& ctrl) const {
    common_owner(ctrl);  // refused even where no operation takes them
    QCircuit r = *this;
    for (auto& op : r.ops_) op.add_controls(ctrl);
    return r;
}

QCircuit QCircuit::control(const std::vector<int>& ctrl) const {
    QCircuit r = *this;
    for (auto& op : r.ops_) op.add_controls(ctrl);
    return r;
}

std::vector<Op> QCircuit::gate_list() const {
    std::vector<Op> r;
    r.reserve(ops_.size());
    for (const auto& op : ops_) {
        auto e = expand(op);
        r.insert(r.end(), e.begin(), e.end());
    }
    return r;
}

bool measurements_terminal(const std::vector<Op>& ops) {
    std::set<int> measured;
    for (const auto& op : ops) {
        if (op.is_measure()) {
            // A qubit counts as measured from its first measurement onward.
            measured.insert(op.qubits[0]);
            continue;
        }
        if (op.kind == GateKind::BARRIER) continue;
        if (measured.empty()) continue;
        bool after = false;
        // Controls count too, so a gate merely controlled by a measured qubit breaks the terminal
        // form.
        op.for_each_qubit([&](int q) { after = after || measured.count(q); });
        if (after) return false;
    }
    return true;
}

void check_allocated(const Op& op, int qubits, int cbits) {
    op.for_each_qubit([&](int q) {
        // Controls are checked along with targets.
        if (q < 0 || q >= qubits) raise(Err::QubitNotAllocated, {q});
    });
    if (op.is_measure() && (op.cbit < 0 || op.cbit >= cbits)) raise(Err::CbitNotAllocated, {op.cbit});
}

}  // namespace velqor

// Circuits and programs: ordered lists of operations.
#pragma once
#include <vector>

#include "op.hpp"

namespace velqor {

class QCircuit {
public:
    QCircuit() = default;
    void append(const Op& op) { ops_.push_back(op); }
    void append(Op&& op) { ops_.push_back(std::move(op)); }
    void append(const QCircuit& c) {
        if (&c == this) {  // inserting a vector's own range into it is undefined
            const std::vector<Op> copy = ops_;
            ops_.insert(ops_.end(), copy.begin(), copy.end());
        } else {
            ops_.insert(ops_.end(), c.ops_.begin(), c.ops_.end());
        }
    }
    QCircuit dagger() const;
    // A copy with `ctrl` added to every operation (Op::add_controls).
    QCircuit control(const std::vector<QubitRef>& ctrl) const;
    // Unowned form, on bare addresses (see make_gate).
    QCircuit control(const std::vector<int>& ctrl) const;
    QCircuit control(std::initializer_list<int> ctrl) const { return control(std::vector<int>(ctrl)); }
    const std::vector<Op>& ops() const { return ops_; }
    std::vector<Op>& ops() { return ops_; }
    std::size_t size() const { return ops_.size(); }
    // Operations with blocks expanded to gates (for inspection and drawing).
    std::vector<Op> gate_list() const;

private:
    std::vector<Op> ops_;
};

// A program is a circuit that may also hold measurements.
class QProg : public QCircuit {
public:
    QProg() = default;
    explicit QProg(const QCircuit& c) : QCircuit(c) {}
};

// True when no gate after a measurement acts on the measured qubit: the
// measurements may all be taken at the end.
bool measurements_terminal(const std::vector<Op>& ops);

// Throws unless every qubit of `op` lies in [0, qubits) and a measurement's
// classical bit in [0, cbits).
void check_allocated(const Op& op, int qubits, int cbits);

}  // namespace velqor

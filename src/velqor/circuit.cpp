#include "circuit.hpp"

namespace velqor {

QCircuit QCircuit::dagger() const {
    QCircuit r;
    r.ops_.reserve(ops_.size());
    for (auto it = ops_.rbegin(); it != ops_.rend(); ++it) r.ops_.push_back(it->inverse());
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

}  // namespace velqor

#include "core.hpp"

#include <cmath>

namespace selwin {

using velqor::GateKind;
using velqor::make_gate;

velqor::Op multi_controlled_z(const std::vector<int>& reg) {
    velqor::Op z = make_gate(GateKind::Z, {reg.back()});
    z.add_controls(std::vector<int>(reg.begin(), reg.end() - 1));
    return z;
}

velqor::QCircuit zero_reflection(const std::vector<int>& reg) {
    velqor::QCircuit c;
    if (reg.size() == 1) {
        c.append(make_gate(GateKind::X, {reg[0]}));
        c.append(make_gate(GateKind::Z, {reg[0]}));
        c.append(make_gate(GateKind::X, {reg[0]}));
        return c;
    }
    for (int q : reg) c.append(make_gate(GateKind::X, {q}));
    c.append(multi_controlled_z(reg));
    for (int q : reg) c.append(make_gate(GateKind::X, {q}));
    return c;
}

void append_mark_block(velqor::QCircuit& c, const std::vector<int>& reg, const std::vector<bool>& zero) {
    for (std::size_t j = 0; j < reg.size(); ++j) {
        if (zero[j]) {
            c.append(make_gate(GateKind::X, {reg[j]}));
        } else {
            velqor::Op b;
            b.kind = GateKind::BARRIER;
            b.qubits = {reg[j]};
            c.append(b);
        }
    }
}

double next_growth(double m, double n_index) {
    const double grown = m * 1.34;
    const double cap = std::pow(2.0, n_index / 2.0);
    return cap < grown ? cap : grown;
}

std::vector<int> key_to_bits(const std::string& key, long long width) {
    std::string s = key;
    if (width > 0 && (long long)s.size() < width) s.append(std::size_t(width - (long long)s.size()), ' ');
    std::vector<int> bits(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) bits[s.size() - 1 - i] = s[i] == '1' ? 1 : 0;
    return bits;
}

}  // namespace selwin

/*
 * Builds one-operation blocks on bare addresses: QFT, two adders and a constant adder, each
 * validated before being appended, plus X-gate circuits that load a value into a register. The
 * QubitRef overloads take the single owner of all their qubits, call the address form and stamp
 * that owner on every resulting operation.
 */
#include "blocks.hpp"
#include "errors.hpp"

#include <algorithm>
#include <cmath>

namespace velqor {

QCircuit make_qft_circuit(const std::vector<int>& reg) {
    QCircuit c;
    // An empty register gives an empty circuit rather than a QFT on no qubits.
    if (reg.empty()) return c;
    Op op;
    op.kind = GateKind::QFT;
    op.qubits = reg;
    op.validate();
    c.append(op);
    return c;
}

namespace {
QCircuit adder(GateKind k, const std::vector<int>& a, const std::vector<int>& b, int w, int c) {
    // Both registers must be equally wide and non-empty before any operation is built.
    if (a.size() != b.size())
        raise(Err::AdderWidths, {a.size(), b.size()});
    if (a.empty()) raise(Err::AdderEmpty);
    Op op;
    op.kind = k;
    // The qubit order is a, then b, then w, then c for ADDER only; adder_layout derives the width
    // and the carry qubit from exactly this order.
    op.qubits = a;
    op.qubits.insert(op.qubits.end(), b.begin(), b.end());
    op.qubits.push_back(w);
    if (k == GateKind::ADDER) op.qubits.push_back(c);
    op.validate();
    QCircuit r;
    r.append(op);
    return r;
}
}  // namespace

QCircuit make_adder(const std::vector<int>& a, const std::vector<int>& b, int w, int c) {
    return adder(GateKind::ADDER, a, b, w, c);
}

QCircuit make_adder_ignore_carry(const std::vector<int>& a, const std::vector<int>& b, int w) {
    return adder(GateKind::ADDER_NC, a, b, w, -1);
}

QCircuit make_const_adder(const std::vector<int>& reg, std::vector<std::uint64_t> value,
                          std::vector<double> angles) {
    QCircuit c;
    const std::size_t n = reg.size();
    // The angle count is checked before the empty case, so an empty register with angles still
    // raises.
    if (angles.size() != n)
        raise(Err::ConstAdderAngles, {angles.size(), n});
    if (n == 0) return c;
    // Keep the low n bits of v.
    value.resize((n + 63) / 64, 0);
    if (n % 64) value.back() &= (std::uint64_t(1) << (n % 64)) - 1;
    auto bit_of = [&value](std::size_t j) { return (value[j / 64] >> (j % 64)) & 1; };
    for (std::size_t i = 0; i < n; ++i) {
        // 2 pi (v mod 2^m) / 2^m from the top (up to) 64 of those m bits.
        const std::size_t m = n - i;
        double f = 0.0, w = 0.5;
        for (std::size_t k = 0; k < 64 && k < m; ++k, w *= 0.5)
            if (bit_of(m - 1 - k)) f += w;
        const double want = 2.0 * M_PI * f;
        // The tolerance is relative to max(1, want), and the negated test also rejects a NaN
        // angle.
        if (!(std::abs(angles[i] - want) <= 1e-9 * std::max(1.0, want)))
            raise(Err::ConstAdderMismatch, {i});
    }
    Op op;
    op.kind = GateKind::CONST_ADDER;
    op.qubits = reg;
    for (int q : reg)
        if (q < 0) raise(Err::NegativeAddress, {q});
    op.params = std::move(angles);
    // The words are held in a shared immutable vector, so copies of the operation share them.
    op.value = std::make_shared<const std::vector<std::uint64_t>>(std::move(value));
    op.validate();
    c.append(op);
    return c;
}

namespace {
// A register listing a qubit twice is refused, naming that address.
void check_distinct(const std::vector<int>& reg) {
    for (std::size_t i = 0; i < reg.size(); ++i)
        for (std::size_t j = i + 1; j < reg.size(); ++j)
            if (reg[i] == reg[j])
                raise(Err::BindQubitTwice, {reg[i]});
}
}  // namespace

QCircuit bind_nonnegative_data(long long v, const std::vector<int>& reg) {
    check_distinct(reg);
    if (v < 0) raise(Err::BindNegative, {v});
    // With 63 or more qubits every non-negative long long fits; for v = 5 on 2 qubits, 5 >> 2 is
    // 1, so it is refused.
    if (reg.size() < 63 && (static_cast<unsigned long long>(v) >> reg.size()) != 0)
        raise(Err::BindTooLarge, {v, reg.size()});
    QCircuit c;
    // X goes on reg[j] for each set bit j, so v = 5 on {a, b, c} flips a and c.
    for (std::size_t j = 0; j < reg.size() && j < 63; ++j)
        if ((v >> j) & 1) c.append(make_gate(GateKind::X, {reg[j]}));
    return c;
}

QCircuit bind_nonnegative_bits(const std::vector<bool>& bits, const std::vector<int>& reg) {
    check_distinct(reg);
    // Digits beyond the register are allowed only when they are 0.
    for (std::size_t j = reg.size(); j < bits.size(); ++j)
        if (bits[j])
            raise(Err::BindBitsTooLarge, {bits.size(), reg.size()});
    QCircuit c;
    for (std::size_t j = 0; j < bits.size() && j < reg.size(); ++j)
        if (bits[j]) c.append(make_gate(GateKind::X, {reg[j]}));
    return c;
}

namespace {
// c with every operation owned by o.
QCircuit owned_by(QCircuit c, Owner o) {
    // Any owner already on an operation is overwritten.
    for (auto& op : c.ops()) op.owner = o;
    return c;
}
}  // namespace

QCircuit make_qft_circuit(const std::vector<QubitRef>& reg) {
    const Owner o = common_owner(reg);
    return owned_by(make_qft_circuit(addresses(reg)), o);
}

QCircuit make_adder(const std::vector<QubitRef>& a, const std::vector<QubitRef>& b, QubitRef w, QubitRef c) {
    // The owner is gathered over all four arguments together, so mixing owners across a, b, w and
    // c is refused.
    CommonOwner o;
    o.add(a);
    o.add(b);
    o.add(w);
    o.add(c);
    return owned_by(make_adder(addresses(a), addresses(b), w.address(), c.address()), o.owner());
}

QCircuit make_adder_ignore_carry(const std::vector<QubitRef>& a, const std::vector<QubitRef>& b, QubitRef w) {
    CommonOwner o;
    o.add(a);
    o.add(b);
    o.add(w);
    return owned_by(make_adder_ignore_carry(addresses(a), addresses(b), w.address()), o.owner());
}

QCircuit make_const_adder(const std::vector<QubitRef>& reg, std::vector<std::uint64_t> value,
                          std::vector<double> angles) {
    const Owner o = common_owner(reg);
    return owned_by(make_const_adder(addresses(reg), std::move(value), std::move(angles)), o);
}

QCircuit bind_nonnegative_data(long long v, const std::vector<QubitRef>& reg) {
    const Owner o = common_owner(reg);
    return owned_by(bind_nonnegative_data(v, addresses(reg)), o);
}

QCircuit bind_nonnegative_bits(const std::vector<bool>& bits, const std::vector<QubitRef>& reg) {
    const Owner o = common_owner(reg);
    return owned_by(bind_nonnegative_bits(bits, addresses(reg)), o);
}

}  // namespace velqor

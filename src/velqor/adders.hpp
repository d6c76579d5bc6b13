// What the adder blocks do to one basis state, for the state-vector engine and the
// basis-state follower alike.
#pragma once
#include <vector>

#include "op.hpp"

namespace velqor {

// The value of the `count` qubits reg[from..] in basis index i (reg[from] least significant).
inline index_t read_register(index_t i, const std::vector<int>& reg, std::size_t from, std::size_t count) {
    index_t v = 0;
    for (std::size_t j = 0; j < count; ++j) v |= ((i >> reg[from + j]) & 1) << j;
    return v;
}

// Basis index i with v written into the `count` qubits reg[from..].
inline index_t write_register(index_t i, const std::vector<int>& reg, std::size_t from, std::size_t count, index_t v) {
    for (std::size_t j = 0; j < count; ++j) {
        const index_t b = index_t(1) << reg[from + j];
        i = (i & ~b) | (((v >> j) & 1) << reg[from + j]);
    }
    return i;
}

// An ADDER or ADDER_NC on qubits q: a (q[0..w)) := a + b (or a - b when inverted),
// b = q[w..2w); ADDER XORs the carry (borrow) into q.back().
struct AdderLayout {
    std::size_t width;
    int carry;  // -1: none
};

inline AdderLayout adder_layout(const Op& op) {
    const bool with_carry = op.kind == GateKind::ADDER;
    const std::size_t w = (op.qubits.size() - (with_carry ? 2 : 1)) / 2;
    return {w, with_carry ? op.qubits.back() : -1};
}

// a + b mod 2^w (a - b when `subtract`) and whether it carried (borrowed).
struct RegisterSum {
    index_t value;
    bool carry;
};

inline RegisterSum add_registers(index_t a, index_t b, std::size_t w, bool subtract) {
    const index_t mask = w >= 64 ? ~index_t(0) : (index_t(1) << w) - 1;
    if (subtract) return {(a - b) & mask, a < b};
    const index_t s = a + b;
    return {s & mask, w >= 64 ? s < a : (s >> w) != 0};
}

// A CONST_ADDER: x := x + shift mod 2^k on its k qubits, times e^(i*phase). The gate
// form's rotation layer gives the phase, -sum(params)/2; the inverse adds the
// complement with the opposite phase.
struct ConstShift {
    index_t shift;
    index_t mask;  // 2^k - 1
    double phase;
};

inline ConstShift const_shift(const Op& op) {
    double half = 0.0;
    for (double p : op.params) half += p;
    half *= 0.5;
    const std::size_t k = op.qubits.size();
    const index_t mask = k >= 64 ? ~index_t(0) : (index_t(1) << k) - 1;
    index_t v = (op.value && !op.value->empty()) ? (*op.value)[0] & mask : 0;
    if (op.dagger) v = (mask + 1 - v) & mask;
    return {v, mask, op.dagger ? half : -half};
}

}  // namespace velqor

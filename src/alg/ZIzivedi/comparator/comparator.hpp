// Comparator circuits: a register against an integer, an interpolated real value
// or a second register, by a carry chain over ancillas or in the Fourier basis.
// Registers list element 0 as the least significant bit.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velqor/circuit.hpp"

namespace comparator {

using velqor::QubitRef;
using Qubits = std::vector<QubitRef>;
using velqor::QCircuit;

// Raised where Python raises NameError (an unknown relation) and OverflowError.
using velqor::NameError;
using velqor::OverflowError;

// The relations: register R other operand.
enum class Relation { geq, g, seq, s, eq, neq };

// Exact, case-sensitive match of the relation names "geq", "g", "seq", "s", "eq", "neq".
std::optional<Relation> relation_of(const std::string& text);

// An integer of any size: sign and magnitude bits, bit 0 first.
struct BigInt {
    bool negative = false;
    std::vector<bool> bits;
};
BigInt big_int(long long v);

// q_res ^= q1 OR q2; q1 and q2 unchanged.
QCircuit qor(QubitRef q1, QubitRef q2, QubitRef q_res);
// `input` applied where every qubit of `ctr` is 0.
QCircuit zero_control(const Qubits& ctr, const QCircuit& input);

// The relation check of each comparator: NameError for a relation it does not accept.
Relation int_relation(std::optional<Relation> f);            // all six
Relation interpolation_relation(std::optional<Relation> f);  // "g", "s"
Relation qubit_relation(std::optional<Relation> f);          // all six

// Each comparator first refuses registers of two machines (Err::MixedMachines).

// XORs [x R value] into q_anc_cmp.back(); carries in the other ancillas, cleared when `reuse`
// and the register has two qubits or more. q_anc_cmp must hold one qubit per qubit of q_state.
QCircuit int_comparator(const BigInt& value, const Qubits& q_state, const Qubits& q_anc_cmp, Relation f,
                        bool reuse);

// Nearest integer of value + 1e-10 (ties to even) and the tie weight value - value_int + 0.5 (at least 0).
struct Split {
    double value_int;
    double value_res;
};
Split split_value(double value);

// Compares x with a real value >= 0: "g" reads 1 for x > value_int, "s" for x < value_int, and at
// x == value_int "g" reads 1 with probability 1 - value_res and "s" with probability value_res.
// The first ancilla is never restored; `reuse` clears the others below the result qubit.
QCircuit interpolation_comparator(double value, const Qubits& q_state, const Qubits& q_anc_cmp, Relation f,
                                  bool reuse);

// XORs [x1 R x2] into q_anc_cmp.back(); q_anc_cmp holds one qubit per qubit of the shorter register.
QCircuit qubit_comparator(const Qubits& q_state_1, const Qubits& q_state_2, const Qubits& q_anc_cmp, Relation f);

// Fourier-basis comparisons without ancillas: q_cmp is the top bit of the widened register and
// receives the result (every qubit of it). An unknown relation raises NameError once the
// circuit is built.
QCircuit qft_comparator(double value, const Qubits& q_state, const Qubits& q_cmp, std::optional<Relation> f);
QCircuit qft_qubit_comparator(const Qubits& q_state_1, const Qubits& q_state_2, const Qubits& q_cmp,
                              std::optional<Relation> f);

}  // namespace comparator

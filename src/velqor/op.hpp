// One operation of a circuit or program: a gate, a block or a measurement.
#pragma once
#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common.hpp"
#include "qubit.hpp"

namespace velqor {

enum class GateKind : std::uint8_t {
    I, H, X, Y, Z, S, T,
    RX, RY, RZ, U1, U2, U3,
    CNOT, CZ, CR, SWAP, ISWAP, TOFFOLI,
    ORACLE,     // dense unitary on qubits (data: row-major 2^s x 2^s)
    QFT,        // Fourier transform of the register `qubits` (element 0 least significant)
    ADDER,      // a += b mod 2^n; qubits = a[n], b[n], w, c; carry into c
    ADDER_NC,   // a += b mod 2^n; qubits = a[n], b[n], w
    BARRIER,
    MEASURE,    // qubits = {q}, cbit in `cbit`
    CONST_ADDER,  // x += v mod 2^n on the register `qubits` (element 0 least significant); v in
                  // `value`; gate form: QFT, RZ(params[i]) on qubits[i], inverse QFT
};

const char* gate_name(GateKind k);
// Number of angle parameters a gate kind takes.
int gate_param_count(GateKind k);

struct Op {
    GateKind kind = GateKind::I;
    std::vector<int> qubits;    // the gate's own qubits, in argument order
    std::vector<int> controls;  // controls added by control()
    std::vector<double> params; // angles
    bool dagger = false;
    int cbit = -1;              // MEASURE only
    std::shared_ptr<const std::vector<cplx>> data;  // ORACLE matrix
    // ORACLE that permutes basis states, |x> -> |perm[x]>, kept as its table (no matrix)
    std::shared_ptr<const std::vector<std::uint64_t>> perm;
    std::shared_ptr<const std::vector<std::uint64_t>> value;  // CONST_ADDER constant, 64-bit words, low first
    // The machine (at its generation then) whose qubits and bits the operation was built
    // from; nobody for an unowned one. A run on any other machine refuses it.
    Owner owner;

    bool is_measure() const { return kind == GateKind::MEASURE; }
    // Whether it touches a qubit or bit (an empty barrier touches nothing and runs anywhere).
    bool touches() const { return !qubits.empty() || !controls.empty() || is_measure(); }
    // All qubits the operation touches (own qubits then controls).
    std::vector<int> all_qubits() const;
    // f(q) for each of them, in that order, without a list.
    template <class F>
    void for_each_qubit(F&& f) const {
        for (int q : qubits) f(q);
        for (int q : controls) f(q);
    }
    // Inverse operation. Throws for measurements.
    Op inverse() const;
    // Adds controls; throws ValueError if one is already used by the operation, or if
    // they belong to another owner than it (Err::MixedMachines), or if it is unowned and
    // touches qubits (Err::UnownedOperation).
    void add_controls(const std::vector<QubitRef>& c);
    void add_controls(std::initializer_list<QubitRef> c);
    // Unowned form, on bare addresses (see make_gate below).
    void add_controls(const std::vector<int>& c);
    void add_controls(std::initializer_list<int> c) { add_controls(std::vector<int>(c)); }
    // Checks that no qubit appears twice; throws ValueError otherwise.
    void validate() const;
};

using Mat2 = std::array<cplx, 4>;    // row-major 2x2
using Mat4 = std::array<cplx, 16>;   // row-major 4x4

inline Mat2 mul(const Mat2& a, const Mat2& b) {  // a * b
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3]};
}

inline Mat4 mul(const Mat4& a, const Mat4& b) {  // a * b
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j) r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
    return r;
}

// m with its two index bits exchanged (the same gate, its qubits listed the other way).
inline Mat4 swap_bits(const Mat4& m) {
    auto sw = [](int i) { return ((i & 1) << 1) | (i >> 1); };
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[4 * sw(i) + sw(j)] = m[4 * i + j];
    return r;
}

// Matrix of a one-qubit gate kind (dagger applied).
Mat2 matrix1(GateKind k, const std::vector<double>& p, bool dagger);
// Matrix of the two-qubit kinds CNOT, CZ, CR, SWAP, ISWAP on (qubits[0], qubits[1]);
// basis index = bit0 of qubits[0] + 2 * bit of qubits[1].
Mat4 matrix2(GateKind k, const std::vector<double>& p, bool dagger);

// Constructors. The operation takes the owner of its qubits (and a measurement's bit);
// qubits of two owners are refused (Err::MixedMachines, naming the first that differs).
Op make_gate(GateKind k, const std::vector<QubitRef>& qubits, std::vector<double> params = {});
// The same from a braced list of refs, which needs no list of refs made first.
Op make_gate(GateKind k, std::initializer_list<QubitRef> qubits, std::vector<double> params = {});
// Largest oracle accepted (its matrix alone would need 16 * 4^s bytes).
inline constexpr std::size_t kMaxOracleQubits = 20;
Op make_oracle(const std::vector<QubitRef>& qubits, std::vector<cplx> matrix);  // checks shape/unitarity
// An oracle mapping |x> to |perm[x]> on the register `qubits` (element 0 least significant),
// kept as the table: ValueError unless perm is a permutation of [0, 2^len(qubits)).
Op make_permutation_oracle(const std::vector<QubitRef>& qubits, std::vector<std::uint64_t> perm);
Op make_measure(QubitRef q, CBitRef c);
// A barrier on the listed qubits (a qubit may be listed twice).
Op make_barrier(const std::vector<QubitRef>& qubits);
// The row-major matrix of an oracle (its permutation matrix for a permutation oracle).
std::vector<cplx> oracle_matrix(const Op& op);

// Unowned forms, on bare addresses: for operations run through run_ops, simulate and
// StateVector rather than a machine (the engine's own passes and its unit tests). Every
// machine refuses an unowned operation touching qubits. (The initializer_list forms take
// braced lists of ints, which would otherwise also match the ref forms: `{a}` through the
// vector's size constructor.)
Op make_gate(GateKind k, std::vector<int> qubits, std::vector<double> params = {});
inline Op make_gate(GateKind k, std::initializer_list<int> qubits, std::vector<double> params = {}) {
    return make_gate(k, std::vector<int>(qubits), std::move(params));
}
Op make_oracle(std::vector<int> qubits, std::vector<cplx> matrix);
inline Op make_oracle(std::initializer_list<int> qubits, std::vector<cplx> matrix) {
    return make_oracle(std::vector<int>(qubits), std::move(matrix));
}
Op make_permutation_oracle(std::vector<int> qubits, std::vector<std::uint64_t> perm);
inline Op make_permutation_oracle(std::initializer_list<int> qubits, std::vector<std::uint64_t> perm) {
    return make_permutation_oracle(std::vector<int>(qubits), std::move(perm));
}
Op make_measure(int q, int c);

// Gate-level form of blocks (QFT, adders, oracle stay one op); others unchanged.
std::vector<Op> expand(const Op& op);

}  // namespace velqor

/*
 * Builds reversible comparator circuits on registers whose element 0 is the least significant bit.
 * The carry-chain comparators write, at step i, ancilla i from state bit i, the carry from step i
 * - 1 and bit i of the operand; the last step writes the result qubit, which is q_anc_cmp.back()
 * and so the top carry itself. The relations s, seq and neq are obtained by first flipping the
 * result qubit and then building the chain of g, geq or eq. The Fourier comparators widen the
 * register with q_cmp, subtract there, and add back on the register alone so that only the borrow
 * stays in q_cmp. Some gates are appended before the input checks raise.
 */
#include "alg/ZIzivedi/comparator/comparator.hpp"

#include <cmath>
#include <initializer_list>

#include "velqor/blocks.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace comparator {

using velqor::GateKind;
using velqor::make_gate;
using velqor::Op;

namespace {

// The plural ending of a count of n.
const char* plural(std::size_t n) { return n == 1 ? "" : "s"; }

Op x_gate(QubitRef q) { return make_gate(GateKind::X, {q}); }
Op cnot(QubitRef c, QubitRef t) { return make_gate(GateKind::CNOT, {c, t}); }
Op toffoli(QubitRef c1, QubitRef c2, QubitRef t) { return make_gate(GateKind::TOFFOLI, {c1, c2, t}); }
// The op is taken by value, so the controls are added to a copy and the caller's op is left as it
// was.
Op controlled(Op op, const Qubits& ctr) {
    op.add_controls(ctr);
    return op;
}
// Wraps one gate as a circuit, because zero_control and control work on circuits.
QCircuit one(const Op& op) {
    QCircuit c;
    c.append(op);
    return c;
}
void append_x_all(QCircuit& c, const Qubits& q) {
    for (const auto& a : q) c.append(x_gate(a));
}

// Refuses registers of two machines before anything is built.
void one_machine(std::initializer_list<const Qubits*> regs) {
    // The owner is used only for the checks made by add; nothing of it is kept.
    velqor::CommonOwner o;
    for (const Qubits* r : regs) o.add(*r);
}

// An empty ancilla list raises HostListIndex; the result qubit is the last ancilla.
QubitRef result_qubit(const Qubits& q_anc_cmp) {
    if (q_anc_cmp.empty()) velqor::raise(velqor::Err::HostListIndex);
    return q_anc_cmp.back();
}

// The empty-state check runs first. For example, 3 state qubits with 2 ancillas raise
// ComparatorAncillaWidth with (3, "s", "q_state", 2).
void check_width(const Qubits& q_state, const Qubits& q_anc_cmp) {
    if (q_state.empty()) velqor::raise(velqor::Err::ComparatorEmptyState);
    if (q_anc_cmp.size() != q_state.size())
        velqor::raise(velqor::Err::ComparatorAncillaWidth,
                      {q_state.size(), plural(q_state.size()), "q_state", q_anc_cmp.size()});
}

// These are the negations of g, geq and eq: x < v is not x >= v, x <= v is not x > v, and neq is
// not eq.
bool complemented(Relation f) { return f == Relation::s || f == Relation::seq || f == Relation::neq; }

// The chain an integer comparison runs: x > v, x >= v or x == v.
enum class Chain { greater, greater_equal, equal };

// g and seq share the strict chain, geq and s share the non-strict one, and eq and neq fall to
// equal.
Chain int_chain(Relation f) {
    switch (f) {
        case Relation::g: case Relation::seq: return Chain::greater;
        case Relation::geq: case Relation::s: return Chain::greater_equal;
        default: return Chain::equal;
    }
}

// Step i of the integer chain: writes t from x[i], the carry c (unused at i = 0) and bit v.
void append_int_step(QCircuit& circ, Chain k, QubitRef x, QubitRef c, QubitRef t, bool v, bool first) {
    // With no lower carry, t is the relation on bit 0 alone: strict gives x0 > v0, which is x0 for
    // v0 = 0 and never true for v0 = 1; non-strict is always true for v0 = 0; equal is x0 == v0.
    if (first) {
        if (k == Chain::greater) {
            if (!v) circ.append(cnot(x, t));
        } else if (k == Chain::greater_equal) {
            circ.append(v ? cnot(x, t) : x_gate(t));
        } else {
            if (v)
                circ.append(cnot(x, t));
            else
                circ.append(zero_control({x}, one(x_gate(t))));
        }
        return;
    }
    // For v = 1, x must be 1 and the lower bits must already satisfy the relation. For v = 0,
    // equal needs x = 0 and the lower carry, while an ordering holds for x = 1 or the lower carry.
    if (v)
        circ.append(toffoli(x, c, t));
    else if (k == Chain::equal)
        circ.append(zero_control({x}, one(cnot(c, t))));
    else
        circ.append(qor(x, c, t));
}

// Rounds to nearest with ties to even: 2.5 gives 2 (fmod(2, 2) == 0) and 3.5 gives 4.
double half_even(double x) {
    const double fl = std::floor(x), frac = x - fl;
    if (frac < 0.5) return fl;
    if (frac > 0.5) return fl + 1;
    return std::fmod(fl, 2.0) == 0 ? fl : fl + 1;
}

// Bit i of a non-negative integer held exactly in a double.
bool bit_of(double v, int i) { return std::fmod(std::floor(std::ldexp(v, -i)), 2.0) == 1.0; }

Op u1(QubitRef q, double angle) { return make_gate(GateKind::U1, {q}, {angle}); }

// Subtracts the constant `sub` (when `with_constant`) and the weights 2^i controlled by ctrl[i]
// from the widened register reg + q_cmp in the Fourier basis, then adds both back on reg alone.
void append_fourier_compare(QCircuit& circ, const Qubits& reg, const Qubits& q_cmp, bool with_constant, double sub,
                            const Qubits& ctrl) {
    // wide holds reg followed by q_cmp, so q_cmp becomes the top bits. Example: reg of 2 qubits
    // holding 1, one q_cmp qubit and sub 2. Modulo 8, 1 - 2 gives 7, so q_cmp is 1 and reg holds
    // 3. Adding 2 modulo 4 returns reg to 1.
    Qubits wide = reg;
    wide.insert(wide.end(), q_cmp.begin(), q_cmp.end());
    const int n_list = int(wide.size()), n = int(reg.size());
    // This factor is 2*pi / 2^n_list, and factor_remain is the same for the n qubits of reg alone.
    const double factor_all = M_PI * std::ldexp(1.0, 1 - n_list);
    const double factor_remain = M_PI * std::ldexp(1.0, 1 - n);

    circ.append(velqor::make_qft_circuit(wide));
    if (with_constant)
        for (int j = 0; j < n_list; ++j) circ.append(u1(wide[j], -factor_all * std::ldexp(1.0, j) * sub));
    for (std::size_t i = 0; i < ctrl.size(); ++i)
        for (int j = 0; j < n_list; ++j)
            circ.append(controlled(u1(wide[j], -factor_all * std::ldexp(1.0, j) * std::ldexp(1.0, int(i))),
                                   {ctrl[i]}));
    circ.append(velqor::make_qft_circuit(wide).dagger());

    circ.append(velqor::make_qft_circuit(reg));
    if (with_constant)
        for (int j = 0; j < n; ++j) circ.append(u1(reg[j], factor_remain * std::ldexp(1.0, j) * sub));
    for (std::size_t i = 0; i < ctrl.size(); ++i)
        for (int j = 0; j < n; ++j)
            circ.append(controlled(u1(reg[j], factor_remain * std::ldexp(1.0, j) * std::ldexp(1.0, int(i))),
                                   {ctrl[i]}));
    circ.append(velqor::make_qft_circuit(reg).dagger());
}

}  // namespace

std::optional<Relation> relation_of(const std::string& text) {
    if (text == "geq") return Relation::geq;
    if (text == "g") return Relation::g;
    if (text == "seq") return Relation::seq;
    if (text == "s") return Relation::s;
    if (text == "eq") return Relation::eq;
    if (text == "neq") return Relation::neq;
    return std::nullopt;
}

// The magnitude is negated in unsigned arithmetic, so LLONG_MIN is handled. Zero gives no bits; -6
// gives negative with bits 0, 1, 1.
BigInt big_int(long long v) {
    BigInt r;
    r.negative = v < 0;
    unsigned long long m = r.negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    for (; m; m >>= 1) r.bits.push_back(m & 1);
    return r;
}

// The Toffoli on the negated inputs XORs (not q1 and not q2) into a flipped q_res, which gives
// q_res XOR (q1 or q2). The inputs are flipped back, but q_res is not.
QCircuit qor(QubitRef q1, QubitRef q2, QubitRef q_res) {
    QCircuit c;
    c.append(x_gate(q1));
    c.append(x_gate(q2));
    c.append(x_gate(q_res));
    c.append(toffoli(q1, q2, q_res));
    c.append(x_gate(q1));
    c.append(x_gate(q2));
    return c;
}

QCircuit zero_control(const Qubits& ctr, const QCircuit& input) {
    QCircuit c;
    append_x_all(c, ctr);
    c.append(input.control(ctr));
    append_x_all(c, ctr);
    return c;
}

Relation int_relation(std::optional<Relation> f) {
    if (!f) velqor::raise(velqor::Err::ComparatorMethodNotRecognized);
    return *f;
}

// An empty optional compares unequal to s, so it raises before it is dereferenced.
Relation interpolation_relation(std::optional<Relation> f) {
    if (f != Relation::s && f != Relation::g) velqor::raise(velqor::Err::ComparatorMethodNotRecognized);
    return *f;
}

Relation qubit_relation(std::optional<Relation> f) {
    if (!f) velqor::raise(velqor::Err::ComparatorDistributionNotRecognized);
    return *f;
}

QCircuit int_comparator(const BigInt& value, const Qubits& q_state, const Qubits& q_anc_cmp, Relation f,
                        bool reuse) {
    one_machine({&q_state, &q_anc_cmp});
    const QubitRef q_cmp = result_qubit(q_anc_cmp);
    QCircuit circ;
    // The complement flip comes before the width check, so invalid widths still raise.
    if (complemented(f)) circ.append(x_gate(q_cmp));
    check_width(q_state, q_anc_cmp);
    const int n = int(q_state.size());

    // Constant answers: every x exceeds a negative value, none reaches one above 2^n - 1.
    if (value.negative) {
        if (f != Relation::eq && f != Relation::neq) circ.append(x_gate(q_cmp));
        return circ;
    }
    // A set bit at position n or above means value is greater than any x, so only the initial flip
    // remains.
    for (std::size_t i = n; i < value.bits.size(); ++i)
        if (value.bits[i]) return circ;

    const Chain k = int_chain(f);
    // Bits past the stored length read as 0.
    auto v = [&](int i) { return std::size_t(i) < value.bits.size() && value.bits[i]; };
    auto step = [&](int i) {
        // q_anc_cmp[n - 1] is the result qubit itself. At i = 0 the carry argument is an unused
        // placeholder.
        const QubitRef target = i == n - 1 ? q_cmp : q_anc_cmp[i];
        append_int_step(circ, k, q_state[i], q_anc_cmp[i ? i - 1 : 0], target, v(i), i == 0);
    };
    for (int i = 0; i < n; ++i) step(i);
    // Each step only XORs into its target, so repeating steps n - 2 down to 0 clears the carries
    // and leaves the result qubit unchanged.
    if (reuse && n > 1)
        for (int i = n - 2; i >= 0; --i) step(i);
    return circ;
}

Split split_value(double value) {
    Split s;
    // Example: 2.3 gives 2 and 0.8, and 2.7 gives 3 and 0.2. 2.49999999995 rounds up to 3 after
    // the offset, so value_res falls a little below 0 and is clamped.
    s.value_int = half_even(value + 1e-10);
    s.value_res = value - s.value_int + 0.5;
    if (s.value_res < 0) s.value_res = 0;
    return s;
}

QCircuit interpolation_comparator(double value, const Qubits& q_state, const Qubits& q_anc_cmp, Relation f,
                                  bool reuse) {
    one_machine({&q_state, &q_anc_cmp});
    const QubitRef q_cmp = result_qubit(q_anc_cmp);
    QCircuit circ;
    if (f == Relation::s) circ.append(x_gate(q_cmp));
    if (value < 0) velqor::raise(velqor::Err::ComparatorNegativeInput);
    if (std::isnan(value)) velqor::raise(velqor::Err::HostNanToInteger);
    if (std::isinf(value)) velqor::raise(velqor::Err::HostInfinityToInteger);
    check_width(q_state, q_anc_cmp);
    const int n = int(q_state.size());

    const Split sp = split_value(value);
    // value_int is above every x here, so g stays 0 and s stays 1 after its flip.
    if (sp.value_int > std::ldexp(1.0, n) - 1) return circ;
    // The lowest carry is 1 with probability 1 - value_res where x ties with value_int.
    const double angle = 2 * std::asin(std::sqrt(1 - sp.value_res));
    const Op ry = make_gate(GateKind::RY, {q_anc_cmp[0]}, {angle});
    // For odd value_int, x[0] = 1 ties and gets the rotation, and x[0] = 0 is lower and leaves the
    // carry at 0.
    if (bit_of(sp.value_int, 0)) {
        circ.append(controlled(ry, {q_state[0]}));
    } else {
        // Even value_int: x[0] = 1 already exceeds bit 0, x[0] = 0 ties.
        circ.append(zero_control({q_state[0]}, one(ry)));
        circ.append(cnot(q_state[0], q_anc_cmp[0]));
    }
    auto step = [&](int i) {
        const QubitRef target = i == n - 1 ? q_cmp : q_anc_cmp[i];
        append_int_step(circ, Chain::greater, q_state[i], q_anc_cmp[i - 1], target, bit_of(sp.value_int, i), false);
    };
    // With n = 1, q_anc_cmp[0] is the result, so the rotation writes the answer directly.
    for (int i = 1; i < n; ++i) step(i);
    if (reuse && n > 1)
        for (int i = n - 2; i >= 1; --i) step(i);
    return circ;
}

QCircuit qubit_comparator(const Qubits& q_state_1, const Qubits& q_state_2, const Qubits& q_anc_cmp, Relation f) {
    one_machine({&q_state_1, &q_state_2, &q_anc_cmp});
    const QubitRef q_cmp = result_qubit(q_anc_cmp);
    QCircuit circ;
    if (complemented(f)) circ.append(x_gate(q_cmp));
    if (q_state_1.empty() || q_state_2.empty()) velqor::raise(velqor::Err::ComparatorEmptyStates);
    const bool ordering = f != Relation::eq && f != Relation::neq;
    // On equal widths, q_state_1 is the shorter register.
    const bool swapped = q_state_2.size() < q_state_1.size();
    const Qubits& s = swapped ? q_state_2 : q_state_1;
    const Qubits& c = swapped ? q_state_1 : q_state_2;
    const int n = int(s.size());
    if (q_anc_cmp.size() != s.size())
        velqor::raise(velqor::Err::ComparatorAncillaWidth,
                      {s.size(), plural(s.size()), "the shorter register", q_anc_cmp.size()});
    bool strict;
    // After the swap the chain compares x2 with x1. For geq this is x2 > x1, negated by the flip
    // here. For s the flip cancels the complement flip, which leaves x2 > x1, that is x1 < x2.
    if (swapped) {
        if (ordering) circ.append(x_gate(q_cmp));
        strict = f == Relation::s || f == Relation::geq;
    } else {
        strict = f == Relation::g || f == Relation::seq;
    }
    const Qubits& a = q_anc_cmp;

    // First step: a[0] from s[0] and c[0].
    QCircuit first;
    // Equal sets a[0] where both bits agree, strict where s0 = 1 and c0 = 0, and non-strict
    // everywhere except s0 = 0 with c0 = 1.
    if (!ordering) {
        first.append(controlled(cnot(s[0], a[0]), {c[0]}));
        first.append(zero_control({s[0], c[0]}, one(x_gate(a[0]))));
    } else if (strict) {
        first.append(zero_control({c[0]}, one(cnot(s[0], a[0]))));
    } else {
        first.append(x_gate(a[0]));
        first.append(zero_control({s[0]}, one(cnot(c[0], a[0]))));
    }
    if (n == 1 && c.size() > 1)
        // A one-bit chain counts only where the longer register has no 1 above bit 0.
        circ.append(zero_control(Qubits(c.begin() + 1, c.end()), first));
    else
        circ.append(first);

    // A carry passes where both bits are 1. Where c[i] = 0, an ordering holds for s[i] = 1 or the
    // carry, and equality needs s[i] = 0 with the carry.
    for (int i = 1; i < n - 1; ++i) {
        circ.append(controlled(cnot(a[i - 1], a[i]), {s[i], c[i]}));
        if (ordering)
            circ.append(zero_control({c[i]}, qor(s[i], a[i - 1], a[i])));
        else
            circ.append(zero_control({s[i], c[i]}, one(cnot(a[i - 1], a[i]))));
    }
    // Every step is controlled on c[i..] being all 0, which the X gates arrange. The second X on
    // c[i] restores its own value, so the Toffoli passes the carry where s[i] = c[i] = 1 and no
    // higher bit of the longer register is set.
    if (n >= 2) {
        const int i = n - 1;
        const Qubits t(c.begin() + i, c.end());
        append_x_all(circ, t);
        if (ordering)
            circ.append(qor(s[i], a[i - 1], a[i]).control(t));
        else
            circ.append(zero_control({s[i]}, one(cnot(a[i - 1], a[i]))).control(t));
        circ.append(x_gate(c[i]));
        circ.append(controlled(toffoli(s[i], a[i - 1], a[i]), t));
        circ.append(x_gate(c[i]));
        append_x_all(circ, t);
    }
    return circ;
}

QCircuit qft_comparator(double value, const Qubits& q_state, const Qubits& q_cmp, std::optional<Relation> f) {
    one_machine({&q_state, &q_cmp});
    if (q_cmp.empty()) velqor::raise(velqor::Err::ComparatorEmptyResult);
    if (std::isnan(value)) velqor::raise(velqor::Err::ComparatorNanValue);
    // For integers, x <= value is x < value + 1, and g is its negation; q_cmp holds the borrow [x
    // < v].
    const double v = (f == Relation::seq || f == Relation::g) ? value + 1 : value;
    const bool complement = f == Relation::g || f == Relation::geq;
    QCircuit circ;
    // If v is below 0, no x borrows; if it is above 2^n, every x, being at most 2^n - 1, does.
    if (v < 0 || v > std::ldexp(1.0, int(q_state.size()))) {
        // Outside 0..2^n the borrow [x < v] is the same for every x.
        const bool borrow = v > 0;
        if (borrow != complement) append_x_all(circ, q_cmp);
    } else {
        append_fourier_compare(circ, q_state, q_cmp, true, v, {});
        if (complement) append_x_all(circ, q_cmp);
    }
    // eq, neq or an empty relation still build the full circuit before this raises.
    if (!f || *f == Relation::eq || *f == Relation::neq) velqor::raise(velqor::Err::ComparatorMethodNotRecognized);
    return circ;
}

QCircuit qft_qubit_comparator(const Qubits& q_state_1, const Qubits& q_state_2, const Qubits& q_cmp,
                              std::optional<Relation> f) {
    one_machine({&q_state_1, &q_state_2, &q_cmp});
    if (q_cmp.empty()) velqor::raise(velqor::Err::ComparatorEmptyResult);
    // The longer register is widened, so the other one's value (plus one) never wraps.
    const bool swapped = q_state_1.size() > q_state_2.size();
    const Qubits& reg = swapped ? q_state_1 : q_state_2;
    const Qubits& ctrl = swapped ? q_state_2 : q_state_1;
    // The borrow of reg - (ctrl + plus_one) is [reg < ctrl + plus_one].
    bool plus_one = false, final_x = false;
    if (f == Relation::g) {
        plus_one = swapped;  // x1 > x2: borrow of x2 - x1, or not (x1 < x2 + 1)
        final_x = swapped;
    } else if (f == Relation::geq) {
        plus_one = !swapped;  // x1 >= x2: borrow of x2 - (x1 + 1), or not (x1 < x2)
        final_x = swapped;
    } else if (f == Relation::seq) {
        plus_one = swapped;
        final_x = !swapped;
    } else if (f == Relation::s) {
        plus_one = !swapped;
        final_x = !swapped;
    }
    QCircuit circ;
    // ctrl bit i subtracts 2^i, so the whole value of ctrl is taken from reg, plus one more when
    // plus_one is set.
    append_fourier_compare(circ, reg, q_cmp, plus_one, 1.0, ctrl);
    if (final_x) append_x_all(circ, q_cmp);
    if (!f || *f == Relation::eq || *f == Relation::neq) velqor::raise(velqor::Err::ComparatorMethodNotRecognized);
    return circ;
}

}  // namespace comparator

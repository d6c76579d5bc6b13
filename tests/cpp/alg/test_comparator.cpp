// Comparator cores: every basis state of small registers against the classical relation,
// the interpolated tie weight, carries and their clearing, gate helpers and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "alg/ZIzivedi/comparator/comparator.hpp"
#include "velqor/common.hpp"
#include "velqor/machine.hpp"

using namespace comparator;
using velqor::GateKind;

namespace {

// These are all the relations the comparators take. kOrder holds the four order relations, the
// only ones the Fourier comparators accept.
const Relation kAll[] = {Relation::geq, Relation::g, Relation::seq, Relation::s, Relation::eq, Relation::neq};
const Relation kOrder[] = {Relation::geq, Relation::g, Relation::seq, Relation::s};

// Classical reference for each relation. Any relation past eq falls to the default and is taken as
// not-equal.
bool holds(Relation f, double a, double b) {
    switch (f) {
        case Relation::geq: return a >= b;
        case Relation::g: return a > b;
        case Relation::seq: return a <= b;
        case Relation::s: return a < b;
        case Relation::eq: return a == b;
        default: return a != b;
    }
}

// The machine whose qubits the registers here are made of.
velqor::QVM& machine() {
    // One function-local machine serves every test, so qubits from q() and range() always share
    // one owner.
    static velqor::QVM vm;
    return vm;
}

// Qubit i of that machine.
QubitRef q(int i) {
    // The machine is initialised and its 16 qubits allocated on the first call only. Later calls
    // reuse them, and at() throws for an index past 16.
    static const Qubits all = [] {
        machine().init();
        return velqor::refs_of(machine().alloc_qubits(16));
    }();
    return all.at(std::size_t(i));
}

Qubits range(int from, int count) {
    Qubits r;
    for (int i = 0; i < count; ++i) r.push_back(q(from + i));
    return r;
}

// Probability of 1 on each of the qubits 0 .. width-1 after `circ`, started from the basis state
// with the listed registers holding the listed values (everything else 0).
std::vector<double> ones_after(const QCircuit& circ, int width, const std::vector<std::pair<Qubits, long>>& init) {
    // Every gate that touches qubits must belong to this test machine. A mismatch is reported, but
    // the simulation still runs.
    for (const auto& op : circ.ops())
        if (op.touches()) {
            EXPECT_EQ(op.owner, machine().owner()) << velqor::gate_name(op.kind);
        }
    // Builds the start state: an X on bit j of a register wherever bit j of its value is set,
    // least significant first, placed before the circuit under test.
    QCircuit prog;
    for (const auto& [reg, v] : init)
        for (std::size_t j = 0; j < reg.size(); ++j)
            if (v >> j & 1) prog.append(velqor::make_gate(GateKind::X, {reg[j]}));
    prog.append(circ);
    std::map<int, int> local;
    // Only qubits 0 to width-1 are simulated. local receives where each of them sits in the state
    // vector's index.
    const auto sv = velqor::simulate(prog.gate_list(), velqor::addresses(range(0, width)), local);
    std::vector<double> p(width, 0.0);
    const auto probs = sv.probabilities();
    // Marginal probability of 1 per qubit: each basis index adds its probability to every qubit
    // whose local bit is set there.
    for (velqor::index_t i = 0; i < probs.size(); ++i)
        for (int q = 0; q < width; ++q)
            if (i >> local.at(q) & 1) p[q] += probs[i];
    return p;
}

// The value a register reads on a run whose every qubit is certain.
long read(const std::vector<double>& p, const Qubits& reg) {
    // Bit j of reg becomes bit j of the result. A probability that is neither near 0 nor near 1
    // fails the test but is still rounded at 0.5.
    long v = 0;
    for (std::size_t j = 0; j < reg.size(); ++j) {
        const double x = p[std::size_t(reg[j].address())];
        EXPECT_TRUE(x < 1e-9 || x > 1 - 1e-9) << reg[j].name() << " is not a basis state: " << x;
        if (x > 0.5) v |= 1L << j;
    }
    return v;
}

BigInt big(long long v) { return big_int(v); }

}  // namespace

TEST(Comparator, RelationNamesMatchExactly) {
    EXPECT_EQ(relation_of("geq"), Relation::geq);
    EXPECT_EQ(relation_of("neq"), Relation::neq);
    // Matching is exact: a different case, a prefix, a trailing space or an empty name each give
    // no relation.
    for (const char* bad : {"GEQ", "ge", "geq ", "", "G"}) EXPECT_FALSE(relation_of(bad)) << bad;
    EXPECT_THROW(int_relation(std::nullopt), NameError);
    // The interpolating comparator takes only strict relations: s passes through, while geq is
    // refused.
    EXPECT_THROW(interpolation_relation(Relation::geq), NameError);
    EXPECT_EQ(interpolation_relation(Relation::s), Relation::s);
    try {
        qubit_relation(std::nullopt);
        FAIL();
    } catch (const NameError& e) {
        EXPECT_STREQ(e.what(), "Distribution is not recognized");
    }
}

// qor writes r XOR (a OR b) into the third qubit. For example, s = 5 is a = 1, b = 0, r = 1, so r
// becomes 0 and the register reads 1.
TEST(Comparator, QorAndZeroControl) {
    const QCircuit c = qor(q(0), q(1), q(2));
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c.ops()[3].kind, GateKind::TOFFOLI);
    for (long s = 0; s < 8; ++s) {
        const auto p = ones_after(c, 3, {{range(0, 3), s}});
        const long a = s & 1, b = s >> 1 & 1, r = s >> 2 & 1;
        EXPECT_EQ(read(p, range(0, 3)), a | b << 1 | (r ^ (a | b)) << 2);
    }
    QCircuit x;
    x.append(velqor::make_gate(GateKind::X, {q(3)}));
    // zero_control runs the X on q(3) only when both controls are 0. So s = 0 reads 4, and any
    // other s reads s with q(3) still 0.
    const QCircuit z = zero_control(range(0, 2), x);
    for (long s = 0; s < 4; ++s) {
        const auto p = ones_after(z, 4, {{range(0, 2), s}});
        EXPECT_EQ(read(p, {q(0), q(1), q(3)}), s | long(s == 0) << 2);
    }
}

// Putting a qubit of another machine into any register argument of any builder here is refused
// with a ValueError.
TEST(Comparator, RegistersOfTwoMachinesRefusedAtOnce) {
    velqor::QVM other;
    other.init();
    const Qubits o = velqor::refs_of(other.alloc_qubits(4));
    const Qubits x = range(0, 2), a = range(2, 2);
    // Each of these would build gates on the result qubit alone.
    EXPECT_THROW(int_comparator(big(-1), x, {o[0], o[1]}, Relation::geq, false), velqor::ValueError);
    EXPECT_THROW(int_comparator(big(-1), {o[0], o[1]}, a, Relation::geq, false), velqor::ValueError);
    EXPECT_THROW(qft_comparator(-5, x, {o[0]}, Relation::g), velqor::ValueError);
    EXPECT_THROW(interpolation_comparator(9.5, x, {a[0], o[1]}, Relation::s, false), velqor::ValueError);
    EXPECT_THROW(qubit_comparator(x, {o[0]}, {a[0]}, Relation::geq), velqor::ValueError);
    EXPECT_THROW(qor(q(0), o[1], q(2)), velqor::ValueError);
    QCircuit on_other;
    on_other.append(velqor::make_gate(GateKind::X, {o[3]}));
    EXPECT_THROW(zero_control(x, on_other), velqor::ValueError);
}

// Exhaustive check over widths 1 to 4, every relation, and values from -2 to 2^n + 1, so that both
// ends lie outside the register's range. It runs with and without reuse. x must come back
// unchanged, and the last ancilla must hold the relation.
TEST(Comparator, IntEveryBasisStateCarriesAndReuse) {
    for (int n = 1; n <= 4; ++n) {
        const Qubits x = range(0, n), a = range(n, n);
        for (Relation f : kAll)
            for (long long value = -2; value < (1 << n) + 2; ++value)
                for (bool reuse : {false, true}) {
                    const QCircuit c = int_comparator(big(value), x, a, f, reuse);
                    for (long s = 0; s < (1 << n); ++s) {
                        const auto p = ones_after(c, 2 * n, {{x, s}});
                        EXPECT_EQ(read(p, x), s);
                        EXPECT_EQ(read(p, {a.back()}), long(holds(f, s, value)))
                            << n << " " << int(f) << " " << value << " " << s;
                        // With reuse, every ancilla except the result one is back at 0.
                        if (reuse) {
                            EXPECT_EQ(read(p, Qubits(a.begin(), a.end() - 1)), 0);
                        }
                    }
                }
    }
}

// Values beyond what three qubits hold: 2^199 is above every register value and -1 below every
// one. Only the gate counts are asserted.
TEST(Comparator, IntConstantAnswersForAnySize) {
    BigInt huge;
    huge.bits.assign(200, false);
    huge.bits[199] = true;
    const Qubits x = range(0, 3), a = range(3, 3);
    EXPECT_EQ(int_comparator(huge, x, a, Relation::geq, false).size(), 0u);
    EXPECT_EQ(int_comparator(huge, x, a, Relation::neq, false).size(), 1u);
    EXPECT_EQ(int_comparator(big(-1), x, a, Relation::s, false).size(), 2u);
    EXPECT_EQ(int_comparator(big(-1), x, a, Relation::eq, false).size(), 0u);
}

// The ancilla register of the int and interpolation comparators must be exactly as wide as x, here
// 3, so widths 1, 2 and 4 are refused.
TEST(Comparator, AncillaWidthAndEmptyRegisters) {
    const Qubits x = range(0, 3);
    for (int w : {1, 2, 4}) {
        EXPECT_THROW(int_comparator(big(1), x, range(3, w), Relation::geq, false), velqor::ValueError);
        EXPECT_THROW(interpolation_comparator(1.5, x, range(3, w), Relation::g, false), velqor::ValueError);
    }
    try {
        // For qubit_comparator the ancilla must hold min(3, 2) = 2 qubits, and the message names
        // that count.
        qubit_comparator(x, range(3, 2), range(5, 3), Relation::geq);
        FAIL();
    } catch (const velqor::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("must hold 2 qubits"), std::string::npos) << e.what();
    }
    // An empty ancilla is an IndexError, while an empty x or an empty result register is a
    // ValueError.
    EXPECT_THROW(int_comparator(big(1), x, {}, Relation::geq, false), velqor::IndexError);
    EXPECT_THROW(int_comparator(big(1), {}, {q(3)}, Relation::geq, false), velqor::ValueError);
    EXPECT_THROW(qubit_comparator({}, x, {q(3)}, Relation::geq), velqor::ValueError);
    EXPECT_THROW(qft_comparator(1, x, {}, Relation::geq), velqor::ValueError);
}

TEST(Comparator, SplitValue) {
    // The cases fit value_int as the nearest integer with halves rounded up, and value_res = value
    // - value_int + 0.5. So 3.3 gives 3 and 0.8, 4.7 gives 5 and 0.2, and 2.5 gives 3 and 0. The
    // value just under 2.5 still goes to 3.
    const struct { double value, value_int, value_res; } cases[] = {
        {0, 0, 0.5}, {2.5, 3, 0}, {3.5, 4, 0}, {2.49999999995, 3, 0}, {3.3, 3, 0.8}, {4.7, 5, 0.2}, {7.0, 7, 0.5}};
    for (const auto& c : cases) {
        const Split s = split_value(c.value);
        EXPECT_EQ(s.value_int, c.value_int) << c.value;
        EXPECT_NEAR(s.value_res, c.value_res, 1e-9) << c.value;
    }
    // From 2^20 on the nudge is lost and an exact half goes to the even neighbour.
    const double k = std::ldexp(1.0, 21);
    // k + 0.5 keeps k, so value_res is 0.5 + 0.5 = 1.0, while k + 1.5 goes up to the even k + 2.
    EXPECT_EQ(split_value(k + 0.5).value_int, k);
    EXPECT_EQ(split_value(k + 0.5).value_res, 1.0);
    EXPECT_EQ(split_value(k + 1.5).value_int, k + 2);
}

TEST(Comparator, InterpolationNamedRelationWithTieWeight) {
    for (int n = 1; n <= 4; ++n) {
        const Qubits x = range(0, n), a = range(n, n);
        for (double value : {0.0, 0.3, 1.2, 2.5, 3.3, 4.7, 7.2, 7.5, 15.4}) {
            const Split sp = split_value(value);
            for (Relation f : {Relation::g, Relation::s})
                for (bool reuse : {false, true}) {
                    const QCircuit c = interpolation_comparator(value, x, a, f, reuse);
                    for (long s = 0; s < (1 << n); ++s) {
                        const auto p = ones_after(c, 2 * n, {{x, s}});
                        EXPECT_EQ(read(p, x), s);
                        double want = holds(f, s, value);
                        // At s equal to value_int the result qubit carries the tie weight. For
                        // value 3.3 and s = 3, g gives 1 - 0.8 = 0.2 and s gives 0.8.
                        if (s == sp.value_int) want = f == Relation::g ? 1 - sp.value_res : sp.value_res;
                        EXPECT_NEAR(p[std::size_t(a.back().address())], want, 1e-9) << n << " " << value << " " << s;
                        // With reuse and n above 2, ancillas a[1] to a[n-2] are back at 0. a[0]
                        // and the result are not checked.
                        if (reuse && n > 2) {
                            EXPECT_EQ(read(p, Qubits(a.begin() + 1, a.end() - 1)), 0);
                        }
                    }
                }
        }
    }
    // A negative value is a ValueError, and an infinite one is an OverflowError.
    EXPECT_THROW(interpolation_comparator(-0.3, {q(0)}, {q(1)}, Relation::s, false), velqor::ValueError);
    EXPECT_THROW(interpolation_comparator(INFINITY, {q(0)}, {q(1)}, Relation::s, false), OverflowError);
}

TEST(Comparator, QubitEveryBasisState) {
    for (int m = 1; m <= 3; ++m)
        for (int n = 1; n <= 3; ++n) {
            // qubit_comparator takes min(m, n) ancillas, and the last of them holds the result.
            const Qubits r1 = range(0, m), r2 = range(m, n), a = range(m + n, std::min(m, n));
            const int width = m + n + std::min(m, n);
            for (Relation f : kAll) {
                const QCircuit c = qubit_comparator(r1, r2, a, f);
                for (long x1 = 0; x1 < (1 << m); ++x1)
                    for (long x2 = 0; x2 < (1 << n); ++x2) {
                        const auto p = ones_after(c, width, {{r1, x1}, {r2, x2}});
                        EXPECT_EQ(read(p, r1), x1);
                        EXPECT_EQ(read(p, r2), x2);
                        EXPECT_EQ(read(p, {a.back()}), long(holds(f, x1, x2)))
                            << m << " " << n << " " << int(f) << " " << x1 << " " << x2;
                    }
            }
        }
}

// The single-value Fourier comparator is checked for order relations only, with values from -3 to
// 2^n + 2, and it refuses eq with a NameError.
TEST(Comparator, FourierEveryBasisState) {
    for (int n = 1; n <= 3; ++n) {
        const Qubits x = range(0, n);
        for (Relation f : kOrder)
            for (int value = -3; value < (1 << n) + 3; ++value) {
                const QCircuit c = qft_comparator(value, x, {q(n)}, f);
                for (long s = 0; s < (1 << n); ++s) {
                    const auto p = ones_after(c, n + 1, {{x, s}});
                    EXPECT_EQ(read(p, x), s);
                    EXPECT_EQ(read(p, {q(n)}), long(holds(f, s, value))) << n << " " << int(f) << " " << value;
                }
            }
        EXPECT_THROW(qft_comparator(1, x, {q(n)}, Relation::eq), NameError);
    }
    // The two-register Fourier comparator also runs with m or n at 0, where the empty register
    // reads 0, and it refuses a missing relation.
    for (int m = 0; m <= 3; ++m)
        for (int n = 0; n <= 3; ++n) {
            const Qubits r1 = range(0, m), r2 = range(m, n);
            for (Relation f : kOrder) {
                const QCircuit c = qft_qubit_comparator(r1, r2, {q(m + n)}, f);
                for (long x1 = 0; x1 < (1 << m); ++x1)
                    for (long x2 = 0; x2 < (1 << n); ++x2) {
                        const auto p = ones_after(c, m + n + 1, {{r1, x1}, {r2, x2}});
                        EXPECT_EQ(read(p, r1), x1);
                        EXPECT_EQ(read(p, r2), x2);
                        EXPECT_EQ(read(p, {q(m + n)}), long(holds(f, x1, x2)))
                            << m << " " << n << " " << int(f) << " " << x1 << " " << x2;
                    }
            }
            EXPECT_THROW(qft_qubit_comparator(r1, r2, {q(m + n)}, std::nullopt), NameError);
        }
}

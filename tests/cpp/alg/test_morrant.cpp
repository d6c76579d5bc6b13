/*
 * These tests check an elliptic-curve point addition on residues mod p for curves y^2 = x^3 + ax +
 * b. A local reference implements the same identity and doubling conventions. The helper call
 * turns raw integers into an AdditionCall: residues for computing, and the caller's own text for
 * the printed lines. The tests cover the printed demonstration lines, case classification, a table
 * of special points and a per-step register trace. They also cover a full-state simulation, every
 * pair of residue points for p = 5, and when the check hook fires relative to the printed lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alg/curve_testing.hpp"
#include "alg/QDornel/morrant/morrant.hpp"
#include "velqor/blocks.hpp"
#include "velqor/machine.hpp"

namespace {

using curvetest::Captured;
using curvetest::expect_outcome;
using curvetest::inverse;
using curvetest::residue;
using morrant::AdditionCall;
using morrant::Case;
using Pt = std::vector<long long>;

// Reference addition on residues with the module's conventions: an ordinate of 0
// is the identity, and P = Q doubles.
Pt reference(long long p, long long a, Pt P, Pt Q) {
    if (P[1] == 0) return Q;
    if (Q[1] == 0) return P;
    // Points that share an abscissa but differ in ordinate give abscissa 0 and ordinate (y1 + y2)
    // mod p. That is (0, 0) for true opposites, e.g. (6, 5) + (6, 6) with p = 11.
    if (P[0] == Q[0] && P[1] != Q[1]) return {0, (P[1] + Q[1]) % p};
    long long l;
    // Doubling uses the tangent slope (3x^2 + a) / 2y. For p = 11, a = 7, P = (5, 2): 82 mod 11 =
    // 5 and the inverse of 4 is 3, so l = 4. Then x3 = 16 - 10 ≡ 6 and y3 = 4(5 - 6) - 2 ≡ 5,
    // giving (6, 5).
    if (P == Q)
        l = residue((3 * P[0] * P[0] + a) % p * inverse(2 * P[1] % p, p), p);
    else
        l = residue((P[1] - Q[1]) * inverse(residue(P[0] - Q[0], p), p), p);
    const long long x3 = residue(l * l - P[0] - Q[0], p);
    return {x3, residue(l * (P[0] - x3) - P[1], p)};
}

// Coordinates and a go through residue before computing, while every *_text field keeps the
// caller's decimal spelling. b is only ever printed. shown selects whether the curve line is
// printed.
AdditionCall call(long long p, long long a, long long b, Pt P, Pt Q, bool shown = true) {
    AdditionCall c;
    c.p = p;
    c.a = residue(a, p);
    c.x1 = residue(P[0], p);
    c.y1 = residue(P[1], p);
    c.x2 = residue(Q[0], p);
    c.y2 = residue(Q[1], p);
    c.curve_line = shown;
    c.a_text = std::to_string(a);
    c.b_text = std::to_string(b);
    c.x1_text = std::to_string(P[0]);
    c.y1_text = std::to_string(P[1]);
    c.x2_text = std::to_string(Q[0]);
    c.y2_text = std::to_string(Q[1]);
    return c;
}

TEST(Addition, DemonstrationPrintsItsLines) {
    Captured cap;
    // Continuing the chord example with l = 4: x3 = 16 - 0 - 6 = 10 and y3 = 4(0 - 10) - 3 = -43 ≡
    // 1. The six lines are the curve, P, Q, two 4-bit outcomes and the sum.
    EXPECT_EQ(morrant::add_points(call(11, 7, 9, {0, 3}, {6, 5}), cap.out()), (Pt{10, 1}));
    ASSERT_EQ(cap.lines.size(), 6u);
    EXPECT_EQ(cap.lines[0], "The elliptic curve\xEF\xBC\x9Ay^{2}=x^{3}+7x+9");
    EXPECT_EQ(cap.lines[1], "P=(0,3)");
    EXPECT_EQ(cap.lines[2], "Q=(6,5)");
    expect_outcome(cap.lines[3], "1010");
    expect_outcome(cap.lines[4], "0001");
    EXPECT_EQ(cap.lines[5], "P+Q=(10,1)");
}

TEST(Addition, Cases) {
    // Arguments are x1, y1, x2, y2. A zero ordinate marks the identity whatever the abscissa, and
    // P is tested first, so two zero ordinates classify as PIdentity. Equal abscissas with
    // different ordinates give Opposite. Equal ordinates alone still give General.
    EXPECT_EQ(morrant::classify(3, 0, 5, 0), Case::PIdentity);
    EXPECT_EQ(morrant::classify(0, 0, 6, 5), Case::PIdentity);
    EXPECT_EQ(morrant::classify(6, 5, 0, 0), Case::QIdentity);
    EXPECT_EQ(morrant::classify(6, 5, 6, 6), Case::Opposite);
    EXPECT_EQ(morrant::classify(0, 3, 6, 5), Case::General);
    EXPECT_EQ(morrant::classify(0, 3, 2, 3), Case::General);
    EXPECT_EQ(morrant::classify(6, 5, 6, 5), Case::Doubling);
}

TEST(Addition, TableOfSpecialPoints) {
    struct C {
        Pt P, Q, want;
    };
    const std::vector<C> cases = {
        {{6, 5}, {0, 3}, {10, 1}},  // the demonstration's points swapped
        {{0, 3}, {2, 3}, {9, 8}},   // zero slope
        {{0, 3}, {8, 4}, {8, 7}},   // x3 = x2: qvec1 is left non-zero, the coordinates exact
        {{6, 5}, {6, 6}, {0, 0}},   // Q = -P
        {{0, 0}, {6, 5}, {6, 5}},   // P the identity
        {{6, 5}, {0, 0}, {6, 5}},   // Q the identity
        {{3, 0}, {5, 0}, {5, 0}},   // both ordinates 0: Q as loaded
        {{1, 2}, {3, 4}, {8, 2}},   // off the curve
    };
    for (const auto& c : cases) {
        Captured cap;
        EXPECT_EQ(morrant::add_points(call(11, 7, 9, c.P, c.Q), cap.out()), c.want) << c.P[0] << "," << c.P[1];
        // Each expected point is also checked against reference, so the table and the reference
        // cannot drift apart.
        EXPECT_EQ(reference(11, 7, c.P, c.Q), c.want);
        EXPECT_EQ(cap.lines.size(), 6u);
    }
}

TEST(Addition, EqualPointsAreDoubled) {
    // P + P = 2P (the doubling's demonstration point), not (0, 0).
    Captured cap;
    EXPECT_EQ(morrant::add_points(call(11, 7, 9, {5, 2}, {5, 2}), cap.out()), (Pt{6, 5}));
    ASSERT_EQ(cap.lines.size(), 6u);
    expect_outcome(cap.lines[3], "0110");
    expect_outcome(cap.lines[4], "0101");
    EXPECT_EQ(cap.lines[5], "P+Q=(6,5)");
}

TEST(Addition, ResiduesBuildThePrintedValuesStay) {
    Captured cap;
    // The raw values reduce mod 11 to a = 7, P = (0, 3) and Q = (6, 5), the demonstration's
    // inputs, so the sum is again (10, 1). The printed lines keep "-4", "11,-8" and "-5,16".
    EXPECT_EQ(morrant::add_points(call(11, -4, 9, {11, -8}, {-5, 16}), cap.out()), (Pt{10, 1}));
    EXPECT_EQ(cap.lines[0], "The elliptic curve\xEF\xBC\x9Ay^{2}=x^{3}+-4x+9");
    EXPECT_EQ(cap.lines[1], "P=(11,-8)");
    EXPECT_EQ(cap.lines[2], "Q=(-5,16)");
}

TEST(Addition, NoCurveLineForZeroDiscriminant) {
    Captured cap;
    EXPECT_EQ(morrant::add_points(call(11, 0, 0, {0, 3}, {6, 5}, false), cap.out()), (Pt{10, 1}));
    // With curve_line false, only the curve line is dropped, leaving five lines that begin with P.
    ASSERT_EQ(cap.lines.size(), 5u);
    EXPECT_EQ(cap.lines[0], "P=(0,3)");
}

TEST(Addition, DemonstrationStepByStep) {
    // vx1/vy1/qvec1 after each step for p = 11, P = (0, 3), Q = (6, 5); ancillas at 0 throughout.
    const std::vector<std::vector<long long>> trace = {
        {5, 3, 0}, {5, 9, 0}, {9, 9, 0}, {9, 9, 4}, {5, 9, 4}, {5, 0, 4}, {5, 5, 4}, {0, 5, 4}, {7, 5, 4},
        {7, 0, 4}, {7, 6, 4}, {8, 6, 4}, {8, 6, 0}, {7, 6, 0}, {4, 6, 0}, {4, 1, 0}, {10, 1, 0}};
    velqor::QVM vm;
    vm.init();
    const auto r = morrant::alloc_registers(vm, 4);
    velqor::QProg prog;
    // Only P is loaded into qubits. Q's coordinates 6 and 5 go to addition_steps as plain
    // integers.
    prog.append(velqor::bind_nonnegative_data(0, r.vx1));
    prog.append(velqor::bind_nonnegative_data(3, r.vy1));
    const auto steps = morrant::addition_steps(r, 11, 6, 5);
    // The three ancillas are traced together as one register, which the comment above expects to
    // stay 0.
    const std::vector<morrant::Qubits> regs = {r.vx1, r.vy1, r.qvec1, {r.aux1, r.auxadd, r.aux[0]}};
    curvetest::expect_trace(prog, steps, regs, trace);
}

TEST(Addition, FullSimulationAgrees) {
    // The sequence on the machine's full state gives the same register values.
    for (const auto& pq : std::vector<std::vector<long long>>{{0, 1, 3, 4}, {2, 3, 4, 2}, {1, 1, 4, 4}}) {
        velqor::QVM vm;
        vm.init();
        const auto r = morrant::alloc_registers(vm, 3);
        velqor::QProg prog;
        prog.append(velqor::bind_nonnegative_data(pq[0], r.vx1));
        prog.append(velqor::bind_nonnegative_data(pq[1], r.vy1));
        morrant::append_addition(prog, r, 5, pq[2], pq[3]);
        const Pt want = reference(5, 2, {pq[0], pq[1]}, {pq[2], pq[3]});
        curvetest::expect_full_run(vm, prog, r.vx1, r.vy1, want);
    }
}

TEST(Addition, EveryPairOfASmallField) {
    // p = 5: all pairs of residue points, every case of the table.
    for (long long x1 = 0; x1 < 5; ++x1)
        for (long long y1 = 0; y1 < 5; ++y1)
            for (long long x2 = 0; x2 < 5; ++x2)
                for (long long y2 = 0; y2 < 5; ++y2) {
                    Captured cap;
                    const Pt P{x1, y1}, Q{x2, y2};
                    // 625 pairs, including off-curve points, identities, opposites and doublings,
                    // must match the reference.
                    EXPECT_EQ(morrant::add_points(call(5, 2, 1, P, Q), cap.out()), reference(5, 2, P, Q))
                        << x1 << "," << y1 << " + " << x2 << "," << y2;
                }
}

TEST(Addition, CheckRunsAfterTheLinesBeforeIt) {
    for (int stage : {0, 1, 2}) {
        Captured cap;
        auto c = call(11, 7, 9, {0, 3}, {6, 5});
        // The hook receives a stage number. Throwing at stage s must leave exactly s + 1 lines
        // printed, so stage s runs only after line s has been written.
        c.check = [&](int s) {
            if (s == stage) throw velqor::ValueError("stop");
        };
        EXPECT_THROW(morrant::add_points(c, cap.out()), velqor::ValueError);
        EXPECT_EQ(cap.lines.size(), std::size_t(stage + 1));  // curve line, P line, Q line
    }
}

}  // namespace

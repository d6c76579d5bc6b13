/*
 * Tests elliptic-curve point doubling modulo a prime. double_point takes a DoublingCall, prints
 * the curve line, the point line, two measured outcome lines and the result line, and returns the
 * doubled point. Its results are compared with `reference`, a plain residue formula. Further tests
 * cover register_width, the register values after each circuit step, a run on the machine's full
 * state, a prime with no inverse, and the order in which the check callback runs between the
 * printed lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alg/curve_testing.hpp"
#include "alg/QDornel/cadrel/cadrel.hpp"
#include "alg/QDornel/nuvett/nuvett.hpp"
#include "alg/QDornel/tarvish/frame.hpp"
#include "alg/QDornel/tarvish/tarvish.hpp"
#include "velqor/blocks.hpp"
#include "velqor/common.hpp"
#include "velqor/machine.hpp"

namespace {

using curvetest::Captured;
using curvetest::expect_outcome;
using curvetest::inverse;
using curvetest::residue;
using tarvish::DoublingCall;

// Reference doubling on residues; (0, 0) for an ordinate of 0.
std::vector<long long> reference(long long p, long long a, long long x, long long y) {
    // An ordinate of 0 gives (0, 0), which the printed output names the infinity point (see
    // OrderTwoGivesTheInfinityLine).
    if (y == 0) return {0, 0};
    // The slope is (3x^2 + a) / (2y) mod p; for p = 11, a = 7, P = (5, 2): 82 % 11 = 5, the
    // inverse of 4 is 3, and l = 15 % 11 = 4.
    const long long l = residue((3 * x * x + a) % p * inverse(2 * y % p, p), p);
    // Continuing the example, x3 = 16 - 10 = 6 and y3 = 4 * (5 - 6) - 2 = -6, which is 5 modulo
    // 11, giving (6, 5).
    const long long x3 = residue(l * l - 2 * x, p);
    return {x3, residue(l * (x - x3) - y, p)};
}

// The numeric fields get residues, while the text fields keep the arguments as written, so the
// printed lines can differ from the values that are computed (see
// ResiduesBuildThePrintedValuesStay).
DoublingCall call(long long p, long long a, long long b, long long x, long long y, bool shown = true) {
    DoublingCall c;
    c.p = p;
    c.a = residue(a, p);
    c.x1 = residue(x, p);
    c.y1 = residue(y, p);
    c.curve_line = shown;
    c.a_text = std::to_string(a);
    c.b_text = std::to_string(b);
    c.x1_text = std::to_string(x);
    c.y1_text = std::to_string(y);
    return c;
}

TEST(RegisterWidth, IsTheBitLengthOfAnOddPrime) {
    // The width is the bit length, e.g. 11 and 13 both need 4 bits (8 <= p < 16); 17 needs 5.
    EXPECT_EQ(tarvish::register_width(2), 1);
    EXPECT_EQ(tarvish::register_width(3), 2);
    EXPECT_EQ(tarvish::register_width(5), 3);
    EXPECT_EQ(tarvish::register_width(11), 4);
    EXPECT_EQ(tarvish::register_width(13), 4);
    EXPECT_EQ(tarvish::register_width(17), 5);
    // Moduli below 2, including 0, negatives and 1, are refused with ValueError.
    EXPECT_THROW(tarvish::register_width(0), velqor::ValueError);
    EXPECT_THROW(tarvish::register_width(-7), velqor::ValueError);
    EXPECT_THROW(tarvish::register_width(1), velqor::ValueError);
    EXPECT_THROW(nuvett::check_size(60), velqor::MemoryError);  // the inverse tables of a 60-bit prime
}

// The result (6, 5) is the worked example in `reference`; the two outcome lines are its
// coordinates as 4-bit strings, 0110 = 6 and 0101 = 5.
TEST(Doubling, DemonstrationPrintsItsLines) {
    Captured cap;
    const auto r = tarvish::double_point(call(11, 7, 9, 5, 2), cap.out());
    EXPECT_EQ(r, (std::vector<long long>{6, 5}));
    ASSERT_EQ(cap.lines.size(), 5u);
    EXPECT_EQ(cap.lines[0], "The elliptic curve\xEF\xBC\x9Ay^{2}=x^{3}+7x+9");
    EXPECT_EQ(cap.lines[1], "P=(5,2)");
    expect_outcome(cap.lines[2], "0110");
    expect_outcome(cap.lines[3], "0101");
    EXPECT_EQ(cap.lines[4], "2P=(6,5)");
}

TEST(Doubling, SpecialPoints) {
    struct Case {
        long long p, a, b, x, y;
        std::vector<long long> want;
    };
    // Each case is checked against both double_point and `reference`; e.g. zero slope: 3 * 49 + 7
    // = 154 = 14 * 11, so l = 0, x3 = -14 = 8 and y3 = -4 = 7.
    const std::vector<Case> cases = {
        {11, 7, 9, 7, 4, {8, 7}},   // zero slope
        {11, 7, 4, 1, 1, {1, 10}},  // order three: x3 = x1
        {11, 7, 9, 1, 2, {7, 5}},   // not on the curve
        {11, 7, 9, 0, 3, {9, 3}},   // x1 = 0
        {11, 0, 0, 1, 1, {3, 7}},   // zero discriminant
    };
    for (const auto& c : cases) {
        Captured cap;
        EXPECT_EQ(tarvish::double_point(call(c.p, c.a, c.b, c.x, c.y), cap.out()), c.want) << c.x << "," << c.y;
        EXPECT_EQ(reference(c.p, c.a, c.x, c.y), c.want);
    }
}

// With y = 0 an extra line between the point line and the outcomes raises the count to six, and
// both outcomes read all zeros.
TEST(Doubling, OrderTwoGivesTheInfinityLine) {
    Captured cap;
    EXPECT_EQ(tarvish::double_point(call(11, 7, 3, 1, 0), cap.out()), (std::vector<long long>{0, 0}));
    ASSERT_EQ(cap.lines.size(), 6u);
    EXPECT_EQ(cap.lines[1], "P=(1,0)");
    EXPECT_EQ(cap.lines[2], "For this case, the infinity point is (0,0)");
    expect_outcome(cap.lines[3], "0000");
    expect_outcome(cap.lines[4], "0000");
    EXPECT_EQ(cap.lines[5], "2P=(0,0)");
}

TEST(Doubling, NoCurveLineForZeroDiscriminant) {
    Captured cap;
    // Passing shown = false drops the curve line, so the point line comes first and only four
    // lines remain.
    tarvish::double_point(call(11, 0, 0, 1, 1, false), cap.out());
    ASSERT_EQ(cap.lines.size(), 4u);
    EXPECT_EQ(cap.lines[0], "P=(1,1)");
}

TEST(Doubling, ResiduesBuildThePrintedValuesStay) {
    // a = -4 and the coordinates outside [0, p) act as their residues.
    Captured cap;
    // Modulo 11, -4 is 7, 16 is 5 and -9 is 2, so the result must equal the doubling of (5, 2)
    // with a = 7.
    auto c = call(11, -4, 9, 16, -9);
    EXPECT_EQ(tarvish::double_point(c, cap.out()), reference(11, 7, 5, 2));
    EXPECT_EQ(cap.lines[0], "The elliptic curve\xEF\xBC\x9Ay^{2}=x^{3}+-4x+9");
    EXPECT_EQ(cap.lines[1], "P=(16,-9)");
}

TEST(Doubling, EveryPointOfASmallField) {
    // p = 7: all 49 pairs, on the curve or not.
    for (long long x = 0; x < 7; ++x)
        for (long long y = 0; y < 7; ++y) {
            Captured cap;
            // Off-curve points are compared too, since the slope formula never uses b; every y = 0
            // is expected to give (0, 0).
            EXPECT_EQ(tarvish::double_point(call(7, 3, 1, x, y), cap.out()), reference(7, 3, x, y)) << x << "," << y;
        }
}

TEST(Doubling, DemonstrationStepByStep) {
    // qvec1/qvec2/vx1/vy1 after each step for p = 11, a = 7, P = (5, 2); ancillas at 0 throughout.
    const std::vector<std::vector<long long>> trace = {
        {3, 0, 5, 2}, {9, 0, 5, 2}, {5, 0, 5, 2}, {5, 0, 5, 4}, {5, 0, 5, 3}, {5, 4, 5, 3}, {5, 4, 0, 3},
        {9, 4, 0, 3}, {3, 4, 0, 3}, {3, 4, 5, 3}, {0, 4, 5, 3}, {0, 4, 5, 4}, {0, 4, 5, 0}, {0, 4, 0, 0},
        {0, 4, 5, 0}, {0, 4, 1, 0}, {0, 4, 1, 4}, {0, 4, 1, 4}, {0, 0, 1, 4}, {0, 0, 1, 4}, {0, 0, 1, 7},
        {0, 0, 6, 7}, {0, 0, 6, 5}};
    velqor::QVM vm;
    vm.init();
    const auto r = tarvish::alloc_registers(vm, 4);
    velqor::QProg prog;
    prog.append(velqor::bind_nonnegative_data(5, r.vx1));
    prog.append(velqor::bind_nonnegative_data(2, r.vy1));
    const auto steps = tarvish::doubling_steps(r, 11, 7, 5, 2);
    // The three ancillas are grouped as one register, so expect_trace reads them together.
    const std::vector<tarvish::Qubits> regs = {r.qvec1, r.qvec2, r.vx1, r.vy1, {r.aux1, r.aux[0], r.fzadd}};
    curvetest::expect_trace(prog, steps, regs, trace);
}

TEST(Doubling, FullSimulationAgrees) {
    // The circuit on the machine's full state gives the same register values.
    for (const auto& pt : std::vector<std::vector<long long>>{{1, 2}}) {
        velqor::QVM vm;
        vm.init();
        // Width 3 is register_width(5); for a = 2 and (1, 2) the slope numerator is 3 + 2 = 5 = 0,
        // so `reference` gives (-2, -2) = (3, 3).
        const auto r = tarvish::alloc_registers(vm, 3);
        velqor::QProg prog;
        prog.append(velqor::bind_nonnegative_data(pt[0], r.vx1));
        prog.append(velqor::bind_nonnegative_data(pt[1], r.vy1));
        tarvish::append_doubling(prog, r, 5, 2, pt[0], pt[1]);
        const auto want = reference(5, 2, pt[0], pt[1]);
        curvetest::expect_full_run(vm, prog, r.vx1, r.vy1, want);
    }
}

TEST(Doubling, MultipleOfThreeHasNoInverse) {
    Captured cap;
    EXPECT_THROW(tarvish::double_point(call(3, 1, 1, 1, 1), cap.out()), cadrel::NoInverse);
    EXPECT_EQ(cap.lines.size(), 2u);  // the curve and point lines came first
}

TEST(Doubling, CheckRunsAfterTheLinesBeforeIt) {
    // Stage 0 runs after the curve line and stage 2 after the point line, as the counts of printed
    // lines show; seen.back() confirms that nothing ran past the stage that threw.
    for (int stage : {0, 2}) {
        Captured cap;
        DoublingCall c = call(11, 7, 9, 5, 2);
        std::vector<int> seen;
        c.check = [&](int s) {
            seen.push_back(s);
            if (s == stage) throw velqor::ValueError("stop");
        };
        EXPECT_THROW(tarvish::double_point(c, cap.out()), velqor::ValueError);
        EXPECT_EQ(cap.lines.size(), stage == 0 ? 1u : 2u);  // the curve line, then the point line
        EXPECT_EQ(seen.back(), stage);
    }
}

}  // namespace

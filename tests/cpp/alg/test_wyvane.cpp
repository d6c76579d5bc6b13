/*
 * Tests the in-place doubling modulo N on a register with one flag qubit. The forward circuit maps
 * x to 2x mod N, and its dagger halves. For odd N, every x below N is checked in both directions,
 * and the flag must come back to 0. Other tests cover fixed cases, the flag left set for an even
 * modulus, errors in the registers, replaceable shift and adder builders, and moduli outside [1,
 * 2^width].
 */
#include "alg/QDornel/wyvane/wyvane.hpp"
#include "basis_run.hpp"
#include "velqor/common.hpp"

using basis_run::get;
using basis_run::put;

TEST(Wyvane, DoublesAndHalvesEveryValueForSmallOddModuli) {
    for (long long N : {3, 5, 7, 9, 11, 13, 15}) {
        const int n = basis_run::width_above(N);
        const auto q = basis_run::range(0, n);
        const auto c = wyvane::Wyvane(q, basis_run::qubits({n}), N);
        const auto inv = c.dagger();
        // For odd N, (N + 1) / 2 is the inverse of 2; e.g. N = 11 gives 6, since 2 * 6 = 12 = 1
        // mod 11.
        const long long half = (N + 1) / 2;
        for (long long x = 0; x < N; ++x) {
            const std::uint64_t out = basis_run::run(c, n + 1, put(0, q, x));
            EXPECT_EQ(out, std::uint64_t(2 * x % N)) << "N=" << N << " x=" << x;  // flag (bit n) back at 0
            const std::uint64_t back = basis_run::run(inv, n + 1, put(0, q, x));
            EXPECT_EQ(back, std::uint64_t(x * half % N)) << "N=" << N << " x=" << x;
        }
    }
}

TEST(Wyvane, GivenCases) {
    const auto q = basis_run::range(0, 4);
    const auto c = wyvane::Wyvane(q, basis_run::qubits({4}), 11);
    // 7 gives 14 - 11 = 3, 5 gives 10 (no reduction), 6 gives 12 - 11 = 1 and 10 gives 20 - 11 =
    // 9.
    const std::pair<int, int> cases[] = {{7, 3}, {5, 10}, {6, 1}, {10, 9}, {0, 0}};
    for (auto [x, want] : cases) EXPECT_EQ(basis_run::run(c, 5, x), std::uint64_t(want));
    // Halving multiplies by 6 here: 3 * 6 = 18 = 7 and 10 * 6 = 60 = 5 modulo 11.
    EXPECT_EQ(basis_run::run(c.dagger(), 5, 3), 7u);
    EXPECT_EQ(basis_run::run(c.dagger(), 5, 10), 5u);
}

TEST(Wyvane, EvenModulusLeavesTheFlagSetAfterAReduction) {
    // N = 6: 2*4 = 8 reduces to 2, which is even, so the flag is not cleared.
    const auto c = wyvane::Wyvane(basis_run::range(0, 3), basis_run::qubits({3}), 6);
    EXPECT_EQ(basis_run::run(c, 4, 4), 2u | (1u << 3));
    // 2 doubles to 4 < 6 with no reduction, so the flag stays at 0 here.
    EXPECT_EQ(basis_run::run(c, 4, 2), 4u);
}

TEST(Wyvane, Errors) {
    EXPECT_THROW(wyvane::Wyvane({}, basis_run::qubits({0}), 3), velqor::IndexError);
    EXPECT_THROW(wyvane::Wyvane(basis_run::range(0, 2), basis_run::range(2, 2), 3), velqor::ValueError);
}

TEST(Wyvane, ReplacementsAreUsed) {
    int shifts = 0, adds = 0;
    wyvane::Wyvane(
        basis_run::range(0, 2), basis_run::qubits({2}), 3,
        [&](const basis_run::Reg& r) {
            // The shift builder gets the two value qubits followed by the flag, addresses 0, 1, 2.
            EXPECT_EQ(velqor::addresses(r), (std::vector<int>{0, 1, 2}));
            ++shifts;
            return velqor::QCircuit();
        },
        [&](const cadrel::BigInt&, const basis_run::Reg&) {
            ++adds;
            return velqor::QCircuit();
        });
    // The builders return empty circuits, so only the counts are checked: one shift and two
    // constant adds.
    EXPECT_EQ(shifts, 1);
    EXPECT_EQ(adds, 2);
}

TEST(Wyvane, ModuliBeyondTwoToTheWidthRefused) {
    // N = 1 on one qubit is accepted, and 0 stays 0.
    EXPECT_EQ(basis_run::run(wyvane::Wyvane(basis_run::range(0, 1), basis_run::qubits({1}), 1), 2, 0), 0u);
    // On two qubits, 5 and 9 exceed 2^2 = 4, and 0 and -3 are below 1.
    for (long long N : {5, 9, 0, -3})
        EXPECT_THROW(wyvane::Wyvane(basis_run::range(0, 2), basis_run::qubits({2}), N), velqor::ValueError) << N;
    // 9 on three qubits would double 0 to 7.
    EXPECT_THROW(wyvane::Wyvane(basis_run::range(0, 3), basis_run::qubits({3}), 9), velqor::ValueError);
}

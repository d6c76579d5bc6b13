#include "alg/QDornel/wyvane/wyvane.hpp"
#include "alg/modarith_sim.hpp"
#include "velqor/common.hpp"

using modsim::get;
using modsim::put;

TEST(Wyvane, DoublesAndHalvesEveryValueForSmallOddModuli) {
    for (long long N : {3, 5, 7, 9, 11, 13, 15}) {
        const int n = modsim::width_above(N);
        const auto q = modsim::range(0, n);
        const auto c = wyvane::Wyvane(q, {n}, N);
        const auto inv = c.dagger();
        const long long half = (N + 1) / 2;
        for (long long x = 0; x < N; ++x) {
            const std::uint64_t out = modsim::run(c, n + 1, put(0, q, x));
            EXPECT_EQ(out, std::uint64_t(2 * x % N)) << "N=" << N << " x=" << x;  // flag (bit n) back at 0
            const std::uint64_t back = modsim::run(inv, n + 1, put(0, q, x));
            EXPECT_EQ(back, std::uint64_t(x * half % N)) << "N=" << N << " x=" << x;
        }
    }
}

TEST(Wyvane, GivenCases) {
    const auto q = modsim::range(0, 4);
    const auto c = wyvane::Wyvane(q, {4}, 11);
    const std::pair<int, int> cases[] = {{7, 3}, {5, 10}, {6, 1}, {10, 9}, {0, 0}};
    for (auto [x, want] : cases) EXPECT_EQ(modsim::run(c, 5, x), std::uint64_t(want));
    EXPECT_EQ(modsim::run(c.dagger(), 5, 3), 7u);
    EXPECT_EQ(modsim::run(c.dagger(), 5, 10), 5u);
}

TEST(Wyvane, EvenModulusLeavesTheFlagSetAfterAReduction) {
    // N = 6: 2*4 = 8 reduces to 2, which is even, so the flag is not cleared.
    const auto c = wyvane::Wyvane(modsim::range(0, 3), {3}, 6);
    EXPECT_EQ(modsim::run(c, 4, 4), 2u | (1u << 3));
    EXPECT_EQ(modsim::run(c, 4, 2), 4u);
}

TEST(Wyvane, Errors) {
    EXPECT_THROW(wyvane::Wyvane({}, {0}, 3), velqor::IndexError);
    EXPECT_THROW(wyvane::Wyvane({0, 1}, {2, 3}, 3), velqor::ValueError);
}

TEST(Wyvane, ReplacementsAreUsed) {
    int shifts = 0, adds = 0;
    wyvane::Wyvane(
        {0, 1}, {2}, 3,
        [&](const modsim::Qubits& r) {
            EXPECT_EQ(r, (modsim::Qubits{0, 1, 2}));
            ++shifts;
            return velqor::QCircuit();
        },
        [&](const cadrel::BigInt&, const modsim::Qubits&) {
            ++adds;
            return velqor::QCircuit();
        });
    EXPECT_EQ(shifts, 1);
    EXPECT_EQ(adds, 2);
}

/*
 * Checks the coltrin circuit on every basis state of its register. For N below 2^s it maps x to (N
 * - x) mod N and leaves any x of at least N alone. It is a single ORACLE gate, and applying it
 * twice, or its dagger once, gives x back. The file also checks value_map entries and the errors
 * for too few qubits, a negative N and oversized tables.
 */
#include "alg/QDornel/coltrin/coltrin.hpp"
#include "basis_run.hpp"
#include "velqor/common.hpp"

TEST(Coltrin, WidthRule) {
    EXPECT_EQ(coltrin::width(1), 0);
    EXPECT_EQ(coltrin::width(4), 2);
    EXPECT_EQ(coltrin::width(5), 3);
    EXPECT_THROW(coltrin::width(0), velqor::ValueError);
}

TEST(Coltrin, CircuitExactAndItsOwnInverse) {
    for (long long N : {2, 3, 5, 7, 8, 9, 11, 13, 16}) {
        const int s = coltrin::width(N);
        const auto c = coltrin::Coltrin(basis_run::range(0, s), N);
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c.ops()[0].kind, velqor::GateKind::ORACLE);
        velqor::QCircuit twice = c;
        twice.append(c);
        for (std::uint64_t x = 0; x < (std::uint64_t(1) << s); ++x) {
            // For N = 5 and s = 3, x = 2 goes to 3 and x = 0 stays 0. x = 6 is past N, so it stays
            // 6.
            const std::uint64_t want = x < std::uint64_t(N) ? (N - x) % N : x;
            EXPECT_EQ(basis_run::run(c, s, x), want) << "N=" << N << " x=" << x;
            EXPECT_EQ(basis_run::run(c.dagger(), s, x), want);
            EXPECT_EQ(basis_run::run(twice, s, x), x);
        }
    }
}

TEST(Coltrin, GivenCases) {
    EXPECT_EQ(coltrin::value_map(11)[7], 4u);
    EXPECT_EQ(coltrin::value_map(8)[4], 4u);
    EXPECT_EQ(coltrin::value_map(1), (std::vector<std::uint64_t>{0}));
}

TEST(Coltrin, Errors) {
    EXPECT_THROW(coltrin::Coltrin(basis_run::range(0, 3), 11), velqor::ValueError);
    EXPECT_THROW(coltrin::Coltrin(basis_run::range(0, 1), -1), velqor::ValueError);
    EXPECT_THROW(coltrin::Coltrin(basis_run::range(0, 40), 1LL << 40), velqor::MemoryError);  // 16 TiB of tables
}

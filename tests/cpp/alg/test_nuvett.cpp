/*
 * These tests check an oracle that replaces each value below N and coprime to it with its modular
 * inverse and leaves every other basis value fixed. The register width is the bit length of N - 1,
 * and value_map gives the same permutation as a table, checked against a brute-force search. The
 * circuit is a single ORACLE gate that is its own inverse. Register width, N and the matrix size
 * are validated. Replacing the coprimality test or the inverse function shows how bad columns are
 * refused and how negative ones are read.
 */
#include "alg/QDornel/nuvett/nuvett.hpp"
#include "basis_run.hpp"
#include "velqor/common.hpp"

#include <numeric>

namespace {

std::uint64_t expected(long long N, std::uint64_t a) {
    // Zero, values at or above N and values sharing a factor with N map to themselves. Otherwise
    // the smallest b with a × b ≡ 1 mod N is found by trial.
    if (a == 0 || a >= std::uint64_t(N) || std::gcd<long long>(a, N) != 1) return a;
    for (std::uint64_t b = 1; b < std::uint64_t(N); ++b)
        if (a * b % N == 1) return b;
    return ~0ull;
}

}  // namespace

TEST(Nuvett, WidthRule) {
    // The width is the bit length of N - 1: 8 needs 3 bits for 7, 9 needs 4 bits for 8, and 1
    // needs none.
    EXPECT_EQ(nuvett::width(1), 0);
    EXPECT_EQ(nuvett::width(2), 1);
    EXPECT_EQ(nuvett::width(3), 2);
    EXPECT_EQ(nuvett::width(8), 3);
    EXPECT_EQ(nuvett::width(9), 4);
    EXPECT_EQ(nuvett::width(11), 4);
    EXPECT_THROW(nuvett::width(0), velqor::ValueError);
    EXPECT_THROW(nuvett::width(-5), velqor::ValueError);
}

TEST(Nuvett, ValueMapIsTheSelfInverseInverseTable) {
    for (long long N = 1; N <= 40; ++N) {
        const auto f = nuvett::value_map(N);
        ASSERT_EQ(f.size(), std::size_t(1) << nuvett::width(N));
        for (std::uint64_t a = 0; a < f.size(); ++a) {
            EXPECT_EQ(f[a], expected(N, a)) << "N=" << N << " a=" << a;
            // Applying the map twice must return a, since the inverse of an inverse is the value
            // itself.
            EXPECT_EQ(f[f[a]], a);
        }
    }
}

TEST(Nuvett, CircuitExactAndItsOwnInverse) {
    for (long long N : {2, 3, 5, 7, 8, 9, 11, 13, 16}) {
        const int s = nuvett::width(N);
        const auto q = basis_run::range(0, s);
        const auto c = nuvett::Nuvett(q, N);
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c.ops()[0].kind, velqor::GateKind::ORACLE);
        velqor::QCircuit twice = c;
        twice.append(c);
        for (std::uint64_t x = 0; x < (std::uint64_t(1) << s); ++x) {
            EXPECT_EQ(basis_run::run(c, s, x), expected(N, x)) << "N=" << N << " x=" << x;
            EXPECT_EQ(basis_run::run(c.dagger(), s, x), expected(N, x));
            EXPECT_EQ(basis_run::run(twice, s, x), x);
        }
    }
}

TEST(Nuvett, GivenCases) {
    const auto f11 = nuvett::value_map(11);
    // 7 × 8 = 56 ≡ 1 mod 11 and 2 × 5 = 10 ≡ 1 mod 9. 3 shares a factor with 9, so it stays. Every
    // odd residue mod 8 squares to 1, so value_map(8) is the identity.
    EXPECT_EQ(f11[7], 8u);
    EXPECT_EQ(f11[2], 6u);
    const auto f9 = nuvett::value_map(9);
    EXPECT_EQ(f9[2], 5u);
    EXPECT_EQ(f9[4], 7u);
    EXPECT_EQ(f9[3], 3u);
    for (std::uint64_t a = 0; a < 8; ++a) EXPECT_EQ(nuvett::value_map(8)[a], a);
}

TEST(Nuvett, RegisterOfAnotherWidthIsTheOraclesError) {
    EXPECT_THROW(nuvett::Nuvett(basis_run::range(0, 3), 11), velqor::ValueError);
    EXPECT_THROW(nuvett::Nuvett({}, 1), velqor::ValueError);
    EXPECT_THROW(nuvett::Nuvett(basis_run::range(0, 1), 1), velqor::ValueError);
    EXPECT_THROW(nuvett::Nuvett(basis_run::range(0, 2), 0), velqor::ValueError);
}

TEST(Nuvett, MatrixTooLargeForMemoryIsAMemoryError) {
    EXPECT_THROW(nuvett::Nuvett(basis_run::range(0, 40), 1LL << 40), velqor::MemoryError);
}

TEST(Nuvett, ReplacedNumberTheory) {
    const auto q = basis_run::range(0, 2);
    // A "modinv" giving a column twice makes a matrix the oracle refuses.
    EXPECT_THROW(nuvett::Nuvett(q, 3, {}, [](long long, long long) { return 1LL; }), velqor::ValueError);
    EXPECT_THROW(nuvett::Nuvett(q, 3, {}, [](long long, long long) { return 9LL; }), velqor::IndexError);
    // Negative columns count from the end of the row; "never coprime" gives the identity.
    const auto c = nuvett::Nuvett(q, 3, {}, [](long long a, long long) { return a == 1 ? -2LL : -3LL; });
    EXPECT_EQ(basis_run::run(c, 2, 1), 2u);
    const auto id = nuvett::Nuvett(q, 3, [](long long, long long) { return false; });
    for (std::uint64_t x = 0; x < 4; ++x) EXPECT_EQ(basis_run::run(id, 2, x), x);
}

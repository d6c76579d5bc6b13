/*
 * Checks the circuit orlamb builds on a register. It moves each bit of an m-bit basis value one
 * place up and the top bit down to bit 0, using m - 1 swaps that start at the top pair. Registers
 * of zero or one qubit get no gate, and the doubling helpers choose a width that holds 2x.
 */
#include "alg/QDornel/orlamb/orlamb.hpp"
#include "basis_run.hpp"

TEST(Orlamb, RotatesEveryValueOnePlaceUp) {
    for (int m = 2; m <= 5; ++m) {
        const auto c = orlamb::orlamb(basis_run::range(0, m));
        EXPECT_EQ(c.size(), std::size_t(m - 1));
        const std::uint64_t top = std::uint64_t(1) << (m - 1);
        // Expected value for m = 3, x = 5 (101): (1010 & 111) = 010, plus 5 >> 2 = 1, gives 011 =
        // 3.
        for (std::uint64_t x = 0; x < (std::uint64_t(1) << m); ++x)
            EXPECT_EQ(basis_run::run(c, m, x), ((x << 1) & ((top << 1) - 1)) | (x >> (m - 1))) << "m=" << m << " x=" << x;
    }
}

TEST(Orlamb, GivenCases) {
    // 13 is 01101 in five bits and becomes 11010 = 26; in four bits 1101 becomes 1011 = 11.
    EXPECT_EQ(basis_run::run(orlamb::orlamb(basis_run::range(0, 5)), 5, 13), 26u);
    EXPECT_EQ(basis_run::run(orlamb::orlamb(basis_run::range(0, 4)), 4, 13), 11u);
    velqor::QCircuit twice = orlamb::orlamb(basis_run::range(0, 3));
    twice.append(orlamb::orlamb(basis_run::range(0, 3)));
    // Two rotations on three bits take 1 to 2, then to 4.
    EXPECT_EQ(basis_run::run(twice, 3, 1), 4u);
}

TEST(Orlamb, SwapOrderTopPairFirst) {
    // For qubits 7, 3, 5 the pair (5, 3) is swapped first, then (3, 7).
    const auto c = orlamb::orlamb(basis_run::qubits({7, 3, 5}));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c.ops()[0].kind, velqor::GateKind::SWAP);
    EXPECT_EQ(c.ops()[0].qubits, (std::vector<int>{5, 3}));
    EXPECT_EQ(c.ops()[1].qubits, (std::vector<int>{3, 7}));
}

TEST(Orlamb, NoGateForShortRegisters) {
    EXPECT_EQ(orlamb::orlamb({}).size(), 0u);
    EXPECT_EQ(orlamb::orlamb(basis_run::qubits({4})).size(), 0u);
}

TEST(Orlamb, DoublingFitsItsWidth) {
    for (long long x : {3LL, 5LL, 7LL, orlamb::kDemoValue, 100LL}) {
        const int m = orlamb::doubling_width(x);
        EXPECT_LE(2 * x, (1LL << m) - 1) << "x=" << x;
        EXPECT_EQ(basis_run::run(orlamb::doubling_circuit(x, basis_run::range(0, m)), m, 0), std::uint64_t(2 * x)) << "x=" << x;
    }
    EXPECT_EQ(orlamb::doubling_width(orlamb::kDemoValue), 5);
}

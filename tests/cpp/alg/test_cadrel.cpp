// Unbounded integers, extended Euclid, inverse modulo N, angle tables and the constant adder.
#include <gtest/gtest.h>

#include <cmath>

#include "alg/QDornel/cadrel/bigint.hpp"
#include "alg/QDornel/cadrel/cadrel.hpp"
#include "basis_run.hpp"
#include "velqor/common.hpp"

using cadrel::BigInt;

namespace {
// Parses a signed hex string with a 0x prefix, as in "-0x1F".
BigInt big(const char* hex) { return BigInt::from_hex(hex); }
}  // namespace

// The quotient rounds toward minus infinity, and the remainder takes the divisor's sign: -7 =
// 3(-3) + 2 and 7 = (-3)(-3) - 2.
TEST(BigInt, FloorDivisionAndRemainderForEverySign) {
    struct Case { long long a, b, q, r; };
    for (const Case& c : {Case{7, 3, 2, 1}, Case{-7, 3, -3, 2}, Case{7, -3, -3, -2}, Case{-7, -3, 2, -1},
                          Case{6, 3, 2, 0}, Case{-6, 3, -2, 0}, Case{0, 5, 0, 0}, Case{2, 7, 0, 2}, Case{-2, 7, -1, 5}}) {
        BigInt q, r;
        divmod(BigInt(c.a), BigInt(c.b), q, r);
        EXPECT_EQ(q.to_int64(), c.q) << c.a << " " << c.b;
        EXPECT_EQ(r.to_int64(), c.r) << c.a << " " << c.b;
    }
    EXPECT_THROW(cadrel::floor_mod(BigInt(3), BigInt(0)), cadrel::ZeroDivision);
    // Multi-limb values: (2^100 + 5) = 2^36 * 2^64 + 5, and (2^64 - 1)^2.
    const BigInt p = BigInt::pow2(100) + BigInt(5);
    EXPECT_EQ(p.to_string(), "1267650600228229401496703205381");
    // 2^100 + 5 is 2^36 times 2^64, plus 5. The remainder comes from the low limb and the quotient
    // from the high one.
    EXPECT_EQ(cadrel::floor_mod(p, BigInt::pow2(64)).to_int64(), 5);
    EXPECT_EQ(cadrel::floordiv(p, BigInt::pow2(64)), BigInt::pow2(36));
    // A negative dividend's floor remainder is the modulus minus the positive dividend's
    // remainder, provided that remainder is nonzero.
    EXPECT_EQ(cadrel::floor_mod(-p, BigInt(1000000007)).to_string(),
              (BigInt(1000000007) - cadrel::floor_mod(p, BigInt(1000000007))).to_string());
    const BigInt m = big("0xffffffffffffffff");
    // (2^64 - 1)^2 = 2^128 - 2^65 + 1, carried across limbs.
    EXPECT_EQ((m * m).to_hex(), "0xfffffffffffffffe0000000000000001");
    EXPECT_EQ(big("-0x1F").to_hex(), "-0x1f");
    // INT64_MIN converts back, while 2^63 is one past INT64_MAX and is refused.
    EXPECT_EQ(BigInt(-9223372036854775807LL - 1).to_int64(), -9223372036854775807LL - 1);
    EXPECT_THROW(BigInt::pow2(63).to_int64(), velqor::ValueError);
    EXPECT_THROW(BigInt::from_hex("12g"), velqor::ValueError);
    // -3 in four low bits, as two's complement: 16 - 3 = 13.
    EXPECT_EQ(BigInt(-3).low_words(4), std::vector<std::uint64_t>{13});
}

TEST(NumberTheory, EgcdFollowsTheRecurrence) {
    struct Case { long long a, b, g, x, y; };
    // g keeps the sign the recurrence gives and is not always positive: -3(-2) + 7(-1) = -1, and
    // 240(-9) + 46(47) = 2.
    for (const Case& c : {Case{12, 3, 3, 0, 1}, Case{240, 46, 2, -9, 47}, Case{-3, 7, -1, -2, -1},
                          Case{0, 5, 5, 0, 1}, Case{5, 0, 5, 1, 0}, Case{6, 9, 3, -1, 1}}) {
        const auto e = cadrel::egcd(c.a, c.b);
        EXPECT_EQ(e.g.to_int64(), c.g);
        EXPECT_EQ(e.x.to_int64(), c.x);
        EXPECT_EQ(e.y.to_int64(), c.y);
    }
    // Bezout on values past 64 bits.
    const BigInt a = BigInt::pow2(127) - BigInt(1), b = BigInt::pow2(89) - BigInt(1);
    const auto e = cadrel::egcd(a, b);
    EXPECT_EQ(a * e.x + b * e.y, e.g);
    EXPECT_EQ(e.g, BigInt(1));
}

TEST(NumberTheory, ModinvIsXModNAndRaisesUnlessGIsOne) {
    struct Case { long long a, n, inv; };
    // The inverse is x reduced with the sign of n. For 3 mod -7, 3(-2) = -6 = 1 + (-7). Any a mod
    // 1 or mod -1 gives 0.
    for (const Case& c : {Case{3, 11, 4}, Case{2, 11, 6}, Case{12, 11, 1}, Case{0, 1, 0}, Case{5, 1, 0},
                          Case{3, -7, -2}, Case{1, -1, 0}})
        EXPECT_EQ(cadrel::modinv(c.a, c.n).to_int64(), c.inv) << c.a << " " << c.n;
    // g carries the sign of a, so no negative a has an inverse; egcd(a, 0) = (a, 1, 0).
    for (auto [a, n] : {std::pair<long long, long long>{6, 9}, {3, 15}, {0, 11}, {11, 11}, {-3, 7}, {-1, 1},
                        {0, -1}, {3, 0}, {-1, 0}, {0, 0}}) {
        try {
            // (6, 9) has g = 3, (0, -1) has g = -1 and (3, 0) has g = 3, so each fails g = 1.
            cadrel::modinv(a, n);
            ADD_FAILURE() << a << " " << n;
        } catch (const cadrel::NoInverse& e) {
            EXPECT_STREQ(e.what(), "Waring: Modulo inverse is not exist.");
        }
    }
    // egcd(1, 0) = (1, 1, 0) passes g = 1, and then reducing x modulo 0 divides by zero.
    EXPECT_THROW(cadrel::modinv(1, 0), cadrel::ZeroDivision);
    const BigInt p = BigInt::pow2(127) - BigInt(1);
    // p - 3 is -3 modulo p, so its inverse times -3 is 1.
    EXPECT_EQ(cadrel::floor_mod(cadrel::modinv(p - BigInt(3), p) * BigInt(-3), p), BigInt(1));
}

TEST(NumberTheory, AngleTables) {
    const double pi = M_PI;
    struct Case { long long a, n; std::vector<double> t; };
    // By the closed form below, for a = 3 and k = 2: 3 mod 8 = 3, and 2 pi (3/8) = 3 pi / 4.
    for (const Case& c : {Case{3, 5, {pi, 3 * pi / 2, 3 * pi / 4, 3 * pi / 8, 3 * pi / 16}},
                          Case{7, 5, {pi, 3 * pi / 2, 7 * pi / 4, 7 * pi / 8, 7 * pi / 16}},
                          Case{0, 3, {0, 0, 0}}, Case{16, 4, {0, 0, 0, pi}}, Case{8, 4, {0, 0, 0, pi}},
                          Case{2, 1, {pi}}, Case{-5, 4, {pi, pi / 2, 5 * pi / 4, 5 * pi / 8}},
                          Case{-9, 4, {0, 0, pi, pi / 2}}, Case{5, 0, {}}}) {
        // Zero qubits give an empty table, so sizes are compared before any entry.
        const auto t = cadrel::getAngles(c.a, c.n);
        ASSERT_EQ(t.size(), c.t.size());
        for (std::size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(t[k], c.t[k], 1e-12) << c.a << " " << k;
    }
    // 21 and 10 give one table on four qubits, as 16 and 8 do in the cases above.
    EXPECT_EQ(cadrel::getAngles(21, 4), cadrel::getAngles(10, 4));
    EXPECT_THROW(cadrel::getAngles(1, -1), velqor::ValueError);
    // Closed form 2 pi (a mod 2^(k+1)) / 2^(k+1), exact up to 53 qubits.
    const BigInt a = BigInt::pow2(52) + BigInt(12345);
    const auto t = cadrel::getAngles(a, 53);
    for (int k = 0; k < 53; k += 13) {
        // a mod 2^(k+1) is below 2^53 and ldexp gives a power of two, so the reference is exact
        // and EXPECT_EQ compares bits.
        const double f = double(cadrel::floor_mod(a, BigInt::pow2(k + 1)).to_int64()) / std::ldexp(1.0, k);
        EXPECT_EQ(t[k], f * M_PI) << k;
    }
}

TEST(Cadrel, AddsModuloTheWidthForEveryBasisState) {
    using namespace basis_run;
    for (int n = 1; n <= 4; ++n) {
        // registers({n, 1}) gives an n-qubit register and a one-qubit control, and run returns
        // each register's final value.
        const auto regs = registers({n, 1});  // register and one control
        const Reg& q = regs[0];
        const Reg& ctl = regs[1];
        const long long mod = 1LL << n;
        for (long long a = -20; a <= 40; a += 3) {
            const auto c = cadrel::Cadrel(a, q);
            ASSERT_EQ(c.size(), 1);  // one engine block
            // r is a reduced into [0, 2^n). For a = -20 and n = 3, -20 % 8 is -4 in C++, and
            // adding 8 gives 4.
            const long long r = ((a % mod) + mod) % mod;
            for (long long x = 0; x < mod; ++x) {
                EXPECT_EQ(run(c, n + 1, regs, {x, 0})[0], (x + r) % mod) << n << " " << a << " " << x;
                // dagger subtracts r, and the controlled form adds only when the control reads 1.
                EXPECT_EQ(run(c.dagger(), n + 1, regs, {x, 0})[0], (x - r + mod) % mod);
                const auto cc = c.control(ctl);
                EXPECT_EQ(run(cc, n + 1, regs, {x, 0})[0], x);
                EXPECT_EQ(run(cc, n + 1, regs, {x, 1})[0], (x + r) % mod);
            }
        }
    }
    // An empty register yields no ops at all.
    EXPECT_EQ(cadrel::Cadrel(5, {}).size(), 0);
}

TEST(Cadrel, GateFormAndPhase) {
    // Cadrel(7) on five qubits: RZ(7pi/16) on q[0] ... RZ(pi) on q[4]; 9 becomes 16.
    const auto c = cadrel::Cadrel(7, basis_run::range(0, 5));
    std::vector<double> rz;
    for (const auto& op : c.gate_list())
        if (op.kind == velqor::GateKind::RZ) rz.push_back(op.params[0]);
    const std::vector<double> want = {7 * M_PI / 16, 7 * M_PI / 8, 7 * M_PI / 4, 3 * M_PI / 2, M_PI};
    ASSERT_EQ(rz.size(), want.size());
    for (std::size_t i = 0; i < rz.size(); ++i) EXPECT_NEAR(rz[i], want[i], 1e-12);
    using namespace basis_run;
    // 9 + 7 = 16 fits in five bits; on four bits it wraps to 0.
    EXPECT_EQ(run(c, 5, registers({5}), {9})[0], 16);
    EXPECT_EQ(run(cadrel::Cadrel(7, range(0, 4)), 4, registers({4}), {9})[0], 0);
    // a = 1 on three qubits: phase e^(-i 7pi/8) on the moved basis state.
    velqor::StateVector sv(3);
    // From |000>, adding 1 moves the amplitude to index 1.
    velqor::run_ops(sv, cadrel::Cadrel(1, range(0, 3)).ops());
    EXPECT_NEAR(std::arg(sv.data()[1]), -7 * M_PI / 8, 1e-12);
    // A constant past 64 bits is reduced exactly: 2^80 + 3 adds 3 on four qubits.
    EXPECT_EQ(run(cadrel::Cadrel(BigInt::pow2(80) + BigInt(3), range(0, 4)), 4, registers({4}), {5})[0], 8);
}

TEST(Cadrel, ReplacedAngleTableGivesTheGateForm) {
    int calls = 0;
    // The replacement angle table is called once with the constant and the width. A size above 1
    // shows the gate form rather than one engine block.
    const auto c = cadrel::Cadrel(3, basis_run::range(0, 3), [&calls](const BigInt& a, long long n) {
        ++calls;
        return cadrel::getAngles(a, n);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_GT(c.size(), 1);
    using namespace basis_run;
    // 6 + 3 = 9 wraps to 1 on three qubits.
    EXPECT_EQ(run(c, 3, registers({3}), {6})[0], 1);
    // A table of one angle for two qubits is refused.
    EXPECT_THROW(cadrel::Cadrel(3, range(0, 2), [](const BigInt&, long long) { return std::vector<double>{1.0}; }),
                 velqor::ValueError);
}

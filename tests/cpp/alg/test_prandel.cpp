// Constant modular exponentiation on basis states.
#include <gtest/gtest.h>

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "alg/QDornel/prandel/prandel.hpp"
#include "basis_run.hpp"
#include "velqor/common.hpp"

using namespace basis_run;

namespace {
long long powmod(long long a, long long e, long long N) {
    long long r = 1 % N, b = ((a % N) + N) % N;
    for (; e; e >>= 1, b = b * b % N)
        if (e & 1) r = r * b % N;
    return r;
}
}  // namespace

TEST(Prandel, PowerForEveryExponent) {
    const auto regs = registers({4, 4, 4, 1});  // exponent, scratch, result, sign
    for (auto [a, N] : {std::pair<long long, long long>{2, 11}, {-2, 11}, {7, 15}}) {
        const auto c = cadrel::BigInt(a);
        const auto circ = prandel::Prandel(c, N, regs[0], regs[1], regs[2], regs[3]);
        for (long long x = 0; x < 16; ++x) {
            const auto r = run(circ, 13, regs, {x, 0, 0, 0});
            EXPECT_EQ(r[0], x);
            EXPECT_EQ(r[1], 0);
            EXPECT_EQ(r[2], powmod(a, x, N)) << a << " " << N << " " << x;
            EXPECT_EQ(r[3], 0);
        }
    }
}

TEST(Prandel, EdgeRegistersAndWideExponents) {
    // Empty exponent: only the X, and no inverse is needed.
    EXPECT_EQ(prandel::Prandel(3, 15, {}, range(0, 4), range(4, 4), range(8, 1)).size(), 1);
    EXPECT_THROW(prandel::Prandel(2, 11, range(0, 1), range(1, 1), {}, range(2, 1)), velqor::IndexError);
    EXPECT_THROW(prandel::Prandel(3, 15, range(9, 1), range(0, 4), range(4, 4), range(8, 1)), cadrel::NoInverse);
    // 64 exponent qubits build at once; step i multiplies by 2^(2^i) mod 11 = 2^(2^i mod 10).
    const auto c = prandel::Prandel(2, 11, range(20, 64), range(0, 4), range(4, 4), range(8, 1));
    const std::size_t per = 13 * 4;  // Kerrow, swaps, inverse Kerrow
    ASSERT_EQ(c.size(), 1 + 64 * per);
    for (int i : {0, 1, 5, 40, 63}) {
        long long e = 1;
        for (int k = 0; k < i; ++k) e = e * 2 % 10;
        const long long m = powmod(2, i == 0 ? 1 : (e == 0 ? 10 : e), 11);
        EXPECT_EQ((*c.ops()[1 + i * per].value)[0], std::uint64_t(m)) << i;
    }
}

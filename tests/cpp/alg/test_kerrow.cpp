// Constant modular add-multiply on basis states.
#include <gtest/gtest.h>

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "alg/QDornel/kerrow/kerrow.hpp"
#include "basis_run.hpp"

using namespace basis_run;

TEST(Kerrow, AccumulatesProductModuloN) {
    struct Case { int m, n; long long N; };
    for (const Case& k : {Case{3, 4, 11}, Case{2, 3, 5}, Case{4, 3, 5}, Case{2, 4, 13}}) {
        const auto regs = registers({k.m, k.n, 1, 1});  // x, b, sign, control
        // Qubit count: m qubits for x, n for b, one sign qubit and one control qubit. The
        // registers helper lays them out in that order.
        const int nq = k.m + k.n + 2;
        // The values of a cover a negative multiplier, zero, values larger than N and a == N. For
        // a == N, each x leaves b unchanged.
        for (long long a : {-1LL, 0LL, 2LL, 3LL, 13LL, k.N}) {
            const auto c = kerrow::Kerrow(a, k.N, regs[0], regs[1], regs[2]);
            const auto cc = c.control(regs[3]);
            for (long long x = 0; x < (1LL << k.m); ++x)
                for (long long b = 0; b < k.N; ++b) {
                    // C++ % keeps the sign of a negative dividend, so the sum is reduced, shifted
                    // by N and reduced again. Example: N = 11, a = -1, x = 5, b = 2 gives -3 % 11
                    // = -3, then (-3 + 11) % 11 = 8.
                    const long long want = (((b + a * x) % k.N) + k.N) % k.N;
                    const auto r = run(c, nq, regs, {x, b, 0, 0});
                    EXPECT_EQ(r[0], x);
                    EXPECT_EQ(r[1], want) << k.N << " " << a << " " << x << " " << b;
                    EXPECT_EQ(r[2], 0);
                    const auto d = run(c.dagger(), nq, regs, {x, b, 0, 0});
                    EXPECT_EQ(d[1], (((b - a * x) % k.N) + k.N) % k.N);
                    EXPECT_EQ(d[2], 0);
                    // With the control qubit at 0, the controlled circuit must leave b as loaded.
                    // With it at 1, it must act exactly like the uncontrolled one.
                    EXPECT_EQ(run(cc, nq, regs, {x, b, 0, 0})[1], b);
                    EXPECT_EQ(run(cc, nq, regs, {x, b, 0, 1})[1], want);
                }
        }
    }
}

TEST(Kerrow, EmptyAndWideMultiplicands) {
    // With N = 0, an empty x register yields an empty circuit. A non-empty x register throws
    // ZeroDivision.
    EXPECT_EQ(kerrow::Kerrow(3, 0, {}, range(0, 2), range(2, 1)).size(), 0);  // no reduction at all
    EXPECT_THROW(kerrow::Kerrow(3, 0, range(5, 1), range(0, 2), range(2, 1)), cadrel::ZeroDivision);
    // 70 control qubits: c_i = 2^i * a mod N exactly; the first block of step i adds c_i.
    const Reg x = range(30, 70);
    const auto b = registers({20})[0];  // 1000003 < 2^20
    const auto c = kerrow::Kerrow(3, 1000003, x, b, range(100, 1));
    // Each of the 70 x qubits gets a block of 6 operations, so the circuit has 420.
    ASSERT_EQ(c.size(), 70u * 6);
    const cadrel::BigInt N(1000003);
    // The values of i straddle the 64-bit boundary (63, 64). BigInt computes 2^i * 3 mod N without
    // overflow, and the residue must fit the first 64-bit word of the op's value.
    for (int i : {0, 1, 63, 64, 69}) {
        const auto want = cadrel::floor_mod(cadrel::BigInt::pow2(i) * cadrel::BigInt(3), N);
        const auto& op = c.ops()[6 * i];
        EXPECT_EQ(op.controls, std::vector<int>{30 + i});
        EXPECT_EQ((*op.value)[0], std::uint64_t(want.to_int64())) << i;
    }
}

// Constant modular multiplier on basis states.
#include <gtest/gtest.h>

#include <numeric>

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "alg/QDornel/solmer/solmer.hpp"
#include "basis_run.hpp"
#include "velqor/common.hpp"

using namespace basis_run;

// For each N, every a in [1, 2N] that is coprime to N is tried, so constants of N or more are
// reduced first; e.g. N = 5, a = 7 gives r = 2, and x = 3 must come out as 6 % 5 = 1.
TEST(Solmer, MultipliesInPlacePlainDaggerControlled) {
    for (long long N : {5LL, 11LL, 15LL}) {
        const int n = 4;
        const auto regs = registers({n, n, 1, 1});  // value, scratch, sign, control
        // The total width is two n-qubit registers plus the sign and control qubits: 4 + 4 + 1 + 1
        // = 10.
        const int nq = 2 * n + 2;
        for (long long a = 1; a <= 2 * N; ++a) {
            // Constants sharing a factor with N have no inverse, and the constructor refuses them
            // (see the next test).
            if (std::gcd(a, N) != 1) continue;
            const long long r = a % N, inv = cadrel::modinv(a, N).to_int64();
            const auto c = solmer::Solmer(a, N, regs[0], regs[1], regs[2]);
            const auto cc = c.control(regs[3]);
            for (long long x = 0; x < N; ++x) {
                const auto p = run(c, nq, regs, {x, 0, 0, 0});
                EXPECT_EQ(p[0], (r * x) % N) << N << " " << a << " " << x;
                EXPECT_EQ(p[1], 0);
                EXPECT_EQ(p[2], 0);
                const auto d = run(c.dagger(), nq, regs, {x, 0, 0, 0});
                EXPECT_EQ(d[0], (inv * x) % N);
                // The scratch and sign registers are checked together here, where the plain run
                // checks them one by one.
                EXPECT_EQ(d[1] + d[2], 0);
                // With the control qubit at 0 the value is left alone; at 1 it is multiplied like
                // the plain circuit.
                EXPECT_EQ(run(cc, nq, regs, {x, 0, 0, 0})[0], x);
                EXPECT_EQ(run(cc, nq, regs, {x, 0, 0, 1})[0], (r * x) % N);
            }
        }
    }
}

TEST(Solmer, NoInverseAndRegisterWidths) {
    // All four pairs throw NoInverse: 3 shares a factor with 15, 0 and 11 reduce to 0 modulo 11,
    // and -2 is refused too although it is coprime to 11.
    for (auto [a, N] : {std::pair<long long, long long>{3, 15}, {0, 11}, {11, 11}, {-2, 11}})
        EXPECT_THROW(solmer::Solmer(a, N, range(0, 4), range(4, 4), range(8, 1)), cadrel::NoInverse);
    // A scratch register one qubit narrower than the value register is a ValueError, not
    // NoInverse.
    EXPECT_THROW(solmer::Solmer(2, 11, range(0, 4), range(4, 3), range(8, 1)), velqor::ValueError);
    // N = 16 needs five-qubit registers: 3 * 5 = 15.
    const auto regs = registers({5, 5, 1});
    // 11 qubits are the two five-qubit registers plus the sign qubit; 3 * 5 = 15 stays below 16,
    // so no reduction happens.
    EXPECT_EQ(run(solmer::Solmer(3, 16, regs[0], regs[1], regs[2]), 11, regs, {5, 0, 0})[0], 15);
}

// Constant modular adder on every basis state of registers up to four qubits.
#include <gtest/gtest.h>

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "alg/QDornel/vintor/vintor.hpp"
#include "basis_run.hpp"

using namespace basis_run;

namespace {
// The smallest n with 2^n > N, e.g. N = 1 gives 1, N = 8 gives 4 and N = 15 gives 4.
int width(long long N) {  // N < 2^n
    int n = 1;
    while ((1LL << n) <= N) ++n;
    return n;
}
}  // namespace

TEST(Vintor, AddsModuloNPlainDaggerControlled) {
    for (long long N = 1; N <= 15; ++N) {
        const int n = width(N);
        const auto regs = registers({n, 1, 1});  // value, sign qubit, control
        // Constants below 0 and at 2N or above test the reduction; e.g. N = 5, a = -7: (-7 % 5 +
        // 5) % 5 = (-2 + 5) % 5 = 3.
        for (long long a = -N - 2; a <= 2 * N + 1; ++a) {
            const auto c = vintor::Vintor(a, N, regs[0], regs[1]);
            const long long r = ((a % N) + N) % N;  // constants are reduced modulo N
            const auto cc = c.control(regs[2]);
            for (long long x = 0; x < N; ++x) {
                // The total is the n value qubits, the sign qubit and the control qubit.
                const auto plain = run(c, n + 2, regs, {x, 0, 0});
                EXPECT_EQ(plain[0], (x + r) % N) << N << " " << a << " " << x;
                EXPECT_EQ(plain[1], 0);
                const auto back = run(c.dagger(), n + 2, regs, {x, 0, 0});
                // Adding N before the % keeps the result non-negative: x = 1, r = 3, N = 5 gives
                // 3.
                EXPECT_EQ(back[0], (x - r + N) % N);
                EXPECT_EQ(back[1], 0);
                EXPECT_EQ(run(cc, n + 2, regs, {x, 0, 0})[0], x);
                const auto on = run(cc, n + 2, regs, {x, 0, 1});
                EXPECT_EQ(on[0], (x + r) % N);
                EXPECT_EQ(on[1], 0);
            }
        }
    }
}

TEST(Vintor, StructureAndOutOfContractInputs) {
    const auto regs = registers({4, 1});
    const auto c = vintor::Vintor(9, 11, regs[0], regs[1]);
    ASSERT_EQ(c.size(), 6);  // five adder blocks and one X
    // Address 4 is the sign qubit after the four value qubits, which controls the third block.
    EXPECT_EQ(c.ops()[2].controls, std::vector<int>{4});
    EXPECT_EQ(c.ops()[4].kind, velqor::GateKind::X);
    // x = 15 >= N = 11, a = 10: 14 with the sign qubit left at 1.
    const auto r = run(vintor::Vintor(10, 11, regs[0], regs[1]), 5, regs, {15, 0});
    EXPECT_EQ(r[0], 14);
    EXPECT_EQ(r[1], 1);
    // N = 0 fails on the reduction of a, before any width check.
    EXPECT_THROW(vintor::Vintor(1, 0, regs[0], regs[1]), cadrel::ZeroDivision);
}

TEST(Vintor, ReplacedAdderIsCalledInOrder) {
    std::vector<long long> consts;
    std::vector<std::size_t> widths;
    // The replacement records each constant and register width, and still builds the standard
    // adder, so the circuit keeps working.
    vintor::CadrelFn fn = [&](const cadrel::BigInt& c, const vintor::Qubits& r) {
        consts.push_back(c.to_int64());
        widths.push_back(r.size());
        return cadrel::Cadrel(c, r);
    };
    const auto regs = registers({4, 1});
    const auto c = vintor::Vintor(20, 11, regs[0], regs[1], fn);
    // 20 reduces to 9 modulo 11; width 5 means the value register with the sign qubit, width 4 the
    // value register alone.
    EXPECT_EQ(consts, (std::vector<long long>{9, 11, 11, 9, 9}));
    EXPECT_EQ(widths, (std::vector<std::size_t>{5, 5, 4, 5, 4}));
    // 7 + 9 = 16, which is 5 modulo 11, so the replaced builders give the usual result.
    EXPECT_EQ(run(c, 5, regs, {7, 0})[0], 5);
}

TEST(Vintor, ExactlyTheModuliTheRegisterHoldsAreBuilt) {
    // On n qubits every N in [1, 2^n] adds modulo N (N = 2^n included); any other N is refused.
    for (int n = 0; n <= 4; ++n) {
        const auto regs = registers({n, 1});
        const long long top = 1LL << n;
        for (long long N = -2; N <= 2 * top + 1; ++N) {
            if (N == 0) continue;  // the reduction of a divides by zero
            // Only 1 <= N <= 2^n is built; e.g. for n = 2, N = 5 is refused, and for n = 0 only N
            // = 1 is built, on an empty value register.
            if (N < 1 || N > top) {
                EXPECT_THROW(vintor::Vintor(1, N, regs[0], regs[1]), velqor::ValueError) << "n=" << n << " N=" << N;
                continue;
            }
            for (long long a = 0; a < N; ++a) {
                const auto c = vintor::Vintor(a, N, regs[0], regs[1]);
                for (long long x = 0; x < N; ++x) {
                    const auto r = run(c, n + 1, regs, {x, 0});
                    ASSERT_EQ(r, (std::vector<long long>{(x + a) % N, 0})) << "n=" << n << " N=" << N << " a=" << a;
                }
            }
        }
    }
}

TEST(Vintor, RefusalNamesTheModulusAndTheWidth) {
    const auto regs = registers({2, 1});
    auto message = [&](const cadrel::BigInt& N) {
        try {
            vintor::Vintor(1, N, regs[0], regs[1]);
        } catch (const velqor::ValueError& e) {
            return std::string(e.what());
        }
        return std::string("built");
    };
    // The message states N and the bound in 2**n form.
    EXPECT_EQ(message(5), "a register of 2 qubits cannot hold every residue modulo N = 5: N must lie between 1 and 2**2");
    // A BigInt modulus of 2^70 is printed in full in the message.
    EXPECT_EQ(message(cadrel::BigInt::pow2(70)),
              "a register of 2 qubits cannot hold every residue modulo N = 1180591620717411303424: N must lie "
              "between 1 and 2**2");
    // For -2^5000 the message gives the digit count instead of the digits; 2^5000 has 5001 binary
    // digits.
    EXPECT_NE(message(-cadrel::BigInt::pow2(5000)).find("N = minus a number of 5001 binary digits"), std::string::npos);
    // The rule holds whatever builds the constant adders.
    const vintor::CadrelFn own = [](const cadrel::BigInt& c, const vintor::Qubits& r) { return cadrel::Cadrel(c, r); };
    // The width rule applies even when a caller-supplied builder makes the adders.
    EXPECT_THROW(vintor::Vintor(1, 5, regs[0], regs[1], own), velqor::ValueError);
    // One sign qubit, no more and no fewer.
    EXPECT_THROW(vintor::Vintor(1, 3, regs[0], {}), velqor::ValueError);
}

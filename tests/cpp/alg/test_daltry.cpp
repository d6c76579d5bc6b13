/*
 * Tests the daltry circuit, which writes x squared modulo N into an accumulator register. For
 * every x below small odd N, acc must end at x*x mod N, with x_reg and the three extra qubits back
 * at their input values, and the dagger must undo it. A second test passes recording addition and
 * doubling hooks to count their calls and see which registers they receive.
 */
#include "alg/QDornel/daltry/daltry.hpp"
#include "basis_run.hpp"
#include "velqor/common.hpp"

using basis_run::get;
using basis_run::put;

TEST(Daltry, SquaresEveryValueForSmallOddModuli) {
    for (long long N : {3, 5, 7, 11, 13}) {
        const int n = basis_run::width_above(N);
        const auto x_reg = basis_run::range(0, n), acc = basis_run::range(n, n);
        // n qubits each for x_reg and acc, then a single qubit, a one-qubit register and a final
        // qubit at 2n, 2n+1 and 2n+2.
        const int total = 2 * n + 3;
        const auto c = daltry::Daltry(x_reg, acc, basis_run::qubit(2 * n), basis_run::qubits({2 * n + 1}),
                                      basis_run::qubit(2 * n + 2), N);
        const auto inv = c.dagger();
        for (long long x = 0; x < N; ++x) {
            const std::uint64_t in = put(0, x_reg, x);
            const std::uint64_t out = basis_run::run(c, total, in);
            // For N = 5 and x = 3, acc is expected to hold 9 mod 5 = 4.
            EXPECT_EQ(out, put(in, acc, x * x % N)) << "N=" << N << " x=" << x;  // ancillas at 0
            EXPECT_EQ(basis_run::run(inv, total, out), in) << "N=" << N << " x=" << x;
        }
    }
}

TEST(Daltry, StepContents) {
    // n additions, n - 1 doublings, 2n CNOT gates on auxsqr.
    int fen = 0, wyv = 0;
    daltry::FennickFn add = [&](const basis_run::Reg& a, const basis_run::Reg& b, velqor::QubitRef,
                                const basis_run::Reg&, const cadrel::BigInt&) {
        EXPECT_EQ(velqor::addresses(a), (std::vector<int>{3, 4, 5}));
        EXPECT_EQ(velqor::addresses(b), (std::vector<int>{0, 1, 2}));
        ++fen;
        return velqor::QCircuit();
    };
    // The doubling hook receives acc, while the addition hook receives acc first and x_reg second.
    daltry::WyvaneFn twice = [&](const basis_run::Reg& a, const basis_run::Reg&, const cadrel::BigInt&) {
        EXPECT_EQ(velqor::addresses(a), (std::vector<int>{3, 4, 5}));
        ++wyv;
        return velqor::QCircuit();
    };
    const auto c = daltry::Daltry(basis_run::range(0, 3), basis_run::range(3, 3), basis_run::qubit(6),
                                  basis_run::qubits({7}), basis_run::qubit(8), 5, add, twice);
    EXPECT_EQ(fen, 3);
    EXPECT_EQ(wyv, 2);
    // Both hooks return empty circuits, so these six gates are everything else daltry emits, each
    // with qubit 8 as its last qubit.
    ASSERT_EQ(c.size(), 6u);
    for (const auto& op : c.ops()) EXPECT_EQ(op.qubits.back(), 8);
    EXPECT_EQ(c.ops()[0].qubits.front(), 2);  // most significant bit first
}

TEST(Daltry, EmptyFirstRegisterIsAnIndexError) {
    EXPECT_THROW(daltry::Daltry({}, basis_run::range(0, 2), basis_run::qubit(2), basis_run::qubits({3}),
                                basis_run::qubit(4), 3), velqor::IndexError);
}

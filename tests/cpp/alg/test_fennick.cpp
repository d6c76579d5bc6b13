/*
 * Tests fennick::Fennick, which takes registers a and b, a qubit w, a one-qubit flag list and a
 * modulus N, by running the circuit on basis states through basis_run. check_table feeds every
 * pair x, y to the circuit and to its dagger. It expects a to become (x + y) mod N or (x - y) mod
 * N, b to keep y, and every qubit from 2n upward to end at 0. The other tests cover the controlled
 * form, the order of gate kinds, refusal of a bad flag list, the hook for a replacement constant
 * adder, and the allowed range of N.
 */
#include "alg/QDornel/fennick/fennick.hpp"
#include "basis_run.hpp"
#include "velqor/common.hpp"

using basis_run::get;
using basis_run::put;

namespace {

// Lays out the qubits for n-bit registers: a at 0..n-1, b at n..2n-1, w at 2n, flag at 2n+1 and
// ctrl at 2n+2, so total is 2n+3. For n = 4 that is a 0-3, b 4-7, w 8, flag 9, ctrl 10. Keeping
// every ancilla at 2n or above lets one shift check that all of them are clear.
struct Layout {
    int n;
    basis_run::Reg a, b, flag, ctrl;
    velqor::QubitRef w;
    int total;
    explicit Layout(int n_)
        : n(n_),
          a(basis_run::range(0, n_)),
          b(basis_run::range(n_, n_)),
          flag(basis_run::range(2 * n_ + 1, 1)),
          ctrl(basis_run::range(2 * n_ + 2, 1)),
          w(basis_run::qubit(2 * n_)),
          total(2 * n_ + 3) {}
};

// Every x, y in [0, N): plain adds, dagger subtracts, ancillas back at 0.
void check_table(long long N, int n) {
    const Layout L(n);
    const auto plus = fennick::Fennick(L.a, L.b, L.w, L.flag, N);
    const auto minus = plus.dagger();
    for (long long x = 0; x < N; ++x)
        for (long long y = 0; y < N; ++y) {
            const std::uint64_t in = put(put(0, L.a, x), L.b, y);
            for (int inv = 0; inv < 2; ++inv) {
                const std::uint64_t out = basis_run::run(inv ? minus : plus, L.total, in);
                // C++ % can be negative, so N is added before the second %. For N = 5, x = 1, y =
                // 3: (1 - 3) % 5 is -2, plus 5 is 3, and 3 % 5 is 3.
                const long long want = inv ? ((x - y) % N + N) % N : (x + y) % N;
                ASSERT_EQ(get(out, L.a), std::uint64_t(want)) << "N=" << N << " x=" << x << " y=" << y << " inv=" << inv;
                ASSERT_EQ(get(out, L.b), std::uint64_t(y));
                // ctrl is never set in check_table, so w, flag and ctrl must all read 0 here.
                ASSERT_EQ(out >> (2 * n), 0u) << "ancilla left set, N=" << N << " x=" << x << " y=" << y;
            }
        }
}

}  // namespace

TEST(Fennick, ExactOnEveryPairForSmallModuli) {
    for (long long N : {3, 5, 7, 11, 13}) check_table(N, basis_run::width_above(N));
    // Powers of two need the extra qubit; N = 8 on 4 qubits acts like any modulus.
    for (long long N : {2, 4, 8}) check_table(N, basis_run::width_above(N));
    // A wider register than needed changes nothing.
    check_table(5, 4);
}

TEST(Fennick, GivenCases) {
    const Layout L(4);
    // 7 + 9 = 16, which is 5 mod 11. For the dagger, 7 - 9 = -2, which is 9 mod 11.
    const auto c = fennick::Fennick(L.a, L.b, L.w, L.flag, 11);
    const std::uint64_t out = basis_run::run(c, L.total, put(put(0, L.a, 7), L.b, 9));
    EXPECT_EQ(get(out, L.a), 5u);
    EXPECT_EQ(get(basis_run::run(c.dagger(), L.total, put(put(0, L.a, 7), L.b, 9)), L.a), 9u);
}

TEST(Fennick, ControlledActsOnlyWhenControlIsOne) {
    const Layout L(3);
    const auto c = fennick::Fennick(L.a, L.b, L.w, L.flag, 7).control(L.ctrl);
    for (long long x = 0; x < 7; ++x)
        for (long long y = 0; y < 7; ++y)
            for (int on = 0; on < 2; ++on) {
                const std::uint64_t in = put(put(put(0, L.a, x), L.b, y), L.ctrl, on);
                const std::uint64_t out = basis_run::run(c, L.total, in);
                // With the control off, the whole state must come back bit for bit, ancillas and
                // ctrl included.
                EXPECT_EQ(out, on ? put(in, L.a, (x + y) % 7) : in);
            }
}

TEST(Fennick, GateBlocksInOrder) {
    const Layout L(3);
    const auto c = fennick::Fennick(L.a, L.b, L.w, L.flag, 5);
    using K = velqor::GateKind;
    std::vector<K> kinds;
    for (const auto& op : c.ops()) kinds.push_back(op.kind);
    ASSERT_GE(kinds.size(), 6u);
    EXPECT_EQ(kinds.front(), K::ADDER);
    EXPECT_EQ(kinds.back(), K::ADDER_NC);
    EXPECT_EQ(kinds[kinds.size() - 2], K::X);
    // The flag's X is the second-to-last gate and acts on the flag qubit alone.
    EXPECT_EQ(c.ops()[kinds.size() - 2].qubits, std::vector<int>{L.flag[0].address()});
}

// A flag list of zero qubits and one of two qubits must both be refused.
TEST(Fennick, AFlagListOfOtherThanOneQubitIsRefused) {
    for (const auto& flag : {basis_run::range(5, 0), basis_run::range(5, 2)})
        EXPECT_THROW(fennick::Fennick(basis_run::range(0, 2), basis_run::range(2, 2), basis_run::qubit(4), flag, 3),
                     velqor::ValueError);
}

TEST(Fennick, ReplacementConstantAdderIsUsed) {
    std::vector<std::pair<long long, std::vector<int>>> calls;
    // The spy records the constant and the register addresses it is given, and returns an empty
    // circuit.
    fennick::CadrelFn spy = [&](const cadrel::BigInt& a, const basis_run::Reg& r) {
        calls.emplace_back(a.to_int64(), velqor::addresses(r));
        return velqor::QCircuit();
    };
    fennick::Fennick(basis_run::range(0, 2), basis_run::range(2, 2), basis_run::qubit(4), basis_run::qubits({5}), 3,
                     spy);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, 3);
    // The first constant addition gets a (qubits 0, 1) with the flag qubit 5 appended, and the
    // second gets a alone.
    EXPECT_EQ(calls[0].second, (std::vector<int>{0, 1, 5}));
    EXPECT_EQ(calls[1].second, (std::vector<int>{0, 1}));
}

TEST(Fennick, ModuliUpToTwoToTheWidthOthersRefused) {
    for (int n = 1; n <= 3; ++n) check_table(1LL << n, n);  // N = 2^n: its add-back is 0 modulo 2^n
    const Layout L(2);
    // With n = 2, 5 and 9 exceed 2^2 = 4, and 0 and -4 are not positive, so each must throw.
    for (long long N : {5, 9, 0, -4})
        EXPECT_THROW(fennick::Fennick(L.a, L.b, L.w, L.flag, N), velqor::ValueError) << N;
    // A replaced constant adder gets no N from the core to check.
    const fennick::CadrelFn spy = [](const cadrel::BigInt&, const basis_run::Reg&) { return velqor::QCircuit(); };
    EXPECT_NO_THROW(fennick::Fennick(L.a, L.b, L.w, L.flag, 0, spy));
}

// Basis-state runs against the dense simulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include <map>

#include "velqor/basis.hpp"
#include "velqor/blocks.hpp"
#include "velqor/machine.hpp"

using namespace velqor;

namespace {

// simulate fills local with the state position of every qubit it places. Each listed program
// address is translated through that map before the marginal probabilities are read, so the key
// bits follow the order of the listed qubits. Because local.at throws on a missing address, every
// listed qubit has to be placed by simulate.
std::vector<double> dense_probabilities(const std::vector<Op>& ops, const std::vector<int>& qubits) {
    std::map<int, int> local;
    StateVector sv = simulate(ops, qubits, local);
    std::vector<int> lq;
    for (int q : qubits) lq.push_back(local.at(q));
    return sv.probabilities(lq);
}

// Distinct addresses drawn from `pool`.
std::vector<int> pick(std::mt19937_64& g, const std::vector<int>& pool, int k) {
    // Shuffles a copy and keeps the first k entries, so k must not exceed pool.size(). A larger k
    // would pad the vector with zeros and the result would not be distinct addresses. Case 8 below
    // draws 6 of the 8 pool addresses.
    std::vector<int> v = pool;
    std::shuffle(v.begin(), v.end(), g);
    v.resize(k);
    return v;
}

// A random operation that maps basis states to basis states.
Op random_monomial(std::mt19937_64& g, const std::vector<int>& pool) {
    // Cases 0 to 10 are named, so draws 11 and 12 both reach the default permutation oracle, which
    // comes up 2 times in 13.
    std::uniform_int_distribution<int> kind(0, 12);
    std::uniform_real_distribution<double> ang(-7.0, 7.0);
    Op op;
    switch (kind(g)) {
        case 0: op = make_gate(GateKind::X, pick(g, pool, 1)); break;
        case 1: op = make_gate(GateKind::CNOT, pick(g, pool, 2)); break;
        case 2: op = make_gate(GateKind::TOFFOLI, pick(g, pool, 3)); break;
        case 3: op = make_gate(GateKind::SWAP, pick(g, pool, 2)); break;
        case 4: {
            const GateKind ks[] = {GateKind::Z, GateKind::S, GateKind::T, GateKind::Y};
            op = make_gate(ks[g() % 4], pick(g, pool, 1));
            break;
        }
        case 5: op = make_gate(g() % 2 ? GateKind::RZ : GateKind::U1, pick(g, pool, 1), {ang(g)}); break;
        case 6: op = g() % 2 ? make_gate(GateKind::CZ, pick(g, pool, 2)) : make_gate(GateKind::CR, pick(g, pool, 2), {ang(g)}); break;
        // At angle 0 the ISWAP matrix has cos = 1 and sin = 0 in its middle block, which leaves
        // every basis state in place. The nonzero angle in the superposition test below is
        // refused.
        case 7: op = make_gate(GateKind::ISWAP, pick(g, pool, 2), {0.0}); break;
        case 8: {
            // Six distinct addresses, so the two registers and the two single qubits never share a
            // qubit. Only the block's first operation is taken.
            auto q = pick(g, pool, 6);
            op = make_adder({q[0], q[1]}, {q[2], q[3]}, q[4], q[5]).ops()[0];
            break;
        }
        case 9: {
            auto q = pick(g, pool, 5);
            op = make_adder_ignore_carry({q[0], q[1]}, {q[2], q[3]}, q[4]).ops()[0];
            break;
        }
        case 10: {
            auto q = pick(g, pool, 3);
            // The angles follow the constant-adder table: angle i = 2 pi (v mod 2^(3-i)) /
            // 2^(3-i). For v = 5 that gives 5 pi/4, pi/2 and pi, which are the angles written out
            // in the phase test below.
            const std::uint64_t v = g() % 8;
            std::vector<double> angles(3);
            for (int i = 0; i < 3; ++i) {
                const int m = 3 - i;
                angles[i] = 2 * M_PI * double(v % (1u << m)) / double(1u << m);
            }
            op = make_const_adder(q, {v}, angles).ops()[0];
            break;
        }
        default: {
            // A permutation with phases on 2 or 3 qubits.
            const int k = 2 + int(g() % 2);
            const index_t dim = index_t(1) << k;
            std::vector<index_t> perm(dim);
            std::iota(perm.begin(), perm.end(), 0);
            std::shuffle(perm.begin(), perm.end(), g);
            // Column c holds one unit-modulus entry, placed at row perm[c]. Each basis state
            // therefore goes to exactly one basis state with a phase.
            std::vector<cplx> m(dim * dim, 0.0);
            for (index_t c = 0; c < dim; ++c) m[perm[c] * dim + c] = std::polar(1.0, ang(g));
            op = make_oracle(pick(g, pool, k), m);
            break;
        }
    }
    // About one operation in three is inverted, and independently about one in three gets
    // controls.
    if (g() % 3 == 0) op = op.inverse();
    if (g() % 3 == 0) {
        // One or two controls outside the operation's own qubits.
        std::vector<int> free;
        // Controls may only come from pool qubits the operation does not already act on. The min
        // keeps the count within the free qubits.
        for (int q : pool)
            if (std::find(op.qubits.begin(), op.qubits.end(), q) == op.qubits.end()) free.push_back(q);
        if (!free.empty()) op.add_controls(pick(g, free, std::min<int>(int(free.size()), 1 + int(g() % 2))));
    }
    return op;
}

TEST(BasisRun, MatchesTheDenseSimulation) {
    std::mt19937_64 g(17);
    // The addresses are not consecutive, so the basis run has to cope with gaps in the numbering.
    const std::vector<int> pool = {0, 2, 3, 5, 6, 8, 9, 11};
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<Op> ops;
        // Four X gates first give a start state other than all zeros, so adders and phases act on
        // nonzero values.
        for (int q : pick(g, pool, 4)) ops.push_back(make_gate(GateKind::X, {q}));
        for (int k = 0; k < 40; ++k) ops.push_back(random_monomial(g, pool));
        // Lists between 1 and all 8 pool qubits, in shuffled order.
        const std::vector<int> listed = pick(g, pool, 1 + int(g() % pool.size()));
        const auto fast = basis_probabilities(ops, listed);
        // Every operation drawn maps basis states to basis states, so the fast path must accept
        // each program.
        ASSERT_TRUE(fast.has_value()) << trial;
        const auto dense = dense_probabilities(ops, listed);
        ASSERT_EQ(fast->size(), dense.size());
        for (std::size_t i = 0; i < dense.size(); ++i) EXPECT_NEAR((*fast)[i], dense[i], 1e-12) << trial << " " << i;
    }
}

TEST(BasisRun, PhasesLeaveAProbabilityOfExactlyOne) {
    // Constant adders and phase gates only move the phase.
    QCircuit c = make_const_adder({0, 1, 2}, {5}, {2 * M_PI * 5 / 8, 2 * M_PI * 1 / 4, M_PI});
    c.append(make_gate(GateKind::RZ, {1}, {0.123}));
    c.append(make_gate(GateKind::T, {2}));
    const auto p = basis_probabilities(c.ops(), {0, 1, 2});
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ((*p)[5], 1.0);
}

TEST(BasisRun, SuperpositionsAreLeftToTheDenseSimulation) {
    // Each program leaves a superposition on qubits 0 and 1: H, RX, the QFT block, ISWAP at 0.3 on
    // |01>, and a Hadamard-valued oracle. Each one must be refused.
    const std::vector<std::vector<Op>> cases = {
        {make_gate(GateKind::H, {0})},
        {make_gate(GateKind::X, {1}), make_gate(GateKind::RX, {0}, {0.3})},
        {make_qft_circuit({0, 1}).ops()[0]},
        {make_gate(GateKind::X, {0}), make_gate(GateKind::ISWAP, {0, 1}, {0.3})},
        {make_oracle({0}, {cplx(M_SQRT1_2), cplx(M_SQRT1_2), cplx(M_SQRT1_2), cplx(-M_SQRT1_2)})},
    };
    for (const auto& ops : cases) EXPECT_FALSE(basis_probabilities(ops, {0, 1}).has_value());
    // A control at 0 keeps the state whatever the gate.
    Op h = make_gate(GateKind::H, {0});
    h.add_controls({1});
    const auto p = basis_probabilities({h}, {0, 1});
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ((*p)[0], 1.0);
    // An empty program: the all-zero state.
    EXPECT_EQ(basis_probabilities({}, {4}).value(), (std::vector<double>{1.0, 0.0}));
}

TEST(BasisRun, ManyQubitsAreLeftToTheDenseSimulation) {
    std::vector<Op> ops;
    // Seventy distinct touched qubits are refused even though every gate is a plain X.
    for (int q = 0; q < 70; ++q) ops.push_back(make_gate(GateKind::X, {q}));
    EXPECT_FALSE(basis_probabilities(ops, {0}).has_value());
}

}  // namespace

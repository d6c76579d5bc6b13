// XY mixers: the pair lists and the circuits' action, which keeps the Hamming weight
// and matches the product of the pairs' exp(-i t (XX+YY)/4).
#include <gtest/gtest.h>

#include <bitset>
#include <climits>
#include <cmath>
#include <complex>
#include <map>
#include <set>
#include <vector>

#include "alg/CASTREL/wendry/domains.hpp"
#include "alg/CASTREL/wendry/xy.hpp"
#include "velqor/machine.hpp"

using namespace wendry;
using cplx = std::complex<double>;

namespace {

// The n qubits of a fresh machine (addresses 0..n-1).
Qubits range(int n) {
    velqor::QVM vm;
    vm.init();
    return velqor::refs_of(vm.alloc_qubits(n));
}

// State after the circuit from the basis state `start` on addresses 0..n-1.
std::vector<cplx> run_from(const velqor::QCircuit& c, int n, std::size_t start) {
    std::vector<cplx> init(std::size_t(1) << n, 0.0);
    init[start] = 1.0;
    std::vector<int> all;
    for (int i = 0; i < n; ++i) all.push_back(i);
    std::map<int, int> local;
    velqor::StateVector sv = velqor::simulate(c.ops(), all, local, &init, &all);
    return std::vector<cplx>(sv.data(), sv.data() + init.size());
}

// One pair's exp(-i t (XX+YY)/4) on a dense vector.
void apply_pair(std::vector<cplx>& v, int a, int b, double t) {
    const std::size_t ma = std::size_t(1) << a, mb = std::size_t(1) << b;
    const cplx cs = std::cos(t / 2), sn = cplx(0, -std::sin(t / 2));
    for (std::size_t i = 0; i < v.size(); ++i)
        if ((i & ma) && !(i & mb)) {
            const std::size_t j = i ^ ma ^ mb;  // the partner with the excitation moved
            const cplx x = v[i], y = v[j];
            v[i] = cs * x + sn * y;
            v[j] = sn * x + cs * y;
        }
}

}  // namespace

TEST(Wendry, PairLists) {
    EXPECT_EQ(parity_partition_pairs(2), (Pairs{{0, 1}}));
    EXPECT_EQ(parity_partition_pairs(4), (Pairs{{0, 1}, {2, 3}, {1, 2}, {3, 0}}));
    EXPECT_EQ(parity_partition_pairs(5), (Pairs{{0, 1}, {2, 3}, {1, 2}, {3, 4}}));
    for (int q = 2; q <= 9; ++q) {
        // the complete mixer holds every pair once, smaller position first
        const Pairs p = complete_pairs(q);
        std::set<std::pair<int, int>> seen(p.begin(), p.end());
        EXPECT_EQ(seen.size(), p.size());
        EXPECT_EQ(int(p.size()), q * (q - 1) / 2);
        for (auto [a, b] : p) EXPECT_LT(a, b);
    }
}

TEST(Wendry, MixersMatchTheirPairProductsAndKeepTheWeight) {
    const double t = 0.83;
    for (int n = 2; n <= 6; ++n)
        for (bool complete : {false, true}) {
            const velqor::QCircuit c = complete ? complete_xy_mixer(range(n), t) : parity_partition_xy_mixer(range(n), t);
            const Pairs pairs = complete ? complete_pairs(n) : parity_partition_pairs(n);
            for (std::size_t start = 0; start < (std::size_t(1) << n); ++start) {
                std::vector<cplx> want(std::size_t(1) << n, 0.0);
                want[start] = 1.0;
                for (auto [a, b] : pairs) apply_pair(want, a, b, t);
                const std::vector<cplx> got = run_from(c, n, start);
                const auto w = std::bitset<16>(start).count();
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_NEAR(std::abs(got[i] - want[i]), 0.0, 1e-12) << n << " " << complete << " " << start;
                    if (std::bitset<16>(i).count() != w) {
                        EXPECT_NEAR(std::abs(got[i]), 0.0, 1e-12);
                    }
                }
            }
        }
    // one qubit: the ring mixer is an RX rotation
    EXPECT_EQ(parity_partition_xy_mixer({range(4)[3]}, t).size(), 1u);
}

TEST(Wendry, DomainsFromACountAndPositions) {
    bool uneven = true;
    EXPECT_EQ(equal_runs(2, 4, uneven), (Domains{{0, 1}, {2, 3}}));
    EXPECT_FALSE(uneven);
    // a count that does not divide the qubits: flagged, no runs
    EXPECT_TRUE(equal_runs(3, 4, uneven).empty());
    EXPECT_TRUE(uneven);
    // a negative count that divides them gives negative runs, hence none
    EXPECT_TRUE(equal_runs(-2, 4, uneven).empty());
    EXPECT_FALSE(uneven);
    EXPECT_THROW(equal_runs(0, 4, uneven), velqor::ValueError);
    EXPECT_THROW(equal_runs(5, 0, uneven), velqor::ValueError);  // a step of zero
    EXPECT_EQ(single_runs(3), (Domains{{0}, {1}, {2}}));
    EXPECT_EQ(list_position(-1, 4), 3);
    for (long long bad : {4LL, -5LL, LLONG_MAX, LLONG_MIN}) EXPECT_THROW(list_position(bad, 4), velqor::IndexError);
}

TEST(Wendry, DomainMixerIsEachDomainsMixer) {
    velqor::QVM vm;
    vm.init();
    const Qubits q = velqor::refs_of(vm.alloc_qubits(8));
    const Qubits all = {q[7], q[5], q[3], q[1]};
    const Domains doms = {{0, 2}, {3, 1}};
    for (MixerType type : {MixerType::ring, MixerType::complete}) {
        velqor::QCircuit want;
        for (const Qubits& d : {Qubits{q[7], q[3]}, Qubits{q[1], q[5]}})
            want.append(type == MixerType::ring ? parity_partition_xy_mixer(d, 0.4) : complete_xy_mixer(d, 0.4));
        const velqor::QCircuit got = domain_mixer(all, doms, type, 0.4);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got.ops()[i].qubits, want.ops()[i].qubits);
            EXPECT_EQ(got.ops()[i].owner, vm.owner());
        }
    }
    EXPECT_EQ(domain_mixer(all, doms, MixerType::none, 0.4).size(), 0u);
}

TEST(Wendry, DomainsOfAnInitialStateShareNoQubit) {
    const Qubits q = range(4);
    EXPECT_NO_THROW(check_disjoint({{q[0], q[2]}, {q[1]}, {}}));
    for (const std::vector<Qubits>& parts : std::vector<std::vector<Qubits>>{
             {{q[0], q[1]}, {q[1], q[2]}}, {{q[0]}, {q[0]}}, {{q[3], q[2], q[3]}}})
        EXPECT_THROW(check_disjoint(parts), velqor::ValueError);
    EXPECT_THROW(check_disjoint({{q[0]}, {range(2)[1]}}), velqor::ValueError);  // two machines
}

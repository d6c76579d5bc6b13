// Runs register arithmetic circuits on basis states, for the modular arithmetic tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/fusion.hpp"
#include "velqor/machine.hpp"
#include "velqor/statevector.hpp"

namespace basis_run {

using velqor::index_t;
using Reg = std::vector<velqor::QubitRef>;

// The qubit at `address` of the tests' machine, which has kQubits of them.
inline constexpr int kQubits = 128;
inline velqor::QubitRef qubit(int address) {
    static const std::vector<velqor::Qubit> all = [] {
        static velqor::QVM vm;
        vm.init();
        return vm.alloc_qubits(kQubits);
    }();
    return all.at(std::size_t(address)).ref();
}

// The qubits at the listed addresses.
inline Reg qubits(std::initializer_list<int> addresses) {
    Reg q;
    for (int a : addresses) q.push_back(qubit(a));
    return q;
}

// The qubits from, from + 1, ..., from + count - 1.
inline Reg range(int from, int count) {
    Reg q;
    for (int a = from; a < from + count; ++a) q.push_back(qubit(a));
    return q;
}

// Consecutive registers of the given widths from address 0 on.
inline std::vector<Reg> registers(const std::vector<int>& widths) {
    std::vector<Reg> r;
    int next = 0;
    for (int w : widths) {
        r.push_back(range(next, w));
        next += w;
    }
    return r;
}

// Basis index with `value` written into reg (reg[0] least significant).
inline std::uint64_t put(std::uint64_t index, const Reg& reg, std::uint64_t value) {
    for (std::size_t j = 0; j < reg.size(); ++j) {
        index &= ~(std::uint64_t(1) << reg[j].address());
        index |= ((value >> j) & 1) << reg[j].address();
    }
    return index;
}

inline std::uint64_t get(std::uint64_t index, const Reg& reg) {
    std::uint64_t v = 0;
    for (std::size_t j = 0; j < reg.size(); ++j) v |= ((index >> reg[j].address()) & 1) << j;
    return v;
}

// Runs c on basis state `in` of qubits 0..nq-1; the output must be one basis
// state (up to a phase), whose index is returned. Every operation must belong to
// the tests' machine (built from its qubits, not from bare addresses).
inline std::uint64_t run(const velqor::QCircuit& c, int nq, std::uint64_t in) {
    for (const auto& op : c.ops()) {
        EXPECT_TRUE(op.owner == qubit(0).owner()) << velqor::gate_name(op.kind) << " not owned by the tests' machine";
        for (int q : op.all_qubits()) {
            EXPECT_LT(q, nq) << "the circuit acts beyond the " << nq << " qubits run";
            if (q >= nq) return 0;
        }
    }
    velqor::StateVector sv(nq);
    sv.data()[0] = 0;
    sv.data()[in] = 1;
    velqor::run_ops(sv, c.ops());
    std::uint64_t out = 0;
    int found = 0;
    for (index_t i = 0; i < sv.size(); ++i) {
        const double p = std::norm(sv.data()[i]);
        if (p > 0.5) {
            out = i;
            ++found;
            EXPECT_NEAR(p, 1.0, 1e-9);
        }
    }
    EXPECT_EQ(found, 1) << "input " << in << " does not end in a basis state";
    return out;
}

// Runs c on |vals[k]> in regs[k] over nq qubits; the registers' values in the output.
inline std::vector<long long> run(const velqor::QCircuit& c, int nq, const std::vector<Reg>& regs,
                                  const std::vector<long long>& vals) {
    std::uint64_t in = 0;
    for (std::size_t k = 0; k < regs.size(); ++k) in = put(in, regs[k], std::uint64_t(vals[k]));
    const std::uint64_t out = run(c, nq, in);
    std::vector<long long> r;
    for (const auto& reg : regs) r.push_back((long long)get(out, reg));
    return r;
}

// ceil(log2 N) qubits, one more when N is a power of two (so that N < 2^n).
inline int width_above(long long N) {
    int n = 0;
    while ((1LL << n) < N) ++n;
    return (1LL << n) == N ? n + 1 : n;
}

}  // namespace basis_run

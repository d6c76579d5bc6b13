// Runs register arithmetic circuits on basis states, for the modular arithmetic tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/fusion.hpp"
#include "velqor/statevector.hpp"

namespace basis_run {

using velqor::index_t;
using Reg = std::vector<int>;

// The qubits from, from + 1, ..., from + count - 1.
inline Reg range(int from, int count) {
    Reg q(count);
    std::iota(q.begin(), q.end(), from);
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
        index &= ~(std::uint64_t(1) << reg[j]);
        index |= ((value >> j) & 1) << reg[j];
    }
    return index;
}

inline std::uint64_t get(std::uint64_t index, const Reg& reg) {
    std::uint64_t v = 0;
    for (std::size_t j = 0; j < reg.size(); ++j) v |= ((index >> reg[j]) & 1) << j;
    return v;
}

// Runs c on basis state `in` of qubits 0..nq-1; the output must be one basis
// state (up to a phase), whose index is returned.
inline std::uint64_t run(const velqor::QCircuit& c, int nq, std::uint64_t in) {
    for (const auto& op : c.ops())
        for (int q : op.all_qubits()) {
            EXPECT_LT(q, nq) << "the circuit acts beyond the " << nq << " qubits run";
            if (q >= nq) return 0;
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

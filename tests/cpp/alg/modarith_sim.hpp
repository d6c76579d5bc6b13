// Basis-state runs of register arithmetic circuits for the tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/machine.hpp"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace modsim {

using Qubits = std::vector<int>;

inline Qubits range(int from, int count) {
    Qubits q(count);
    std::iota(q.begin(), q.end(), from);
    return q;
}

// Basis index with `value` written into reg (reg[0] least significant).
inline std::uint64_t put(std::uint64_t index, const Qubits& reg, std::uint64_t value) {
    for (std::size_t j = 0; j < reg.size(); ++j) {
        index &= ~(std::uint64_t(1) << reg[j]);
        index |= ((value >> j) & 1) << reg[j];
    }
    return index;
}

inline std::uint64_t get(std::uint64_t index, const Qubits& reg) {
    std::uint64_t v = 0;
    for (std::size_t j = 0; j < reg.size(); ++j) v |= ((index >> reg[j]) & 1) << j;
    return v;
}

// Runs c on basis state `in` of qubits 0..nq-1; the output must be one basis
// state (up to a phase), whose index is returned.
inline std::uint64_t run(const velqor::QCircuit& c, int nq, std::uint64_t in) {
#ifdef _OPENMP
    // States here are tiny: threads only cost time on a shared machine.
    static const bool serial = (omp_set_num_threads(1), true);
    (void)serial;
#endif
    velqor::QCircuit prog;
    for (int q = 0; q < nq; ++q)
        if ((in >> q) & 1) prog.append(velqor::make_gate(velqor::GateKind::X, {q}));
    prog.append(c);
    std::map<int, int> local;
    const velqor::StateVector sv = velqor::simulate(prog.ops(), range(0, nq), local);
    std::uint64_t out = 0;
    int found = 0;
    for (std::uint64_t i = 0; i < sv.size(); ++i) {
        const double p = std::norm(sv.data()[i]);
        if (p > 0.5) {
            out = i;
            ++found;
            EXPECT_NEAR(p, 1.0, 1e-9);
        }
    }
    EXPECT_EQ(found, 1) << "input " << in << " does not end in a basis state";
    std::uint64_t phys = 0;
    for (const auto& [addr, loc] : local)
        if ((out >> loc) & 1) phys |= std::uint64_t(1) << addr;
    return phys;
}

// ceil(log2 N) qubits, one more when N is a power of two (so that N < 2^n).
inline int width_above(long long N) {
    int n = 0;
    while ((1LL << n) < N) ++n;
    return (1LL << n) == N ? n + 1 : n;
}

}  // namespace modsim

// Runs a circuit on basis states of a few registers, for the modular arithmetic tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/fusion.hpp"
#include "velqor/statevector.hpp"

namespace basis_run {

using velqor::index_t;
using Reg = std::vector<int>;

// Consecutive registers of the given widths from address 0 on.
inline std::vector<Reg> registers(const std::vector<int>& widths) {
    std::vector<Reg> r;
    int next = 0;
    for (int w : widths) {
        Reg q;
        for (int i = 0; i < w; ++i) q.push_back(next++);
        r.push_back(q);
    }
    return r;
}

inline index_t place(const Reg& r, long long v) {
    index_t i = 0;
    for (std::size_t j = 0; j < r.size(); ++j)
        if (v >> j & 1) i |= index_t(1) << r[j];
    return i;
}

inline long long read(const Reg& r, index_t i) {
    long long v = 0;
    for (std::size_t j = 0; j < r.size(); ++j)
        if (i >> r[j] & 1) v |= 1LL << j;
    return v;
}

// Runs c on |vals[k] in regs[k]> over nq qubits; the values of the registers in the one output
// basis state (fails the test when the output is not a basis state).
inline std::vector<long long> run(const velqor::QCircuit& c, int nq, const std::vector<Reg>& regs,
                                           const std::vector<long long>& vals) {
    velqor::StateVector sv(nq);
    index_t in = 0;
    for (std::size_t k = 0; k < regs.size(); ++k) in |= place(regs[k], vals[k]);
    sv.data()[0] = 0;
    sv.data()[in] = 1;
    velqor::run_ops(sv, c.ops());
    index_t best = 0;
    for (index_t i = 0; i < sv.size(); ++i)
        if (std::norm(sv.data()[i]) > std::norm(sv.data()[best])) best = i;
    EXPECT_NEAR(std::norm(sv.data()[best]), 1.0, 1e-9);
    std::vector<long long> out;
    for (const auto& r : regs) out.push_back(read(r, best));
    return out;
}

}  // namespace basis_run

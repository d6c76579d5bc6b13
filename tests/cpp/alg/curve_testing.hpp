// Shared pieces of the elliptic-curve point arithmetic tests (doubling, addition).
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "alg/QDornel/tarvish/frame.hpp"
#include "velqor/basis.hpp"
#include "velqor/circuit.hpp"
#include "velqor/machine.hpp"

namespace curvetest {

// The printed lines of a call.
struct Captured {
    std::vector<std::string> lines;
    tarvish::Output out() {
        tarvish::Output o;
        o.line = [this](const std::string& s) { lines.push_back(s); };
        return o;
    }
};

// x modulo p in [0, p).
inline long long residue(long long x, long long p) { return ((x % p) + p) % p; }

// x^-1 modulo p by search; 0 when there is none.
inline long long inverse(long long x, long long p) {
    for (long long k = 1; k < p; ++k)
        if (x * k % p == 1) return k;
    return 0;
}

// "<key> :<probability>" with a probability of 1 up to rounding.
inline void expect_outcome(const std::string& line, const std::string& key) {
    ASSERT_EQ(line.substr(0, key.size() + 2), key + " :") << line;
    EXPECT_NEAR(std::stod(line.substr(key.size() + 2)), 1.0, 1e-9) << line;
}

// Register values after running `prog`, read from its basis-state run.
inline std::vector<long long> values(const velqor::QProg& prog, const std::vector<tarvish::Qubits>& regs) {
    std::vector<int> all;
    for (const auto& r : regs)
        for (const auto& q : r) all.push_back(q.address());
    const auto probs = velqor::basis_probabilities(prog.ops(), all);
    EXPECT_TRUE(probs.has_value());
    std::size_t key = 0;
    while ((*probs)[key] == 0.0) ++key;
    std::vector<long long> out;
    for (const auto& r : regs) {
        out.push_back(static_cast<long long>(key & ((std::size_t(1) << r.size()) - 1)));
        key >>= r.size();
    }
    return out;
}

// Appends the steps to prog one by one; after step i the registers hold trace[i]
// and the last register (the ancillas) holds 0.
inline void expect_trace(velqor::QProg& prog, const std::vector<velqor::QCircuit>& steps,
                         const std::vector<tarvish::Qubits>& regs, const std::vector<std::vector<long long>>& trace) {
    ASSERT_EQ(steps.size(), trace.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        prog.append(steps[i]);
        std::vector<long long> want = trace[i];
        want.push_back(0);
        EXPECT_EQ(values(prog, regs), want) << "step " << i + 1;
    }
}

// prog run on the machine's full state leaves the point `want` in (vx1, vy1), and
// the basis-state run gives the same probabilities.
inline void expect_full_run(const velqor::QVM& vm, const velqor::QProg& prog, const tarvish::Qubits& vx1,
                            const tarvish::Qubits& vy1, const std::vector<long long>& want) {
    tarvish::Qubits both = vx1;
    both.insert(both.end(), vy1.begin(), vy1.end());
    const auto dense = vm.prob_run(prog, both);
    const auto fast = velqor::basis_probabilities(prog.ops(), velqor::addresses(both));
    ASSERT_TRUE(fast.has_value());
    for (std::size_t i = 0; i < dense.size(); ++i) EXPECT_NEAR((*fast)[i], dense[i], 1e-9);
    EXPECT_NEAR(dense[std::size_t(want[0]) + (std::size_t(want[1]) << vx1.size())], 1.0, 1e-9);
}

}  // namespace curvetest

// Normalized random state of n qubits for the unit tests.
#pragma once
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "velqor/common.hpp"

template <class Gen>
std::vector<velqor::cplx> random_state(int n, Gen& g) {
    std::normal_distribution<double> d;
    std::vector<velqor::cplx> v(std::size_t(1) << n);
    double s = 0;
    for (auto& x : v) {
        x = velqor::cplx(d(g), d(g));
        s += std::norm(x);
    }
    for (auto& x : v) x /= std::sqrt(s);
    return v;
}

// k distinct qubits of n, in random order.
template <class Gen>
std::vector<int> random_qubits(int n, int k, Gen& g) {
    std::vector<int> all(n);
    for (int i = 0; i < n; ++i) all[i] = i;
    std::shuffle(all.begin(), all.end(), g);
    all.resize(k);
    return all;
}

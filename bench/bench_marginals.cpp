// Probability queries: the marginals of listed qubits summed over a state in a
// pass of their own (StateVector::probabilities), and summed by a fused run's
// last pass (run_ops with a Marginal) against the same run without it.
// Built by hand:
//   g++ -O3 -std=c++17 -I src bench/bench_marginals.cpp -L build/<dir>/pkg/pyvelqor -lvelqor \
//       -Wl,-rpath,$PWD/build/<dir>/pkg/pyvelqor -o /tmp/bench_marginals
//   /tmp/bench_marginals 22 [threads (0: the default)] [reps] [only]
// Prints the best time of each query in ms; with `only`, runs that row alone
// (numbered from 0 as printed), for counting its instructions under callgrind.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "velqor/fusion.hpp"
#include "velqor/statevector.hpp"

using namespace velqor;

static double best_ms(const std::function<void()>& f, int reps) {
    double best = 1e300;
    f();
    for (int r = 0; r < reps; ++r) {
        const auto a = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    return best;
}

static std::string listed(const std::vector<int>& qs) {
    if (qs.size() > 6) return "0.." + std::to_string(qs.size() - 1);
    std::string s;
    for (int q : qs) s += (s.empty() ? "" : ",") + std::to_string(q);
    return s.empty() ? "total" : s;
}

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 22;
    EngineOptions opt;
    opt.threads = argc > 2 ? std::atoi(argv[2]) : 1;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 15;
    const int only = argc > 4 ? std::atoi(argv[4]) : -1;
    int row = 0;
    auto wanted = [&] { return only < 0 || row++ == only; };
    StateVector sv(n, opt);
    std::mt19937_64 g(1);
    std::normal_distribution<double> d;
    for (index_t i = 0; i < sv.size(); ++i) sv.data()[i] = cplx(d(g), d(g)) * std::ldexp(1.0, -n / 2);
    std::vector<int> first13(13);
    for (int q = 0; q < 13; ++q) first13[std::size_t(q)] = q;
    const std::vector<std::vector<int>> lists = {
        {}, {0}, {n - 1}, {n - 1, n - 2}, {n / 2}, {0, 1, 2}, {5, 6, 7}, {0, n - 1}, {3, n / 2, n - 1}, first13};
    double sink = 0;
    for (const auto& qs : lists) {
        if (!wanted()) continue;
        const double ms = best_ms([&] { sink += sv.probabilities(qs)[0]; }, reps);
        std::printf("n=%d threads=%d probabilities %-8s %9.3f ms\n", n, opt.threads, listed(qs).c_str(), ms);
    }
    // Two layers of rotations and CNOT bricks: the fused path, its last pass summing
    // the probabilities asked for.
    std::vector<Op> ops;
    std::uniform_real_distribution<double> u(-3, 3);
    for (int layer = 0; layer < 2; ++layer) {
        for (int q = 0; q < n; ++q) ops.push_back(make_gate(GateKind::RY, {q}, {u(g)}));
        for (int q = layer % 2; q + 1 < n; q += 2) ops.push_back(make_gate(GateKind::CNOT, {q, q + 1}));
    }
    if (wanted()) {
        const double plain = best_ms([&] { run_ops(sv, ops); }, reps);
        std::printf("n=%d threads=%d fused run          %9.3f ms\n", n, opt.threads, plain);
    }
    for (const std::vector<int>& qs : {std::vector<int>{n - 1}, {0, n - 1}, {n - 3, n - 2, n - 1}}) {
        if (!wanted()) continue;
        bool made = true;
        const double ms = best_ms([&] {
            Marginal want;
            want.qubits = qs;
            run_ops(sv, ops, false, &want);
            made = made && want.made;
            sink += want.made ? want.sums[0] : 0.0;
        }, reps);
        std::printf("n=%d threads=%d fused run + %-6s %9.3f ms%s\n", n, opt.threads, listed(qs).c_str(), ms,
                    made ? "" : " (not in the last pass)");
    }
    return sink == 12345.0;
}

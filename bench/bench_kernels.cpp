// Kernel micro-benchmark, built by hand:
//   g++ -O3 -fopenmp -std=c++17 -I src bench/bench_kernels.cpp -L build/<dir>/pkg/pyvelqor -lvelqor \
//       -Wl,-rpath,$PWD/build/<dir>/pkg/pyvelqor -o /tmp/bench_kernels
//   OMP_NUM_THREADS=1 /tmp/bench_kernels 24 [reps] [generic]
// Prints the median time of each kernel and its ratio to a copy of the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "velqor/fusion.hpp"
#include "velqor/statevector.hpp"
#include "velqor/vector_tiles.hpp"

using namespace velqor;

static double median_ms(const std::function<void()>& f, int reps) {
    std::vector<double> t;
    f();
    for (int r = 0; r < reps; ++r) {
        auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 24;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 7;
    EngineOptions opt;
    opt.generic_kernels = argc > 3 && std::atoi(argv[3]) != 0;
    StateVector sv(n, opt), other(n);
    const double copy = median_ms([&] { std::memcpy(other.data(), sv.data(), sizeof(cplx) * sv.size()); }, reps);
    std::printf("n=%d copy %.3f ms (%.1f GB/s read+write)\n", n, copy,
                2.0 * sizeof(cplx) * sv.size() / copy / 1e6);
    const Mat2 h = matrix1(GateKind::H, {}, false), rx = matrix1(GateKind::RX, {0.3}, false);
    const Mat2 rz = matrix1(GateKind::RZ, {0.3}, false);
    const Mat4 isw = matrix2(GateKind::ISWAP, {0.3}, false);
    for (int t : {0, 1, 2, n / 2, n - 1}) {
        const int c = t == n / 2 ? n / 2 - 1 : n / 2;
        struct K {
            const char* name;
            std::function<void()> f;
        } ks[] = {
            {"H", [&] { sv.apply_matrix1(t, h); }},
            {"RX", [&] { sv.apply_matrix1(t, rx); }},
            {"RZ", [&] { sv.apply_diag1(t, rz[0], rz[3]); }},
            {"CNOT", [&] { sv.apply_x(t, index_t(1) << c); }},
            {"CNOT0", [&] { sv.apply_x(t, index_t(1) << (t == 0 ? 1 : 0)); }},  // control on a low qubit
            {"CCRY", [&] { sv.apply_matrix1(t, rx, (index_t(1) << c) | (index_t(1) << (t == 3 ? 4 : 3))); }},
            {"SWAP", [&] { sv.apply_swap(c, t); }},
            {"ISWAP", [&] { sv.apply_matrix2(c, t, isw); }},
        };
        for (auto& k : ks) {
            const double ms = median_ms(k.f, reps);
            std::printf("%-6s t=%-2d %8.3f ms  x%.2f copy\n", k.name, t, ms, ms / copy);
        }
    }
    // Four layers of a layered random circuit (rotations on every qubit, then a
    // CNOT brick) through the fused path, with and without the vector tiles.
    std::vector<Op> layers;
    const GateKind rot[3] = {GateKind::RX, GateKind::RY, GateKind::RZ};
    for (int d = 0; d < 4; ++d) {
        for (int q = 0; q < n; ++q) layers.push_back(make_gate(rot[(q + d) % 3], {q}, {0.1 * (q + d)}));
        for (int q = d % 2; q + 1 < n; q += 2) layers.push_back(make_gate(GateKind::CNOT, {q, q + 1}));
    }
    for (bool vec : {true, false}) {
        EngineOptions o = opt;
        o.vector_tiles = vec;
        StateVector w(n, o);
        const double ms = median_ms([&] { run_ops(w, layers); }, reps);
        std::printf("4 layers %-11s %8.3f ms  x%.2f copy\n", vec ? "vector" : "plain tiles", ms, ms / copy);
    }
    // Split blocks (AVX-512) on a chunk of 2^15 amplitudes in split layout: one
    // dense 4x4 on register, lane and register, and lane qubits; a brick of
    // RY, RZ and CNOT on all six block qubits; the chunk moved in from and out
    // to the state in rows of 16 amplitudes.
    namespace vt = vector_tiles;
    const int qs[3] = {3, 4, 5};
    Mat4 u;
    for (int i = 0; i < 16; ++i) u[i] = cplx(0.1 * (i % 5) - 0.2, 0.05 * i - 0.4);
    std::vector<vt::Step> brick;
    for (int q = 0; q < 6; ++q) {
        brick.push_back({vt::Step::One, q, 0, matrix1(GateKind::RY, {0.3 + q}, false)});
        brick.push_back({vt::Step::One, q, 0, matrix1(GateKind::RZ, {0.7 - q}, false)});
    }
    for (int q = 0; q + 1 < 6; q += 2) brick.push_back({vt::Step::Cnot, q, q + 1, {}});
    struct S {
        const char* name;
        std::vector<vt::Step> steps;
    } ss[] = {{"4x4 registers", {{vt::Step::Two, 3, 5, {}, u}}},
              {"4x4 lane+register", {{vt::Step::Two, 1, 4, {}, u}}},
              {"4x4 lanes", {{vt::Step::Two, 0, 2, {}, u}}},
              {"RY RZ CNOT brick", brick}};
    const int cb = 15;
    std::vector<cplx> chunk(index_t(1) << cb, cplx(0.01, 0.02));
    const int per = n > cb ? 1 << (n - cb) : 1;  // chunk passes per state's worth of amplitudes
    for (const S& s : ss) {
        cplx phase = 1.0;
        const auto b = vt::make_split_block(qs, s.steps, &phase);
        if (!b) break;  // no AVX-512
        const double ms = median_ms([&] { for (int k = 0; k < per; ++k) vt::split_block(chunk.data(), cb, *b); }, reps);
        std::printf("split %-18s %8.3f ms per state  x%.2f copy\n", s.name, ms, ms / copy);
    }
    if (n > cb && vt::isa_for(opt) == vt::Isa::avx512) {
        // rows of 16 amplitudes on qubits 0-3 and every other qubit above
        std::vector<index_t> off(index_t(1) << (cb - 4));
        for (index_t v = 0; v < off.size(); ++v)
            for (int j = 0; j < cb - 4; ++j)
                if (v >> j & 1) off[v] |= index_t(1) << (4 + j + std::min(j, n - cb));
        index_t mask = 15;
        for (int j = 0; j < cb - 4; ++j) mask |= index_t(1) << (4 + j + std::min(j, n - cb));
        const double ms = median_ms(
            [&] {
                for (index_t t = 0; t < sv.size(); t = ((t | mask) + 1) & ~mask) {
                    vt::gather_split(chunk.data(), sv.data() + t, off.data(), off.size(), 16);
                    vt::scatter_split(sv.data() + t, chunk.data(), off.data(), off.size(), 16);
                }
            },
            reps);
        std::printf("split chunks in and out  %8.3f ms per state  x%.2f copy\n", ms, ms / copy);
    }
    return 0;
}

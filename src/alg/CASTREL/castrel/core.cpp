/*
 * Builds the cost operator's diagonal over all 2^n basis states and provides integer-qubit
 * variants of the circuit builders, the exact simulation and the sampling. diagonal gives each
 * basis index plus or minus coef for each term, by the parity of the index's bits under the term
 * mask. simulate_default multiplies the state by exp(-i gamma D) and then runs the fused RX
 * mixers, layer by layer. sample loads the state into a fresh machine that measures every qubit.
 * The losses index an energy table by outcome to give an expected energy, a weight-ordered CVaR,
 * or a Gibbs free energy.
 */
#include "core.hpp"
#include "velqor/fusion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "velqor/machine.hpp"
#include "velqor/op.hpp"
#include "velqor/statevector.hpp"

namespace castrel {

using velqor::cplx;
using velqor::GateKind;

// For example, idx {1,3} gives 0b1010, while {2,2} gives 0.
index_t term_mask(const ZTerm& t) {
    index_t m = 0;
    for (int i : t.idx) m ^= index_t(1) << i;
    return m;
}

// Worked example: one term Z0Z1 with coef 2 on n = 2. The masked parities of indices 0..3 are
// 0,1,1,0, so d = 2,-2,-2,2.
std::vector<double> diagonal(const std::vector<ZTerm>& terms, int n, bool with_constant) {
    const index_t dim = index_t(1) << n;
    std::vector<double> d(dim, 0.0);
    std::vector<index_t> masks;
    std::vector<double> coefs;
    for (const auto& t : terms) {
        // When with_constant is true, an empty term has mask 0 and parity 0, so it adds its coef
        // to every entry.
        if (t.idx.empty() && !with_constant) continue;
        masks.push_back(term_mask(t));
        coefs.push_back(t.coef);
    }
    const std::size_t nt = masks.size();
    // Blocks of indices outside, terms inside: every entry sums its terms in
    // list order, as calculate_energy does.
    const index_t block = std::min<index_t>(dim, 4096);
    const long long nblocks = (long long)(dim / block);
#pragma omp parallel for schedule(static) if (nblocks >= 16)
    for (long long bi = 0; bi < nblocks; ++bi) {
        double* out = d.data() + index_t(bi) * block;
        const index_t base = index_t(bi) * block;
        for (std::size_t t = 0; t < nt; ++t) {
            const index_t m = masks[t];
            const double c = coefs[t];
            for (index_t j = 0; j < block; ++j)
                out[j] += (1.0 - 2.0 * double(__builtin_parityll((base + j) & m))) * c;
        }
    }
    return d;
}

// This mirrors the QubitRef overload in circuits.cpp, with qubits given as plain integer indices.
void append_phase(velqor::QCircuit& c, const std::vector<ZTerm>& terms, const std::vector<int>& q, double gamma) {
    for (const auto& t : terms) {
        const std::size_t n = t.idx.size();
        if (n == 0) continue;
        const double ang = t.coef * gamma;
        if (n == 1) {
            c.append(velqor::make_gate(GateKind::RZ, {q[t.idx[0]]}, {2 * ang}));
            continue;
        }
        std::vector<int> qs(n);
        for (std::size_t j = 0; j < n; ++j) qs[j] = q[t.idx[j]];
        for (std::size_t j = 0; j + 1 < n; ++j) c.append(velqor::make_gate(GateKind::CNOT, {qs[j], qs[j + 1]}));
        c.append(velqor::make_gate(GateKind::RZ, {qs[n - 1]}, {2 * ang}));
        for (std::size_t j = n - 1; j-- > 0;) c.append(velqor::make_gate(GateKind::CNOT, {qs[j], qs[j + 1]}));
    }
    for (int a : q) c.append(velqor::make_gate(GateKind::I, {a}));
}

velqor::QCircuit layered_circuit(const std::vector<ZTerm>& terms, const std::vector<int>& q,
                                 const std::vector<double>& gammas, const std::vector<double>& betas, int layers) {
    velqor::QCircuit c;
    for (int a : q) c.append(velqor::make_gate(GateKind::H, {a}));
    for (int l = 0; l < layers; ++l) {
        append_phase(c, terms, q, gammas[l]);
        const double ang = (-betas[l]) * 2;
        for (int a : q) c.append(velqor::make_gate(GateKind::RX, {a}, {ang}));
    }
    return c;
}

velqor::StateVector simulate_default(int n, const std::vector<double>& D, const std::vector<double>& gammas,
                                     const std::vector<double>& betas, int layers) {
    velqor::StateVector sv(n);
    const index_t dim = sv.size();
    cplx* a = sv.data();
    const double amp0 = 1.0 / std::sqrt(double(dim));
#pragma omp parallel for schedule(static) if (dim >= velqor::kParallelThreshold)
    for (index_t i = 0; i < dim; ++i) a[i] = amp0;
    for (int l = 0; l < layers; ++l) {
        velqor::check_interrupt();  // Ctrl-C between layers
        const double g = gammas[l];
        if (g != 0.0) {
#pragma omp parallel for schedule(static) if (dim >= velqor::kParallelThreshold)
            for (index_t i = 0; i < dim; ++i) {
                // D must hold 2^n entries, indexed like the amplitudes.
                const double ph = -g * D[i];
                a[i] *= cplx(std::cos(ph), std::sin(ph));
            }
        }
        // The mixer layer goes through the fused runner: one tiled pass, not n.
        std::vector<velqor::Op> mixer;
        mixer.reserve(n);
        for (int t = 0; t < n; ++t) mixer.push_back(velqor::make_gate(GateKind::RX, {t}, {(-betas[l]) * 2}));
        velqor::run_ops(sv, mixer);
    }
    return sv;
}

velqor::Counts sample(const velqor::StateVector& sv, long long shots) {
    const int n = sv.num_qubits();
    // the machine's start state and the copy handed to it, the sampled state and the sampling tables
    velqor::bytes_checked(std::ldexp(72.0, n), "sampling a " + std::to_string(n) + "-qubit state");
    velqor::QVM vm;
    vm.init();
    // The local guard finalizes the machine on every exit, including exceptions from allocation,
    // init_state or run_shots.
    struct Release {
        velqor::QVM& vm;
        ~Release() { vm.finalize(); }
    } release{vm};
    std::vector<velqor::Qubit> qs = vm.alloc_qubits(n);
    std::vector<velqor::CBit> cs = vm.alloc_cbits(n);
    std::vector<int> qa, ca;
    velqor::QProg prog;
    for (int i = 0; i < n; ++i) {
        qa.push_back(qs[i].raw_address());
        ca.push_back(cs[i].raw_address());
        // Qubit i is measured into classical bit i, so the count keys follow the state's bit
        // order.
        prog.append(velqor::make_measure(qa.back(), ca.back()));
    }
    if (n > 0) vm.init_state(std::vector<cplx>(sv.data(), sv.data() + sv.size()), qa);
    return vm.run_shots(prog, ca, shots);
}

double loss_default(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E) {
    double loss = 0.0;
    // E is indexed by outcome key, so it must cover every key in the table.
    for (const auto& [k, v] : table) loss = loss + v * E[k];
    return loss;
}

double loss_cvar(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E, double alpha) {
    std::vector<std::size_t> order(table.size());
    std::iota(order.begin(), order.end(), 0);
    // The stable sort orders outcomes by descending weight and keeps tied outcomes in table order.
    // Example with alpha 0.5 and weights 0.3, 0.4, 0.3: 0.4 comes first and adds 0.4·E. The next
    // 0.3 would reach 0.7, so it adds only 0.1·E. The rest are skipped.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return table[x].second > table[y].second; });
    double cdf = 0.0, loss = 0.0;
    for (std::size_t j : order) {
        const auto& [k, v] = table[j];
        if (cdf < alpha) {
            if (cdf + v < alpha)
                loss += E[k] * v;
            else
                loss += E[k] * (alpha - cdf);
            cdf += v;
        }
    }
    return loss;
}

double gibbs_free_energy(const std::vector<std::pair<double, double>>& weighted, double T) {
    // -log sum v e^(-E/T), the largest exponent taken out first so that small
    // temperatures neither overflow nor underflow; outcomes of weight 0 add nothing.
    double top = -std::numeric_limits<double>::infinity();
    for (const auto& [v, e] : weighted)
        if (v > 0.0) top = std::max(top, (-e) / T);
    // If top is not finite, the shift is skipped and the plain sum is used.
    if (!std::isfinite(top)) {  // no outcome of positive weight (or an infinite energy)
        double sum = 0.0;
        for (const auto& [v, e] : weighted) sum += v * std::exp((-e) / T);
        return -std::log(sum);
    }
    double sum = 0.0;
    for (const auto& [v, e] : weighted)
        if (v > 0.0) sum += v * std::exp((-e) / T - top);
    // Example with T = 0.01, energies 1 and 2 and weights 0.5 each: top = -100 and sum = 0.5 +
    // 0.5e^-100, so F is about 100.69. At T = 0.001, an unshifted exp(-1000) would underflow to 0.
    return -(top + std::log(sum));
}

double loss_gibbs(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E, double T) {
    std::vector<std::pair<double, double>> weighted;
    weighted.reserve(table.size());
    for (const auto& [k, v] : table) weighted.emplace_back(v, E[k]);
    return gibbs_free_energy(weighted, T);
}

}  // namespace castrel

/*
 * Implements the driver's rules: limits on layer and shot counts, a memory pre-check per layer,
 * and running a caller's circuit on a machine finalized on every path. It also turns a run into an
 * outcome table and a loss, chooses and fits starting angles and bounds, interpolates angles to
 * one more layer, and drives the loops that build and grow layers. Long work goes through
 * run_detached so the host may run other threads meanwhile. outcome_loss lets `sync` update the
 * energies for the outcomes seen before the loss reads energies.used().
 */
#include "driver.hpp"

#include <algorithm>
#include <cmath>

#include "velqor/common.hpp"
#include "velqor/errors.hpp"
#include "velqor/machine.hpp"
#include "velqor/statevector.hpp"

namespace castrel {

namespace {
// An empty std::function tests false, so without a host hook the work runs inline on this thread.
void run_detached(const Detached& detached, const std::function<void()>& work) {
    if (detached)
        detached(work);
    else
        work();
}

// Releases the machine on every path.
struct MachineGuard {
    velqor::QVM vm;
    MachineGuard() { vm.init(); }
    ~MachineGuard() { vm.finalize(); }
};
}  // namespace

long long layer_count(long long value, bool overflow, const std::string& text) {
    if (overflow || value > kMaxLayers) velqor::raise(velqor::Err::CastrelLayerTooLarge, {text});
    return value;
}

void check_layer_room(long long layers, long long qubits) {
    // Per layer: two angles, held a few times over on their way (the host's
    // array, vectors, the minimizer's copies), and the circuits' operations,
    // at least one a qubit, in the circuit and the program a run copies.
    const double per_layer = 2.0 * sizeof(double) * 8 + 2.0 * double(sizeof(velqor::Op)) * double(std::max(1LL, qubits));
    velqor::bytes_checked(per_layer * double(layers), velqor::message(velqor::Err::CastrelLayerRoomWhat, {layers, qubits}));
}

long long shot_count(long long value, bool overflow, const std::string& text) {
    if (overflow || value > velqor::QVM::kMaxShots)
        velqor::raise(velqor::Err::CastrelShotsTooMany, {velqor::QVM::kMaxShots, text});
    return value;
}

long long shots_request(bool exact, bool positive, const std::function<long long()>& count, const std::string& text) {
    // exact takes precedence over positive, and `count` is only invoked when a positive count is
    // to be read.
    if (exact) return -1;
    if (positive) return count();
    velqor::raise(velqor::Err::CastrelBadShots, {text});
}


Outcome run_circuit(long long n, const CircuitHooks& hooks) {
    MachineGuard m;
    const std::vector<velqor::Qubit> qs = m.vm.alloc_qubits(n);
    const std::vector<velqor::QubitRef> q = velqor::refs_of(qs);
    velqor::QProg prog = hooks.build(qs);
    const long long shots = hooks.shots();
    Outcome r;
    // The exact path allocates no classical bits and appends no measurements.
    if (shots < 0) {
        run_detached(hooks.detached, [&] { r.probs = m.vm.prob_run(prog, q); });
        return r;
    }
    const std::vector<velqor::CBitRef> c = velqor::refs_of(m.vm.alloc_cbits(n));
    // Measurements are appended after the caller's gates, qubit i into bit i.
    for (std::size_t i = 0; i < q.size(); ++i) prog.append(velqor::make_measure(q[i], c[i]));
    r.exact = false;
    run_detached(hooks.detached, [&] { r.counts = m.vm.run_shots(prog, c, shots); });
    return r;
}

std::vector<std::pair<velqor::index_t, double>> outcome_weights(const Outcome& r, double shots) {
    std::vector<std::pair<velqor::index_t, double>> table;
    if (r.exact) {
        table.reserve(r.probs.size());
        // The exact table keeps every outcome, including those of probability zero; the shot table
        // holds only observed keys.
        for (velqor::index_t i = 0; i < r.probs.size(); ++i) table.emplace_back(i, r.probs[i]);
    } else {
        for (const auto& [k, c] : r.counts) table.emplace_back(k, double(c) / shots);
    }
    return table;
}

double outcome_loss(const Outcome& r, double shots, Loss kind, double param, const EnergyTable& energies,
                    const SyncEnergies& sync, const Detached& detached) {
    if (r.exact) {
        // Passing null tells sync that all outcomes are needed.
        sync(nullptr);
        double value = 0.0;
        run_detached(detached, [&] { value = loss(kind, r.probs, energies.used(), param); });
        return value;
    }
    const std::vector<std::pair<velqor::index_t, double>> table = outcome_weights(r, shots);
    {
        // The list holds only the outcome keys, in table order; the inner scope frees it before
        // the loss runs.
        std::vector<velqor::index_t> seen;
        seen.reserve(table.size());
        for (const auto& kv : table) seen.push_back(kv.first);
        sync(&seen);
    }
    double value = 0.0;
    run_detached(detached, [&] { value = loss(kind, table, energies.used(), param); });
    return value;
}

std::vector<double> fit_angles(const std::vector<double>& given, long long L, const RandomAngles& random) {
    // Integer division: a trailing odd entry is ignored.
    const long long p = (long long)given.size() / 2;
    if (p >= L) {
        // Example: 6 given angles (p = 3) and L = 2 keep indices 0 and 1 as gammas and indices 3
        // and 4 as betas.
        std::vector<double> out(given.begin(), given.begin() + L);
        out.insert(out.end(), given.begin() + p, given.begin() + p + L);
        return out;
    }
    // Example: p = 1 and L = 3 draw gammas before betas. The result is g0, rg0, rg1, b0, rb0, rb1.
    const std::vector<double> rg = random(L - p);
    const std::vector<double> rb = random(L - p);
    std::vector<double> out(given.begin(), given.begin() + p);
    out.insert(out.end(), rg.begin(), rg.end());
    out.insert(out.end(), given.begin() + p, given.begin() + 2 * p);
    out.insert(out.end(), rb.begin(), rb.end());
    return out;
}

StartFrom start_from(bool given, long long p, long long L) {
    if (!given) return StartFrom::Random;
    return p == L ? StartFrom::Given : StartFrom::Fitted;
}

BoundsUse bounds_use(std::size_t p, std::size_t len, bool given) {
    if (!given) return BoundsUse::Unbounded;
    // A single pair is recognised before the length check, so it serves any p.
    if (len == 1) return BoundsUse::Repeat;
    if (len < p) velqor::raise(velqor::Err::CastrelBoundsShape);
    return len > p ? BoundsUse::Prefix : BoundsUse::Whole;
}

std::vector<double> interp_nodes(long long k) {
    std::vector<double> x(std::size_t(k > 0 ? k : 0));
    // For k = 3 the nodes are 1, 0.5 and -0.5, which are distinct and descending.
    for (long long i = 0; i < k; ++i) x[std::size_t(i)] = std::cos(M_PI * double(i) / double(k));
    return x;
}

std::vector<double> barycentric(const std::vector<double>& xs, const std::vector<double>& ys,
                                const std::vector<double>& at) {
    const std::size_t n = xs.size();
    std::vector<double> w(n, 1.0);
    // Each weight is w_j = 1/prod(x_j - x_k) over k != j, which takes O(n^2) work.
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < n; ++k)
            if (k != j) w[j] *= xs[j] - xs[k];
        w[j] = 1.0 / w[j];
    }
    std::vector<double> out(at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
        double num = 0.0, den = 0.0;
        bool hit = false;
        for (std::size_t j = 0; j < n && !hit; ++j) {
            const double d = at[i] - xs[j];
            // A point that coincides with a node takes that node's value directly, avoiding a
            // division by zero.
            if (d == 0.0) {
                out[i] = ys[j];
                hit = true;
            } else {
                num += w[j] / d * ys[j];
                den += w[j] / d;
            }
        }
        if (!hit) out[i] = num / den;
    }
    return out;
}

std::vector<double> parameter_interpolate(const std::vector<double>& pm, const std::function<void(const char*)>& warn) {
    const std::size_t len = pm.size();
    if (len < 2 || len % 2 != 0) velqor::raise(velqor::Err::CastrelInterpSize);
    check_finite(pm, "pm");
    const std::size_t p = len / 2;
    const std::vector<double> gammas(pm.begin(), pm.begin() + p), betas(pm.begin() + p, pm.end());
    if (p == 1) {
        if (warn) warn(velqor::message(velqor::Err::CastrelOneElementInterp).c_str());
        // One node cannot define an interpolant. For example, (0.8, 0.4) becomes gammas (0.8, 0.4)
        // and betas (0.2, 0.4).
        return {gammas[0], gammas[0] / 2, betas[0] / 2, betas[0]};
    }
    const std::vector<double> old_x = interp_nodes((long long)p), new_x = interp_nodes((long long)p + 1);
    // Gammas and betas are interpolated separately from p nodes onto p + 1 nodes. The output holds
    // the gammas first, then the betas.
    std::vector<double> out = barycentric(old_x, gammas, new_x);
    const std::vector<double> nb = barycentric(old_x, betas, new_x);
    out.insert(out.end(), nb.begin(), nb.end());
    return out;
}

void build_layers(const LayerHooks& hooks) {
    // init runs before the layer count is asked, and an interrupt is checked before each layer.
    hooks.init();
    const long long layers = hooks.layers();
    for (long long i = 0; i < layers; ++i) {
        velqor::check_interrupt();
        hooks.phase(i);
        hooks.mixer(i);
    }
}

void grow_layers(long long start, long long final, const std::function<void(long long)>& step,
                 const std::function<void()>& last) {
    // Example: start 1 and final 3 call step(1), step(2), then last().
    if (start <= 0 || start >= final) velqor::raise(velqor::Err::CastrelStartLayerRange);
    for (long long l = start; l < final; ++l) {
        velqor::check_interrupt();
        step(l);
    }
    last();
}

}  // namespace castrel

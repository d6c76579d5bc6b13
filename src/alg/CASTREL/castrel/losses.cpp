/*
 * Computes three losses over weighted outcomes: the weighted sum of energies, a CVaR that weights
 * energies by descending weight until the weights reach alpha, and a Gibbs free energy in shifted
 * log-sum-exp form. Each loss is one template over a weight accessor and an energy accessor. The
 * public overloads adapt plain weight vectors with an energy callback, (index, weight) tables over
 * an energy vector, and a Loss-tag dispatch. EnergyTable keeps a synced flag and a count per
 * outcome, so repeated sync calls touch the caller's cache only for outcomes not yet brought in
 * step since the last reset or forget.
 */
#include "losses.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "velqor/errors.hpp"

namespace castrel {

namespace {
// The losses over entries j = 0..count-1 of weight w(j) and energy e(j), each
// energy asked in the order the loss visits the entries.
template <class W, class E>
double default_of(std::size_t count, const W& w, const E& e) {
    double loss = 0.0;
    // Accumulates in table order, so each energy is asked exactly once, from j = 0 upward.
    for (std::size_t j = 0; j < count; ++j) loss = loss + w(j) * e(j);
    return loss;
}

template <class W, class E>
double cvar_of(std::size_t count, const W& w, const E& e, double alpha) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // The sort calls w many times but never e; stable_sort keeps equal weights in table order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return w(x) > w(y); });
    double cdf = 0.0, loss = 0.0;
    for (std::size_t j : order) {
        const double v = w(j);
        // The energy is read before the alpha test, so every entry's energy is asked, in sorted
        // order, even after the weights have reached alpha.
        const double en = e(j);
        if (cdf < alpha) {
            // Weights 0.5, 0.3, 0.2 with energies 1, 2, 3 and alpha 0.6 give 0.5·1, then
            // 2·(0.6−0.5), then nothing: loss 0.7, not divided by alpha.
            if (cdf + v < alpha)
                loss += en * v;
            else
                loss += en * (alpha - cdf);
            cdf += v;
        }
    }
    return loss;
}

// -log sum v e^(-E/T), the largest exponent taken out first so that small
// temperatures neither overflow nor underflow; outcomes of weight 0 add nothing.
template <class W, class E>
double gibbs_of(std::size_t count, const W& w, const E& e, double T) {
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < count; ++j)
        if (w(j) > 0.0) top = std::max(top, (-e(j)) / T);
    double sum = 0.0;
    if (!std::isfinite(top)) {  // no outcome of positive weight (or an infinite energy)
        for (std::size_t j = 0; j < count; ++j) sum += w(j) * std::exp((-e(j)) / T);
        return -std::log(sum);
    }
    for (std::size_t j = 0; j < count; ++j)
        if (w(j) > 0.0) sum += w(j) * std::exp((-e(j)) / T - top);
    // Each shifted exponent is at most 0; energies 10 and 11 with weights 0.5 and T = 0.01 give
    // top −1000 and sum 0.5 + 0.5e^−100, so the loss is about 1000.69, where plain exp(−1000)
    // would underflow.
    return -(top + std::log(sum));
}
}  // namespace

double loss_default(const std::vector<double>& weights, const EnergyAt& energy) {
    return default_of(weights.size(), [&](std::size_t j) { return weights[j]; }, energy);
}

double loss_cvar(const std::vector<double>& weights, const EnergyAt& energy, double alpha) {
    return cvar_of(weights.size(), [&](std::size_t j) { return weights[j]; }, energy, alpha);
}

double gibbs_free_energy(const std::vector<std::pair<double, double>>& weighted, double T) {
    return gibbs_of(weighted.size(), [&](std::size_t j) { return weighted[j].first; },
                    [&](std::size_t j) { return weighted[j].second; }, T);
}

double loss_gibbs(const std::vector<double>& weights, const EnergyAt& energy, double T) {
    std::vector<std::pair<double, double>> weighted;
    weighted.reserve(weights.size());
    // gibbs_of reads every energy twice, so the energies are first collected here, each asked once
    // in table order.
    for (std::size_t j = 0; j < weights.size(); ++j) weighted.emplace_back(weights[j], energy(j));
    return gibbs_free_energy(weighted, T);
}

double loss(Loss kind, const std::vector<double>& weights, const std::vector<double>& E, double param) {
    auto w = [&](std::size_t j) { return weights[j]; };
    auto e = [&](std::size_t j) { return E[j]; };
    // Any kind other than CVaR or Gibbs falls through to the expected energy.
    switch (kind) {
        case Loss::CVaR:
            return cvar_of(weights.size(), w, e, param);
        case Loss::Gibbs:
            return gibbs_of(weights.size(), w, e, param);
        case Loss::Default:
            break;
    }
    return default_of(weights.size(), w, e);
}

namespace {
std::vector<double> weights_of(const std::vector<std::pair<index_t, double>>& table) {
    std::vector<double> w(table.size());
    for (std::size_t j = 0; j < table.size(); ++j) w[j] = table[j].second;
    return w;
}
}  // namespace

double loss_default(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E) {
    // Entry j's energy is E at its basis index, so E must cover every index in the table.
    return loss_default(weights_of(table), [&](std::size_t j) { return E[table[j].first]; });
}

double loss_cvar(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E, double alpha) {
    return loss_cvar(weights_of(table), [&](std::size_t j) { return E[table[j].first]; }, alpha);
}

double loss_gibbs(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E, double T) {
    return loss_gibbs(weights_of(table), [&](std::size_t j) { return E[table[j].first]; }, T);
}

double loss(Loss kind, const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E,
            double param) {
    switch (kind) {
        case Loss::CVaR:
            return loss_cvar(table, E, param);
        case Loss::Gibbs:
            return loss_gibbs(table, E, param);
        case Loss::Default:
            break;
    }
    return loss_default(table, E);
}

void EnergyTable::reset(std::vector<double> energies) {
    E_ = std::move(energies);
    used_.assign(E_.size(), 0.0);
    // Every flag is cleared with the table, so the next sync visits each outcome again.
    synced_.assign(E_.size(), 0);
    n_synced_ = 0;
}

void EnergyTable::forget() {
    // used_ keeps its old values; only the flags go, so the next sync overwrites each value it
    // visits.
    std::fill(synced_.begin(), synced_.end(), 0);
    n_synced_ = 0;
}

void EnergyTable::sync(const std::vector<index_t>* listed, const Cached& cached, const Store& store) {
    auto one = [&](index_t i) {
        // The flag makes duplicates in the list and repeated calls free, and keeps n_synced_ equal
        // to the number of set flags.
        if (synced_[i]) return;
        double v;
        if (cached(i, v)) {
            used_[i] = v;
        } else {
            // A missing energy is put into the cache first and then used, so cache and used_ agree
            // afterwards.
            store(i, E_[i]);
            used_[i] = E_[i];
        }
        synced_[i] = 1;
        ++n_synced_;
    };
    // The host's objects are made one by one: Ctrl-C is looked at every 2^16 of them.
    if (listed) {
        for (std::size_t k = 0; k < listed->size(); ++k) {
            // The test first holds at k = 65535, then every 65536 steps.
            if ((k & 0xFFFF) == 0xFFFF) velqor::check_interrupt();
            one((*listed)[k]);
        }
    } else if (n_synced_ != E_.size()) {
        for (index_t i = 0; i < E_.size(); ++i) {
            if ((i & 0xFFFF) == 0xFFFF) velqor::check_interrupt();
            one(i);
        }
    }
}

void check_alpha(double alpha) {
    // NaN fails every comparison, so it needs its own test.
    if (std::isnan(alpha) || alpha > 1.0 || alpha < 0.0) velqor::raise(velqor::Err::CastrelBadAlpha);
}

void check_temperature(double temperature) {
    // 0 is refused too: the loss divides by it.
    if (std::isnan(temperature) || temperature > 1.0 || temperature <= 0.0)
        velqor::raise(velqor::Err::CastrelBadTemperature);
}

}  // namespace castrel

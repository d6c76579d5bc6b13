// Losses over an outcome table: expected energy, CVaR and the Gibbs free energy.
// The table is its weights in table order; energy(j) gives the energy of
// entry j and is asked in the order the loss visits the entries.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "velqor/common.hpp"

namespace castrel {

using velqor::index_t;
using EnergyAt = std::function<double(std::size_t)>;

// sum of weight * energy, in table order.
double loss_default(const std::vector<double>& weights, const EnergyAt& energy);
// Entries by descending weight (ties keep table order), every energy asked;
// the energies weighted until the weights reach alpha.
double loss_cvar(const std::vector<double>& weights, const EnergyAt& energy, double alpha);
// -log sum weight e^(-energy/T), energies asked in table order.
double loss_gibbs(const std::vector<double>& weights, const EnergyAt& energy, double T);
// -log sum v e^(-E/T) over (weight v, energy E) pairs, computed without overflow.
double gibbs_free_energy(const std::vector<std::pair<double, double>>& weighted, double T);

// Tables of (basis index, weight) over energies by basis index.
double loss_default(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E);
double loss_cvar(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E, double alpha);
double loss_gibbs(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E, double T);

// Energies of all 2^n outcomes and the values the losses use: an energy the
// caller's cache already holds is used as it is, a missing one is stored there.
class EnergyTable {
public:
    // Looks up outcome i in the caller's cache; true and the value when present.
    using Cached = std::function<bool(index_t, double&)>;
    // Stores the energy of outcome i in the caller's cache.
    using Store = std::function<void(index_t, double)>;

    void reset(std::vector<double> energies);
    // Every outcome is checked against the cache again (it changed behind us).
    void forget();
    // Brings the listed outcomes (all when listed is null) in step with the cache.
    void sync(const std::vector<index_t>* listed, const Cached& cached, const Store& store);
    const std::vector<double>& energies() const { return E_; }
    const std::vector<double>& used() const { return used_; }

private:
    std::vector<double> E_, used_;
    std::vector<std::uint8_t> synced_;
    std::size_t n_synced_ = 0;
};

enum class Loss { Default, CVaR, Gibbs };
// The named loss over the weights of every outcome in outcome order (an exact
// run's probabilities), E[i] the energy of outcome i.
double loss(Loss kind, const std::vector<double>& weights, const std::vector<double>& E, double param);
// The named loss over (index, weight) pairs; param: alpha or the temperature.
double loss(Loss kind, const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E, double param);

// ValueError with the loss's message unless alpha lies in [0, 1] /
// the temperature in (0, 1] (NaN is no number in range).
void check_alpha(double alpha);
void check_temperature(double temperature);

}  // namespace castrel

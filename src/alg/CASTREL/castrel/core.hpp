// Plain C++ core of the approximate-optimization solver: Z-operator terms,
// the layered circuit, a fast exact simulation and the three losses.
#pragma once
#include <cstdint>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/common.hpp"
#include "velqor/machine.hpp"
#include "velqor/statevector.hpp"

namespace castrel {

using velqor::index_t;

// coef * Z_{idx[0]} Z_{idx[1]} ...; an empty idx is a constant term.
struct ZTerm {
    std::vector<int> idx;
    double coef = 0.0;
};

// Qubit mask of a term (duplicate indices cancel, as Z*Z = 1).
index_t term_mask(const ZTerm& t);

// Value of sum_t coef_t * prod (-1)^{bit}, constants included or not, on all
// 2^n basis states (bit i of the index = qubit i).
std::vector<double> diagonal(const std::vector<ZTerm>& terms, int n, bool with_constant);

// Phase-separation gates for one layer (CNOT ladders, RZ, then I on every qubit).
void append_phase(velqor::QCircuit& c, const std::vector<ZTerm>& terms, const std::vector<int>& q, double gamma);

// The default layered circuit: H on every qubit, then per layer the phase
// gates and RX(-2 beta) on every qubit.
velqor::QCircuit layered_circuit(const std::vector<ZTerm>& terms, const std::vector<int>& q,
                                 const std::vector<double>& gammas, const std::vector<double>& betas, int layers);

// Final state of the default layered circuit on n qubits; the phase layer is
// applied as the diagonal exp(-i gamma D) (D: the operator without constant),
// which equals the layer's gates exactly.
velqor::StateVector simulate_default(int n, const std::vector<double>& D, const std::vector<double>& gammas,
                                     const std::vector<double>& betas, int layers);

// Counts of `shots` measurements of all n qubits of the state, by the SDK's
// sampler (a fresh machine started in that state); ascending keys.
velqor::Counts sample(const velqor::StateVector& sv, long long shots);

// Losses over a table given as (index, weight) pairs in table order.
double loss_default(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E);
double loss_cvar(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E, double alpha);
double loss_gibbs(const std::vector<std::pair<index_t, double>>& table, const std::vector<double>& E, double T);
// -log sum v e^(-E/T) over (weight v, energy E) pairs, computed without overflow.
double gibbs_free_energy(const std::vector<std::pair<double, double>>& weighted, double T);

}  // namespace castrel

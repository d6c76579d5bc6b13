// Circuits of the solver: phase separation, the layered circuit, its fast
// exact simulation and sampling of the final state.
#pragma once
#include <utility>
#include <vector>

#include "problem.hpp"
#include "velqor/circuit.hpp"
#include "velqor/machine.hpp"
#include "velqor/qubit.hpp"
#include "velqor/statevector.hpp"

namespace castrel {

using Qubits = std::vector<velqor::QubitRef>;

// Phase-separation gates for one layer (CNOT ladders, RZ, then I on every qubit);
// term index k acts on qubit q[k].
void append_phase(velqor::QCircuit& c, const std::vector<ZTerm>& terms, const Qubits& q, double gamma);

// Phase-separation circuit of terms whose factors are given as qubits, closed by I
// on every qubit of `all`; returns the circuit and the sum of the constant terms.
std::pair<velqor::QCircuit, double> phase_circuit(const std::vector<std::pair<Qubits, double>>& terms,
                                                  const Qubits& all, double gamma);

// The default layered circuit: H on every qubit, then per layer the phase
// gates and RX(-2 beta) on every qubit.
velqor::QCircuit layered_circuit(const std::vector<ZTerm>& terms, const Qubits& q,
                                 const std::vector<double>& gammas, const std::vector<double>& betas, int layers);
// The layered circuit a run of the default steps stands for: on the n qubits of a fresh
// machine, released at once, as a caller's circuit is built on its run's own machine
// (run_circuit).
velqor::QCircuit default_circuit(const std::vector<ZTerm>& terms, int n, const std::vector<double>& gammas,
                                 const std::vector<double>& betas, int layers);

// The phase layer exp(-i gamma H) of the cost operator, its constant left out
// (a global phase): when no term acts on more than two qubits, as one diagonal
// factor per term in a single pass; else as exp(-i gamma D), D (`cost_diagonal`)
// the operator's diagonal without constant.
struct PhaseLayer {
    std::vector<velqor::index_t> masks;  // qubit masks of the terms, when cost_diagonal is empty
    std::vector<double> coefs;
    std::vector<double> cost_diagonal;
    PhaseLayer() = default;
    PhaseLayer(std::vector<double> diagonal) : cost_diagonal(std::move(diagonal)) {}
    // The layer of terms on n qubits (indices within 0..n-1).
    static PhaseLayer of(const std::vector<ZTerm>& terms, int n);
    void apply(velqor::StateVector& sv, double gamma) const;
};

// Final state of the default layered circuit on n qubits; equals the layer's
// gates up to a global phase.
velqor::StateVector simulate_default(int n, const PhaseLayer& phase, const std::vector<double>& gammas,
                                     const std::vector<double>& betas, int layers);

// Counts of `shots` measurements of all n qubits of the state, by the SDK's
// sampler (a fresh machine started in that state); ascending keys.
velqor::Counts sample(const velqor::StateVector& sv, long long shots);

// Checks angle vectors for `layers` layers: IndexError when one is too short,
// ValueError naming the vector ("gammas"/"betas") for a value that is not finite.
void check_angles(const std::vector<double>& gammas, const std::vector<double>& betas, long long layers);
// ValueError "<name> must be finite numbers, got <value>" for a NaN or infinite value.
void check_finite(const std::vector<double>& values, const char* name);

// Outcome of one run of the default circuit: exact probabilities or shot counts.
struct Outcome {
    bool exact = true;
    std::vector<double> probs;
    velqor::Counts counts;
};
// Runs the default layered circuit on n qubits: probabilities when shots < 0, else counts of that many shots.
Outcome run_default(int n, const PhaseLayer& phase, const std::vector<double>& gammas,
                    const std::vector<double>& betas, int layers, long long shots);

}  // namespace castrel

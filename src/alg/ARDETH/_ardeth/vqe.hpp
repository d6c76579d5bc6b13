// Variational eigensolver for real symmetric matrices, and the hardware-efficient
// ansatz circuit (RZ, RX, RZ on each qubit, then a ring of controlled RY).
#pragma once
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/qubit.hpp"

namespace ardeth_native {

// Largest padded dimension the solver takes: 2^kMaxQubits.
inline constexpr int kMaxQubits = 10;

// Qubits of the register for an n x n matrix: ceil(log2 n), at least 1.
int qubits_for(long long n);

// Fewest ansatz layers for q qubits: ceil((2^q - 1) / q), so the layers hold at
// least as many angles as a real unit vector of 2^q entries has free coordinates.
int min_layers(int q);

// Checks an n x n row-major matrix: non-empty, finite, symmetric (to a relative
// 1e-12 of its largest entry). Throws velqor::ValueError.
void check_symmetric(const std::vector<double>& a, long long rows, long long cols);

// The matrix embedded in 2^q x 2^q: the original block at the top left, the
// added diagonal filled with a Gershgorin upper bound of its eigenvalues, so the
// padding adds eigenvalues that are never below the original minimum.
std::vector<double> pad(const std::vector<double>& a, int n, int q);

// Real-amplitude ansatz on the listed qubits: per layer an RY on every qubit
// (angle theta[layer * q + k] on qubits[k]), and between layers a CNOT chain
// qubits[k] -> qubits[k + 1]. theta.size() must be a multiple of q.
velqor::QCircuit real_ansatz(const std::vector<velqor::QubitRef>& qubits, const std::vector<double>& theta);

// <psi|H|psi> for psi the ansatz state of real_ansatz() on qubits 0..q-1 from |0...0>
// (bit k of the basis index = qubit k); H is real symmetric 2^q x 2^q, row-major.
double energy(const std::vector<double>& H, int q, const std::vector<double>& theta);

// energy() and its exact gradient g, by one sweep back through the circuit (adjoint
// method): three passes of the circuit over the state, whatever the number of angles.
double energy_gradient(const std::vector<double>& H, int q, const std::vector<double>& theta, std::vector<double>& g);
std::vector<double> gradient(const std::vector<double>& H, int q, const std::vector<double>& theta);

// Stopping rules of the solver on the matrix scaled to |M| = 1 (largest row sum).
inline constexpr double kGradTol = 1e-10;
inline constexpr int kMaxIter = 20000;
// Negative curvature below -kCurvatureTol at a stationary point means it is no minimum.
inline constexpr double kCurvatureTol = 1e-7;
inline constexpr int kCurvatureSteps = 30;
inline constexpr int kMaxEscapes = 50;

// The lowest curvature of energy() at theta, estimated by Lanczos steps (at most
// kCurvatureSteps) on Hessian-vector products from differences of gradients; `dir`
// receives its unit direction.
double lowest_curvature(const std::vector<double>& H, int q, const std::vector<double>& theta,
                        std::vector<double>& dir);

struct Result {
    double value = 0.0;          // the energy at the last iterate
    std::vector<double> theta;   // the last iterate
    int iterations = 0;
    bool converged = false;      // gradient below the tolerance, or energy at its precision floor
};

// BFGS with a backtracking (Armijo) line search on energy(), starting at theta0,
// stopping when the largest gradient entry is below gtol, when 20 steps in a row
// lower the energy by less than 1e-14 relative, or after max_iter steps. Calls
// velqor::check_interrupt() every step.
Result minimize(const std::vector<double>& H, int q, std::vector<double> theta0, double gtol, int max_iter);

// The minimum eigenvalue of the real symmetric n x n row-major matrix `a`,
// starting the ansatz at `para` (q * L values, L >= min_layers(q)). Works on a / |a|
// and scales back; a stationary point with negative curvature is left along it.
Result min_eigenvalue(const std::vector<double>& a, long long rows, long long cols, const std::vector<double>& para);

// Checks the sizes of the hardware-efficient circuit: qubit_num > 1 and
// 4 * qubit_num parameters. Throws velqor::ValueError.
void check_hea_sizes(long long qubit_num, std::size_t params);

// Hardware-efficient ansatz: on qubit k, RZ(p[3k]) RX(p[3k+1]) RZ(p[3k+2]); then
// for k = 0..n-1 an RY(p[3n+k]) on qubits[(k+1) % n] controlled by qubits[k].
velqor::QCircuit hardware_efficient_circuit(const std::vector<velqor::QubitRef>& qubits,
                                            const std::vector<double>& params);

}  // namespace ardeth_native

// Principal-component projection by a fixed two-bit phase estimation.
//
// Register positions (q[k] is the qubit at position k of the register):
// q0 the flag, q1 and q2 the phase register, q3.. the data register, q7 the work
// qubit of the four-feature flag circuits.
#pragma once
#include <cstddef>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/machine.hpp"
#include "velqor/qubit.hpp"

namespace brindle {

using Qubits = std::vector<velqor::QubitRef>;

// Fills a position that the builder at hand does not read.
inline constexpr velqor::QubitRef kUnread{velqor::Owner{}, -1};
using velqor::QCircuit;
using velqor::QProg;

// Shots of the sampled run.
inline constexpr long long kShots = 8192;

// Which rows a phase-estimation builder appends. `two`/`four` are the tests n == 2 and
// n == 4; `low` is tao < min(m), `middle` is min(m) <= tao < max(m) (read only with `two`).
struct Selection {
    bool two = false;
    bool four = false;
    bool low = false;
    bool middle = false;
};

// Phase estimation on q1, q2 over the data qubits.
QCircuit phase_estimation(const Qubits& q, const Selection& s);
// Its exact inverse, gate for gate.
QCircuit phase_estimation_reverse(const Qubits& q, const Selection& s);
// Moves the one phase-register state that is not flagged onto 00.
QCircuit transition(const Qubits& q, bool two, bool four);
// q0 ^= (q1 OR q2).
QCircuit cnot_flag(const Qubits& q);
// Inverse of transition().
QCircuit transition_reverse(const Qubits& q, bool two, bool four);

// Row-major matrix.
struct Matrix {
    std::size_t rows = 0, cols = 0;
    std::vector<double> a;
    double at(std::size_t i, std::size_t j) const { return a[i * cols + j]; }
};

// Centred data and its scatter matrix (transpose(norm_x) . norm_x, not divided by the count).
struct Preprocessed {
    Matrix norm_x;
    Matrix scatter;
};
Preprocessed preprocess(const Matrix& x);

// Whether every entry is finite.
bool all_finite(const Matrix& m);

// Eigenvalues of a symmetric 2 x 2 matrix, the larger first.
std::vector<double> eigenvalues2(const Matrix& a);

// The matrix flattened row by row and scaled to unit length (scaled by its largest entry
// first where the sum of squares leaves the float range); ValueError for a zero matrix.
std::vector<double> state_vector(const Matrix& a);

// ValueError (NumPy's reshape text) unless the n * n entries of an n x n matrix can take
// the shape 1 x 2^n: n = 2 or 4.
void check_loadable(std::size_t n);

// What the sampled run needs from the preprocessed data.
struct Prepared {
    std::vector<double> state;   // the loaded amplitudes
    std::vector<double> lambda;  // the eigenvalues, the larger first
};
// Checks the shapes (n columns of centred data, an n x n scatter matrix that can be
// loaded) and that nothing overflowed, then forms the state and the eigenvalues;
// ValueError for four features, which are loaded but not read out.
Prepared prepare(const Preprocessed& p);

// The thresholds: k == 2 one below the smaller eigenvalue, k == 1 their mean.
double tao_two(const std::vector<double>& lambda);
double tao_one(const std::vector<double>& lambda);

// The selection of the two-feature run for a threshold.
Selection two_feature_selection(const std::vector<double>& lambda, double tao);

// The sampled two-feature program: phase estimation, transition, flag, reverse transition,
// inverse phase estimation, then q[k] measured into c[k] for every k.
QProg program(const Qubits& q, const std::vector<velqor::CBitRef>& c, const Selection& s);

// Loads `amps` onto the data qubits (data[0] least significant) and runs the identity on
// `flag` once; returns the classical bits after the run.
std::vector<int> load(velqor::QVM& vm, std::vector<velqor::cplx> amps, const Qubits& data, velqor::QubitRef flag);

// `amps` as complex amplitudes.
std::vector<velqor::cplx> complex_of(const std::vector<double>& amps);

// Read-out of the sampled table (keys ascending; bit 0 is the flag).
struct Readout {
    std::vector<double> kept;   // frequency of each flagged outcome, rounded to four decimals
    double sum = 0.0;           // sum of `kept`
    std::vector<double> amps;   // sqrt(f / sum) per kept outcome
};
Readout read_out(const velqor::Counts& counts, long long shots);
// The read-out of frequencies already kept (in table order).
Readout readout_of(std::vector<double> kept);

// Four-decimal rounding as "%.4f" read back.
double round4(double x);

// The direction [sqrt(amps.front()), sqrt(amps.back())]; ValueError when nothing was kept.
std::vector<double> direction(const Readout& r);

// norm_x projected on v (one column), and for `with_orthogonal` also on (-v1, v0);
// ValueError when a projection overflows.
Matrix project(const Matrix& norm_x, const std::vector<double>& v, bool with_orthogonal);

}  // namespace brindle

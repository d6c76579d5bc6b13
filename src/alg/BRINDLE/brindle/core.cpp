/*
 * Builds the circuits of a two-register phase-estimation routine together with the classical steps
 * around it. preprocess centres the samples and forms their scatter matrix; prepare turns that
 * matrix into a unit amplitude vector and its 2 x 2 eigenvalues, from which tao_two or tao_one and
 * two_feature_selection choose the Selection. program chains phase_estimation, transition and
 * cnot_flag with their reverses, then measures each qubit into its bit, while load places the
 * amplitudes in a machine and runs it. read_out keeps the frequencies of outcomes with bit 0 set,
 * direction turns them into a two-entry vector, and project maps the centred data onto it.
 */
#include "core.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace brindle {

namespace {

using velqor::GateKind;
using velqor::Op;

constexpr double kPi = 3.14159265358979323846;

// Every gate builder goes through this check, so a register shorter than the highest position a
// circuit uses (7 in transition with four set) raises instead of reading past the end.
velqor::QubitRef at(const Qubits& q, std::size_t k) {
    if (k >= q.size()) velqor::raise(velqor::Err::HostListIndex);
    return q[k];
}

// Positions map to qubits in the listed order, so {1, 3} for CNOT makes q[1] the first qubit.
Op gate(GateKind k, const Qubits& q, std::initializer_list<std::size_t> pos, std::vector<double> p = {}) {
    Qubits qs;
    qs.reserve(pos.size());
    for (std::size_t i : pos) qs.push_back(at(q, i));
    return velqor::make_gate(k, qs, std::move(p));
}

// Takes the op by value and adds one control, the qubit at position ctrl.
Op controlled(Op g, const Qubits& q, std::size_t ctrl) {
    g.add_controls({at(q, ctrl)});
    return g;
}

// One row of the four-feature block: gate, qubit positions, angle, control position (or none).
struct Row {
    GateKind kind;
    std::size_t a, b;  // b unused for one-qubit gates
    // Read only by CR rows; 0 elsewhere.
    double angle;
    // -1 for no control; read only for one-qubit gates.
    int ctrl;
};

// Rows 3 to 30 of the four-feature phase estimation.
const std::vector<Row>& four_feature_rows() {
    // Built once on the first call and shared by both directions: phase_estimation walks it
    // forward, phase_estimation_reverse walks it backward with the angles negated.
    static const std::vector<Row> rows = {
        {GateKind::X, 3, 0, 0, -1},           {GateKind::CR, 3, 4, kPi / 4, -1},
        {GateKind::CNOT, 2, 3, 0, -1},        {GateKind::CR, 3, 4, -kPi / 4, -1},
        {GateKind::CNOT, 2, 3, 0, -1},        {GateKind::CR, 2, 4, kPi / 4, -1},
        {GateKind::X, 3, 0, 0, -1},           {GateKind::Y, 4, 0, 0, 3},
        {GateKind::CNOT, 3, 4, 0, -1},        {GateKind::CNOT, 2, 3, 0, -1},
        {GateKind::CNOT, 3, 4, 0, -1},        {GateKind::Y, 4, 0, 0, 3},
        {GateKind::CNOT, 2, 3, 0, -1},        {GateKind::Y, 4, 0, 0, 2},
        {GateKind::CNOT, 2, 4, 0, -1},        {GateKind::CR, 3, 4, kPi / 4, -1},
        {GateKind::CNOT, 2, 3, 0, -1},        {GateKind::CR, 3, 4, -kPi / 4, -1},
        {GateKind::CNOT, 2, 3, 0, -1},        {GateKind::CR, 2, 4, kPi / 4, -1},
        {GateKind::Y, 3, 0, 0, 1},            {GateKind::CNOT, 1, 3, 0, -1},
        {GateKind::CNOT, 4, 1, 0, -1},        {GateKind::CNOT, 1, 3, 0, -1},
        {GateKind::Y, 3, 0, 0, 1},            {GateKind::CNOT, 4, 1, 0, -1},
        {GateKind::Y, 3, 0, 0, 4},            {GateKind::CNOT, 4, 3, 0, -1},
    };
    return rows;
}

// The gate of a row; `inverse` negates the angle (every other gate of the block is its own inverse).
Op row_gate(const Row& r, const Qubits& q, bool inverse) {
    // CNOT rows ignore angle and ctrl; any other kind becomes a one-qubit gate on position a,
    // controlled when ctrl >= 0.
    switch (r.kind) {
        case GateKind::CR: return gate(GateKind::CR, q, {r.a, r.b}, {inverse ? -r.angle : r.angle});
        case GateKind::CNOT: return gate(GateKind::CNOT, q, {r.a, r.b});
        default: {
            Op g = gate(r.kind, q, {r.a});
            return r.ctrl >= 0 ? controlled(g, q, std::size_t(r.ctrl)) : g;
        }
    }
}

}  // namespace

// Hadamards on positions 1 and 2, then the gates the selection asks for, then SWAP, H, CR(-pi/2)
// and H on positions 1 and 2. With two set, the controlled U3 is always applied, and low and
// middle each add their own U1 and CNOT group.
QCircuit phase_estimation(const Qubits& q, const Selection& s) {
    QCircuit c;
    c.append(gate(GateKind::H, q, {1}));
    c.append(gate(GateKind::H, q, {2}));
    if (s.two) {
        c.append(controlled(gate(GateKind::U3, q, {3}, {-kPi / 2, -kPi / 2, kPi / 2}), q, 2));
        if (s.low) {
            c.append(gate(GateKind::U1, q, {2}, {5 * kPi / 4}));
            c.append(gate(GateKind::CNOT, q, {1, 3}));
            c.append(gate(GateKind::U1, q, {1}, {kPi}));
        }
        if (s.middle) {
            c.append(gate(GateKind::U1, q, {2}, {3 * kPi / 4}));
            c.append(gate(GateKind::CNOT, q, {1, 3}));
        }
    }
    // The four-feature rows are appended whenever four is set, after any two-feature gates.
    if (s.four)
        for (const Row& r : four_feature_rows()) c.append(row_gate(r, q, false));
    c.append(gate(GateKind::SWAP, q, {1, 2}));
    c.append(gate(GateKind::H, q, {2}));
    c.append(gate(GateKind::CR, q, {1, 2}, {-kPi / 2}));
    c.append(gate(GateKind::H, q, {1}));
    return c;
}

// Applies phase_estimation's gates in reverse order with negated angles, so it undoes it for the
// same Selection; the U3 angles (-pi/2, pi/2, -pi/2) give the same matrix as U3(pi/2, -pi/2,
// pi/2), the inverse of the forward U3.
QCircuit phase_estimation_reverse(const Qubits& q, const Selection& s) {
    QCircuit c;
    c.append(gate(GateKind::H, q, {1}));
    c.append(controlled(gate(GateKind::U1, q, {2}, {kPi / 2}), q, 1));
    c.append(gate(GateKind::H, q, {2}));
    c.append(gate(GateKind::SWAP, q, {1, 2}));
    if (s.two) {
        if (s.low) {
            c.append(gate(GateKind::U1, q, {1}, {-kPi}));
            c.append(gate(GateKind::CNOT, q, {1, 3}));
            c.append(gate(GateKind::U1, q, {2}, {-5 * kPi / 4}));
        }
        if (s.middle) {
            c.append(gate(GateKind::CNOT, q, {1, 3}));
            c.append(gate(GateKind::U1, q, {2}, {-3 * kPi / 4}));
        }
        c.append(controlled(gate(GateKind::U3, q, {3}, {-kPi / 2, kPi / 2, -kPi / 2}), q, 2));
    }
    if (s.four) {
        const auto& rows = four_feature_rows();
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) c.append(row_gate(*it, q, true));
    }
    c.append(gate(GateKind::H, q, {1}));
    c.append(gate(GateKind::H, q, {2}));
    return c;
}

// Position 7 is used only when four is set.
QCircuit transition(const Qubits& q, bool two, bool four) {
    QCircuit c;
    c.append(gate(GateKind::X, q, {2}));
    if (two) c.append(gate(GateKind::CNOT, q, {2, 1}));
    if (four) {
        c.append(gate(GateKind::TOFFOLI, q, {1, 2, 7}));
        c.append(gate(GateKind::X, q, {2}));
        c.append(gate(GateKind::CNOT, q, {7, 1}));
    }
    return c;
}

// The Toffoli flips position 0 exactly when positions 1 and 2 are both 0, and the last X flips it
// again, so it ends flipped unless both are 0; the paired X gates leave positions 1 and 2 as they
// were.
QCircuit cnot_flag(const Qubits& q) {
    QCircuit c;
    c.append(gate(GateKind::X, q, {1}));
    c.append(gate(GateKind::X, q, {2}));
    c.append(gate(GateKind::TOFFOLI, q, {1, 2, 0}));
    c.append(gate(GateKind::X, q, {1}));
    c.append(gate(GateKind::X, q, {2}));
    c.append(gate(GateKind::X, q, {0}));
    return c;
}

// Every gate here is its own inverse; with only one of two and four set, the sequence is
// transition's in reverse order.
QCircuit transition_reverse(const Qubits& q, bool two, bool four) {
    QCircuit c;
    if (two) c.append(gate(GateKind::CNOT, q, {2, 1}));
    if (four) {
        c.append(gate(GateKind::CNOT, q, {7, 1}));
        c.append(gate(GateKind::X, q, {2}));
        c.append(gate(GateKind::TOFFOLI, q, {1, 2, 7}));
    }
    c.append(gate(GateKind::X, q, {2}));
    return c;
}

Preprocessed preprocess(const Matrix& x) {
    Preprocessed r;
    const std::size_t s = x.rows, n = x.cols;
    // Memory is checked first for norm_x, scatter and the means: s * n + n * n + n doubles.
    velqor::bytes_checked(8.0 * (double(s) * double(n) + double(n) * double(n) + double(n)),
                          [&] { return velqor::message(velqor::Err::BrindleScatterWhat, {s, n}); });
    std::vector<double> mean(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (std::size_t i = 0; i < s; ++i) sum += x.at(i, j);
        mean[j] = sum / double(s);  // NaN for no sample
    }
    r.norm_x = {s, n, std::vector<double>(s * n)};
    for (std::size_t i = 0; i < s; ++i)
        for (std::size_t j = 0; j < n; ++j) r.norm_x.a[i * n + j] = x.at(i, j) - mean[j];
    r.scatter = {n, n, std::vector<double>(n * n, 0.0)};
    // scatter = norm_x^T norm_x, symmetric by construction. x = [[1, 2], [3, 4]] has means (2, 3),
    // norm_x [[-1, -1], [1, 1]] and scatter [[2, 2], [2, 2]].
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b) {
            double sum = 0.0;
            for (std::size_t i = 0; i < s; ++i) sum += r.norm_x.at(i, a) * r.norm_x.at(i, b);
            r.scatter.a[a * n + b] = sum;
        }
    return r;
}

bool all_finite(const Matrix& m) {
    for (double v : m.a)
        if (!std::isfinite(v)) return false;
    return true;
}

// Closed form for the top-left 2 x 2 block, using the mean of its two off-diagonal entries, with
// the larger value first: [[2, 2], [2, 2]] gives mid 2 and rad 2, so {4, 0}.
std::vector<double> eigenvalues2(const Matrix& a) {
    const double mid = (a.at(0, 0) + a.at(1, 1)) / 2;
    const double off = (a.at(0, 1) + a.at(1, 0)) / 2;
    const double rad = std::hypot((a.at(0, 0) - a.at(1, 1)) / 2, off);
    return {mid + rad, mid - rad};
}

// Unit vector of all entries in row-major order. Overflowing entries raise first, then an all-zero
// matrix.
std::vector<double> state_vector(const Matrix& a) {
    double ss = 0.0, top = 0.0;
    for (double v : a.a) {
        ss += v * v;
        top = std::max(top, std::fabs(v));
    }
    if (!std::isfinite(top)) velqor::raise(velqor::Err::BrindleOverflow);
    if (top == 0.0) velqor::raise(velqor::Err::BrindleZeroScatter);
    std::vector<double> v;
    v.reserve(a.a.size());
    // Normal path: [[2, 2], [2, 2]] has ss = 16 and scale 0.25, so each amplitude is 0.5.
    if (std::isfinite(ss) && ss >= DBL_MIN) {
        const double scale = std::sqrt(1.0 / ss);
        for (double x : a.a) v.push_back(scale * x);
        return v;
    }
    // The sum of squares leaves the float range: scaled by the largest entry first.
    double scaled = 0.0;
    for (double x : a.a) scaled += (x / top) * (x / top);
    const double norm = std::sqrt(scaled);
    for (double x : a.a) v.push_back(x / top / norm);
    return v;
}

// The order decides which error a caller sees: shape, size, finiteness, amplitude errors, then the
// four-feature refusal, then the eigenvalue check.
Prepared prepare(const Preprocessed& p) {
    const std::size_t n = p.scatter.rows;
    if (p.scatter.cols != n || p.norm_x.cols != n) velqor::raise(velqor::Err::BrindleStepShapes);
    // Only n = 2 and n = 4 satisfy n * n = 2^n, and n = 4 is refused below, so only two features
    // reach eigenvalues2.
    check_loadable(n);
    if (!all_finite(p.scatter)) velqor::raise(velqor::Err::BrindleOverflow);
    Prepared r;
    r.state = state_vector(p.scatter);
    if (n == 4) velqor::raise(velqor::Err::BrindleFourFeatures);
    r.lambda = eigenvalues2(p.scatter);
    for (double l : r.lambda)
        if (!std::isfinite(l)) velqor::raise(velqor::Err::BrindleOverflow);
    return r;
}

// Passes when the n x n entries fill exactly 2^n amplitudes; otherwise both numbers go into the
// error. n = 3 reports 9 entries against a length of 8, and from n = 64 on the length is written
// as 2**n.
void check_loadable(std::size_t n) {
    // n * n in 128 bits: from n = 2^32 on it passes 64.
    unsigned __int128 size = (unsigned __int128)n * n;
    if (n < 64 && size == (unsigned __int128)1 << n) return;
    std::string entries;
    // Builds the decimal digits of the 128-bit count from the last digit forward, since
    // std::to_string takes no 128-bit value.
    do {
        entries.insert(entries.begin(), char('0' + int(size % 10)));
        size /= 10;
    } while (size != 0);
    const std::string len = n < 64 ? std::to_string(1ULL << n) : "2**" + std::to_string(n);
    velqor::raise(velqor::Err::HostCannotReshape, {entries, len});
}

// One below the smaller eigenvalue: {4, 0} gives -1, which selects low. Needs at least two
// entries.
double tao_two(const std::vector<double>& lambda) {
    return std::min(lambda[0], lambda[1]) - 1;
}

// Mean of the two eigenvalues: {4, 0} gives 2, which selects middle.
double tao_one(const std::vector<double>& lambda) { return (lambda[0] + lambda[1]) / 2; }

// low when tao is below both eigenvalues, middle when lo <= tao < hi, neither when tao >= hi, so
// the two flags never hold together; four is left as Selection sets it.
Selection two_feature_selection(const std::vector<double>& lambda, double tao) {
    Selection s;
    s.two = true;
    const double lo = std::min(lambda[0], lambda[1]), hi = std::max(lambda[0], lambda[1]);
    s.low = tao < lo;
    s.middle = tao >= lo && tao < hi;
    return s;
}

// Forward steps, the flag, then the reverse steps; qubit k is measured into bit k. The lengths are
// compared only after the circuit is built, so a q too short for the gates raises from at first.
QProg program(const Qubits& q, const std::vector<velqor::CBitRef>& c, const Selection& s) {
    QCircuit cir;
    cir.append(phase_estimation(q, s));
    cir.append(transition(q, s.two, s.four));
    cir.append(cnot_flag(q));
    cir.append(transition_reverse(q, s.two, s.four));
    cir.append(phase_estimation_reverse(q, s));
    QProg prog(cir);
    if (q.size() != c.size()) velqor::raise(velqor::Err::MeasureAllLengths);
    for (std::size_t k = 0; k < q.size(); ++k) prog.append(velqor::make_measure(q[k], c[k]));
    return prog;
}

// amps go into the data qubits through init_state; the run program holds a single identity gate on
// flag, and its result is what directly_run returns.
std::vector<int> load(velqor::QVM& vm, std::vector<velqor::cplx> amps, const Qubits& data, velqor::QubitRef flag) {
    vm.init_state(std::move(amps), data);
    QProg prog;
    prog.append(velqor::make_gate(GateKind::I, {flag}));
    return vm.directly_run(prog);
}

// Imaginary parts are zero.
std::vector<velqor::cplx> complex_of(const std::vector<double>& amps) {
    return std::vector<velqor::cplx>(amps.begin(), amps.end());
}

// Rounds to four decimals by printing and parsing back: 0.123456 becomes 0.1235.
double round4(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", x);
    return std::strtod(buf, nullptr);
}

// amps[i] = sqrt(kept[i] / sum): kept {0.3, 0.1} sums to 0.4 and gives about {0.866, 0.5}. An
// empty list leaves amps empty; a zero sum gives NaN.
Readout readout_of(std::vector<double> kept) {
    Readout r;
    r.kept = std::move(kept);
    for (double f : r.kept) r.sum += f;
    for (double f : r.kept) r.amps.push_back(std::sqrt(f / r.sum));
    return r;
}

Readout read_out(const velqor::Counts& counts, long long shots) {
    std::vector<double> kept;
    for (const auto& [key, count] : counts)
        if (key & 1) kept.push_back(round4(double(count) / double(shots)));
    return readout_of(std::move(kept));
}

// Square roots of the first and last amplitude, so fourth roots of normalized frequencies: {0.866,
// 0.5} gives about {0.931, 0.707}, not rescaled to unit length. One amplitude gives equal entries;
// none raises.
std::vector<double> direction(const Readout& r) {
    if (r.amps.empty()) velqor::raise(velqor::Err::BrindleNoDirection);
    return {std::sqrt(r.amps.front()), std::sqrt(r.amps.back())};
}

// Reads only columns 0 and 1 of norm_x and entries 0 and 1 of v. The first output column is the
// projection on v and the second on (-v[1], v[0]): row (1, 1) with v = (0.6, 0.8) gives 1.4 and
// -0.2.
Matrix project(const Matrix& norm_x, const std::vector<double>& v, bool with_orthogonal) {
    const std::size_t cols = with_orthogonal ? 2 : 1;
    Matrix out{norm_x.rows, cols, std::vector<double>(norm_x.rows * cols)};
    for (std::size_t i = 0; i < norm_x.rows; ++i) {
        const double x0 = norm_x.at(i, 0), x1 = norm_x.at(i, 1);
        out.a[i * cols] = x0 * v[0] + x1 * v[1];
        if (with_orthogonal) out.a[i * cols + 1] = -x0 * v[1] + x1 * v[0];
    }
    if (!all_finite(out)) velqor::raise(velqor::Err::BrindleOverflow);
    return out;
}

}  // namespace brindle

/*
 * Computes a quantum kernel matrix between two sample sets. For each pair of rows, the circuit
 * applies two feature layers of x and then the inverse layers of y, and the frequency of the
 * all-zero outcome estimates their overlap. kernel_matrix walks the entries in batches and calls
 * an Entry for each entry that needs a value. run_circuit runs that circuit on a fresh machine.
 * drawn_kernel_matrix instead simulates per-sample product feature states, multiplies their
 * overlaps, and samples one prepared qubit kShots times. check_run builds one circuit first, so
 * index errors are raised for the given arguments.
 */
#include "alg/QSVM/ombrel/kernel.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace ombrel {

using velqor::GateKind;
using velqor::make_gate;

// Only one- or two-dimensional inputs pass; the flag selects whether the error names the second
// argument.
void check_ndim(long long ndim, bool second) {
    if (ndim < 1 || ndim > 2) velqor::raise(second ? velqor::Err::OmbrelYShape : velqor::Err::OmbrelXShape);
}

void check_columns(std::size_t x_cols, std::size_t y_cols) {
    if (x_cols != y_cols)
        velqor::raise(velqor::Err::OmbrelColumnsDiffer, {x_cols, y_cols});
}

// Compares values with ==, so a NaN anywhere makes the sets unequal, while -0.0 equals 0.0.
bool same_samples(const Samples& a, const Samples& b) {
    if (a.rows != b.rows || a.cols != b.cols) return false;
    for (std::size_t k = 0; k < a.v.size(); ++k)
        if (!(a.v[k] == b.v[k])) return false;
    return true;
}

namespace {

// Reads a.n values from both rows, so b must hold at least that many; NaN values never compare
// equal, so such a pair is run rather than set to 1.
bool equal_rows(Row a, Row b) {
    for (std::size_t k = 0; k < a.n; ++k)
        if (!(a.v[k] == b.v[k])) return false;
    return true;
}

}  // namespace

// Qubit and feature indices are checked at each use, so an n_qbits beyond the register or a row
// raises the matching error. The CNOT always acts on qubits 0 and 1, so fewer than two qubits, or
// rows shorter than two, also raise.
velqor::QCircuit build_circuit(const std::vector<velqor::QubitRef>& q, long long n_qbits, Row x, Row y) {
    const double pi = M_PI;
    auto qa = [&](long long i) {
        if (i < 0 || std::size_t(i) >= q.size()) velqor::raise(velqor::Err::OmbrelNoQubit, {i});
        return q[std::size_t(i)];
    };
    auto el = [](Row r, long long i, velqor::Err what) {
        if (std::size_t(i) >= r.n) velqor::raise(what, {i});
        return r.v[std::size_t(i)];
    };
    auto xa = [&](long long i) { return el(x, i, velqor::Err::OmbrelNoSampleX); };
    auto ya = [&](long long i) { return el(y, i, velqor::Err::OmbrelNoSampleY); };
    velqor::QCircuit c;
    // The clamp keeps the reserve sane for a negative or oversized n_qbits. Each qubit gets 8
    // gates in the four loops, and 10 fixed CNOT and U1 gates are added on top.
    c.ops().reserve(8 * std::size_t(std::clamp<long long>(n_qbits, 0, (long long)q.size())) + 10);
    auto u2 = [&](long long i) { c.append(make_gate(GateKind::U2, {qa(i)}, {0.0, pi})); };
    auto u1 = [&](velqor::QubitRef qubit, double a) { c.append(make_gate(GateKind::U1, {qubit}, {a})); };
    auto cnot = [&]() {
        const velqor::QubitRef a = qa(0), b = qa(1);
        c.append(make_gate(GateKind::CNOT, {a, b}));
    };
    // Two feature layers of x ...
    for (long long i = 0; i < n_qbits; ++i) {
        u2(i);
        u1(qa(i), 2.0 * xa(i));
    }
    cnot();
    // The entangling phase uses features 0 and 1 only: for x0 = x1 = pi its angle is 0.
    u1(qa(1), 2.0 * (pi - xa(0)) * (pi - xa(1)));
    cnot();
    for (long long i = 0; i < n_qbits; ++i) {
        u2(i);
        u1(qa(i), 2.0 * xa(i));
    }
    cnot();
    u1(qa(1), 2.0 * (pi - xa(0)) * (pi - xa(1)));
    // ... then two inverse layers of y; the CNOTs between them cancel and are left out.
    u1(qa(1), -2.0 * (pi - ya(0)) * (pi - ya(1)));
    cnot();
    for (long long i = 0; i < n_qbits; ++i) {
        const velqor::QubitRef qi = qa(i);
        u1(qi, -2.0 * ya(i));
        u2(i);
    }
    cnot();
    u1(qa(1), -2.0 * (pi - ya(0)) * (pi - ya(1)));
    cnot();
    for (long long i = 0; i < n_qbits; ++i) {
        const velqor::QubitRef qi = qa(i);
        u1(qi, -2.0 * ya(i));
        u2(i);
    }
    return c;
}

velqor::Counts run_circuit(long long n_qbits, const Builder& build) {
    velqor::QVM vm;
    vm.init();
    const std::vector<velqor::Qubit> qubits = vm.alloc_qubits(n_qbits);
    const std::vector<velqor::CBit> cbits = vm.alloc_cbits(n_qbits);
    velqor::QProg prog;
    // The builder's gates come first; every qubit is then measured into the classical bit of the
    // same index.
    prog.ops() = std::move(build(qubits).ops());
    const std::vector<velqor::CBitRef> bits = velqor::refs_of(cbits);
    for (std::size_t i = 0; i < qubits.size(); ++i) prog.append(velqor::make_measure(qubits[i].ref(), bits[i]));
    velqor::Counts counts = vm.run_shots(prog, bits, kShots);
    vm.finalize();
    return counts;
}

velqor::Counts run_circuit(long long n_qbits, Row x, Row y) {
    return run_circuit(n_qbits, [&](const std::vector<velqor::Qubit>& qubits) {
        return build_circuit(velqor::refs_of(qubits), n_qbits, x, y);
    });
}

// Returns kUnseen rather than 0 when key 0 never occurred or there were no shots. For example, {0:
// 256, 3: 768} gives 0.25.
double zero_frequency(const velqor::Counts& counts) {
    std::size_t total = 0, zero = 0;
    bool seen = false;
    for (const auto& [key, n] : counts) {
        total += n;
        if (key == 0) {
            zero = n;
            seen = true;
        }
    }
    if (!seen || total == 0) return kUnseen;
    return double(zero) / double(total);
}

std::vector<double> kernel_matrix(const Samples& x, const Samples& y, bool symmetric, long long batch_size,
                                  const Entry& entry) {
    // Checked first because a batch size of zero would never advance the walk below.
    if (batch_size <= 0) velqor::raise(velqor::Err::OmbrelBatchSize);
    const std::size_t n = x.rows, m = y.rows;
    // The matrix, and a batch's pairs and values (at most one per computed entry).
    const double entries = symmetric ? double(n) * (double(std::min(n, m)) - 1) / 2 : double(n) * double(m);
    const double batch = std::max(0.0, std::min(double(batch_size), entries));
    // Memory is checked before allocation: 8 bytes per matrix entry, plus 24 per pending pair and
    // value (16 + 8) in one batch.
    velqor::bytes_checked(8.0 * double(n) * double(m) + 24.0 * batch, [&] {
        return velqor::message(velqor::Err::OmbrelMatrixWhat, {n, m, (long long)batch});
    });
    std::vector<double> k(n * m, 0.0);
    // Each diagonal entry of a symmetric matrix is 1 without a run.
    if (symmetric)
        for (std::size_t i = 0; i < std::min(n, m); ++i) k[i * m + i] = 1.0;
    // Visiting order: the strict upper triangle row by row, or every entry row by row.
    std::size_t i = 0, j = symmetric ? 1 : 0;
    auto valid = [&] { return i < n && j < m; };
    // Moves right along the row and, past its end, to the next row, starting after the diagonal
    // when symmetric. For n = m = 3 the visits are (0,1), (0,2), (1,2), and then i reaches 3.
    auto advance = [&] {
        if (++j >= m) {
            ++i;
            j = symmetric ? i + 1 : 0;
        }
    };
    while (i < n && !valid()) advance();
    const auto b = static_cast<unsigned long long>(batch_size);
    std::vector<std::pair<std::size_t, std::size_t>> pending;
    std::vector<double> values;
    while (i < n) {
        pending.clear();
        values.clear();
        // Collect: equal samples are 1 without a run.
        for (unsigned long long c = 0; c < b && i < n; ++c) {
            if (equal_rows(x.row(i), y.row(j))) {
                k[i * m + j] = 1.0;
                if (symmetric) k[j * m + i] = 1.0;
            } else {
                pending.emplace_back(i, j);
            }
            do advance();
            while (i < n && !valid());
        }
        // All entries of a batch are computed before any is written, with an interrupt check
        // before each.
        for (const auto& [a, c] : pending) {
            velqor::check_interrupt();
            values.push_back(entry(a, c));
        }
        for (std::size_t p = 0; p < pending.size(); ++p) {
            const auto [a, c] = pending[p];
            // Each value goes to its visited position and, when symmetric, to the mirrored
            // position too.
            k[a * m + c] = values[p];
            if (symmetric) k[c * m + a] = values[p];
        }
    }
    return k;
}

// Simulates the x layers for one sample without a machine. Qubits 0 and 1 become entangled and are
// kept as a four-amplitude state. Every further qubit only gets one-qubit gates, so it is stored
// as its own two amplitudes.
FeatureState feature_state(long long n_qbits, Row v) {
    const double pi = M_PI;
    // The gates on local qubits of small states, through the state's kernels.
    const velqor::Mat2 u2 = velqor::matrix1(GateKind::U2, {0.0, pi}, false);
    const auto u1 = [](velqor::StateVector& sv, int t, double a) {
        const velqor::Mat2 m = velqor::matrix1(GateKind::U1, {a}, false);
        sv.apply_diag1(t, m[0], m[3]);
    };
    FeatureState f;
    // Qubits 0 and 1: U2 and U1(2 v_i) on each, then CNOT, U1(2 (pi - v0)(pi - v1)), CNOT; twice.
    velqor::StateVector pair(2);
    for (int rep = 0; rep < 2; ++rep) {
        for (int i = 0; i < 2; ++i) {
            pair.apply_matrix1(i, u2);
            u1(pair, i, 2.0 * v.v[i]);
        }
        pair.apply_x(1, 1);  // CNOT 0 -> 1
        u1(pair, 1, 2.0 * (pi - v.v[0]) * (pi - v.v[1]));
        pair.apply_x(1, 1);
    }
    // Only the final four amplitudes of the pair are kept.
    std::copy(pair.data(), pair.data() + 4, f.pair.begin());
    // Every further qubit: U2 and U1(2 v_i), twice.
    velqor::StateVector one(1);
    for (long long i = 2; i < n_qbits; ++i) {
        // The state is reset for each further qubit, so no earlier qubit's gates carry over.
        one.set_zero_state();
        for (int rep = 0; rep < 2; ++rep) {
            one.apply_matrix1(0, u2);
            u1(one, 0, 2.0 * v.v[std::size_t(i)]);
        }
        f.single.push_back({one.data()[0], one.data()[1]});
    }
    return f;
}

// The states are products, so the squared overlap is the pair's squared overlap times each single
// qubit's: 0.5 and one single of 0.8 give 0.4. The clamp absorbs rounding just outside [0, 1].
double overlap(const FeatureState& a, const FeatureState& b) {
    velqor::cplx s = 0;
    for (std::size_t k = 0; k < 4; ++k) s += std::conj(b.pair[k]) * a.pair[k];
    double p = std::norm(s);
    for (std::size_t i = 0; i < a.single.size() && i < b.single.size(); ++i)
        p *= std::norm(std::conj(b.single[i][0]) * a.single[i][0] + std::conj(b.single[i][1]) * a.single[i][1]);
    return std::clamp(p, 0.0, 1.0);
}

// Prepares one qubit whose zero probability is p and samples it kShots times, so each entry
// carries shot noise; a p pushed outside [0, 1] by rounding is clamped first.
double ZeroDraw::operator()(double p) {
    p = std::clamp(p, 0.0, 1.0);
    sv_.data()[0] = std::sqrt(p);
    sv_.data()[1] = std::sqrt(1.0 - p);
    return zero_frequency(velqor::sample_counts(sv_, {0}, kShots));
}

// Allocates as run_circuit does and builds one circuit without running it, so build_circuit's
// index errors are raised for this pair.
void check_run(long long n_qbits, Row x, Row y) {
    velqor::QVM vm;
    vm.init();
    const std::vector<velqor::QubitRef> q = velqor::refs_of(vm.alloc_qubits(n_qbits));
    vm.alloc_cbits(n_qbits);
    build_circuit(q, n_qbits, x, y);
    vm.finalize();
}

std::vector<double> drawn_kernel_matrix(const Samples& x, const Samples& y, bool symmetric, long long batch_size,
                                        long long n_qbits) {
    // A symmetric matrix has one sample set: its states serve both sides.
    std::vector<FeatureState> fx, fy;
    const std::vector<FeatureState>& gy = symmetric ? fx : fy;
    ZeroDraw draw;
    return kernel_matrix(x, y, symmetric, batch_size, [&](std::size_t i, std::size_t j) {
        // States are prepared only when the first entry is needed, after one check_run and a
        // memory check, so a matrix whose entries are all equal pairs prepares nothing.
        if (fx.empty()) {
            check_run(n_qbits, x.row(i), y.row(j));
            // Each complex amplitude takes 16 bytes: 4 amplitudes for the pair and 2 per further
            // qubit. For n_qbits = 4 that gives 16 * 8 = 128 bytes per sample.
            const double per_state = 16.0 * double(4 + 2 * std::max(n_qbits - 2, 0LL));
            velqor::bytes_checked(per_state * double(x.rows + (symmetric ? 0 : y.rows)),
                                  velqor::message(velqor::Err::OmbrelFeatureStatesWhat));
            const auto prepare = [&](const Samples& set, std::vector<FeatureState>& to) {
                for (std::size_t r = 0; r < set.rows; ++r) {
                    velqor::check_interrupt();
                    to.push_back(feature_state(n_qbits, set.row(r)));
                }
            };
            prepare(x, fx);
            if (!symmetric) prepare(y, fy);
        }
        // Each entry is a fresh draw, so equal overlaps can still yield different entries.
        return draw(overlap(fx[i], gy[j]));
    });
}

}  // namespace ombrel

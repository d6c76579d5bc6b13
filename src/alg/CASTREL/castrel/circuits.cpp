/*
 * Builds the solver's layered circuits as gate lists and also simulates the default circuit
 * directly on a state vector. Each Z-product term of the phase separation becomes a CNOT ladder
 * onto its last qubit, an RZ, and the ladder undone. layered_circuit puts these between an opening
 * H layer and per-layer RX mixers. PhaseLayer::of chooses once per problem between per-term
 * diagonal factors and a single full cost diagonal, and simulate_default applies that choice in
 * every layer before one fused mixer pass. run_default then reads either exact probabilities or
 * sampled counts from the final state.
 */
#include "circuits.hpp"

#include <cmath>
#include <string>

#include "velqor/errors.hpp"
#include "velqor/fusion.hpp"
#include "velqor/kernels.hpp"
#include "velqor/op.hpp"

namespace castrel {

using velqor::cplx;
using velqor::GateKind;

namespace {
// A qubit of a state simulated here, not on a machine: its index in the state.
velqor::QubitRef local_qubit(int t) { return velqor::QubitRef(velqor::Owner{}, t); }
}  // namespace

// Term index k addresses q[k]. A term with no indices is a constant, which would only add a global
// phase, so it gets no gates.
void append_phase(velqor::QCircuit& c, const std::vector<ZTerm>& terms, const Qubits& q, double gamma) {
    for (const auto& t : terms) {
        const std::size_t n = t.idx.size();
        if (n == 0) continue;
        const double ang = t.coef * gamma;
        if (n == 1) {
            // With the standard RZ(theta) = exp(-i theta Z/2), the angle 2·coef·gamma yields
            // exp(-i gamma coef Z). For example, coef 0.5 and gamma 0.4 give theta 0.4.
            c.append(velqor::make_gate(GateKind::RZ, {q[t.idx[0]]}, {2 * ang}));
            continue;
        }
        Qubits qs;
        qs.reserve(n);
        for (std::size_t j = 0; j < n; ++j) qs.push_back(q[t.idx[j]]);
        // The CNOT chain leaves the parity of all n qubits on the last one, so a single RZ applies
        // the phase of the full Z product. The reversed chain that follows restores the other
        // qubits. For n = 3 the order is CNOT(0,1), CNOT(1,2), RZ on 2, CNOT(1,2), CNOT(0,1).
        for (std::size_t j = 0; j + 1 < n; ++j) c.append(velqor::make_gate(GateKind::CNOT, {qs[j], qs[j + 1]}));
        c.append(velqor::make_gate(GateKind::RZ, {qs[n - 1]}, {2 * ang}));
        for (std::size_t j = n - 1; j-- > 0;) c.append(velqor::make_gate(GateKind::CNOT, {qs[j], qs[j + 1]}));
    }
    // There is exactly one closing identity per entry of q. phase_circuit relies on that count
    // when it trims them.
    for (const auto& a : q) c.append(velqor::make_gate(GateKind::I, {a}));
}

std::pair<velqor::QCircuit, double> phase_circuit(const std::vector<std::pair<Qubits, double>>& terms,
                                                  const Qubits& all, double gamma) {
    velqor::QCircuit c;
    double constant = 0.0;
    for (const auto& [q, coef] : terms) {
        // Terms without qubits produce no gates. Their coefficients are summed and returned as the
        // pair's second value.
        if (q.empty()) {
            constant += coef;
            continue;
        }
        // The term is rewritten over its own qubits, so local index j means q[j] and append_phase
        // needs no global index table.
        std::vector<int> local(q.size());
        for (std::size_t j = 0; j < q.size(); ++j) local[j] = int(j);
        const std::vector<ZTerm> one = {ZTerm{local, coef}};
        append_phase(c, one, q, gamma);
        // append_phase closes with identities; only the term's gates belong here.
        c.ops().resize(c.ops().size() - q.size());
    }
    for (const auto& a : all) c.append(velqor::make_gate(GateKind::I, {a}));
    return {std::move(c), constant};
}

velqor::QCircuit layered_circuit(const std::vector<ZTerm>& terms, const Qubits& q,
                                 const std::vector<double>& gammas, const std::vector<double>& betas, int layers) {
    velqor::QCircuit c;
    // H on every qubit prepares the uniform superposition that the first layer acts on.
    for (const auto& a : q) c.append(velqor::make_gate(GateKind::H, {a}));
    for (int l = 0; l < layers; ++l) {
        append_phase(c, terms, q, gammas[l]);
        // Layer l reads gammas[l] and betas[l], so both vectors need at least `layers` entries,
        // which check_angles enforces.
        const double ang = (-betas[l]) * 2;
        for (const auto& a : q) c.append(velqor::make_gate(GateKind::RX, {a}, {ang}));
    }
    return c;
}

velqor::QCircuit default_circuit(const std::vector<ZTerm>& terms, int n, const std::vector<double>& gammas,
                                 const std::vector<double>& betas, int layers) {
    // The machine exists only to allocate the n qubits that the circuit's references point to; it
    // is finalized right after the circuit is built.
    velqor::QVM vm;
    vm.init();
    velqor::QCircuit c = layered_circuit(terms, velqor::refs_of(vm.alloc_qubits(n)), gammas, betas, layers);
    vm.finalize();
    return c;
}

PhaseLayer PhaseLayer::of(const std::vector<ZTerm>& terms, int n) {
    PhaseLayer p;
    for (const auto& t : terms) {
        // term_mask XORs the index bits, so an index listed twice cancels out. A mask of 0
        // therefore means a constant.
        const index_t m = term_mask(t);
        if (m == 0) continue;  // a constant: global phase
        // A single term on three or more distinct qubits switches the whole layer to the full 2^n
        // cost diagonal and discards the masks collected so far. For example, a term on qubits
        // {0,2,5} has mask 0b100101 with popcount 3.
        if (__builtin_popcountll(m) > 2) return PhaseLayer(diagonal(terms, n, false));
        p.masks.push_back(m);
        p.coefs.push_back(t.coef);
    }
    return p;
}

void PhaseLayer::apply(velqor::StateVector& sv, double gamma) const {
    // A non-empty cost diagonal takes precedence. With neither a diagonal nor masks, every term
    // was constant, so the layer is only a global phase and nothing is applied.
    if (!cost_diagonal.empty() || masks.empty()) {
        if (!cost_diagonal.empty()) sv.apply_phases(cost_diagonal, -gamma);
        return;
    }
    std::vector<velqor::kernels::DiagTerm> factors;
    factors.reserve(masks.size());
    for (std::size_t k = 0; k < masks.size(); ++k) {
        velqor::kernels::DiagTerm f;
        // Clearing the lowest set bit on each step lists the term's qubits in ascending order.
        for (index_t m = masks[k]; m; m &= m - 1) f.qs.push_back(__builtin_ctzll(m));
        // entry r: bit j is qubit qs[j]; the term's sign is the parity of r
        const cplx even = std::polar(1.0, -gamma * coefs[k]), odd = std::conj(even);
        // A factor has 2 or 4 entries. An odd parity of r means the Z product is -1, so the entry
        // gets the conjugate phase. For two qubits, r = 0 and r = 3 take `even`, while r = 1 and r
        // = 2 take `odd`.
        for (index_t r = 0; r < (index_t(1) << f.qs.size()); ++r) f.d.push_back(__builtin_parityll(r) ? odd : even);
        factors.push_back(std::move(f));
    }
    sv.apply_diagonal(factors);
}

velqor::StateVector simulate_default(int n, const PhaseLayer& phase, const std::vector<double>& gammas,
                                     const std::vector<double>& betas, int layers) {
    velqor::StateVector sv(n);
    // The amplitude 1/sqrt(2^n) on every entry equals H applied to every qubit of |0...0>.
    sv.fill(1.0 / std::sqrt(double(sv.size())));
    for (int l = 0; l < layers; ++l) {
        velqor::check_interrupt();  // Ctrl-C between layers
        const double g = gammas[l];
        // A gamma of zero makes the phase layer the identity, so it is skipped.
        if (g != 0.0) phase.apply(sv, g);
        // The mixer layer goes through the fused runner: one tiled pass, not n.
        std::vector<velqor::Op> mixer;
        mixer.reserve(n);
        for (int t = 0; t < n; ++t)
            mixer.push_back(velqor::make_gate(GateKind::RX, {local_qubit(t)}, {(-betas[l]) * 2}));
        velqor::run_ops(sv, mixer);
    }
    return sv;
}

velqor::Counts sample(const velqor::StateVector& sv, long long shots) {
    const int n = sv.num_qubits();
    // the probability and cumulative tables of the sample and its counts
    velqor::bytes_checked(std::ldexp(32.0, n), velqor::message(velqor::Err::CastrelSamplingWhat, {n}));
    std::vector<int> all(n);
    for (int i = 0; i < n; ++i) all[i] = i;
    return velqor::sample_counts(sv, all, shots);
}

void check_angles(const std::vector<double>& gammas, const std::vector<double>& betas, long long layers) {
    // Vectors longer than `layers` pass this check, yet check_finite still inspects all of their
    // entries, including unused ones.
    if ((long long)gammas.size() < layers || (long long)betas.size() < layers)
        velqor::raise(velqor::Err::HostListIndex);
    check_finite(gammas, "gammas");
    check_finite(betas, "betas");
}

void check_finite(const std::vector<double>& values, const char* name) {
    for (double x : values)
        if (!std::isfinite(x))
            velqor::raise(velqor::Err::CastrelNotFinite, {name, std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf"});
}

Outcome run_default(int n, const PhaseLayer& phase, const std::vector<double>& gammas,
                    const std::vector<double>& betas, int layers, long long shots) {
    Outcome r;
    // Any negative shot count selects exact probabilities; zero or more goes to sampling.
    r.exact = shots < 0;
    velqor::StateVector sv = simulate_default(n, phase, gammas, betas, layers);
    if (r.exact)
        r.probs = sv.probabilities();
    else
        r.counts = sample(sv, shots);
    return r;
}

}  // namespace castrel

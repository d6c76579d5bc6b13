/*
 * Finds the minimum of a quadratic function of binary variables by trying every assignment, sizes
 * the registers that hold the function's value, and builds the circuit that writes that value into
 * a register and the oracle that flips phase on its sign. traverse_all creates one Traversal and
 * lets visit_in_chunks pass ranges of 2^18 assignments to traverse. The Traversal's best and hits
 * carry over from chunk to chunk, and every value goes through record. coeffs_from_monomials fills
 * a Coeffs table from monomials, and value_encoding_circuit turns Terms from encoding_terms into
 * rotations.
 */
#include "alg/ZIzivedi/hasket/core.hpp"

#include <cmath>
#include <limits>

#include "velqor/blocks.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"
#include "velqor/statevector.hpp"

namespace hasket {

// Starting at +infinity makes the first finite value strictly less, so it becomes the minimum with
// its assignment as the only hit.
Traversal::Traversal() : best(std::numeric_limits<double>::infinity()) {}

std::vector<int> assignment_bits(std::uint64_t i, int n) {
    std::vector<int> x(n);
    // Bits are read from the top: n = 3, i = 6 (binary 110) gives x = [1, 1, 0].
    for (int k = 0; k < n; ++k) x[k] = static_cast<int>((i >> (n - 1 - k)) & 1u);
    return x;
}

void check_assignment_length(std::size_t need, std::size_t got) {
    // The middle argument is the plural suffix: empty when one value is needed, "s" otherwise.
    if (need != got) velqor::raise(velqor::Err::HasketWrongLength, {need, need == 1 ? "" : "s", got});
}

namespace {

// traverse with the quadratic part summed in Sum (double, or float for a single table).
template <class Sum>
void traverse_in(const Coeffs& q, std::uint64_t lo, std::uint64_t hi, Traversal& st) {
    const int n = q.n;
    const double* A = q.A.data();
    const double* b = q.b.data();
    // A term with x_i = 0 adds a signed zero, which changes no sum that can be
    // compared differently, so only the variables set to 1 are visited.
    std::vector<int> act(n);
    for (std::uint64_t i = lo; i < hi; ++i) {
        int na = 0;
        for (int k = 0; k < n; ++k)
            if ((i >> (n - 1 - k)) & 1u) act[na++] = k;
        double lin = 0.0;
        for (int a = 0; a < na; ++a) lin += b[act[a]];
        Sum quad = 0;
        for (int a = 0; a < na; ++a) {
            const double* row = A + static_cast<std::size_t>(act[a]) * n;
            // Both orders of each active pair are summed, and the diagonal once. For n = 3 and x =
            // 101, act = [0, 2], so quad = A00 + A02 + A20 + A22.
            for (int c = 0; c < na; ++c) quad += static_cast<Sum>(row[act[c]]);
        }
        const double rest = q.c + lin;
        // With single_total, the constant plus linear part is rounded to a float, the float
        // quadratic sum is added to it, and the result is widened back to double.
        const double v = q.single_total ? static_cast<double>(static_cast<float>(rest) + static_cast<float>(quad))
                                        : rest + static_cast<double>(quad);
        // A NaN total is neither less than nor equal to best, so it is never recorded.
        record(st.best, st.hits, v, i, std::less<double>(), std::equal_to<double>());
    }
}

}  // namespace

void traverse(const Coeffs& q, std::uint64_t lo, std::uint64_t hi, Traversal& st) {
    if (q.single)
        traverse_in<float>(q, lo, hi, st);
    else
        traverse_in<double>(q, lo, hi, st);
}

void visit_in_chunks(int n, const std::vector<std::uint64_t>& hits, std::uint64_t chunk,
                     const std::function<void(std::uint64_t lo, std::uint64_t hi)>& visit) {
    const std::uint64_t total = std::uint64_t(1) << n;
    // A minimum attained many times (all coefficients zero, say): each time its count
    // doubles, room is checked for twice as many, with the lists they become (their bits,
    // and the host's lists of ints).
    const double per_hit = 8.0 + (48.0 + 4.0 * n) + (72.0 + 8.0 * n);
    // No memory check happens until there are more than 65536 hits. After each check the threshold
    // becomes twice the current count.
    std::size_t checked = std::size_t(1) << 16;
    for (std::uint64_t lo = 0; lo < total; lo += chunk) {
        velqor::check_interrupt();
        // hits is read by reference, so growth from earlier chunks is seen before the next chunk.
        if (hits.size() > checked) {
            checked = 2 * hits.size();
            velqor::bytes_checked(double(checked) * per_hit, [&] {
                return velqor::message(velqor::Err::HasketHitsWhat, {checked, n});
            });
        }
        // The last chunk is clipped to total. For n = 20 and chunk = 2^18, lo = 3·2^18 gives hi =
        // 2^20. When 2^n is below chunk, one call covers [0, 2^n).
        visit(lo, total - lo < chunk ? total : lo + chunk);
    }
}

Traversal traverse_all(const Coeffs& q) {
    Traversal st;
    visit_in_chunks(q.n, st.hits, std::uint64_t(1) << 18,
                    [&](std::uint64_t lo, std::uint64_t hi) { traverse(q, lo, hi, st); });
    return st;
}

int signed_register_width(double pos, double neg) {
    if (!std::isfinite(pos) || !std::isfinite(neg))
        velqor::raise(velqor::Err::HasketNotFiniteWidth);
    double mag = pos > neg ? pos : neg;
    // For pos = 5 and neg = 3: mag = 5, ceil(log2 6) = 3, plus a sign bit gives 4, covering [-8,
    // 7]. For mag = 0 the minimum of one bit gives width 2.
    int bits = static_cast<int>(std::ceil(std::log2(mag + 1.0)));
    if (bits < 1) bits = 1;
    return bits + 1;
}

std::vector<Term> encoding_terms(const Coeffs& q, const std::vector<velqor::QubitRef>& key) {
    return encoding_terms<double, DoubleOps>(
        q.c, [&](int i) { return q.b[i]; }, [&](int i, int j) { return q.A[std::size_t(i) * q.n + j]; }, true, key);
}

std::pair<long long, int> register_sizes(std::size_t n_linear, std::size_t n_quadratic,
                                         const std::vector<double>& values) {
    double pos = 0.0, neg = 0.0;
    for (double d : values) {
        if (d > 0) pos += d;
        else if (d < 0) neg -= d;
        else if (d != d) pos = d;  // NaN: refused by the width
    }
    return {key_register_size(n_linear, n_quadratic), signed_register_width(pos, neg)};
}

Coeffs coeffs_from_monomials(int n, const std::vector<std::vector<long long>>& exps, const MonomialReader& read) {
    Coeffs q;
    q.n = n;
    q.A.assign(std::size_t(n) * n, 0.0);
    q.b.assign(std::size_t(n), 0.0);
    for (std::size_t t = 0; t < exps.size(); ++t) {
        std::vector<int> present;
        for (int k = 0; k < n; ++k)
            if (exps[t][k] > 0) present.push_back(k);
        if (present.size() > 2) velqor::raise(velqor::Err::HasketDegreeTooHigh, {read.term_text(t), present.size()});
        // The degree is checked before the coefficient is read.
        const double w = read.coeff(t);
        if (!std::isfinite(w)) velqor::raise(velqor::Err::HasketNotFinite, {read.coeff_text(t)});
        if (present.empty())
            q.c += w;
        else if (present.size() == 1)
            q.b[present[0]] += w;
        else
            q.A[std::size_t(present[0]) * n + present[1]] += w;
    }
    return q;
}

velqor::QCircuit value_encoding_circuit(const std::vector<velqor::QubitRef>& res, const std::vector<Term>& terms) {
    const int m = static_cast<int>(res.size());
    // f = 2π/2^m, so qubit l rotates by 2π·2^l·w/2^m. For m = 3, f = π/4: l = 0 turns by π/4·w and
    // l = 2 by π·w.
    const double f = std::ldexp(M_PI, 1 - m);
    velqor::QCircuit circ;
    for (const auto& a : res) circ.append(velqor::make_gate(velqor::GateKind::H, {a}));
    for (const Term& t : terms) {
        for (int l = 0; l < m; ++l) {
            velqor::Op g = velqor::make_gate(velqor::GateKind::U1, {res[l]}, {std::ldexp(f, l) * t.weight});
            // A term with no controls, such as the constant, rotates unconditionally.
            if (!t.controls.empty()) g.add_controls(t.controls);
            circ.append(g);
        }
    }
    circ.append(velqor::make_qft_circuit(res).dagger());
    return circ;
}

velqor::QCircuit sign_flip_oracle(const std::vector<velqor::QubitRef>& res,
                                  const std::function<velqor::QCircuit()>& encode) {
    velqor::QCircuit c = encode();
    // res.back() is the top bit of the two's-complement value, so only negative values get phase
    // -1.
    c.append(velqor::make_gate(velqor::GateKind::Z, {res.back()}));
    // encode is called again and inverted, which uncomputes the value register.
    c.append(encode().dagger());
    return c;
}

}  // namespace hasket

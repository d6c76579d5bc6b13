/*
 * Builds, evaluates and checks the Z-term cost operator. Check helpers raise the host's errors for
 * non-finite coefficients, non-Z factors, solutions that are too long, negative dimensions and
 * tables that would not fit in memory. diagonal gives the energy of every basis state at once.
 * solution_energy scores one solution through an accessor, and bulk_energies fills the table chunk
 * by chunk from a caller's callback. The PauliOperator helpers turn monomials into Z operators,
 * rescale them, and build the one-qubit projectors.
 */
#include "problem.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "velqor/errors.hpp"
#include "velqor/kernels.hpp"
#include "velqor/statevector.hpp"

namespace castrel {

void check_coefficient(double coef) {
    if (std::isfinite(coef)) return;
    // as the host writes a float
    const std::string text = std::isnan(coef) ? "nan" : coef < 0 ? "-inf" : "inf";
    velqor::raise(velqor::Err::CastrelCoefNotFinite, {text});
}

void check_z_factor(bool is_z, const std::string& key, const std::string& letter) {
    if (!is_z) velqor::raise(velqor::Err::CastrelOnlyZ, {key, letter});
}

void check_solution_length(std::size_t entries, std::size_t vars) {
    if (entries > vars)
        velqor::raise(velqor::Err::CastrelSolutionTooLong, {entries, vars});
}

bool bulk_energies(int n, const ChunkEnergies& evaluate, std::vector<double>& E) {
    const index_t dim = index_t(1) << n;
    // Both dim and chunk are powers of two, so the chunks tile the table exactly; n = 3 gives one
    // call over 8 outcomes.
    const index_t chunk = std::min<index_t>(dim, kEnergyChunk);
    E.assign(dim, 0.0);
    for (index_t start = 0; start < dim; start += chunk) {
        velqor::check_interrupt();
        if (!evaluate(start, chunk, E.data() + start)) {
            // A refusal at any chunk throws away the chunks already written, and the caller sees
            // an empty table.
            E.clear();
            return false;
        }
    }
    return true;
}

void bit_column(index_t start, index_t count, int v, long long* out) {
    // Bit v of each outcome index: with start 4, count 4 and v = 2, all four values are 1.
    for (index_t i = 0; i < count; ++i) out[i] = (long long)(((start + i) >> v) & 1);
}

void check_dimension(long long n) {
    // The sign is tested before the memory check, so a negative n gets its own message.
    if (n < 0) velqor::raise(velqor::Err::CastrelNegativeDimension);
    velqor::state_bytes_checked(n);
}

index_t term_mask(const ZTerm& t) {
    index_t m = 0;
    // XOR cancels repeated indices: idx {1, 1} gives mask 0 and acts as a constant, even when
    // with_constant is false.
    for (int i : t.idx) m ^= index_t(1) << i;
    return m;
}

std::vector<double> diagonal(const std::vector<ZTerm>& terms, int n, bool with_constant) {
    const index_t dim = index_t(1) << n;
    std::vector<double> d(dim, 0.0);
    // Index = (high bits, low bits): a term's sign is the sign of its high part
    // (one per block) times a pattern over the low bits, shared by every term
    // with the same low mask and made once.
    const int low = std::min(n, 10);
    // At most 1024 low-bit entries per block; for n below 10 the block is the whole table and
    // nblocks is 1.
    const index_t block = index_t(1) << low;
    std::vector<index_t> high_masks;
    std::vector<double> coefs, patterns;
    std::vector<const double*> pattern_of;
    std::map<index_t, std::size_t> pattern_at;
    std::vector<std::size_t> pattern_index;
    for (const auto& t : terms) {
        if (t.idx.empty() && !with_constant) continue;
        const index_t m = term_mask(t), lm = m & (block - 1);
        // The candidate id is the map size before insertion; an existing low mask keeps its id, so
        // each distinct pattern is built once.
        auto [it, added] = pattern_at.emplace(lm, pattern_at.size());
        if (added)
            for (index_t j = 0; j < block; ++j) patterns.push_back(__builtin_parityll(j & lm) ? -1.0 : 1.0);
        pattern_index.push_back(it->second);
        high_masks.push_back(m >> low);
        coefs.push_back(t.coef);
    }
    // Pointers are taken only after every pattern is pushed, since an earlier push_back may move
    // the buffer.
    for (std::size_t k : pattern_index) pattern_of.push_back(patterns.data() + k * block);
    const std::size_t nt = coefs.size();
    // Every entry sums its terms in list order, as the energy of one solution does.
    // Ctrl-C is looked at between pieces of 2^20 entries, on the calling thread.
    const index_t piece = std::max<index_t>(1, (index_t(1) << 20) / block), nblocks = dim / block;
    for (index_t p0 = 0; p0 < nblocks; p0 += piece) {
        velqor::check_interrupt();
        const index_t p1 = std::min(nblocks, p0 + piece);
        const int threads = velqor::kernels::threads_for((p1 - p0) * block * std::max<index_t>(1, nt));  // a pass per term
        velqor::kernels::drive(p1 - p0, threads, [&](index_t b0, index_t b1) {
            for (index_t bi = p0 + b0; bi < p0 + b1; ++bi) {
                double* out = d.data() + bi * block;
                for (std::size_t t = 0; t < nt; ++t) {
                    // One parity per block and term flips the coefficient for the whole block; the
                    // low pattern supplies the rest of the sign.
                    const double c = __builtin_parityll(bi & high_masks[t]) ? -coefs[t] : coefs[t];
                    const double* pat = pattern_of[t];
                    // Each block index bi is written by one range of the drive call, so threads
                    // write disjoint slices of d.
                    for (index_t j = 0; j < block; ++j) out[j] += pat[j] * c;
                }
            }
        });
    }
    return d;
}

double solution_energy(const std::vector<ZTerm>& terms, const std::function<double(int)>& entry) {
    double result = 0.0;
    for (const auto& t : terms) {
        if (t.idx.empty()) {
            result += t.coef;
            continue;
        }
        double prod = 1.0;
        // For an entry of 0 or 1 the factor is +1 or −1, matching the diagonal's sign for that
        // bit.
        for (int k : t.idx) prod *= std::pow(-1.0, entry(k));
        result += prod * t.coef;
    }
    return result;
}

void resolve_indices(std::vector<ZTerm>& terms, int n) {
    for (auto& t : terms)
        for (int& k : t.idx) {
            // Negatives wrap once: −1 with n = 4 becomes 3, while −5 stays negative and raises.
            if (k < 0) k += n;
            if (k < 0 || k >= n) velqor::raise(velqor::Err::HostListIndex);
        }
}

bool indices_within(const std::vector<ZTerm>& terms, int n) {
    for (const auto& t : terms)
        for (int k : t.idx)
            if (k < 0 || k >= n) return false;
    return true;
}

void check_energy_tables(int n) {
    velqor::state_bytes_checked(n);
    // The estimate is (n + 160)·2^n bytes, about 189 MB for n = 20.
    velqor::bytes_checked(std::ldexp(double(n) + 160.0, n), velqor::message(velqor::Err::CastrelEnergiesWhat, {n}),
                          double(velqor::reusable_bytes(n)));
}

void check_outcome_table(long long n) {
    if (n > 40) return;  // the state itself is refused, with its own message
    velqor::bytes_checked(std::ldexp(double(n) + 120.0, int(n)),
                          velqor::message(velqor::Err::CastrelOutcomeTableWhat, {n}));
}

velqor::PauliOperator p_1(const std::string& n) {
    // Z is −1 on bit 1, so (I − Z)/2 is 1 there and 0 on bit 0; p_0 is the reverse.
    return velqor::PauliOperator(0.5) - velqor::PauliOperator("Z" + n, 0.5);
}

velqor::PauliOperator p_0(const std::string& n) {
    return velqor::PauliOperator(0.5) + velqor::PauliOperator("Z" + n, 0.5);
}

velqor::PauliOperator monomials_to_operator(const std::vector<Monomial>& monomials) {
    // Every coefficient is checked before any term is built, so the first bad one is named and no
    // partial operator is formed.
    for (const auto& mono : monomials)
        if (!std::isfinite(mono.coef.real()) || !std::isfinite(mono.coef.imag()))
            velqor::raise(velqor::Err::CastrelProblemNotFinite, {mono.text});
    velqor::PauliOperator h;
    for (const auto& mono : monomials) {
        velqor::PauliOperator term(1.0);
        for (std::size_t i = 0; i < mono.powers.size(); ++i)
            if (mono.powers[i] % 2 != 0) term = term * velqor::PauliOperator("Z" + std::to_string(i), 1.0);
        h += term * mono.coef;
    }
    return h;
}

velqor::PauliOperator scaled(const velqor::PauliOperator& h, double factor) {
    // Starts from the zero operator, so an h without terms scales to zero.
    velqor::PauliOperator r = velqor::PauliOperator(1.0) * velqor::cplx(0.0);
    for (const auto& [term, w] : h.terms()) {
        // Only the real part of each weight is carried over, multiplied by factor.
        velqor::PauliOperator t(velqor::cplx(w.real() * factor));
        for (const auto& [q, letter] : term)
            t = t * velqor::PauliOperator(std::string(1, letter) + std::to_string(q), 1.0);
        r += t;
    }
    return r;
}

velqor::PauliOperator normalised(const velqor::PauliOperator& h) {
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& [term, w] : h.terms())
        if (!term.empty()) {
            // Terms 2·Z0, −4·Z1 and constant 5 give mean 3 and factor 1/3, so the constant also
            // becomes 5/3.
            sum += std::fabs(w.real());
            ++count;
        }
    // No non-constant term, or all of them zero: nothing to scale by.
    if (count > 0 && sum > 0.0 && std::isfinite(sum)) return scaled(h, 1.0 / (sum / double(count)));
    return h;
}

}  // namespace castrel

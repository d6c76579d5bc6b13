// Solver core: energies of a small problem, the losses on a fixed table, the
// driver's rules (interpolation, bounds, starting angles, counts) and stopping
// a long simulation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alg/CASTREL/castrel/core.hpp"
#include "velqor/fusion.hpp"

using castrel::ZTerm;

namespace {

// 2 - Z0 Z2 + 0.5 Z1 + 3 Z0 Z1 Z2 (a duplicated index cancels: Z1 Z1 = 1)
const std::vector<ZTerm> kTerms = {{{}, 2.0}, {{0, 2}, -1.0}, {{1}, 0.5}, {{0, 1, 2}, 3.0}, {{1, 1}, 0.25}};

// Energy of a basis index by the term list: bit k set makes Z_k count as -1, otherwise +1. For
// index 5 (bits 0 and 2) this gives 2 - 1 + 0.5 + 3 + 0.25 = 4.75.
double brute(int index, bool with_constant) {
    double e = 0.0;
    for (const auto& t : kTerms) {
        // Any term with no indices is the constant and is left out on request.
        if (t.idx.empty() && !with_constant) continue;
        double s = 1.0;
        for (int k : t.idx) s *= ((index >> k) & 1) ? -1.0 : 1.0;
        e += s * t.coef;
    }
    return e;
}

// The n qubits of a fresh machine (addresses 0..n-1).
castrel::Qubits machine_qubits(int n) {
    // Each call makes its own machine, so qubits from two calls belong to different machines.
    velqor::QVM vm;
    vm.init();
    return velqor::refs_of(vm.alloc_qubits(n));
}

}  // namespace

TEST(Castrel, DiagonalEqualsTheEnergyOfEachSolution) {
    // terms across the low and high bits of 14 qubits, a repeated low mask and a
    // cancelling pair: every entry bit for bit the energy of its solution
    const int n = 14;
    // 14 qubits give 16384 entries. The terms reach bits 0 and 13, and index 7 repeats so that the
    // pair cancels.
    const std::vector<ZTerm> terms = {{{}, 0.1},       {{0, 13}, -1.3}, {{3}, 0.7},    {{12, 3}, 0.3},
                                      {{5, 9, 11}, 2.2}, {{13}, -0.9},   {{7, 7}, 0.45}, {{0, 12}, 1.0 / 3}};
    for (bool with_constant : {true, false}) {
        const std::vector<double> d = castrel::diagonal(terms, n, with_constant);
        ASSERT_EQ(d.size(), std::size_t(1) << n);
        // Without the constant, the first term, the only one with no indices, is dropped so that
        // both sides count the same terms.
        std::vector<ZTerm> counted(terms.begin() + (with_constant ? 0 : 1), terms.end());
        // Every 37th index is checked, and ASSERT_EQ demands the same bits, not nearness.
        for (std::size_t i = 0; i < d.size(); i += 37) {
            // Variable k reads bit k of i as 0 or 1.
            const double e = castrel::solution_energy(counted, [&](int k) { return double((i >> k) & 1); });
            ASSERT_EQ(d[i], e) << i;
        }
    }
}

TEST(Castrel, EnergiesOfASmallProblem) {
    for (bool with_constant : {true, false}) {
        const std::vector<double> d = castrel::diagonal(kTerms, 3, with_constant);
        ASSERT_EQ(d.size(), 8u);
        for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(d[i], brute(i, with_constant)) << i << with_constant;
    }
    // one solution, entries read through the caller's indexing (qubit k = x[k])
    const std::vector<double> d = castrel::diagonal(kTerms, 3, true);
    for (int i = 0; i < 8; ++i) {
        std::vector<int> asked;
        const double e = castrel::solution_energy(kTerms, [&](int k) {
            asked.push_back(k);
            return double((i >> k) & 1);
        });
        EXPECT_DOUBLE_EQ(e, d[i]) << i;
        // There is one request per index occurrence, in term order: {0, 2}, {1}, {0, 1, 2}, {1,
        // 1}. The constant asks nothing, and the repeated 1 is asked twice.
        EXPECT_EQ(asked, (std::vector<int>{0, 2, 1, 0, 1, 2, 1, 1})) << "term order";
    }
    // indices: negative ones count from the end; out of range is an IndexError
    std::vector<ZTerm> t = {{{-1, 0}, 1.0}};
    // -1 resolves to 2 for three variables, in place.
    castrel::resolve_indices(t, 3);
    EXPECT_EQ(t[0].idx, (std::vector<int>{2, 0}));
    EXPECT_TRUE(castrel::indices_within(t, 3));
    // Index 2 is outside two variables.
    EXPECT_FALSE(castrel::indices_within(t, 2));
    std::vector<ZTerm> bad = {{{3}, 1.0}};
    EXPECT_THROW(castrel::resolve_indices(bad, 3), velqor::IndexError);
}

TEST(Castrel, OperatorOfMonomialsAndNormalisation) {
    // 1 + 2 Z0 - 4 Z0 Z1 (Z1^2 = 1, so z0 z1^2 is Z0)
    const velqor::PauliOperator h = castrel::monomials_to_operator(
        {{{0, 0}, 1.0}, {{1, 2}, 2.0}, {{1, 1}, -4.0}});
    std::map<std::string, double> got;
    // Each monomial's list holds one exponent per variable: (0, 0) is the constant, (1, 2) is z0
    // z1^2 = Z0, and (1, 1) is Z0 Z1. The non-constant moduli 2 and 4 average 3, and the constant
    // is divided by 3 as well.
    const velqor::PauliOperator hn = castrel::normalised(h);
    for (const auto& [term, w] : hn.terms())
        got[velqor::PauliOperator::term_string(term)] = w.real();
    // mean modulus of the non-constant coefficients is 3: every coefficient / 3
    ASSERT_EQ(got.size(), 3u);
    EXPECT_DOUBLE_EQ(got[velqor::PauliOperator::term_string({})], 1.0 / 3);
    EXPECT_DOUBLE_EQ(got[velqor::PauliOperator::term_string({{0, 'Z'}})], 2.0 / 3);
    EXPECT_DOUBLE_EQ(got[velqor::PauliOperator::term_string({{0, 'Z'}, {1, 'Z'}})], -4.0 / 3);
    // only a constant: unchanged
    const velqor::PauliOperator c = castrel::monomials_to_operator({{{0}, 5.0}});
    const velqor::PauliOperator cn = castrel::normalised(c);
    ASSERT_EQ(cn.terms().size(), 1u);
    EXPECT_DOUBLE_EQ(cn.terms()[0].second.real(), 5.0);
    // a coefficient that is not finite is named as the caller wrote it
    try {
        // The third field is the caller's text. The first non-finite coefficient, the infinite
        // imaginary part, is named ahead of the NaN.
        castrel::monomials_to_operator({{{0}, 1.0, "1"}, {{1}, {0.0, HUGE_VAL}, "oo*I"}, {{2}, NAN, "nan"}});
        ADD_FAILURE() << "no error";
    } catch (const velqor::ValueError& e) {
        EXPECT_STREQ(e.what(), "the problem has a coefficient that is not a finite number: oo*I");
    }
    // p_1 + p_0 = I
    const auto sum = castrel::p_1("3") + castrel::p_0("3");
    for (const auto& [term, w] : sum.terms())
        EXPECT_DOUBLE_EQ(w.real(), term.empty() ? 1.0 : 0.0);
}

TEST(Castrel, LossesOnAFixedTable) {
    // weights in table order (exact in binary), with a tie between entries 1 and 3
    const std::vector<double> w = {0.125, 0.25, 0.375, 0.25};
    const std::vector<double> E = {5.0, -1.0, 2.0, 7.0};
    std::vector<std::size_t> asked;
    auto energy = [&](std::size_t j) {
        asked.push_back(j);
        return E[j];
    };
    // A weighted sum in table order: 0.625 - 0.25 + 0.75 + 1.75 = 2.875.
    EXPECT_DOUBLE_EQ(castrel::loss_default(w, energy), 2.875);
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3}));
    // CVaR: by descending weight (2, then 1 and 3 in table order, then 0); every energy asked
    struct Case {
        double alpha, want;
    };
    // CVaR takes weight in descending order until alpha is used up, without dividing by alpha. At
    // 0.5, 0.375 of E2 = 2 gives 0.75, then 0.125 of E1 = -1 gives -0.125. At 0.75, all 0.25 of E1
    // and then 0.125 of E3 = 7 follow. Alpha 1 equals the plain sum, and alpha 0 gives 0.
    for (const Case c : {Case{1.0, 2.875}, Case{0.5, 0.75 - 0.125}, Case{0.375, 0.75}, Case{0.75, 0.75 - 0.25 + 0.875},
                         Case{0.0, 0.0}}) {
        asked.clear();
        EXPECT_NEAR(castrel::loss_cvar(w, energy, c.alpha), c.want, 1e-12) << c.alpha;
        // Every energy is asked, even when alpha stops early.
        EXPECT_EQ(asked, (std::vector<std::size_t>{2, 1, 3, 0})) << c.alpha;
    }
    // Gibbs: -log sum w e^(-E/T)
    double sum = 0.0;
    for (std::size_t j = 0; j < w.size(); ++j) sum += w[j] * std::exp(-E[j] / 0.5);
    EXPECT_NEAR(castrel::loss_gibbs(w, energy, 0.5), -std::log(sum), 1e-12);
    // the (index, weight) form over energies by basis index gives the same
    const std::vector<std::pair<velqor::index_t, double>> table = {{3, 0.125}, {0, 0.25}, {1, 0.375}, {2, 0.25}};
    const std::vector<double> byIndex = {-1.0, 2.0, 7.0, 5.0};
    EXPECT_DOUBLE_EQ(castrel::loss_default(table, byIndex), castrel::loss_default(w, energy));
    EXPECT_DOUBLE_EQ(castrel::loss_cvar(table, byIndex, 0.5), castrel::loss_cvar(w, energy, 0.5));
    EXPECT_DOUBLE_EQ(castrel::loss_gibbs(table, byIndex, 0.5), castrel::loss_gibbs(w, energy, 0.5));
}

TEST(Castrel, EnergyTableFollowsTheCallersCache) {
    castrel::EnergyTable t;
    // reset installs the table's own energies for indices 0..3.
    t.reset({1.0, 2.0, 3.0, 4.0});
    std::map<velqor::index_t, double> cache = {{2, -30.0}};  // an entry the caller set
    int asked = 0;
    auto cached = [&](velqor::index_t i, double& v) {
        ++asked;
        auto it = cache.find(i);
        if (it == cache.end()) return false;
        v = it->second;
        return true;
    };
    auto store = [&](velqor::index_t i, double e) { cache[i] = e; };
    const std::vector<velqor::index_t> listed = {3, 2};
    // A listed sync asks the cache only for the listed indices. Index 2 takes the caller's -30,
    // and index 3, absent from the cache, has its own 4 stored.
    t.sync(&listed, cached, store);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(cache, (std::map<velqor::index_t, double>{{2, -30.0}, {3, 4.0}}));
    t.sync(nullptr, cached, store);  // only the two not yet seen
    EXPECT_EQ(asked, 4);
    // Indices 0 and 1 keep their own values, and index 2 keeps the cached -30.
    EXPECT_EQ(t.used(), (std::vector<double>{1.0, 2.0, -30.0, 4.0}));
    t.sync(nullptr, cached, store);  // all in step: nothing asked
    EXPECT_EQ(asked, 4);
    cache[0] = 10.0;  // changed behind the table: seen after forget()
    t.forget();
    t.sync(nullptr, cached, store);
    // forget makes all four indices unseen again, so four more requests follow and index 0 picks
    // up 10.
    EXPECT_EQ(asked, 8);
    EXPECT_EQ(t.used(), (std::vector<double>{10.0, 2.0, -30.0, 4.0}));
    // the named loss over the used values
    const std::vector<std::pair<velqor::index_t, double>> table = {{0, 0.5}, {2, 0.5}};
    // 0.5(10) + 0.5(-30) = -10. CVaR at 0.5 takes index 0 first on the tie: 0.5(10) = 5.
    EXPECT_DOUBLE_EQ(castrel::loss(castrel::Loss::Default, table, t.used(), 0.0), -10.0);
    EXPECT_DOUBLE_EQ(castrel::loss(castrel::Loss::CVaR, table, t.used(), 0.5), 5.0);
}

TEST(Castrel, LossParametersInRange) {
    for (double a : {0.0, 0.5, 1.0}) EXPECT_NO_THROW(castrel::check_alpha(a)) << a;
    // alpha must lie in [0, 1]; NaN and infinity are refused.
    for (double a : {-0.1, 1.5, double(NAN), HUGE_VAL}) EXPECT_THROW(castrel::check_alpha(a), velqor::ValueError) << a;
    for (double t : {1e-300, 0.5, 1.0}) EXPECT_NO_THROW(castrel::check_temperature(t)) << t;
    // The temperature must lie in (0, 1]: 1.01 and 0 fail, while 1e-300 passes.
    for (double t : {0.0, -1.0, 1.01, double(NAN)}) EXPECT_THROW(castrel::check_temperature(t), velqor::ValueError) << t;
}

TEST(Castrel, GibbsFreeEnergyWithoutOverflow) {
    // Pairs are (weight, energy).
    const std::vector<std::pair<double, double>> w = {{0.25, -1.0}, {0.0, -5.0}, {0.75, 2.0}};
    // moderate temperature: the plain formula
    const double plain = -std::log(0.25 * std::exp(1.0 / 0.5) + 0.75 * std::exp(-2.0 / 0.5));
    EXPECT_NEAR(castrel::gibbs_free_energy(w, 0.5), plain, 1e-12);
    // tiny temperatures: -log(p e^(-Emin/T)) = Emin/T - log p, outcomes of weight 0 left out
    for (double t : {1e-5, 1e-300}) {
        const double got = castrel::gibbs_free_energy(w, t);
        ASSERT_TRUE(std::isfinite(got)) << t;
        EXPECT_NEAR(got, -1.0 / t - std::log(0.25), 1e-12 / t) << t;
    }
    // An empty list sums to 0, and -log 0 is +infinity.
    EXPECT_EQ(castrel::gibbs_free_energy({}, 0.5), HUGE_VAL);  // -log 0
    const std::vector<std::pair<velqor::index_t, double>> table = {{0, 0.25}, {2, 0.75}};
    // Index 1's energy -5 is absent from the table, so it drops out as the zero weight did above.
    EXPECT_NEAR(castrel::loss_gibbs(table, {-1.0, -5.0, 2.0}, 0.5), plain, 1e-12);
}

TEST(Castrel, Interpolation) {
    struct Case {
        std::vector<double> pm, want;
    };
    // p layers come in as 2p angles and leave as 2p + 2: 2 in and 4 out, 4 in and 6 out, 6 in and
    // 8 out.
    for (const Case& c : {Case{{0.4, 0.8}, {0.4, 0.2, 0.4, 0.8}},
                          Case{{0.1, 0.2, 0.2, 0.1}, {0.1, 0.15, 0.25, 0.2, 0.15, 0.05}},
                          Case{{0.1, 0.2, 0.3, 0.3, 0.2, 0.1},
                               {0.1, 0.162623, 0.266667, 0.304044, 0.3, 0.237377, 0.133333, 0.095956}}}) {
        std::vector<std::string> warned;
        const std::vector<double> got =
            castrel::parameter_interpolate(c.pm, [&](const char* text) { warned.push_back(text); });
        // one layer only: the one-element warning
        const std::vector<std::string> one = {velqor::message(velqor::Err::CastrelOneElementInterp)};
        EXPECT_EQ(warned, c.pm.size() == 2 ? one : std::vector<std::string>{});
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6) << c.pm.size() << " " << i;
    }
    // Empty, single and odd-length lists and non-finite angles are refused.
    for (const std::vector<double>& bad :
         {std::vector<double>{}, {0.1}, {0.1, 0.2, 0.3}, {NAN, 1.0}, {0.1, 0.2, 0.3, -HUGE_VAL}})
        EXPECT_THROW(castrel::parameter_interpolate(bad), velqor::ValueError) << bad.size();
    // a polynomial of degree < p is reproduced exactly at any point
    const std::vector<double> xs = castrel::interp_nodes(4), at = {-0.7, 0.0, 0.3, 1.0};
    std::vector<double> ys;
    for (double x : xs) ys.push_back(2 * x * x * x - x + 1);
    const std::vector<double> got = castrel::barycentric(xs, ys, at);
    for (std::size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(got[i], 2 * std::pow(at[i], 3) - at[i] + 1, 1e-12);
    // The nodes start at 1, and the middle one is 0.
    EXPECT_DOUBLE_EQ(xs[0], 1.0);
    EXPECT_NEAR(xs[2], 0.0, 1e-15);
}

TEST(Castrel, BoundsAndStartingAngles) {
    using castrel::BoundsUse;
    // With 3 layers, one bound pair is repeated, 3 pairs are used whole and 5 give a prefix. A
    // count of 2 or 0 fails unless bounds are switched off.
    EXPECT_EQ(castrel::bounds_use(3, 1), BoundsUse::Repeat);
    EXPECT_EQ(castrel::bounds_use(3, 3), BoundsUse::Whole);
    EXPECT_EQ(castrel::bounds_use(3, 5), BoundsUse::Prefix);
    EXPECT_EQ(castrel::bounds_use(1, 1), BoundsUse::Repeat);
    EXPECT_THROW(castrel::bounds_use(3, 2), velqor::ValueError);
    EXPECT_THROW(castrel::bounds_use(3, 0), velqor::ValueError);
    EXPECT_EQ(castrel::bounds_use(3, 0, false), BoundsUse::Unbounded);
    using castrel::StartFrom;
    // Without given angles the angles are drawn. An equal layer count uses the given ones as they
    // are, and any other count fits them.
    EXPECT_EQ(castrel::start_from(false, 0, 2), StartFrom::Random);
    EXPECT_EQ(castrel::start_from(true, 2, 2), StartFrom::Given);
    EXPECT_EQ(castrel::start_from(true, 3, 2), StartFrom::Fitted);
    EXPECT_EQ(castrel::start_from(true, 1, 2), StartFrom::Fitted);

    int draws = 0;
    auto random = [&](long long k) {
        ++draws;
        return std::vector<double>(std::size_t(k), draws * 100.0);
    };
    const std::vector<double> a = {10, 11, 12, 13, 14, 15};
    // Six angles are 3 gammas then 3 betas, and two layers keep 10, 11 and 13, 14. Of five angles
    // the trailing one is dropped, leaving gammas 10, 11 and betas 12, 13.
    EXPECT_EQ(castrel::fit_angles(a, 2, random), (std::vector<double>{10, 11, 13, 14}));
    EXPECT_EQ(castrel::fit_angles({10, 11, 12, 13, 14}, 2, random), (std::vector<double>{10, 11, 12, 13}));
    // Truncation draws nothing.
    EXPECT_EQ(draws, 0);
    // missing layers drawn at random, gammas first; a trailing odd entry dropped
    EXPECT_EQ(castrel::fit_angles({10, 11, 12}, 3, random), (std::vector<double>{10, 100, 100, 11, 200, 200}));
    // [10, 11, 12] loses 12, leaving gamma 10 and beta 11. The first draw (the 100s) fills two
    // gammas, and the second (the 200s) fills two betas.
    EXPECT_EQ(draws, 2);

    EXPECT_EQ(castrel::layer_count(5, false, "5"), 5);
    // 2^31 layers and a flagged overflow are refused.
    EXPECT_THROW(castrel::layer_count(1LL << 31, false, "x"), velqor::ValueError);
    EXPECT_THROW(castrel::layer_count(0, true, "x"), velqor::ValueError);
    // kMaxShots is the largest count accepted.
    EXPECT_EQ(castrel::shot_count(velqor::QVM::kMaxShots, false, ""), velqor::QVM::kMaxShots);
    EXPECT_THROW(castrel::shot_count(velqor::QVM::kMaxShots + 1, false, ""), velqor::ValueError);
}

TEST(Castrel, GrowLayersDriver) {
    std::vector<long long> steps;
    int last = 0;
    // step runs for each count from start up to final - 1, and then last runs once.
    castrel::grow_layers(2, 5, [&](long long l) { steps.push_back(l); }, [&] { ++last; });
    EXPECT_EQ(steps, (std::vector<long long>{2, 3, 4}));
    EXPECT_EQ(last, 1);
    // A start of 0, or a start not below final, is refused.
    for (auto [s, f] : {std::pair<long long, long long>{0, 3}, {3, 3}, {4, 3}})
        EXPECT_THROW(castrel::grow_layers(s, f, [](long long) {}, [] {}), velqor::ValueError) << s << f;
}

TEST(Castrel, FastSimulationMatchesTheLayeredCircuit) {
    // the diagonal phase equals the layer's CNOT/RZ gates: same final state
    const int n = 3;
    const castrel::Qubits q = machine_qubits(n);
    const std::vector<double> g = {0.3, -0.7}, b = {0.4, 1.1};
    const std::vector<ZTerm> terms(kTerms.begin(), kTerms.end() - 1);  // gates need distinct qubits
    // The fast path applies the diagonal, without the constant, as phases in each layer.
    const velqor::StateVector fast = castrel::simulate_default(n, castrel::diagonal(terms, n, false), g, b, 2);
    velqor::StateVector slow(n);
    velqor::QCircuit c = castrel::layered_circuit(terms, q, g, b, 2);
    velqor::run_ops(slow, c.ops());
    // the circuit a default run stands for: the same gates, on a released machine's qubits
    const velqor::QCircuit standing = castrel::default_circuit(terms, n, g, b, 2);
    ASSERT_EQ(standing.size(), c.size());
    for (std::size_t i = 0; i < c.size(); ++i) {
        const velqor::Op &x = standing.ops()[i], &y = c.ops()[i];
        EXPECT_TRUE(x.kind == y.kind && x.qubits == y.qubits && x.params == y.params) << i;
        // Both circuits have the same gates, but every op of default_circuit carries one known
        // owner that differs from q's machine.
        EXPECT_TRUE(x.owner.known() && x.owner == standing.ops()[0].owner && x.owner != y.owner) << i;
    }
    // equal up to the global phase of the constant term: compare |<fast|slow>| = 1
    velqor::cplx dot = 0.0;
    for (velqor::index_t i = 0; i < fast.size(); ++i) dot += std::conj(fast.data()[i]) * slow.data()[i];
    // The constant adds only a global phase, so the overlap's modulus is compared to 1.
    EXPECT_NEAR(std::abs(dot), 1.0, 1e-12);
    // terms on at most two qubits: the layer as one factor per term, the same state
    // as by the diagonal up to the global phase
    const std::vector<ZTerm> pairs = {{{}, 2.0}, {{0, 2}, -1.0}, {{1}, 0.5}, {{2, 1}, 0.7}, {{1, 1}, 0.25}};
    const castrel::PhaseLayer factors = castrel::PhaseLayer::of(pairs, n);
    // Terms on at most two qubits, including Z2 Z1 and the cancelling Z1 Z1, become per-term
    // factors, and no diagonal is kept.
    ASSERT_TRUE(factors.cost_diagonal.empty());
    const velqor::StateVector by_factors = castrel::simulate_default(n, factors, g, b, 2);
    const velqor::StateVector by_diagonal = castrel::simulate_default(n, castrel::diagonal(pairs, n, false), g, b, 2);
    dot = 0.0;
    for (velqor::index_t i = 0; i < fast.size(); ++i) dot += std::conj(by_diagonal.data()[i]) * by_factors.data()[i];
    EXPECT_NEAR(std::abs(dot), 1.0, 1e-12);
    // a term on three qubits: the layer keeps the diagonal
    EXPECT_FALSE(castrel::PhaseLayer::of({ZTerm{{0, 1, 2}, 0.5}}, n).cost_diagonal.empty());
    // one run: exact probabilities of that state, or shot counts
    const castrel::Outcome exact = castrel::run_default(n, castrel::diagonal(terms, n, false), g, b, 2, -1);
    ASSERT_TRUE(exact.exact);
    for (velqor::index_t i = 0; i < fast.size(); ++i) EXPECT_NEAR(exact.probs[i], std::norm(fast.data()[i]), 1e-12);
    const castrel::Outcome shots = castrel::run_default(n, castrel::diagonal(terms, n, false), g, b, 2, 500);
    ASSERT_FALSE(shots.exact);
    long long total = 0;
    for (const auto& [k, c] : shots.counts) total += c;
    // The shot counts add up to the 500 requested.
    EXPECT_EQ(total, 500);
    // angle vectors: long enough and finite
    EXPECT_NO_THROW(castrel::check_angles(g, b, 2));
    // Betas shorter than the two layers raise an IndexError.
    EXPECT_THROW(castrel::check_angles(g, {0.1}, 2), velqor::IndexError);
    try {
        castrel::check_angles({0.1, -HUGE_VAL}, b, 2);
        ADD_FAILURE() << "no error";
    } catch (const velqor::ValueError& e) {
        // The non-finite value is shown as -inf.
        EXPECT_STREQ(e.what(), "gammas must be finite numbers, got -inf");
    }
    // the per-term phase circuit: closing identities on every address, constant summed
    const castrel::Qubits r = machine_qubits(10);
    // The constants 1.5 and -0.5 sum to 1. The term on r[7], r[4] becomes CNOT(7, 4), RZ(2 * 2.0 *
    // 0.25 = 1), CNOT, and then an identity follows on each of addresses 4, 7 and 9.
    auto [pc, constant] =
        castrel::phase_circuit({{{}, 1.5}, {{r[7], r[4]}, 2.0}, {{}, -0.5}}, {r[4], r[7], r[9]}, 0.25);
    EXPECT_DOUBLE_EQ(constant, 1.0);
    ASSERT_EQ(pc.ops().size(), 3u + 3u);  // CNOT, RZ, CNOT, then I on 4, 7, 9
    EXPECT_EQ(pc.ops()[1].kind, velqor::GateKind::RZ);
    EXPECT_DOUBLE_EQ(pc.ops()[1].params[0], 2 * 2.0 * 0.25);
    EXPECT_EQ(pc.ops()[0].qubits, (std::vector<int>{7, 4}));
    // Every op belongs to r's machine.
    for (const velqor::Op& op : pc.ops()) EXPECT_EQ(op.owner, r[0].owner());
}

TEST(Castrel, LongSimulationStopsOnInterrupt) {
    // A static, so the capture-less hook lambda can reach it.
    static std::atomic<int> calls{0};
    // the engine asks the hook at most every few milliseconds: stop at the first question
    velqor::set_interrupt_hook([] { return ++calls > 0; });
    const int n = 3;
    std::vector<double> D(8, 1.0), g(1000, 0.1), b(1000, 0.2);
    // A thousand layers run long enough for the hook to be asked, and its true answer throws
    // Interrupted.
    EXPECT_THROW(castrel::simulate_default(n, D, g, b, 1000), velqor::Interrupted);
    // With the hook cleared, a three-layer run completes.
    velqor::set_interrupt_hook(nullptr);
    EXPECT_NO_THROW(castrel::simulate_default(n, D, g, b, 3));
}

TEST(Castrel, CallersCircuitOnAFreshMachine) {
    // the layered circuit built through the hook gives the fast simulation's outcome
    const int n = 3;
    const std::vector<double> g = {0.3, -0.7}, b = {0.4, 1.1};
    const std::vector<ZTerm> terms(kTerms.begin(), kTerms.end() - 1);
    std::vector<std::string> order;
    castrel::CircuitHooks hooks;
    // build receives the fresh machine's qubits and returns the program to run.
    hooks.build = [&](const std::vector<velqor::Qubit>& qs) {
        order.push_back("build");
        velqor::QProg p;
        p.append(castrel::layered_circuit(terms, velqor::refs_of(qs), g, b, 2));
        return p;
    };
    long long shots = -1;
    hooks.shots = [&] {
        order.push_back("shots");
        return shots;
    };
    int detached = 0;
    // detached runs the work it is given; here it runs at once on the calling thread.
    hooks.detached = [&](const std::function<void()>& work) {
        ++detached;
        work();
    };
    const castrel::Outcome exact = castrel::run_circuit(n, hooks);
    const castrel::Outcome fast = castrel::run_default(n, castrel::diagonal(terms, n, false), g, b, 2, -1);
    ASSERT_TRUE(exact.exact);
    ASSERT_EQ(exact.probs.size(), fast.probs.size());
    // The circuit run matches run_default's exact probabilities entry by entry.
    for (std::size_t i = 0; i < fast.probs.size(); ++i) EXPECT_NEAR(exact.probs[i], fast.probs[i], 1e-12) << i;
    EXPECT_EQ(order, (std::vector<std::string>{"build", "shots"}));  // shots checked once the circuit is built
    EXPECT_EQ(detached, 1);

    // shots: every qubit measured into its own bit, counts add up, outcomes of the exact table only
    shots = 400;
    const castrel::Outcome counted = castrel::run_circuit(n, hooks);
    ASSERT_FALSE(counted.exact);
    long long total = 0;
    for (const auto& [k, c] : counted.counts) {
        total += c;
        // Every sampled outcome has a nonzero exact probability.
        EXPECT_GT(fast.probs[k], 1e-12) << k;
    }
    EXPECT_EQ(total, 400);
    // The weights are the counts over 400 and sum to 1.
    const auto weights = castrel::outcome_weights(counted, 400.0);
    ASSERT_EQ(weights.size(), counted.counts.size());
    double sum = 0.0;
    for (const auto& [k, w] : weights) sum += w;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // For an exact outcome every index appears, in index order, with its probability.
    const auto all = castrel::outcome_weights(exact, 1.0);
    ASSERT_EQ(all.size(), std::size_t(1) << n);
    EXPECT_EQ(all[5].first, 5u);
    EXPECT_DOUBLE_EQ(all[5].second, exact.probs[5]);

    // a builder's error passes through (and the machine is released: a second run works)
    castrel::CircuitHooks failing = hooks;
    failing.build = [](const std::vector<velqor::Qubit>&) -> velqor::QProg { throw velqor::TypeError("no circuit"); };
    EXPECT_THROW(castrel::run_circuit(n, failing), velqor::TypeError);
    // a circuit built on another machine's qubits is refused by the run's machine
    castrel::CircuitHooks foreign = hooks;
    foreign.build = [&](const std::vector<velqor::Qubit>&) {
        velqor::QProg p;
        p.append(castrel::layered_circuit(terms, machine_qubits(n), g, b, 2));
        return p;
    };
    // Qubits from another machine inside the program are refused.
    EXPECT_THROW(castrel::run_circuit(n, foreign), velqor::ValueError);
    shots = -1;
    // After both failures, the same hooks run again without error.
    EXPECT_NO_THROW(castrel::run_circuit(n, hooks));
}

TEST(Castrel, ArgumentRules) {
    struct ShotsCase {
        bool exact, positive;
        long long value;
        bool overflow;
        long long want;  // 0: ValueError
    };
    const long long most = velqor::QVM::kMaxShots;
    // want 0 marks a ValueError. An exact request gives -1 without reading the count. A positive
    // request passes the count through shot_count, which refuses kMaxShots + 1 and a flagged
    // overflow. A request that is neither exact nor positive is refused.
    for (const ShotsCase& c : std::vector<ShotsCase>{{true, false, 0, false, -1},
                                                     {false, true, 7, false, 7},
                                                     {false, true, most, false, most},
                                                     {false, true, most + 1, false, 0},
                                                     {false, true, 0, true, 0},
                                                     {false, false, 0, false, 0}}) {
        int asked = 0;
        auto count = [&] {
            ++asked;
            return castrel::shot_count(c.value, c.overflow, "N");
        };
        if (c.want)
            EXPECT_EQ(castrel::shots_request(c.exact, c.positive, count, "N"), c.want);
        else
            EXPECT_THROW(castrel::shots_request(c.exact, c.positive, count, "N"), velqor::ValueError);
        EXPECT_EQ(asked, c.positive ? 1 : 0);  // the count is read only for a positive request
    }
    // Returns the thrown message, or an empty string when nothing throws.
    auto text = [](auto f) -> std::string {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    };
    // The message carries the caller's text, here "0".
    EXPECT_EQ(text([] { castrel::shots_request(false, false, nullptr, "0"); }), "Invalid shots number: 0");
    EXPECT_EQ(text([] { castrel::check_coefficient(-HUGE_VAL); }),
              "the cost operator has a coefficient that is not a finite number (-inf)");
    EXPECT_EQ(text([] { castrel::check_coefficient(std::nan("")); }),
              "the cost operator has a coefficient that is not a finite number (nan)");
    EXPECT_NO_THROW(castrel::check_coefficient(-2.5));
    // The qubit label and the letter appear as given.
    EXPECT_EQ(text([] { castrel::check_z_factor(false, "3", "X"); }),
              "only Pauli-Z operators can be used as cost operators; the term on qubit 3 holds the letter X");
    EXPECT_NO_THROW(castrel::check_z_factor(true, "0", "Z"));
    EXPECT_EQ(text([] { castrel::check_solution_length(4, 3); }),
              "the solution has 4 entries for a problem of 3 variables");
    EXPECT_THROW(castrel::check_solution_length(4, 3), velqor::IndexError);
    EXPECT_NO_THROW(castrel::check_solution_length(3, 3));
    EXPECT_THROW(castrel::check_dimension(-1), velqor::ValueError);
    // 200 qubits exceed memory, and -1 is no size at all.
    EXPECT_THROW(castrel::check_dimension(200), velqor::MemoryError);
    try {
        // The byte count for n qubits is given as 2^(n + 4), written as a power.
        castrel::check_dimension(3000000);
        ADD_FAILURE() << "no error";
    } catch (const velqor::MemoryError& e) {
        EXPECT_NE(std::string(e.what()).find("a state of 3000000 qubits needs 2^3000004 bytes"), std::string::npos);
    }
    // Zero qubits pass.
    EXPECT_NO_THROW(castrel::check_dimension(0));
}

TEST(Castrel, BulkEnergiesChunkByChunk) {
    // n = 17: two chunks; the evaluation sees each outcome's bits and writes its energy
    const int n = 17;
    std::vector<velqor::index_t> starts;
    // Each chunk call gets its first index and its length and fills out. bit_column writes bit v
    // of each index in the chunk.
    auto evaluate = [&](velqor::index_t start, velqor::index_t count, double* out) {
        starts.push_back(start);
        std::vector<std::vector<long long>> bits(n, std::vector<long long>(count));
        for (int v = 0; v < n; ++v) castrel::bit_column(start, count, v, bits[v].data());
        for (velqor::index_t i = 0; i < count; ++i) {
            double e = 0.0;
            // The energy is the sum of v + 1 over the set bits: index 5 (bits 0 and 2) gives 1 + 3
            // = 4.
            for (int v = 0; v < n; ++v) e += double(bits[v][i]) * double(v + 1);
            out[i] = e;
        }
        return true;
    };
    std::vector<double> E;
    ASSERT_TRUE(castrel::bulk_energies(n, evaluate, E));
    // 2^17 = 131072 outcomes take two calls, one at 0 and one at kEnergyChunk.
    EXPECT_EQ(starts, (std::vector<velqor::index_t>{0, castrel::kEnergyChunk}));
    ASSERT_EQ(E.size(), std::size_t(1) << n);
    for (velqor::index_t i : {velqor::index_t(0), velqor::index_t(5), velqor::index_t(70000), (velqor::index_t(1) << n) - 1}) {
        double want = 0.0;
        for (int v = 0; v < n; ++v) want += double((i >> v) & 1) * double(v + 1);
        EXPECT_DOUBLE_EQ(E[i], want) << i;
    }
    // a small problem is one chunk; a refusal leaves no table
    starts.clear();
    ASSERT_TRUE(castrel::bulk_energies(2, evaluate, E));
    // With two variables, index 3 has bits 0 and 1, so 1 + 2 = 3.
    EXPECT_EQ(E, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_FALSE(castrel::bulk_energies(3, [](velqor::index_t, velqor::index_t, double*) { return false; }, E));
    EXPECT_TRUE(E.empty());
}

TEST(Castrel, LayeredCircuitThroughTheHooks) {
    // the steps in the order a caller's methods see them; no layer for a count <= 0
    for (long long layers : {3LL, 0LL, -2LL}) {
        std::vector<std::string> steps;
        castrel::LayerHooks hooks;
        hooks.init = [&] { steps.push_back("init"); };
        hooks.layers = [&] {
            steps.push_back("count");
            return layers;
        };
        hooks.phase = [&](long long i) { steps.push_back("phase" + std::to_string(i)); };
        hooks.mixer = [&](long long i) { steps.push_back("mixer" + std::to_string(i)); };
        castrel::build_layers(hooks);
        // init and the count come first, then phase i and mixer i alternate for each i below the
        // count.
        std::vector<std::string> want = {"init", "count"};
        for (long long i = 0; i < layers; ++i) {
            want.push_back("phase" + std::to_string(i));
            want.push_back("mixer" + std::to_string(i));
        }
        EXPECT_EQ(steps, want) << layers;
    }
    // the hooks building the default gates give the default layered circuit
    const std::vector<ZTerm> terms(kTerms.begin(), kTerms.end() - 1);
    const castrel::Qubits q = machine_qubits(3);
    const std::vector<double> g = {0.3, -0.7}, b = {0.4, 1.1};
    velqor::QCircuit c;
    castrel::LayerHooks hooks;
    // H on every qubit, the phase for gamma i and RX(-2 beta i) rebuild layered_circuit gate for
    // gate.
    hooks.init = [&] {
        for (const auto& k : q) c.append(velqor::make_gate(velqor::GateKind::H, {k}));
    };
    hooks.layers = [] { return 2LL; };
    hooks.phase = [&](long long i) { castrel::append_phase(c, terms, q, g[std::size_t(i)]); };
    hooks.mixer = [&](long long i) {
        for (const auto& k : q) c.append(velqor::make_gate(velqor::GateKind::RX, {k}, {-2.0 * b[std::size_t(i)]}));
    };
    castrel::build_layers(hooks);
    const velqor::QCircuit want = castrel::layered_circuit(terms, q, g, b, 2);
    ASSERT_EQ(c.ops().size(), want.ops().size());
    for (std::size_t i = 0; i < c.ops().size(); ++i) {
        EXPECT_EQ(c.ops()[i].kind, want.ops()[i].kind) << i;
        // Kinds and parameters are compared, but qubits are not.
        EXPECT_EQ(c.ops()[i].params, want.ops()[i].params) << i;
    }
}

TEST(Castrel, LossOfOneRun) {
    castrel::EnergyTable t;
    t.reset({1.0, 2.0, 3.0, 4.0});
    std::map<velqor::index_t, double> cache = {{1, -6.0}};  // the caller's own value wins
    auto cached = [&](velqor::index_t i, double& v) {
        auto it = cache.find(i);
        if (it == cache.end()) return false;
        v = it->second;
        return true;
    };
    auto store = [&](velqor::index_t i, double e) { cache[i] = e; };
    std::vector<std::vector<velqor::index_t>> synced;
    // Records what each sync was given, with {99} standing for a null list, then syncs the table.
    auto sync = [&](const std::vector<velqor::index_t>* listed) {
        synced.push_back(listed ? *listed : std::vector<velqor::index_t>{99});
        t.sync(listed, cached, store);
    };
    // sampled: counts over the shots, only the sampled outcomes synced
    castrel::Outcome counted;
    counted.exact = false;
    counted.counts = {{1, 30}, {3, 10}};
    int detached = 0;
    auto run = [&](const std::function<void()>& work) {
        ++detached;
        work();
    };
    // 30 and 10 of 40 shots give weights 0.75 and 0.25. Index 1 takes the cached -6 and index 3
    // its own 4: -4.5 + 1 = -3.5.
    EXPECT_DOUBLE_EQ(castrel::outcome_loss(counted, 40.0, castrel::Loss::Default, 0.0, t, sync, run),
                     0.75 * -6.0 + 0.25 * 4.0);
    // There is one sync listing only the sampled indices, and the work goes once through run.
    EXPECT_EQ(synced, (std::vector<std::vector<velqor::index_t>>{{1, 3}}));
    EXPECT_EQ(detached, 1);
    // exact: every outcome synced, the named loss over the probabilities
    castrel::Outcome exact;
    exact.probs = {0.1, 0.2, 0.3, 0.4};
    const std::vector<std::pair<velqor::index_t, double>> all = {{0, 0.1}, {1, 0.2}, {2, 0.3}, {3, 0.4}};
    const double want = castrel::loss(castrel::Loss::Gibbs, all, {1.0, -6.0, 3.0, 4.0}, 0.5);
    // The exact outcome is scored without a run callback. Its sync gets a null list, so every
    // index is brought in step.
    EXPECT_DOUBLE_EQ(castrel::outcome_loss(exact, 1.0, castrel::Loss::Gibbs, 0.5, t, sync), want);
    EXPECT_EQ(synced.back(), (std::vector<velqor::index_t>{99}));
    // The cached -6 replaced index 1's own 2.
    EXPECT_EQ(t.used(), (std::vector<double>{1.0, -6.0, 3.0, 4.0}));
}

// ---------------------------------------------------------------- drivers over the host's values

namespace {
// Angles as text, so each test sees which step made them.
castrel::StartSteps<std::string> start_steps(long long layer, const std::vector<double>* given,
                                             std::vector<std::string>& log) {
    // Angles are text naming the step that made them. set_layer logs "layer", and the given layer
    // count is half the given list.
    castrel::StartSteps<std::string> s;
    s.layer_ok = layer > 0;
    s.type = [] { return castrel::OptimizeType::Default; };
    s.layers = [=] { return layer; };
    s.set_layer = [&log] { log.push_back("layer"); };
    s.given = [=] { return given != nullptr; };
    s.given_layers = [=] { return (long long)given->size() / 2; };
    // A given layer count is below the target only when it is smaller.
    s.below = [=](long long p) { return p < layer; };
    s.as_given = [] { return std::string("given"); };
    s.random = [](long long k) { return "random " + std::to_string(k); };
    s.head = [](long long k) { return "head " + std::to_string(k); };
    s.fitted = [](long long L) { return "fitted " + std::to_string(L); };
    return s;
}
}  // namespace

TEST(Castrel, StartingAnglesByOptimizeType) {
    using castrel::OptimizeType;
    struct Case {
        OptimizeType type;
        long long layer;
        std::vector<double> given;
        bool has_given;
        std::string angles;
        std::optional<long long> start;
    };
    const std::vector<double> four = {1, 2, 3, 4}, five = {1, 2, 3, 4, 5}, two = {1, 2};
    // Without given angles, three layers draw 6. Four or five given for two layers give the head
    // of 4, the fifth being a trailing entry. Four given for one layer and two for three are
    // fitted. Interp takes the given angles and starts from their 2 layers.
    for (const Case& c : {Case{OptimizeType::Default, 3, {}, false, "random 6", {}},
                          Case{OptimizeType::Default, 2, four, true, "head 4", {}},
                          Case{OptimizeType::Default, 2, five, true, "head 4", {}},
                          Case{OptimizeType::Default, 1, four, true, "fitted 1", {}},
                          Case{OptimizeType::Default, 3, two, true, "fitted 3", {}},
                          Case{OptimizeType::Interp, 3, four, true, "given", 2}}) {
        std::vector<std::string> log;
        auto s = start_steps(c.layer, c.has_given ? &c.given : nullptr, log);
        s.type = [&] { return c.type; };
        const auto got = castrel::starting_angles(s);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->angles, c.angles);
        EXPECT_EQ(got->start_layer, c.start);
        // The layer is set exactly once in each case.
        EXPECT_EQ(log, std::vector<std::string>{"layer"});
    }
    std::vector<std::string> log;
    auto other = start_steps(2, nullptr, log);
    other.type = [] { return OptimizeType::Other; };
    // OptimizeType::Other yields no starting angles.
    EXPECT_FALSE(castrel::starting_angles(other).has_value());
    // refusals, each before the layer is set
    auto bad_layer = start_steps(0, nullptr, log);
    auto no_init = start_steps(2, nullptr, log);
    no_init.type = [] { return OptimizeType::Interp; };
    auto too_many = start_steps(2, &four, log);
    too_many.type = [] { return OptimizeType::Interp; };
    // Layer 0, and Interp without given angles, are refused.
    for (const auto* s : {&bad_layer, &no_init}) EXPECT_THROW(castrel::starting_angles(*s), velqor::ValueError);
    // start angles to be made (drawn or fitted) for more layers than memory holds
    const std::vector<double> one_layer = {1, 2};
    for (const std::vector<double>* given : {static_cast<const std::vector<double>*>(nullptr), &one_layer}) {
        auto huge = start_steps(castrel::kMaxLayers, given, log);
        huge.qubits = [] { return 20LL; };
        // kMaxLayers layers on 20 qubits are refused for memory, whether the angles are drawn or
        // fitted from one given layer.
        EXPECT_THROW(castrel::starting_angles(huge), velqor::MemoryError);
    }
    // None of the refusals reached set_layer.
    EXPECT_TRUE(log.empty());
    try {
        // Interp needs fewer given layers than the target, so 2 given for 2 layers fails.
        castrel::starting_angles(too_many);
        ADD_FAILURE() << "no error";
    } catch (const velqor::ValueError& e) {
        EXPECT_EQ(e.what(), velqor::message(velqor::Err::CastrelInterpInitSize));
    }
}

TEST(Castrel, LossEvaluationTakesTheFastPathOnlyWhenItMay) {
    struct Case {
        bool own;
        long long qubits;
        bool bulk;
        int kind;
        std::string want;  // the path's steps in order
    };
    // Own steps on 3 qubits simulate and score the outcome, and kind 1 first asks its parameter.
    // On 31 qubits, or without own steps, the table and the method score instead. A failed
    // bulk_energies also falls back to the table. Kind -1 fails after the first step.
    for (const Case& c : {Case{true, 3, true, 0, "simulate score counted"},
                          Case{true, 3, true, 1, "simulate param score counted"},
                          Case{false, 3, true, 0, "table method counted"},
                          Case{true, 3, false, 2, "bulk table method counted"},
                          Case{true, 31, true, 0, "table method counted"},
                          Case{true, 3, true, -1, "simulate !"},
                          Case{false, 3, true, -1, "table !"}}) {
        std::string log;
        castrel::LossSteps<double> s;
        s.kind = c.kind;
        s.own_steps = [&] { return c.own; };
        s.qubits = [&] { return c.qubits; };
        s.bulk_energies = [&](int) {
            if (!c.bulk) log += "bulk ";
            return c.bulk;
        };
        s.table = [&] {
            log += "table ";
            return 0.0;
        };
        s.score = [&](int, const double&) {
            log += "method ";
            return 2.0;
        };
        s.simulate = [&] {
            log += "simulate ";
            return castrel::Outcome{};
        };
        s.parameter = [&](castrel::Loss) {
            log += "param ";
            return 0.5;
        };
        s.score_outcome = [&](const castrel::Outcome&, castrel::Loss, double) {
            log += "score ";
            return 1.0;
        };
        s.value = [](double v) { return v; };
        s.counted = [&] { log += "counted"; };
        try {
            const double v = castrel::evaluate_loss(s);
            // The method path returns 2, and the scored outcome returns 1.
            EXPECT_EQ(v, c.want.rfind("method") != std::string::npos ? 2.0 : 1.0);
        } catch (const velqor::ValueError& e) {
            EXPECT_EQ(e.what(), velqor::message(velqor::Err::CastrelBadLossType));
            log += "!";
        }
        // counted runs only after a value has been found.
        EXPECT_EQ(log, c.want) << c.own << c.qubits << c.bulk << c.kind;
    }
}

TEST(Castrel, SolveAsksItsStepsInOrder) {
    for (bool at_once : {true, false}) {
        std::string log;
        castrel::SolveSteps<std::string> s;
        s.record = [&] { log += "record "; };
        s.start = [&] {
            log += "start ";
            return std::optional<std::pair<std::string, std::string>>({"a0", "s"});
        };
        s.all_at_once = [&] { return at_once; };
        // Each step appends to the log through the comma operator and returns its changed text.
        s.optimize = [&](const std::string& a) { return log += "optimize ", a + "+o"; };
        s.grow = [&](const std::string& a, const std::string& st) { return log += "grow ", a + "+g" + st; };
        s.distribution = [&](const std::string& a) { return log += "dist ", "d(" + a + ")"; };
        s.loss = [&](const std::string& a) { return log += "loss ", "l(" + a + ")"; };
        s.by_weight = [&](const std::string& d) { return log += "sort", "sorted " + d; };
        // The order is record, start, then optimize or grow with the start's second part, then
        // distribution, loss and sorting by weight.
        const auto r = castrel::solve(s);
        const std::string angles = at_once ? "a0+o" : "a0+gs";
        EXPECT_EQ(r.angles, angles);
        EXPECT_EQ(r.distribution, "sorted d(" + angles + ")");
        EXPECT_EQ(r.loss, "l(" + angles + ")");
        EXPECT_EQ(log, std::string("record start ") + (at_once ? "optimize" : "grow") + " dist loss sort");
        // With no starting angles, solve refuses.
        s.start = [] { return std::optional<std::pair<std::string, std::string>>(); };
        EXPECT_THROW(castrel::solve(s), velqor::ValueError);
    }
}

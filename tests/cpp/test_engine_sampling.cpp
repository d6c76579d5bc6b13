// Probabilities, marginals and collapse of a state, and the sampler of counts
// (also through the machine's shots).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "engine_fixture.hpp"
#include "velqor/machine.hpp"

using namespace velqor;
using namespace engine_test;

// Marginals over identity, contiguous (also the lowest qubits), permuted and
// scattered qubit lists, in every setting.
TEST(EngineProbabilities, MarginalsMatchReference) {
    std::mt19937_64 g(9);
    const int n = 15;
    const auto init = random_state(n, g);
    std::vector<int> identity(n);
    for (int q = 0; q < n; ++q) identity[q] = q;
    const std::vector<int> first13(identity.begin(), identity.begin() + 13);  // wide key range
    const std::vector<std::vector<int>> lists = {{},     {0},       {14},      {0, 1},        {1, 0},   {0, 1, 2},
                                                 {0, 1, 2, 3}, {3, 4, 5}, {5, 4, 3}, {13, 0, 7, 2}, identity, first13};
    for (const Mode& s : settings())
    for (const auto& qs : lists) {
        StateVector sv(n, s.options);
        std::copy(init.begin(), init.end(), sv.data());
        const auto p = sv.probabilities(qs);
        std::vector<double> ref(index_t(1) << qs.size(), 0.0);
        for (index_t i = 0; i < sv.size(); ++i) {
            index_t key = 0;
            for (std::size_t j = 0; j < qs.size(); ++j) key |= ((i >> qs[j]) & 1) << j;
            ref[key] += std::norm(init[i]);
        }
        ASSERT_EQ(p.size(), ref.size());
        for (std::size_t r = 0; r < ref.size(); ++r) EXPECT_NEAR(p[r], ref[r], 1e-13) << s.setting_name() << " key " << r;
    }
}

// Sums over a state are taken in slices fixed by its size: the marginals are
// the same, bit for bit, with any thread count (one included) once threads may
// be used.
TEST(EngineProbabilities, MarginalsSameWithAnyThreadCount) {
    std::mt19937_64 g(13);
    const int n = 16;
    const auto init = random_state(n, g);
    const std::vector<std::vector<int>> lists = {{}, {0}, {0, 1, 2}, {3, 4, 5}, {15, 0, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    for (const auto& qs : lists) {
        std::vector<double> first;
        for (int threads : {1, 2, 3, 8}) {
            EngineOptions o;
            o.parallel_threshold = 1;
            o.threads = threads;
            StateVector sv(n, o);
            std::copy(init.begin(), init.end(), sv.data());
            const auto p = sv.probabilities(qs);
            if (first.empty()) first = p;
            EXPECT_EQ(p, first) << "threads " << threads << ", " << qs.size() << " qubits";
        }
    }
}

namespace {

// Sum of xs with the error of each addition carried along: within about one
// rounding of the exact sum.
struct CarefulSum {
    double sum = 0, carry = 0;
    void add(double v) {
        const double t = sum + v;
        carry += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
        sum = t;
    }
    double value() const { return sum + carry; }
};

// The marginal of `qs` (bit j of the key = qs[j]) summed carefully, each
// |a|^2 taken exactly as a product and its rounding error.
std::vector<double> careful_marginal(const StateVector& sv, const std::vector<int>& qs) {
    std::vector<CarefulSum> s(index_t(1) << qs.size());
    const cplx* a = sv.data();
    for (index_t i = 0; i < sv.size(); ++i) {
        index_t key = 0;
        for (std::size_t j = 0; j < qs.size(); ++j) key |= ((i >> qs[j]) & 1) << j;
        for (const double x : {a[i].real(), a[i].imag()}) {
            const double sq = x * x;
            s[key].add(sq);
            s[key].carry += std::fma(x, x, -sq);
        }
    }
    std::vector<double> out;
    for (const auto& c : s) out.push_back(c.value());
    return out;
}

}  // namespace

// A query of a large state's untouched highest qubits (alone, with others, the
// total) sums 2^(n-1) amplitudes or more a key. Taken in pieces added pairwise,
// it agrees with careful sums to about 1e-15 (small rotations put most of the
// weight on few amplitudes, the hard case for a running sum) in every path and
// setting, summed by the run's last pass or in a pass of its own (fusion off, or
// plain X gates kept as a relabelling and applied after it), on one thread or
// several.
TEST(EngineProbabilities, LargeStateQueriesAgreeWithExactSums) {
    const int n = 20;
    std::mt19937_64 g(5);
    std::uniform_real_distribution<double> ang(-0.5, 0.5);
    std::vector<Op> plain;  // qubits n-2 and n-1 untouched
    for (int q = 0; q < n - 2; ++q) {
        plain.push_back(make_gate(GateKind::RY, {q}, {ang(g)}));
        plain.push_back(make_gate(GateKind::RZ, {q}, {ang(g)}));
    }
    for (int q = 0; q + 1 < n - 2; q += 2) plain.push_back(make_gate(GateKind::CNOT, {q, q + 1}));
    std::vector<Op> flipped = plain;
    flipped.push_back(make_gate(GateKind::X, {1}));
    flipped.push_back(make_gate(GateKind::X, {3}));
    const int top = n - 1, second = n - 2;
    const std::vector<int> in_run = {0, second, top};  // asked of the run's last pass
    const std::vector<std::vector<int>> queries = {
        {}, {top}, {top, second}, {second, top}, {0, top}, {top, 0, 5}, {n - 3, second, top}};
    const std::vector<int> all = {0, 5, n - 3, second, top};  // every queried qubit
    const Mode d;
    const std::vector<Mode> modes = {gate_by_gate(),
                                     gate_by_gate().shared_from(1).threads(3),
                                     d,
                                     d.shared_from(1).threads(3),
                                     d.shared_from(1).threads(1),
                                     d.narrow(),
                                     d.generic(),
                                     d.no_relabel(),
                                     fused_in_place()};
    bool in_last_pass = false, own_pass = false;
    for (const auto* ops : {&plain, &flipped})
        for (const Mode& m : modes) {
            StateVector sv(n, m.engine_options(), StateVector::ZeroPending{});
            Marginal want;
            want.qubits = in_run;
            run_ops(sv, *ops, true, &want);
            const std::string what = m.name() + (ops == &flipped ? ", two X gates" : "");
            // Each query's exact sums from the careful marginal over every queried qubit.
            const std::vector<double> exact_all = careful_marginal(sv, all);
            auto exact = [&](const std::vector<int>& qs) {
                std::vector<CarefulSum> s(index_t(1) << qs.size());
                for (index_t r = 0; r < exact_all.size(); ++r) {
                    index_t key = 0;
                    for (std::size_t j = 0; j < qs.size(); ++j) {
                        const auto at = std::find(all.begin(), all.end(), qs[j]) - all.begin();
                        key |= ((r >> at) & 1) << j;
                    }
                    s[key].add(exact_all[r]);
                }
                std::vector<double> out;
                for (const auto& c : s) out.push_back(c.value());
                return out;
            };
            auto expect_near = [&](const std::vector<double>& got, const std::vector<int>& qs, const std::string& how) {
                const std::vector<double> want_sums = exact(qs);
                ASSERT_EQ(got.size(), want_sums.size());
                for (std::size_t r = 0; r < got.size(); ++r)
                    EXPECT_NEAR(got[r], want_sums[r], 2e-15) << what << ", " << how << ", " << qs.size()
                                                             << " qubits, key " << r;
            };
            (want.made ? in_last_pass : own_pass) = true;
            if (want.made) expect_near(want.sums, in_run, "the last pass");
            for (const auto& qs : queries) expect_near(sv.probabilities(qs), qs, "a pass of its own");
            EXPECT_EQ(sv.probabilities({top})[1], 0.0) << what;
        }
    EXPECT_TRUE(in_last_pass && own_pass) << "both ways of summing a marginal were taken";
}

// Collapse keeps the chosen half, renormalized, and reports its probability.
TEST(EngineProbabilities, Collapse) {
    std::mt19937_64 g(2);
    StateVector sv(6);
    const auto init = random_state(6, g);
    std::copy(init.begin(), init.end(), sv.data());
    const double p1 = sv.probabilities({4})[1];
    EXPECT_NEAR(sv.collapse(4, 1), p1, 1e-14);
    const auto p = sv.probabilities({4});
    EXPECT_NEAR(p[1], 1.0, 1e-12);
    EXPECT_NEAR(p[0], 0.0, 1e-15);
}

// The sampler: shot count, bit order (key bit j = qubits[j], or the given key
// masks), outcomes only where the state has weight, and frequencies near the
// probabilities, for few shots (drawn one by one) and many (one multinomial).
TEST(EngineSampling, CountsFollowTheDistribution) {
    const int n = 4;
    StateVector sv(n);
    // |psi> = sqrt(.5)|0001> + sqrt(.3)|0100> + sqrt(.2)|1101>  (qubit 0 least significant)
    sv.data()[0] = 0.0;
    sv.data()[0b0001] = std::sqrt(0.5);
    sv.data()[0b0100] = std::sqrt(0.3);
    sv.data()[0b1101] = std::sqrt(0.2);
    seed_rng(17);
    for (long long shots : {5LL, 12LL, 20000LL}) {
        // qubits (2, 0): key bit 0 = qubit 2, bit 1 = qubit 0
        const Counts c = sample_counts(sv, {2, 0}, shots);
        std::map<index_t, double> want = {{0b10, 0.5}, {0b01, 0.3}, {0b11, 0.2}};
        long long total = 0;
        for (const auto& [key, k] : c) {
            ASSERT_TRUE(want.count(key)) << "key " << key;
            total += (long long)k;
            if (shots >= 1000) {
                EXPECT_NEAR(double(k) / shots, want[key], 0.02) << "key " << key;
            }
        }
        EXPECT_EQ(total, shots);
        for (std::size_t i = 1; i < c.size(); ++i) EXPECT_LT(c[i - 1].first, c[i].first);  // ascending keys
    }
    // Key masks: qubit 3 onto key bits 0 and 2, qubit 1 (always 0) onto bit 1.
    const Counts m = sample_counts(sv, {3, 1}, 4000, {0b101, 0b010});
    for (const auto& [key, k] : m) EXPECT_TRUE(key == 0 || key == 0b101) << key;
    EXPECT_TRUE(sample_counts(sv, {0}, 0).empty());
    // Seeded draws repeat.
    seed_rng(3);
    const Counts a = sample_counts(sv, {0, 1, 2, 3}, 50);
    seed_rng(3);
    EXPECT_EQ(a, sample_counts(sv, {0, 1, 2, 3}, 50));
    // Bad input: a clear exception.
    EXPECT_THROW(sample_counts(sv, {4}, 10), IndexError);
    EXPECT_THROW(sample_counts(sv, {1, 1}, 10), ValueError);
    EXPECT_THROW(sample_counts(sv, {1}, -1), ValueError);
    EXPECT_THROW(sample_counts(sv, {1}, 10, {1, 2}), ValueError);
}

// Seeded counts of at most 4 * 2^k shots (k sampled qubits) come from the same
// numbers walked against the cumulative probabilities: probabilities a few
// units apart in their last place (as another thread count or setting gives)
// draw the same counts, a half included. More shots (a chain of binomial draws)
// repeat on the same probabilities.
TEST(EngineSampling, SeededCountsUnderLastBitChanges) {
    std::mt19937_64 g(23);
    auto nudged = [](const StateVector& sv) {  // two units in the last place, up and down in turn
        StateVector o(sv.num_qubits());
        for (index_t i = 0; i < sv.size(); ++i) {
            const double to = i % 2 ? -2.0 : 2.0;
            double re = sv.data()[i].real(), im = sv.data()[i].imag();
            for (int u = 0; u < 2; ++u) re = std::nextafter(re, to), im = std::nextafter(im, to);
            o.data()[i] = cplx(re, im);
        }
        return o;
    };
    StateVector half(1), spread(6);
    half.data()[0] = half.data()[1] = std::sqrt(0.5);
    const auto amps = random_state(6, g);
    std::copy(amps.begin(), amps.end(), spread.data());
    struct Case {
        const StateVector* sv;
        std::vector<int> qs;
    };
    for (const Case& c : {Case{&half, {0}}, Case{&spread, {0, 1, 2, 3, 4, 5}}, Case{&spread, {5, 2}}}) {
        const StateVector other = nudged(*c.sv);
        const long long most = 4LL << c.qs.size();  // the most shots drawn one by one
        for (std::uint64_t seed : {1u, 2u, 3u}) {
            for (long long shots : {1LL, most / 2 + 1, most}) {
                seed_rng(seed);
                const Counts a = sample_counts(*c.sv, c.qs, shots);
                seed_rng(seed);
                EXPECT_EQ(a, sample_counts(other, c.qs, shots)) << c.qs.size() << " qubits, shots " << shots;
            }
            for (long long shots : {most + 1, 100000LL}) {
                seed_rng(seed);
                const Counts a = sample_counts(*c.sv, c.qs, shots);
                seed_rng(seed);
                EXPECT_EQ(a, sample_counts(*c.sv, c.qs, shots)) << c.qs.size() << " qubits, shots " << shots;
            }
        }
    }
}

// Counts against the exact distribution of ten of twelve qubits: a chi-square over
// cells of consecutive outcomes (each expected at least 20 times) stays within six
// deviations of its mean, for few shots (drawn sorted) and many (binomial splits).
TEST(EngineSampling, CountsPassChiSquareAgainstTheExactDistribution) {
    std::mt19937_64 g(41);
    StateVector sv(12);
    const auto amps = random_state(12, g);
    std::copy(amps.begin(), amps.end(), sv.data());
    const std::vector<int> qs = {11, 0, 3, 4, 5, 6, 7, 8, 9, 2};
    const std::vector<double> p = sv.probabilities(qs);
    for (long long shots : {3000LL, 4096LL, 300000LL})
        for (std::uint64_t seed : {1u, 2u, 3u}) {
            seed_rng(seed);
            std::vector<double> got(p.size(), 0.0);
            long long total = 0;
            for (const auto& [key, k] : sample_counts(sv, qs, shots)) {
                got[key] += double(k);
                total += (long long)k;
            }
            ASSERT_EQ(total, shots);
            double chi2 = 0, want = 0, have = 0;
            int cells = 0;
            for (std::size_t r = 0; r < p.size(); ++r) {
                want += p[r] * double(shots);
                have += got[r];
                if (want >= 20 || r + 1 == p.size()) {
                    chi2 += (have - want) * (have - want) / want;
                    ++cells;
                    want = have = 0;
                }
            }
            const double df = cells - 1;
            EXPECT_LT(chi2, df + 6 * std::sqrt(2 * df)) << "shots=" << shots << " seed=" << seed << " cells=" << cells;
            EXPECT_GT(cells, 100);
        }
}

// The machine's shots are the sampler's draws (qubit i measured into bit 2 - i).
TEST(EngineSampling, MachineShotsUseTheSampler) {
    QVM vm;
    vm.init();
    const auto q = refs_of(vm.alloc_qubits(3));
    const auto c = refs_of(vm.alloc_cbits(3));
    QProg prog;
    prog.append(make_gate(GateKind::H, {q[0]}));
    prog.append(make_gate(GateKind::RY, {q[2]}, {0.7}));
    prog.append(make_gate(GateKind::CNOT, {q[0], q[1]}));
    for (int i = 0; i < 3; ++i) prog.append(make_measure(q[i], c[2 - i]));  // qubit i into bit 2 - i
    std::map<int, int> local;
    const StateVector sv = simulate(prog.ops(), {}, local);
    for (long long shots : {6LL, 5000LL}) {
        seed_rng(99);
        const Counts a = vm.run_shots(prog, c, shots);
        seed_rng(99);
        EXPECT_EQ(a, sample_counts(sv, {0, 1, 2}, shots, {0b100, 0b010, 0b001})) << shots;
    }
}

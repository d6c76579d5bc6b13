// Amplitude-estimation core: the choice of the next power, the Chernoff interval, the
// interval update, the iterative loop (pooling, shot schedule, convergence, stop rules)
// with a simulated batch, and the canonical program's shape.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alg/ZIzivedi/dunmir/core.hpp"
#include "velqor/common.hpp"
#include "velqor/machine.hpp"

using namespace dunmir;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A run of the iterative loop against an exact amplitude: batches drawn from the binomial
// law of sin^2(K theta) with a fixed seed; records every call.
struct Estimator {
    double theta;
    IterativeSettings settings;
    std::mt19937_64 rng{7};
    std::vector<long long> powers, rounds, shots_seen;
    std::vector<double> rates;
    int notices = 0;

    explicit Estimator(double a) : theta(std::asin(std::sqrt(a)) / (2 * kPi)) {
        settings.n_max = n_max(settings.epsilon, settings.alpha, settings.ratio);
    }
    IterativeHooks hooks() {
        IterativeHooks h;
        h.settings = [this] { return settings; };
        h.notice = [this] { ++notices; };
        h.next_k = [this](long long k, double tl, double tu, bool up) {
            const NextK r = next_k(double(4 * k + 2), tl, tu, settings.ratio);
            return r.found ? std::make_pair(r.k, r.up) : std::make_pair(k, up);
        };
        h.spend = [this](long long n) { rounds.push_back(n); };
        h.measure = [this](long long k, long long n) {
            powers.push_back(k);
            const double s = std::sin(double(4 * k + 2) * 2 * kPi * theta / 2);
            std::binomial_distribution<long long> draw(n, s * s);
            return double(draw(rng));
        };
        h.confint = [this](double rate, long long shots, long long max_rounds) {
            rates.push_back(rate);
            shots_seen.push_back(shots);
            const Interval ci = chernoff_interval(rate, double(shots), double(max_rounds), settings.alpha);
            return std::make_pair(ci.lower, ci.upper);
        };
        return h;
    }
};

}  // namespace

TEST(DunmirNextK, WorkedCases) {
    struct Case {
        long long k;
        double tl, tu;
        bool found;
        long long next;
        bool up;
    } cases[] = {
        {0, 0.0, 0.25, false, 0, true},       // K_max = 2 is below 2 * 2
        {0, 0.0, 0.03125, true, 3, true},     // K = 14: 0 and 0.4375
        {0, 0.125, 0.15625, true, 1, false},  // 14 wraps, 10 straddles, 6 in the second half
        {1, 0.125, 0.15625, false, 0, true},  // only K = 14 reaches 12 and fails
    };
    for (const Case& c : cases) {
        const NextK r = next_k(double(4 * c.k + 2), c.tl, c.tu, 2.0);
        EXPECT_EQ(r.found, c.found) << c.k << " " << c.tl << " " << c.tu;
        if (c.found) {
            EXPECT_EQ(r.k, c.next);
            EXPECT_EQ(r.up, c.up);
        }
    }
    EXPECT_THROW(next_k(2, 0.0, 0.25, 1.0), velqor::ValueError);
    EXPECT_THROW(next_k(2, 0.1, 0.1, 2.0), DivisionByZero);
    EXPECT_FALSE(next_k(2, 0.2, 0.1, 2.0).found);  // reversed interval: negative K_max
}

TEST(DunmirInterval, ChernoffBoundsAndClipping) {
    const Interval mid = chernoff_interval(0.5, 100, 10, 0.05);
    EXPECT_NEAR(mid.lower, 0.32692, 1e-5);
    EXPECT_NEAR(mid.upper, 0.67308, 1e-5);
    EXPECT_FALSE(mid.lower_clipped || mid.upper_clipped);
    const Interval low = chernoff_interval(0.02, 100, 10, 0.05);
    EXPECT_TRUE(low.lower_clipped);
    EXPECT_EQ(low.lower, 0.0);
    EXPECT_NEAR(low.upper, 0.19308, 1e-5);
    const Interval high = chernoff_interval(0.99, 100, 10, 0.05);
    EXPECT_TRUE(high.upper_clipped);
    EXPECT_EQ(high.upper, 1.0);
    const double eps = chernoff_eps(100, 10, 0.05);
    EXPECT_FALSE(chernoff_interval(eps, 100, 10, 0.05).lower_clipped);  // strict tests
    EXPECT_FALSE(chernoff_interval(1 - eps, 100, 10, 0.05).upper_clipped);
    EXPECT_NEAR(n_max(0.001, 0.05, 2.0), 618.48, 0.01);
    EXPECT_NEAR(n_max(0.01, 0.05, 2.0), 574.45, 0.01);
}

TEST(DunmirInterval, NarrowKeepsTheTurnsOfTheScaledInterval) {
    // K = 6 over [0.125, 0.15625]: K theta in [0.75, 0.9375], second half of turn 0
    auto [l, u] = narrow(0.125, 0.15625, 6, 0.2, 0.4, false);
    EXPECT_NEAR(l, (1 - std::acos(1 - 2 * 0.4) / 2 / kPi) / 6, 1e-15);
    EXPECT_NEAR(u, (1 - std::acos(1 - 2 * 0.2) / 2 / kPi) / 6, 1e-15);
    // K = 14 over [1/7, 1/7 + 0.01]: two whole turns carried to both ends
    auto [l2, u2] = narrow(1.0 / 7, 1.0 / 7 + 0.01, 14, 0.0, 0.1, true);
    EXPECT_NEAR(l2, 2.0 / 14, 1e-15);
    EXPECT_GT(u2, l2);
    // an upper end on a turn boundary adds no turn
    auto [l3, u3] = narrow(0.0, 0.25, 2, 0.0, 1.0, true);
    EXPECT_DOUBLE_EQ(l3, 0.0);
    EXPECT_DOUBLE_EQ(u3, 0.25);
}

TEST(DunmirIterative, ConvergesWithTheShotSchedule) {
    for (double a : {0.05, 0.3, 0.5, 0.77, 0.95}) {
        Estimator run(a);
        const IterativeResult r = iterative_estimate(Method::cher, run.hooks());
        EXPECT_LE(r.a_l(), a + 1e-9) << a;
        EXPECT_GE(r.a_u(), a - 1e-9) << a;
        EXPECT_LT(r.a_u() - r.a_l(), 0.01) << a;
        ASSERT_FALSE(run.powers.empty());
        EXPECT_EQ(run.powers[0], 0);           // the first power is always 0
        EXPECT_EQ(run.rounds[0], 49);          // e = pi / 8 with the defaults
        for (long long n : run.rounds) EXPECT_LE(n, 618);
        for (std::size_t i = 1; i < run.powers.size(); ++i) EXPECT_GE(run.powers[i], run.powers[i - 1]);
        EXPECT_EQ(run.notices, 0);
    }
}

TEST(DunmirIterative, PoolingOfOnePower) {
    // Fixed powers 0, 0, 3, 3 and fixed counts: rates c1/s1, (c1+c2)/(s1+s2), c3/s3, (c3+c4)/(s3+s4)
    Estimator run(0.3);
    IterativeHooks h = run.hooks();
    const long long script[] = {0, 0, 3, 3};
    int call = 0;
    h.next_k = [&](long long, double, double, bool up) { return std::make_pair(script[std::min(call++, 3)], up); };
    const double ones[] = {10, 20, 5, 7};
    int batch = 0;
    h.measure = [&](long long, long long) { return ones[std::min(batch++, 3)]; };
    run.settings.epsilon = 0.001;
    try {
        iterative_estimate(Method::cher, h);
    } catch (const std::exception&) {
    }
    ASSERT_GE(run.rates.size(), 4u);
    const auto& s = run.rounds;
    EXPECT_DOUBLE_EQ(run.rates[0], 10.0 / double(s[0]));
    EXPECT_DOUBLE_EQ(run.rates[1], 30.0 / double(s[0] + s[1]));
    EXPECT_DOUBLE_EQ(run.rates[2], 5.0 / double(s[2]));
    EXPECT_DOUBLE_EQ(run.rates[3], 12.0 / double(s[2] + s[3]));
    EXPECT_EQ(run.shots_seen[1], s[0] + s[1]);
}

TEST(DunmirIterative, EdgePaths) {
    Estimator wide(0.3);
    wide.settings.epsilon = 0.8;  // at least pi / 4: no iteration
    IterativeResult r = iterative_estimate(Method::cher, wide.hooks());
    EXPECT_EQ(r.iterations, 0);
    EXPECT_DOUBLE_EQ((r.a_l() + r.a_u()) / 2, 0.5);

    Estimator clop(0.3);
    r = iterative_estimate(Method::clop, clop.hooks());
    EXPECT_EQ(clop.notices, 1);
    for (long long n : clop.rounds) EXPECT_EQ(n, 1);  // l_max = 0: every batch one shot
    EXPECT_LE(r.iterations, 20);

    Estimator bad(0.3);
    bad.settings.ratio = 1.0;
    EXPECT_THROW(iterative_estimate(Method::cher, bad.hooks()), velqor::ValueError);
    Estimator zero(0.3);
    zero.settings.epsilon = 0;
    EXPECT_THROW(iterative_estimate(Method::cher, zero.hooks()), velqor::ValueError);
    Estimator nan(0.3);
    nan.settings.epsilon = -1;
    nan.settings.n_max = NAN;
    EXPECT_THROW(iterative_estimate(Method::cher, nan.hooks()), velqor::ValueError);

    static int polls;
    polls = 0;
    velqor::set_interrupt_hook([] { return ++polls > 2; }, 0);
    Estimator stop(0.3);
    EXPECT_THROW(iterative_estimate(Method::cher, stop.hooks()), velqor::Interrupted);
    EXPECT_EQ(stop.powers.size(), 2u);
    velqor::set_interrupt_hook(nullptr);
}

// An epsilon is refused exactly where a run with the same settings fails before its first batch.
TEST(DunmirIterative, EpsilonRefusedWhereARunCannotCountItsShots) {
    auto settings = [](double eps) {
        IterativeSettings s;
        s.epsilon = eps;
        s.n_max = n_max(eps, s.alpha, s.ratio);
        return s;
    };
    const double working[] = {kLeastEpsilon, 1e-3, 0.7709218044571501, kPi / 4, 1e308};
    const double refused[] = {5e-324, 4.148584615775599e-20, std::nextafter(kLeastEpsilon, 0), 0.7709218044571502,
                              std::nextafter(kPi / 4, 0), INFINITY};
    for (double eps : working) EXPECT_NO_THROW(check_epsilon(settings(eps))) << eps;
    for (double eps : refused) {
        EXPECT_THROW(check_epsilon(settings(eps)), velqor::ValueError) << eps;
        Estimator run(0.3);
        run.settings = settings(eps);
        EXPECT_THROW(iterative_estimate(Method::cher, run.hooks()), velqor::Error) << eps;
        EXPECT_TRUE(run.powers.empty());
    }
    for (double eps : {0.0, -1.0, double(NAN)}) EXPECT_THROW(check_epsilon(settings(eps)), velqor::ValueError);
}

TEST(DunmirCanonical, ProgramShape) {
    velqor::QVM vm;
    vm.init();
    const Qubits q = velqor::refs_of(vm.alloc_qubits(4));
    velqor::QCircuit prep;
    prep.append(velqor::make_gate(velqor::GateKind::RY, {q[0]}, {1.0}));
    std::vector<std::size_t> asked;
    const Qubits anc{q[1], q[2], q[3]};
    velqor::QProg p = canonical_program(prep, {q[0]}, anc, [&](std::size_t k) {
        asked.push_back(k);
        velqor::QCircuit c;
        c.append(velqor::make_gate(velqor::GateKind::Z, {q[0]}));
        return c.control({anc[k]});
    });
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 1, 2, 2, 2, 2}));
    EXPECT_EQ(p.ops()[0].kind, velqor::GateKind::RY);
    EXPECT_EQ(p.ops()[1].kind, velqor::GateKind::X);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.ops()[2 + i].kind, velqor::GateKind::H);
    EXPECT_EQ(p.ops()[5].controls, std::vector<int>{1});
    for (const auto& op : p.ops()) EXPECT_EQ(op.owner, vm.owner()) << velqor::gate_name(op.kind);
    EXPECT_NEAR(canonical_estimate(2, 3), 0.5, 1e-15);
}

TEST(DunmirCanonical, LayoutFromPositionsAndPattern) {
    velqor::QVM vm;
    vm.init();
    const Qubits all = velqor::refs_of(vm.alloc_qubits(14));
    const Qubits reg(all.begin() + 10, all.end());
    using velqor::addresses;
    EXPECT_EQ(wrap_position(-1, 4), 3);
    for (long long bad : {4LL, -5LL}) EXPECT_THROW(wrap_position(bad, 4), velqor::IndexError);
    // positions sorted and distinct
    const Qubits targets = target_qubits(reg, {3, 1, 3});
    EXPECT_EQ(addresses(targets), (std::vector<int>{11, 13}));
    // pattern "01": character 0 names the last target
    EXPECT_EQ(addresses(zero_targets({true, false}, targets)), std::vector<int>{13});
    EXPECT_EQ(addresses(zero_targets({false, true}, targets)), std::vector<int>{11});
    EXPECT_THROW(zero_targets({false, false, true}, targets), velqor::IndexError);
    EXPECT_TRUE(zero_targets({false, false, false}, targets).empty());  // only a '0' past them fails
    const IterateLayout lay = make_layout(reg, targets, [] { return std::vector<bool>{true}; });
    EXPECT_EQ(addresses(lay.zero_targets), std::vector<int>{13});
    EXPECT_EQ(addresses(lay.q1), (std::vector<int>{10, 11, 12}));
    // another machine's qubit 13 is not the last target: the iterate's reflection refuses it
    velqor::QVM other;
    other.init();
    Qubits mixed = reg;
    mixed.push_back(velqor::refs_of(other.alloc_qubits(14))[13]);
    const IterateLayout lay2 = make_layout(mixed, targets, [] { return std::vector<bool>{}; });
    EXPECT_EQ(addresses(lay2.q1), (std::vector<int>{10, 11, 12, 13}));
    EXPECT_THROW(iterate(lay2, velqor::QCircuit(), velqor::QCircuit()), velqor::ValueError);
    // no targets: refused before the pattern is read
    bool read = false;
    EXPECT_THROW(make_layout(reg, {}, [&] { read = true; return std::vector<bool>{}; }), velqor::IndexError);
    EXPECT_FALSE(read);
}

TEST(DunmirCanonical, PhaseQubitsAndTheMostProbableOutcome) {
    EXPECT_EQ(phase_qubits(0.001), 10);
    EXPECT_EQ(phase_qubits(0.5), 1);
    for (double bad : {0.0, 1.0, -0.1, double(NAN)}) EXPECT_THROW(phase_qubits(bad), velqor::ValueError);
    EXPECT_EQ(most_probable({0.1, 0.4, 0.4, 0.1}), 1);  // the first of a tie
    EXPECT_EQ(most_probable({NAN, 0.9}), 0);
    EXPECT_EQ(most_probable({}), -1);
}

TEST(DunmirIterative, PowersStreamedOrWrittenOut) {
    velqor::QVM vm;
    vm.init();
    const velqor::QubitRef q = vm.alloc_qubits(1)[0].ref();
    const velqor::CBitRef c = vm.alloc_cbits(1)[0].ref();
    velqor::QProg head, end;
    velqor::QCircuit amp;
    amp.append(velqor::make_gate(velqor::GateKind::X, {q}));
    end.append(velqor::make_measure(q, c));
    EXPECT_TRUE(measures_nothing(amp));
    EXPECT_FALSE(measures_nothing(end));
    // X^reps on |0>: every shot reads 1 for an odd power, none for an even one
    for (std::uint64_t reps : {0u, 3u, 4u, 100001u}) {
        const long long want = reps % 2 ? 7 : 0;
        EXPECT_EQ(ones_streamed(vm, head, amp, reps, end, {c}, 7), want) << reps;
        velqor::QProg written = head;
        append_powers(written, amp, reps);
        EXPECT_EQ(written.size(), reps);
    }
    velqor::QProg huge;
    EXPECT_THROW(append_powers(huge, amp, std::uint64_t(1) << 50), velqor::MemoryError);
    EXPECT_EQ(huge.size(), 0u);
    // bits of another machine listed
    velqor::QVM other;
    other.init();
    const velqor::CBitRef foreign = other.alloc_cbits(1)[0].ref();
    EXPECT_THROW(ones_streamed(vm, head, amp, 1, end, {foreign}, 7), velqor::ValueError);
}

namespace {

// The next power by both searches, with K_max as next_k takes it.
void expect_same_next_k(double k_factor, double tl, double tu, double ratio) {
    const long long k_max = trunc_checked(1.0 / (2 * (tu - tl)));
    const NextK want = find_next_k_stepwise(k_factor, tl, tu, ratio, k_max);
    const NextK got = find_next_k(k_factor, tl, tu, ratio, k_max);
    EXPECT_EQ(got.found, want.found) << k_factor << " [" << tl << ", " << tu << "] " << ratio;
    if (got.found && want.found) {
        EXPECT_EQ(got.k, want.k) << k_factor << " [" << tl << ", " << tu << "] " << ratio;
        EXPECT_EQ(got.up, want.up) << k_factor << " [" << tl << ", " << tu << "] " << ratio;
    }
}

}  // namespace

// Intervals at and around the angles where the step-by-step search fails longest (near p/q
// turns with small q, the scaled interval drifts slowly across the half turns), ends that are
// short binary fractions (products without rounding), and random ones.
TEST(DunmirNextK, CountingAgreesWithTheStepByStepRule) {
    for (int q : {1, 2, 3, 4, 6, 8, 12, 16, 24, 40}) {
        for (int p = 0; p <= q / 4 + 1; ++p) {
            const double centre = double(p) / q;
            for (double width : {1e-3, 3e-5, 2e-6}) {
                for (double place : {0.0, 0.1, 0.5, 0.93, 1.0}) {
                    const double tl = centre - place * width;
                    if (tl <= 0 && place > 0) continue;
                    expect_same_next_k(2, tl, tl + width, 2.0);
                    expect_same_next_k(4 * 7 + 2, tl, tl + width, 1.5);
                }
            }
        }
    }
    for (double tl : {0.125, 0.25, 0.0625, 0.1875}) {
        for (int shift : {10, 17, 21}) {
            expect_same_next_k(2, tl, tl + std::ldexp(1.0, -shift), 2.0);
            expect_same_next_k(2, tl - std::ldexp(1.0, -shift), tl, 2.0);
            expect_same_next_k(2, std::nextafter(tl, 0), tl + std::ldexp(1.0, -shift), 2.0);
        }
    }
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> angle(0.0, 0.27), unit(0.0, 1.0);
    for (int i = 0; i < 400; ++i) {
        const double tl = angle(rng), width = std::pow(10.0, -2 - 4.5 * unit(rng));
        const double k_factor = 4 * std::floor(unit(rng) * unit(rng) * 0.3 / (2 * width)) + 2;
        expect_same_next_k(k_factor, tl, tl + width, 1.0 + 3 * unit(rng));
    }
    // the fast search's own edges: candidates from K = 2, a least candidate at or below 0,
    // an interval too narrow for the counting (every candidate tried)
    expect_same_next_k(0.5, 0.1, 0.1 + 1e-5, 2.0);
    expect_same_next_k(-6, 0.1, 0.1 + 1e-5, 2.0);
    expect_same_next_k(2, 0.2, std::nextafter(std::nextafter(0.2, 1), 1), 2.0);
    // a K_max beyond what next_k gives: tried one by one from the top
    EXPECT_EQ(find_next_k(2, 0.1, 0.1 + 1e-3, 2.0, 4000).k, find_next_k_stepwise(2, 0.1, 0.1 + 1e-3, 2.0, 4000).k);
}

// K_max in the hundreds of trillions, at the angles that made the step-by-step search take
// hours: the answer passes the rule, and the candidates above it that are tried fail. Across
// 1/4 every candidate straddles a half turn (K/4 is a whole number and a half).
TEST(DunmirNextK, HugeKMaxIsQuick) {
    for (double centre : {0.125, 0.0625, 1.0 / 12, 1.0 / 24, 0.2, 0.25}) {
        const double width = 3e-15, tl = centre - 0.37 * width, tu = tl + width;
        const long long k_max = trunc_checked(1.0 / (2 * (tu - tl)));
        const auto start = std::chrono::steady_clock::now();
        const NextK r = find_next_k(2, tl, tu, 2.0, k_max);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << centre;
        EXPECT_EQ(r.found, centre != 0.25) << centre;
        const long long big = r.found ? 4 * r.k + 2 : 2;
        if (r.found) {
            EXPECT_EQ(find_next_k_stepwise(2, tl, tu, 2.0, big).k, r.k);
        }
        // the first few million candidates above it all fail
        const long long above = std::min(k_max, big + 4 * 2000000);
        const double least = double(std::max(big + 4, above - 4 * 2000000)) / 2;
        EXPECT_FALSE(find_next_k_stepwise(least, tl, tu, 2.0, above).found) << centre;
    }
}

TEST(DunmirIterative, TruncCheckedNamesValuesPast64Bits) {
    EXPECT_EQ(trunc_checked(9.2e18), 9200000000000000000LL);
    EXPECT_EQ(trunc_checked(-0x1p63), LLONG_MIN);
    EXPECT_EQ(trunc_checked(-2.7), -2);
    for (double x : {0x1p63, 9.3e18, -1e19}) {
        try {
            trunc_checked(x);
            ADD_FAILURE() << x;
        } catch (const velqor::OverflowError& e) {
            EXPECT_EQ(e.what(), velqor::message(velqor::Err::DunmirFloatTooLarge, {x}));
        }
    }
    EXPECT_THROW(trunc_checked(INFINITY), velqor::OverflowError);
    EXPECT_THROW(trunc_checked(NAN), velqor::ValueError);
}

// A run checks the settings it reads: an epsilon by the constructor's rule, an alpha set since
// by whether the run can count with it; other settings fail where they are used.
TEST(DunmirIterative, RunRefusesSettingsItCannotCount) {
    auto refusal = [](IterativeSettings s, Method m = Method::cher) -> std::string {
        try {
            check_settings(s, m);
        } catch (const velqor::ValueError& e) {
            return e.what();
        }
        return "";
    };
    IterativeSettings s;
    s.n_max = n_max(s.epsilon, s.alpha, s.ratio);
    EXPECT_EQ(refusal(s), "");
    IterativeSettings e = s;
    e.epsilon = 1e-16;
    EXPECT_EQ(refusal(e), velqor::message(velqor::Err::DunmirEpsilonTooSmall, {1e-16}));
    e.epsilon = 0;
    EXPECT_EQ(refusal(e), velqor::message(velqor::Err::DunmirEpsilonPositive, {0.0}));
    e.epsilon = INFINITY;
    EXPECT_EQ(refusal(e), velqor::message(velqor::Err::DunmirEpsilonCounts, {INFINITY}));
    e.epsilon = 0.775;  // refused at construction, where n_max(0.775) < 0; a run on the earlier N_max counts
    EXPECT_EQ(refusal(e), "");
    for (double alpha : {0.0, -0.5, 1000.0, double(NAN)}) {
        IterativeSettings a = s;
        a.alpha = alpha;
        EXPECT_EQ(refusal(a), velqor::message(velqor::Err::DunmirAlphaCounts, {alpha})) << alpha;
        Estimator run(0.3);
        run.settings = a;
        EXPECT_THROW(iterative_estimate(Method::cher, run.hooks()), velqor::ValueError) << alpha;
        EXPECT_TRUE(run.powers.empty());
    }
    IterativeSettings a = s;
    a.alpha = 0.0;  // l_max is only taken for "cher"; the first batch is still uncountable
    EXPECT_EQ(refusal(a, Method::other), velqor::message(velqor::Err::DunmirAlphaCounts, {0.0}));
    IterativeSettings n = s;
    n.n_max = NAN;  // not the run's to name: it fails where it uses N_max
    EXPECT_EQ(refusal(n), "");
    Estimator bad(0.3);
    bad.settings = n;
    EXPECT_THROW(iterative_estimate(Method::cher, bad.hooks()), velqor::ValueError);
}

// Perturbation minimizer core: gain sequences, the step with fixed directions, bounds
// (clipping and pinned components), the stop rules and interruption.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alg/CASTREL/hollin/spsa.hpp"
#include "velqor/common.hpp"

using namespace hollin;

namespace {

// Hooks with fixed directions (+1 on even, -1 on odd components) and a counted objective.
struct Fixture {
    // These counters and logs let the tests count objective calls and callbacks and inspect each
    // point.
    int evaluations = 0, callbacks = 0;
    std::vector<std::vector<double>> trials, iterates;
    Hooks hooks(std::function<double(const std::vector<double>&)> f) {
        Hooks h;
        // Fixed directions make each step reproducible. Component i moves by +c when i is even and
        // by -c when it is odd.
        h.signs = [](std::size_t n) {
            std::vector<int> d(n);
            for (std::size_t i = 0; i < n; ++i) d[i] = i % 2 == 0 ? 1 : -1;
            return d;
        };
        // Logs every point the minimizer asks about, in order, before returning f there.
        h.objective = [this, f](const std::vector<double>& x) {
            ++evaluations;
            trials.push_back(x);
            return f(x);
        };
        h.callback = [this](const std::vector<double>& x) {
            ++callbacks;
            iterates.push_back(x);
        };
        return h;
    }
};

// A sum of squares (x_i - i)^2, which is lowest (0) at x = (0, 1, 2, ...).
double bowl(const std::vector<double>& x) {
    double s = 0;
    for (std::size_t i = 0; i < x.size(); ++i) s += (x[i] - double(i)) * (x[i] - double(i));
    return s;
}

}  // namespace

TEST(HollinGains, DefaultSequences) {
    // The expected values match 1/11^0.602 ≈ 0.23609 and 1/12^0.602 ≈ 0.22404. gain_c gives
    // 1/2^0.101 ≈ 0.93238 at k = 1.
    EXPECT_NEAR(gain_a(1.0, 10, 0.602, 0), 0.23609, 1e-5);
    EXPECT_NEAR(gain_a(1.0, 10, 0.602, 1), 0.22404, 1e-5);
    EXPECT_DOUBLE_EQ(gain_c(1.0, 0.101, 0), 1.0);
    EXPECT_NEAR(gain_c(1.0, 0.101, 1), 0.93238, 1e-5);
}

TEST(HollinMinimize, FirstStepFollowsTheFormula) {
    Fixture fx;
    Stop stop;
    stop.maxiter = 1;
    const std::vector<double> x0{0.5, 2.0, -1.0};
    const std::vector<double> x = minimize(x0, Box{}, Gains{}, stop, fx.hooks(bowl));
    ASSERT_EQ(fx.evaluations, 2);
    ASSERT_EQ(fx.callbacks, 1);
    // Uses the defaults the test assumes for Gains: a = 1, A = 10, alpha = 0.602, and c0 = 1.
    const double a0 = gain_a(1.0, 10, 0.602, 0), c0 = 1.0;
    const int d[3] = {1, -1, 1};
    std::vector<double> xp(3), xm(3);
    for (int i = 0; i < 3; ++i) {
        xp[i] = x0[i] + c0 * d[i];
        xm[i] = x0[i] - c0 * d[i];
    }
    EXPECT_EQ(fx.trials[0], xp);  // forward point first
    EXPECT_EQ(fx.trials[1], xm);
    const double dy = bowl(xp) - bowl(xm);
    // Worked example: xp = (1.5, 1, 0) gives 6.25 and xm = (-0.5, 3, -2) gives 20.25, so dy = -14.
    // Each component then moves by -a0 * dy / (2 * d_i).
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(x[i], x0[i] - a0 * dy / (2 * c0 * d[i]));
    EXPECT_EQ(fx.iterates.back(), x);
}

TEST(HollinMinimize, IterationCountsAndConvergence) {
    // maxiter below 1 still runs one iteration: the stop test follows the first update
    for (double maxiter : {-1.0, 0.0, 1.0, 7.0, 1.5}) {
        Fixture fx;
        Stop stop;
        stop.maxiter = maxiter;
        minimize({0.0}, Box{}, Gains{}, stop, fx.hooks(bowl));
        // A fractional maxiter rounds up, so 1.5 runs 2 iterations. Each iteration costs two
        // objective calls and one callback.
        const int iterations = maxiter < 1 ? 1 : int(std::ceil(maxiter));
        EXPECT_EQ(fx.evaluations, 2 * iterations) << maxiter;
        EXPECT_EQ(fx.callbacks, iterations) << maxiter;
    }
    Fixture fx;
    Stop stop;
    stop.maxiter = 400;
    // alternating fixed directions still reach the bowl's bottom (0, 1)
    const std::vector<double> x = minimize({3.0, -2.0}, Box{}, Gains{}, stop, fx.hooks(bowl));
    EXPECT_NEAR(x[0], 0.0, 0.05);
    EXPECT_NEAR(x[1], 1.0, 0.05);
}

TEST(HollinMinimize, TolStopsEarly) {
    Fixture fx;
    Stop stop;
    stop.maxiter = 100;
    stop.use_tol = true;
    // A huge tol passes right after the first update, so only that iteration's two evaluations
    // happen.
    stop.tol = 1e9;
    minimize({1.0, 1.0}, Box{}, Gains{}, stop, fx.hooks(bowl));
    EXPECT_EQ(fx.evaluations, 2);
    Fixture never;
    // With tol 0 the stop test never passes, so all 100 iterations run, which is 200 evaluations.
    stop.tol = 0.0;  // strict test: never passes
    minimize({1.0, 1.0}, Box{}, Gains{}, stop, never.hooks(bowl));
    EXPECT_EQ(never.evaluations, 200);
}

TEST(HollinMinimize, BoundsClipTrialsAndIterates) {
    Box box;
    box.active = true;
    box.lo = {0.0, -1.0, 2.0};
    box.hi = {1.0, 1.0, 2.0};  // the last component is pinned
    Fixture fx;
    Stop stop;
    stop.maxiter = 20;
    // The start lies outside the box in its first two components. The third has lo = hi = 2, so it
    // has zero width.
    const std::vector<double> x = minimize({5.0, -5.0, 2.0}, box, Gains{}, stop, fx.hooks(bowl));
    for (const auto& t : fx.trials)
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(t[i], box.lo[i]);
            EXPECT_LE(t[i], box.hi[i]);
        }
    for (const auto& it : fx.iterates) {
        // A pinned component must stay at its bound and yield a gradient estimate of 0, not NaN.
        EXPECT_EQ(it[2], 2.0);  // zero estimate, no NaN
        for (double v : it) EXPECT_FALSE(std::isnan(v));
    }
    EXPECT_EQ(x[2], 2.0);
    // infinite bounds change nothing
    Box wide;
    wide.active = true;
    wide.lo.assign(3, -INFINITY);
    wide.hi.assign(3, INFINITY);
    Fixture a, b;
    // Bounds at minus and plus infinity must give exactly the result of no box at all.
    EXPECT_EQ(minimize({0.3, 0.1, 4.0}, wide, Gains{}, stop, a.hooks(bowl)),
              minimize({0.3, 0.1, 4.0}, Box{}, Gains{}, stop, b.hooks(bowl)));
}

TEST(HollinMinimize, InterruptStopsTheLoop) {
    // polls is static so the captureless hook lambda can reach it, and it is reset for each run.
    // The hook returns true on its fourth poll, and 6 evaluations means three full iterations
    // finished before the throw.
    static int polls = 0;
    polls = 0;
    velqor::set_interrupt_hook([] { return ++polls > 3; }, 0);
    Fixture fx;
    Stop stop;
    stop.maxiter = 1e9;
    EXPECT_THROW(minimize({0.0}, Box{}, Gains{}, stop, fx.hooks(bowl)), velqor::Interrupted);
    EXPECT_EQ(fx.evaluations, 6);
    velqor::set_interrupt_hook(nullptr);
}

TEST(HollinChecks, SettingsThatCannotGiveAFiniteAnswer) {
    // Each case spoils one setting, and check_settings must reject it with the exact message
    // shown.
    const std::vector<std::pair<std::function<void(Gains&, Stop&)>, const char*>> cases = {
        {[](Gains& g, Stop&) { g.a = NAN; }, "a must be a finite number, got nan"},
        {[](Gains& g, Stop&) { g.c = INFINITY; }, "c must be a finite number, got inf"},
        {[](Gains& g, Stop&) { g.gamma = NAN; }, "gamma must be a finite number, got nan"},
        {[](Gains&, Stop& s) { s.use_tol = true, s.tol = NAN; }, "tol must be a number, got nan"},
        {[](Gains&, Stop& s) { s.maxiter = INFINITY; }, "maxiter must be a finite number unless tol is given, got inf"},
    };
    for (const auto& [change, text] : cases) {
        Gains g;
        Stop s;
        change(g, s);
        try {
            check_settings(g, s, "inf");
            ADD_FAILURE() << text;
        } catch (const velqor::ValueError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    // An endless maxiter is accepted when a tol is given.
    Stop endless_with_tol;
    endless_with_tol.maxiter = INFINITY;
    endless_with_tol.use_tol = true;
    endless_with_tol.tol = INFINITY;
    EXPECT_NO_THROW(check_settings(Gains{}, endless_with_tol, "inf"));
}

TEST(HollinChecks, BoundsRows) {
    // A single bounds row is spread to all 3 components.
    const Box one = bounds_box(3, {0.0}, {1.0});
    EXPECT_TRUE(one.active);
    EXPECT_EQ(one.lo, std::vector<double>(3, 0.0));
    EXPECT_EQ(one.hi, std::vector<double>(3, 1.0));
    EXPECT_THROW(bounds_box(3, {0.0, 0.0}, {1.0, 1.0}), velqor::IndexError);
    // The inverted row (lo 2 above hi 1) is reported as a ValueError before the row count is
    // checked.
    EXPECT_THROW(bounds_box(3, {0.0, 2.0}, {1.0, 1.0}), velqor::ValueError);  // inverted before dimension
    EXPECT_THROW(bounds_box(-1, {0.0}, {1.0}), velqor::ValueError);
    // A row count that does not match is reported before the negative dimension.
    EXPECT_THROW(bounds_box(-2, {0.0, 0.0}, {1.0, 1.0}), velqor::IndexError);  // dimension before sign
    EXPECT_THROW(bounds_box(1, {NAN}, {1.0}), velqor::ValueError);
    EXPECT_NO_THROW(bounds_box(1, {-INFINITY}, {INFINITY}));
}

TEST(HollinChecks, NonFiniteStartOrObjectiveRefused) {
    Box unit;
    unit.active = true;
    unit.lo = {0.0};
    unit.hi = {1.0};
    Fixture fx;
    // An infinite start inside a box is clipped to 1, not refused.
    EXPECT_EQ(minimize({INFINITY}, unit, Gains{}, Stop{}, fx.hooks(bowl)).size(), 1u);  // clipped to 1
    for (double x0 : {NAN, INFINITY}) EXPECT_THROW(minimize({x0}, Box{}, Gains{}, Stop{}, fx.hooks(bowl)), velqor::ValueError);
    // A non-finite objective value is refused at the first evaluation, before any callback runs.
    for (double y : {NAN, -INFINITY}) {
        Fixture f;
        try {
            minimize({0.5}, Box{}, Gains{}, Stop{}, f.hooks([y](const std::vector<double>&) { return y; }));
            ADD_FAILURE();
        } catch (const velqor::ValueError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("func must return a finite number, got ", 0), 0u);
        }
        EXPECT_EQ(f.evaluations, 1);
        EXPECT_EQ(f.callbacks, 0);
    }
}

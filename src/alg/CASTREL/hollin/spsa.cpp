/*
 * Validates the settings and bounds of a simultaneous-perturbation minimizer and runs its
 * iteration. check_settings and bounds_box reject inputs that would keep the loop from ending or
 * from giving finite values. minimize clips x0 into the Box. On each pass it draws signs from
 * hooks.signs, evaluates the objective at two clipped trial points, forms a gradient estimate and
 * steps against it with gains that shrink as k grows.
 */
#include "alg/CASTREL/hollin/spsa.hpp"

#include "velqor/errors.hpp"
#include "velqor/common.hpp"
#include "velqor/statevector.hpp"

namespace hollin {

// Gains are tested in the order a, c, A, alpha, gamma, so the error names the first non-finite
// one.
void check_settings(const Gains& gains, const Stop& stop, const std::string& maxiter_text) {
    const std::pair<const char*, double> named[] = {
        {"a", gains.a}, {"c", gains.c}, {"A", gains.A}, {"alpha", gains.alpha}, {"gamma", gains.gamma}};
    for (const auto& [name, v] : named)
        if (!std::isfinite(v)) velqor::raise(velqor::Err::HollinGainNotFinite, {name, v});
    if (stop.use_tol && std::isnan(stop.tol)) velqor::raise(velqor::Err::TolNan);
    // without a finite iteration limit (and no tol to end it) the loop would never stop
    if (std::isnan(stop.maxiter) || (std::isinf(stop.maxiter) && !stop.use_tol))
        velqor::raise(velqor::Err::HollinMaxiterEndless, {maxiter_text});
}

// NaN is tested over every row before any inverted row because lower > upper is false when either
// side is NaN, so a NaN would pass that test.
Box bounds_box(long long d, const std::vector<double>& lower, const std::vector<double>& upper) {
    const std::size_t m = lower.size();
    for (std::size_t i = 0; i < m; ++i)
        if (std::isnan(lower[i]) || std::isnan(upper[i])) velqor::raise(velqor::Err::HollinBoundsNan);
    for (std::size_t i = 0; i < m; ++i)
        if (lower[i] > upper[i]) velqor::raise(velqor::Err::HollinInvertedBounds);
    if (m != 1 && (d < 0 || m != std::size_t(d))) velqor::raise(velqor::Err::HollinBoundsDimension);
    if (d < 0) velqor::raise(velqor::Err::HostNegativeDimensions);
    // the box and the caller's copy of it
    if (m == 1)
        velqor::bytes_checked(32.0 * double(d),
                              [d] { return velqor::message(velqor::Err::HollinBoundsTableWhat, {d}); });
    Box b;
    b.active = true;
    b.lo = m == 1 ? std::vector<double>(d, lower[0]) : lower;
    b.hi = m == 1 ? std::vector<double>(d, upper[0]) : upper;
    return b;
}

std::vector<double> minimize(const std::vector<double>& x0, const Box& box, const Gains& gains, const Stop& stop,
                             const Hooks& hooks) {
    const std::size_t n = x0.size();
    std::vector<double> x = clip(x0, box);
    for (double v : x)
        if (!std::isfinite(v)) velqor::raise(velqor::Err::HollinX0NotFinite, {v});
    const auto objective = [&](const std::vector<double>& at) {
        const double y = hooks.objective(at);
        if (!std::isfinite(y)) velqor::raise(velqor::Err::HollinObjectiveNotFinite, {y});
        return y;
    };
    std::vector<double> xp(n), xm(n);
    long long k = 0;
    while (true) {
        velqor::check_interrupt();
        const double ak = gain_a(gains.a, gains.A, gains.alpha, k);
        const double ck = gain_c(gains.c, gains.gamma, k);
        const std::vector<int> delta = hooks.signs(n);
        for (std::size_t i = 0; i < n; ++i) {
            xp[i] = x[i] + ck * double(delta[i]);
            xm[i] = x[i] - ck * double(delta[i]);
        }
        // Clipping can pin both trial points to one bound, e.g. lo = hi = 2 gives xp[i] = xm[i] =
        // 2; estimate then returns 0 for that component.
        xp = clip(xp, box);
        xm = clip(xm, box);
        const double yp = objective(xp);
        const double ym = objective(xm);
        const std::vector<double> grad = estimate(yp, ym, xp, xm);
        for (std::size_t i = 0; i < n; ++i) x[i] -= ak * grad[i];
        x = clip(x, box);
        // k counts completed updates before the stop test, so maxiter <= 1 still runs exactly one
        // iteration.
        ++k;
        if (hooks.callback) hooks.callback(x);
        if (double(k) >= stop.maxiter) break;
        // The n > 0 guard keeps an empty x0 from dividing by zero; with n == 0 only maxiter ends
        // the loop.
        if (stop.use_tol && n > 0 && norm2(grad) / double(n) < stop.tol) break;
    }
    return x;
}

}  // namespace hollin

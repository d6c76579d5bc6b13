#include "alg/CASTREL/hollin/spsa.hpp"

#include "velqor/common.hpp"

namespace hollin {

std::vector<double> minimize(const std::vector<double>& x0, const Box& box, const Gains& gains, const Stop& stop,
                             const Hooks& hooks) {
    const std::size_t n = x0.size();
    std::vector<double> x = clip(x0, box);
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
        xp = clip(xp, box);
        xm = clip(xm, box);
        const double yp = hooks.objective(xp);
        const double ym = hooks.objective(xm);
        const std::vector<double> grad = estimate(yp, ym, xp, xm);
        for (std::size_t i = 0; i < n; ++i) x[i] -= ak * grad[i];
        x = clip(x, box);
        ++k;
        if (hooks.callback) hooks.callback(x);
        if (double(k) >= stop.maxiter) break;
        if (stop.use_tol && n > 0 && norm2(grad) / double(n) < stop.tol) break;
    }
    return x;
}

}  // namespace hollin

// Solver core: the Gibbs loss at extreme temperatures and stopping a long simulation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "alg/CASTREL/castrel/core.hpp"

TEST(Castrel, GibbsFreeEnergyWithoutOverflow) {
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
    EXPECT_EQ(castrel::gibbs_free_energy({}, 0.5), HUGE_VAL);  // -log 0
    const std::vector<std::pair<velqor::index_t, double>> table = {{0, 0.25}, {2, 0.75}};
    EXPECT_NEAR(castrel::loss_gibbs(table, {-1.0, -5.0, 2.0}, 0.5), plain, 1e-12);
}

TEST(Castrel, LongSimulationStopsOnInterrupt) {
    static std::atomic<int> calls{0};
    velqor::set_interrupt_hook([] { return ++calls > 2; });
    const int n = 3;
    std::vector<double> D(8, 1.0), g(1000, 0.1), b(1000, 0.2);
    EXPECT_THROW(castrel::simulate_default(n, D, g, b, 1000), velqor::Interrupted);
    velqor::set_interrupt_hook(nullptr);
    EXPECT_NO_THROW(castrel::simulate_default(n, D, g, b, 3));
}

// Swap-test k-means core: distances, the loop, its bounds and its input checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alg/QKmeans/ralvek/kmeans.hpp"
#include "velqor/common.hpp"

namespace {

using ralvek::Matrix;

TEST(RalvekDistance, AngleAndArgumentOrder) {
    EXPECT_DOUBLE_EQ(ralvek::angle(-1), 0.0);
    EXPECT_DOUBLE_EQ(ralvek::angle(1), M_PI);
    std::vector<std::vector<double>> seen;
    // The callback gets four angles per centroid, and its return becomes that centroid's entry, so
    // d is 1 then 2 in call order. The expected angles fix which coordinate goes to which slot.
    auto d = ralvek::point_centroid_distances(0, 1, {1, 0.5}, {0, -1}, [&](double a, double b, double c, double e) {
        seen.push_back({a, b, c, e});
        return static_cast<long long>(seen.size());
    });
    EXPECT_EQ(d, (std::vector<long long>{1, 2}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_DOUBLE_EQ(seen[0][0], M_PI);
    EXPECT_DOUBLE_EQ(seen[0][1], M_PI / 2);
    EXPECT_DOUBLE_EQ(seen[0][2], M_PI / 2);
    EXPECT_DOUBLE_EQ(seen[0][3], M_PI);
    EXPECT_DOUBLE_EQ(seen[1][2], 0.0);
    EXPECT_DOUBLE_EQ(seen[1][3], 1.5 * M_PI / 2);
}

TEST(RalvekDistance, SwapTestCounts) {
    // Identical states give one outcome, key 0, holding all 1024 shots.
    auto c = ralvek::swap_test(0.7, 0.3, 0.7, 0.3);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].first, 0u);
    EXPECT_EQ(c[0].second, 1024u);
    EXPECT_EQ(ralvek::swap_test_ones(1.1, 0.4, 1.1, 0.4), 0);
    // Orthogonal states: the control reads 1 half of the time.
    const long long ones = ralvek::swap_test_ones(0, 0, M_PI, 0);
    EXPECT_NEAR(double(ones), 512.0, 5 * 16.0);
    long long total = 0;
    // Whatever the states, the outcome counts add up to the 1024 shots.
    for (auto& [k, n] : ralvek::swap_test(0.2, 1.0, 2.0, -0.5)) total += (long long)n;
    EXPECT_EQ(total, 1024);
}

TEST(RalvekDistance, SwapDistancesNeedTwoColumns) {
    Matrix one{2, 1, {0.1, 0.2}}, two{2, 2, {0.1, 0.2, 0.3, 0.4}};
    // A single-column matrix is refused in either position.
    EXPECT_THROW(ralvek::swap_distances(one, two, 2), velqor::IndexError);
    EXPECT_THROW(ralvek::swap_distances(two, one, 2), velqor::IndexError);
    auto d = ralvek::swap_distances(two, two, 2);
    ASSERT_EQ(d.size(), 2u);
    // A row measured against itself has distance zero.
    EXPECT_EQ(d[0][0], 0.0);
    EXPECT_EQ(d[1][1], 0.0);
}

// Hooks with fixed "normal" draws and Euclidean distances on the first two columns.
struct Stub {
    const Matrix& data;
    // normal reads draws from next onwards and wraps around, so a single draw fills every entry.
    std::vector<double> draws;  // cycled
    std::size_t next = 0;
    int redraws = 0;
    int passes = 0;
    ralvek::Hooks hooks() {
        ralvek::Hooks h;
        h.normal = [this](std::size_t r, std::size_t c) {
            Matrix m{r, c, std::vector<double>(r * c)};
            for (auto& v : m.v) v = draws[next++ % draws.size()];
            return m;
        };
        // Counts one pass per call and measures only columns 0 and 1, so column 2 can move the
        // centres but never the labels.
        h.distances = [this](const Matrix& centres) {
            ++passes;
            std::vector<std::vector<double>> out(data.rows);
            for (std::size_t i = 0; i < data.rows; ++i)
                for (std::size_t j = 0; j < centres.rows; ++j)
                    out[i].push_back(std::hypot(data.at(i, 0) - centres.at(j, 0), data.at(i, 1) - centres.at(j, 1)));
            return out;
        };
        // Counts how often fit reports a redraw.
        h.redrawn = [this] { ++redraws; };
        return h;
    }
};

Matrix blobs() {
    // Three samples near (-0.85, -0.85) with third column 5, 6, 7, and three near (0.85, 0.85)
    // with 1, 2, 3.
    return {6, 3, {-0.9, -0.8, 5, -0.8, -0.9, 6, -0.85, -0.85, 7, 0.9, 0.8, 1, 0.8, 0.9, 2, 0.85, 0.85, 3}};
}

TEST(RalvekFit, SeparatesTwoBlobs) {
    Matrix d = blobs();
    Stub s{d, {-1.0, 0.0, 0.0, 1.0, 0.0, 0.0}};
    auto r = ralvek::fit(d, 2, 0.01, s.hooks());
    ASSERT_EQ(r.labels.size(), 6u);
    EXPECT_EQ(r.labels[0], r.labels[1]);
    EXPECT_EQ(r.labels[0], r.labels[2]);
    EXPECT_EQ(r.labels[3], r.labels[4]);
    EXPECT_NE(r.labels[0], r.labels[3]);
    const std::size_t a = std::size_t(r.labels[0]);
    // Centre of the first blob: (-0.9 - 0.8 - 0.85) / 3 = -0.85 in column 0, and (5 + 6 + 7) / 3 =
    // 6 in column 2.
    EXPECT_NEAR(r.centres.at(a, 0), -0.85, 1e-12);
    EXPECT_NEAR(r.centres.at(a, 2), 6.0, 1e-12);  // later columns are averaged too
}

TEST(RalvekFit, OneClusterIsTheColumnMeans) {
    Matrix d = blobs();
    Stub s{d, {0.3}};
    auto r = ralvek::fit(d, 1, 0.01, s.hooks());
    EXPECT_EQ(r.labels, std::vector<long long>(6, 0));
    // Over all six samples, column 0 averages to 0 and column 2 to (5 + 6 + 7 + 1 + 2 + 3) / 6 =
    // 4.
    EXPECT_NEAR(r.centres.at(0, 0), 0.0, 1e-12);
    EXPECT_NEAR(r.centres.at(0, 2), 4.0, 1e-12);
    EXPECT_LE(s.passes, 2);
}

TEST(RalvekFit, LargeTolStillRunsOnePass) {
    Matrix d = blobs();
    Stub s{d, {-1.0, 0.0, 0.0, 1.0, 0.0, 0.0}};
    // A tolerance larger than any shift still leaves one full pass of assignment.
    auto r = ralvek::fit(d, 2, 5.0, s.hooks());
    EXPECT_EQ(s.passes, 1);
    ASSERT_EQ(r.labels.size(), 6u);
    EXPECT_NE(r.labels[0], r.labels[3]);
}

TEST(RalvekFit, RefusedSettings) {
    Matrix d = blobs();
    Stub s{d, {0.0}};
    EXPECT_THROW(ralvek::fit(d, 7, 0.01, s.hooks()), velqor::ValueError);  // fewer samples than clusters
    EXPECT_THROW(ralvek::fit(d, 0, 0.01, s.hooks()), velqor::ValueError);
    EXPECT_THROW(ralvek::fit(d, 2, -0.01, s.hooks()), velqor::ValueError);
    // All three settings are refused before distances is ever called.
    EXPECT_EQ(s.passes, 0);
}

TEST(RalvekFit, RedrawsAreBounded) {
    // Constant first two columns: every sample takes the first centre, every time.
    Matrix d{4, 2, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}};
    Stub s{d, {0.1, -0.2, 0.3}};
    try {
        // The second centre never gets a sample, so fit keeps redrawing until its limit and then
        // throws.
        ralvek::fit(d, 2, 0.01, s.hooks());
        FAIL();
    } catch (const velqor::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("100 passes in a row"), std::string::npos);
    }
    // redrawn is called once per redraw, up to kMaxRedraws.
    EXPECT_EQ(s.redraws, ralvek::kMaxRedraws);
}

TEST(RalvekFit, PassesAreBounded) {
    // Distances that alternate the assignment forever: the shift never settles.
    Matrix d{4, 2, {-1, 0, -0.3, 0.1, 0.4, 0.2, 1.7, 0.9}};
    int pass = 0;
    ralvek::Hooks h;
    h.normal = [](std::size_t r, std::size_t c) { return Matrix{r, c, std::vector<double>(r * c, 0.0)}; };
    h.distances = [&](const Matrix&) {
        ++pass;
        // split runs 2, 3, 1, 2, ... across passes, so the assignment, and the centres with it,
        // keep changing.
        const long long split = 1 + pass % 3;  // 1, 2 or 3 samples in cluster 0
        std::vector<std::vector<double>> out;
        for (long long i = 0; i < 4; ++i) out.push_back(i < split ? std::vector<double>{0, 1} : std::vector<double>{1, 0});
        return out;
    };
    h.redrawn = [] {};
    EXPECT_THROW(ralvek::fit(d, 2, 1e-9, h), velqor::RuntimeError);
    // fit gives up after exactly kMaxPasses calls to distances.
    EXPECT_EQ(pass, ralvek::kMaxPasses);
}

}  // namespace

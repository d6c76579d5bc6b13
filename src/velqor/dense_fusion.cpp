#include "dense_fusion.hpp"

#include <cmath>

#include "vector_tiles.hpp"

namespace velqor {
namespace dfuse {

namespace {

Mat2 mul(const Mat2& a, const Mat2& b) {  // a * b
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3]};
}

// Every step writes its outputs back (about 8 operations' time).
constexpr int kStep = 8;

}  // namespace

int one_cost(const Mat2& m, int q) {
    const bool lane = q < 3;
    if (m == Mat2{0.0, 1.0, 1.0, 0.0}) return lane ? 16 : kStep;
    const int shape = vtile::shape_of(m);
    if (shape == vtile::Diag) return kStep + (lane ? 32 : 16);
    if (shape == vtile::Real || shape == vtile::RealDiagImagCorner) {
        // rotations and reflections take one multiply-add per output once a factor is out
        const bool scaled = std::abs(std::abs(m[0]) - std::abs(m[3])) < 1e-12 &&
                            std::abs(std::abs(m[1]) - std::abs(m[2])) < 1e-12;
        return kStep + (scaled ? 16 : 32) + (lane ? 16 : 0);
    }
    return kStep + (lane ? 80 : 64);
}

std::vector<Mat2> cheapest_chain(const std::vector<Mat2>& chain, int q) {
    std::vector<Mat2> out;
    if (chain.empty()) return out;
    Mat2 all = chain[0];
    for (std::size_t i = 1; i < chain.size(); ++i) all = mul(chain[i], all);
    int cost = 0;
    for (const Mat2& m : chain) {
        if (!out.empty()) {
            const Mat2 p = mul(m, out.back());
            if (one_cost(p, q) <= one_cost(out.back(), q) + one_cost(m, q)) {
                cost -= one_cost(out.back(), q);
                out.back() = p;
                cost += one_cost(p, q);
                continue;
            }
        }
        out.push_back(m);
        cost += one_cost(m, q);
    }
    if (one_cost(all, q) <= cost) return {all};
    return out;
}

}  // namespace dfuse
}  // namespace velqor

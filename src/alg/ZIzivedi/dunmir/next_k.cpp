// The next power of the iterative estimator: the largest K = 4k + 2 whose scaled angle
// interval lies in one half turn. Going down from K_max one candidate at a time can take
// K_max / 4 tests; here runs of candidates that certainly fail are passed over by counting,
// and only the others are tested with the rule itself.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace dunmir {

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

// The rule for one candidate: [K theta_l, K theta_u] inside the first half of a turn (up)
// or inside the second (down), by the fractional parts of the two products.
bool in_half_turn(double big, double theta_l, double theta_u, bool& up) {
    const double t_min = big * theta_l;
    const double t_max = big * theta_u;
    const double f_min = t_min - std::trunc(t_min);
    const double f_max = t_max - std::trunc(t_max);
    if (f_min <= f_max && f_max <= 0.5) {
        up = true;
        return true;
    }
    if (f_max >= f_min && f_min >= 0.5) {
        up = false;
        return true;
    }
    return false;
}

NextK found(long long big, bool up) {
    NextK r;
    r.found = true;
    r.k = (big - 2) / 4;
    r.up = up;
    return r;
}

// 2^e modulo 2^128.
u128 pow2(int e) { return e >= 128 ? 0 : u128(1) << e; }

i128 floor_div(i128 a, i128 b) {
    i128 q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

// sum over i < n of floor((a i + b) / m), modulo 2^128 (m > 0, b >= 0); a * n + b must fit
// 128 bits once a and b are below m.
u128 floor_sum(u128 n, u128 m, u128 a, u128 b) {
    u128 sum = 0;
    while (true) {
        if (a >= m) {
            sum += (n * (n - 1) / 2) * (a / m);
            a %= m;
        }
        if (b >= m) {
            sum += n * (b / m);
            b %= m;
        }
        const u128 y = a * n + b;
        if (y < m) break;
        n = y / m;
        b = y % m;
        std::swap(m, a);
    }
    return sum;
}

// A positive double below 1 as mant / 2^shift, shift >= 53.
struct Dyadic {
    std::uint64_t mant;
    int shift;
};

Dyadic dyadic(double x) {
    int e = 0;
    const double f = std::frexp(x, &e);
    return {std::uint64_t(std::ldexp(f, 53)), 53 - e};
}

// Counts the candidates j (K = 4j + 2) that the rule certainly rejects. In half turns, with
// X = 2 K theta_l and Y = 2 K theta_u (exact products, X < Y < X + 1): the rule rejects K when
// the rounded products A, B lie about a half turn h = n / 2 with A < h < B, or A < h <= B for a
// whole turn (n even). With the midpoints between h and its neighbouring doubles, at half an
// ulp below (d) and above (e) in half turns (e = 2^(k-53) for 2^k <= n < 2^(k+1); d = e, or
// e / 2 when n = 2^k):
//   A < h  when X < n - d,
//   B > h  when Y > n + e (n odd),  B >= h  when Y > n - d (n even),
// so the candidates rejected through n are V(n) < j < U(n), with
//   U(n) = (n - d) / (8 theta_l) - 1/2,  V(n) = (n + e or - d) / (8 theta_u) - 1/2;
// no candidate is counted for two n. The thresholds are exact (a product on a midpoint is
// left to the rule), so long runs of products just short of a midpoint are counted too. Sums
// over runs of n are floor sums of exact dyadic fractions, whose numerators are taken modulo
// 2^128: the values that matter (near the candidates) are exact.
class Certifier {
public:
    Certifier(double theta_l, double theta_u)
        : tl_(theta_l), tu_(theta_u), low_(dyadic(theta_l)), high_(dyadic(theta_u)) {}

    // Candidates certainly rejected among j1..j2 (j1 <= j2); -1 when it cannot tell.
    long long rejected(long long j1, long long j2) const {
        const long double x1 = (8.0L * j1 + 4) * tl_;  // X(j1)
        const long double y2 = (8.0L * j2 + 4) * tu_;  // Y(j2)
        const long long n_first = std::max(1LL, (long long)std::floor(x1) - 1);
        const long long n_last = (long long)std::ceil(y2) + 1;
        // From Y(j1 - 1) up to X(j2 + 1) every n's candidates lie within j1..j2.
        const long long mid_lo = std::max(n_first, (long long)std::ceil((8.0L * j1 - 4) * tu_) + 2);
        const long long mid_hi = std::min(n_last, (long long)std::floor((8.0L * j2 + 12) * tl_) - 2);
        ok_ = true;
        i128 total = 0;
        if (mid_lo > mid_hi) {
            for (long long n = n_first; n <= n_last; ++n) total += one(n, j1, j2);
        } else {
            for (long long n = n_first; n < mid_lo; ++n) total += one(n, j1, j2);
            for (long long n = mid_hi + 1; n <= n_last; ++n) total += one(n, j1, j2);
            for (int k = floor_log2(mid_lo); k <= floor_log2(mid_hi); ++k) {
                // 2^k on its own (its lower midpoint is nearer), then the rest of the octave
                if (mid_lo <= (1LL << k)) total += one(1LL << k, j1, j2);
                const long long a = std::max(mid_lo, (1LL << k) + 1);
                const long long b = std::min(mid_hi, (1LL << (k + 1)) - 1);
                for (long long first = a; first <= std::min(b, a + 1); ++first) {
                    const long long count = (b - first) / 2 + 1;  // first, first + 2, ...
                    const u128 below_u = line_sum(low_, lower_offset(k, first), first, count, true);
                    const u128 floor_v = line_sum(high_, upper_offset(k, first), first, count, false);
                    total += i128(below_u - floor_v);
                }
            }
        }
        if (!ok_ || total < 0 || total > i128(j2 - j1 + 1)) return -1;
        return (long long)total;
    }

private:
    // An offset sign * 2^exp of n.
    struct Offset {
        int sign, exp;
    };
    // -d and (e or -d) of n in octave k.
    static Offset lower_offset(int k, long long n) { return {-1, n == (1LL << k) ? k - 54 : k - 53}; }
    static Offset upper_offset(int k, long long n) { return n % 2 ? Offset{1, k - 53} : lower_offset(k, n); }

    static int floor_log2(long long n) { return 63 - __builtin_clzll((unsigned long long)n); }

    // Numerator of (n + offset) 2^shift / (8 mant) - 1/2 over 16 mant, modulo 2^128.
    static u128 numerator(const Dyadic& d, Offset o, long long n) {
        const u128 off = pow2(o.exp + d.shift + 1);
        const u128 v = pow2(d.shift + 1) * u128(n) - 8 * u128(d.mant);
        return o.sign > 0 ? v + off : v - off;
    }

    // Sum over n = n0, n0 + 2, ... (count of them) of floor(value(n)), or with below_u of the
    // largest whole number below value(n); modulo 2^128.
    u128 line_sum(const Dyadic& d, Offset o, long long n0, long long count, bool below_u) const {
        if (d.shift + 2 > 120) {  // steps too large to be exact: never so within the middle
            ok_ = false;
            return 0;
        }
        const i128 den = i128(16) * i128(d.mant);
        i128 first = i128(numerator(d, o, n0));
        if (below_u) first -= 1;
        const i128 q0 = floor_div(first, den);
        const i128 r0 = first - q0 * den;
        return u128(q0) * u128(count) + floor_sum(u128(count), u128(den), pow2(d.shift + 2), u128(r0));
    }

    // Candidates of one n within j1..j2.
    long long one(long long n, long long j1, long long j2) const {
        const int k = floor_log2(n);
        const Offset lo_off = lower_offset(k, n), up_off = upper_offset(k, n);
        const long double u = (n - std::ldexp(1.0L, lo_off.exp)) / (8 * (long double)tl_) - 0.5L;
        const long double v = (n + up_off.sign * std::ldexp(1.0L, up_off.exp)) / (8 * (long double)tu_) - 0.5L;
        if (u < j1 - 2 || v > j2 + 2) return 0;
        long long hi = j2, lo = j1;
        if (u <= j2 + 2) {
            const i128 num = i128(numerator(low_, lo_off, n)) - 1;
            hi = (long long)std::min<i128>(floor_div(num, i128(16) * low_.mant), j2);
        }
        if (v >= j1 - 2) {
            const i128 num = i128(numerator(high_, up_off, n));
            lo = (long long)std::max<i128>(floor_div(num, i128(16) * high_.mant) + 1, j1);
        }
        return hi >= lo ? hi - lo + 1 : 0;
    }

    double tl_, tu_;
    Dyadic low_, high_;
    mutable bool ok_ = true;
};

// The largest j below `j` (and not below `lo`) that the certifier cannot reject; lo - 1 when
// every one down to lo is rejected.
long long next_uncertain(const Certifier& c, long long j, long long lo) {
    auto all_rejected = [&](long long from) { return c.rejected(from, j - 1) == j - from; };
    if (j <= lo) return lo - 1;
    long long known = j;  // known..j-1 all rejected
    long long probe = j - 1;
    for (long long span = 1;; span *= 2) {
        probe = std::max(lo, j - span);
        if (!all_rejected(probe)) break;
        known = probe;
        if (probe == lo) return lo - 1;
    }
    long long a = probe, b = known - 1;  // a is not all rejected; known.. are
    while (a < b) {
        const long long mid = a + (b - a + 1) / 2;
        if (all_rejected(mid))
            b = mid - 1;
        else
            a = mid;
    }
    return a;
}

}  // namespace

NextK find_next_k_stepwise(double k_factor, double theta_l, double theta_u, double ratio, long long k_max) {
    long long mod = (k_max % 4 + 2) % 4;  // (k_max - 2) mod 4
    if (mod < 0) mod += 4;
    if (k_max < LLONG_MIN + mod) return NextK{};
    long long big = k_max - mod;
    for (long long tested = 1; double(big) >= ratio * k_factor; ++tested) {
        bool up = true;
        if (in_half_turn(double(big), theta_l, theta_u, up)) return found(big, up);
        if (big < LLONG_MIN + 4) break;
        big -= 4;
        if ((tested & 0xFFFFF) == 0) velqor::check_interrupt();
    }
    return NextK{};
}

NextK find_next_k(double k_factor, double theta_l, double theta_u, double ratio, long long k_max) {
    long long mod = (k_max % 4 + 2) % 4;
    if (mod < 0) mod += 4;
    if (k_max < LLONG_MIN + mod) return NextK{};
    const long long big = k_max - mod;
    const double least = ratio * k_factor;
    if (!(double(big) >= least)) return NextK{};
    const double width = theta_u - theta_l;
    // Counting holds for positive candidates below 2^51 whose products stay below 2^49, and
    // intervals wider than the rounding of their ends.
    const bool countable = std::isfinite(theta_l) && std::isfinite(theta_u) && theta_l > 0 && theta_u < 1 &&
                           width > std::ldexp(theta_u, -51) && big >= 2 && big <= (1LL << 51) &&
                           double(big) * theta_u <= std::ldexp(1.0, 49);
    if (!countable) return find_next_k_stepwise(k_factor, theta_l, theta_u, ratio, k_max);
    const long long j_top = (big - 2) / 4;
    const double lowest = std::ceil((least - 2) / 4);  // at most j_top: least <= big
    const long long j_lo = lowest > 0 ? (long long)lowest : 0;
    // Up to j_safe, 2 K width < 1: no candidate lies across two whole numbers.
    const long double safe = std::floor(((1 - std::ldexp(1.0L, -46)) / (2.0L * width) - 2) / 4);
    const long long j_safe = safe >= j_top ? j_top : safe < -1 ? -1 : (long long)safe;
    if (j_top - j_safe > 64) return find_next_k_stepwise(k_factor, theta_l, theta_u, ratio, k_max);
    long long j = j_top;
    for (; j > j_safe && j >= j_lo; --j) {
        bool up = true;
        if (in_half_turn(double(4 * j + 2), theta_l, theta_u, up)) return found(4 * j + 2, up);
    }
    const Certifier certifier(theta_l, theta_u);
    for (long long polls = 1; j >= j_lo; ++polls) {
        // A few candidates in turn (most searches end here), then a jump past those that
        // certainly fail.
        for (int tried = 0; tried < 32 && j >= j_lo; ++tried, --j) {
            bool up = true;
            if (in_half_turn(double(4 * j + 2), theta_l, theta_u, up)) return found(4 * j + 2, up);
        }
        if (j >= j_lo) j = next_uncertain(certifier, j + 1, j_lo);
        if ((polls & 63) == 0) velqor::check_interrupt();
    }
    // Candidates at or below zero, when ratio * k_factor allows them.
    if (least <= -2) return find_next_k_stepwise(k_factor, theta_l, theta_u, ratio, -2);
    return NextK{};
}

NextK next_k(double k_factor, double theta_l, double theta_u, double ratio) {
    if (ratio <= 1) velqor::raise(velqor::Err::DunmirRatio);
    const long long k_max = trunc_checked(fdiv(1.0, 2 * (theta_u - theta_l)));
    return find_next_k(k_factor, theta_l, theta_u, ratio, k_max);
}

}  // namespace dunmir

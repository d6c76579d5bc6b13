// Exact binomial coefficients on unbounded unsigned integers, for the
// hypergeometric split angles of the weight-distribution block.
#pragma once
#include <cstdint>
#include <vector>

namespace pellory {

// Unsigned integer of any size, little-endian 32-bit limbs, no leading zero limbs.
class BigUint {
public:
    BigUint() = default;
    explicit BigUint(std::uint64_t v);

    bool is_zero() const { return limbs_.empty(); }
    std::size_t bit_length() const;

    BigUint& operator+=(const BigUint& o);
    BigUint& mul_small(std::uint32_t f);
    // Exact division by a small divisor (the remainder must be zero).
    BigUint& div_small(std::uint32_t d);
    friend BigUint operator*(const BigUint& a, const BigUint& b);

    // Top 64 bits of the value (the value itself below 2^64) and the shift
    // that was dropped: value ~= top * 2^shift.
    std::uint64_t top64(int& shift) const;

private:
    void trim();
    std::vector<std::uint32_t> limbs_;
};

// C(a, b); zero when a < 0, b < 0 or b > a.
BigUint binomial(long long a, long long b);

// a / b in double precision with one rounding where both fit a double exactly
// (b must be non-zero).
double ratio(const BigUint& a, const BigUint& b);

}  // namespace pellory

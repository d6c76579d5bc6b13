/*
 * Unsigned integers of any size in little-endian 32-bit limbs, with the operations binomial and
 * ratio use: addition, multiply and exact divide by a 32-bit value, full multiplication, and
 * reading the top 64 bits. Zero is the empty limb vector, and trim restores the no-leading-zero
 * form after steps that can leave high zero limbs. binomial alternates mul_small and div_small so
 * each intermediate is itself a binomial coefficient. ratio turns two values into a double from
 * their leading bits.
 */
#include "binom.hpp"

#include <algorithm>
#include <cmath>

#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace pellory {

BigUint::BigUint(std::uint64_t v) {
    while (v) {
        limbs_.push_back(std::uint32_t(v));
        v >>= 32;
    }
}

void BigUint::trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

// Limbs below the top one count 32 bits each: limbs {5, 1} give 32 + 1 = 33.
std::size_t BigUint::bit_length() const {
    if (limbs_.empty()) return 0;
    std::uint32_t top = limbs_.back();
    std::size_t bits = 0;
    while (top) {
        ++bits;
        top >>= 1;
    }
    return 32 * (limbs_.size() - 1) + bits;
}

BigUint& BigUint::operator+=(const BigUint& o) {
    if (o.limbs_.size() > limbs_.size()) limbs_.resize(o.limbs_.size(), 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
        std::uint64_t s = std::uint64_t(limbs_[i]) + carry + (i < o.limbs_.size() ? o.limbs_[i] : 0);
        limbs_[i] = std::uint32_t(s);
        carry = s >> 32;
        if (!carry && i >= o.limbs_.size()) break;
    }
    if (carry) limbs_.push_back(std::uint32_t(carry));
    return *this;
}

// With f = 0 every limb becomes zero and trim empties the vector.
BigUint& BigUint::mul_small(std::uint32_t f) {
    std::uint64_t carry = 0;
    for (auto& l : limbs_) {
        std::uint64_t p = std::uint64_t(l) * f + carry;
        l = std::uint32_t(p);
        carry = p >> 32;
    }
    if (carry) limbs_.push_back(std::uint32_t(carry));
    trim();
    return *this;
}

// Long division from the top limb: rem stays below d, so (rem << 32) | limb fits 64 bits and each
// quotient digit fits 32. The final remainder is dropped; d must be nonzero.
BigUint& BigUint::div_small(std::uint32_t d) {
    std::uint64_t rem = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
        std::uint64_t cur = (rem << 32) | limbs_[i];
        limbs_[i] = std::uint32_t(cur / d);
        rem = cur % d;
    }
    trim();
    return *this;
}

// A limb product plus a result limb plus a carry is at most (2^32 - 1)^2 + 2(2^32 - 1) = 2^64 - 1,
// so cur never overflows, and the a + b limbs hold every carry.
BigUint operator*(const BigUint& a, const BigUint& b) {
    BigUint r;
    if (a.is_zero() || b.is_zero()) return r;
    r.limbs_.assign(a.limbs_.size() + b.limbs_.size(), 0);
    for (std::size_t i = 0; i < a.limbs_.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < b.limbs_.size(); ++j) {
            std::uint64_t cur = std::uint64_t(a.limbs_[i]) * b.limbs_[j] + r.limbs_[i + j] + carry;
            r.limbs_[i + j] = std::uint32_t(cur);
            carry = cur >> 32;
        }
        std::size_t k = i + b.limbs_.size();
        while (carry) {
            std::uint64_t cur = std::uint64_t(r.limbs_[k]) + carry;
            r.limbs_[k++] = std::uint32_t(cur);
            carry = cur >> 32;
        }
    }
    r.trim();
    return r;
}

// E.g. a 70-bit value gives shift 6 and top = bits 6 to 69; a value under 2^64 gives shift 0 and
// itself, with positions past the last limb read as zero.
std::uint64_t BigUint::top64(int& shift) const {
    const std::size_t bits = bit_length();
    shift = bits > 64 ? int(bits - 64) : 0;
    std::uint64_t top = 0;
    // Bits [shift, shift + 64) of the value.
    for (int b = 63; b >= 0; --b) {
        std::size_t pos = std::size_t(shift) + std::size_t(b);
        std::size_t li = pos / 32;
        top <<= 1;
        if (li < limbs_.size()) top |= (limbs_[li] >> (pos % 32)) & 1u;
    }
    return top;
}

// Taking b = min(b, a - b) bounds the steps. For C(5, 2): r = 1 * 4 / 1 = 4 = C(4, 1), then 4 * 5
// / 2 = 10. Capping a at 2^32 - 1 keeps every factor a - b + i within mul_small's 32-bit argument.
BigUint binomial(long long a, long long b) {
    if (a < 0 || b < 0 || b > a) return BigUint();
    if (a > 0xFFFFFFFFLL) velqor::raise(velqor::Err::PelloryBinomialTooLarge);
    b = std::min(b, a - b);
    BigUint r(1);
    // r = C(a - b + i, i) after step i: each division is exact.
    for (long long i = 1; i <= b; ++i) {
        r.mul_small(std::uint32_t(a - b + i));
        r.div_small(std::uint32_t(i));
    }
    return r;
}

double ratio(const BigUint& a, const BigUint& b) {
    if (b.is_zero()) velqor::raise(velqor::Err::PelloryRatioByZero);
    int sa = 0, sb = 0;
    const std::uint64_t ta = a.top64(sa), tb = b.top64(sb);
    const std::uint64_t exact = std::uint64_t(1) << 53;
    // Below 2^53 both values are exact doubles, so this path rounds only once.
    if (sa == 0 && sb == 0 && ta <= exact && tb <= exact) return double(ta) / double(tb);
    // Leading 64 bits of each (exact in long double), one division.
    long double q = static_cast<long double>(ta) / static_cast<long double>(tb);
    return double(std::ldexp(q, sa - sb));
}

}  // namespace pellory

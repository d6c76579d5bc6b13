/*
 * Stores a signed integer as a sign flag plus little-endian 32-bit limbs with no leading zero
 * limb, so zero is the empty vector and is never negative. Every result passes through make, which
 * trims the limbs and clears the sign of zero, so equality can be a plain field comparison. The
 * signed operators reduce to magnitude helpers: addition picks add_mag or sub_mag by sign and
 * magnitude order, subtraction negates, and divmod turns the truncated magnitude quotient into a
 * floor quotient. Conversions read and write base-16 or decimal text and slices of bits.
 */
#include "alg/QDornel/cadrel/bigint.hpp"

#include <algorithm>
#include <limits>

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "velqor/common.hpp"

namespace cadrel {

BigInt::BigInt(long long v) {
    neg_ = v < 0;
    // Magnitude without overflow for the most negative value.
    std::uint64_t m = neg_ ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
    // Limbs are pushed low first; v = 0 leaves mag_ empty, which is how zero is represented.
    while (m) {
        mag_.push_back(std::uint32_t(m));
        m >>= 32;
    }
}

void BigInt::trim(Mag& m) {
    while (!m.empty() && m.back() == 0) m.pop_back();
}

// Trimming restores the no-leading-zero rule, and a zero magnitude drops the sign, so -0 compares
// equal to 0.
BigInt BigInt::make(Mag m, bool neg) {
    trim(m);
    BigInt r;
    r.mag_ = std::move(m);
    r.neg_ = neg && !r.mag_.empty();
    return r;
}

BigInt BigInt::from_hex(const std::string& s) {
    std::size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
    // An empty digit string, such as "", "-" or "0x", is rejected here.
    if (i >= s.size()) velqor::raise(velqor::Err::CadrelNotHex, {s});
    Mag m;
    std::size_t bitpos = 0;
    // Digits are read from the last character back, 4 bits each, and a new limb starts every 8
    // digits; for "1f", 'f' fills bits 0..3 and '1' bits 4..7, giving the limb 0x1f.
    for (std::size_t j = s.size(); j-- > i;) {
        const char c = s[j];
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = std::uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') d = std::uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = std::uint32_t(c - 'A' + 10);
        else velqor::raise(velqor::Err::CadrelNotHex, {s});
        if (bitpos % 32 == 0) m.push_back(0);
        m.back() |= d << (bitpos % 32);
        bitpos += 4;
    }
    // make drops leading zero digits such as "000f" and the sign of "-0".
    return make(std::move(m), neg);
}

std::string BigInt::to_hex() const {
    static const char* digits = "0123456789abcdef";
    std::string s;
    // Each limb gives 8 digits low first; stripping trailing zeros removes the high zero digits
    // but keeps one, so limb 0x1f gives "f1000000", then "f1", then "0x1f" after the reversal.
    for (std::size_t i = 0; i < mag_.size(); ++i)
        for (int k = 0; k < 8; ++k) s.push_back(digits[(mag_[i] >> (4 * k)) & 15]);
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    if (s.empty()) s = "0";
    std::reverse(s.begin(), s.end());
    return (neg_ ? "-0x" : "0x") + s;
}

std::string BigInt::to_string() const {
    if (is_zero()) return "0";
    Mag m = mag_;
    std::string s;
    // Each pass divides by 10^9 and emits nine digits low first; only the last group may stop
    // early, so no leading zeros appear. For 1000000005 the first pass gives "500000000", the
    // second "1", reversed "1000000005".
    while (!m.empty()) {
        // Divide by 10^9, collect the remainder's nine digits.
        std::uint64_t rem = 0;
        for (std::size_t i = m.size(); i-- > 0;) {
            // rem is below 10^9 < 2^30, so shifting it up 32 bits still fits in 64.
            const std::uint64_t cur = (rem << 32) | m[i];
            m[i] = std::uint32_t(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        trim(m);
        for (int k = 0; k < 9; ++k) {
            s.push_back(char('0' + rem % 10));
            rem /= 10;
            if (m.empty() && rem == 0) break;
        }
    }
    if (neg_) s.push_back('-');
    std::reverse(s.begin(), s.end());
    return s;
}

BigInt BigInt::pow2(std::size_t k) {
    // k / 32 + 1 limbs with the one set bit in the top limb; k = 33 gives limbs {0, 2}.
    Mag m(k / 32 + 1, 0);
    m.back() = std::uint32_t(1) << (k % 32);
    return make(std::move(m), false);
}

std::size_t BigInt::bit_length() const {
    if (mag_.empty()) return 0;
    // The top limb is never zero after trim, so __builtin_clz is defined; limbs {0, 5} give 32 +
    // (32 - 29) = 35.
    return 32 * (mag_.size() - 1) + (32 - std::size_t(__builtin_clz(mag_.back())));
}

bool BigInt::bit(std::size_t i) const {
    if (i / 32 >= mag_.size()) return false;
    return (mag_[i / 32] >> (i % 32)) & 1;
}

bool BigInt::fits_int64() const {
    if (mag_.size() > 2) return false;
    std::uint64_t m = 0;
    for (std::size_t i = mag_.size(); i-- > 0;) m = (m << 32) | mag_[i];
    // The int64 range is [-2^63, 2^63 - 1], so only the negative side admits the magnitude 2^63.
    return neg_ ? m <= std::uint64_t(1) << 63 : m < std::uint64_t(1) << 63;
}

long long BigInt::to_int64() const {
    if (!fits_int64()) velqor::raise(velqor::Err::CadrelNotInt64, {to_string()});
    std::uint64_t m = 0;
    for (std::size_t i = mag_.size(); i-- > 0;) m = (m << 32) | mag_[i];
    return neg_ ? static_cast<long long>(std::uint64_t(0) - m) : static_cast<long long>(m);
}

std::uint64_t BigInt::word_at(std::size_t k) const {
    std::uint64_t w = 0;
    // For k = 40, limb 1 lands at -8 (its bits 8..31 fill w bits 0..23), limb 2 at 24 and limb 3
    // at 56; limbs past the end count as zero. The at < 64 guard covers k % 32 == 0, where the
    // third limb would shift by 64.
    for (int part = 0; part < 3; ++part) {  // the (up to) three limbs that hold the 64 bits
        const std::size_t limb = k / 32 + part;
        if (limb >= mag_.size()) break;
        const int at = int(32 * part) - int(k % 32);  // where the limb's bit 0 lands in w
        if (at >= 0)
            w |= at < 64 ? std::uint64_t(mag_[limb]) << at : 0;
        else
            w |= std::uint64_t(mag_[limb]) >> -at;
    }
    return w;
}

BigInt BigInt::mod_pow2(std::size_t k) const {
    const std::size_t limbs = (k + 31) / 32;
    Mag low(mag_.begin(), mag_.begin() + std::min(limbs, mag_.size()));
    // The mask applies only when all k bits' limbs exist; with fewer limbs the value is already
    // below 2^k.
    if (low.size() == limbs && k % 32) low.back() &= (std::uint32_t(1) << (k % 32)) - 1;
    BigInt r = make(std::move(low), false);
    // A negative v maps a non-zero residue r of |v| to 2^k - r; v = -3, k = 4 gives 16 - 3 = 13.
    if (neg_ && !r.is_zero()) r = pow2(k) - r;
    return r;
}

std::vector<std::uint64_t> BigInt::low_words(std::size_t nbits) const {
    const BigInt r = mod_pow2(nbits);
    std::vector<std::uint64_t> w((nbits + 63) / 64, 0);
    // Limbs pair up into 64-bit words, even index in the low half; words past the value's top stay
    // 0.
    for (std::size_t i = 0; i < r.mag_.size() && i / 2 < w.size(); ++i)
        w[i / 2] |= std::uint64_t(r.mag_[i]) << (32 * (i % 2));
    return w;
}

BigInt BigInt::operator-() const { return make(mag_, !neg_); }

BigInt BigInt::abs() const { return make(mag_, false); }

int BigInt::cmp_mag(const Mag& a, const Mag& b) {
    // Valid because no magnitude has a leading zero limb, so more limbs means a larger value.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

BigInt::Mag BigInt::add_mag(const Mag& a, const Mag& b) {
    const Mag& x = a.size() >= b.size() ? a : b;
    const Mag& y = a.size() >= b.size() ? b : a;
    // One extra limb holds the final carry; trim removes it when unused.
    Mag r(x.size() + 1, 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::uint64_t s = std::uint64_t(x[i]) + (i < y.size() ? y[i] : 0) + carry;
        r[i] = std::uint32_t(s);
        carry = s >> 32;
    }
    r[x.size()] = std::uint32_t(carry);
    trim(r);
    return r;
}

BigInt::Mag BigInt::sub_mag(const Mag& a, const Mag& b) {
    // Requires a >= b, so no borrow is left after the top limb.
    Mag r(a.size(), 0);
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::int64_t d = std::int64_t(a[i]) - (i < b.size() ? std::int64_t(b[i]) : 0) - borrow;
        borrow = d < 0;
        if (d < 0) d += std::int64_t(1) << 32;
        r[i] = std::uint32_t(d);
    }
    trim(r);
    return r;
}

BigInt::Mag BigInt::mul_mag(const Mag& a, const Mag& b) {
    if (a.empty() || b.empty()) return {};
    Mag r(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            // (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1, so product, partial sum and carry fit in
            // 64 bits.
            const std::uint64_t cur = std::uint64_t(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = std::uint32_t(cur);
            carry = cur >> 32;
        }
        std::size_t k = i + b.size();
        // The full product fits in a.size() + b.size() limbs, so carry propagation never runs past
        // r.
        while (carry) {
            const std::uint64_t cur = std::uint64_t(r[k]) + carry;
            r[k++] = std::uint32_t(cur);
            carry = cur >> 32;
        }
    }
    trim(r);
    return r;
}

void BigInt::divmod_mag(const Mag& a, const Mag& b, Mag& q, Mag& r) {
    q.assign(a.size(), 0);
    r.clear();
    // A dividend smaller than the divisor gives quotient 0 and the dividend as remainder.
    if (cmp_mag(a, b) < 0) {
        q.clear();
        r = a;
        return;
    }
    if (b.size() == 1) {  // short division
        std::uint64_t rem = 0;
        for (std::size_t i = a.size(); i-- > 0;) {
            const std::uint64_t cur = (rem << 32) | a[i];
            q[i] = std::uint32_t(cur / b[0]);
            rem = cur % b[0];
        }
        trim(q);
        if (rem) r.push_back(std::uint32_t(rem));
        return;
    }
    // Long division (Knuth's algorithm D): normalize so the divisor's top limb has
    // its high bit set, estimate each quotient limb from the top two limbs, correct.
    const std::size_t n = b.size(), m = a.size() - n;
    // Shifting the divisor so its top bit is set bounds each first estimate qhat to at most two
    // above the true limb.
    const int sh = __builtin_clz(b.back());
    Mag bn(n), an(a.size() + 1);
    for (std::size_t i = n; i-- > 0;)
        bn[i] = (b[i] << sh) | (sh && i ? std::uint32_t(std::uint64_t(b[i - 1]) >> (32 - sh)) : 0);
    // The dividend gains one limb for the bits shifted out of its top.
    an[a.size()] = sh ? std::uint32_t(std::uint64_t(a.back()) >> (32 - sh)) : 0;
    for (std::size_t i = a.size(); i-- > 0;)
        an[i] = (a[i] << sh) | (sh && i ? std::uint32_t(std::uint64_t(a[i - 1]) >> (32 - sh)) : 0);
    constexpr std::uint64_t base = std::uint64_t(1) << 32;
    // Quotient limb j is taken from an[j .. j+n], the highest limb first; interrupts are checked
    // every 256 limbs.
    for (std::size_t j = m + 1; j-- > 0;) {
        if ((j & 255) == 0) velqor::check_interrupt();
        const std::uint64_t top = (std::uint64_t(an[j + n]) << 32) | an[j + n - 1];
        std::uint64_t qhat = top / bn[n - 1], rhat = top % bn[n - 1];
        // The second divisor limb refines qhat; once rhat reaches a full limb the test can no
        // longer fail, so the loop stops.
        while (qhat >= base || qhat * bn[n - 2] > ((rhat << 32) | an[j + n - 2])) {
            --qhat;
            rhat += bn[n - 1];
            if (rhat >= base) break;
        }
        // an[j .. j+n] -= qhat * bn
        std::int64_t borrow = 0;
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t p = qhat * bn[i] + carry;
            carry = p >> 32;
            const std::int64_t t = std::int64_t(an[i + j]) - borrow - std::int64_t(p & 0xffffffffu);
            an[i + j] = std::uint32_t(t);
            borrow = t < 0 ? 1 : 0;
        }
        const std::int64_t t = std::int64_t(an[j + n]) - borrow - std::int64_t(carry);
        an[j + n] = std::uint32_t(t);
        if (t < 0) {  // qhat was one too large: add the divisor back
            --qhat;
            std::uint64_t c = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t sum = std::uint64_t(an[i + j]) + bn[i] + c;
                an[i + j] = std::uint32_t(sum);
                c = sum >> 32;
            }
            an[j + n] = std::uint32_t(std::uint64_t(an[j + n]) + c);
        }
        q[j] = std::uint32_t(qhat);
    }
    // The remainder is the low n limbs left in an, shifted back right by the normalizing amount.
    r.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        r[i] = (an[i] >> sh) | (sh ? std::uint32_t(std::uint64_t(an[i + 1]) << (32 - sh)) : 0);
    trim(q);
    trim(r);
}

BigInt operator+(const BigInt& a, const BigInt& b) {
    // For differing signs the larger magnitude gives the sign; 5 + (-7) subtracts 5 from 7 and
    // takes b's sign, giving -2.
    if (a.neg_ == b.neg_) return BigInt::make(BigInt::add_mag(a.mag_, b.mag_), a.neg_);
    const int c = BigInt::cmp_mag(a.mag_, b.mag_);
    if (c == 0) return BigInt();
    if (c > 0) return BigInt::make(BigInt::sub_mag(a.mag_, b.mag_), a.neg_);
    return BigInt::make(BigInt::sub_mag(b.mag_, a.mag_), b.neg_);
}

BigInt operator-(const BigInt& a, const BigInt& b) { return a + (-b); }

BigInt operator*(const BigInt& a, const BigInt& b) {
    return BigInt::make(BigInt::mul_mag(a.mag_, b.mag_), a.neg_ != b.neg_);
}

void divmod(const BigInt& a, const BigInt& b, BigInt& q, BigInt& r) {
    if (b.is_zero()) velqor::raise<ZeroDivision>(velqor::Err::HostIntegerModuloByZero);
    BigInt::Mag qm, rm;
    BigInt::divmod_mag(a.mag_, b.mag_, qm, rm);
    BigInt qq = BigInt::make(std::move(qm), a.neg_ != b.neg_);
    BigInt rr = BigInt::make(std::move(rm), a.neg_);
    // Truncated to floor: the remainder takes the divisor's sign.
    if (!rr.is_zero() && rr.neg_ != b.neg_) {
        qq = qq - BigInt(1);
        rr = rr + b;
    }
    q = std::move(qq);
    r = std::move(rr);
}

BigInt floordiv(const BigInt& a, const BigInt& b) {
    BigInt q, r;
    divmod(a, b, q, r);
    return q;
}

BigInt floor_mod(const BigInt& a, const BigInt& b) {
    BigInt q, r;
    divmod(a, b, q, r);
    return r;
}

int compare(const BigInt& a, const BigInt& b) {
    // Differing signs decide at once, and zero is never negative; two negatives reverse the
    // magnitude order.
    if (a.neg_ != b.neg_) return a.neg_ ? -1 : 1;
    const int c = BigInt::cmp_mag(a.mag_, b.mag_);
    return a.neg_ ? -c : c;
}

}  // namespace cadrel

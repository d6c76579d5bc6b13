// Signed integers of any size for the classical side of the modular arithmetic:
// floor division and a remainder with the divisor's sign, as the host's ints.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cadrel {

class BigInt {
public:
    BigInt() = default;
    BigInt(long long v);  // NOLINT: implicit, so plain numbers can be passed

    // Text in base 16 with an optional sign and "0x" prefix ("-0x1f", "ff");
    // ValueError for anything else.
    static BigInt from_hex(const std::string& s);
    // "0x1f" / "-0x1f" (the host's hex()).
    std::string to_hex() const;
    // Decimal text.
    std::string to_string() const;
    // 2^k.
    static BigInt pow2(std::size_t k);

    bool is_zero() const { return mag_.empty(); }
    bool is_negative() const { return neg_; }
    int sign() const { return is_zero() ? 0 : (neg_ ? -1 : 1); }
    // Number of binary digits of |v| (0 for zero).
    std::size_t bit_length() const;
    // Binary digit i of |v|.
    bool bit(std::size_t i) const;
    bool fits_int64() const;
    // The value as long long; ValueError when it does not fit.
    long long to_int64() const;
    // Bits k .. k+63 of |v|.
    std::uint64_t word_at(std::size_t k) const;
    // v mod 2^k, in [0, 2^k).
    BigInt mod_pow2(std::size_t k) const;
    // v mod 2^nbits (in [0, 2^nbits)) as 64-bit words, low first, ceil(nbits/64) of them.
    std::vector<std::uint64_t> low_words(std::size_t nbits) const;

    BigInt operator-() const;
    BigInt abs() const;
    friend BigInt operator+(const BigInt& a, const BigInt& b);
    friend BigInt operator-(const BigInt& a, const BigInt& b);
    friend BigInt operator*(const BigInt& a, const BigInt& b);
    // Floor quotient and remainder (remainder takes the sign of b); ZeroDivision when b is 0.
    friend void divmod(const BigInt& a, const BigInt& b, BigInt& q, BigInt& r);
    friend BigInt floordiv(const BigInt& a, const BigInt& b);
    friend BigInt floor_mod(const BigInt& a, const BigInt& b);
    friend int compare(const BigInt& a, const BigInt& b);
    friend bool operator==(const BigInt& a, const BigInt& b) { return a.neg_ == b.neg_ && a.mag_ == b.mag_; }
    friend bool operator!=(const BigInt& a, const BigInt& b) { return !(a == b); }
    friend bool operator<(const BigInt& a, const BigInt& b) { return compare(a, b) < 0; }
    friend bool operator>(const BigInt& a, const BigInt& b) { return compare(a, b) > 0; }
    friend bool operator<=(const BigInt& a, const BigInt& b) { return compare(a, b) <= 0; }
    friend bool operator>=(const BigInt& a, const BigInt& b) { return compare(a, b) >= 0; }

private:
    using Mag = std::vector<std::uint32_t>;  // little-endian limbs, no leading zero limb
    static void trim(Mag& m);
    static int cmp_mag(const Mag& a, const Mag& b);
    static Mag add_mag(const Mag& a, const Mag& b);
    static Mag sub_mag(const Mag& a, const Mag& b);  // a >= b
    static Mag mul_mag(const Mag& a, const Mag& b);
    static void divmod_mag(const Mag& a, const Mag& b, Mag& q, Mag& r);  // b != 0
    static BigInt make(Mag m, bool neg);
    bool neg_ = false;
    Mag mag_;
};

BigInt operator+(const BigInt& a, const BigInt& b);
BigInt operator-(const BigInt& a, const BigInt& b);
BigInt operator*(const BigInt& a, const BigInt& b);
void divmod(const BigInt& a, const BigInt& b, BigInt& q, BigInt& r);
BigInt floordiv(const BigInt& a, const BigInt& b);
// a - b * floordiv(a, b), the host's a % b: in [0, b) for b > 0.
BigInt floor_mod(const BigInt& a, const BigInt& b);
int compare(const BigInt& a, const BigInt& b);

}  // namespace cadrel

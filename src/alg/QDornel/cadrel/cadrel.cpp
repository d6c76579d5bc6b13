#include "alg/QDornel/cadrel/cadrel.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "velqor/blocks.hpp"
#include "velqor/common.hpp"
#include "velqor/statevector.hpp"

namespace cadrel {

namespace {

// (u, v) <- (a*u + b*v, c*u + d*v) for one 2x2 step matrix of single words.
void combine(BigInt& u, BigInt& v, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    BigInt nu = BigInt(a) * u + BigInt(b) * v;
    v = BigInt(c) * u + BigInt(d) * v;
    u = std::move(nu);
}

}  // namespace

Egcd egcd(const BigInt& a, const BigInt& b) {
    // The recurrence is Euclid's chain of floor quotients; its triple is that of the
    // forward chain, y = a*ya + b*yb for the last non-zero value y. After the first
    // step every value has a's sign, so the chain continues on magnitudes, where
    // Lehmer's method finds runs of the same quotients from the leading 62 bits.
    if (a.is_zero()) return Egcd{b, BigInt(0), BigInt(1)};
    BigInt q, r;
    divmod(b, a, q, r);
    if (b.is_zero()) return Egcd{a, BigInt(1), BigInt(0)};
    BigInt Y = a.abs(), X = r.abs();
    BigInt ya(1), xa = -q;  // coefficients of a in the values y and x
    std::size_t steps = 0;
    while (!X.is_zero()) {
        if (++steps % 8 == 0) velqor::check_interrupt();
        const std::size_t h = Y.bit_length();
        if (h <= 62) {  // the rest in single words
            std::uint64_t y = Y.word_at(0), x = X.word_at(0);
            while (x) {
                const std::uint64_t qq = y / x, rr = y % x;
                BigInt nx = ya - BigInt(static_cast<long long>(qq)) * xa;
                ya = std::move(xa);
                xa = std::move(nx);
                y = x;
                x = rr;
            }
            Y = BigInt(static_cast<long long>(y));
            break;
        }
        const std::size_t sh = h - 62;
        std::int64_t u = std::int64_t(Y.word_at(sh)), v = std::int64_t(X.word_at(sh));
        std::int64_t A = 1, B = 0, C = 0, D = 1;
        // Knuth's test: a quotient both bounds agree on is the true one.
        while (v + C > 0 && v + D > 0) {
            const std::int64_t q1 = (u + A) / (v + C);
            if (q1 != (u + B) / (v + D)) break;
            std::int64_t t = A - q1 * C;
            A = C;
            C = t;
            t = B - q1 * D;
            B = D;
            D = t;
            t = u - q1 * v;
            u = v;
            v = t;
        }
        if (B == 0) {  // no quotient settled: one full division step
            divmod(Y, X, q, r);
            BigInt nx = ya - q * xa;
            ya = std::move(xa);
            xa = std::move(nx);
            Y = std::move(X);
            X = std::move(r);
        } else {
            combine(Y, X, A, B, C, D);
            combine(ya, xa, A, B, C, D);
        }
    }
    const BigInt g = a.is_negative() ? -Y : Y;
    // a*ya + b*yb = g; b != 0 fixes yb.
    return Egcd{g, ya, floordiv(g - a * ya, b)};
}

BigInt modinv(const BigInt& a, const BigInt& N, const EgcdFn& egcd_fn) {
    const Egcd e = egcd_fn ? egcd_fn(a, N) : egcd(a, N);
    if (e.g != BigInt(1)) velqor::raise<NoInverse>(velqor::Err::CadrelNoInverse);
    return floor_mod(e.x, N);  // x % N; N = 0 (only with g = 1, from a = 1) divides by zero
}

void check_modulus_fits(const BigInt& N, std::size_t n) {
    if (N.sign() > 0 && (N.bit_length() <= n || N == BigInt::pow2(n))) return;
    // The decimal text costs time quadratic in the digits: a huge N is named by its size.
    const std::size_t bits = N.bit_length();
    const std::string text = bits <= 4096 ? N.to_string()
                                          : std::string(N.is_negative() ? "minus " : "") + "a number of " +
                                                std::to_string(bits) + " binary digits";
    velqor::raise(velqor::Err::CadrelModulusWidth, {n, text, n});
}

void check_one_qubit(const std::vector<velqor::QubitRef>& reg, const char* name, const char* role) {
    if (reg.size() != 1) velqor::raise(velqor::Err::CadrelOneQubitRegister, {name, role, reg.size()});
}

std::vector<double> getAngles(const BigInt& a, long long n) {
    if (n < 0) velqor::raise(velqor::Err::HostNegativeDimensions);
    // the digits, the index of the next 1 and the table
    velqor::bytes_checked(17.0 * double(n), velqor::message(velqor::Err::CadrelAngleTableWhat, {n}));
    // bin(a)[2:]: the digits of |a|, after a "b" when a is negative.
    std::string s;
    if (a.is_negative()) s.push_back('b');
    const std::size_t len = a.bit_length();
    if (len == 0) s.push_back('0');
    for (std::size_t j = len; j-- > 0;) s.push_back(a.bit(j) ? '1' : '0');
    if (s.size() < std::size_t(n)) s.insert(0, std::size_t(n) - s.size(), '0');  // zfill(n)
    std::vector<double> angles(std::size_t(n), 0.0);
    // next[i]: the first '1' at or after i (n if none); zeros before it add nothing.
    std::vector<long long> next(std::size_t(n) + 1, n);
    for (long long j = n; j-- > 0;) next[std::size_t(j)] = s[std::size_t(j)] == '1' ? j : next[std::size_t(j) + 1];
    for (long long i = 0; i < n; ++i) {
        if ((i & 4095) == 0) velqor::check_interrupt();
        double acc = 0.0;
        // From 2^-1075 on a term rounds to 0, and so does every later one.
        for (long long j = next[std::size_t(i)]; j < n && j - i <= 1074; ++j) {
            const double term = std::ldexp(1.0, int(-(j - i)));
            // Once a term is below half a unit in the last place of the sum, it and every
            // later, smaller term leave the sum unchanged.
            if (acc > 0.0 && term < (std::nextafter(acc, INFINITY) - acc) / 2) break;
            if (s[std::size_t(j)] == '1') acc += term;
        }
        angles[std::size_t(n - 1 - i)] = acc * M_PI;
    }
    return angles;
}

QCircuit Cadrel(const BigInt& a, const Qubits& qvec, const AnglesFn& angles_fn) {
    const std::size_t n = qvec.size();
    const BigInt v = a.mod_pow2(n);
    if (!angles_fn) {
        if (n == 0) return QCircuit();
        std::vector<double> angles = getAngles(v, (long long)n);
        std::reverse(angles.begin(), angles.end());  // qvec[i] takes entry n-1-i
        return velqor::make_const_adder(qvec, v.low_words(n), std::move(angles));
    }
    // A replaced table: the gate form with its angles.
    const std::vector<double> angles = angles_fn(v, (long long)n);
    if (angles.size() != n)
        velqor::raise(velqor::Err::CadrelTableLength, {angles.size(), n});
    QCircuit circ = velqor::make_qft_circuit(qvec);
    for (std::size_t i = 0; i < n; ++i)
        circ.append(velqor::make_gate(velqor::GateKind::RZ, {qvec[i]}, {angles[n - 1 - i]}));
    circ.append(velqor::make_qft_circuit(qvec).dagger());
    return circ;
}

}  // namespace cadrel

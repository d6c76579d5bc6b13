#include "alg/QDornel/cadrel/cadrel.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "alg/QDornel/cadrel/messages.hpp"
#include "velqor/blocks.hpp"
#include "velqor/common.hpp"

namespace cadrel {

Egcd egcd(const BigInt& a, const BigInt& b) {
    // Walk down the recurrence, then build the triples back up.
    std::vector<BigInt> quotients;
    BigInt x = a, y = b;
    while (!x.is_zero()) {
        BigInt q, r;
        divmod(y, x, q, r);
        quotients.push_back(std::move(q));
        y = std::move(x);
        x = std::move(r);
    }
    Egcd e{y, BigInt(0), BigInt(1)};
    for (std::size_t i = quotients.size(); i-- > 0;) {
        // (g, y', x') of the deeper call gives (g, x' - q * y', y').
        BigInt nx = e.y - quotients[i] * e.x;
        e.y = std::move(e.x);
        e.x = std::move(nx);
    }
    return e;
}

BigInt modinv(const BigInt& a, const BigInt& N, const EgcdFn& egcd_fn) {
    const BigInt r = mod(a, N);
    const Egcd e = egcd_fn ? egcd_fn(r, N) : egcd(r, N);
    // r*x + N*y = g: g = 1 gives the inverse x; g = -1 (a negative N, whose residues
    // are <= 0, carries its sign into g) gives -x.
    if (e.g == BigInt(1)) return mod(e.x, N);
    if (e.g == BigInt(-1)) return mod(-e.x, N);
    throw NoInverse(msg::kNoInverse);
}

std::vector<double> getAngles(const BigInt& a, long long n) {
    if (n < 0) throw velqor::ValueError(msg::kNegativeLength);
    // bin(a)[2:]: the digits of |a|, after a "b" when a is negative.
    std::string s;
    if (a.is_negative()) s.push_back('b');
    const std::size_t len = a.bit_length();
    if (len == 0) s.push_back('0');
    for (std::size_t j = len; j-- > 0;) s.push_back(a.bit(j) ? '1' : '0');
    if (s.size() < std::size_t(n)) s.insert(0, std::size_t(n) - s.size(), '0');  // zfill(n)
    std::vector<double> angles(std::size_t(n), 0.0);
    for (long long i = 0; i < n; ++i) {
        double acc = 0.0;
        for (long long j = i; j < n; ++j) {
            const double term = std::ldexp(1.0, int(std::max<long long>(-(j - i), -2000)));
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
    const BigInt v = mod(a, BigInt::pow2(n));
    if (!angles_fn) {
        if (n == 0) return QCircuit();
        std::vector<double> angles = getAngles(v, (long long)n);
        std::reverse(angles.begin(), angles.end());  // qvec[i] takes entry n-1-i
        return velqor::make_const_adder(qvec, v.low_words(n), std::move(angles));
    }
    // A replaced table: the gate form with its angles.
    const std::vector<double> angles = angles_fn(v, (long long)n);
    if (angles.size() != n)
        throw velqor::ValueError(msg::kTableLength + std::to_string(angles.size()) + " entries for " +
                                 std::to_string(n) + " qubits");
    QCircuit circ = velqor::make_qft_circuit(qvec);
    for (std::size_t i = 0; i < n; ++i)
        circ.append(velqor::make_gate(velqor::GateKind::RZ, {qvec[i]}, {angles[n - 1 - i]}));
    circ.append(velqor::make_qft_circuit(qvec).dagger());
    return circ;
}

}  // namespace cadrel

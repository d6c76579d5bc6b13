/*
 * Builds the inverse modulo N as one permutation oracle. value_map tabulates a -> a^-1 mod N over
 * all 2^s basis values. permutation_oracle checks the size and register width, then turns the
 * table into the oracle's rows. Nuvett joins the two with the default or replacement number
 * theory. check_size runs before any table is built, so an oversized s fails without allocating.
 */
#include "alg/QDornel/nuvett/nuvett.hpp"

#include <cmath>
#include <string>

#include "alg/QDornel/cadrel/cadrel.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"
#include "velqor/op.hpp"
#include "velqor/statevector.hpp"

namespace nuvett {

int width(long long N) {
    if (N < 1) velqor::raise(velqor::Err::HostMathDomain);
    int s = 0;
    while (s < 63 && (1ULL << s) < static_cast<unsigned long long>(N)) ++s;
    return s;
}

// The value table and the oracle's table made from it: 8 bytes an entry each.
void check_size(int s) {
    try {
        // Two tables of 8 bytes per entry over 2^s entries: ldexp(16, s) = 16 * 2^s bytes.
        velqor::bytes_checked(std::ldexp(16.0, s), velqor::message(velqor::Err::NuvettTableWhat, {s}));
    } catch (const velqor::MemoryError& e) {
        velqor::raise(velqor::Err::NuvettTableTooLargeBecause, {s, e.what()});
    }
}

velqor::QCircuit permutation_oracle(const Qubits& qvec, long long N,
                                    const std::function<std::vector<std::uint64_t>()>& value_map) {
    const int s = width(N);
    check_size(s);
    // A register of another width (or none) is the oracle's error.
    if (qvec.size() != std::size_t(s) || s == 0) velqor::make_oracle(qvec, {});
    std::vector<std::uint64_t> f = value_map();
    // Row r of the oracle's matrix holds its 1 in column f[r]: it maps |f[r]> to |r>.
    std::vector<std::uint64_t> to(f.size());
    for (std::size_t r = 0; r < f.size(); ++r) {
        // Builds the inverse permutation. A value past the end raises the not-unitary error. For
        // the default table f is its own inverse, so to equals f.
        if (f[r] >= f.size()) velqor::raise(velqor::Err::OracleNotUnitary);
        to[f[r]] = r;
    }
    // Frees f before the oracle is made, so only the table moved into it stays in memory.
    f.clear();
    f.shrink_to_fit();
    velqor::QCircuit c;
    c.append(velqor::make_permutation_oracle(qvec, std::move(to)));
    return c;
}

namespace {

std::uint64_t column(long long c, std::uint64_t dim) {
    const long long d = static_cast<long long>(dim);
    if (c < -d || c >= d)
        velqor::raise(velqor::Err::HostIndexOutOfBounds, {c, dim});
    // A negative column counts from the end: c = -1 with dim = 8 gives 7.
    return static_cast<std::uint64_t>(c < 0 ? c + d : c);
}

}  // namespace

std::vector<std::uint64_t> value_map(long long N, const CoprimeFn& coprime, const ModinvFn& inverse) {
    const int s = width(N);
    check_size(s);
    const std::uint64_t dim = std::uint64_t(1) << s;
    std::vector<std::uint64_t> f(dim);
    f[0] = 0;
    for (long long a = 1; a < N; ++a) {
        // Polls for an interrupt once every 1024 values.
        if ((a & 1023) == 0) velqor::check_interrupt();
        const bool unit = coprime ? coprime(a, N) : cadrel::egcd(a, N).g == cadrel::BigInt(1);
        // Non-units map to themselves. With N = 9: a = 3 gives 3, a = 2 gives 5.
        f[a] = unit ? column(inverse ? inverse(a, N) : cadrel::modinv(a, N).to_int64(), dim) : std::uint64_t(a);
    }
    // Values from N up to 2^s - 1 are fixed, so f is a permutation of the whole register.
    for (std::uint64_t a = std::uint64_t(N); a < dim; ++a) f[a] = a;
    return f;
}

velqor::QCircuit Nuvett(const Qubits& qvec, long long N, const CoprimeFn& coprime, const ModinvFn& inverse) {
    return permutation_oracle(qvec, N, [&] { return value_map(N, coprime, inverse); });
}

}  // namespace nuvett

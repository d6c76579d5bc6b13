/*
 * Builds the table of negation modulo N over the whole register and passes it to nuvett's
 * permutation oracle through a lambda, which builds the table when it is called.
 */
#include "alg/QDornel/coltrin/coltrin.hpp"

#include "alg/QDornel/nuvett/nuvett.hpp"

namespace coltrin {

int width(long long N) { return nuvett::width(N); }

std::vector<std::uint64_t> value_map(long long N) {
    const int s = width(N);
    nuvett::check_size(s);
    const std::uint64_t dim = std::uint64_t(1) << s;
    std::vector<std::uint64_t> f(dim);
    // 0 stays 0, each a in 1..N-1 pairs with N - a, and values from N up are fixed, so f is a
    // permutation and its own inverse.
    f[0] = 0;
    for (long long a = 1; a < N; ++a) f[a] = std::uint64_t(N - a);
    for (std::uint64_t a = std::uint64_t(N); a < dim; ++a) f[a] = a;
    return f;
}

velqor::QCircuit Coltrin(const Qubits& qvec, long long N) {
    return nuvett::permutation_oracle(qvec, N, [N] { return value_map(N); });
}

}  // namespace coltrin

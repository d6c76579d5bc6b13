/*
 * Tests the circuit that adds x * y mod N into a zeroed accumulator, with x on a register of any
 * width and y below N. check_table goes through every basis input and checks two things. The
 * forward run must change only the accumulator. The dagger must give back the exact input. The
 * other tests vary N and the width of x, and refuse an empty x register.
 */
#include "alg/QDornel/tamsel/tamsel.hpp"
#include "basis_run.hpp"
#include "velqor/common.hpp"

using basis_run::get;
using basis_run::put;

namespace {

// x over the full width w of qvec1 (x >= N included), y in [0, N).
void check_table(long long N, int w) {
    const int n = basis_run::width_above(N);
    // The layout is x on [0, w), y and the accumulator on the next n qubits each, then one single
    // qubit at w + 2n and one at w + 2n + 1.
    const auto xr = basis_run::range(0, w), yr = basis_run::range(w, n), acc = basis_run::range(w + n, n);
    const int total = w + 2 * n + 2;
    const auto c = tamsel::Tamsel(xr, yr, acc, basis_run::qubit(w + 2 * n), basis_run::qubits({w + 2 * n + 1}), N);
    const auto inv = c.dagger();
    // Every x the w-qubit register can hold is tried, including x >= N; e.g. with w = 5 and N = 5,
    // x runs up to 31.
    for (long long x = 0; x < (1LL << w); ++x)
        for (long long y = 0; y < N; ++y) {
            const std::uint64_t in = put(put(0, xr, x), yr, y);
            const std::uint64_t out = basis_run::run(c, total, in);
            // The accumulator starts at 0 in `in`, so the expected state is `in` with only the
            // accumulator set; both single qubits must return to 0.
            ASSERT_EQ(out, put(in, acc, x * y % N)) << "N=" << N << " x=" << x << " y=" << y;
            ASSERT_EQ(basis_run::run(inv, total, out), in) << "N=" << N << " x=" << x << " y=" << y;
        }
}

}  // namespace

TEST(Tamsel, MultipliesEveryPairForSmallOddModuli) {
    for (long long N : {3, 5, 7, 11, 13}) check_table(N, basis_run::width_above(N));
}

TEST(Tamsel, FirstRegisterOfAnyWidth) {
    // Width 1 tries only x in {0, 1}; width 5 reaches x = 31, far above N.
    check_table(5, 1);
    check_table(5, 5);
}

TEST(Tamsel, EmptyFirstRegisterIsAnIndexError) {
    // An empty first register throws IndexError when the circuit is built.
    EXPECT_THROW(tamsel::Tamsel({}, basis_run::range(0, 2), basis_run::range(2, 2), basis_run::qubit(4),
                                basis_run::qubits({5}), 3), velqor::IndexError);
}

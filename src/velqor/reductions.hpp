// Reductions over a state of 2^n amplitudes: |a_i|^2 per amplitude, and summed
// per value of listed qubits in slices fixed by the sizes (a state's sums are the same on
// any thread count), no running sum longer than 256 terms: longer sums add the tables of
// such pieces pairwise (the error hardly grows with n).
#pragma once
#include <vector>

#include "kernels.hpp"

namespace velqor {
namespace kernels {

// |a_i|^2 summed per value of the listed qubits (bit j of the key = qubits[j]).
std::vector<double> marginal(const cplx* a, int n, const std::vector<int>& qubits, const Executor& x);
// |a_i|^2 for every amplitude.
std::vector<double> norms(const cplx* a, int n, const Executor& x);

}  // namespace kernels
}  // namespace velqor

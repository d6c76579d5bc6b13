// Inverse modulo N as a permutation oracle on one register.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "velqor/circuit.hpp"

namespace nuvett {

using Qubits = std::vector<velqor::QubitRef>;
// Replacements for the number theory: whether the gcd that egcd(a, N) reports
// equals 1, and the column modinv(a, N) gives (a negative column counts from the
// end of the row). Empty functions use cadrel::egcd and cadrel::modinv.
using CoprimeFn = std::function<bool(long long a, long long N)>;
using ModinvFn = std::function<long long(long long a, long long N)>;

// s = ceil(log2 N), 0 for N = 1; ValueError for N < 1.
int width(long long N);

// f(a) for every a in [0, 2^s): a^-1 mod N where a < N is coprime to N, a otherwise.
std::vector<std::uint64_t> value_map(long long N, const CoprimeFn& coprime = {}, const ModinvFn& inverse = {});

// MemoryError (Err::NuvettTableTooLargeBecause) unless the tables of a permutation oracle on s qubits fit in memory.
void check_size(int s);

// One oracle on qvec mapping |x> to |f(x)>, f = value_map() a permutation of [0, 2^s), kept as
// its table, s = width(N): ValueError for N < 1, MemoryError when the tables cannot fit, the SDK's
// ValueError when qvec does not have s qubits (or f is no permutation); value_map runs after
// the other checks.
velqor::QCircuit permutation_oracle(const Qubits& qvec, long long N,
                                    const std::function<std::vector<std::uint64_t>()>& value_map);

// One permutation oracle on qvec (which must have s qubits) mapping |x> to |f(x)>.
// Its own inverse. MemoryError when its tables cannot fit in memory;
// the SDK's ValueError when the register does not have s qubits.
velqor::QCircuit Nuvett(const Qubits& qvec, long long N, const CoprimeFn& coprime = {},
                        const ModinvFn& inverse = {});

}  // namespace nuvett

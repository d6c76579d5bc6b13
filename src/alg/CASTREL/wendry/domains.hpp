// Qubit domains of the mixer and initial-state builders: positions in the caller's qubit
// list, from a domain count, from position lists, or one domain per qubit.
#pragma once
#include <vector>

#include "alg/CASTREL/wendry/xy.hpp"

namespace wendry {

using Positions = std::vector<long long>;
using Domains = std::vector<Positions>;

// A caller's position in a list of q qubits (negative ones count from the end);
// IndexError past either end.
long long list_position(long long p, long long q);

// Equal runs of consecutive positions from a domain count (not 0; counts past 64 bits
// clamped). `uneven` is set, with no runs, when the count does not divide q (Python's
// remainder, so a negative count divides q when -count does; its runs are then none).
Domains equal_runs(long long count, long long q, bool& uneven);

// One domain per qubit.
Domains single_runs(long long q);

enum class MixerType { ring, complete, none };

// The chosen mixer on every domain (positions into `all`), gate angle t; empty for none.
velqor::QCircuit domain_mixer(const Qubits& all, const Domains& doms, MixerType type, double t);

// The initial state is prepared domain by domain, each from all zeros: ValueError (qubit
// listed twice) for a qubit the domains' qubit lists hold twice, in one domain or in two.
void check_disjoint(const std::vector<Qubits>& parts);

}  // namespace wendry

/*
 * Turns a caller's domain description into position lists and builds mixers over them.
 * list_position normalises one index, and equal_runs and single_runs produce runs. domain_mixer
 * maps each run to qubits and appends one mixer per domain, and check_disjoint refuses a qubit
 * shared by domains.
 */
#include "domains.hpp"

#include "alg/CASTREL/pellory/dicke.hpp"
#include "velqor/errors.hpp"

namespace wendry {

long long list_position(long long p, long long q) {
    if (p < 0) p += q;
    if (p < 0 || p >= q) velqor::raise(velqor::Err::HostListIndex);
    return p;
}

// With q = 6, count 2 gives {0,1,2} and {3,4,5}, while count -2 gives size -3 and no runs. q = 0
// divides evenly with size 0 and raises.
Domains equal_runs(long long count, long long q, bool& uneven) {
    if (count == 0) velqor::raise(velqor::Err::WendryNoDomains);
    Domains out;
    // q % count in Python is 0 exactly when it is in C++ (the sign only moves a nonzero rest)
    uneven = q % count != 0;
    if (uneven) return out;
    const long long size = q / count;
    if (size == 0) velqor::raise(velqor::Err::HostRangeStepZero);
    for (long long s = 0; size > 0 && s < q; s += size) {
        Positions run;
        for (long long p = s; p < s + size; ++p) run.push_back(p);
        out.push_back(std::move(run));
    }
    return out;
}

Domains single_runs(long long q) {
    Domains out;
    for (long long p = 0; p < q; ++p) out.push_back({p});
    return out;
}

velqor::QCircuit domain_mixer(const Qubits& all, const Domains& doms, MixerType type, double t) {
    velqor::QCircuit c;
    if (type == MixerType::none) return c;
    for (const Positions& dom : doms) {
        Qubits d;
        // Positions are not range-checked here, so each must already lie in [0, all.size()).
        for (long long p : dom) d.push_back(all[std::size_t(p)]);
        c.append(type == MixerType::ring ? parity_partition_xy_mixer(d, t) : complete_xy_mixer(d, t));
    }
    return c;
}

void check_disjoint(const std::vector<Qubits>& parts) {
    Qubits all;
    for (const Qubits& p : parts) all.insert(all.end(), p.begin(), p.end());
    pellory::check_distinct(all);
}

}  // namespace wendry

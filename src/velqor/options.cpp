/*
 * Validates the engine options, raising on the first value out of range.
 */
#include "options.hpp"
#include "errors.hpp"

namespace velqor {

void EngineOptions::check() const {
    // A power of two has one set bit, so x & (x - 1) is zero: 8 & 7 = 0, but 12 & 11 = 8.
    if (stage_distance == 0 || (stage_distance & (stage_distance - 1))) raise(Err::StageDistance);
    if (parallel_threshold == 0) raise(Err::ParallelThreshold);
    if (min_fused_qubits < 0 || min_fused_qubits > 64) raise(Err::MinFusedQubits, {min_fused_qubits});
    if (threads < 0 || threads > kMaxThreads) raise(Err::EngineThreads, {kMaxThreads, threads});
}

}  // namespace velqor

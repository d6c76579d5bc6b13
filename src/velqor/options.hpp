// Settings of the state-vector engine. Each machine holds its own; a state
// carries the options it runs with down to the kernels.
#pragma once
#include "op.hpp"

namespace velqor {

// Threads are used from this much work on by default (amplitude passes: a pass
// over a state of 2^n amplitudes is 2^n).
constexpr index_t kParallelThreshold = index_t(1) << 18;
// Largest thread count the options take.
constexpr int kMaxThreads = 1024;

namespace kernels {
// Streams this many amplitudes apart (or more, on a power of two) are staged
// through a buffer by default.
constexpr index_t kDefaultStageDistance = index_t(1) << 24;
}  // namespace kernels

struct EngineOptions {
    // Gate lists run fused (diagonal runs in one pass, gates merged, tiles);
    // off, every gate runs with its own kernel.
    bool fusion = true;
    // States below this many qubits run gate by gate even with fusion on:
    // planning the fused run would cost more than it saves.
    int min_fused_qubits = 12;
    // The fused path copies tiles to a buffer and works them with the vector
    // kernels (gates reordered so groups grow); off, tiles are worked in place.
    bool vector_tiles = true;
    // Far streams: distance (amplitudes, a power of two) from which they are staged.
    index_t stage_distance = kernels::kDefaultStageDistance;
    // Work of at least this many amplitude passes is shared among threads.
    index_t parallel_threshold = kParallelThreshold;
    // Threads for shared work: 0 follows OMP_NUM_THREADS and the cores other
    // processes leave free; n > 0 is exactly n.
    int threads = 0;
    // Plain x86-64 kernels even where the processor has AVX2 and FMA (the
    // vector kernels of the tiles too).
    bool generic_kernels = false;
    // The 512-bit forms of the vector kernels (and the split layout) where the
    // processor has AVX-512; off, their 256-bit forms (chunks interleaved).
    bool wide = true;
    // Plain X gates kept as a relabelling of the state that later gates are
    // rewritten through, applied once (see relabel.hpp).
    bool relabel = true;

    // Throws ValueError when a value is out of range.
    void check() const;
};

}  // namespace velqor

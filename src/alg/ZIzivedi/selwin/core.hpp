// Amplitude-amplification search: circuit pieces and the adaptive search's numerics.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velqor/circuit.hpp"

namespace selwin {

// Reflection I - 2|0..0><0..0| on `reg` (physical addresses, non-empty):
// X Z X on one qubit; otherwise X on all, Z on the last controlled by the rest, X on all.
velqor::QCircuit zero_reflection(const std::vector<int>& reg);

// One block of a marked-state flip: X on reg[j] where zero[j], else a barrier.
void append_mark_block(velqor::QCircuit& c, const std::vector<int>& reg, const std::vector<bool>& zero);

// Z on the last qubit of `reg` controlled by the others (plain Z for one qubit).
velqor::Op multi_controlled_z(const std::vector<int>& reg);

// Next growth parameter of the iteration count: min(m * 1.34, 2^(n/2)).
double next_growth(double m, double n_index);

// Key (bit string, index bit i at character n-1-i) padded on the right to `width`,
// read as bits with entry i the bit of index qubit i.
std::vector<int> key_to_bits(const std::string& key, long long width);

// ---------------------------------------------------------------- repeated operators

// Approximate bytes a circuit's operations occupy (the Op records and their lists).
std::size_t circuit_bytes(const velqor::QCircuit& c);

// Bytes of memory the process may still take (MemAvailable, else physical memory).
std::size_t available_memory();

// Refuses, before anything grows, `count` copies of `op` appended to a circuit that the
// memory cannot hold (with room for the copies a run makes): MemoryError naming the bytes. `what` names the circuit; `count_text`
// is the count as the caller wrote it (empty: the decimal form of `count`).
void check_repeat(const velqor::QCircuit& op, double count, const char* what, const std::string& count_text = "");

// Appends `count` copies of `op` to `c` (checked by check_repeat first; interruptible).
void repeat(velqor::QCircuit& c, const velqor::QCircuit& op, std::uint64_t count, const char* what);

// Number of passes of `while (x > 0) x -= 1` for a double x (NaN and x <= 0: none).
std::uint64_t passes(double x);

// ---------------------------------------------------------------- adaptive minimum search

enum class Rotation { random, increase, unknown };

// Thrown for Rotation::unknown when a search needs its count.
struct MethodNotRecognized : velqor::NameError {
    MethodNotRecognized();
};

// The steps of one search that the host supplies, in the order the loop calls them.
struct SearchHooks {
    std::function<void()> prepare;                       // ready the machine and the registers
    std::function<long long(double m)> draw;             // random count in [1, m) (m >= 2)
    std::function<void(long long loop, long long count)> show;  // optional progress line
    std::function<std::string(long long count)> measure; // one search of `count` iterations: the key
    // Sign of value(key) - current minimum: < 0 an improvement (the host then takes the value
    // as the new minimum), 0 a tie, > 0 neither (also for values that do not compare).
    std::function<int(const std::string& key)> judge;
    std::function<bool(long long loops)> enough;         // loops without improvement reach the limit
};

struct SearchResult {
    std::vector<std::string> minimum_keys;  // keys at the final minimum, first-seen order
    long long rotations = 0;                // searches made
};

// Cycles of searches: each cycle starts at m = 1 and grows m by next_growth after every
// search that does not improve; an improvement starts a new cycle. The run ends after
// `enough` loops without improvement or once `all_states` distinct keys were measured
// (all_states 0: never).
SearchResult adaptive_search(double n_index, std::uint64_t all_states, Rotation rotation, const SearchHooks& hooks);

}  // namespace selwin

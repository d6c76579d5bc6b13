// Amplitude-amplification search: circuit pieces and the adaptive search's numerics.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "alg/ZIzivedi/selwin/formulas.hpp"
#include "velqor/circuit.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"
#include "velqor/qubit.hpp"

namespace selwin {

using Qubits = std::vector<velqor::QubitRef>;

// Reflection I - 2|0..0><0..0| on `reg` (non-empty):
// X Z X on one qubit; otherwise X on all, Z on the last controlled by the rest, X on all.
velqor::QCircuit zero_reflection(const Qubits& reg);

// One block of a marked-state flip: X on reg[j] where zero[j], else a barrier.
void append_mark_block(velqor::QCircuit& c, const Qubits& reg, const std::vector<bool>& zero);

// Z on the last qubit of `reg` controlled by the others (plain Z for one qubit).
velqor::Op multi_controlled_z(const Qubits& reg);

// One marked string's phase flip on `reg` (non-empty; IndexError otherwise, after the
// first block): X where zero[j], Z on the last qubit controlled by the others, X again.
void append_marked_flip(velqor::QCircuit& c, const Qubits& reg, const std::vector<bool>& zero);

// The phase flips of marked strings on n qubits, each as append_marked_flip: `next(s)`
// gives the strings one by one (false at the end), `is_zero(s, j)` whether the j-th
// character from the end of s is '0', `qubit(j)` the ref of qubit j, read once on first use.
template <class S, class Next, class IsZero, class Qubit>
velqor::QCircuit marked_flips(std::size_t n, Next next, IsZero is_zero, Qubit qubit) {
    velqor::QCircuit c;
    Qubits read;
    for (S s; next(s);) {
        Qubits reg;
        std::vector<bool> zero;
        for (std::size_t j = 0; j < n; ++j) {
            zero.push_back(is_zero(s, j));
            if (read.size() == j) read.push_back(qubit(j));
            reg.push_back(read[j]);
        }
        append_marked_flip(c, reg, zero);
    }
    return c;
}

// One amplification iteration of any circuit type: the phase flip, the preparation
// undone, the zero reflection, the preparation, appended to `c` in this order (`Ops`:
// append(c, piece), dagger(piece)).
template <class C, class Ops>
C amplification(C c, const C& flip, const C& prep, const C& zero) {
    Ops::append(c, flip);
    Ops::append(c, Ops::dagger(prep));
    Ops::append(c, zero);
    Ops::append(c, prep);
    return c;
}

// `while (n > 0) { c += op; n -= 1; }` for any count type (`Ops`: positive(n),
// decrement(n), append(c, op)), interruptible.
template <class C, class N, class Ops>
void repeat_while_positive(C& c, const C& op, N n) {
    for (long long passes = 1; Ops::positive(n); ++passes) {
        if ((passes & 1023) == 0) velqor::check_interrupt();
        Ops::append(c, op);
        n = Ops::decrement(n);
    }
}

// Next growth parameter of the iteration count: min(m * 1.34, 2^(n/2)).
double next_growth(double m, double n_index);

// Key (bit string, index bit i at character n-1-i) padded on the right to `width`,
// read as bits with entry i the bit of index qubit i.
std::vector<int> key_to_bits(const std::string& key, long long width);

// ---------------------------------------------------------------- repeated operators

// Approximate bytes a circuit's operations occupy (the Op records and their lists).
std::size_t circuit_bytes(const velqor::QCircuit& c);

// Refuses, before anything grows, `count` copies of `op` appended to a circuit that the
// memory cannot hold (with room for the copies a run makes): MemoryError naming the bytes. `what` names the circuit; `count_text`
// is the count as the caller wrote it (empty: the decimal form of `count`).
void check_repeat(const velqor::QCircuit& op, double count, const char* what, const std::string& count_text = "");

// Appends `count` copies of `op` to `c` (checked by check_repeat first; interruptible).
void repeat(velqor::QCircuit& c, const velqor::QCircuit& op, std::uint64_t count, const char* what);

// Number of passes of `while (x > 0) x -= 1` for a double x (NaN and x <= 0: none).
std::uint64_t passes(double x);

// An iteration count as the caller gave it: a float `value`, or a whole number `whole`
// (0 when not positive); a whole number past 64 bits has `fits` false, `value` its
// float value and `text` its digits.
struct Count {
    bool is_float = false, fits = true;
    double value = 0;
    std::uint64_t whole = 0;
    std::string text;
};

// Appends the passes of `while (n > 0) n -= 1` copies of `op` to `c` (checked and
// interruptible as repeat; only an empty operator can be repeated past 64 bits).
void repeat_count(velqor::QCircuit& c, const velqor::QCircuit& op, const Count& n, const char* what);

// ---------------------------------------------------------------- adaptive minimum search

enum class Rotation { random, increase, unknown };

// The schedule named "random" or "increase"; unknown for any other name.
Rotation rotation_named(const std::string& name);

// Thrown for Rotation::unknown when a search needs its count.
struct MethodNotRecognized : velqor::NameError {
    using velqor::NameError::NameError;
};

// The steps of one search that the host supplies, in the order the loop calls them.
struct SearchHooks {
    std::function<void()> prepare;                       // ready the machine and the registers
    std::function<long long(double m)> draw;             // random count in [1, m) (m >= 2)
    std::function<void(long long loop, long long count)> show;  // optional progress line
    std::function<std::string(long long count)> measure; // one search of `count` iterations: the key
    // Sign of value(key) - current minimum: < 0 an improvement (the host then takes the value
    // as the new minimum), 0 a tie, > 0 neither (also for values that do not compare); a
    // value that is not a number is refused (judge below).
    std::function<int(const std::string& key)> judge;
    std::function<bool(long long loops)> enough;         // loops without improvement reach the limit
};

// A measured key's value against the current minimum, in the value's own type (`Ops`:
// sub, negative, is_zero of the difference): an improvement calls `improved` (the value
// becomes the minimum) and gives -1, a tie calls `again` and gives 0, anything else 1.
// A value that is not a number (`Ops::is_number`: NaN is not) never compares, so it is
// refused, ValueError naming it (`Ops::text`) and the key, before anything is counted.
template <class V, class Ops, class Improved, class Again>
int judge(const std::string& key, const V& value, const V& current_min, Improved improved, Again again) {
    if (!Ops::is_number(value)) velqor::raise(velqor::Err::SelwinValueNotANumber, {Ops::text(value), key});
    const V d = Ops::sub(value, current_min);
    if (Ops::negative(d)) {
        improved();
        return -1;
    }
    if (Ops::is_zero(d)) {
        again();
        return 0;
    }
    return 1;
}

// The starting threshold of a run: ValueError unless it is a number (`Ops` as for judge),
// since a NaN threshold would let no value improve on it.
template <class V, class Ops>
void check_threshold(const V& threshold) {
    if (!Ops::is_number(threshold)) velqor::raise(velqor::Err::SelwinThresholdNotANumber, {Ops::text(threshold)});
}

struct SearchResult {
    std::vector<std::string> minimum_keys;  // keys at the final minimum, first-seen order
    long long rotations = 0;                // searches made
};

// Cycles of searches: each cycle starts at m = 1 and grows m by next_growth after every
// search that does not improve; an improvement starts a new cycle. The run ends after
// `enough` loops without improvement or once `all_states` distinct keys were measured
// (all_states 0: never).
SearchResult adaptive_search(double n_index, std::uint64_t all_states, Rotation rotation, const SearchHooks& hooks);

// The minimum keys of a search as bit lists (key_to_bits at `width`), one per key.
std::vector<std::vector<int>> minimum_bit_lists(const SearchResult& r, long long width);

}  // namespace selwin

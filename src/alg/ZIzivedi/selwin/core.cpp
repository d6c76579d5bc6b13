/*
 * Builds circuit pieces for an adaptive minimum search and runs the search loop through
 * caller-supplied hooks. The pieces are a reflection about the zero state, a phase flip of one
 * marked basis state, and repeated copies of a circuit guarded by a memory estimate. circuit_bytes
 * estimates a circuit's size, check_repeat weighs that size times the repeat count against
 * available memory, and repeat and repeat_count append the copies. adaptive_search grows a
 * rotation count per step and restarts its cycle whenever the judge hook reports a negative key.
 */
#include "core.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "velqor/common.hpp"
#include "velqor/errors.hpp"
#include "velqor/statevector.hpp"

namespace selwin {

using velqor::GateKind;
using velqor::make_gate;

velqor::Op multi_controlled_z(const Qubits& reg) {
    // Controlling on every other qubit puts the phase -1 only on the all-ones state. reg must not
    // be empty.
    velqor::Op z = make_gate(GateKind::Z, {reg.back()});
    z.add_controls(Qubits(reg.begin(), reg.end() - 1));
    return z;
}

velqor::QCircuit zero_reflection(const Qubits& reg) {
    velqor::QCircuit c;
    // On one qubit, X Z X puts the phase -1 on |0> without any controls.
    if (reg.size() == 1) {
        c.append(make_gate(GateKind::X, {reg[0]}));
        c.append(make_gate(GateKind::Z, {reg[0]}));
        c.append(make_gate(GateKind::X, {reg[0]}));
        return c;
    }
    // The X layers map all-zeros to all-ones, so the controlled Z flips only |0…0>.
    for (const auto& q : reg) c.append(make_gate(GateKind::X, {q}));
    c.append(multi_controlled_z(reg));
    for (const auto& q : reg) c.append(make_gate(GateKind::X, {q}));
    return c;
}

void append_mark_block(velqor::QCircuit& c, const Qubits& reg, const std::vector<bool>& zero) {
    for (std::size_t j = 0; j < reg.size(); ++j)
        c.append(zero[j] ? make_gate(GateKind::X, {reg[j]}) : velqor::make_barrier({reg[j]}));
}

void append_marked_flip(velqor::QCircuit& c, const Qubits& reg, const std::vector<bool>& zero) {
    append_mark_block(c, reg, zero);
    // For an empty register the first block adds nothing, and this raise comes before
    // multi_controlled_z reads reg.back().
    if (reg.empty()) velqor::raise(velqor::Err::HostListIndex);
    c.append(multi_controlled_z(reg));
    append_mark_block(c, reg, zero);
}

double next_growth(double m, double n_index) {
    const double grown = m * 1.34;
    const double cap = std::pow(2.0, n_index / 2.0);
    // m grows by a factor of 1.34, capped at 2^(n_index/2). For n_index = 4 the cap is 4: 1, 1.34,
    // 1.80, 2.41, 3.22, then 4 instead of 4.32.
    return cap < grown ? cap : grown;
}

std::vector<int> key_to_bits(const std::string& key, long long width) {
    std::string s = key;
    // Padding spaces read as 0 bits.
    if (width > 0 && (long long)s.size() < width) s.append(std::size_t(width - (long long)s.size()), ' ');
    std::vector<int> bits(s.size());
    // The key is reversed, so its last character becomes bit 0: "10" gives [0, 1].
    for (std::size_t i = 0; i < s.size(); ++i) bits[s.size() - 1 - i] = s[i] == '1' ? 1 : 0;
    return bits;
}

std::size_t circuit_bytes(const velqor::QCircuit& c) {
    // Each list that holds anything is one heap block with some allocator overhead.
    auto list = [](std::size_t n, std::size_t elem) -> std::size_t { return n ? n * elem + 16 : 0; };
    std::size_t b = 0;
    for (const velqor::Op& op : c.ops())
        b += sizeof(velqor::Op) + list(op.qubits.size(), sizeof(int)) + list(op.controls.size(), sizeof(int)) +
             list(op.params.size(), sizeof(double));
    return b;
}

namespace {
// A number of bytes or repetitions, written whole.
std::string whole(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}
}  // namespace

void check_repeat(const velqor::QCircuit& op, double count, const char* what, const std::string& count_text) {
    // The circuit is copied into a program and again by the run: room for four copies.
    const double need = 4.0 * double(circuit_bytes(op)) * count;
    // When surely_fits accepts the size, no further query is made. Otherwise room_for supplies the
    // available bytes for the comparison and the error text.
    if (velqor::surely_fits(need)) return;
    const double have = velqor::room_for(need);
    if (need > have)
        velqor::raise(velqor::Err::SelwinRepeatTooLarge,
                      {what, count_text.empty() ? whole(count) : count_text, op.size(), whole(need), whole(have)});
}

void repeat(velqor::QCircuit& c, const velqor::QCircuit& op, std::uint64_t count, const char* what) {
    if (count == 0 || op.size() == 0) return;  // nothing to add, however often
    check_repeat(op, double(count), what);
    // One reserve covers all copies, so the loop does not reallocate.
    c.ops().reserve(c.size() + std::size_t(count) * op.size());
    const velqor::QCircuit copy = op;  // `op` may be `c` itself
    for (std::uint64_t i = 0; i < count; ++i) {
        // The interrupt is checked once every 1024 copies, at i = 1023, 2047, and so on.
        if ((i & 1023) == 1023) velqor::check_interrupt();
        c.append(copy);
    }
}

std::uint64_t passes(double x) {
    // NaN, zero and negative counts give no passes. Otherwise the count rounds up, so 2.1 gives 3.
    if (!(x > 0)) return 0;
    const double n = std::ceil(x);
    // Counts of 1.8e19 or more saturate to UINT64_MAX, which keeps the conversion in range.
    return n >= 1.8e19 ? UINT64_MAX : std::uint64_t(n);
}

void repeat_count(velqor::QCircuit& c, const velqor::QCircuit& op, const Count& n, const char* what) {
    if (n.is_float) return repeat(c, op, passes(n.value), what);
    if (n.fits) return repeat(c, op, n.whole, what);
    // A whole count too large for 64 bits is checked with its own text, so the error names it as
    // given.
    check_repeat(op, n.value, what, n.text);
    repeat(c, op, UINT64_MAX, what);
}

// The outer loop is one cycle: m restarts at 1 and loops at 0. A negative judgement ends the cycle
// with that key as the only minimum. r.rotations counts every search across all cycles.
SearchResult adaptive_search(double n_index, std::uint64_t all_states, Rotation rotation, const SearchHooks& hooks) {
    SearchResult r;
    std::vector<std::string> measured;
    auto contains = [](const std::vector<std::string>& v, const std::string& k) {
        return std::find(v.begin(), v.end(), k) != v.end();
    };
    while (true) {  // one cycle per pass
        double m = 1.0;
        long long loops = 0;
        while (true) {  // one search per pass
            velqor::check_interrupt();
            ++r.rotations;
            hooks.prepare();
            long long count = 0;
            if (rotation == Rotation::random)
                count = m < 2 ? 1 : hooks.draw(m);
            else if (rotation == Rotation::increase)
                count = (long long)m;
            else
                velqor::raise<MethodNotRecognized>(velqor::Err::SelwinMethodNotRecognized);
            if (hooks.show) hooks.show(loops + 1, count);
            const std::string key = hooks.measure(count);
            const int sign = hooks.judge(key);
            if (sign < 0) {
                measured.push_back(key);
                r.minimum_keys.assign(1, key);
                break;  // a new cycle
            }
            ++loops;
            if (!contains(measured, key)) measured.push_back(key);
            // A key judged 0 ties the current minimum and is added once.
            if (sign == 0 && !contains(r.minimum_keys, key)) r.minimum_keys.push_back(key);
            m = next_growth(m, n_index);
            // Setting all_states to 0 turns off the stop on exhausted states. measured includes
            // keys that started new cycles.
            if (hooks.enough(loops) || (all_states != 0 && measured.size() == all_states)) return r;
        }
    }
}

Rotation rotation_named(const std::string& name) {
    if (name == "random") return Rotation::random;
    if (name == "increase") return Rotation::increase;
    // Any other name gives unknown, which adaptive_search rejects on its first step.
    return Rotation::unknown;
}

std::vector<std::vector<int>> minimum_bit_lists(const SearchResult& r, long long width) {
    std::vector<std::vector<int>> lists;
    for (const std::string& key : r.minimum_keys) lists.push_back(key_to_bits(key, width));
    return lists;
}

}  // namespace selwin

/*
 * Builds the pieces of a table search for association-rule mining: register widths and memory
 * checks, the table-loading oracle, the coin, the search program and its step counts, then
 * readout, frequent itemsets and rule confidences. From offset p the layout is an I-qubit search
 * register, an I-qubit index register, a D-qubit digit register, a flag and a phase ancilla, and
 * every builder addresses qubits by offsets in it. Search outcomes become (transaction, item)
 * pairs that give level 1; later levels intersect transaction lists, and rules compare supports of
 * consecutive levels.
 */
#include "alg/MORVEX/morvex/core.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "velqor/common.hpp"
#include "velqor/op.hpp"
#include "velqor/errors.hpp"
#include "velqor/statevector.hpp"

namespace morvex {

namespace {

constexpr double kPi = 3.14159265358979323846;

velqor::Op gate(velqor::GateKind k, const Qubits& qs, std::vector<double> params = {}) {
    return velqor::make_gate(k, qs, std::move(params));
}

// Exponents outside 0..62 are refused so the shift below stays inside a positive long long.
long long pow2(long long e) {
    if (e < 0 || e > 62) velqor::raise(velqor::Err::MorvexWidthRange, {e});
    return 1LL << e;
}

}  // namespace

// ------------------------------------------------------------ table and widths

long long bits(long long n) {
    if (n <= 0) velqor::raise(velqor::Err::MorvexOutOfFormat);
    // Counts shifts until n reaches 0: 5 (101) gives 3, 1 gives 1, 8 gives 4.
    long long b = 0;
    while (n > 0) {
        ++b;
        n >>= 1;
    }
    return b;
}

long long bits_of_real(double x) {
    // The negated test also refuses NaN, which fails every comparison.
    if (!(x > 0) || !std::isfinite(x)) velqor::raise(velqor::Err::MorvexOutOfFormat);
    // 5.0 gives floor(2.32 + 1) = 3; 0.5 gives floor(-1 + 1) = 0.
    return (long long)std::floor(std::log2(x) + 1);
}

Row table_row(const std::vector<bool>& holds) {
    Row r(holds.size());
    // Codes are 1-based column numbers: holds {true, false, true} gives {1, 0, 3}, with zero
    // marking an absent item.
    for (std::size_t m = 0; m < holds.size(); ++m) r[m] = holds[m] ? (long long)m + 1 : 0;
    return r;
}

bool has_separator(const std::string& name) {
    return name.find(',') != std::string::npos || name.find("->") != std::string::npos;
}

Widths table_widths(long long transactions, long long items, const std::function<long long()>& max_code,
                    const std::function<long long(long long)>& bits) {
    Widths w;
    // The hooks are called in this order: items, transactions, then max_code; 3 transactions and 4
    // items give iq = 2, tq = 2, I = 4.
    w.items = bits(items - 1);
    w.transactions = bits(transactions - 1);
    w.index = w.items + w.transactions;
    w.digit = bits(max_code());
    return w;
}

// Two I-wide registers, the D-wide digit register, the flag and the phase ancilla; I = 4 and D = 3
// give 13 qubits.
long long qubit_count(const Widths& w) { return 2 * w.index + w.digit + 2; }

void check_table_size(long long transactions, long long items) {
    // a list object per row and a pointer per entry
    const double bytes = double(transactions) * (64.0 + 8.0 * double(items));
    velqor::bytes_checked(bytes, velqor::message(velqor::Err::MorvexTableWhat, {transactions, items}));
}

void check_search_size(const Widths& w, const Matrix& table, long long steps) {
    const long long n = qubit_count(w);
    const std::size_t state = velqor::state_bytes_checked(n);
    // Gates of one step as the builders make them: per table entry the X patterns of
    // its index (twice) and the controlled bits of its code, loaded and unloaded; the
    // comparison, the phase and the coin.
    auto ones = [](long long v) { return (long long)__builtin_popcountll((unsigned long long)v); };
    // Widths are capped at 62 here so the shift cannot overflow; pow2 in the builders refuses such
    // widths instead.
    const long long item_top = (1LL << std::min(w.items, 62LL)) - 1, trans_top = (1LL << std::min(w.transactions, 62LL)) - 1;
    // Per step outside the table: the query and its inverse, each counted as two D-bit patterns
    // and a flip, 2(2D + 1); the phase transfer, 1; the coin's H, X, X, H and SWAP per index
    // qubit, 5I; and its controlled phase, 1.
    double gates = 2.0 * (2 * w.digit + 1) + 1 + 5.0 * double(w.index) + 1;
    for (std::size_t t = 0; t < table.size(); ++t)
        for (std::size_t m = 0; m < table[t].size(); ++m)
            gates += 2.0 * (2 * (ones(item_top - (long long)m) + ones(trans_top - (long long)t)) + ones(table[t][m]));
    // A gate is held by the step, by each copy in the program and by the run's own
    // copy, which it also lowers for the kernels.
    const double per_gate = 2.0 * (sizeof(velqor::Op) + 64.0 + 4.0 * double(w.index)) + 512.0;
    // Steps below zero count as zero; 1000 gates with 5 steps are multiplied by 7 copies before
    // the state bytes are added.
    const double bytes = gates * double(std::max(steps, 0LL) + 2) * per_gate + double(state);
    velqor::bytes_checked(bytes,
                          velqor::message(velqor::Err::MorvexSearchWhat, {std::max(steps, 0LL), (long long)gates, n}),
                          double(velqor::reusable_bytes(n)));
}

// ------------------------------------------------------------ circuits

velqor::QubitRef at(const Qubits& q, long long k) {
    // Negative or past-the-end offsets raise IndexError, so a list too short for p plus the widths
    // fails here.
    if (k < 0 || k >= (long long)q.size()) velqor::raise(velqor::Err::HostListIndex);
    return q[std::size_t(k)];
}

std::vector<bool> bits_of(long long number) {
    if (number < 0) velqor::raise(velqor::Err::MorvexNegativeNumber);
    std::vector<bool> b;
    // 6 gives {false, true, true}; 0 gives an empty list, so its number circuit holds no gate.
    for (; number > 0; number >>= 1) b.push_back(number & 1);
    return b;
}

velqor::QCircuit number_circuit(const Qubits& q, long long p, const std::vector<bool>& bits) {
    velqor::QCircuit c;
    for (std::size_t j = 0; j < bits.size(); ++j)
        if (bits[j]) c.append(gate(velqor::GateKind::X, {at(q, p + (long long)j)}));
    return c;
}

velqor::QCircuit encode_circuit(const Qubits& q, long long p, long long index_qubits, long long items_length,
                                long long transaction_number, const Widths& w, const Matrix& table,
                                const NumberHook& number) {
    Qubits ctrl;
    for (long long i = 0; i < index_qubits; ++i) ctrl.push_back(at(q, p + i));
    // The tops are the all-ones values of the item and transaction parts; top - v equals top XOR v
    // for v in range, so its X pattern flips exactly the zero bits of v.
    const long long item_top = pow2(w.items) - 1, trans_top = pow2(w.transactions) - 1;
    velqor::QCircuit c;
    for (long long t = 0; t < transaction_number; ++t) {
        velqor::check_interrupt();  // a large table takes a while, its numbers built by hooks
        if (t >= (long long)table.size()) velqor::raise(velqor::Err::HostListIndex);
        const Row& row = table[std::size_t(t)];
        // The transaction pattern sits on the tq qubits above the iq item qubits at p; it depends
        // only on t, so it is built once per row.
        const velqor::QCircuit tp = number(p + w.items, trans_top - t, w.transactions);
        for (long long m = 0; m < items_length; ++m) {
            if (m >= (long long)row.size()) velqor::raise(velqor::Err::HostListIndex);
            // Example iq = 2, m = 1: pattern 3 - 1 = 2 flips bit 1, so item value 01 becomes 11.
            const velqor::QCircuit mp = number(p, item_top - m, w.items);
            c.append(mp);
            c.append(tp);
            // With both patterns applied only index value (t, m) reads all ones, so only its entry
            // is XORed into the digit register; the second pair of patterns restores the index
            // register.
            c.append(number(p + index_qubits, row[std::size_t(m)], w.digit).control(ctrl));
            c.append(tp);
            c.append(mp);
        }
    }
    return c;
}

velqor::QCircuit query_circuit(const Qubits& q, long long p, long long target, long long digit,
                               const NumberHook& number) {
    // The pattern flips the zero bits of target: D = 3, target = 5 (101) gives 8 - 5 - 1 = 2, so
    // 101 becomes 111 and the fully controlled X on q[p + D] fires; the second copy restores the
    // digit register.
    const velqor::QCircuit pattern = number(p, pow2(digit) - target - 1, digit);
    Qubits ctrl;
    for (long long i = 0; i < digit; ++i) ctrl.push_back(at(q, p + i));
    velqor::Op flip = gate(velqor::GateKind::X, {at(q, p + digit)});
    flip.add_controls(ctrl);
    velqor::QCircuit c;
    c.append(pattern);
    c.append(flip);
    c.append(pattern);
    return c;
}

velqor::QCircuit transfer_to_phase(const Qubits& q, long long p) {
    // search_program sets the ancilla q[p + 1] to 1, so this controlled U1(pi) gives -1 exactly
    // when the flag q[p] is 1.
    velqor::Op u1 = gate(velqor::GateKind::U1, {at(q, p + 1)}, {kPi});
    u1.add_controls({at(q, p)});
    velqor::QCircuit c;
    c.append(u1);
    return c;
}

velqor::QCircuit oracle_cir(long long p, long long code, const Widths& w, long long items_length,
                            long long transaction_number, const OracleHooks& hooks) {
    // Offsets from p: index register at p, digit register at p + I, flag at p + I + D.
    const velqor::QCircuit u = hooks.encode(p, w.index, items_length, transaction_number);
    const velqor::QCircuit s = hooks.query(p + w.index, code);
    const velqor::QCircuit f = hooks.transfer(p + w.index + w.digit);
    velqor::QCircuit c;
    c.append(u);
    c.append(s);
    c.append(f);
    // Undoing the query and then the load returns the digit register and the flag to their earlier
    // state, so only the phase stays on the index register.
    c.append(s.dagger());
    c.append(u.dagger());
    return c;
}

velqor::QCircuit coin_cir(const Qubits& q, long long p, const Widths& w) {
    // With p at the search register, anc is q[p + 2I + D + 1], the phase ancilla.
    const long long anc = p + 1 + 2 * w.index + w.digit;
    velqor::QCircuit c;
    Qubits ctrl;
    for (long long i = 0; i < w.index; ++i) {
        const velqor::QubitRef s = at(q, p + i);
        // H then X maps the uniform state of the search register to all ones, the one value the
        // phase below marks.
        c.append(gate(velqor::GateKind::H, {s}));
        c.append(gate(velqor::GateKind::X, {s}));
        ctrl.push_back(s);
    }
    velqor::QCircuit phase;
    phase.append(gate(velqor::GateKind::U1, {at(q, anc)}, {kPi}));
    // With the ancilla at 1 the phase is -1 on the all-ones search value; with I = 0 the control
    // list is empty and the gate is a bare U1 on the ancilla.
    c.append(phase.control(ctrl));
    for (long long i = 0; i < w.index; ++i) {
        const velqor::QubitRef s = at(q, p + i);
        c.append(gate(velqor::GateKind::X, {s}));
        c.append(gate(velqor::GateKind::H, {s}));
        // The swap follows the undoing of the X and H, so qubit i of the search register trades
        // places with qubit i of the index register.
        c.append(gate(velqor::GateKind::SWAP, {s, at(q, p + w.index + i)}));
    }
    return c;
}

velqor::QCircuit gk_cir(long long p, long long code, const Widths& w,
                        const std::function<velqor::QCircuit(long long, long long)>& oracle,
                        const std::function<velqor::QCircuit(long long)>& coin) {
    const velqor::QCircuit o = oracle(p + w.index, code);
    const velqor::QCircuit k = coin(p);
    velqor::QCircuit c;
    c.append(o);
    c.append(k);
    return c;
}

velqor::QProg search_program(const Qubits& q, long long p, const Widths& w, long long steps,
                             const velqor::QCircuit& step) {
    velqor::QProg prog;
    // Only the index register q[p + I ...] is put into superposition; the search register gets no
    // gate here.
    for (long long i = 0; i < w.index; ++i) prog.append(gate(velqor::GateKind::H, {at(q, p + w.index + i)}));
    const velqor::QubitRef flag = at(q, p + 2 * w.index + w.digit);
    // X then H leaves the flag in the minus state, so the flip in the query becomes a sign.
    prog.append(gate(velqor::GateKind::X, {flag}));
    prog.append(gate(velqor::GateKind::H, {flag}));
    // The U1 gates of the transfer and the coin act only while this ancilla is 1.
    prog.append(gate(velqor::GateKind::X, {at(q, p + 2 * w.index + w.digit + 1)}));
    // A step count of zero or less appends no step.
    for (long long s = 0; s < steps; ++s) {
        velqor::check_interrupt();  // each copy holds the whole table load
        prog.append(step);
    }
    return prog;
}

std::vector<int> listed_addresses(const velqor::QProg& prog, const Qubits& listed) {
    // If no operation touches a qubit, the default-constructed owner stays and every listed qubit
    // is compared with it.
    velqor::Owner owner;
    for (const velqor::Op& op : prog.ops())
        if (op.touches()) {
            owner = op.owner;
            break;
        }
    for (const velqor::QubitRef& r : listed)
        if (r.owner() != owner) velqor::raise(velqor::Err::ListedOtherMachine, {"the listed qubits"});
    return velqor::addresses(listed);
}

namespace {

// A count of steps as an integer: ValueError naming index_qubit_number where it passes 2^62
// (no search of such a register can run).
long long step_count(double e, long long index, const std::string& written) {
    // The negated comparison also refuses NaN and infinity before the cast.
    if (!(e < 0x1p62))
        velqor::raise(velqor::Err::IntegerRange,
                      {"index_qubit_number", written.empty() ? std::to_string(index) : written});
    return (long long)e;
}

}  // namespace

long long iter_number(long long index, const std::string& written) {
    // index 4: floor(pi * 4 / 2) = 6, made odd to 7; index 6: 12 becomes 13, then 9 since counts
    // of 9 or more lose 4; index 0 gives 1.
    long long n = step_count(std::floor(kPi * std::sqrt(std::pow(2.0, double(index))) / 2), index, written);
    if (n % 2 == 0) n += 1;
    if (n >= 9) n -= 4;
    return n;
}

long long iter_number_marked(long long index, long long marked, const std::string& written) {
    const double total = std::pow(2.0, double(index));
    if (marked < 0 || double(marked) > total) velqor::raise(velqor::Err::MorvexMarkedRange);
    // No marked value would make theta 0 and the division below infinite, so one step is taken.
    if (marked == 0) return 1;
    const double theta = std::asin(std::sqrt(double(marked) / total));
    // index 4, marked 1: theta = asin(0.25) = 0.2527, pi / (4 theta) = 3.11, k = 3, 7 steps;
    // marked = 2^index gives theta = pi/2, k = 0, 1 step.
    const long long k = step_count(std::floor(kPi / (4 * theta)), index, written);
    return 2 * k + 1;
}

long long marked_count(const Matrix& table, long long code) {
    long long n = 0;
    for (const Row& row : table)
        if (code >= 1 && code <= (long long)row.size() && row[std::size_t(code - 1)] == code) ++n;
    return n;
}

std::vector<Pair> search_item(const Matrix& table, long long index, long long code, long long steps,
                              const SearchHook& search) {
    const long long marked = marked_count(table, code);
    // The item count comes from the first row; an empty table gives 0 items and so no holding
    // pairs.
    const long long items = table.empty() ? 0 : (long long)table[0].size();
    auto holders = [&](const std::vector<Pair>& pairs) {
        std::set<long long> found;
        // Counts distinct transactions among the pairs that really hold code, so repeated or wrong
        // outcomes add nothing.
        for (const Pair& p : holding_pairs(pairs, table, (long long)table.size(), items, code)) found.insert(p.first);
        return (long long)found.size();
    };
    std::vector<Pair> pairs = search(code, steps, false);
    // Enough holders on the first run keep the given step count.
    if (holders(pairs) >= marked) return pairs;
    pairs = search(code, iter_number_marked(index, marked), true);
    const long long found = holders(pairs);
    if (found < marked)
        velqor::raise(velqor::Err::MorvexSearchMissed, {code, found, marked});
    return pairs;
}

// ------------------------------------------------------------ readout

double round_digits(double x, int digits) {
    if (!std::isfinite(x)) return x;
    // glibc prints the exact binary value rounded to nearest, ties to even, as Python's round does.
    char buf[512];
    // Rounds through the decimal text: round_digits(0.125, 2) gives 0.12, an exact tie going to
    // even, and 2.675 gives 2.67 since its double lies just below.
    const int n = std::snprintf(buf, sizeof buf, "%.*f", digits, x);
    if (n < 0 || n >= (int)sizeof buf) return x;  // |x| beyond 1e400 cannot occur for a finite double
    return std::strtod(buf, nullptr);
}

std::vector<long long> likeliest(const std::vector<double>& probs) {
    std::vector<long long> r;
    if (probs.empty()) return r;
    // Both maxima start from the first value; an outcome counts as top by its four-place rounding
    // or by the 1e-9 tolerance.
    double top = probs[0], top_rounded = round_digits(probs[0], 4);
    for (double v : probs) {
        top = std::max(top, v);
        top_rounded = std::max(top_rounded, round_digits(v, 4));
    }
    for (std::size_t i = 0; i < probs.size(); ++i)
        if (round_digits(probs[i], 4) == top_rounded || probs[i] >= top - 1e-9) r.push_back((long long)i);
    return r;
}

Pair split_index(long long outcome, long long index, long long tq) {
    if (outcome < 0) velqor::raise(velqor::Err::MorvexNegativeIndex);
    long long len = 0;
    for (long long v = outcome; v > 0; v >>= 1) ++len;
    len = std::max(len, index);
    // Outcome 13 (1101), index 4, tq 2: low 2, giving (3, 1); outcome 37 (100101) is 6 digits
    // long, so low = 4 and the pair is (2, 5).
    const long long low = std::max(0LL, len - tq);  // digits of the item index
    // A non-negative outcome is below 2^63, so a split of 63 or more digits leaves transaction 0
    // and the whole value as item index, without the oversized shift.
    if (low >= 63) return {0, outcome};
    return {outcome >> low, outcome & ((1LL << low) - 1)};
}

std::vector<Pair> holding_pairs(const std::vector<Pair>& pairs, const Matrix& table, long long transaction_number,
                                long long items_length, long long code) {
    std::vector<Pair> r;
    std::set<Pair> seen;
    for (const Pair& pr : pairs) {
        const auto [t, m] = pr;
        // Pairs outside the given bounds or the table are dropped, not raised.
        if (t < 0 || m < 0 || t >= transaction_number || m >= items_length || t >= (long long)table.size()) continue;
        const Row& row = table[std::size_t(t)];
        if (m >= (long long)row.size() || row[std::size_t(m)] != code) continue;
        // Only the first occurrence of a pair is kept, so the result keeps the input order.
        if (seen.insert(pr).second) r.push_back(pr);
    }
    return r;
}

// ------------------------------------------------------------ itemsets

void Table::put(const Itemset& key, Entry e) {
    // A key seen before keeps its row and only the entry changes; a new key is appended and its
    // row number recorded in pos_.
    auto it = pos_.find(key);
    if (it != pos_.end()) {
        rows_[it->second].second = std::move(e);
        return;
    }
    pos_[key] = rows_.size();
    rows_.emplace_back(key, std::move(e));
}

const Entry& Table::at(const Itemset& key) const {
    auto it = pos_.find(key);
    if (it == pos_.end()) velqor::raise<MissingKey>(velqor::Err::MorvexMissingItemset);
    return rows_[it->second].second;
}

std::vector<Itemset> create_c1(const Matrix& table) {
    std::vector<Itemset> c1;
    std::set<long long> seen;
    for (const Row& row : table)
        for (long long v : row)
            if (v != 0 && seen.insert(v).second) c1.push_back({v});
    return c1;
}

Level find_f1(const std::vector<Itemset>& c1, const std::function<std::vector<Pair>(long long)>& search,
              long long transaction_number, double min_support) {
    // Checked before any search, so a table of no rows raises ZeroDivision without running one.
    if (transaction_number == 0) velqor::raise<ZeroDivision>(velqor::Err::HostFloatDivisionByZero);
    std::vector<std::vector<long long>> lists;
    for (const Itemset& c : c1) {
        if (c.empty()) velqor::raise(velqor::Err::HostTupleIndex);
        std::vector<long long> l;
        // Only the transaction index of each pair is kept; the support below counts these entries.
        for (const Pair& pr : search(c[0])) l.push_back(pr.first);
        lists.push_back(std::move(l));
    }
    Level f1;
    for (std::size_t i = 0; i < c1.size(); ++i) {
        // 2 holding transactions of 5 give 0.4, which passes a min_support of 0.4 since the test
        // is >=.
        const double support = double(lists[i].size()) / double(transaction_number);
        if (support >= min_support) {
            f1.table.put(c1[i], Entry{lists[i], support});
            f1.sets.push_back(c1[i]);
        }
    }
    return f1;
}

Level find_fk(long long k, const std::vector<Itemset>& fk, const Table& fk_table, long long transaction_number,
              double min_support) {
    if (transaction_number == 0) velqor::raise<ZeroDivision>(velqor::Err::HostFloatDivisionByZero);
    Level out;
    // Prefix length k - 2: at k = 2 it is empty, so every pair of 1-itemsets joins; at k = 3, {1,
    // 2} and {1, 3} share {1} and give {1, 2, 3}.
    const std::size_t pre = k >= 2 ? std::size_t(k - 2) : 0;
    for (std::size_t i = 0; i < fk.size(); ++i) {
        velqor::check_interrupt();  // many frequent itemsets make many pairs
        for (std::size_t j = i + 1; j < fk.size(); ++j) {
            // The min guards an itemset shorter than the prefix.
            Itemset a(fk[i].begin(), fk[i].begin() + std::min(pre, fk[i].size()));
            Itemset b(fk[j].begin(), fk[j].begin() + std::min(pre, fk[j].size()));
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            if (a != b) continue;
            // The union goes through a set, so the candidate is sorted and has no repeats.
            std::set<long long> u(fk[i].begin(), fk[i].end());
            u.insert(fk[j].begin(), fk[j].end());
            const Itemset cand(u.begin(), u.end());
            // Both itemsets must be in fk_table, else MissingKey; the common transactions come out
            // sorted and each once.
            const auto& li = fk_table.at(fk[i]).transactions;
            const std::set<long long> sj(fk_table.at(fk[j]).transactions.begin(),
                                         fk_table.at(fk[j]).transactions.end());
            std::set<long long> common;
            for (long long t : li)
                if (sj.count(t)) common.insert(t);
            const double support = double(common.size()) / double(transaction_number);
            if (support >= min_support) {
                out.table.put(cand, Entry{{common.begin(), common.end()}, support});
                out.sets.push_back(cand);
            }
        }
    }
    return out;
}

Levels fk_result(const std::function<Level()>& find_f1,
                 const std::function<Level(long long, const Level&)>& find_fk) {
    Levels r;
    // Each level's sets and rows are recorded before the next level is built from it; the first
    // level with no sets ends the loop unrecorded.
    Level cur = find_f1();
    long long k = 2;
    while (!cur.sets.empty()) {
        r.levels.push_back(cur.sets);
        for (const auto& [key, e] : cur.table.rows()) r.merged.put(key, e);
        cur = find_fk(k, cur);
        ++k;
    }
    return r;
}

// ------------------------------------------------------------ rules

double conf_x_y(double supp_xy, double supp_x) {
    if (supp_x == 0) velqor::raise<ZeroDivision>(velqor::Err::HostFloatDivisionByZero);
    // 0.3 / 0.4 gives 0.75; 0.2 / 0.3 gives 0.67.
    return round_digits(supp_xy / supp_x, 2);
}

std::string conf_key(const Itemset& cause, const Itemset& effect,
                     const std::function<std::string(long long)>& name_of) {
    auto part = [&](Itemset codes) {
        // Sorting first makes {3, 1} and {1, 3} give one key; with names A, B, C for 1, 2, 3,
        // cause {3, 1} and effect {2} give A,C->B.
        std::sort(codes.begin(), codes.end());
        std::string s;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            if (i) s += ",";
            s += name_of(codes[i]);
        }
        return s;
    };
    return part(cause) + "->" + part(effect);
}

std::optional<std::vector<Rule>> all_conf(const Levels& lv, double min_conf,
                                          const std::function<double(double, double)>& conf,
                                          const std::function<std::string(const Itemset&, const Itemset&)>& key) {
    // A single level gives nullopt, which stays distinct from an empty rule list.
    if (lv.levels.size() < 2) return std::nullopt;
    std::vector<Rule> rules;
    std::map<std::string, std::size_t> pos;
    for (std::size_t i = 1; i < lv.levels.size(); ++i) {
        for (const Itemset& big : lv.levels[i]) {
            velqor::check_interrupt();
            const std::set<long long> b(big.begin(), big.end());
            for (const Itemset& small : lv.levels[i - 1]) {
                const std::set<long long> f(small.begin(), small.end());
                // Only a level i - 1 set contained in the level i set forms a rule, its remainder
                // being the effect.
                if (!std::includes(b.begin(), b.end(), f.begin(), f.end())) continue;
                const double sx = lv.merged.at(small).support;
                if (sx == 0) continue;  // a cause no transaction holds gives no rule
                const double c = conf(lv.merged.at(big).support, sx);
                // The negated test also rejects a NaN confidence.
                if (!(c >= min_conf)) continue;
                Itemset effect;
                for (long long v : b)
                    if (!f.count(v)) effect.push_back(v);
                const std::string k = key(Itemset(f.begin(), f.end()), effect);
                auto it = pos.find(k);
                // A key met again takes the newer confidence and keeps its first position.
                if (it != pos.end()) {
                    rules[it->second].confidence = c;
                } else {
                    pos[k] = rules.size();
                    rules.push_back({k, c});
                }
            }
        }
    }
    return rules;
}

}  // namespace morvex

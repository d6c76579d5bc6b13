// Association-rules mining over a coded transaction table: the table oracle and
// search step, step counts, the checked readout, level-by-level frequent itemsets
// and rule confidences. Steps that a caller may replace are taken as hooks.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/errors.hpp"
#include "velqor/qubit.hpp"

namespace morvex {

// The task name of a Nimbrel run, the files `show` writes and their line length.
inline constexpr const char* kTaskName = "QML_morvex";
inline constexpr const char* kPictureFile = "QCircuitTextPic.txt";
inline constexpr const char* kProgramFile = "TrevaneIR.txt";
inline constexpr int kLineLength = 100;

// Division by zero (the Python layer raises ZeroDivisionError).
struct ZeroDivision : velqor::ZeroDivisionError {
    using velqor::ZeroDivisionError::ZeroDivisionError;
};
// A missing key of an itemset table (the Python layer raises KeyError).
struct MissingKey : velqor::KeyError {
    using velqor::KeyError::KeyError;
};

using Qubits = std::vector<velqor::QubitRef>;    // the run's list, layout order
using Row = std::vector<long long>;
using Matrix = std::vector<Row>;                  // transaction table: row t, entry m = m + 1 or 0
using Itemset = std::vector<long long>;           // item codes
using Pair = std::pair<long long, long long>;     // (transaction index, item index)

// ------------------------------------------------------------ table and widths

// Bits needed to write n >= 1; ValueError (out-of-format text) otherwise.
long long bits(long long n);
// floor(log2(x)) + 1 for a finite real x > 0; ValueError (out-of-format text) otherwise.
long long bits_of_real(double x);

// Row of the transaction table: entry m is m + 1 when holds[m], else 0.
Row table_row(const std::vector<bool>& holds);

// Whether an item name holds a rule-key separator ("," or "->").
bool has_separator(const std::string& name);

// ------------------------------------------------------------ circuits

// Register widths read by the circuit builders.
struct Widths {
    long long items = 0;         // iq
    long long transactions = 0;  // tq
    long long index = 0;         // I = iq + tq
    long long digit = 0;         // D
};

// Widths of a table of `transactions` rows and `items` items, by the width rule `bits`,
// in this order: iq = bits(items - 1), tq = bits(transactions - 1), I = iq + tq,
// D = bits(max_code()), the largest code.
Widths table_widths(long long transactions, long long items, const std::function<long long()>& max_code,
                    const std::function<long long(long long)>& bits);
// Qubits of the register layout: search and index registers, digit register, flag, phase ancilla.
long long qubit_count(const Widths& w);

// Refuses (MemoryError naming the bytes and the limit), before anything is built, a
// transaction table of `transactions` rows of `items` entries that cannot fit.
void check_table_size(long long transactions, long long items);
// Refuses, before anything is built, a search whose state (every qubit of the layout)
// or program (`steps` copies of a step over `table`, as it is run) cannot fit.
void check_search_size(const Widths& w, const Matrix& table, long long steps);

// q[k]; IndexError when k is outside the list.
velqor::QubitRef at(const Qubits& q, long long k);

// X on q[p + j] for every set bit j (bits[0] least significant), in increasing j.
velqor::QCircuit number_circuit(const Qubits& q, long long p, const std::vector<bool>& bits);
// Bits of a non-negative number, least significant first (ValueError when negative).
std::vector<bool> bits_of(long long number);

// _get_number_circuit(position, number, width).
using NumberHook = std::function<velqor::QCircuit(long long, long long, long long)>;

// Table load: for each index value (t, m) inside the table, XORs entry [t][m] into the
// digit register q[p + index_qubits ...] under the control of the whole index register.
velqor::QCircuit encode_circuit(const Qubits& q, long long p, long long index_qubits, long long items_length,
                                long long transaction_number, const Widths& w, const Matrix& table,
                                const NumberHook& number);
// Flips q[p + D] exactly when the digit register q[p ... p + D - 1] holds `target`.
velqor::QCircuit query_circuit(const Qubits& q, long long p, long long target, long long digit,
                               const NumberHook& number);
// U1(q[p + 1], pi) controlled by q[p].
velqor::QCircuit transfer_to_phase(const Qubits& q, long long p);

struct OracleHooks {
    // _encode_circuit(position, index_qubit_number, items_length, transaction_number)
    std::function<velqor::QCircuit(long long, long long, long long, long long)> encode;
    // _query_circuit(position, target_number)
    std::function<velqor::QCircuit(long long, long long)> query;
    // _transfer_to_phase(position)
    std::function<velqor::QCircuit(long long)> transfer;
};
// Load, compare, phase, uncompare, unload: -1 on every index value whose entry is `code`.
velqor::QCircuit oracle_cir(long long p, long long code, const Widths& w, long long items_length,
                            long long transaction_number, const OracleHooks& hooks);

// Reflection about the uniform state of the search register q[p ... p + I - 1] (through
// the phase ancilla q[p + 2I + D + 1]), then a qubit-by-qubit exchange with the index register.
velqor::QCircuit coin_cir(const Qubits& q, long long p, const Widths& w);

// One search step: oracle(p + I, code), then coin(p).
velqor::QCircuit gk_cir(long long p, long long code, const Widths& w,
                        const std::function<velqor::QCircuit(long long, long long)>& oracle,
                        const std::function<velqor::QCircuit(long long)>& coin);

// Search program: H on the index register, flag qubit to the minus state, phase ancilla
// to 1, then `steps` copies of `step`. No measurement.
velqor::QProg search_program(const Qubits& q, long long p, const Widths& w, long long steps,
                             const velqor::QCircuit& step);

// The addresses of the qubits listed for a run that takes bare addresses (the cloud
// machine's), which checks only the owner of the program's operations: ListedOtherMachine
// unless every listed qubit belongs to the owner of the first operation touching a qubit.
std::vector<int> listed_addresses(const velqor::QProg& prog, const Qubits& listed);

// Step count fixed by the register width alone (odd). A count past 2^62 is refused with a
// ValueError naming the width as `written` gives it (else as index): a caller may pass a
// width cut to 64 bits, which gives the same count.
long long iter_number(long long index, const std::string& written = {});
// Step count 2k + 1 for `marked` of the 2^index values marked: k = floor(pi / (4 theta)),
// sin(theta)^2 = marked / 2^index, so the marked values end at least as likely as any
// other value. 1 for no marked value; ValueError outside [0, 2^index].
long long iter_number_marked(long long index, long long marked, const std::string& written = {});

// Number of table rows whose entry for `code` equals it (the marked values of a search).
long long marked_count(const Matrix& table, long long code);

// One search for item `code`: `search(code, steps, again)` runs it and returns the
// (transaction, item) pairs it singles out. When they name fewer of the transactions
// that hold the item than the table has (a step count that does not suit the item),
// the item is searched again (`again` true) with the count fitted to their number;
// still fewer: RuntimeError. The pairs of the search that found them are returned.
using SearchHook = std::function<std::vector<Pair>(long long code, long long steps, bool again)>;
std::vector<Pair> search_item(const Matrix& table, long long index, long long code, long long steps,
                              const SearchHook& search);

// ------------------------------------------------------------ readout

// Python's round(x, digits) on a double: correctly rounded, exact ties to even.
double round_digits(double x, int digits);

// Outcome indices (ascending) of the largest probability: equal after rounding to four
// places, or within 1e-9 of the largest value (so a tie split by rounding noise stays whole).
std::vector<long long> likeliest(const std::vector<double>& probs);

// Outcome index -> (transaction index, item index): binary, padded to `index` digits,
// the first `tq` digits the transaction index.
Pair split_index(long long outcome, long long index, long long tq);

// Pairs whose table entry holds `code`, each once, in their first order.
std::vector<Pair> holding_pairs(const std::vector<Pair>& pairs, const Matrix& table, long long transaction_number,
                                long long items_length, long long code);

// ------------------------------------------------------------ itemsets

struct Entry {
    std::vector<long long> transactions;
    double support = 0;
};

// Itemset -> entry, in insertion order; a key entered again keeps its place.
class Table {
public:
    void put(const Itemset& key, Entry e);
    const Entry& at(const Itemset& key) const;  // MissingKey when absent
    const std::vector<std::pair<Itemset, Entry>>& rows() const { return rows_; }
    bool empty() const { return rows_.empty(); }

private:
    std::vector<std::pair<Itemset, Entry>> rows_;
    std::map<Itemset, std::size_t> pos_;
};

struct Level {
    std::vector<Itemset> sets;
    Table table;
};

// Codes as met in the table, row by row, each once, as 1-itemsets.
std::vector<Itemset> create_c1(const Matrix& table);

// Level 1: `search(code)` returns the (transaction, item) pairs found for a code; every
// candidate is searched before any support is compared.
Level find_f1(const std::vector<Itemset>& c1, const std::function<std::vector<Pair>(long long)>& search,
              long long transaction_number, double min_support);

// Level k from level k - 1 (prefix join, supports from intersected transaction lists).
Level find_fk(long long k, const std::vector<Itemset>& fk, const Table& fk_table, long long transaction_number,
              double min_support);

struct Levels {
    std::vector<std::vector<Itemset>> levels;
    Table merged;
};
// The level loop: f1 from `find_f1`, then `find_fk(k, level)` until a level is empty.
Levels fk_result(const std::function<Level()>& find_f1,
                 const std::function<Level(long long, const Level&)>& find_fk);

// ------------------------------------------------------------ rules

// round(supp_xy / supp_x, 2); ZeroDivision when supp_x is 0.
double conf_x_y(double supp_xy, double supp_x);

// Names of the codes in ascending code order joined by ",", then "->", then the effect's.
std::string conf_key(const Itemset& cause, const Itemset& effect,
                     const std::function<std::string(long long)>& name_of);

struct Rule {
    std::string key;
    double confidence = 0;
};
// Rules between consecutive levels whose rounded confidence reaches min_conf; none
// (nullopt) with fewer than two levels. Causes of support 0 form no rule.
std::optional<std::vector<Rule>> all_conf(const Levels& lv, double min_conf,
                                          const std::function<double(double, double)>& conf,
                                          const std::function<std::string(const Itemset&, const Itemset&)>& key);

}  // namespace morvex

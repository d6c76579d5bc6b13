// Association-rules mining over a transaction table: single-item supports by a
// quantum search of the coded table, larger itemsets and rules joined level by level.
#include <Python.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "alg/MORVEX/morvex/core.hpp"
#include "common/pyops.hpp"
#include "common/text_file.hpp"
#include "common/velqor_py.hpp"

namespace py = pybind11;
using namespace pyglue::pyobj;

namespace {

// Set once in the module body and used to reach module attributes such as draw_qprog, vr and the
// class itself at call time.
py::object& this_module() { return process_slot<struct MorvexModSlot>(); }

// ---------------------------------------------------------------- conversions

long long as_ll(py::handle h) {
    // A float is refused here with TypeError; only values with __index__ pass.
    py::object i = steal_or_throw(PyNumber_Index(h.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    // A value past 64 bits raises IntegerRange quoting its full text, rather than Python's
    // OverflowError.
    if (overflow) velqor::raise(velqor::Err::IntegerRange, {"integer", std::string(py::str(i))});
    return v;
}

double as_double(py::handle h) {
    // Accepts floats, ints and anything with __float__; -1.0 is a valid value, so the pending
    // error decides whether the conversion failed.
    const double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Text <-> UTF-8 (lone surrogates pass through unchanged).
std::string utf8(py::handle s) {
    // surrogatepass lets a name holding a lone surrogate be encoded and checked instead of raising
    // UnicodeEncodeError.
    py::object b = steal_or_throw(PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogatepass"));
    // The copy uses the byte count, so names containing NUL characters keep their full length.
    return std::string(PyBytes_AS_STRING(b.ptr()), std::size_t(PyBytes_GET_SIZE(b.ptr())));
}
py::str from_utf8(const std::string& s) {
    // Decoding with the same handler restores any surrogates, so a key built from such a name
    // comes back as the same str.
    py::object o = steal_or_throw(PyUnicode_Decode(s.data(), Py_ssize_t(s.size()), "utf-8", "surrogatepass"));
    return py::reinterpret_borrow<py::str>(o);
}
// format(v): the text str.format gives v.
std::string formatted(py::handle v) { return py::str(steal_or_throw(PyObject_Format(v.ptr(), nullptr))); }

using pyglue::circuit_of;

morvex::Qubits qubits_of(py::handle qlist) { return pyglue::sized_qubit_refs(qlist); }

// Reads the four width attributes on every call, so a circuit always uses the widths currently on
// the instance.
morvex::Widths widths_of(py::handle self) {
    morvex::Widths w;
    w.items = as_ll(self.attr("items_qubit_number"));
    w.transactions = as_ll(self.attr("transaction_qubit_number"));
    w.index = as_ll(self.attr("index_qubit_number"));
    w.digit = as_ll(self.attr("digit_qubit_number"));
    return w;
}

// Any iterable of iterables is accepted; rows are copied as given, with no check that they share a
// length.
morvex::Matrix matrix_of(py::handle table) {
    morvex::Matrix m;
    for (auto row : py::reinterpret_borrow<py::iterable>(table)) {
        morvex::Row r;
        for (auto v : py::reinterpret_borrow<py::iterable>(row)) r.push_back(as_ll(v));
        m.push_back(std::move(r));
    }
    return m;
}

morvex::Itemset itemset_of(py::handle h) {
    morvex::Itemset s;
    for (auto v : py::reinterpret_borrow<py::iterable>(h)) s.push_back(as_ll(v));
    return s;
}

// Itemsets go back to Python as tuples so they can serve as dict keys in table_to_py and appear in
// the level lists.
py::tuple itemset_to_py(const morvex::Itemset& s) {
    py::tuple t(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) t[i] = py::int_(s[i]);
    return t;
}

py::list level_to_py(const std::vector<morvex::Itemset>& sets) {
    py::list l;
    for (const auto& s : sets) l.append(itemset_to_py(s));
    return l;
}

// Each row becomes {itemset tuple: [transaction list, support float]}, the same shape table_of
// reads back, so levels can pass through Python overrides and return.
py::dict table_to_py(const morvex::Table& t) {
    py::dict d;
    for (const auto& [key, e] : t.rows()) {
        py::list trans;
        for (long long v : e.transactions) trans.append(py::int_(v));
        py::list entry;
        entry.append(trans);
        entry.append(py::float_(e.support));
        d[itemset_to_py(key)] = entry;
    }
    return d;
}

morvex::Table table_of(py::handle d) {
    morvex::Table t;
    // Needs a mapping with items(); in each value, element 0 is the transaction list and element 1
    // the support.
    for (auto kv : py::reinterpret_borrow<py::iterable>(d.attr("items")())) {
        py::object value = item(kv, 1);
        morvex::Entry e;
        e.transactions = itemset_of(item(value, 0));
        e.support = as_double(item(value, 1));
        t.put(itemset_of(item(kv, 0)), std::move(e));
    }
    return t;
}

// (level, itemset table) pair returned by _find_f1 / _find_fk.
morvex::Level level_of(py::handle pair) {
    // Element 0 holds the itemsets and element 1 the table.
    morvex::Level lv;
    for (auto s : py::reinterpret_borrow<py::iterable>(item(pair, 0))) lv.sets.push_back(itemset_of(s));
    lv.table = table_of(item(pair, 1));
    return lv;
}

std::vector<morvex::Pair> pairs_of(py::handle pairs) {
    std::vector<morvex::Pair> r;
    // Only the first two elements of each pair are read.
    for (auto p : py::reinterpret_borrow<py::iterable>(pairs)) r.emplace_back(as_ll(item(p, 0)), as_ll(item(p, 1)));
    return r;
}

py::list pairs_to_py(const std::vector<morvex::Pair>& pairs) {
    py::list l;
    for (const auto& [t, m] : pairs) l.append(py::make_tuple(t, m));
    return l;
}

// Uses Python == against the text, so a str subclass equal to "CPU" matches as well.
bool is_text(py::handle h, const char* s) { return compare(h, py::str(s), Py_EQ); }

// show must be None, "Picture" or "TrevaneIR".
void check_show(py::handle show) {
    // run() calls this before any work, so an unknown show fails before a machine is made.
    if (show.is_none() || is_text(show, "Picture") || is_text(show, "TrevaneIR")) return;
    velqor::raise(velqor::Err::MorvexUnknownShow);
}

// ---------------------------------------------------------------- circuit output

// Absolute, normalised path of file_name; its folder is created when missing.
py::object prepare_path(py::handle file_name) {
    // For example "out/r.txt" becomes an absolute path under the working directory and its folder
    // is made with os.makedirs, intermediate folders included; a bare "r.txt" names the working
    // directory, which exists.
    py::module_ os = py::module_::import("os");
    py::object path = os.attr("path").attr("abspath")(file_name);
    py::object folder = item(os.attr("path").attr("split")(path), 0);
    if (!truthy(os.attr("path").attr("exists")(folder))) os.attr("makedirs")(folder);
    return path;
}

py::object draw(py::handle prog, py::handle path) {
    // draw_qprog is looked up on the module at each call and always gets the fixed line length
    // kLineLength.
    return this_module().attr("draw_qprog")(prog, py::arg("filename") = path,
                                            py::arg("line_length") = morvex::kLineLength);
}

void output_step(py::handle prog, py::handle show, py::handle file_name, py::handle machine) {
    // An empty file_name counts as no file, so output goes to the default file names or nowhere.
    const bool named = truthy(file_name);
    // With show None the program is drawn only when a file was named; otherwise nothing is
    // written.
    if (show.is_none()) {
        if (named) draw(prog, prepare_path(file_name));
    } else if (is_text(show, "Picture")) {
        // Picture draws to the named path or to kPictureFile, then prints what draw_qprog
        // returned.
        py::object pic = named ? draw(prog, prepare_path(file_name)) : draw(prog, py::str(morvex::kPictureFile));
        pyprint(py::make_tuple(pic));
    } else if (is_text(show, "TrevaneIR")) {
        py::object txt = this_module().attr("convert_qprog_to_trevaneir")(prog, machine);
        // With a file name the converted text is printed and written there; without one it is
        // written to kProgramFile and not printed.
        if (named) {
            py::object path = prepare_path(file_name);
            pyprint(py::make_tuple(txt));
            pyglue::write_text_file(path, txt.cast<std::string>());
        } else {
            pyglue::write_text_file(py::str(morvex::kProgramFile), txt.cast<std::string>());
        }
    } else {
        // Reached only when _iter_cir is called directly with an unknown show, since run checks
        // show first.
        velqor::raise(velqor::Err::MorvexUnknownShow);
    }
}

// ---------------------------------------------------------------- construction

void init(py::object self, py::object transaction_data, py::object min_support, py::object min_conf) {
    py::int_ zero(0), one(1);
    // Bounds use Python comparisons, so any number comparable with ints works; e.g.
    // min_support=1.5 raises MorvexMinSupport before anything is stored.
    if (compare(min_support, zero, Py_LT) || compare(min_support, one, Py_GT))
        velqor::raise(velqor::Err::MorvexMinSupport);
    if (compare(min_conf, zero, Py_LT) || compare(min_conf, one, Py_GT)) velqor::raise(velqor::Err::MorvexMinConf);
    self.attr("transaction_data") = transaction_data;
    // Called through self so a subclass can supply its own coding; the five results are unpacked
    // by position into the attributes named below.
    py::object info = self.attr("_get_information")(transaction_data);
    self.attr("information") = info;
    const char* names[] = {"transaction_number", "items_length", "items", "items_dict", "transaction_matrix"};
    for (int i = 0; i < 5; ++i) self.attr(names[i]) = item(info, i);

    // Rule keys join names with "," and "->"; a name holding either would make keys clash.
    for (auto v : py::reinterpret_borrow<py::iterable>(self.attr("items_dict").attr("values")())) {
        // Each name is checked as str(v), so an item given as an int is tested by its decimal
        // text.
        if (morvex::has_separator(utf8(py::str(v))))
            velqor::raise(velqor::Err::MorvexSeparatorInName, {std::string(py::repr(v))});
    }

    py::object bits = self.attr("_get_qubit_number");
    // max(items) is passed as a callable rather than a value, so it is computed only if
    // table_widths asks for it; bit counts go through self._get_qubit_number so an override
    // applies.
    const morvex::Widths w = morvex::table_widths(
        as_ll(self.attr("transaction_number")), as_ll(self.attr("items_length")),
        [&] { return as_ll(builtin("max")(self.attr("items"))); }, [&](long long v) { return as_ll(bits(v)); });
    self.attr("items_qubit_number") = w.items;
    self.attr("transaction_qubit_number") = w.transactions;
    self.attr("index_qubit_number") = w.index;
    self.attr("digit_qubit_number") = w.digit;
    // qubit_count(w) gives the register size that run() allocates.
    self.attr("number_qubits") = morvex::qubit_count(w);
    self.attr("min_support") = min_support;
    self.attr("min_conf") = min_conf;
}

py::tuple get_information(py::object /*self*/, py::object transaction_data) {
    // The data is measured with len and iterated twice, so it must be a sized collection that can
    // be read more than once.
    const Py_ssize_t count = py::len(transaction_data);
    py::set seen;
    for (auto tr : py::reinterpret_borrow<py::iterable>(transaction_data))
        for (auto it : py::reinterpret_borrow<py::iterable>(tr)) seen.add(it);
    // Items are deduplicated with a set and sorted, so they must be hashable and mutually
    // orderable; e.g. ["b", "a"] codes "a" as 1 and "b" as 2, while mixing 1 and "a" raises
    // TypeError.
    py::list items = builtin("sorted")(builtin("list")(seen));
    const Py_ssize_t n = py::len(items);
    // Size limits are checked before any table row is built.
    morvex::check_table_size((long long)count, (long long)n);
    py::dict items_dict;
    py::tuple codes(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        items_dict[py::int_(i + 1)] = items[i];
        codes[i] = py::int_(i + 1);
    }
    py::list table;
    for (auto tr : py::reinterpret_borrow<py::iterable>(transaction_data)) {
        std::vector<bool> holds(std::size_t(n), false);
        for (Py_ssize_t m = 0; m < n; ++m) {
            // Membership uses the transaction's own in test, so an item listed twice in one
            // transaction counts once.
            const int c = PySequence_Contains(tr.ptr(), items[m].ptr());
            if (c < 0) throw py::error_already_set();
            holds[std::size_t(m)] = c == 1;
        }
        py::list row;
        // Each row is derived from the per-item flags by table_row, in code order.
        for (long long v : morvex::table_row(holds)) row.append(py::int_(v));
        table.append(row);
    }
    return py::make_tuple(py::int_(count), py::int_(n), codes, items_dict, table);
}

py::int_ get_qubit_number(py::object /*self*/, py::object number) {
    try {
        // Integers, bool included, take the exact path: 5 gives bit_length 3 and 8 gives 4, while
        // 0 or a negative int is refused.
        if (PyIndex_Check(number.ptr()) && !PyFloat_Check(number.ptr())) {
            py::object i = steal_or_throw(PyNumber_Index(number.ptr()));
            if (!compare(i, py::int_(0), Py_GT)) velqor::raise(velqor::Err::MorvexOutOfFormat);
            return py::int_(i.attr("bit_length")());
        }
        // Any other value goes through as_double to bits_of_real.
        return py::int_(morvex::bits_of_real(as_double(number)));
    } catch (py::error_already_set& e) {
        if (!no_number(e)) throw;  // the number's own error (an interrupt) is no failure of the data
    } catch (std::exception&) {
    }
    // Every failure not passed on above ends here, so bad data of any kind surfaces as
    // MorvexOutOfFormat.
    velqor::raise(velqor::Err::MorvexOutOfFormat);
}

// ---------------------------------------------------------------- oracle and search step

morvex::NumberHook number_hook(py::object self, py::object qlist) {
    // self and qlist are captured by value as Python references, and each call goes through
    // self._get_number_circuit so an override is used.
    return [self, qlist](long long p, long long number, long long width) {
        return circuit_of(self.attr("_get_number_circuit")(qlist, p, number, width));
    };
}

py::object get_number_circuit(py::object /*self*/, py::object qlist, py::object position, py::object number,
                              py::object qubit_number) {
    as_ll(qubit_number);  // a width: a whole number
    py::object n = steal_or_throw(PyNumber_Index(number.ptr()));
    // A negative number is refused before bin(), whose text for it would start with "-0b" rather
    // than "0b".
    if (compare(n, py::int_(0), Py_LT)) velqor::raise(velqor::Err::MorvexNegativeNumber);
    // bin(6) is "0b110"; dropping "0b" leaves "110", read backwards into bits [0, 1, 1], least
    // significant first.
    const std::string digits = py::str(builtin("bin")(n)).cast<std::string>().substr(2);
    std::vector<bool> bits;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) bits.push_back(*it == '1');
    // Zero has the digit string "0" and gets no bits, so no X gate is placed.
    if (digits == "0") bits.clear();
    return py::cast(morvex::number_circuit(qubits_of(qlist), as_ll(position), bits));
}

py::object encode_circuit(py::object self, py::object qlist, py::object position, py::object index_qubit_number,
                          py::object items_length, py::object transaction_number) {
    // The index width and counts come from the arguments, while the register widths and the table
    // are read from self at each call.
    return py::cast(morvex::encode_circuit(qubits_of(qlist), as_ll(position), as_ll(index_qubit_number),
                                           as_ll(items_length), as_ll(transaction_number), widths_of(self),
                                           matrix_of(self.attr("transaction_matrix")), number_hook(self, qlist)));
}

py::object query_circuit(py::object self, py::object qlist, py::object position, py::object target_number) {
    return py::cast(morvex::query_circuit(qubits_of(qlist), as_ll(position), as_ll(target_number),
                                          as_ll(self.attr("digit_qubit_number")), number_hook(self, qlist)));
}

py::object transfer_to_phase(py::object /*self*/, py::object qlist, py::object position) {
    return py::cast(morvex::transfer_to_phase(qubits_of(qlist), as_ll(position)));
}

py::object oracle_cir(py::object self, py::object qlist, py::object position, py::object locating_number) {
    morvex::OracleHooks h;
    // These hooks capture by reference and are used only during this call; each routes through the
    // instance's method so overrides of _encode_circuit, _query_circuit or _transfer_to_phase
    // apply.
    h.encode = [&](long long p, long long index, long long n, long long t) {
        return circuit_of(self.attr("_encode_circuit")(qlist, p, index, n, t));
    };
    h.query = [&](long long p, long long code) { return circuit_of(self.attr("_query_circuit")(qlist, p, code)); };
    h.transfer = [&](long long p) { return circuit_of(self.attr("_transfer_to_phase")(qlist, p)); };
    return py::cast(morvex::oracle_cir(as_ll(position), as_ll(locating_number), widths_of(self),
                                       as_ll(self.attr("items_length")), as_ll(self.attr("transaction_number")), h));
}

py::object coin_cir(py::object self, py::object qlist, py::object position) {
    // The coin depends on the widths and position only, not on the table.
    return py::cast(morvex::coin_cir(qubits_of(qlist), as_ll(position), widths_of(self)));
}

py::object gk_cir(py::object self, py::object qlist, py::object position, py::object locating_number) {
    // Same pattern: the oracle and coin are built through self._oracle_cir and self._coin_cir for
    // each position the core asks for.
    return py::cast(morvex::gk_cir(
        as_ll(position), as_ll(locating_number), widths_of(self),
        [&](long long p, long long code) { return circuit_of(self.attr("_oracle_cir")(qlist, p, code)); },
        [&](long long p) { return circuit_of(self.attr("_coin_cir")(qlist, p)); }));
}

py::int_ iter_number(py::object self, py::object marked_number) {
    // A width past 64 bits counts as the widest (or narrowest) one, which gives the same count;
    // a refusal names it as given.
    py::object i = steal_or_throw(PyNumber_Index(py::object(self.attr("index_qubit_number")).ptr()));
    int overflow = 0;
    long long index = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (index == -1 && PyErr_Occurred()) throw py::error_already_set();
    std::string written;
    if (overflow) {
        // The clamp only changes the range of index; written keeps the original digits for any
        // error message.
        index = overflow > 0 ? LLONG_MAX : LLONG_MIN;
        written = py::str(i);
    }
    // Without marked_number the count depends on the width alone; with it, marked_number must fit
    // in 64 bits.
    if (marked_number.is_none()) return py::int_(morvex::iter_number(index, written));
    return py::int_(morvex::iter_number_marked(index, as_ll(marked_number), written));
}

// ---------------------------------------------------------------- search run and readout

py::object iter_cir(py::object self, py::object qlist, py::object clist, py::object position,
                    py::object locating_number, py::object steps, py::object show, py::object file_name,
                    py::object machine_type) {
    (void)clist;  // the program measures nothing
    const long long p = as_ll(position);
    const morvex::Widths w = widths_of(self);
    // A negative step count is treated as zero repetitions.
    const long long reps = std::max(0LL, as_ll(steps));
    // Sizes are checked against the current table before any circuit is built.
    morvex::check_search_size(w, matrix_of(self.attr("transaction_matrix")), reps);
    // One search step is built once through self._gk_cir and repeated reps times by
    // search_program.
    const velqor::QCircuit step = circuit_of(self.attr("_gk_cir")(qlist, position, locating_number));
    py::object prog = py::cast(morvex::search_program(qubits_of(qlist), p, w, reps, step));

    py::object machine = self.attr("machine");
    py::list readout;
    morvex::Qubits refs;
    // The readout qubits are qlist[p] to qlist[p + index - 1], fetched with qlist's own indexing.
    for (long long i = 0; i < w.index; ++i) {
        py::object q = item(qlist, py::int_(p + i));
        readout.append(q);
        refs.push_back(pyglue::qubit_ref(q));
    }
    py::object table;
    if (is_text(machine_type, "CPU")) {
        // On CPU the outcome probabilities come from prob_run_dict over the readout qubits.
        table = machine.attr("prob_run_dict")(prog, readout);
    } else {
        // The cloud machine takes bare addresses and checks only the program's owner.
        py::list addresses;
        for (int a : morvex::listed_addresses(prog.cast<const velqor::QProg&>(), refs)) addresses.append(py::int_(a));
        table = machine.attr("full_amplitude_pmeasure")(prog, addresses, morvex::kTaskName);
    }
    // Output is produced only for the search with item code 1, compared with Python ==.
    if (compare(locating_number, py::int_(1), Py_EQ)) output_step(prog, show, file_name, machine);
    return table;
}

py::list get_result(py::object self, py::object qlist, py::object clist, py::object position,
                    py::object locating_number, py::object steps, py::object show, py::object file_name,
                    py::object machine_type) {
    // Going through self._iter_cir lets an override supply the outcome table.
    py::object table =
        self.attr("_iter_cir")(qlist, clist, position, locating_number, steps, show, file_name, machine_type);
    std::vector<double> probs;
    // Only the values are read, in the table's iteration order; likeliest returns positions in
    // that order, which are then used as outcome index values.
    for (auto v : py::reinterpret_borrow<py::iterable>(table.attr("values")())) probs.push_back(as_double(v));
    py::list index;
    for (long long i : morvex::likeliest(probs)) index.append(py::int_(i));
    // The positions become (transaction, item) pairs through self._get_index before being filtered
    // against the table.
    py::object pairs = self.attr("_get_index")(index);
    // Only places that hold the item count, each once.
    return pairs_to_py(morvex::holding_pairs(pairs_of(pairs), matrix_of(self.attr("transaction_matrix")),
                                             as_ll(self.attr("transaction_number")),
                                             as_ll(self.attr("items_length")), as_ll(locating_number)));
}

py::list get_index(py::object self, py::object index) {
    const long long width = as_ll(self.attr("index_qubit_number"));
    const long long tq = as_ll(self.attr("transaction_qubit_number"));
    py::list r;
    for (auto p : py::reinterpret_borrow<py::iterable>(index)) {
        // split_index turns each outcome index into its (transaction, item) pair using both
        // register widths.
        const auto [t, m] = morvex::split_index(as_ll(p), width, tq);
        r.append(py::make_tuple(t, m));
    }
    return r;
}

// ---------------------------------------------------------------- frequent itemsets

py::list create_c1(py::object /*self*/, py::object data_set) {
    // Works on the table passed in, not on self, so any table of whole numbers can be given.
    return level_to_py(morvex::create_c1(matrix_of(data_set)));
}

// Whether a step-count method takes the number of marked values: the class's own
// does; a replacement only when its signature accepts one argument.
bool takes_marked_count(py::handle f) {
    // The own method is read from the class __dict__, bypassing binding, and unwrapped from any
    // __func__ so it can be compared with a bound method's function.
    py::object own = this_module().attr("QuantumAssociationRulesMining").attr("__dict__")["_iter_number"];
    if (py::hasattr(own, "__func__")) own = own.attr("__func__");
    // A method bound to the class's own _iter_number always takes the count.
    if (py::hasattr(f, "__func__") && py::object(f.attr("__func__")).is(own)) return true;
    py::object sig;
    try {
        // inspect.signature fails for some callables; any ordinary exception there means the
        // method is treated as taking the count.
        sig = py::module_::import("inspect").attr("signature")(f);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return true;  // no signature to read: call it as the class's own
    }
    try {
        // Binding one positional argument tests the signature without calling it: lambda: 3 fails
        // with TypeError and gives false, lambda n=None: 3 gives true.
        sig.attr("bind")(0);
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return false;
    }
}

py::tuple find_f1(py::object self, py::object qlist, py::object clist, py::object position, py::object c1,
                  py::object show, py::object file_name, py::object machine_type) {
    const morvex::Matrix table = matrix_of(self.attr("transaction_matrix"));
    std::vector<morvex::Itemset> cands;
    for (auto c : py::reinterpret_borrow<py::iterable>(c1)) cands.push_back(itemset_of(c));
    // The step count follows the number of places that hold each item; a replaced
    // _iter_number() without that parameter is asked once, for every item.
    const py::object count = self.attr("_iter_number");
    const bool per_item = takes_marked_count(count);
    // Without the parameter the count is asked once here, before any search, and reused for every
    // item.
    const py::object fixed = per_item ? py::object(py::none()) : count();
    const long long index = as_ll(self.attr("index_qubit_number"));
    // A second search of an item writes no output again.
    const morvex::SearchHook get_result = [&](long long code, long long steps, bool again) {
        return pairs_of(self.attr("_get_result")(qlist, clist, position, code, steps,
                                                 again ? py::object(py::none()) : show,
                                                 again ? py::object(py::str("")) : file_name, machine_type));
    };
    auto search = [&](long long code) {
        // With the parameter, the count is asked per item with the number of table places holding
        // that code.
        const long long steps = as_ll(per_item ? count(morvex::marked_count(table, code)) : fixed);
        // search_item may call get_result more than once for an item, with again set on later
        // calls.
        return morvex::search_item(table, index, code, steps, get_result);
    };
    // Candidates are kept or dropped by their support, taken over the transaction count, against
    // min_support.
    morvex::Level f1 = morvex::find_f1(cands, search, as_ll(self.attr("transaction_number")),
                                       as_double(self.attr("min_support")));
    return py::make_tuple(level_to_py(f1.sets), table_to_py(f1.table));
}

py::tuple find_fk(py::object self, py::object k, py::object fk, py::object fk_dict) {
    std::vector<morvex::Itemset> level;
    for (auto s : py::reinterpret_borrow<py::iterable>(fk)) level.push_back(itemset_of(s));
    // No search runs here: level k is computed from level k - 1 and its table alone.
    morvex::Level r = morvex::find_fk(as_ll(k), level, table_of(fk_dict), as_ll(self.attr("transaction_number")),
                                      as_double(self.attr("min_support")));
    return py::make_tuple(level_to_py(r.sets), table_to_py(r.table));
}

py::tuple fk_result(py::object self, py::object qlist, py::object clist, py::object position, py::object show,
                    py::object file_name, py::object machine_type) {
    // The first callback builds level 1, the second each later level from the one before; both go
    // through the instance methods and convert to Python and back, so overrides see Python values.
    morvex::Levels lv = morvex::fk_result(
        [&] {
            py::object c1 = self.attr("_create_c1")(self.attr("transaction_matrix"));
            return level_of(self.attr("_find_f1")(qlist, clist, position, c1, show, file_name, machine_type));
        },
        [&](long long k, const morvex::Level& cur) {
            return level_of(self.attr("_find_fk")(k, level_to_py(cur.sets), table_to_py(cur.table)));
        });
    py::list levels;
    for (const auto& l : lv.levels) levels.append(level_to_py(l));
    return py::make_tuple(levels, table_to_py(lv.merged));
}

// ---------------------------------------------------------------- rules

py::float_ conf_x_y(py::object /*self*/, py::object supp_xy, py::object supp_x) {
    // Both supports pass through as_double, so any real-valued inputs work.
    return py::float_(morvex::conf_x_y(as_double(supp_xy), as_double(supp_x)));
}

py::str get_conf_key(py::object self, py::object cause, py::object effect) {
    py::object names = self.attr("items_dict");
    // Each code is looked up in items_dict with an int key and written through str, so names can
    // be any objects.
    return from_utf8(morvex::conf_key(itemset_of(cause), itemset_of(effect), [&](long long code) {
        return utf8(py::str(item(names, py::int_(code))));
    }));
}

// Sets carry no order, so the key's order comes from conf_key's sorting.
py::set set_of(const morvex::Itemset& s) {
    py::set r;
    for (long long v : s) r.add(py::int_(v));
    return r;
}

py::object get_all_conf(py::object self, py::object qlist, py::object clist, py::object position, py::object show,
                        py::object file_name, py::object machine_type) {
    // The result is read back as the (levels, merged table) pair _fk_result returns, so an
    // override must keep that shape.
    py::object res = self.attr("_fk_result")(qlist, clist, position, show, file_name, machine_type);
    morvex::Levels lv;
    for (auto l : py::reinterpret_borrow<py::iterable>(item(res, 0))) {
        std::vector<morvex::Itemset> sets;
        for (auto s : py::reinterpret_borrow<py::iterable>(l)) sets.push_back(itemset_of(s));
        lv.levels.push_back(std::move(sets));
    }
    lv.merged = table_of(item(res, 1));
    // Confidence and key text go through self._conf_x_y and self._get_conf_key, so overrides shape
    // the output.
    auto rules = morvex::all_conf(
        lv, as_double(self.attr("min_conf")),
        [&](double sxy, double sx) { return as_double(self.attr("_conf_x_y")(sxy, sx)); },
        [&](const morvex::Itemset& cause, const morvex::Itemset& effect) {
            return utf8(self.attr("_get_conf_key")(set_of(cause), set_of(effect)));
        });
    // An empty result from all_conf becomes None.
    if (!rules) return py::none();
    py::dict d;
    // If two rules share a key text, the later one overwrites the earlier in the dict.
    for (const auto& r : *rules) d[from_utf8(r.key)] = py::float_(r.confidence);
    return d;
}

// ---------------------------------------------------------------- run

py::object run(py::object self, py::object show, py::object file_name, py::object machine_type, py::kwargs kwargs) {
    check_show(show);  // before any machine exists or any search runs
    py::object machine;
    if (is_text(machine_type, "CPU")) {
        // A local machine from pyvelqor.pyVelqor, initialised before use.
        machine = this_module().attr("vr").attr("CPUQVM")();
        machine.attr("init_qvm")();
    } else if (is_text(machine_type, "Nimbrel")) {
        // The key and the address go to the machine only; nothing here keeps them.
        py::object api_key = item(kwargs, py::str("api_key"));
        py::object ip_compute = item(kwargs, py::str("ip_compute"));
        machine = this_module().attr("Nimbrel")();
        machine.attr("init_qvm")(api_key);
        machine.attr("set_nimbrel_api")(ip_compute);
    } else {
        velqor::raise(velqor::Err::MorvexUnknownMode);
    }
    // Stored on the instance because _iter_cir reads self.machine for each search.
    self.attr("machine") = machine;
    py::object n = self.attr("number_qubits");
    py::object m = self.attr("machine");
    // As many classical bits as qubits are allocated; the search register starts at position 0.
    py::object qlist = m.attr("qAlloc_many")(n);
    py::object clist = m.attr("cAlloc_many")(n);
    py::object rules = self.attr("_get_all_conf")(qlist, clist, 0, show, file_name, machine_type);
    // None or an empty dict both count as no rules; the error quotes both thresholds as format()
    // writes them, e.g. 0.2 as "0.2".
    if (rules.is_none() || !truthy(rules))
        velqor::raise(velqor::Err::MorvexNoRules,
                      {formatted(self.attr("min_support")), formatted(self.attr("min_conf"))});
    return rules;
}

}  // namespace

PYBIND11_MODULE(morvex, m) {
    pyglue::sdk();
    m.doc() = "Association-rules mining: supports of single items by quantum search over the coded\n"
              "transaction table, larger itemsets and rule confidences joined level by level.";
    // Set before the class is made, since its methods read module attributes through this slot.
    this_module() = m;

    m.attr("os") = py::module_::import("os");
    m.attr("math") = py::module_::import("math");
    m.attr("np") = py::module_::import("numpy");
    m.attr("vr") = py::module_::import("pyvelqor.pyVelqor");
    m.attr("chain") = py::module_::import("itertools").attr("chain");
    // draw_qprog, convert_qprog_to_trevaneir and Nimbrel are read from this module at call time,
    // so the names bound here must be in place before use.
    pyglue::bind_public_names(m, py::module_::import("pyvelqor"));

    py::object none = py::none();
    py::object C = make_class(
        m, "QuantumAssociationRulesMining",
        "Association rules of a transaction list. The constructor codes the items and the table;\n"
        "run() mines the rules and returns {rule text: confidence}.");
    // Defaults 0.2 and 0.3 are the thresholds used when only transactions are given.
    add_method(C, "__init__", &init, py::arg("transaction_data"), py::arg("min_support") = 0.2,
               py::arg("min_conf") = 0.3,
               "Transactions (lists of items), the smallest support of a frequent itemset and the smallest\n"
               "confidence of a rule, both in [0, 1]. Item names must not contain ',' or '->'.");
    add_method(C, "_get_information", &get_information, py::arg("transaction_data"),
               "(transaction count, item count, codes 1..N, {code: item}, transaction table).");
    add_method(C, "_get_qubit_number", &get_qubit_number, py::arg("number"),
               "Bits needed to write a positive number; ValueError otherwise.");
    add_method(C, "_create_c1", &create_c1, py::arg("data_set"),
               "Candidate single items: the non-zero codes of a table in order of first appearance, as 1-tuples.");
    add_method(C, "_get_number_circuit", &get_number_circuit, py::arg("qlist"), py::arg("position"),
               py::arg("number"), py::arg("qubit_number"),
               "X gates writing a non-negative number onto qlist[position:], least significant bit first.");
    add_method(C, "_encode_circuit", &encode_circuit, py::arg("qlist"), py::arg("position"),
               py::arg("index_qubit_number"), py::arg("items_length"), py::arg("transaction_number"),
               "Table load: XORs entry (t, m) into the digit register for index value t * 2**iq + m.");
    add_method(C, "_query_circuit", &query_circuit, py::arg("qlist"), py::arg("position"), py::arg("target_number"),
               "Flips the qubit after the digit register when the register holds target_number.");
    add_method(C, "_transfer_to_phase", &transfer_to_phase, py::arg("qlist"), py::arg("position"),
               "U1(pi) on qlist[position + 1] controlled by qlist[position].");
    add_method(C, "_oracle_cir", &oracle_cir, py::arg("qlist"), py::arg("position"), py::arg("locating_number"),
               "Phase oracle: -1 on every index value whose table entry is the item code.");
    add_method(C, "_coin_cir", &coin_cir, py::arg("qlist"), py::arg("position"),
               "Reflection about the uniform state of the search register, then its exchange with the index "
               "register.");
    add_method(C, "_gk_cir", &gk_cir, py::arg("qlist"), py::arg("position"), py::arg("locating_number"),
               "One search step: the oracle on the index register, then the coin.");
    // The step count is registered under the keyword _iter_number, so a caller naming it must use
    // that name.
    add_method(C, "_iter_cir", &iter_cir, py::arg("qlist"), py::arg("clist"), py::arg("position"),
               py::arg("locating_number"), py::arg("_iter_number"), py::arg("show"), py::arg("file_name"),
               py::arg("machine_type"),
               "Builds and runs the search for an item code; returns the outcome table of the search register.\n"
               "For item code 1 it also draws or converts the program as show and file_name ask.");
    // Default None selects the count fixed by the width alone.
    add_method(C, "_iter_number", &iter_number, py::arg("marked_number") = none,
               "Number of search steps (odd): for marked_number marked values out of 2**index_qubit_number,\n"
               "or, without it, the count fixed by the register width alone.");
    add_method(C, "_get_result", &get_result, py::arg("qlist"), py::arg("clist"), py::arg("position"),
               py::arg("locating_number"), py::arg("_iter_number"), py::arg("show"), py::arg("file_name"),
               py::arg("machine_type"),
               "(transaction index, item index) pairs of the likeliest outcomes of a search that hold the\n"
               "item in the table, each once, ascending.");
    add_method(C, "_get_index", &get_index, py::arg("index"),
               "Outcome indices to (transaction index, item index) pairs.");
    add_method(C, "_find_f1", &find_f1, py::arg("qlist"), py::arg("clist"), py::arg("position"), py::arg("c1"),
               py::arg("show"), py::arg("file_name"), py::arg("machine_type"),
               "Level 1 by one search per candidate: (frequent 1-itemsets, {itemset: [transactions, support]}).");
    add_method(C, "_find_fk", &find_fk, py::arg("k"), py::arg("fk"), py::arg("fk_dict"),
               "Level k from level k - 1 by prefix join: (itemsets, {itemset: [transactions, support]}).");
    add_method(C, "_fk_result", &fk_result, py::arg("qlist"), py::arg("clist"), py::arg("position"),
               py::arg("show"), py::arg("file_name"), py::arg("machine_type"),
               "All frequent itemsets: (list of levels, merged {itemset: [transactions, support]}).");
    add_method(C, "_conf_x_y", &conf_x_y, py::arg("supp_xy"), py::arg("supp_x"),
               "Confidence supp_xy / supp_x rounded to two places as round() does.");
    add_method(C, "_get_conf_key", &get_conf_key, py::arg("cause"), py::arg("effect"),
               "Rule text: cause item names, '->', effect item names (each part ascending, joined by ',').");
    add_method(C, "_get_all_conf", &get_all_conf, py::arg("qlist"), py::arg("clist"), py::arg("position"),
               py::arg("show"), py::arg("file_name"), py::arg("machine_type"),
               "{rule text: confidence} of the rules reaching min_conf; None with fewer than two levels.");
    // Defaults are no show, no output file and the local CPU machine.
    add_method(C, "run", &run, py::arg("show") = none, py::arg("file_name") = "", py::arg("machine_type") = "CPU",
               "Mines the rules on 'CPU' or on the cloud machine 'Nimbrel' (keywords api_key and\n"
               "ip_compute, passed to the machine and never kept). show: None, 'Picture' or 'TrevaneIR';\n"
               "file_name: output file. Returns {rule text: confidence}; ValueError when no rule qualifies.");
}

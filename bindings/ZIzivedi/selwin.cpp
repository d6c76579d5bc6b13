// Amplitude-amplification search: operator, search circuit, iteration formulas
// and the adaptive minimum search.
#include <Python.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "alg/ZIzivedi/selwin/core.hpp"
#include "velqor/errors.hpp"
#include "common/names.hpp"
#include "common/pyops.hpp"
#include "common/velqor_py.hpp"
#include "velqor/common.hpp"

namespace py = pybind11;
using pyglue::names::def;
using namespace pyglue::pyobj;

namespace {

// The module object and the SDK package, kept for the life of the process.
py::object& this_module() { return process_slot<struct ModSlot>(); }
// Filled once by the module init below, with pyvelqor and numpy. Every function in this file reads
// these slots, so none can run before that import has finished.
py::object& sdk_module() { return process_slot<struct SdkSlot>(); }
// The class of the phase flip s_f a Selwin makes from mark_data.
py::object& mark_flip_class() { return process_slot<struct MarkFlipSlot>(); }
py::object& numpy() { return process_slot<struct NpSlot>(); }

// An object without a length (a bare qubit, None) becomes the one-element list holding it.
py::object as_list(py::object h) {
    // A string has __len__, so it is returned as it stands rather than wrapped. A list is returned
    // as the same object, not a copy.
    if (py::hasattr(h, "__len__")) return h;
    py::list l;
    l.append(h);
    return std::move(l);
}

// Circuits and counts of any host type.
struct HostOps {
    // The signs and the zero test compare against a host int 0 through rich comparison, so any
    // number type that orders against int works here. Appending is the host's `c << piece`.
    static void append(py::object& c, const py::object& piece) { lshift(c, piece); }
    static py::object dagger(const py::object& c) { return c.attr("dagger")(); }
    static bool positive(const py::object& n) { return compare(n, py::int_(0), Py_GT); }
    static py::object decrement(const py::object& n) { return sub(n, py::int_(1)); }
    static py::object sub(const py::object& a, const py::object& b) { return pyglue::pyobj::sub(a, b); }
    static bool negative(const py::object& d) { return compare(d, py::int_(0), Py_LT); }
    static bool is_zero(const py::object& d) { return compare(d, py::int_(0), Py_EQ); }
    // NaN is not equal to itself
    static bool is_number(const py::object& v) { return compare_as_written(v, v, Py_EQ); }
    static std::string text(const py::object& v) { return py::str(v); }
};

// The registers of an iteration: q_flip (default `flip_default(q_input)`) and q_zero
// (default q_input), each wrapped.
template <class Default>
void registers(py::object& q_input, py::object& q_flip, py::object& q_zero, Default flip_default) {
    // q_input is wrapped first, so flip_default always receives a list. A q_zero left as None
    // becomes that same wrapped list. Example: a bare qubit q gives q_input [q] and q_zero [q].
    q_input = as_list(q_input);
    if (q_flip.is_none()) q_flip = flip_default(q_input);
    q_flip = as_list(q_flip);
    if (q_zero.is_none()) q_zero = q_input;
    q_zero = as_list(q_zero);
}

// ---------------------------------------------------------------- amplification operator

py::object amp_operator(py::object q_input, py::object q_flip, py::object q_zero, py::object in_operator,
                        py::object flip_operator, py::object zero_flip) {
    // Here the default flip register is only the last qubit of q_input. selwin_cir instead
    // defaults it to all of q_input.
    registers(q_input, q_flip, q_zero, [](const py::object& in) {
        py::list l;
        l.append(item(in, -1));
        return py::object(std::move(l));
    });

    // Default preparation: apply_QGate puts H on q_input. Default flip: Z on the last qubit of
    // q_flip.
    py::object prep = in_operator.is_none() ? sdk_module().attr("apply_QGate")(q_input, sdk_module().attr("H"))
                                            : in_operator(q_input);
    py::object flip = flip_operator.is_none() ? sdk_module().attr("Z")(item(q_flip, -1)) : flip_operator(q_flip);
    py::object zero;
    if (!zero_flip.is_none()) {
        zero = zero_flip(q_zero);
    } else {
        // The native zero reflection needs at least one qubit. An empty q_zero, or an empty
        // q_input with q_zero left as None, raises HostListIndex.
        const selwin::Qubits reg = pyglue::qubit_refs(q_zero);
        if (reg.empty()) velqor::raise(velqor::Err::HostListIndex);
        zero = py::cast(selwin::zero_reflection(reg));
    }
    // Builds into a fresh QCircuit. HostOps supplies the append (`<<`) and dagger operations used
    // on the pieces.
    return selwin::amplification<py::object, HostOps>(sdk_module().attr("QCircuit")(), flip, prep, zero);
}

py::object mark_data_reflection(py::object qubits, py::object mark_data) {
    // The type test is exact, so list subclasses are refused as well as tuples. None is let
    // through and becomes [None], a register of length one.
    if (!qubits.is_none() && Py_TYPE(qubits.ptr()) != &PyList_Type) {
        velqor::raise(velqor::Err::HostArgumentType, {"qubits", "list", type_name(qubits)});
    }
    if (qubits.is_none()) qubits = as_list(qubits);
    // A single bit string is wrapped so that iteration yields the whole string, not its
    // characters.
    if (PyUnicode_Check(mark_data.ptr())) {
        py::list l;
        l.append(mark_data);
        mark_data = std::move(l);
    }
    const py::str zero_char("0");
    const py::object it = steal_or_throw(PyObject_GetIter(mark_data.ptr()));
    // Returns false at the end of iteration. An exception raised by the iterator is rethrown
    // rather than taken as the end.
    auto next = [&](py::object& s) {
        PyObject* raw = PyIter_Next(it.ptr());
        if (!raw && PyErr_Occurred()) throw py::error_already_set();
        s = py::reinterpret_steal<py::object>(raw);
        return raw != nullptr;
    };
    // Bit j of a string is read from its end, at index -(j+1). Example: with qubits [a, b] and
    // "01", j=0 reads '1' for a and j=1 reads '0' for b. The test yields true where the character
    // is "0".
    return py::cast(selwin::marked_flips<py::object>(
        py::len(qubits), next,
        [&](const py::object& s, std::size_t j) { return compare(item(s, -Py_ssize_t(j + 1)), zero_char, Py_EQ); },
        [&](std::size_t j) { return pyglue::qubit_ref(item(qubits, Py_ssize_t(j))); }));
}

// ---------------------------------------------------------------- iteration formulas

// The formulas' arithmetic: the host's operators and NumPy's functions.
struct NpOps {
    // The attribute is looked up on numpy at each call.
    static py::object np(const char* f) { return numpy().attr(f); }
    // An integer power in a fixed-width type wraps (2 ** numpy.int64(64) is 0): a base and an
    // exponent that operator.index takes are raised as the host's ints.
    static py::object pow(const py::object& a, const py::object& b) {
        // Example: 2 ** numpy.int64(64). Here `a` is int 2 and `b` becomes int 64, so the result
        // is 18446744073709551616 as a host int. A float on either side is refused by whole, so 2
        // ** 0.5 keeps the operands as given.
        if (PyLong_CheckExact(a.ptr()) && PyLong_CheckExact(b.ptr())) return power(a, b);
        py::object ia = whole(a);
        if (!ia) return power(a, b);
        py::object ib = whole(b);
        return ib ? power(ia, ib) : power(a, b);
    }
    // operator.index(v), or a null object where it refuses v.
    static py::object whole(const py::object& v) {
        if (PyLong_CheckExact(v.ptr())) return v;
        // Floats are refused before PyNumber_Index. A TypeError from __index__ is cleared and
        // treated as a refusal.
        if (PyFloat_Check(v.ptr()) || !PyIndex_Check(v.ptr())) return py::object();
        PyObject* r = PyNumber_Index(v.ptr());
        if (!r) {
            clear_error_if({PyExc_TypeError});
            return py::object();
        }
        return py::reinterpret_steal<py::object>(r);
    }
    static py::object div(const py::object& a, const py::object& b) { return truediv(a, b); }
    static py::object mul(const py::object& a, const py::object& b) { return pyglue::pyobj::mul(a, b); }
    static py::object add(const py::object& a, const py::object& b) { return pyglue::pyobj::add(a, b); }
    static py::object sqrt(const py::object& a) { return np("sqrt")(a); }
    static py::object floor(const py::object& a) { return np("floor")(a); }
    static py::object arcsin(const py::object& a) { return np("arcsin")(a); }
    static py::object sin(const py::object& a) { return np("sin")(a); }
    static py::object pi() { return np("pi"); }
    static py::object from_int(long v) { return py::int_(v); }
    // int(a): truncates a float result such as the floored count.
    static py::object to_int(const py::object& a) { return steal_or_throw(PyNumber_Long(a.ptr())); }  // int(a)
};

// By the formula in its docstring: q_num=4, sol_num=1 gives sqrt(16)=4, pi/4*4≈3.14, floor 3.
py::object iter_num(py::object q_num, py::object sol_num) { return selwin::iteration_number<py::object, NpOps>(q_num, sol_num); }

// The core's pair is returned as a host tuple in the same order.
py::tuple iter_analysis(py::object q_num, py::object sol_num, py::object iternum) {
    const auto r = selwin::success_probability<py::object, NpOps>(q_num, sol_num, iternum);
    return py::make_tuple(r.first, r.second);
}

// ---------------------------------------------------------------- Selwin

void selwin_init(py::object self, py::object in_operator, py::object flip_operator, py::object zero_flip,
                 py::object mark_data, py::object amplify_operator) {
    // mark_data is only used when no flip_operator is given. With both left as None, flip_operator
    // stays None and amp_operator later falls back to Z on the last flip qubit.
    if (in_operator.is_none()) in_operator = sdk_module().attr("hadamard_circuit");
    self.attr("in_operator") = in_operator;
    if (flip_operator.is_none() && !mark_data.is_none()) flip_operator = mark_flip_class()(mark_data);
    self.attr("flip_operator") = flip_operator;
    self.attr("u_s") = zero_flip;
    self.attr("amplify") = amplify_operator;
}

py::object selwin_cir(py::object self, py::object q_input, py::object q_flip, py::object q_zero, py::object iternum) {
    // Unlike amp_operator, q_flip defaults to the whole wrapped q_input.
    registers(q_input, q_flip, q_zero, [](const py::object& in) { return in; });

    py::object amplify = self.attr("amplify");
    py::object in_operator = self.attr("in_operator");
    py::object amp_cir;
    if (!amplify.is_none()) {
        // Removes duplicates while keeping the order of first appearance, so qubits must be
        // hashable. Example: q_input [a,b], q_zero [a,b], q_flip [b] gives [a,b].
        py::object all = add(add(q_input, q_zero), q_flip);
        py::list q_all;
        py::set seen;
        for (auto q : all)
            if (!seen.contains(q)) {
                seen.add(q);
                q_all.append(q);
            }
        amp_cir = amplify(q_all);
    } else {
        // Goes through the module attribute, so a replacement bound on the module is the one used.
        amp_cir = this_module().attr("amp_operator")(q_input, q_flip, q_zero, in_operator, self.attr("flip_operator"),
                                                     self.attr("u_s"));
    }
    py::object c = sdk_module().attr("QCircuit")();
    // The preparation is appended once, before any iteration.
    lshift(c, in_operator(q_input));
    // An infinite float is refused before any iteration is appended.
    if (PyFloat_Check(iternum.ptr()) && std::isinf(PyFloat_AS_DOUBLE(iternum.ptr())))
        velqor::raise(velqor::Err::SelwinIternumNotFinite);
    // Ints and floats: the count of `while iternum > 0: iternum -= 1`, appended natively after
    // a memory check. Other number types run the loop as written.
    const bool native = py::isinstance<velqor::QCircuit>(c) && !py::isinstance<velqor::QProg>(c) &&
                        py::isinstance<velqor::QCircuit>(amp_cir) && !py::isinstance<velqor::QProg>(amp_cir);
    // Only when both circuits are QCircuit and not QProg. numpy.float64 passes PyFloat_Check and
    // takes this path; numpy integers take the loop below.
    if (native && (PyLong_Check(iternum.ptr()) || PyFloat_Check(iternum.ptr()))) {
        selwin::Count n;
        n.is_float = PyFloat_Check(iternum.ptr());
        if (n.is_float) {
            n.value = PyFloat_AS_DOUBLE(iternum.ptr());
        } else if (compare(iternum, py::int_(0), Py_GT)) {
            // Values above 2^64-1 raise OverflowError, which sets fits to false and is cleared.
            // Example: 2**64 gives value 1.8446744073709552e19 and text "18446744073709551616".
            // 10**400 overflows a double too, so it becomes HUGE_VAL.
            n.whole = PyLong_AsUnsignedLongLong(iternum.ptr());
            n.fits = !PyErr_Occurred();
            PyErr_Clear();
            if (!n.fits) {  // past 64 bits
                n.value = PyLong_AsDouble(iternum.ptr());
                if (PyErr_Occurred()) n.value = HUGE_VAL;
                PyErr_Clear();
                n.text = py::str(iternum);
            }
        }
        selwin::repeat_count(c.cast<velqor::QCircuit&>(), amp_cir.cast<const velqor::QCircuit&>(), n, "Selwin.cir");
        return c;
    }
    // Runs the host loop using HostOps' positive and decrement, one append per pass.
    selwin::repeat_while_positive<py::object, py::object, HostOps>(c, amp_cir, iternum);
    return c;
}

// ---------------------------------------------------------------- adaptive minimum search

void search_init(py::object self, py::object init_value, py::object n_index, py::object init_circuit,
                 py::object oracle_circuit) {
    // _current_min is the threshold that the builders read and that a better value replaces.
    // n_value is filled by each search's prepare.
    self.attr("_current_min") = init_value;
    self.attr("n_index") = n_index;
    self.attr("n_value") = py::none();
    self.attr("init_circuit") = init_circuit;
    self.attr("oracle_circuit") = oracle_circuit;
}

py::object search_init_circuit(py::object self, py::object qlist) {
    py::object f = self.attr("init_circuit");
    // The default acts on qlist[:n_index]. In run, qlist puts the index qubits first, so these are
    // the index qubits.
    if (f.is_none()) return sdk_module().attr("hadamard_circuit")(item(qlist, slice(py::none(), self.attr("n_index"))));
    // Custom builders receive the threshold current when the circuit is built.
    return f(qlist, self.attr("_current_min"));
}

py::object search_oracle_circuit(py::object self, py::object qlist) {
    py::object f = self.attr("oracle_circuit");
    if (f.is_none()) return sdk_module().attr("Z")(item(qlist, -1));
    return f(qlist, self.attr("_current_min"));
}

py::tuple search_run(py::object self, py::object continue_times, py::object n_value_function, py::object value_function,
                     py::object rotation_change, py::object process_show) {
    // As run's docstring says, a threshold that is not a number is refused here, before any
    // machine is made.
    selwin::check_threshold<py::object, HostOps>(self.attr("_current_min"));
    py::object n_index = self.attr("n_index");
    // 2 ** n_index with a NumPy integer n_index would be NumPy's, which wraps.
    py::object num_all_solutions = NpOps::pow(py::int_(2), n_index);
    std::uint64_t all_states = 0;  // 0: more keys than a run can meet
    {
        // A count that overflows 64 bits, equals 2^64-1, or is not an int leaves 0. Example:
        // n_index=10 gives 1024; n_index=64 gives 0.
        const unsigned long long v = PyLong_Check(num_all_solutions.ptr())
                                         ? PyLong_AsUnsignedLongLong(num_all_solutions.ptr())
                                         : (unsigned long long)-1;
        if (PyErr_Occurred()) PyErr_Clear();
        else if (v != (unsigned long long)-1) all_states = v;
    }
    // One machine serves every search. prepare calls initQVM and measure calls finalize, so the
    // two must alternate.
    py::object machine = sdk_module().attr("CPUQVM")();
    py::object minimum_res = self.attr("_current_min");
    const bool show = truthy(process_show);
    const double n_index_d = py::float_(n_index).cast<double>();
    // A string is mapped by name; any other type is passed on as unknown.
    const selwin::Rotation rotation = py::isinstance<py::str>(rotation_change)
                                          ? selwin::rotation_named(rotation_change.cast<std::string>())
                                          : selwin::Rotation::unknown;
    py::object np_random = numpy().attr("random");

    // The registers of the current search.
    py::object q_index, q_index_value, cbits;
    selwin::SearchHooks hooks;
    // n_value is recomputed from the current threshold and stored on self. q_index is allocated
    // and concatenated first, which the default preparation's [:n_index] slice relies on.
    hooks.prepare = [&] {
        machine.attr("initQVM")();
        py::object n_value = n_value_function(self.attr("_current_min"));
        self.attr("n_value") = n_value;
        q_index = machine.attr("qAlloc_many")(n_index);
        py::object q_value = machine.attr("qAlloc_many")(n_value);
        cbits = machine.attr("cAlloc_many")(n_index);
        q_index_value = add(q_index, q_value);
    };
    hooks.draw = [&](double m) {
        // numpy's randint excludes `high`, so draws fall in [1, m). For m ≤ 1 numpy raises.
        return np_random.attr("randint")(py::arg("low") = 1, py::arg("high") = py::float_(m)).cast<long long>();
    };
    if (show)
        hooks.show = [&](long long loop, long long count) {
            pyprint(py::make_tuple("======searching", loop, ",rotation =", count, "======"));
        };
    hooks.measure = [&](long long count) {
        // The bound builder methods read _current_min when cir runs, so each search uses the
        // latest threshold. Preparation and flip act on index and value qubits; the zero
        // reflection acts on the index qubits only.
        py::object searcher = this_module().attr("Selwin")(py::arg("in_operator") = self.attr("_init_circuit"),
                                                           py::arg("flip_operator") = self.attr("_oracle_circuit"));
        py::object circuit = searcher.attr("cir")(py::arg("q_input") = q_index_value,
                                                  py::arg("q_flip") = q_index_value, py::arg("q_zero") = q_index,
                                                  py::arg("iternum") = count);
        py::object prog = sdk_module().attr("QProg")();
        lshift(prog, circuit);
        lshift(prog, sdk_module().attr("measure_all")(q_index, cbits));
        // One shot. The first item iterated from the result is taken as the measured key and read
        // as a string.
        py::object result = machine.attr("run_with_configuration")(prog, cbits, 1);
        py::object key = py::reinterpret_borrow<py::object>(*py::iter(result));
        machine.attr("finalize")();
        return key.cast<std::string>();
    };
    hooks.judge = [&](const std::string& key_text) {
        py::str key(key_text);
        // value_function receives the key as a host str. The first callback records a new minimum
        // in both minimum_res and _current_min; the second only prints.
        py::object value = value_function(key);
        return selwin::judge<py::object, HostOps>(
            key_text, value, self.attr("_current_min"),
            [&] {
                minimum_res = value;
                if (show) pyprint(py::make_tuple("Current minimum Key: ", key));
                if (show) pyprint(py::make_tuple("Current minimum Value: ", value));
                self.attr("_current_min") = value;
            },
            [&] {
                if (show) pyprint(py::make_tuple("minimum Key Again: ", key));
                if (show) pyprint(py::make_tuple("minimum Value No Change: ", minimum_res));
            });
    };
    // Uses the host's >=, so continue_times may be any number type that compares with int.
    hooks.enough = [&](long long loops) { return compare(py::int_(loops), continue_times, Py_GE); };

    const selwin::SearchResult r = selwin::adaptive_search(n_index_d, all_states, rotation, hooks);

    py::list opt_xs;  // entry i of a list: the bit of index qubit i
    // n_index must accept operator.index here. Each bit list is built for that width.
    for (const auto& bits : selwin::minimum_bit_lists(r, steal_or_throw(PyNumber_Index(n_index.ptr())).cast<long long>()))
        opt_xs.append(py::cast(bits));
    if (show) pyprint(py::make_tuple("rotations: ", r.rotations));
    // minimum_res starts as the initial threshold, so it is returned unchanged if no better value
    // was recorded.
    return py::make_tuple(opt_xs, minimum_res);
}

py::object bin_to_int(py::object bin_value) {
    // Example: "101" gives int 5 and length 3, so 5 - 8 = -3. "011" stays 3. An empty string fails
    // in int() before the length test.
    py::object value = builtin("int")(bin_value, 2);
    const Py_ssize_t len = py::len(bin_value);
    if (len > 0 && compare(item(bin_value, 0), py::str("1"), Py_EQ))
        return sub(value, power(py::int_(2), py::int_(len)));
    return value;
}

}  // namespace

PYBIND11_MODULE(selwin, m) {
    pyglue::sdk();
    m.doc() = "Amplitude-amplification search: amplification operator, search circuit, iteration formulas and "
              "adaptive minimum search.";
    this_module() = m;
    // Exposed as the module attributes vr and np as well as stored in the slots.
    sdk_module() = py::module_::import("pyvelqor");
    m.attr("vr") = sdk_module();
    numpy() = py::module_::import("numpy");
    m.attr("np") = numpy();

    py::object none = py::none();

    // s_f holds mark_data as a plain object: it copies and pickles as mark_data does.
    py::object flip = builder_class(m, "_MarkFlip", "s_f",
                                    "The phase flip s_f(q_num) a Selwin makes from its mark_data.");
    // Stored so selwin_init can build the flip from mark_data.
    mark_flip_class() = flip;
    add_method(flip, "__init__", [](py::object self, py::object mark_data) { self.attr("mark_data") = mark_data; },
               py::arg("mark_data"), "Keeps the bit strings to mark.");
    add_method(flip, "__call__", [](py::object self, py::object q_num) {
        // Goes through the module attribute, so a rebound mark_data_reflection is used.
        return this_module().attr("mark_data_reflection")(q_num, self.attr("mark_data"));
    }, py::arg("q_num"), "Phase flip of the marked bit strings on the given qubits: mark_data_reflection(q_num, mark_data).");
    add_method(flip, "__repr__", [](py::object self) {
        return made_by(self, "s_f", "Selwin", {"mark_data"});
    }, "The phase flip as the Selwin call that made it.");

    py::object Selwin = make_class(m, "Selwin", "Amplitude-amplification search circuit from state-preparation, "
                                                "phase-flip and zero-reflection builders.");
    add_method(Selwin, "__init__", &selwin_init, py::arg("in_operator") = none, py::arg("flip_operator") = none,
               py::arg("zero_flip") = none, py::arg("mark_data") = none, py::arg("amplify_operator") = none,
               "Stores the builders; mark_data (bit strings) gives the phase flip when no flip_operator is given.");
    // iternum defaults to 1, which gives one amplification after the preparation.
    add_method(Selwin, "cir", &selwin_cir, py::arg("q_input") = none, py::arg("q_flip") = none,
               py::arg("q_zero") = none, py::arg("iternum") = 1,
               "A new QCircuit: the state preparation on q_input followed by iternum amplification iterations.");

    def(m, "iter_num", &iter_num, py::arg("q_num"), py::arg("sol_num"),
        "Optimal number of iterations floor(pi/4 * sqrt(2^q_num / sol_num)).");
    def(m, "iter_analysis", &iter_analysis, py::arg("q_num"), py::arg("sol_num"), py::arg("iternum") = 1,
        "(success probability, rotation angle) after iternum iterations with sol_num solutions in 2^q_num states.");
    def(m, "amp_operator", &amp_operator, py::arg("q_input") = none, py::arg("q_flip") = none,
        py::arg("q_zero") = none, py::arg("in_operator") = none, py::arg("flip_operator") = none,
        py::arg("zero_flip") = none,
        "One amplification iteration: phase flip, inverse preparation, zero reflection, preparation.");
    def(m, "mark_data_reflection", &mark_data_reflection, py::arg("qubits") = none, py::arg("mark_data") = none,
        "Phase -1 on every basis state given as a bit string (last character = qubits[0]).");

    py::object Search = make_class(m, "SelwinAdaptiveSearch",
                                   "Adaptive minimum search by amplitude amplification over an index register.");
    add_method(Search, "__init__", &search_init, py::arg("init_value"), py::arg("n_index"),
               py::arg("init_circuit") = none, py::arg("oracle_circuit") = none,
               "Starting threshold, index width and the optional state-preparation and oracle builders.");
    add_method(Search, "_init_circuit", &search_init_circuit, py::arg("qlist"),
               "State preparation on qlist for the current threshold (Hadamards on the index qubits by default).");
    add_method(Search, "_oracle_circuit", &search_oracle_circuit, py::arg("qlist"),
               "Oracle on qlist for the current threshold (Z on the last qubit by default).");
    // continue_times=3 is compared with the loop count by `enough`. rotation_change defaults to
    // the name "random".
    add_method(Search, "run", &search_run, py::arg("continue_times") = 3, py::arg("n_value_function") = none,
               py::arg("value_function") = none, py::arg("rotation_change") = "random",
               py::arg("process_show") = false,
               "Runs the search; returns (list of minimum bit lists, minimum value). A threshold that is not a\n"
               "number (a NaN init_value) is refused with ValueError before the first search, and so is a\n"
               "value_function result that is not a number, naming its key, as soon as it is returned.");
    // Static: called without an instance, on the bit string alone.
    add_static_method(Search, "_bin_to_int", &bin_to_int, py::arg("bin_value"),
                      "A bit string read as a two's-complement integer of its own length.");
}

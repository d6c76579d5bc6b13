// Amplitude estimation: canonical (phase estimation over the amplification
// iterate) and iterative (Chernoff confidence intervals).
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "alg/ZIzivedi/dunmir/core.hpp"
#include "velqor/errors.hpp"
#include "common/gil.hpp"
#include "common/machine_copies.hpp"
#include "common/pyops.hpp"
#include "common/velqor_py.hpp"
#include "velqor/blocks.hpp"
#include "velqor/machine.hpp"

namespace py = pybind11;
using namespace pyglue::pyobj;

namespace {

constexpr double kPi = 3.14159265358979323846;

// These process-wide slots are filled once, in the module's init function, and read by the methods
// at each call.
py::object& this_module() { return process_slot<struct ModSlot>(); }
py::object& sdk_module() { return process_slot<struct SdkSlot>(); }
// DUNMIR._Q_cir as defined here; run builds iterates natively unless it was replaced.
py::object& own_q_cir() { return process_slot<struct QCirSlot>(); }

// A parameter declared as a float: anything the host turns into a float.
double as_double(py::handle h) {
    const double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// A whole number (list-index rules); TypeError otherwise.
Py_ssize_t as_index(py::handle h) {
    // PyNumber_Index accepts ints and objects with __index__ but refuses floats, so 2.0 raises
    // TypeError.
    py::object i = steal_or_throw(PyNumber_Index(h.ptr()));
    // Passing OverflowError makes a value beyond Py_ssize_t raise instead of being clipped.
    Py_ssize_t v = PyNumber_AsSsize_t(i.ptr(), PyExc_OverflowError);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

using dunmir::fdiv;
using dunmir::trunc_checked;

using pyglue::circuit_of;

// ---------------------------------------------------------------- DUNMIR

// res_index as a list (anything but an exact list is one entry).
py::list as_entry_list(py::handle res_index) {
    // Only the exact list type counts as a list. A tuple or a list subclass is wrapped as one
    // entry; (0, 1) becomes [(0, 1)], whose entry then fails the index check in targets_of.
    if (Py_TYPE(res_index.ptr()) == &PyList_Type) return py::reinterpret_borrow<py::list>(res_index);
    py::list l;
    l.append(res_index);
    return l;
}

// The register's qnumber qubits, and its targets named by res_index.
std::pair<dunmir::Qubits, dunmir::Qubits> targets_of(py::handle self, py::handle q_operator,
                                                     const py::list& res_index) {
    // The first qnumber elements of q_operator form the register. If q_operator is shorter than
    // qnumber, item raises IndexError.
    const Py_ssize_t qnumber = as_index(self.attr("qnumber"));
    dunmir::Qubits reg;
    for (Py_ssize_t i = 0; i < qnumber; ++i) reg.push_back(pyglue::qubit_ref(item(q_operator, i)));
    std::vector<long long> pos;
    for (auto e : res_index) {
        // Each entry must support __index__; anything else raises HostListIndexType naming its
        // type.
        if (!PyIndex_Check(e.ptr())) velqor::raise(velqor::Err::HostListIndexType, {type_name(e)});
        pos.push_back(dunmir::wrap_position(as_index(e), qnumber));
    }
    return {reg, dunmir::target_qubits(reg, pos)};
}

// Which characters of the target pattern are '0'.
std::vector<bool> zero_chars(py::handle target_state) {
    std::vector<bool> r;
    const Py_ssize_t len = py::len(target_state);
    // Each character is compared with "0" by host equality, so every other character counts as
    // non-zero: "10" gives false, true.
    for (Py_ssize_t j = 0; j < len; ++j) r.push_back(compare(item(target_state, j), py::str("0"), Py_EQ));
    return r;
}

dunmir::IterateLayout layout_of(py::handle self, py::handle q_operator, const py::list& res_index) {
    const auto [reg, targets] = targets_of(self, q_operator, res_index);
    // The pattern is supplied as a callback, so target_state is read only if make_layout asks for
    // it.
    return dunmir::make_layout(reg, targets, [&] { return zero_chars(self.attr("target_state")); });
}

void dunmir_init(py::object self, py::object operator_in, py::object qnumber, py::object res_index,
                 py::object epsilon, py::object target_state) {
    // epsilon is converted first, so a non-number epsilon raises before any attribute or machine
    // exists.
    const double eps = as_double(epsilon);
    // None and exact str pass this check; a str subclass is refused along with every other type.
    if (!target_state.is_none() && Py_TYPE(target_state.ptr()) != &PyUnicode_Type) {
        velqor::raise(velqor::Err::HostArgumentType, {"target_state", "str", type_name(target_state)});
    }
    self.attr("operator") = operator_in;
    self.attr("epsilon") = eps;
    self.attr("qnumber") = qnumber;
    self.attr("machine_type") = "CPU";
    // Each object creates and initialises its own simulator here; __del__ finalizes it.
    py::object machine = sdk_module().attr("CPUQVM")();
    self.attr("machine") = machine;
    machine.attr("initQVM")();
    const int n_anc = dunmir::phase_qubits(eps);
    self.attr("n_anc") = n_anc;
    self.attr("max_anc_qubits") = 14;
    self.attr("res_index") = res_index;
    self.attr("target_state") = target_state;
    // The raw res_index is stored first and then replaced by its one-entry list when it is not
    // already a list.
    if (Py_TYPE(res_index.ptr()) != &PyList_Type) self.attr("res_index") = as_entry_list(res_index);
    // Both limit checks run after every attribute, the machine included, has been set, so a
    // refused construction still leaves a machine for __del__ to finalize.
    if (14 < n_anc) velqor::raise(velqor::Err::DunmirRequireLowerEpsilon);
    // Every target position needs one pattern character: res_index [0, 2] requires a two-character
    // target_state such as "10".
    if (py::len(self.attr("res_index")) != py::len(target_state))
        velqor::raise(velqor::Err::DunmirLengthsDiffer);
}

void dunmir_del(py::object self) {
    // The guard covers an __init__ that raised before the machine was stored; __del__ still runs
    // on that object.
    if (py::hasattr(self, "machine")) self.attr("machine").attr("finalize")();
}

py::object dunmir_q_cir(py::object self, py::object q_operator) {
    py::object res_index = self.attr("res_index");
    // A non-list res_index is wrapped and written back, so later calls and run see the list.
    if (Py_TYPE(res_index.ptr()) != &PyList_Type) {
        res_index = as_entry_list(res_index);
        self.attr("res_index") = res_index;
    }
    dunmir::IterateLayout lay = layout_of(self, q_operator, py::reinterpret_borrow<py::list>(res_index));
    py::object op = self.attr("operator");
    velqor::QCircuit a_inv = circuit_of(op(q_operator));
    velqor::QCircuit a = circuit_of(op(q_operator));
    return py::cast(dunmir::iterate(lay, a_inv, a));
}

py::object dunmir_run(py::object self) {
    py::object n_obj = self.attr("n_anc");
    const Py_ssize_t n = as_index(n_obj);
    py::object machine = self.attr("machine");
    // Each run allocates fresh qubits on the object's machine: qnumber qubits for the register and
    // n_anc phase qubits.
    py::object q_operator = machine.attr("qAlloc_many")(self.attr("qnumber"));
    py::object q_anc = machine.attr("qAlloc_many")(n_obj);
    const dunmir::Qubits anc = pyglue::qubit_refs(q_anc);

    py::object res_index = self.attr("res_index");
    py::list entries = as_entry_list(res_index);
    // Only the target qubits are kept from targets_of; the register itself is rebuilt from
    // q_operator where needed.
    const dunmir::Qubits targets = targets_of(self, q_operator, entries).second;
    // zeros holds the target qubits whose pattern character is '0'.
    const dunmir::Qubits zeros = dunmir::zero_targets(zero_chars(self.attr("target_state")), targets);

    py::object op = self.attr("operator");
    const velqor::QCircuit prep = circuit_of(op(q_operator));

    // The iterate is built natively unless _Q_cir was replaced on the class or the object.
    bool native = py::getattr(py::type::of(self), "_Q_cir").is(own_q_cir());
    // An _Q_cir stored in the instance's own __dict__ also counts as a replacement. Objects
    // without a __dict__ skip this check.
    if (native && py::hasattr(self, "__dict__") && self.attr("__dict__").contains("_Q_cir")) native = false;
    dunmir::IterateLayout lay;
    // The layout is built only for the native path and only when there are phase qubits; otherwise
    // it keeps its default value.
    if (native && n > 0) {
        if (Py_TYPE(res_index.ptr()) != &PyList_Type) self.attr("res_index") = entries;
        lay = layout_of(self, q_operator, entries);
    }
    // iterate(k) returns an iterate controlled by phase qubit k. The native path rebuilds the
    // preparation circuits on each call. The replaced path calls the object's _Q_cir and controls
    // the result through that object's own control method on q_anc[k].
    auto iterate = [&](std::size_t k) -> velqor::QCircuit {
        if (native) {
            velqor::QCircuit a_inv = circuit_of(op(q_operator));
            velqor::QCircuit a = circuit_of(op(q_operator));
            return dunmir::iterate(lay, a_inv, a).control({anc[k]});
        }
        py::object it = self.attr("_Q_cir")(q_operator);
        return circuit_of(it.attr("control")(item(q_anc, Py_ssize_t(k))));
    };
    // canonical_program decides how often, and in what order, iterate is called for each phase
    // qubit.
    velqor::QProg prog = dunmir::canonical_program(prep, zeros, anc, iterate);

    py::dict result = machine.attr("prob_run_dict")(py::cast(std::move(prog)), q_anc);
    std::vector<py::object> keys;
    std::vector<double> probs;
    // Keys and probabilities are collected in parallel in the dict's order, so the index best
    // selects matching entries in both.
    for (auto kv : result) {
        keys.push_back(py::reinterpret_borrow<py::object>(kv.first));
        probs.push_back(as_double(kv.second));
    }
    // A negative best passes None to int(), which raises TypeError.
    const long long best = dunmir::most_probable(probs);
    // The most probable outcome string is read as binary: "101" gives y = 5.
    const double y = builtin("int")(best < 0 ? py::object() : keys[std::size_t(best)], 2).cast<double>();
    // canonical_estimate maps y over n phase qubits to a probability, which is returned as a
    // numpy.float64.
    return py::module_::import("numpy").attr("float64")(dunmir::canonical_estimate(y, int(n)));
}

// ---------------------------------------------------------------- IDUNMIR

void idunmir_init(py::object self, py::object operator_in, py::object qnumber, py::object res_index,
                  py::object epsilon) {
    const double eps = as_double(epsilon);
    // An epsilon a run with these alpha and ratio could not count its shots for is refused
    // here, before anything is stored, rather than in a run.
    constexpr double kAlpha = 0.05, kRatio = 2.0;
    dunmir::IterativeSettings s;
    s.epsilon = eps;
    s.alpha = kAlpha;
    s.ratio = kRatio;
    // The shot-count limit is derived from epsilon with the fixed alpha and ratio, so
    // check_epsilon can test the same settings a default run would use.
    s.n_max = dunmir::n_max(eps, kAlpha, kRatio);
    dunmir::check_epsilon(s);
    self.attr("epsilon") = eps;
    self.attr("alpha") = kAlpha;
    self.attr("method") = "cher";
    self.attr("ratio") = kRatio;
    self.attr("qnumber") = qnumber;
    self.attr("res_index") = res_index;
    self.attr("machine_type") = "CPU";
    self.attr("n_sum") = 0;
    py::object machine = sdk_module().attr("CPUQVM")();
    self.attr("machine") = machine;
    machine.attr("initQVM")();
    // The register and its classical bits are allocated once here and reused by every _measure
    // call of every run.
    self.attr("qlist") = machine.attr("qAlloc_many")(qnumber);
    self.attr("clist") = machine.attr("cAlloc_many")(qnumber);
    self.attr("operatorA") = operator_in;
    // a_l and a_u stay 0 until a run stores its interval.
    self.attr("a_l") = 0;
    self.attr("a_u") = 0;
    const double alpha = as_double(self.attr("alpha")), ratio = as_double(self.attr("ratio"));
    // N_max is recomputed from the stored alpha and ratio, so it holds the same value as s.n_max.
    self.attr("N_max") = dunmir::n_max(eps, alpha, ratio);
    // While draw is true, _measure prints the program it builds.
    self.attr("draw") = false;
}

void idunmir_del(py::object self) {
    if (py::hasattr(self, "machine")) self.attr("machine").attr("finalize")();
}

py::object idunmir_run(py::object self) {
    dunmir::IterativeHooks hooks;
    // Settings are read from the attributes at each run, so values changed after construction take
    // effect and are checked again inside iterative_estimate.
    hooks.settings = [&] {
        dunmir::IterativeSettings st;
        st.epsilon = as_double(self.attr("epsilon"));
        st.ratio = as_double(self.attr("ratio"));
        st.alpha = as_double(self.attr("alpha"));
        st.n_max = as_double(self.attr("N_max"));
        return st;
    };
    hooks.notice = [] { pyprint(py::make_tuple(velqor::message(velqor::Err::DunmirUnfinished))); };
    // The next power comes from the object's _findnextk attribute, so an override is honoured. Its
    // first item is read as an index and its second by truthiness.
    hooks.next_k = [&](long long k, double theta_l, double theta_u, bool up) {
        py::tuple nk = self.attr("_findnextk")(py::int_(k), theta_l, theta_u, py::bool_(up));
        return std::make_pair((long long)as_index(nk[0]), truthy(nk[1]));
    };
    // n_sum is accumulated with host ints, so the total cannot overflow.
    hooks.spend = [&](long long n_round) { self.attr("n_sum") = add(self.attr("n_sum"), py::int_(n_round)); };
    hooks.measure = [&](long long k, long long n_round) {
        py::object m = self.attr("_measure")(py::int_(k), py::int_(n_round));
        // draw is cleared after each measurement, so a draw set before a run prints only the first
        // program measured.
        self.attr("draw") = false;
        return as_double(m);
    };
    hooks.confint = [&](double rate, long long shots, long long rounds) {
        py::tuple ci = self.attr("_chernoff_confint")(rate, py::int_(shots), py::int_(rounds));
        return std::make_pair(as_double(ci[0]), as_double(ci[1]));
    };
    py::object method = self.attr("method");
    dunmir::Method which = dunmir::Method::other;
    // Any method name other than "cher" or "clop" selects Method::other.
    if (compare(method, py::str("cher"), Py_EQ))
        which = dunmir::Method::cher;
    else if (compare(method, py::str("clop"), Py_EQ))
        which = dunmir::Method::clop;

    const dunmir::IterativeResult r = dunmir::iterative_estimate(which, hooks);
    const double a_l = r.a_l(), a_u = r.a_u();
    self.attr("a_l") = a_l;
    self.attr("a_u") = a_u;
    // The result is the interval's midpoint: a_l 0.2 and a_u 0.3 give 0.25.
    return py::float_((a_l + a_u) / 2);
}

py::object idunmir_measure(py::object self, py::object k, py::object n_round) {
    py::object machine = self.attr("machine");
    py::object qlist = self.attr("qlist");
    py::object clist = self.attr("clist");
    py::object operator_a = self.attr("operatorA");
    py::object res_index = self.attr("res_index");

    // The phase flip marks the measured qubit.
    py::dict kwargs;
    kwargs["q_input"] = qlist;
    kwargs["in_operator"] = operator_a;
    try {
        // The measured qubit is qlist[res_index]. When it is the register's last qubit, q_flip is
        // left out and amp_operator's own default applies.
        py::object measured = item(qlist, res_index);
        if (!measured.is(item(qlist, -1))) {
            py::list flip;
            flip.append(measured);
            kwargs["q_flip"] = flip;
        }
    } catch (py::error_already_set& e) {
        // If res_index cannot index qlist (out of range, or not an index type), q_flip is left out
        // here; the same index raises again when the measurement is built below.
        if (!e.matches(PyExc_IndexError) && !e.matches(PyExc_TypeError)) throw;
    }
    // amp_operator is looked up on the module's selwin attribute at each call, so replacing that
    // attribute changes the operator used.
    py::object amp = this_module().attr("selwin").attr("amp_operator")(**kwargs);

    py::object prog = sdk_module().attr("QProg")();
    // The state preparation is inserted once, ahead of every amplification.
    prog.attr("insert")(operator_a(qlist));
    const py::object range = builtin("range")(k);  // k must be a whole number
    // A k of zero or below appends no amplification, leaving only the preparation and the
    // measurement.
    const Py_ssize_t reps = as_index(k);
    // The SDK's own machine samples the k copies of a native operator without
    // writing them out, which would take memory in proportion to k; a program to
    // print, or objects of other types, get the copies.
    const bool stream = reps > 0 && !truthy(self.attr("draw")) && py::isinstance<velqor::QProg>(prog) &&
                        py::type::of(amp).is(py::type::of<velqor::QCircuit>()) &&
                        py::type::of(machine).is(py::type::of<velqor::QVM>()) &&
                        dunmir::measures_nothing(amp.cast<const velqor::QCircuit&>());
    // Streaming requires all of these: a positive k, draw off, a native program, an amp of exactly
    // the QCircuit type, a machine of exactly the QVM type, and an amp with no measurement in it.
    if (reps > 0 && !stream) {
        // Native objects get their k copies through append_powers in C++; any other object is
        // inserted one copy at a time through its insert method.
        if (py::isinstance<velqor::QProg>(prog) && py::isinstance<velqor::QCircuit>(amp) &&
            !py::isinstance<velqor::QProg>(amp)) {
            dunmir::append_powers(prog.cast<velqor::QProg&>(), amp.cast<const velqor::QCircuit&>(), std::uint64_t(reps));
        } else {
            for (Py_ssize_t i = 0; i < reps; ++i) {
                // Interrupts are checked once every 1024 inserts, at i = 1023, 2047 and so on.
                if ((i & 1023) == 1023) velqor::check_interrupt();
                prog.attr("insert")(amp);
            }
        }
    }
    if (truthy(self.attr("draw"))) pyprint(py::make_tuple(prog));
    // The result always goes to the last classical bit, whichever qubit res_index measures.
    py::object bit = item(clist, sub(self.attr("qnumber"), py::int_(1)));
    py::list qs, cs, bits;
    qs.append(item(qlist, res_index));
    cs.append(bit);
    py::object tail = sdk_module().attr("measure_all")(qs, cs);
    bits.append(bit);
    if (stream) {
        const velqor::QVM& vm = machine.cast<const velqor::QVM&>();
        const std::vector<velqor::CBitRef> listed = pyglue::cbit_refs(bits);
        // A measurement tail that is not already a program is wrapped in one, so it can be read as
        // a QCircuit.
        if (!py::isinstance<velqor::QProg>(tail)) tail = py::cast(velqor::QProg(pyglue::circuit_of(tail)));
        const velqor::QCircuit& end = tail.cast<const velqor::QProg&>();
        const long long shots = (long long)as_index(n_round);
        long long ones = 0;
        {
            // The GIL is released for the streamed simulation. vm, prog and amp stay referenced by
            // Python objects in this frame throughout.
            pyglue::released release;
            ones = dunmir::ones_streamed(vm, prog.cast<const velqor::QProg&>(), amp.cast<const velqor::QCircuit&>(),
                                         std::uint64_t(reps), end, listed, shots);
        }
        return py::int_(ones);
    }
    prog.attr("insert")(tail);
    // The counts are keyed by bit strings over bits; only the "1" key is read, and its absence
    // means no shot read 1.
    py::dict result = machine.attr("run_with_configuration")(prog, bits, n_round);
    py::str one("1");
    if (result.contains(one)) return result[one];
    return py::int_(0);
}

py::tuple idunmir_findnextk(py::object self, py::object k_i, py::handle theta_l_arg, py::handle theta_u_arg,
                            py::object up) {
    const double theta_l = pyglue::real_arg(theta_l_arg, "theta_l"), theta_u = pyglue::real_arg(theta_u_arg, "theta_u");
    const double ratio = as_double(self.attr("ratio"));
    // A ratio of 1 or below is refused before any search.
    if (ratio <= 1) velqor::raise(velqor::Err::DunmirRatio);
    // K = 4k + 2 is formed with host ints and only then converted to a double; k = 3 gives 14.
    const double k_factor = as_double(add(mul(py::int_(4), k_i), py::int_(2)));
    const dunmir::NextK r = dunmir::next_k(k_factor, theta_l, theta_u, ratio);
    // When no next power is found, the current k and the current flag are returned unchanged.
    if (!r.found) return py::make_tuple(k_i, up);
    return py::make_tuple(py::int_(r.k), py::bool_(r.up));
}

py::tuple idunmir_chernoff(py::object self, py::handle value, py::object shots, py::object max_rounds) {
    const dunmir::Interval ci =
        dunmir::chernoff_interval(pyglue::real_arg(value, "value"), as_double(shots), as_double(max_rounds), as_double(self.attr("alpha")));
    // A clipped bound comes back as the int 0 or 1 rather than as a float.
    py::object lower = ci.lower_clipped ? py::object(py::int_(0)) : py::object(py::float_(ci.lower));
    py::object upper = ci.upper_clipped ? py::object(py::int_(1)) : py::object(py::float_(ci.upper));
    return py::make_tuple(lower, upper);
}

}  // namespace

PYBIND11_MODULE(dunmir, m) {
    pyglue::sdk();
    // The formulas' division by zero (dunmir::DivisionByZero) reaches Python as
    // ZeroDivisionError through the SDK's translator.
    m.doc() = "Amplitude estimation: canonical (DUNMIR) and iterative (IDUNMIR).";
    // These assignments fill the slots that this_module() and sdk_module() return to the methods.
    this_module() = m;
    sdk_module() = py::module_::import("pyvelqor.pyVelqor");
    m.attr("vr") = sdk_module();
    py::module_ np = py::module_::import("numpy");
    m.attr("np") = np;
    m.attr("pi") = np.attr("pi");
    std::string name = py::str(m.attr("__name__"));
    const auto dot = name.rfind('.');
    // selwin is imported from the same package as this module: "pkg.dunmir" gives "pkg.selwin",
    // and a top-level module imports plain "selwin".
    const std::string sibling = (dot == std::string::npos ? std::string() : name.substr(0, dot + 1)) + "selwin";
    m.attr("selwin") = py::module_::import(sibling.c_str());
    py::module_ typing = py::module_::import("typing");
    m.attr("Union") = typing.attr("Union");
    m.attr("List") = typing.attr("List");

    py::object none = py::none();

    py::object D = make_class(m, "DUNMIR",
                              "Canonical amplitude estimation: the probability that a state preparation leaves chosen "
                              "qubits in a chosen pattern, by phase estimation over the amplification iterate. A copy "
                              "(copy, deepcopy, pickle) runs on a machine of its own.");
    add_method(D, "__init__", &dunmir_init, py::arg("operator_in") = none, py::arg("qnumber") = 0,
               py::arg("res_index") = -1, py::arg("epsilon") = 0.001, py::arg("target_state") = "1",
               "State-preparation builder, register size, target positions, precision and target pattern.");
    add_method(D, "__del__", &dunmir_del, "Finalizes the object's simulator.");
    add_method(D, "_Q_cir", &dunmir_q_cir, py::arg("q_operator"),
               "One amplification iterate over the register q_operator.");
    // The class's _Q_cir is captured right after it is added, so run can detect a later
    // replacement by identity.
    own_q_cir() = py::getattr(D, "_Q_cir");
    add_method(D, "run", &dunmir_run, "Runs the estimation on fresh qubits; returns the estimated probability.");
    pyglue::machine_copies::add_to(D);

    py::object I = make_class(m, "IDUNMIR",
                              "Iterative amplitude estimation of the probability that one qubit reads 1 after a "
                              "state preparation, with Chernoff confidence intervals. A copy (copy, deepcopy, pickle) "
                              "runs on a machine of its own, with qlist and clist its qubits and bits.");
    add_method(I, "__init__", &idunmir_init, py::arg("operator_in") = none, py::arg("qnumber") = 0,
               py::arg("res_index") = -1, py::arg("epsilon") = 0.001,
               "State-preparation builder, register size, measured position and target precision.\n"
               "ValueError for an epsilon that a run cannot work with: 0 or below, below 1e-15 (finer than\n"
               "the search for the next power can count exactly), infinity, or from about 0.7709 up to pi/4.");
    add_method(I, "__del__", &idunmir_del, "Finalizes the object's simulator.");
    add_method(I, "run", &idunmir_run,
               "Runs the estimation; stores a_l, a_u and returns their midpoint. An epsilon set since\n"
               "construction that the run cannot work with is refused with the constructor's ValueError, and\n"
               "an alpha that leaves the run no whole number of rounds and shots with a ValueError naming it.\n\n"
               "A run's cost grows with the powers of the amplification operator it samples, which grow as\n"
               "1/epsilon, so each factor of ten in epsilon costs about ten times as much. The powers a run\n"
               "reaches depend on what it samples, so one run can take several times as long as another at\n"
               "the same epsilon: a one-qubit preparation at epsilon 1e-8 takes of the order of a minute\n"
               "(tens of seconds to a few minutes), and a run near the least accepted epsilon (1e-15), whose\n"
               "powers reach towards 10**14, does not end in practice. Ctrl-C stops it.");
    add_method(I, "_measure", &idunmir_measure, py::arg("k"), py::arg("n_round"),
               "Number of n_round shots in which the measured qubit reads 1 after k amplification operators.");
    add_method(I, "_findnextk", &idunmir_findnextk, py::arg("k_i"), py::arg("theta_l"), py::arg("theta_u"),
               py::arg("up"), "Next power and half-turn flag for the angle interval [theta_l, theta_u].");
    add_method(I, "_chernoff_confint", &idunmir_chernoff, py::arg("value"), py::arg("shots"), py::arg("max_rounds"),
               "Chernoff-Hoeffding interval (lower, upper) around a rate, clipped to [0, 1].");
    pyglue::machine_copies::add_to(I);
}

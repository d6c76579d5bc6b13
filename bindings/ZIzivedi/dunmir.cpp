// Amplitude estimation: canonical (phase estimation over the amplification
// iterate) and iterative (Chernoff confidence intervals).
#include <Python.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alg/ZIzivedi/dunmir/core.hpp"
#include "common/pyops.hpp"
#include "common/velqor_py.hpp"
#include "velqor/blocks.hpp"

namespace py = pybind11;
using namespace vqpy::ops;

namespace {

constexpr double kPi = 3.14159265358979323846;

py::object& mod() { return process_slot<struct ModSlot>(); }
py::object& vr() { return process_slot<struct SdkSlot>(); }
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
    py::object i = steal_or_throw(PyNumber_Index(h.ptr()));
    Py_ssize_t v = PyNumber_AsSsize_t(i.ptr(), PyExc_OverflowError);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// int(x) for a double, with the host's errors for NaN and infinity.
long long trunc_checked(double x) {
    if (std::isnan(x)) {
        PyErr_SetString(PyExc_ValueError, "cannot convert float NaN to integer");
        throw py::error_already_set();
    }
    if (std::isinf(x) || std::fabs(x) >= 9.2e18) {
        PyErr_SetString(PyExc_OverflowError, "cannot convert float infinity to integer");
        throw py::error_already_set();
    }
    return (long long)std::trunc(x);
}

double fdiv(double a, double b) {
    if (b == 0.0) {
        PyErr_SetString(PyExc_ZeroDivisionError, "float division");
        throw py::error_already_set();
    }
    return a / b;
}

// Ops of a gate or circuit returned by a builder (anything else goes through the SDK's <<).
velqor::QCircuit circuit_of(py::handle h) {
    if (py::isinstance<velqor::QCircuit>(h)) return h.cast<const velqor::QCircuit&>();
    if (py::isinstance<velqor::Op>(h)) {
        velqor::QCircuit c;
        c.append(h.cast<const velqor::Op&>());
        return c;
    }
    py::object c = vr().attr("QCircuit")();
    steal_or_throw(PyNumber_Lshift(c.ptr(), h.ptr()));
    return c.cast<const velqor::QCircuit&>();
}

// ---------------------------------------------------------------- DUNMIR

// res_index as a list (anything but an exact list is one entry).
py::list as_entry_list(py::handle res_index) {
    if (Py_TYPE(res_index.ptr()) == &PyList_Type) return py::reinterpret_borrow<py::list>(res_index);
    py::list l;
    l.append(res_index);
    return l;
}

// Sorted distinct positions named by res_index in a register of `qnumber` qubits.
std::vector<Py_ssize_t> target_positions(const py::list& res_index, Py_ssize_t qnumber) {
    std::set<Py_ssize_t> pos;
    for (auto e : res_index) {
        if (!PyIndex_Check(e.ptr())) {
            PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s",
                         type_name(e).c_str());
            throw py::error_already_set();
        }
        Py_ssize_t p = as_index(e);
        if (p < 0) p += qnumber;
        if (p < 0 || p >= qnumber) throw py::index_error("list index out of range");
        pos.insert(p);
    }
    return {pos.begin(), pos.end()};
}

// Addresses of the target qubits asked to be 0, in pattern order (character j -> targets[-1-j]).
std::vector<int> zero_targets(py::handle target_state, const std::vector<int>& targets) {
    std::vector<int> r;
    const Py_ssize_t len = py::len(target_state);
    py::str zero("0");
    for (Py_ssize_t j = 0; j < len; ++j) {
        if (!compare(item(target_state, j), zero, Py_EQ)) continue;
        const Py_ssize_t idx = Py_ssize_t(targets.size()) - 1 - j;
        if (idx < 0) throw py::index_error("list index out of range");
        r.push_back(targets[idx]);
    }
    return r;
}

dunmir::IterateLayout layout_of(py::handle self, py::handle q_operator, const py::list& res_index) {
    const Py_ssize_t qnumber = as_index(self.attr("qnumber"));
    std::vector<int> reg;
    for (Py_ssize_t i = 0; i < qnumber; ++i) reg.push_back(vqpy::qubit_address(item(q_operator, i)));
    dunmir::IterateLayout lay;
    for (Py_ssize_t p : target_positions(res_index, qnumber)) lay.targets.push_back(reg[p]);
    if (lay.targets.empty()) throw py::index_error("list index out of range");
    lay.zero_targets = zero_targets(self.attr("target_state"), lay.targets);
    for (int q : reg)
        if (q != lay.targets.back()) lay.q1.push_back(q);
    return lay;
}

void dunmir_init(py::object self, py::object operator_in, py::object qnumber, py::object res_index,
                 py::object epsilon, py::object target_state) {
    const double eps = as_double(epsilon);
    if (!target_state.is_none() && Py_TYPE(target_state.ptr()) != &PyUnicode_Type) {
        const std::string got = type_name(target_state);
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                     "target_state", "str", got.c_str());
        throw py::error_already_set();
    }
    self.attr("operator") = operator_in;
    self.attr("epsilon") = eps;
    self.attr("qnumber") = qnumber;
    self.attr("machine_type") = "CPU";
    py::object machine = vr().attr("CPUQVM")();
    self.attr("machine") = machine;
    machine.attr("initQVM")();
    // An epsilon outside (0, 1) leaves no phase-estimation qubit.
    if (!(eps > 0.0 && eps < 1.0)) throw py::value_error("epsilon must be larger than 0 and smaller than 1");
    const int n_anc = -int(std::floor(std::log2(eps)));
    self.attr("n_anc") = n_anc;
    self.attr("max_anc_qubits") = 14;
    self.attr("res_index") = res_index;
    self.attr("target_state") = target_state;
    if (Py_TYPE(res_index.ptr()) != &PyList_Type) self.attr("res_index") = as_entry_list(res_index);
    if (14 < n_anc) throw py::value_error("Require lower epsilon");
    if (py::len(self.attr("res_index")) != py::len(target_state))
        throw py::value_error("the length of res_index and target_state not equal");
}

void dunmir_del(py::object self) {
    if (py::hasattr(self, "machine")) self.attr("machine").attr("finalize")();
}

py::object dunmir_q_cir(py::object self, py::object q_operator) {
    py::object res_index = self.attr("res_index");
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
    py::object q_operator = machine.attr("qAlloc_many")(self.attr("qnumber"));
    py::object q_anc = machine.attr("qAlloc_many")(n_obj);
    const std::vector<int> anc = vqpy::qubit_list(q_anc);

    py::object res_index = self.attr("res_index");
    py::list entries = as_entry_list(res_index);
    const Py_ssize_t qnumber = as_index(self.attr("qnumber"));
    std::vector<int> reg;
    for (Py_ssize_t i = 0; i < qnumber; ++i) reg.push_back(vqpy::qubit_address(item(q_operator, i)));
    std::vector<int> targets;
    for (Py_ssize_t p : target_positions(entries, qnumber)) targets.push_back(reg[p]);
    const std::vector<int> zeros = zero_targets(self.attr("target_state"), targets);

    py::object op = self.attr("operator");
    velqor::QProg prog;
    prog.append(circuit_of(op(q_operator)));
    dunmir::append_x(prog, zeros);
    dunmir::append_h(prog, anc);

    // The iterate is built natively unless _Q_cir was replaced on the class or the object.
    bool native = py::getattr(py::type::of(self), "_Q_cir").is(own_q_cir());
    if (native && py::hasattr(self, "__dict__") && self.attr("__dict__").contains("_Q_cir")) native = false;
    dunmir::IterateLayout lay;
    if (native && n > 0) {
        if (Py_TYPE(res_index.ptr()) != &PyList_Type) self.attr("res_index") = entries;
        lay = layout_of(self, q_operator, entries);
    }
    for (Py_ssize_t k = 0; k < n; ++k) {
        const long long reps = 1LL << k;
        for (long long r = 0; r < reps; ++r) {
            if (native) {
                velqor::QCircuit a_inv = circuit_of(op(q_operator));
                velqor::QCircuit a = circuit_of(op(q_operator));
                prog.append(dunmir::iterate(lay, a_inv, a).control({anc[k]}));
            } else {
                py::object it = self.attr("_Q_cir")(q_operator);
                prog.append(circuit_of(it.attr("control")(item(q_anc, k))));
            }
        }
    }
    prog.append(velqor::make_qft_circuit(anc).dagger());

    py::dict result = machine.attr("prob_run_dict")(py::cast(std::move(prog)), q_anc);
    py::object best_key;
    double best = -1.0;
    for (auto kv : result) {
        const double p = as_double(kv.second);
        if (best_key.ptr() == nullptr || p > best) {
            best = p;
            best_key = py::reinterpret_borrow<py::object>(kv.first);
        }
    }
    const double y = builtin("int")(best_key, 2).cast<double>();
    return py::module_::import("numpy").attr("float64")(dunmir::canonical_estimate(y, int(n)));
}

// ---------------------------------------------------------------- IDUNMIR

void idunmir_init(py::object self, py::object operator_in, py::object qnumber, py::object res_index,
                  py::object epsilon) {
    const double eps = as_double(epsilon);
    self.attr("epsilon") = eps;
    self.attr("alpha") = 0.05;
    self.attr("method") = "cher";
    self.attr("ratio") = 2.0;
    self.attr("qnumber") = qnumber;
    self.attr("res_index") = res_index;
    self.attr("machine_type") = "CPU";
    self.attr("n_sum") = 0;
    py::object machine = vr().attr("CPUQVM")();
    self.attr("machine") = machine;
    machine.attr("initQVM")();
    self.attr("qlist") = machine.attr("qAlloc_many")(qnumber);
    self.attr("clist") = machine.attr("cAlloc_many")(qnumber);
    self.attr("operatorA") = operator_in;
    self.attr("a_l") = 0;
    self.attr("a_u") = 0;
    const double alpha = as_double(self.attr("alpha")), ratio = as_double(self.attr("ratio"));
    fdiv(kPi / 4, eps);
    self.attr("N_max") = dunmir::n_max(eps, alpha, ratio);
    self.attr("draw") = false;
}

void idunmir_del(py::object self) {
    if (py::hasattr(self, "machine")) self.attr("machine").attr("finalize")();
}

py::object idunmir_run(py::object self) {
    long long i_count = 0;
    py::list k;
    k.append(0);
    py::object up = py::bool_(true);
    double theta_l = 0, theta_u = 0.25;
    py::object m_add = py::int_(0), n_add = py::int_(0);

    const double eps = as_double(self.attr("epsilon"));
    const double ratio = as_double(self.attr("ratio"));
    if (ratio <= 1) throw py::value_error("ratio must be larger than 1");
    const long long rounds_m = trunc_checked(std::log(fdiv(kPi / 8, eps)) / std::log(ratio)) + 1;
    double l_max = 0;
    py::object method = self.attr("method");
    if (compare(method, py::str("cher"), Py_EQ)) {
        const double n_max = as_double(self.attr("N_max")), alpha = as_double(self.attr("alpha"));
        l_max = std::asin(std::pow(fdiv(2, n_max) * std::log(2.0 * double(rounds_m) / alpha), 0.25));
    } else if (compare(method, py::str("clop"), Py_EQ)) {
        pyprint(py::make_tuple("未完成"));
    }

    while (theta_u - theta_l > as_double(self.attr("epsilon")) / kPi && i_count < 20) {
        ++i_count;
        const double e = (theta_u - theta_l) * kPi / 2;
        const double alpha = as_double(self.attr("alpha"));
        const double r = as_double(self.attr("ratio"));
        long long n_shots = trunc_checked(
            1.5 * double(rounds_m) *
            std::log(std::log(kPi / (4 * std::min(e, kPi / 8))) / std::log(r) * (2 / alpha)));
        n_shots = std::min(n_shots, trunc_checked(as_double(self.attr("N_max"))));

        py::tuple nk = self.attr("_findnextk")(item(k, -1), theta_l, theta_u, up);
        py::object k_next = nk[0];
        up = nk[1];
        py::object k_prev = item(k, -1);
        k.append(k_next);
        const long long bigk = 4 * (long long)as_index(k_next) + 2;
        const double epsn = as_double(self.attr("epsilon"));
        long long n_round = n_shots;
        if (bigk > trunc_checked(l_max / epsn) + 1)
            n_round = trunc_checked(double(n_shots) * l_max / epsn / double(bigk) / 10) + 1;
        self.attr("n_sum") = add(self.attr("n_sum"), py::int_(n_round));
        py::object m = self.attr("_measure")(k_next, n_round);
        self.attr("draw") = false;

        // Consecutive batches of one power are pooled; a new power starts the pool with its own batch.
        py::object res;
        if (compare(k_next, k_prev, Py_EQ)) {
            m_add = add(m_add, m);
            n_add = add(n_add, py::int_(n_round));
        } else {
            m_add = m;
            n_add = py::int_(n_round);
        }
        res = truediv(m_add, n_add);
        // The interval rests on the shots behind the pooled rate.
        py::tuple ci = self.attr("_chernoff_confint")(res, n_add, rounds_m);
        const double ai_min = as_double(ci[0]), ai_max = as_double(ci[1]);
        double thetai_min, thetai_max;
        if (truthy(up)) {
            thetai_min = std::acos(1 - 2 * ai_min) / 2 / kPi;
            thetai_max = std::acos(1 - 2 * ai_max) / 2 / kPi;
        } else {
            thetai_min = 1 - std::acos(1 - 2 * ai_max) / 2 / kPi;
            thetai_max = 1 - std::acos(1 - 2 * ai_min) / 2 / kPi;
        }
        // Both ends share the whole turns of the scaled interval, which lies in one half turn; an
        // end on a turn boundary (K theta_u a whole number) must not add a turn.
        const double kd = double(bigk);
        const double turns = double(trunc_checked(kd * (theta_l + theta_u) / 2));
        const double new_u = (turns + thetai_max) / kd;
        const double new_l = (turns + thetai_min) / kd;
        theta_u = new_u;
        theta_l = new_l;
    }
    const double sl = std::sin(2 * kPi * theta_l), su = std::sin(2 * kPi * theta_u);
    const double a_l = sl * sl, a_u = su * su;
    self.attr("a_l") = a_l;
    self.attr("a_u") = a_u;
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
        py::object measured = item(qlist, res_index);
        if (!measured.is(item(qlist, -1))) {
            py::list flip;
            flip.append(measured);
            kwargs["q_flip"] = flip;
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_IndexError) && !e.matches(PyExc_TypeError)) throw;
    }
    py::object amp = mod().attr("selwin").attr("amp_operator")(**kwargs);

    py::object prog = vr().attr("QProg")();
    prog.attr("insert")(operator_a(qlist));
    const py::object range = builtin("range")(k);  // k must be a whole number
    const Py_ssize_t reps = as_index(k);
    if (reps > 0) {
        if (py::isinstance<velqor::QProg>(prog) && py::isinstance<velqor::QCircuit>(amp)) {
            auto& p = prog.cast<velqor::QProg&>();
            const auto& a = amp.cast<const velqor::QCircuit&>();
            for (Py_ssize_t i = 0; i < reps; ++i) p.append(a);
        } else {
            for (Py_ssize_t i = 0; i < reps; ++i) prog.attr("insert")(amp);
        }
    }
    if (truthy(self.attr("draw"))) pyprint(py::make_tuple(prog));
    py::object bit = item(clist, sub(self.attr("qnumber"), py::int_(1)));
    py::list qs, cs, bits;
    qs.append(item(qlist, res_index));
    cs.append(bit);
    prog.attr("insert")(vr().attr("measure_all")(qs, cs));
    bits.append(bit);
    py::dict result = machine.attr("run_with_configuration")(prog, bits, n_round);
    py::str one("1");
    if (result.contains(one)) return result[one];
    return py::int_(0);
}

py::tuple idunmir_findnextk(py::object self, py::object k_i, double theta_l, double theta_u, py::object up) {
    const double ratio = as_double(self.attr("ratio"));
    if (ratio <= 1) throw py::value_error("ratio must be larger than 1");
    py::object k_factor_obj = add(mul(py::int_(4), k_i), py::int_(2));
    const double k_factor = as_double(k_factor_obj);
    const long long k_max = trunc_checked(fdiv(1.0, 2 * (theta_u - theta_l)));
    dunmir::NextK r = dunmir::find_next_k(k_factor, theta_l, theta_u, ratio, k_max);
    if (!r.found) return py::make_tuple(k_i, up);
    return py::make_tuple(py::int_(r.k), py::bool_(r.up));
}

py::tuple idunmir_chernoff(py::object self, double value, py::object shots, py::object max_rounds) {
    const double eps = dunmir::chernoff_eps(as_double(shots), as_double(max_rounds), as_double(self.attr("alpha")));
    py::object lower = value - eps < 0 ? py::object(py::int_(0)) : py::object(py::float_(value - eps));
    py::object upper = value + eps > 1 ? py::object(py::int_(1)) : py::object(py::float_(value + eps));
    return py::make_tuple(lower, upper);
}

}  // namespace

PYBIND11_MODULE(dunmir, m) {
    vqpy::sdk();
    m.doc() = "Amplitude estimation: canonical (DUNMIR) and iterative (IDUNMIR).";
    mod() = m;
    vr() = py::module_::import("pyvelqor.pyVelqor");
    m.attr("vr") = vr();
    py::module_ np = py::module_::import("numpy");
    m.attr("np") = np;
    m.attr("pi") = np.attr("pi");
    std::string name = py::str(m.attr("__name__"));
    const auto dot = name.rfind('.');
    const std::string sibling = (dot == std::string::npos ? std::string() : name.substr(0, dot + 1)) + "selwin";
    m.attr("selwin") = py::module_::import(sibling.c_str());
    py::module_ typing = py::module_::import("typing");
    m.attr("Union") = typing.attr("Union");
    m.attr("List") = typing.attr("List");

    py::object none = py::none();

    py::object D = make_class(m, "DUNMIR",
                              "Canonical amplitude estimation: the probability that a state preparation leaves chosen "
                              "qubits in a chosen pattern, by phase estimation over the amplification iterate.");
    add_method(D, "__init__", &dunmir_init, py::arg("operator_in") = none, py::arg("qnumber") = 0,
               py::arg("res_index") = -1, py::arg("epsilon") = 0.001, py::arg("target_state") = "1",
               "State-preparation builder, register size, target positions, precision and target pattern.");
    add_method(D, "__del__", &dunmir_del, "Finalizes the object's simulator.");
    add_method(D, "_Q_cir", &dunmir_q_cir, py::arg("q_operator"),
               "One amplification iterate over the register q_operator.");
    own_q_cir() = py::getattr(D, "_Q_cir");
    add_method(D, "run", &dunmir_run, "Runs the estimation on fresh qubits; returns the estimated probability.");

    py::object I = make_class(m, "IDUNMIR",
                              "Iterative amplitude estimation of the probability that one qubit reads 1 after a "
                              "state preparation, with Chernoff confidence intervals.");
    add_method(I, "__init__", &idunmir_init, py::arg("operator_in") = none, py::arg("qnumber") = 0,
               py::arg("res_index") = -1, py::arg("epsilon") = 0.001,
               "State-preparation builder, register size, measured position and target precision.");
    add_method(I, "__del__", &idunmir_del, "Finalizes the object's simulator.");
    add_method(I, "run", &idunmir_run, "Runs the estimation; stores a_l, a_u and returns their midpoint.");
    add_method(I, "_measure", &idunmir_measure, py::arg("k"), py::arg("n_round"),
               "Number of n_round shots in which the measured qubit reads 1 after k amplification operators.");
    add_method(I, "_findnextk", &idunmir_findnextk, py::arg("k_i"), py::arg("theta_l"), py::arg("theta_u"),
               py::arg("up"), "Next power and half-turn flag for the angle interval [theta_l, theta_u].");
    add_method(I, "_chernoff_confint", &idunmir_chernoff, py::arg("value"), py::arg("shots"), py::arg("max_rounds"),
               "Chernoff-Hoeffding interval (lower, upper) around a rate, clipped to [0, 1].");
}

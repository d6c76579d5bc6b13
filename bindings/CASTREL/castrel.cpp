// Approximate-optimization solver CASTREL and its operator and circuit helpers.
// The algorithm lives in the core (src/alg/CASTREL/castrel); this file converts
// arguments, keeps the Python contract and hands the core the steps a caller or
// subclass may replace.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "alg/CASTREL/castrel/core.hpp"
#include "common/gil.hpp"
#include "common/names.hpp"
#include "common/pyops.hpp"
#include "common/real_array.hpp"
#include "common/velqor_py.hpp"

namespace py = pybind11;
using pyglue::names::def;
using pyglue::pyobj::add_method;
using pyglue::pyobj::builder_class;
using pyglue::pyobj::made_by;
using pyglue::pyobj::make_class;
using velqor::index_t;
using velqor::PauliOperator;

namespace {

// ---------------------------------------------------------------- helpers

// Modules and objects looked up once at import.
struct Modules {
    py::module_ builtins, np, sympy, operator_module, sdk;
    py::object self;  // this module, for names a caller may replace (minimize, hollin, parameter_interpolate)
    py::object castrel_class;
    py::object phase_class, mixer_class;  // the builders _phase_circuit and _mixer_circuit return
    py::object phase_function;            // the module's own pauli_z_operator_to_circuit
};

Modules& modules() {
    static Modules* m = new Modules();  // lives as long as the interpreter
    return *m;
}

void say(const char* s) { modules().builtins.attr("print")(s); }

// The real numbers of `x`, flattened; ValueError naming `name` for complex values
// with an imaginary part (NumPy would only warn and drop it).
std::vector<double> to_vector(py::handle x, const char* name) {
    py::array_t<double, py::array::c_style | py::array::forcecast> a;
    try {
        py::object arr = modules().np.attr("asarray")(x);
        arr = pyglue::real::drop_zero_imag(arr, name);
        a = modules().np.attr("asarray")(arr, py::arg("dtype") = "float64").attr("ravel")();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_OverflowError)) velqor::raise(velqor::Err::CastrelAngleTooLarge);
        throw;
    }
    return std::vector<double>(a.data(), a.data() + a.size());
}

py::array_t<double> to_array(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

py::object slice_of(py::handle seq, py::object start, py::object stop) {
    return seq[py::slice(start, stop, py::none())];
}

bool is_number_param(py::handle v) { return py::isinstance<py::int_>(v) || py::isinstance<py::float_>(v); }

// operator.index(v) as a long long; overflow set when it does not fit.
long long index_value(py::handle h, bool& overflow, std::string& text) {
    py::object v = modules().operator_module.attr("index")(h);
    int of = 0;
    const long long r = PyLong_AsLongLongAndOverflow(v.ptr(), &of);
    if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
    overflow = of != 0;
    text = py::str(v);
    return r;
}

long long shot_count(py::handle shots) {
    bool overflow;
    std::string text;
    const long long r = index_value(shots, overflow, text);
    return castrel::shot_count(r, overflow, text);
}

// The number of layers as a C++ count; ValueError when it is too large to be one.
long long layer_count(py::handle layer) {
    bool overflow;
    std::string text;
    const long long r = index_value(layer, overflow, text);
    return castrel::layer_count(r, overflow, text);
}

// -1 for exact probabilities, else the number of shots; ValueError otherwise
// (compared by the host's rules, so any number type takes part).
long long shots_request(py::handle shots) {
    const bool exact = shots.equal(py::int_(-1));
    const bool positive = !exact && shots > py::int_(0);
    return castrel::shots_request(exact, positive, [&] { return shot_count(shots); },
                                  exact || positive ? std::string() : std::string(py::str(shots)));
}

// Runs the core's work without the host's lock.
void unlocked(const std::function<void()>& work) {
    pyglue::released release;
    work();
}

// A loss parameter (alpha, temperature) as a float; the ValueError `message` when
// it is no int or float, or an int too large for a float.
double loss_param(py::handle v, velqor::Err message) {
    if (!is_number_param(v)) velqor::raise(message);
    try {
        return py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_OverflowError)) velqor::raise(message);
        throw;
    }
}

// Terms of an operator in list form; refuses letters other than Z.
std::vector<castrel::ZTerm> parse_terms(py::handle op) {
    std::vector<castrel::ZTerm> terms;
    for (auto item : py::reinterpret_borrow<py::iterable>(op)) {
        py::object mapping = item[py::int_(0)];
        castrel::ZTerm t;
        t.coef = py::float_(item[py::int_(1)]).cast<double>();
        castrel::check_coefficient(t.coef);
        for (auto k : py::reinterpret_borrow<py::iterable>(mapping)) {
            py::object letter = mapping[k];
            const bool is_z = py::isinstance<py::str>(letter) && letter.cast<std::string>() == "Z";
            if (!is_z) castrel::check_z_factor(false, py::str(k), py::str(letter));
            t.idx.push_back(k.cast<int>());
        }
        terms.push_back(std::move(t));
    }
    return terms;
}

// Binary polynomial -> Z operator; variable i of `vars` sits on qubit i.
PauliOperator to_z_operator(py::object problem, py::list vars, bool norm) {
    const py::module_& sp = modules().sympy;
    const std::size_t n = py::len(vars);
    py::list zs;
    py::dict mapping;
    for (std::size_t i = 0; i < n; ++i) {
        py::object z = sp.attr("Symbol")("z" + std::to_string(i));
        zs.append(z);
        mapping[vars[i]] = (py::int_(1) - z) / py::int_(2);
    }
    py::object sub = problem.attr("xreplace")(mapping);
    // nan, oo and zoo would otherwise be taken as generators of the polynomial
    for (const char* bad : {"nan", "oo", "zoo"})
        if (sub.attr("has")(sp.attr(bad)).cast<bool>())
            velqor::raise(velqor::Err::CastrelProblemNotFinite, {std::string(py::str(sp.attr(bad)))});
    py::object poly = sp.attr("Poly")(sub, *zs);
    py::dict as_dict = poly.attr("as_dict")();
    std::vector<castrel::Monomial> monomials;
    for (auto kv : as_dict) {
        castrel::Monomial mono;
        for (auto e : py::reinterpret_borrow<py::tuple>(kv.first)) mono.powers.push_back(e.cast<long long>());
        try {
            mono.coef = modules().builtins.attr("complex")(kv.second).cast<std::complex<double>>();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            mono.coef = std::numeric_limits<double>::quiet_NaN();  // sympy's nan, oo and zoo
        }
        mono.text = py::str(kv.second);
        monomials.push_back(std::move(mono));
    }
    PauliOperator h = castrel::monomials_to_operator(monomials);
    return norm ? castrel::normalised(h) : h;
}

py::list sorted_symbols(py::handle expr) {
    py::object key = modules().operator_module.attr("attrgetter")("name");
    return modules().builtins.attr("sorted")(expr.attr("free_symbols"), py::arg("key") = key);
}

PauliOperator p_1(py::object n) { return castrel::p_1(py::str(n)); }
PauliOperator p_0(py::object n) { return castrel::p_0(py::str(n)); }

PauliOperator problem_to_z_operator(py::object problem, py::object norm) {
    return to_z_operator(problem, sorted_symbols(problem), py::bool_(norm));
}

py::tuple pauli_z_operator_to_circuit(py::object op, py::object qlist, py::handle gamma_arg) {
    const double gamma = pyglue::real_arg(gamma_arg, "gamma");
    std::vector<std::pair<castrel::Qubits, double>> terms;
    bool has_constant = false;
    for (const auto& t : parse_terms(op)) {
        castrel::Qubits q;
        for (int k : t.idx) q.push_back(pyglue::qubit_ref(qlist[py::int_(k)]));
        has_constant = has_constant || q.empty();
        terms.emplace_back(std::move(q), t.coef);
    }
    castrel::Qubits all;
    const py::ssize_t nq = py::len(qlist);
    for (py::ssize_t i = 0; i < nq; ++i) all.push_back(pyglue::qubit_ref(qlist[py::int_(i)]));
    velqor::common_owner(all);  // qubits of two machines refused before any gate is built
    auto [c, constant] = castrel::phase_circuit(terms, all, gamma);
    py::object k = has_constant ? py::object(py::float_(constant)) : py::object(py::int_(0));
    return py::make_tuple(py::cast(std::move(c)), k);
}

py::array_t<double> parameter_interpolate(py::object pm) {
    return to_array(castrel::parameter_interpolate(to_vector(pm, "pm"), say));
}

// ---------------------------------------------------------------- solver state

// What a solver object computes once and reuses, kept beside the object (not among
// its attributes) until the object is collected.
struct CastrelState {
    // Energy function of a symbolic problem, built once per problem object.
    py::object fn_problem, fn, fn_vars;
    // The cost operator's phase layer for the fast simulation.
    py::object op_ref;
    int op_n = -1;
    std::vector<castrel::ZTerm> terms;
    castrel::PhaseLayer phase;
    // Energies of all basis states, and their mirror in energy_dict.
    py::object e_problem;
    int e_n = -1;
    castrel::EnergyTable energies;
    bool e_int = false;  // energies stored in energy_dict as ints
    std::vector<long long> e_exact;  // the integer energies where a double may not hold them
    // The widest integer a symbolic problem's bulk evaluation may meet (part_bound).
    py::object w_problem;
    double widest = 0;
    py::object dict_ref;
    std::uint64_t dict_stamp = 0;  // energy_dict as last brought in step (0: unknown)
};

CastrelState& state(py::handle self) {
    static auto* states = new std::unordered_map<PyObject*, std::unique_ptr<CastrelState>>();
    auto it = states->find(self.ptr());
    if (it != states->end()) return *it->second;
    PyObject* key = self.ptr();
    py::cpp_function forget([key](py::handle ref) {
        states->erase(key);
        ref.dec_ref();
    });
    const py::object module = modules().self.attr("__name__");
    py::weakref(self, pyglue::names::named(forget, "_forget_state", "CASTREL._forget_state", module, false)).release();
    return *states->emplace(key, std::make_unique<CastrelState>()).first->second;
}

const char* const kCircuitMethods[] = {"_castrel_circuit", "_init_circuit", "_phase_circuit", "_mixer_circuit"};

// True when `name` resolves to this class's own method on self.
bool own_method(py::handle self, const char* name) {
    py::object inst_dict = py::getattr(self, "__dict__", py::none());
    if (!inst_dict.is_none() && inst_dict.contains(name)) return false;
    py::object cls = py::type::of(self);
    if (cls.is(modules().castrel_class)) return true;
    return py::getattr(cls, name).is(py::getattr(modules().castrel_class, name));
}

// True when the circuit is the default one, built by the module's own steps: no caller's
// circuit, none of the circuit methods replaced, and the phase builder's module function
// (looked up at each call) the module's own.
bool fast_circuit_ok(py::handle self) {
    if (!self.attr("init_circuit").is_none() || !self.attr("mixer_circuit").is_none()) return false;
    if (!py::object(modules().self.attr("pauli_z_operator_to_circuit")).is(modules().phase_function)) return false;
    for (const char* name : kCircuitMethods)
        if (!own_method(self, name)) return false;
    return true;
}

py::object energy_function(py::handle self, CastrelState& st, py::object& vars_out) {
    py::object problem = self.attr("problem");
    if (!st.fn_problem.is(problem) || !st.fn) {
        // (stored problem, its variables as given) from the constructor, while that problem stands
        py::object given = py::getattr(self, "_symbols", py::none());
        py::object vars = !given.is_none() && py::object(given[py::int_(0)]).is(problem)
                              ? py::object(given[py::int_(1)])
                              : py::object(sorted_symbols(problem));
        st.fn = modules().sympy.attr("lambdify")(vars, problem, "numpy");
        st.fn_vars = vars;
        st.fn_problem = problem;
    }
    vars_out = st.fn_vars;
    return st.fn;
}

bool is_symbolic(py::handle x) { return py::isinstance(x, modules().sympy.attr("Basic")); }

// A part of a problem as NumPy evaluates it on integer bit columns (each symbol 0 or 1):
// `whole` where it is computed in 64-bit integers, `size` a bound on its magnitude (for whole
// parts; +inf where none is known).
struct PartBound {
    double size;
    bool whole;
};

// The bound of `expr`. `widest` takes the bound of every value met in integers on the way: the
// whole parts of a sum or product may be combined before a float joins them, so they count
// together. Symbols, integers, sums, products and powers by whole exponents are whole when
// their parts are; floats, fractions and constants such as pi are not; any other operation is
// whole, with no bound, when its arguments are.
PartBound part_bound(py::handle expr, double& widest) {
    auto flag = [&](const char* name) { return pyglue::pyobj::truthy(expr.attr(name)); };
    const double inf = std::numeric_limits<double>::infinity();
    // |number| as a float; +inf past a float's range or for no real value (zoo)
    auto size_of = [&](py::handle number) {
        const double v = PyFloat_AsDouble(number.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            pyglue::pyobj::clear_error_if({PyExc_TypeError, PyExc_ValueError, PyExc_OverflowError});
            return inf;
        }
        return std::fabs(v);
    };
    PartBound r{inf, false};
    if (flag("is_Symbol")) {
        r = {1.0, true};
    } else if (flag("is_Integer")) {
        r = {size_of(expr), true};
    } else if (flag("is_Add") || flag("is_Mul")) {
        const bool sum = flag("is_Add");
        r = {sum ? 0.0 : 1.0, true};
        for (auto arg : py::tuple(expr.attr("args"))) {
            const PartBound a = part_bound(arg, widest);
            if (!a.whole) {
                r.whole = false;
                continue;
            }
            r.size = sum ? r.size + a.size : r.size * std::max(a.size, 1.0);
        }
        widest = std::max(widest, r.size);
    } else if (flag("is_Pow")) {
        py::tuple args(expr.attr("args"));
        const PartBound base = part_bound(args[0], widest);
        py::object e = args[1];
        if (pyglue::pyobj::truthy(e.attr("is_Integer")) && !pyglue::pyobj::truthy(e.attr("is_negative"))) {
            r = {std::pow(std::max(base.size, 1.0), size_of(e)), base.whole};
        } else {  // an integer to a negative power is refused by NumPy
            const bool whole_exponent = part_bound(e, widest).whole && !pyglue::pyobj::truthy(e.attr("is_Number"));
            r.whole = base.whole && whole_exponent;
        }
    } else if (!flag("is_Atom")) {
        r.whole = true;
        for (auto arg : py::tuple(expr.attr("args"))) r.whole = part_bound(arg, widest).whole && r.whole;
    }
    if (r.whole) widest = std::max(widest, r.size);
    return r;
}

py::object calculate_energy(py::object self, py::object x) {
    py::object problem = self.attr("problem");
    if (is_symbolic(problem)) {
        CastrelState& st = state(self);
        py::object vars;
        py::object fn = energy_function(self, st, vars);
        py::list values(x);
        castrel::check_solution_length(py::len(values), py::len(vars));
        return fn(*values);
    }
    if (py::isinstance<py::list>(problem)) {
        if (py::len(problem) == 0) return py::int_(0);
        const std::vector<castrel::ZTerm> terms = parse_terms(problem);
        return py::float_(castrel::solution_energy(
            terms, [&](int k) { return py::float_(x[py::int_(k)]).cast<double>(); }));
    }
    return py::int_(0);
}

// Keeps the operator's terms and diagonal in step with the `operator` field.
void prepare_operator(py::handle self, CastrelState& st, int n) {
    py::object op = self.attr("operator");
    if (st.op_n == n && st.op_ref.is(op)) return;
    std::vector<castrel::ZTerm> terms = parse_terms(op);
    castrel::resolve_indices(terms, n);
    castrel::PhaseLayer phase;
    {
        pyglue::released release;
        phase = castrel::PhaseLayer::of(terms, n);
    }
    st.terms = std::move(terms);
    st.phase = std::move(phase);
    st.op_ref = op;
    st.op_n = n;
}

// Energies of all 2^n basis states, as calculate_energy gives them.
// Returns false when they cannot be formed in bulk (the slow path then applies).
bool prepare_energies(py::handle self, CastrelState& st, int n) {
    py::object problem = self.attr("problem");
    if (st.e_n == n && st.e_problem.is(problem)) return true;
    std::vector<double> E;
    std::vector<long long> exact;
    bool is_int = false;
    if (is_symbolic(problem)) {
        py::object vars;
        py::object fn = energy_function(self, st, vars);
        if (int(py::len(vars)) != n) return false;
        if (!st.w_problem.is(problem)) {
            double widest = 0;
            part_bound(problem, widest);
            st.widest = widest;
            st.w_problem = problem;
        }
        // NumPy's 64-bit integers wrap silently, also in the integer part of an energy with a
        // float term: taken in bulk only while no integer met on the way can reach 2^62 (a
        // margin over the rounding of the bound); else the exact energies of the slow path
        // apply. Whole-number energies past 2^53 are kept as integers too.
        if (!(st.widest < 0x1p62)) return false;
        const bool keep_exact = !(st.widest < 0x1p53);
        const py::module_& np = modules().np;
        bool first = true;
        // The energy function on arrays of the variables' bits, one chunk of outcomes at a time.
        auto evaluate = [&](index_t start, index_t count, double* out) {
            py::tuple args(n);
            for (int v = 0; v < n; ++v) {
                py::array_t<long long> a(static_cast<py::ssize_t>(count));
                castrel::bit_column(start, count, v, a.mutable_data());
                args[v] = a;
            }
            py::object res;
            try {
                res = np.attr("asarray")(fn(*args));
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
                return false;
            }
            const std::string kind = py::str(res.attr("dtype").attr("kind"));
            const bool whole = kind == "i" || kind == "u" || kind == "b";
            if (first) {
                is_int = whole;
                first = false;
                if (is_int && keep_exact) {
                    velqor::bytes_checked(std::ldexp(double(sizeof(long long)), n), [&] {
                        return velqor::message(velqor::Err::CastrelEnergiesWhat, {n});
                    });
                    exact.assign(index_t(1) << n, 0);
                }
            }
            if (whole != is_int) return false;
            res = pyglue::real::drop_zero_imag(res, "the energies of the problem");
            py::object full = np.attr("broadcast_to")(res, py::make_tuple(count));
            py::array_t<double, py::array::c_style | py::array::forcecast> f =
                np.attr("asarray")(full, py::arg("dtype") = "float64");
            std::copy(f.data(), f.data() + count, out);
            if (!exact.empty()) {
                py::array_t<long long, py::array::c_style | py::array::forcecast> w =
                    np.attr("asarray")(full, py::arg("dtype") = "int64");
                std::copy(w.data(), w.data() + count, exact.data() + start);
            }
            return true;
        };
        if (!castrel::bulk_energies(n, evaluate, E)) return false;
    } else if (py::isinstance<py::list>(problem)) {
        std::vector<castrel::ZTerm> terms = parse_terms(problem);
        if (!castrel::indices_within(terms, n)) return false;
        pyglue::released release;
        E = castrel::diagonal(terms, n, true);
    } else {
        E.assign(index_t(1) << n, 0.0);
    }
    st.energies.reset(std::move(E));
    st.e_exact = std::move(exact);
    st.e_int = is_int;
    st.e_problem = problem;
    st.e_n = n;
    st.dict_ref = py::object();
    return true;
}

// Mirrors the energies of the listed outcomes into energy_dict (entries already
// there are read back and used as they are). Outcomes brought in step before are
// trusted while energy_dict is the same dict, unchanged since; any other mapping
// is read afresh every time.
void sync_energies(py::handle self, CastrelState& st, int n, const std::vector<index_t>* listed) {
    py::object d = self.attr("energy_dict");
    const bool plain = PyDict_CheckExact(d.ptr());
    if (!st.dict_ref.is(d) || !plain || st.dict_stamp == 0 || pyglue::pyobj::dict_stamp(d) != st.dict_stamp) {
        st.energies.forget();
        st.dict_ref = d;
    }
    const bool empty = py::len(d) == 0;  // then no key is there yet: nothing to look up
    py::str key;  // the key of the outcome asked last; store() follows cached() for it
    auto cached = [&](index_t i, double& v) {
        key = py::reinterpret_steal<py::str>(PyUnicode_New(n, 127));
        if (!key) throw py::error_already_set();
        Py_UCS1* text = PyUnicode_1BYTE_DATA(key.ptr());
        for (int b = 0; b < n; ++b) text[n - 1 - b] = char('0' + ((i >> b) & 1));  // qubit 0 rightmost
        if (empty || !d.contains(key)) return false;
        v = py::float_(d[key]).cast<double>();
        return true;
    };
    auto store = [&](index_t i, double e) {
        py::object v = !st.e_exact.empty() ? py::object(py::int_(st.e_exact[i]))
                       : st.e_int          ? py::object(py::int_((long long)std::llround(e)))
                                           : py::object(py::float_(e));
        d[key] = v;
    };
    st.energies.sync(listed, cached, store);
    st.dict_stamp = plain ? pyglue::pyobj::dict_stamp(d) : 0;
}

// One simulation of the default circuit; sets layer (when absent), circuit and circuit_iter.
struct FastRun : castrel::Outcome {
    int n = 0;
};

FastRun fast_run(py::handle self, py::object gammas, py::object betas, py::object shots) {
    CastrelState& st = state(self);
    FastRun r;
    r.n = self.attr("problem_dimension").cast<int>();
    castrel::check_dimension(r.n);
    if (self.attr("layer").is_none()) self.attr("layer") = py::len(gammas);
    const long long layers = layer_count(self.attr("layer"));
    prepare_operator(self, st, r.n);
    std::vector<double> g = to_vector(gammas, "gammas"), b = to_vector(betas, "betas");
    castrel::check_angles(g, b, layers);
    const int L = int(std::max(0LL, layers));
    self.attr("circuit") = py::cast(castrel::default_circuit(st.terms, r.n, g, b, L));
    const long long count = shots_request(shots);
    unlocked([&] { static_cast<castrel::Outcome&>(r) = castrel::run_default(r.n, st.phase, g, b, L, count); });
    self.attr("circuit_iter") = py::object(self.attr("circuit_iter")) + py::int_(1);
    return r;
}

// The outcome table of a run as the host's dict: bit string (qubit 0 rightmost) ->
// probability, or count / shots by the host's division.
py::dict outcome_dict(const castrel::Outcome& r, long long n, py::handle shots) {
    py::dict d;
    if (r.exact) {
        castrel::check_outcome_table(n);  // again after the run: its state's kept buffer may make room
        for (index_t i = 0; i < r.probs.size(); ++i) {
            pyglue::signals_checked(i);
            d[py::str(pyglue::bit_string(i, int(n)))] = r.probs[i];
        }
    } else {
        std::size_t i = 0;
        for (const auto& [k, c] : r.counts) {
            pyglue::signals_checked(i++);
            d[py::str(pyglue::bit_string(k, int(n)))] = py::int_(c) / shots;
        }
    }
    return d;
}

py::object run_castrel_circuit(py::object self, py::object gammas, py::object betas, py::object shots) {
    if (shots.equal(py::int_(-1))) castrel::check_outcome_table(py::int_(self.attr("problem_dimension")).cast<long long>());
    if (fast_circuit_ok(self)) {
        FastRun r = fast_run(self, gammas, betas, shots);
        return outcome_dict(r, r.n, shots);
    }
    // A caller's circuit: built by the (possibly replaced) _castrel_circuit on a fresh machine.
    const long long n = self.attr("problem_dimension").cast<long long>();
    castrel::CircuitHooks hooks;
    hooks.build = [&](const std::vector<velqor::Qubit>& qs) {
        py::list qlist;
        for (const auto& q : qs) qlist.append(py::cast(q));
        py::object prog = modules().sdk.attr("QProg")();
        prog.attr("__lshift__")(self.attr("_castrel_circuit")(qlist, gammas, betas));
        return prog.cast<velqor::QProg>();
    };
    hooks.shots = [&] { return shots_request(shots); };
    hooks.detached = unlocked;
    const castrel::Outcome r = castrel::run_circuit(n, hooks);
    py::dict d = outcome_dict(r, n, shots);
    self.attr("circuit_iter") = py::object(self.attr("circuit_iter")) + py::int_(1);
    return d;
}

// ---------------------------------------------------------------- losses on outcome tables

py::object energy_of(py::handle self, py::handle key) {
    py::object d = self.attr("energy_dict");
    if (!d.contains(key)) {
        py::list sol;
        for (auto ch : modules().builtins.attr("reversed")(key)) sol.append(modules().builtins.attr("int")(ch));
        d[key] = self.attr("calculate_energy")(sol);
    }
    return d[key];
}

double alpha_of(py::handle self) {
    const double a = loss_param(self.attr("alpha"), velqor::Err::CastrelBadAlpha);
    castrel::check_alpha(a);
    return a;
}

double temperature_of(py::handle self) {
    const double t = loss_param(self.attr("temperature"), velqor::Err::CastrelBadTemperature);
    castrel::check_temperature(t);
    return t;
}

// An outcome table as its keys and weights, in table order; the energy of
// entry j is looked up (and cached) when the loss asks for it.
struct Table {
    std::vector<py::object> keys;
    std::vector<double> weights;
    castrel::EnergyAt energy(py::handle self) const {
        return [this, self](std::size_t j) { return py::float_(energy_of(self, keys[j])).cast<double>(); };
    }
};

Table table_of(py::handle table) {
    Table t;
    for (auto kv : table.attr("items")()) {
        t.keys.push_back(kv[py::int_(0)]);
        t.weights.push_back(py::float_(kv[py::int_(1)]).cast<double>());
    }
    return t;
}

py::object loss_default(py::object self, py::object table) {
    const Table t = table_of(table);
    return py::float_(castrel::loss_default(t.weights, t.energy(self)));
}

py::object loss_cvar(py::object self, py::object table) {
    const double alpha = alpha_of(self);
    const Table t = table_of(table);
    return py::float_(castrel::loss_cvar(t.weights, t.energy(self), alpha));
}

py::object loss_gibbs(py::object self, py::object table) {
    const double temperature = temperature_of(self);
    const Table t = table_of(table);
    return modules().np.attr("float64")(castrel::loss_gibbs(t.weights, t.energy(self), temperature));
}

const char* const kLossNames[] = {"default", "CVaR", "Gibbs"};
const char* const kLossMethods[] = {"_loss_function_default", "_loss_function_cvar", "_loss_function_Gibbs"};

int loss_index(py::handle loss_type) {
    for (int i = 0; i < 3; ++i)
        if (loss_type.equal(py::str(kLossNames[i]))) return i;
    return -1;
}

py::object loss_function(py::object self, py::object paras) {
    py::object layer = self.attr("layer");
    py::object gammas = slice_of(paras, py::none(), layer);
    py::object betas = slice_of(paras, layer, py::none());
    py::object shots = self.attr("shots");
    CastrelState& st = state(self);
    castrel::LossSteps<py::object> steps;
    steps.kind = loss_index(self.attr("loss_type"));
    int n = 0;
    steps.own_steps = [&] {
        return own_method(self, "run_castrel_circuit") && fast_circuit_ok(self) &&
               own_method(self, "calculate_energy") &&
               (steps.kind < 0 || own_method(self, kLossMethods[steps.kind]));
    };
    steps.qubits = [&] { return self.attr("problem_dimension").cast<long long>(); };
    steps.bulk_energies = [&](int q) { return prepare_energies(self, st, n = q); };
    steps.table = [&] { return self.attr("run_castrel_circuit")(gammas, betas, shots); };
    steps.score = [&](int kind, const py::object& table) { return self.attr(kLossMethods[kind])(table); };
    steps.simulate = [&]() -> castrel::Outcome { return fast_run(self, gammas, betas, shots); };
    steps.parameter = [&](castrel::Loss kind) {
        return kind == castrel::Loss::CVaR ? alpha_of(self) : temperature_of(self);
    };
    steps.score_outcome = [&](const castrel::Outcome& r, castrel::Loss kind, double param) {
        return castrel::outcome_loss(
            r, r.exact ? 1.0 : shots.cast<double>(), kind, param, st.energies,
            [&](const std::vector<index_t>* listed) { sync_energies(self, st, n, listed); }, unlocked);
    };
    steps.value = [](double v) -> py::object { return py::float_(v); };
    steps.counted = [&] { self.attr("iter") = py::object(self.attr("iter")) + py::int_(1); };
    return castrel::evaluate_loss(steps);
}

// ---------------------------------------------------------------- circuits (Python-level methods)

py::object init_circuit_method(py::object self, py::object qlist) {
    py::object builder = self.attr("init_circuit");
    if (builder.is_none()) return modules().sdk.attr("hadamard_circuit")(qlist);
    return builder(qlist);
}

// The builders are plain objects holding the solver and the qubits: they copy and pickle as
// those do, and their repr names the method that made them.
py::object phase_circuit_method(py::object self, py::object qlist) { return modules().phase_class(self, qlist); }

// The solver's mixer_circuit is looked at now: without one the builder holds no solver.
py::object mixer_circuit_method(py::object self, py::object qlist) {
    return modules().mixer_class(self.attr("mixer_circuit").is_none() ? py::none() : self, qlist);
}

void add_builders(py::module_& m) {
    py::object phase = builder_class(m, "_PhaseCircuit", "phase_circuit",
                                     "The phase builder phase_circuit(gamma) that CASTREL._phase_circuit returns.");
    modules().phase_class = phase;
    add_method(phase, "__init__", [](py::object self, py::object solver, py::object qlist) {
        self.attr("solver") = solver;
        self.attr("qlist") = qlist;
    }, py::arg("solver"), py::arg("qlist"), "Keeps the solver and the qubits of _phase_circuit.");
    add_method(phase, "__call__", [](py::object self, py::object gamma) -> py::object {
        py::object f = modules().self.attr("pauli_z_operator_to_circuit");
        return f(self.attr("solver").attr("operator"), self.attr("qlist"), gamma)[py::int_(0)];
    }, py::arg("gamma"), "Phase-separation circuit of the solver's cost operator (read now) for angle gamma.");
    add_method(phase, "__repr__", [](py::object self) {
        return made_by(self, "phase_circuit", "CASTREL._phase_circuit", {"qlist"});
    }, "The builder as the call that made it.");

    py::object mixer = builder_class(m, "_MixerCircuit", "mixer_circuit",
                                     "The mixer builder mixer_circuit(beta) that CASTREL._mixer_circuit returns.");
    modules().mixer_class = mixer;
    add_method(mixer, "__init__", [](py::object self, py::object solver, py::object qlist) {
        self.attr("solver") = solver;
        self.attr("qlist") = qlist;
    }, py::arg("solver"), py::arg("qlist"),
       "Keeps the qubits of _mixer_circuit, and the solver when it has a mixer_circuit (else None).");
    add_method(mixer, "__call__", [](py::object self, py::object beta) -> py::object {
        py::object solver = self.attr("solver");
        if (solver.is_none()) return modules().sdk.attr("RX")(self.attr("qlist"), (-beta) * py::int_(2));
        return solver.attr("mixer_circuit")(self.attr("qlist"), (-beta) * py::int_(2));
    }, py::arg("beta"), "RX(-2 beta) on every qubit, or the solver's mixer_circuit (read now) with angle -2 beta.");
    add_method(mixer, "__repr__", [](py::object self) {
        return made_by(self, "mixer_circuit", "CASTREL._mixer_circuit", {"qlist"});
    }, "The builder as the call that made it.");
}

py::object castrel_circuit_method(py::object self, py::object qlist, py::object gammas, py::object betas) {
    if (self.attr("layer").is_none()) self.attr("layer") = py::len(gammas);
    py::object c = modules().sdk.attr("QCircuit")();
    castrel::LayerHooks hooks;
    // Each step looked up on self at call time, so a subclass's or caller's method applies.
    hooks.init = [&] { c.attr("__lshift__")(self.attr("_init_circuit")(qlist)); };
    hooks.layers = [&] {
        // as range(layer) takes it: the host's TypeError for a non-integer; a count past
        // 64 bits runs as long as the largest one
        py::object n = pyglue::pyobj::steal_or_throw(PyNumber_Index(py::object(self.attr("layer")).ptr()));
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        return overflow > 0 ? std::numeric_limits<long long>::max() : overflow < 0 ? 0 : v;
    };
    hooks.phase = [&](long long i) {
        c.attr("__lshift__")(self.attr("_phase_circuit")(qlist)(gammas[py::int_(i)]));
    };
    hooks.mixer = [&](long long i) {
        c.attr("__lshift__")(self.attr("_mixer_circuit")(qlist)(betas[py::int_(i)]));
    };
    castrel::build_layers(hooks);
    self.attr("circuit") = c;
    return c;
}

// ---------------------------------------------------------------- optimization

py::object random_angles(long long k) {
    const py::module_& np = modules().np;
    return np.attr("random").attr("random")(k) * py::object(np.attr("pi"));
}

py::tuple check_bounds_method(py::object self, py::object initial_para, py::object gamma_bounds,
                              py::object beta_bounds) {
    const py::ssize_t p = py::len(initial_para) / 2;
    auto one = [&](py::object b) -> py::object {
        const bool given = !b.is_none();
        switch (castrel::bounds_use(std::size_t(p), given ? std::size_t(py::len(b)) : 0, given)) {
            case castrel::BoundsUse::Unbounded: {
                py::list r;
                const double inf = std::numeric_limits<double>::infinity();
                for (py::ssize_t i = 0; i < p; ++i) r.append(py::make_tuple(-inf, inf));
                return r;
            }
            case castrel::BoundsUse::Repeat: {
                py::list r;
                for (py::ssize_t i = 0; i < p; ++i) r.append(b[py::int_(0)]);
                return r;
            }
            case castrel::BoundsUse::Prefix:
                return slice_of(b, py::none(), py::int_(p));
            case castrel::BoundsUse::Whole:
                break;
        }
        return b;
    };
    py::object gb = one(gamma_bounds);
    py::object bb = one(beta_bounds);
    return py::make_tuple(gb, bb);
}

py::object optimize_default(py::object self, py::object initial_para, py::object gamma_bounds, py::object beta_bounds,
                            py::kwargs options) {
    py::tuple gbbb = self.attr("_check_bounds")(initial_para, gamma_bounds, beta_bounds);
    py::list bounds;
    for (auto b : gbbb[0]) bounds.append(b);
    for (auto b : gbbb[1]) bounds.append(b);
    py::object loss = self.attr("_loss_function");
    py::object optimizer = self.attr("optimizer");
    py::dict opts(options);
    // The optimizers are looked up at call time, so a replaced module attribute applies.
    if (optimizer.equal(py::str("HOLLIN")))
        return modules().self.attr("hollin").attr("hollin_minimize")(loss, initial_para, py::arg("bounds") = bounds,
                                                                     **opts);
    py::object res = modules().self.attr("minimize")(loss, initial_para, py::arg("bounds") = bounds,
                                                     py::arg("method") = optimizer, **opts);
    return res.attr("x");
}

py::object optimize_interp(py::object self, py::object initial_para, py::object start_layer, py::object gamma_bounds,
                           py::object beta_bounds, py::kwargs options) {
    if (start_layer.is_none()) start_layer = py::int_(1);
    if (!py::isinstance<py::int_>(start_layer)) velqor::raise(velqor::Err::CastrelStartLayer);
    py::object final_layer = self.attr("layer");
    // Counts beyond 64 bits are out of range either way.
    if (start_layer <= py::int_(0) || start_layer >= final_layer) velqor::raise(velqor::Err::CastrelStartLayerRange);
    const long long s = start_layer.cast<long long>(), f = final_layer.cast<long long>();
    py::object cur = initial_para;
    py::dict opts(options);
    auto optimize = [&]() {
        py::tuple gbbb = self.attr("_check_bounds")(cur, gamma_bounds, beta_bounds);
        return self.attr("_optimize_castrel_parameter_default")(cur, gbbb[0], gbbb[1], **py::dict(opts));
    };
    py::object result;
    castrel::grow_layers(
        s, f,
        [&](long long l) {
            if (cur.is_none()) cur = modules().np.attr("random").attr("random")(start_layer * py::int_(2));
            cur = slice_of(cur, py::none(), py::int_(2 * l));
            py::tuple gbbb = self.attr("_check_bounds")(cur, gamma_bounds, beta_bounds);
            self.attr("layer") = py::int_(l);
            py::object opt =
                self.attr("_optimize_castrel_parameter_default")(cur, gbbb[0], gbbb[1], **py::dict(opts));
            cur = modules().self.attr("parameter_interpolate")(opt);
        },
        [&]() {
            self.attr("layer") = final_layer;
            result = optimize();
        });
    return result;
}

py::object check_layer_method(py::object self, py::object layer, py::object initial_para) {
    castrel::StartSteps<py::object> steps;
    steps.layer_ok = py::isinstance<py::int_>(layer) && layer > py::int_(0);
    steps.type = [&] {
        py::object type = self.attr("optimize_type");
        return type.equal(py::str("default"))  ? castrel::OptimizeType::Default
               : type.equal(py::str("interp")) ? castrel::OptimizeType::Interp
                                               : castrel::OptimizeType::Other;
    };
    steps.layers = [&] { return layer_count(layer); };
    steps.qubits = [&] { return self.attr("problem_dimension").cast<long long>(); };
    steps.set_layer = [&] { self.attr("layer") = layer; };
    steps.given = [&] { return !initial_para.is_none(); };
    steps.given_layers = [&] { return (long long)py::len(initial_para) / 2; };
    steps.below = [&](long long p) { return py::int_(p) < layer; };
    steps.as_given = [&] { return initial_para; };
    steps.random = random_angles;
    steps.head = [&](long long k) { return slice_of(initial_para, py::int_(0), py::int_(k)); };
    steps.fitted = [&](long long L) -> py::object {
        return to_array(castrel::fit_angles(to_vector(initial_para, "initial_para"), L,
                                            [](long long k) { return to_vector(random_angles(k), "initial_para"); }));
    };
    const auto start = castrel::starting_angles(steps);
    if (!start) return py::none();
    return py::make_tuple(start->angles, start->start_layer ? py::object(py::int_(*start->start_layer)) : py::none());
}

py::object get_or(const py::dict& d, const char* key, py::object dflt) {
    return d.contains(key) ? py::reinterpret_borrow<py::object>(d[key]) : dflt;
}

py::tuple run_method(py::object self, py::object layer, py::object initial_para, py::object shots, py::object loss_type,
                     py::object optimize_type, py::object optimizer, py::object optimizer_option, py::kwargs loss_option) {
    py::dict lo(loss_option);
    py::object gb = get_or(lo, "gamma_bounds", py::none()), bb = get_or(lo, "beta_bounds", py::none());
    auto opts = [&] { return optimizer_option.is_none() ? py::dict() : py::dict(optimizer_option); };
    castrel::SolveSteps<py::object> steps;
    steps.record = [&] {
        self.attr("loss_type") = loss_type.is_none() ? py::str("default") : loss_type;
        self.attr("optimize_type") = optimize_type.is_none() ? py::str("default") : optimize_type;
        self.attr("optimizer") = optimizer;
        self.attr("alpha") = get_or(lo, "alpha", py::int_(1));
        self.attr("temperature") = get_or(lo, "temperature", py::int_(1));
        self.attr("shots") = shots;
    };
    steps.start = [&]() -> std::optional<std::pair<py::object, py::object>> {
        py::object prepared = self.attr("_check_layer_and_generate_initial_para")(layer, initial_para);
        if (prepared.is_none()) return std::nullopt;
        return std::make_pair(py::object(prepared[py::int_(0)]), py::object(prepared[py::int_(1)]));
    };
    steps.all_at_once = [&] { return py::object(self.attr("optimize_type")).equal(py::str("default")); };
    steps.optimize = [&](const py::object& init) {
        return self.attr("_optimize_castrel_parameter_default")(init, gb, bb, **opts());
    };
    steps.grow = [&](const py::object& init, const py::object& start) {
        return self.attr("_optimize_castrel_parameter_interp")(init, start, gb, bb, **opts());
    };
    steps.distribution = [&](const py::object& angles) {
        py::object L = self.attr("layer");
        return self.attr("run_castrel_circuit")(slice_of(angles, py::none(), L), slice_of(angles, L, py::none()),
                                                self.attr("shots"));
    };
    steps.loss = [&](const py::object& angles) { return self.attr("_loss_function")(angles); };
    steps.by_weight = [](const py::object& dist) -> py::object {
        const py::object by_value = modules().operator_module.attr("itemgetter")(1);
        return py::dict(modules().builtins.attr("sorted")(dist.attr("items")(), py::arg("key") = by_value,
                                                          py::arg("reverse") = true));
    };
    const castrel::Solution<py::object> r = castrel::solve(steps);
    return py::make_tuple(r.distribution, r.angles, r.loss);
}

py::object init_method(py::object self, py::object problem, py::object init_circuit, py::object mixer_circuit,
                       py::object norm) {
    if (!is_symbolic(problem) && !py::isinstance<PauliOperator>(problem) && !py::isinstance<py::list>(problem))
        velqor::raise(velqor::Err::CastrelBadProblem, {std::string(py::str(py::type::of(problem).attr("__name__")))});
    for (const char* f : {"measure_type", "optimizer", "optimize_option", "shots", "optimize_type", "temperature",
                          "alpha", "loss_type"})
        self.attr(f) = py::none();
    self.attr("problem") = problem;
    self.attr("operator") = py::none();
    long long count = 0;
    if (is_symbolic(problem)) {
        py::list vars = sorted_symbols(problem);
        py::object simplified = modules().sympy.attr("simplify")(problem);
        self.attr("problem") = simplified;
        count = (long long)py::len(vars);
        // Operator indices follow the variables of the problem as given, so a
        // variable that cancels keeps its qubit and the others stay on theirs.
        PauliOperator h = to_z_operator(simplified, vars, py::bool_(norm));
        self.attr("operator") = py::cast(h).attr("toHamiltonian")(true);
        self.attr("_symbols") = py::make_tuple(simplified, vars);
    }
    if (py::isinstance<PauliOperator>(problem)) {
        py::object form = problem.attr("toHamiltonian")(true);
        parse_terms(form);  // refuses X and Y terms
        self.attr("problem") = form;
        self.attr("operator") = problem.attr("toHamiltonian")(true);
        // Qubits 0..max index, so operators on sparse indices keep their qubits.
        count = problem.cast<const PauliOperator&>().max_index() + 1;
    }
    self.attr("problem_dimension") = py::int_(count);
    self.attr("init_circuit") = init_circuit;
    self.attr("mixer_circuit") = mixer_circuit;
    self.attr("layer") = py::none();
    self.attr("iter") = py::int_(0);
    self.attr("circuit_iter") = py::int_(0);
    self.attr("energy_dict") = py::dict();
    return py::none();
}

}  // namespace

PYBIND11_MODULE(castrel, m) {
    m.doc() = "Quantum approximate optimization: binary problems to Z operators, layered circuits, losses, solver.";
    modules().sdk = pyglue::sdk();
    modules().builtins = py::module_::import("builtins");
    modules().np = py::module_::import("numpy");
    modules().sympy = py::module_::import("sympy");
    modules().operator_module = py::module_::import("operator");
    modules().self = m;
    m.attr("vr") = py::module_::import("pyvelqor");
    m.attr("np") = modules().np;
    m.attr("minimize") = py::module_::import("scipy.optimize").attr("minimize");
    m.attr("b_interp") = py::module_::import("scipy.interpolate").attr("barycentric_interpolate");
    m.attr("sp") = modules().sympy;
    m.attr("hollin") = py::module_::import("pyvelqor_alg.CASTREL.hollin");
    pyglue::bind_public_names(m, py::module_::import("pyvelqor_alg.CASTREL.wendry"));

    def(m, "p_1", &p_1, py::arg("n"), "(I - Z_n)/2: the binary variable on qubit n as an operator.");
    def(m, "p_0", &p_0, py::arg("n"), "(I + Z_n)/2: the complement 1 - x_n as an operator.");
    def(m, "problem_to_z_operator", &problem_to_z_operator, py::arg("problem"), py::arg("norm") = false,
        "Pauli-Z operator of a binary polynomial (x -> (1 - Z)/2); variables sorted by name sit on qubits\n"
        "0, 1, ...; with norm the operator is scaled so its non-constant coefficients have mean modulus 1.");
    def(m, "parameter_interpolate", &parameter_interpolate, py::arg("pm"),
        "Starting angles for p + 1 layers from the 2p angles of p layers (gammas first, then betas).");
    def(m, "pauli_z_operator_to_circuit", &pauli_z_operator_to_circuit, py::arg("operator"),
        py::arg("qlist"), py::arg("gamma") = py::float_(M_PI),
        "(phase-separation circuit exp(-i gamma (H - constant)), constant) for an operator in list form.");
    modules().phase_function = m.attr("pauli_z_operator_to_circuit");

    add_builders(m);

    // A plain class; the slot keeps a symbolic problem's variable order out of vars().
    py::dict ns;
    ns["__slots__"] = py::make_tuple("__dict__", "__weakref__", "_symbols");
    py::object cls = make_class(
        m, "CASTREL", "Quantum approximate optimization solver for a binary polynomial or a Pauli-Z operator.",
        py::tuple(), ns);
    modules().castrel_class = cls;
    add_method(cls, "__init__", &init_method, py::arg("problem"), py::arg("init_circuit") = py::none(),
               py::arg("mixer_circuit") = py::none(), py::arg("norm") = false,
               "Holds one problem: a SymPy expression over binary variables or a PauliOperator of Z terms.\n"
               "init_circuit(qlist) and mixer_circuit(qlist, angle) are optional circuit builders.");
    add_method(cls, "calculate_energy", &calculate_energy, py::arg("x"),
               "Objective value of the 0/1 solution x (entry i: variable i, on qubit i).");
    add_method(cls, "_init_circuit", &init_circuit_method, py::arg("qlist"),
               "Initial-state circuit (H on every qubit by default).");
    add_method(cls, "_phase_circuit", &phase_circuit_method, py::arg("qlist"),
               "The builder phase_circuit(gamma) of the phase-separation circuit; copies and pickles with the\n"
               "solver and qlist.");
    add_method(cls, "_mixer_circuit", &mixer_circuit_method, py::arg("qlist"),
               "The builder mixer_circuit(beta) of the mixer circuit (angle -2 beta); copies and pickles with\n"
               "qlist and the solver.");
    add_method(cls, "_castrel_circuit", &castrel_circuit_method, py::arg("qlist"), py::arg("gammas"),
               py::arg("betas"), "The layered circuit: initial state, then per layer phase and mixer.");
    add_method(cls, "run_castrel_circuit", &run_castrel_circuit, py::arg("gammas"), py::arg("betas"),
               py::arg("shots") = -1,
               "Simulates the layered circuit: exact probabilities (shots -1) or frequencies of shots samples,\n"
               "keyed by bit string with qubit 0 rightmost.");
    add_method(cls, "_loss_function_default", &loss_default, py::arg("measure_result"),
               "Expected energy of an outcome table.");
    add_method(cls, "_loss_function_cvar", &loss_cvar, py::arg("measure_result"),
               "CVaR loss: energies of the likeliest outcomes weighted up to the mass alpha.");
    add_method(cls, "_loss_function_Gibbs", &loss_gibbs, py::arg("measure_result"),
               "Gibbs loss: -log sum p exp(-E / temperature).");
    add_method(cls, "_loss_function", &loss_function, py::arg("paras"),
               "Loss named by loss_type at the angle vector paras (gammas, then betas), one simulation.");
    add_method(cls, "_check_bounds", &check_bounds_method, py::arg("initial_para"), py::arg("gamma_bounds"),
               py::arg("beta_bounds"), "One (min, max) pair per layer for the gammas and for the betas.");
    add_method(cls, "_optimize_castrel_parameter_default", &optimize_default, py::arg("initial_para"),
               py::arg("gamma_bounds"), py::arg("beta_bounds"),
               "Optimizes all angles at once with hollin_minimize (optimizer 'HOLLIN') or scipy's minimize.");
    add_method(cls, "_optimize_castrel_parameter_interp", &optimize_interp, py::arg("initial_para"),
               py::arg("start_layer") = py::none(), py::arg("gamma_bounds") = py::none(),
               py::arg("beta_bounds") = py::none(),
               "Optimizes layer by layer from start_layer to layer, interpolating the angles between steps.");
    add_method(cls, "_check_layer_and_generate_initial_para", &check_layer_method, py::arg("layer") = 1,
               py::arg("initial_para") = py::none(),
               "Checks the layer count and returns (initial angles, start layer) for the optimize type.");
    add_method(cls, "run", &run_method, py::arg("layer") = 1, py::arg("initial_para") = py::none(),
               py::arg("shots") = -1, py::arg("loss_type") = py::none(), py::arg("optimize_type") = py::none(),
               py::arg("optimizer") = py::none(), py::arg("optimizer_option") = py::none(),
               "Optimizes the angles and returns (outcome distribution sorted by descending probability,\n"
               "angles, final loss). Loss options: alpha, temperature, gamma_bounds, beta_bounds.");
}

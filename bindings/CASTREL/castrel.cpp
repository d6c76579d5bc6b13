// Approximate-optimization solver CASTREL and its operator and circuit helpers.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "alg/CASTREL/castrel/core.hpp"
#include "common/velqor_py.hpp"

namespace py = pybind11;
using velqor::index_t;
using velqor::PauliOperator;

namespace {

// ---------------------------------------------------------------- helpers

py::module_ builtins() { return py::module_::import("builtins"); }
py::module_ numpy() { return py::module_::import("numpy"); }
py::module_ sympy() { return py::module_::import("sympy"); }
py::module_ this_module() { return py::module_::import("pyvelqor_alg.CASTREL.castrel"); }

void say(const std::string& s) { builtins().attr("print")(s); }

std::vector<double> to_vector(py::handle x) {
    py::array_t<double, py::array::c_style | py::array::forcecast> a;
    try {
        a = numpy().attr("asarray")(x, py::arg("dtype") = "float64").attr("ravel")();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_OverflowError)) throw py::value_error("an angle is too large for a float");
        throw;
    }
    return std::vector<double>(a.data(), a.data() + a.size());
}

py::object slice_of(py::handle seq, py::object start, py::object stop) {
    return seq[builtins().attr("slice")(start, stop)];
}

bool is_number_param(py::handle v) { return py::isinstance<py::int_>(v) || py::isinstance<py::float_>(v); }

// Terms of an operator in list form; refuses letters other than Z.
std::vector<castrel::ZTerm> parse_terms(py::handle op) {
    std::vector<castrel::ZTerm> terms;
    for (auto item : py::reinterpret_borrow<py::iterable>(op)) {
        py::object mapping = item[py::int_(0)];
        castrel::ZTerm t;
        t.coef = py::float_(item[py::int_(1)]).cast<double>();
        if (!std::isfinite(t.coef))
            throw py::value_error("the cost operator has a coefficient that is not a finite number (" +
                                  std::string(py::str(py::float_(t.coef))) + ")");
        for (auto k : py::reinterpret_borrow<py::iterable>(mapping)) {
            py::object letter = mapping[k];
            if (!py::isinstance<py::str>(letter) || letter.cast<std::string>() != "Z")
                throw py::value_error("only Pauli-Z operators can be used as cost operators; the term on qubit " +
                                      std::string(py::str(k)) + " holds the letter " +
                                      std::string(py::str(letter)));
            t.idx.push_back(k.cast<int>());
        }
        terms.push_back(std::move(t));
    }
    return terms;
}

PauliOperator z_factor(long long idx) { return PauliOperator("Z" + std::to_string(idx), 1.0); }

// Every coefficient of h, the constant included, multiplied by n0.
PauliOperator norm_hami(const PauliOperator& h, double n0) {
    PauliOperator r = PauliOperator(1.0) * velqor::cplx(0.0);
    for (const auto& [term, w] : h.terms()) {
        PauliOperator t(velqor::cplx(w.real() * n0));
        for (const auto& [q, letter] : term) t = t * PauliOperator(std::string(1, letter) + std::to_string(q), 1.0);
        r += t;
    }
    return r;
}

// Binary polynomial -> Z operator; variable i of `vars` sits on qubit i.
PauliOperator to_z_operator(py::object problem, py::list vars, bool norm) {
    py::module_ sp = sympy();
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
            throw py::value_error("the problem has a coefficient that is not a finite number: " +
                                  std::string(py::str(sp.attr(bad))));
    py::object poly = sp.attr("Poly")(sub, *zs);
    py::dict monomials = poly.attr("as_dict")();
    PauliOperator h;
    for (auto kv : monomials) {
        py::tuple monom = py::reinterpret_borrow<py::tuple>(kv.first);
        PauliOperator term(1.0);
        for (std::size_t i = 0; i < monom.size(); ++i)
            if (monom[i].cast<long long>() % 2 != 0) term = term * z_factor((long long)i);
        velqor::cplx coef;
        try {
            coef = builtins().attr("complex")(kv.second).cast<std::complex<double>>();
        } catch (py::error_already_set&) {
            coef = std::numeric_limits<double>::quiet_NaN();  // sympy's nan, oo and zoo
        }
        if (!std::isfinite(coef.real()) || !std::isfinite(coef.imag()))
            throw py::value_error("the problem has a coefficient that is not a finite number: " +
                                  std::string(py::str(kv.second)));
        h += term * coef;
    }
    if (norm) {
        double sum = 0.0;
        std::size_t count = 0;
        for (const auto& [term, w] : h.terms())
            if (!term.empty()) {
                sum += std::fabs(w.real());
                ++count;
            }
        // No non-constant term, or all of them zero: nothing to scale by.
        if (count > 0 && sum > 0.0 && std::isfinite(sum)) h = norm_hami(h, 1.0 / (sum / double(count)));
    }
    return h;
}

py::list sorted_symbols(py::handle expr) {
    py::object key = py::module_::import("operator").attr("attrgetter")("name");
    return builtins().attr("sorted")(expr.attr("free_symbols"), py::arg("key") = key);
}

PauliOperator p_1(py::object n) { return PauliOperator(0.5) - PauliOperator("Z" + std::string(py::str(n)), 0.5); }
PauliOperator p_0(py::object n) { return PauliOperator(0.5) + PauliOperator("Z" + std::string(py::str(n)), 0.5); }

PauliOperator problem_to_z_operator(py::object problem, py::object norm) {
    return to_z_operator(problem, sorted_symbols(problem), py::bool_(norm));
}

py::tuple pauli_z_operator_to_circuit(py::object op, py::object qlist, double gamma) {
    std::vector<castrel::ZTerm> terms = parse_terms(op);
    velqor::QCircuit c;
    py::object constant = py::int_(0);
    for (const auto& t : terms) {
        if (t.idx.empty()) {
            constant = constant + py::float_(t.coef);
            continue;
        }
        std::vector<int> q;
        for (int k : t.idx) q.push_back(vqpy::qubit_address(qlist[py::int_(k)]));
        std::vector<int> local(q.size());
        for (std::size_t j = 0; j < q.size(); ++j) local[j] = int(j);
        castrel::ZTerm lt{local, t.coef};
        castrel::append_phase(c, {lt}, q, gamma);
        // append_phase closes with identities; only the term's gates belong here.
        c.ops().resize(c.ops().size() - q.size());
    }
    const py::ssize_t nq = py::len(qlist);
    for (py::ssize_t i = 0; i < nq; ++i)
        c.append(velqor::make_gate(velqor::GateKind::I, {vqpy::qubit_address(qlist[py::int_(i)])}));
    return py::make_tuple(py::cast(std::move(c)), constant);
}

py::array_t<double> parameter_interpolate(py::object pm) {
    py::module_ np = numpy();
    const py::ssize_t len = py::len(pm);
    if (len < 2 || len % 2 != 0)
        throw py::value_error("parameter_interpolate needs an even number of angles, at least two");
    const py::ssize_t p = len / 2;
    py::object arr = np.attr("asarray")(pm);
    py::object gammas = slice_of(arr, py::none(), py::int_(p));
    py::object betas = slice_of(arr, py::int_(p), py::none());
    if (p == 1) {
        say("warning of one-element interpolation");
        py::object g = gammas[py::int_(0)], b = betas[py::int_(0)];
        py::list out;
        out.append(g);
        out.append(g / py::int_(2));
        out.append(b / py::int_(2));
        out.append(b);
        return np.attr("array")(out, py::arg("dtype") = "float64");
    }
    auto interp_x = [&](py::ssize_t k) {
        return np.attr("cos")(py::object(np.attr("pi")) * np.attr("arange")(k) / py::int_(k));
    };
    py::object old_x = interp_x(p), new_x = interp_x(p + 1);
    py::object b_interp = this_module().attr("b_interp");
    py::object ng = b_interp(old_x, gammas, new_x);
    py::object nb = b_interp(old_x, betas, new_x);
    return np.attr("concatenate")(py::make_tuple(ng, nb));
}

// ---------------------------------------------------------------- solver state

struct CastrelState {
    // Symbolic problems: the variable order of the problem as given.
    py::object vars_problem;  // the stored (simplified) expression the order belongs to
    py::object vars;          // list of symbols
    // Energy function of a symbolic problem, built once per problem object.
    py::object fn_problem, fn, fn_vars;
    // Operator diagonal (constant left out) for the fast simulation.
    py::object op_ref;
    int op_n = -1;
    std::vector<castrel::ZTerm> terms;
    std::vector<double> D;
    // Energies of all basis states, and their mirror in energy_dict.
    py::object e_problem;
    int e_n = -1;
    std::vector<double> E;
    bool e_int = false;
    std::vector<double> used;          // values read back from energy_dict
    std::vector<std::uint8_t> synced;  // index known to match energy_dict
    std::size_t n_synced = 0;
    py::object dict_ref;
    std::size_t dict_len = 0;
    long long dict_version = -1;
};

CastrelState& state(py::handle self) { return self.cast<CastrelState&>(); }

// dict subclass for energy_dict that counts changes made through its methods,
// so the bulk energy array notices edits of cached values.
py::object& energy_cache_class() {
    static py::object* c = new py::object();
    return *c;
}

const char* const kEnergyCacheSource = R"(
class EnergyCache(dict):
    """Energy cache of a CASTREL object: outcome bit string -> objective value."""
    __slots__ = ("version",)

    def __init__(self, *args, **kwargs):
        dict.__init__(self, *args, **kwargs)
        self.version = 0

    def __setitem__(self, key, value):
        self.version += 1
        dict.__setitem__(self, key, value)

    def __delitem__(self, key):
        self.version += 1
        dict.__delitem__(self, key)

    def __ior__(self, other):
        self.version += 1
        return dict.__ior__(self, other)

    def clear(self):
        self.version += 1
        dict.clear(self)

    def pop(self, *args):
        self.version += 1
        return dict.pop(self, *args)

    def popitem(self):
        self.version += 1
        return dict.popitem(self)

    def setdefault(self, key, default=None):
        self.version += 1
        return dict.setdefault(self, key, default)

    def update(self, *args, **kwargs):
        self.version += 1
        dict.update(self, *args, **kwargs)
)";

py::object& castrel_class() {
    static py::object* c = new py::object();
    return *c;
}

const char* const kCircuitMethods[] = {"_castrel_circuit", "_init_circuit", "_phase_circuit", "_mixer_circuit"};

// True when `name` resolves to this class's own method on self.
bool own_method(py::handle self, const char* name) {
    py::object inst_dict = py::getattr(self, "__dict__", py::none());
    if (!inst_dict.is_none() && inst_dict.contains(name)) return false;
    py::object cls = py::type::of(self);
    if (cls.is(castrel_class())) return true;
    return py::getattr(cls, name).is(py::getattr(castrel_class(), name));
}

bool fast_circuit_ok(py::handle self) {
    if (!self.attr("init_circuit").is_none() || !self.attr("mixer_circuit").is_none()) return false;
    for (const char* name : kCircuitMethods)
        if (!own_method(self, name)) return false;
    return true;
}

py::object energy_function(py::handle self, CastrelState& st, py::object& vars_out) {
    py::object problem = self.attr("problem");
    if (!st.fn_problem.is(problem) || !st.fn) {
        py::object vars = st.vars_problem && st.vars_problem.is(problem) ? st.vars : sorted_symbols(problem);
        st.fn = sympy().attr("lambdify")(vars, problem, "numpy");
        st.fn_vars = vars;
        st.fn_problem = problem;
    }
    vars_out = st.fn_vars;
    return st.fn;
}

bool is_symbolic(py::handle x) { return py::isinstance(x, sympy().attr("Basic")); }

py::object calculate_energy(py::object self, py::object x) {
    py::object problem = self.attr("problem");
    if (is_symbolic(problem)) {
        CastrelState& st = state(self);
        py::object vars;
        py::object fn = energy_function(self, st, vars);
        py::list values(x);
        if (py::len(values) > py::len(vars))
            throw py::index_error("the solution has " + std::to_string(py::len(values)) +
                                  " entries for a problem of " + std::to_string(py::len(vars)) + " variables");
        return fn(*values);
    }
    if (py::isinstance<py::list>(problem)) {
        if (py::len(problem) == 0) return py::int_(0);
        double result = 0.0;
        for (const auto& t : parse_terms(problem)) {
            if (t.idx.empty()) {
                result += t.coef;
                continue;
            }
            double prod = 1.0;
            for (int k : t.idx) prod *= std::pow(-1.0, py::float_(x[py::int_(k)]).cast<double>());
            result += prod * t.coef;
        }
        return py::float_(result);
    }
    return py::int_(0);
}

// Keeps the operator's terms and diagonal in step with the `operator` field.
void prepare_operator(py::handle self, CastrelState& st, int n) {
    py::object op = self.attr("operator");
    if (st.op_n == n && st.op_ref.is(op)) return;
    std::vector<castrel::ZTerm> terms = parse_terms(op);
    for (auto& t : terms)
        for (int& k : t.idx) {
            if (k < 0) k += n;
            if (k < 0 || k >= n) throw py::index_error("list index out of range");
        }
    std::vector<double> D;
    {
        py::gil_scoped_release release;
        D = castrel::diagonal(terms, n, false);
    }
    st.terms = std::move(terms);
    st.D = std::move(D);
    st.op_ref = op;
    st.op_n = n;
}

// Energies of all 2^n basis states, as calculate_energy gives them.
// Returns false when they cannot be formed in bulk (the slow path then applies).
bool prepare_energies(py::handle self, CastrelState& st, int n) {
    py::object problem = self.attr("problem");
    if (st.e_n == n && st.e_problem.is(problem)) return true;
    const index_t dim = index_t(1) << n;
    std::vector<double> E(dim, 0.0);
    bool is_int = false;
    if (is_symbolic(problem)) {
        py::object vars;
        py::object fn = energy_function(self, st, vars);
        if (int(py::len(vars)) != n) return false;
        py::module_ np = numpy();
        const index_t chunk = std::min<index_t>(dim, index_t(1) << 16);
        bool first = true;
        for (index_t start = 0; start < dim; start += chunk) {
            py::tuple args(n);
            for (int v = 0; v < n; ++v) {
                py::array_t<long long> a(static_cast<py::ssize_t>(chunk));
                long long* p = a.mutable_data();
                for (index_t i = 0; i < chunk; ++i) p[i] = (long long)(((start + i) >> v) & 1);
                args[v] = a;
            }
            py::object res;
            try {
                res = np.attr("asarray")(fn(*args));
            } catch (py::error_already_set&) {
                return false;
            }
            if (first) {
                const std::string kind = py::str(res.attr("dtype").attr("kind"));
                is_int = kind == "i" || kind == "u" || kind == "b";
                first = false;
            }
            py::object full = np.attr("broadcast_to")(res, py::make_tuple(chunk));
            py::array_t<double, py::array::c_style | py::array::forcecast> f =
                np.attr("asarray")(full, py::arg("dtype") = "float64");
            std::copy(f.data(), f.data() + chunk, E.begin() + start);
        }
    } else if (py::isinstance<py::list>(problem)) {
        std::vector<castrel::ZTerm> terms = parse_terms(problem);
        for (const auto& t : terms)
            for (int k : t.idx)
                if (k < 0 || k >= n) return false;
        py::gil_scoped_release release;
        E = castrel::diagonal(terms, n, true);
    }
    st.E = std::move(E);
    st.e_int = is_int;
    st.e_problem = problem;
    st.e_n = n;
    st.used.assign(dim, 0.0);
    st.synced.assign(dim, 0);
    st.n_synced = 0;
    st.dict_ref = py::object();
    return true;
}

// Mirrors the energies of the listed outcomes into energy_dict (entries already
// there are read back and used as they are).
long long cache_version(py::handle d) {
    return py::type::of(d).is(energy_cache_class()) ? d.attr("version").cast<long long>() : -1;
}

void sync_energies(py::handle self, CastrelState& st, int n, const std::vector<index_t>* listed) {
    py::object d = self.attr("energy_dict");
    if (!st.dict_ref.is(d) || std::size_t(py::len(d)) != st.dict_len || cache_version(d) != st.dict_version) {
        std::fill(st.synced.begin(), st.synced.end(), 0);
        st.n_synced = 0;
        st.dict_ref = d;
    }
    const bool plain = py::isinstance<py::dict>(d);
    const index_t dim = index_t(1) << n;
    auto one = [&](index_t i) {
        if (st.synced[i]) return;
        py::str key(vqpy::bit_string(i, n));
        if (d.contains(key)) {
            st.used[i] = py::float_(d[key]).cast<double>();
        } else {
            py::object v = st.e_int ? py::object(py::int_((long long)std::llround(st.E[i])))
                                    : py::object(py::float_(st.E[i]));
            // Straight into the dict: our own inserts do not count as changes.
            if (plain) {
                if (PyDict_SetItem(d.ptr(), key.ptr(), v.ptr()) != 0) throw py::error_already_set();
            } else {
                d[key] = v;
            }
            st.used[i] = st.E[i];
        }
        st.synced[i] = 1;
        ++st.n_synced;
    };
    if (listed) {
        for (index_t i : *listed) one(i);
    } else if (st.n_synced != dim) {
        for (index_t i = 0; i < dim; ++i) one(i);
    }
    st.dict_len = py::len(d);
    st.dict_version = cache_version(d);
}

long long shot_count(py::handle shots) {
    py::object v = py::module_::import("operator").attr("index")(shots);
    int overflow = 0;
    const long long r = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow || r > velqor::QVM::kMaxShots)
        throw py::value_error("shots must be at most 2**50 (" + std::to_string(velqor::QVM::kMaxShots) + "), got " +
                              std::string(py::str(v)));
    if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
    return r;
}

// The number of layers as a C++ count; ValueError when it is too large to be one.
long long layer_count(py::handle layer) {
    py::object v = py::module_::import("operator").attr("index")(layer);
    int overflow = 0;
    const long long r = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow || r > (1LL << 31) - 1)
        throw py::value_error("layer number must be a positive integer of at most 2**31 - 1, got " +
                              std::string(py::str(v)));
    if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
    return r;
}

void check_finite_angles(const std::vector<double>& a, const char* what) {
    for (double x : a)
        if (!std::isfinite(x))
            throw py::value_error(std::string(what) + " must be finite numbers, got " + std::string(py::str(py::float_(x))));
}

// One simulation of the default circuit; sets layer (when absent), circuit and circuit_iter.
struct FastRun {
    bool exact = true;
    int n = 0;
    std::vector<double> probs;
    velqor::Counts counts;
};

FastRun fast_run(py::handle self, py::object gammas, py::object betas, py::object shots) {
    CastrelState& st = state(self);
    FastRun r;
    r.n = self.attr("problem_dimension").cast<int>();
    if (r.n < 0) throw py::value_error("problem_dimension must not be negative");
    velqor::state_bytes_checked(r.n);  // MemoryError before any table of 2^n entries
    if (self.attr("layer").is_none()) self.attr("layer") = py::len(gammas);
    const long long layers = layer_count(self.attr("layer"));
    prepare_operator(self, st, r.n);
    std::vector<double> g = to_vector(gammas), b = to_vector(betas);
    if ((long long)g.size() < layers || (long long)b.size() < layers) throw py::index_error("list index out of range");
    check_finite_angles(g, "gammas");
    check_finite_angles(b, "betas");
    std::vector<int> q(r.n);
    for (int i = 0; i < r.n; ++i) q[i] = i;
    const int L = int(std::max(0LL, layers));
    self.attr("circuit") = py::cast(castrel::layered_circuit(st.terms, q, g, b, L));
    long long count = 0;
    if (shots.equal(py::int_(-1))) {
        r.exact = true;
    } else if (shots > py::int_(0)) {
        r.exact = false;
        count = shot_count(shots);
    } else {
        throw py::value_error("Invalid shots number: " + std::string(py::str(shots)));
    }
    {
        py::gil_scoped_release release;
        velqor::StateVector sv = castrel::simulate_default(r.n, st.D, g, b, L);
        if (r.exact)
            r.probs = sv.probabilities();
        else
            r.counts = castrel::sample(sv, count);
    }
    self.attr("circuit_iter") = py::object(self.attr("circuit_iter")) + py::int_(1);
    return r;
}

// Releases the machine on every path.
struct MachineGuard {
    velqor::QVM vm;
    MachineGuard() { vm.init(); }
    ~MachineGuard() { vm.finalize(); }
};

// Refuses an exact outcome table of 2^n entries that Python could not hold
// (per entry: the key string, the float and the dict slot).
void check_outcome_table(long long n) {
    if (n > 40) return;  // the state itself is refused, with its own message
    velqor::bytes_checked(std::ldexp(double(n) + 120.0, int(n)),
                          "a table of the probabilities of " + std::to_string(n) + " qubits");
}

py::object run_castrel_circuit(py::object self, py::object gammas, py::object betas, py::object shots) {
    if (shots.equal(py::int_(-1))) check_outcome_table(py::int_(self.attr("problem_dimension")).cast<long long>());
    if (fast_circuit_ok(self)) {
        FastRun r = fast_run(self, gammas, betas, shots);
        py::dict d;
        if (r.exact) {
            for (index_t i = 0; i < r.probs.size(); ++i) d[py::str(vqpy::bit_string(i, r.n))] = r.probs[i];
        } else {
            for (const auto& [k, c] : r.counts) d[py::str(vqpy::bit_string(k, r.n))] = py::int_(c) / shots;
        }
        return d;
    }
    const long long n = self.attr("problem_dimension").cast<long long>();
    MachineGuard m;
    std::vector<velqor::Qubit> qs = m.vm.alloc_qubits(n);
    py::list qlist;
    std::vector<int> addr;
    for (auto& q : qs) {
        qlist.append(py::cast(q));
        addr.push_back(q.raw_address());
    }
    py::object prog = vqpy::sdk().attr("QProg")();
    prog.attr("__lshift__")(self.attr("_castrel_circuit")(qlist, gammas, betas));
    py::dict d;
    if (shots.equal(py::int_(-1))) {
        velqor::QProg& p = prog.cast<velqor::QProg&>();
        std::vector<double> probs;
        {
            py::gil_scoped_release release;
            probs = m.vm.prob_run(p, addr);
        }
        for (index_t i = 0; i < probs.size(); ++i) d[py::str(vqpy::bit_string(i, int(n)))] = probs[i];
    } else if (shots > py::int_(0)) {
        std::vector<velqor::CBit> cs = m.vm.alloc_cbits(n);
        velqor::QProg& p = prog.cast<velqor::QProg&>();
        std::vector<int> caddr;
        for (long long i = 0; i < n; ++i) {
            p.append(velqor::make_measure(addr[i], cs[i].raw_address()));
            caddr.push_back(cs[i].raw_address());
        }
        const long long count = shot_count(shots);
        velqor::Counts counts;
        {
            py::gil_scoped_release release;
            counts = m.vm.run_shots(p, caddr, count);
        }
        for (const auto& [k, c] : counts) d[py::str(vqpy::bit_string(k, int(n)))] = py::int_(c) / shots;
    } else {
        throw py::value_error("Invalid shots number: " + std::string(py::str(shots)));
    }
    self.attr("circuit_iter") = py::object(self.attr("circuit_iter")) + py::int_(1);
    return d;
}

// ---------------------------------------------------------------- losses on outcome tables

py::object energy_of(py::handle self, py::handle key) {
    py::object d = self.attr("energy_dict");
    if (!d.contains(key)) {
        py::list sol;
        for (auto ch : builtins().attr("reversed")(key)) sol.append(builtins().attr("int")(ch));
        d[key] = self.attr("calculate_energy")(sol);
    }
    return d[key];
}

// NaN is no number between 0 and 1 either.
bool is_nan(py::handle v) { return py::isinstance<py::float_>(v) && std::isnan(v.cast<double>()); }

void check_alpha(py::handle a) {
    if (!is_number_param(a) || is_nan(a) || a > py::int_(1) || a < py::int_(0))
        throw py::value_error("CVaR method needs parameter alpha to be a number between 0~1");
}

void check_temperature(py::handle t) {
    // 0 is refused too: the loss divides by it.
    if (!is_number_param(t) || is_nan(t) || t > py::int_(1) || t < py::int_(0) || t.equal(py::int_(0)))
        throw py::value_error("Gibbs free energy method needs parameter temperature to be a number between 0~1");
}

py::object loss_default(py::object self, py::object table) {
    py::object loss = py::float_(0.0);
    for (auto kv : table.attr("items")()) {
        py::object e = energy_of(self, kv[py::int_(0)]);
        loss = loss + py::object(kv[py::int_(1)]) * e;
    }
    return loss;
}

py::object loss_cvar(py::object self, py::object table) {
    py::object alpha = self.attr("alpha");
    check_alpha(alpha);
    py::object items = builtins().attr("sorted")(
        table.attr("items")(), py::arg("key") = py::module_::import("operator").attr("itemgetter")(1),
        py::arg("reverse") = true);
    py::object cdf = py::float_(0.0), loss = py::float_(0.0);
    for (auto kv : items) {
        py::object value = kv[py::int_(1)];
        py::object e = energy_of(self, kv[py::int_(0)]);
        if (cdf < alpha) {
            if (cdf + value < alpha)
                loss = loss + e * value;
            else
                loss = loss + e * (alpha - cdf);
            cdf = cdf + value;
        }
    }
    return loss;
}

py::object loss_gibbs(py::object self, py::object table) {
    py::object t = self.attr("temperature");
    check_temperature(t);
    std::vector<std::pair<double, double>> weighted;
    for (auto kv : table.attr("items")()) {
        py::object e = energy_of(self, kv[py::int_(0)]);
        weighted.emplace_back(py::float_(kv[py::int_(1)]).cast<double>(), py::float_(e).cast<double>());
    }
    return numpy().attr("float64")(castrel::gibbs_free_energy(weighted, t.cast<double>()));
}

const char* const kLossNames[] = {"default", "CVaR", "Gibbs"};
const char* const kLossMethods[] = {"_loss_function_default", "_loss_function_cvar", "_loss_function_Gibbs"};

[[noreturn]] void bad_loss_type() {
    throw py::value_error("wrong loss types, only support default, CVaR, Gibbs");
}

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
    py::object loss_type = self.attr("loss_type");
    const int which = loss_index(loss_type);
    CastrelState& st = state(self);

    bool fast = own_method(self, "run_castrel_circuit") && fast_circuit_ok(self) &&
                own_method(self, "calculate_energy") && (which < 0 || own_method(self, kLossMethods[which]));
    int n = 0;
    if (fast) {
        n = self.attr("problem_dimension").cast<int>();
        fast = n >= 0 && n <= 30;
        if (fast) {
            velqor::state_bytes_checked(n);
            // the energy arrays, and energy_dict with one entry per outcome
            velqor::bytes_checked(std::ldexp(double(n) + 160.0, n),
                                  "the energies of the " + std::to_string(n) + "-qubit outcomes");
            fast = prepare_energies(self, st, n);
        }
    }
    if (!fast) {
        py::object table = self.attr("run_castrel_circuit")(gammas, betas, shots);
        if (which < 0) bad_loss_type();
        py::object loss = self.attr(kLossMethods[which])(table);
        self.attr("iter") = py::object(self.attr("iter")) + py::int_(1);
        return loss;
    }

    FastRun r = fast_run(self, gammas, betas, shots);
    if (which < 0) bad_loss_type();
    double param = 0.0;
    if (which == 1) {
        py::object a = self.attr("alpha");
        check_alpha(a);
        param = a.cast<double>();
    } else if (which == 2) {
        py::object t = self.attr("temperature");
        check_temperature(t);
        param = t.cast<double>();
    }
    std::vector<std::pair<index_t, double>> table;
    if (r.exact) {
        sync_energies(self, st, n, nullptr);
        table.reserve(r.probs.size());
        for (index_t i = 0; i < r.probs.size(); ++i) table.emplace_back(i, r.probs[i]);
    } else {
        std::vector<index_t> seen;
        const double s = shots.cast<double>();
        for (const auto& [k, c] : r.counts) {
            seen.push_back(k);
            table.emplace_back(k, double(c) / s);
        }
        sync_energies(self, st, n, &seen);
    }
    double loss;
    {
        py::gil_scoped_release release;
        if (which == 0)
            loss = castrel::loss_default(table, st.used);
        else if (which == 1)
            loss = castrel::loss_cvar(table, st.used, param);
        else
            loss = castrel::loss_gibbs(table, st.used, param);
    }
    self.attr("iter") = py::object(self.attr("iter")) + py::int_(1);
    return py::float_(loss);
}

// ---------------------------------------------------------------- circuits (Python-level methods)

py::object init_circuit_m(py::object self, py::object qlist) {
    py::object builder = self.attr("init_circuit");
    if (builder.is_none()) return vqpy::sdk().attr("hadamard_circuit")(qlist);
    return builder(qlist);
}

py::object phase_circuit_m(py::object self, py::object qlist) {
    return py::cpp_function([self, qlist](py::object gamma) -> py::object {
        py::object f = this_module().attr("pauli_z_operator_to_circuit");
        return f(self.attr("operator"), qlist, gamma)[py::int_(0)];
    }, py::arg("gamma"), "Phase-separation circuit of the cost operator for angle gamma.");
}

py::object mixer_circuit_m(py::object self, py::object qlist) {
    if (self.attr("mixer_circuit").is_none())
        return py::cpp_function([qlist](py::object beta) -> py::object {
            return vqpy::sdk().attr("RX")(qlist, (-beta) * py::int_(2));
        }, py::arg("beta"), "RX(-2 beta) on every qubit.");
    return py::cpp_function([self, qlist](py::object beta) -> py::object {
        return self.attr("mixer_circuit")(qlist, (-beta) * py::int_(2));
    }, py::arg("beta"), "The caller's mixer builder applied with angle -2 beta.");
}

py::object castrel_circuit_m(py::object self, py::object qlist, py::object gammas, py::object betas) {
    if (self.attr("layer").is_none()) self.attr("layer") = py::len(gammas);
    py::object c = vqpy::sdk().attr("QCircuit")();
    c.attr("__lshift__")(self.attr("_init_circuit")(qlist));
    py::object layers = self.attr("layer");
    for (auto i : builtins().attr("range")(layers)) {
        c.attr("__lshift__")(self.attr("_phase_circuit")(qlist)(gammas[i]));
        c.attr("__lshift__")(self.attr("_mixer_circuit")(qlist)(betas[i]));
    }
    self.attr("circuit") = c;
    return c;
}

// ---------------------------------------------------------------- optimization

py::object random_angles(long long k) {
    py::module_ np = numpy();
    return np.attr("random").attr("random")(k) * py::object(np.attr("pi"));
}

py::tuple check_bounds_m(py::object self, py::object initial_para, py::object gamma_bounds, py::object beta_bounds) {
    const py::ssize_t p = py::len(initial_para) / 2;
    auto one = [&](py::object b) -> py::object {
        if (b.is_none()) {
            py::list r;
            py::object inf = numpy().attr("inf");
            for (py::ssize_t i = 0; i < p; ++i) r.append(py::make_tuple(-inf, inf));
            return r;
        }
        const py::ssize_t len = py::len(b);
        if (len == 1) {
            py::list r;
            for (py::ssize_t i = 0; i < p; ++i) r.append(b[py::int_(0)]);
            return r;
        }
        if (len < p) throw py::value_error("Shape of parameter bounds should be same with the layer");
        if (len > p) return slice_of(b, py::none(), py::int_(p));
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
    py::module_ mod = this_module();
    py::dict opts(options);
    if (optimizer.equal(py::str("HOLLIN")))
        return mod.attr("hollin").attr("hollin_minimize")(loss, initial_para, py::arg("bounds") = bounds, **opts);
    py::object res = mod.attr("minimize")(loss, initial_para, py::arg("bounds") = bounds,
                                          py::arg("method") = optimizer, **opts);
    return res.attr("x");
}

py::object optimize_interp(py::object self, py::object initial_para, py::object start_layer, py::object gamma_bounds,
                           py::object beta_bounds, py::kwargs options) {
    if (start_layer.is_none()) start_layer = py::int_(1);
    if (!py::isinstance<py::int_>(start_layer))
        throw py::value_error("start layer number should be a positive integer");
    py::object final_layer = self.attr("layer");
    if (start_layer <= py::int_(0) || start_layer >= final_layer)
        throw py::value_error("start layer number should be a positive integer and less than final layer");
    py::object cur = initial_para;
    if (cur.is_none()) cur = numpy().attr("random").attr("random")(start_layer * py::int_(2));
    py::module_ mod = this_module();
    const long long s = start_layer.cast<long long>(), f = final_layer.cast<long long>();
    for (long long l = s; l < f; ++l) {
        cur = slice_of(cur, py::none(), py::int_(2 * l));
        py::tuple gbbb = self.attr("_check_bounds")(cur, gamma_bounds, beta_bounds);
        self.attr("layer") = py::int_(l);
        py::object opt = self.attr("_optimize_castrel_parameter_default")(cur, gbbb[0], gbbb[1], **py::dict(options));
        cur = mod.attr("parameter_interpolate")(opt);
    }
    self.attr("layer") = final_layer;
    py::tuple gbbb = self.attr("_check_bounds")(cur, gamma_bounds, beta_bounds);
    return self.attr("_optimize_castrel_parameter_default")(cur, gbbb[0], gbbb[1], **py::dict(options));
}

py::object check_layer_m(py::object self, py::object layer, py::object initial_para) {
    if (!py::isinstance<py::int_>(layer) || !(layer > py::int_(0)))
        throw py::value_error("layer number must be a positive integer");
    py::object type = self.attr("optimize_type");
    py::module_ np = numpy();
    if (type.equal(py::str("default"))) {
        const long long L = layer_count(layer);
        if (initial_para.is_none()) {
            self.attr("layer") = layer;
            return py::make_tuple(random_angles(2 * L), py::none());
        }
        const long long p = (long long)py::len(initial_para) / 2;
        self.attr("layer") = layer;
        if (p == L) return py::make_tuple(slice_of(initial_para, py::int_(0), py::int_(2 * L)), py::none());
        if (p > L)
            return py::make_tuple(np.attr("concatenate")(py::make_tuple(
                                      slice_of(initial_para, py::int_(0), py::int_(L)),
                                      slice_of(initial_para, py::int_(p), py::int_(p + L)))),
                                  py::none());
        // Fewer layers given: new random angles for the missing ones (gammas
        // drawn first); a trailing odd element is dropped.
        py::object rg = random_angles(L - p);
        py::object rb = random_angles(L - p);
        return py::make_tuple(np.attr("concatenate")(py::make_tuple(
                                  slice_of(initial_para, py::int_(0), py::int_(p)), rg,
                                  slice_of(initial_para, py::int_(p), py::int_(2 * p)), rb)),
                              py::none());
    }
    if (type.equal(py::str("interp"))) {
        if (initial_para.is_none()) throw py::value_error("Interpolation method requires initial parameters.");
        self.attr("layer") = layer;
        const long long p = (long long)py::len(initial_para) / 2;
        if (py::int_(p) >= layer)
            throw py::value_error("Interpolation method initial parameter size should less than final layer.");
        return py::make_tuple(initial_para, py::int_(p));
    }
    return py::none();
}

py::object get_or(const py::dict& d, const char* key, py::object dflt) {
    return d.contains(key) ? py::reinterpret_borrow<py::object>(d[key]) : dflt;
}

py::tuple run_m(py::object self, py::object layer, py::object initial_para, py::object shots, py::object loss_type,
                py::object optimize_type, py::object optimizer, py::object optimizer_option, py::kwargs loss_option) {
    py::dict lo(loss_option);
    self.attr("loss_type") = loss_type.is_none() ? py::str("default") : loss_type;
    self.attr("optimize_type") = optimize_type.is_none() ? py::str("default") : optimize_type;
    self.attr("optimizer") = optimizer;
    self.attr("alpha") = get_or(lo, "alpha", py::int_(1));
    self.attr("temperature") = get_or(lo, "temperature", py::int_(1));
    self.attr("shots") = shots;
    py::object prepared = self.attr("_check_layer_and_generate_initial_para")(layer, initial_para);
    if (prepared.is_none()) throw py::value_error("wrong optimize type, only support default, interp");
    py::object init = prepared[py::int_(0)], start = prepared[py::int_(1)];
    py::dict opts = optimizer_option.is_none() ? py::dict() : py::dict(optimizer_option);
    py::object gb = get_or(lo, "gamma_bounds", py::none());
    py::object bb = get_or(lo, "beta_bounds", py::none());
    py::object angles;
    py::object type = self.attr("optimize_type");
    if (type.equal(py::str("default")))
        angles = self.attr("_optimize_castrel_parameter_default")(init, gb, bb, **py::dict(opts));
    else
        angles = self.attr("_optimize_castrel_parameter_interp")(init, start, gb, bb, **py::dict(opts));
    py::object L = self.attr("layer");
    py::object dist = self.attr("run_castrel_circuit")(slice_of(angles, py::none(), L), slice_of(angles, L, py::none()),
                                                       self.attr("shots"));
    py::object final_loss = self.attr("_loss_function")(angles);
    py::object items = builtins().attr("sorted")(
        dist.attr("items")(), py::arg("key") = py::module_::import("operator").attr("itemgetter")(1),
        py::arg("reverse") = true);
    return py::make_tuple(py::dict(items), angles, final_loss);
}

void init_m(py::detail::value_and_holder& v_h, py::object problem, py::object init_circuit, py::object mixer_circuit,
            py::object norm) {
    if (!is_symbolic(problem) && !py::isinstance<PauliOperator>(problem) && !py::isinstance<py::list>(problem))
        throw py::type_error("CASTREL: problem must be a SymPy expression, a PauliOperator or a list of (mapping, "
                             "coefficient) pairs, got " + std::string(py::str(py::type::of(problem).attr("__name__"))));
    v_h.value_ptr() = new CastrelState();
    v_h.type->init_instance(v_h.inst, nullptr);
    py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
    CastrelState& st = state(self);
    for (const char* f : {"measure_type", "optimizer", "optimize_option", "shots", "optimize_type", "temperature",
                          "alpha", "loss_type"})
        self.attr(f) = py::none();
    self.attr("problem") = problem;
    self.attr("operator") = py::none();
    long long count = 0;
    if (is_symbolic(problem)) {
        py::list vars = sorted_symbols(problem);
        py::object simplified = sympy().attr("simplify")(problem);
        self.attr("problem") = simplified;
        count = (long long)py::len(vars);
        // Operator indices follow the variables of the problem as given, so a
        // variable that cancels keeps its qubit and the others stay on theirs.
        PauliOperator h = to_z_operator(simplified, vars, py::bool_(norm));
        self.attr("operator") = py::cast(h).attr("toHamiltonian")(true);
        st.vars = vars;
        st.vars_problem = simplified;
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
    self.attr("energy_dict") = energy_cache_class()();
}

}  // namespace

PYBIND11_MODULE(castrel, m) {
    m.doc() = "Quantum approximate optimization: binary problems to Z operators, layered circuits, losses, solver.";
    py::module_ vr = vqpy::sdk();
    m.attr("vr") = py::module_::import("pyvelqor");
    m.attr("np") = numpy();
    m.attr("minimize") = py::module_::import("scipy.optimize").attr("minimize");
    m.attr("b_interp") = py::module_::import("scipy.interpolate").attr("barycentric_interpolate");
    m.attr("sp") = sympy();
    m.attr("hollin") = py::module_::import("pyvelqor_alg.CASTREL.hollin");
    vqpy::bind_public_names(m, py::module_::import("pyvelqor_alg.CASTREL.wendry"));

    m.def("p_1", &p_1, py::arg("n"), "(I - Z_n)/2: the binary variable on qubit n as an operator.");
    m.def("p_0", &p_0, py::arg("n"), "(I + Z_n)/2: the complement 1 - x_n as an operator.");
    m.def("problem_to_z_operator", &problem_to_z_operator, py::arg("problem"), py::arg("norm") = false,
          "Pauli-Z operator of a binary polynomial (x -> (1 - Z)/2); variables sorted by name sit on qubits\n"
          "0, 1, ...; with norm the operator is scaled so its non-constant coefficients have mean modulus 1.");
    m.def("parameter_interpolate", &parameter_interpolate, py::arg("pm"),
          "Starting angles for p + 1 layers from the 2p angles of p layers (gammas first, then betas).");
    m.def("pauli_z_operator_to_circuit", &pauli_z_operator_to_circuit, py::arg("operator"), py::arg("qlist"),
          py::arg("gamma") = M_PI,
          "(phase-separation circuit exp(-i gamma (H - constant)), constant) for an operator in list form.");

    py::class_<CastrelState> cls(m, "CASTREL", py::dynamic_attr(),
                                 "Quantum approximate optimization solver for a binary polynomial or a Pauli-Z "
                                 "operator.");
    castrel_class() = cls;
    {
        py::dict scope;
        scope["__builtins__"] = builtins();
        scope["__name__"] = py::str("pyvelqor_alg.CASTREL.castrel");
        py::exec(kEnergyCacheSource, scope);
        energy_cache_class() = scope["EnergyCache"];
    }
    cls.def("__init__", &init_m, py::detail::is_new_style_constructor(), py::arg("problem"),
            py::arg("init_circuit") = py::none(), py::arg("mixer_circuit") = py::none(), py::arg("norm") = false,
            "Holds one problem: a SymPy expression over binary variables or a PauliOperator of Z terms.\n"
            "init_circuit(qlist) and mixer_circuit(qlist, angle) are optional circuit builders.")
        .def("calculate_energy", &calculate_energy, py::arg("x"),
             "Objective value of the 0/1 solution x (entry i: variable i, on qubit i).")
        .def("_init_circuit", &init_circuit_m, py::arg("qlist"), "Initial-state circuit (H on every qubit by default).")
        .def("_phase_circuit", &phase_circuit_m, py::arg("qlist"),
             "A function of gamma giving the phase-separation circuit.")
        .def("_mixer_circuit", &mixer_circuit_m, py::arg("qlist"),
             "A function of beta giving the mixer circuit (angle -2 beta).")
        .def("_castrel_circuit", &castrel_circuit_m, py::arg("qlist"), py::arg("gammas"), py::arg("betas"),
             "The layered circuit: initial state, then per layer phase and mixer.")
        .def("run_castrel_circuit", &run_castrel_circuit, py::arg("gammas"), py::arg("betas"), py::arg("shots") = -1,
             "Simulates the layered circuit: exact probabilities (shots -1) or frequencies of shots samples,\n"
             "keyed by bit string with qubit 0 rightmost.")
        .def("_loss_function_default", &loss_default, py::arg("measure_result"), "Expected energy of an outcome table.")
        .def("_loss_function_cvar", &loss_cvar, py::arg("measure_result"),
             "CVaR loss: energies of the likeliest outcomes weighted up to the mass alpha.")
        .def("_loss_function_Gibbs", &loss_gibbs, py::arg("measure_result"),
             "Gibbs loss: -log sum p exp(-E / temperature).")
        .def("_loss_function", &loss_function, py::arg("paras"),
             "Loss named by loss_type at the angle vector paras (gammas, then betas), one simulation.")
        .def("_check_bounds", &check_bounds_m, py::arg("initial_para"), py::arg("gamma_bounds"),
             py::arg("beta_bounds"), "One (min, max) pair per layer for the gammas and for the betas.")
        .def("_optimize_castrel_parameter_default", &optimize_default, py::arg("initial_para"),
             py::arg("gamma_bounds"), py::arg("beta_bounds"),
             "Optimizes all angles at once with hollin_minimize (optimizer 'HOLLIN') or scipy's minimize.")
        .def("_optimize_castrel_parameter_interp", &optimize_interp, py::arg("initial_para"),
             py::arg("start_layer") = py::none(), py::arg("gamma_bounds") = py::none(),
             py::arg("beta_bounds") = py::none(),
             "Optimizes layer by layer from start_layer to layer, interpolating the angles between steps.")
        .def("_check_layer_and_generate_initial_para", &check_layer_m, py::arg("layer") = 1,
             py::arg("initial_para") = py::none(),
             "Checks the layer count and returns (initial angles, start layer) for the optimize type.")
        .def("run", &run_m, py::arg("layer") = 1, py::arg("initial_para") = py::none(), py::arg("shots") = -1,
             py::arg("loss_type") = py::none(), py::arg("optimize_type") = py::none(),
             py::arg("optimizer") = py::none(), py::arg("optimizer_option") = py::none(),
             "Optimizes the angles and returns (outcome distribution sorted by descending probability,\n"
             "angles, final loss). Loss options: alpha, temperature, gamma_bounds, beta_bounds.");
}

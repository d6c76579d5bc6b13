// Quadratic functions of binary variables: coefficient tables, evaluation, exhaustive
// search, the value-encoding circuit, and two solvers (adaptive minimum search and the
// approximate-optimization solver).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZIzivedi/hasket_numbers.hpp"
#include "alg/ZIzivedi/hasket/core.hpp"
#include "common/gil.hpp"
#include "common/names.hpp"
#include "common/pyops.hpp"
#include "common/velqor_py.hpp"
#include <pybind11/numpy.h>
#include "velqor/op.hpp"

namespace py = pybind11;
using pyglue::names::def;
using namespace pyglue::pyobj;
using hasket_numbers::finite_coefficients;
using hasket_numbers::search_table;
using hasket_numbers::value_at;

namespace {

// The imported modules and captured objects live here, set once in the module's init function and
// shared by every function below.
struct Modules {
    py::object np, sympy, sdk, builtins;
    py::object self;            // this module, whose names the solvers look up at each call
    py::object function_value;  // QuadraticBinary's function_value, as the class holds it
};

Modules& modules() {
    // The object is never deleted, so its py::object members are never released during static
    // destruction after the interpreter has gone.
    static Modules* m = new Modules();  // lives for the interpreter's lifetime
    return *m;
}

// float(x) without accepting strings: TypeError for None and other non-numbers.
double to_double(py::handle h) {
    const double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// The core's arithmetic with Python numbers.
struct PyOps {
    static py::object add(const py::object& a, const py::object& b) { return pyglue::pyobj::add(a, b); }
    static py::object mul(const py::object& a, const py::object& b) { return pyglue::pyobj::mul(a, b); }
    static py::object from_double(double v) { return py::float_(v); }
    static bool nonzero(const py::object& a) { return compare(a, py::int_(0), Py_NE); }
    static double to_double(const py::object& a) { return ::to_double(a); }
};

using pyglue::pyobj::item;
// quadratic[i][j] is read as two successive indexings, which works for nested lists and for
// two-dimensional NumPy arrays alike.
py::object item(py::handle seq, Py_ssize_t i, Py_ssize_t j) { return item(item(seq, i), j); }

// A list of n Python int zeros, used to fill a missing linear part and each row of a missing
// quadratic part.
py::list int_zeros(Py_ssize_t n) {
    py::list r;
    for (Py_ssize_t k = 0; k < n; ++k) r.append(py::int_(0));
    return r;
}

// ---- reading an expression ----------------------------------------------------------

py::tuple quadratic_func_to_coeff(py::object expr) {
    Modules& mods = modules();
    // nan, oo and zoo would otherwise become generators of the polynomial (variables)
    for (const char* name : {"nan", "zoo", "oo"}) {
        py::object bad = mods.sympy.attr(name);
        // In SymPy, -oo is an object distinct from oo, so it is searched for as well.
        if (truthy(expr.attr("has")(bad)) || (std::string(name) == "oo" && truthy(expr.attr("has")(-bad))))
            velqor::raise(velqor::Err::HasketNotFinite, {std::string(py::str(expr))});
    }
    // Poly takes the expression's free symbols as generators. coeffs()[t] belongs to monoms()[t],
    // and each monomial lists one exponent per generator: x*y**2 over (x, y) gives [1, 2].
    py::object poly = mods.sympy.attr("Poly")(expr);
    py::list monoms = poly.attr("monoms")();
    py::list coeffs = poly.attr("coeffs")();
    py::tuple gens = poly.attr("gens");
    const int n = int(py::len(gens));
    std::vector<std::vector<long long>> exps;
    for (py::handle mon : monoms) exps.push_back(mon.cast<std::vector<long long>>());
    hasket::MonomialReader read;
    // The core reads coefficients and the text of terms through these callbacks. term_text
    // rebuilds a monomial from its exponents, for example x**2*y.
    read.coeff = [&](std::size_t t) { return to_double(coeffs[t]); };
    read.coeff_text = [&](std::size_t t) { return std::string(py::str(coeffs[t])); };
    read.term_text = [&](std::size_t t) {
        py::object term = py::int_(1);
        for (int k = 0; k < n; ++k)
            if (exps[t][k] > 0) term = mul(term, gens[k].attr("__pow__")(py::int_(exps[t][k])));
        return std::string(py::str(term));
    };
    const hasket::Coeffs q = hasket::coeffs_from_monomials(n, exps, read);
    // The quadratic array is n by n and is filled row-major from q.A.
    py::array_t<double> quad({Py_ssize_t(n), Py_ssize_t(n)});
    py::array_t<double> lin(n);
    std::copy(q.A.begin(), q.A.end(), quad.mutable_data());
    std::copy(q.b.begin(), q.b.end(), lin.mutable_data());
    // The constant is returned as a numpy.float64, and the two tables as float arrays.
    return py::make_tuple(quad, lin, mods.np.attr("float64")(q.c));
}

// ---- construction -------------------------------------------------------------------

// Reads the coefficient table of `problem` into self's constant, linear and quadratic.
py::object read_problem(py::object self, py::object problem) {
    Modules& mods = modules();
    py::object quadratic, linear, constant;
    // A SymPy expression is read through Poly and a dict by its three keys; anything else raises
    // HasketInputError. A dict without one of the keys raises KeyError.
    if (py::isinstance(problem, mods.sympy.attr("Basic"))) {
        py::tuple t = quadratic_func_to_coeff(problem);
        quadratic = t[0];
        linear = t[1];
        constant = t[2];
    } else if (PyDict_Check(problem.ptr())) {
        quadratic = problem[py::str("quadratic")];
        linear = problem[py::str("linear")];
        constant = problem[py::str("constant")];
    } else {
        velqor::raise(velqor::Err::HasketInputError);
    }
    // A part given as None is passed as length -1. When missing_parts reports a size of 0 or more
    // for a part, that part becomes zeros of that size, an n by n table of int zeros for
    // quadratic.
    const hasket::MissingParts miss = hasket::missing_parts(quadratic.is_none() ? -1 : (long long)py::len(quadratic),
                                                            linear.is_none() ? -1 : (long long)py::len(linear));
    if (miss.quadratic >= 0) {
        py::list rows;
        for (long long k = 0; k < miss.quadratic; ++k) rows.append(int_zeros(miss.quadratic));
        quadratic = rows;
    }
    if (miss.linear >= 0) linear = int_zeros(miss.linear);
    // The constant is stored exactly as given, without conversion.
    self.attr("constant") = constant;
    self.attr("linear") = linear;
    self.attr("quadratic") = quadratic;
    return py::none();
}

py::object gas_init(py::object self, py::object problem) {
    read_problem(self, problem);
    // The search's default start is the constant term, which is Q at all zeros.
    self.attr("init_value") = self.attr("constant");
    return py::none();
}

// A QuadraticBinary (the module's, at this call) of Q - threshold, sharing self's
// coefficient objects.
py::object shifted(py::object self, py::object threshold) {
    py::dict d;
    d["quadratic"] = self.attr("quadratic");
    d["linear"] = self.attr("linear");
    d["constant"] = sub(self.attr("constant"), threshold);
    // QuadraticBinary is looked up on the module at each call, so a replacement placed there is
    // what gets built.
    return modules().self.attr("QuadraticBinary")(d);
}

// ---- evaluation ---------------------------------------------------------------------

py::object function_value(py::object self, py::object var_array) {
    // NumPy would broadcast a one-entry list over every variable
    py::object linear = self.attr("linear");
    // The length check runs only when both sides have a length; scalars skip it.
    if (py::hasattr(linear, "__len__") && py::hasattr(var_array, "__len__"))
        hasket::check_assignment_length(py::len(linear), py::len(var_array));
    return value_at(self.attr("quadratic"), linear, self.attr("constant"), var_array, false);
}

py::tuple hasketbytraversal(py::object self) {
    py::object quadratic = self.attr("quadratic"), linear = self.attr("linear");
    py::object constant = self.attr("constant");
    // n counts the linear coefficients, so 2^n assignments are searched.
    const std::size_t n = py::len(linear);
    // Every assignment is valued by the object's own function_value: one a subclass or the
    // object replaces is called for each; the class's own is worked in doubles where that is
    // exact, else called for each in the coefficients' own arithmetic.
    py::object value_of = self.attr("function_value");
    const bool own = PyMethod_Check(value_of.ptr()) &&
                     PyMethod_GET_FUNCTION(value_of.ptr()) == modules().function_value.ptr() &&
                     PyMethod_GET_SELF(value_of.ptr()) == self.ptr();
    // search_table returns nullopt for tables that doubles would not value exactly, and those go
    // to the per-assignment path.
    const std::optional<hasket::Coeffs> table = own ? search_table(quadratic, linear, constant, n) : std::nullopt;
    py::object minimum = modules().np.attr("inf");
    std::vector<std::uint64_t> found;
    if (table) {
        hasket::Traversal st;
        {
            // The GIL is released while the compiled traversal runs; it works only on the C++
            // table.
            pyglue::released unlocked;
            st = hasket::traverse_all(*table);
        }
        found = std::move(st.hits);
    } else {
        // The fallback values each assignment index through value_of. It keeps the least value in
        // the host's own comparisons, starting from numpy's inf.
        found = hasket::minimise_all(
            n, minimum,
            [&](std::uint64_t i) { return value_of(py::cast(hasket::assignment_bits(i, int(n)))); },
            [](const py::object& a, const py::object& b) { return compare_as_written(a, b, Py_LT); },
            [](const py::object& a, const py::object& b) { return compare_as_written(a, b, Py_EQ); });
    }
    py::list hits;
    std::size_t k = 0;
    for (std::uint64_t i : found) {
        // The running counter lets signals_checked respond to Ctrl-C while a long list of hits is
        // converted.
        pyglue::signals_checked(k++);
        hits.append(py::cast(hasket::assignment_bits(i, int(n))));
    }
    if (table && !found.empty()) minimum = value_of(hits[0]);  // the value in the coefficients' own types
    return py::make_tuple(hits, minimum);
}

// ---- register sizes and the value-encoding circuit ---------------------------------

py::list query_qnumber(py::object self) {
    py::object quadratic = self.attr("quadratic"), linear = self.attr("linear");
    py::object constant = self.attr("constant");
    const std::size_t n_lin = py::len(linear), n_quad = py::len(quadratic);
    // finite_coefficients raises on NaN or infinite coefficients before any size is computed.
    const auto sizes = hasket::register_sizes(n_lin, n_quad, finite_coefficients(quadratic, linear, constant));
    py::list r;
    r.append(py::int_(sizes.first));
    r.append(py::int_(sizes.second));
    return r;
}

using Qubits = std::vector<velqor::QubitRef>;

Qubits refs(py::handle reg, Py_ssize_t len) {  // len(reg), read by the caller
    Qubits r;
    r.reserve(static_cast<std::size_t>(len));
    for (Py_ssize_t i = 0; i < len; ++i) r.push_back(pyglue::qubit_ref(item(reg, i)));
    return r;
}

std::vector<hasket::Term> terms_of(py::object self, const Qubits& key) {
    py::object quadratic = self.attr("quadratic"), linear = self.attr("linear");
    py::object constant = self.attr("constant");  // a part set to None reads as zeros
    // A part set to None contributes nothing, and py::int_(0) seeds the sums. Coefficients are
    // fetched through the lambdas only when the core asks for them.
    return hasket::encoding_terms<py::object, PyOps>(
        constant, !linear.is_none(), [&](int i) { return item(linear, i); }, !quadratic.is_none(),
        [&](int i, int j) { return item(quadratic, i, j); }, py::int_(0), key);
}

velqor::QCircuit cir(py::object self, py::object q_key, py::object q_res) {
    const Py_ssize_t n = py::len(q_key), m = py::len(q_res);
    // m = len(q_res) is the width of the register, so values are written mod 2^m.
    const Qubits key = refs(q_key, n), res = refs(q_res, m);
    return hasket::value_encoding_circuit(res, terms_of(self, key));
}

// ---- module-level private functions -------------------------------------------------

struct IntOps {
    static bool nonzero(const py::object& t) { return compare(t, py::int_(0), Py_NE); }
    static py::object mod2(const py::object& t) { return steal_or_throw(PyNumber_Remainder(t.ptr(), py::int_(2).ptr())); }
    static py::object shift(const py::object& t) { return steal_or_throw(PyNumber_Rshift(t.ptr(), py::int_(1).ptr())); }
};

py::list bit_to_list(py::object t, py::object n) {
    // n is read with index rules; t = 6 with n = 4 gives [0, 1, 1, 0].
    const Py_ssize_t len = steal_or_throw(PyNumber_Index(n.ptr())).cast<Py_ssize_t>();
    py::list res;
    for (py::object& d : hasket::binary_digits<py::object, IntOps>(t, len, py::int_(0))) res.append(d);
    return res;
}

py::list get_index(py::object lst, py::object value) {
    py::list r;
    for (long long k : hasket::positions_where(lst, [&](py::handle v) { return compare_as_written(v, value, Py_EQ); }))
        r.append(py::int_(k));
    return r;
}

py::object pre_init_select(py::object quadratic, py::object linear, py::object constant) {
    const int n = int(py::len(quadratic));
    std::vector<py::object> lin;
    // The linear part is read only when quadratic is non-empty.
    if (n > 0)
        for (py::handle v : linear) lin.push_back(py::reinterpret_borrow<py::object>(v));
    // With n = 2, c = 1, b = [2, 2], a zero diagonal and A[0][1] = 4, m = 1/2 gives 1 + 2 + 0 + 1
    // = 4.
    return hasket::start_value<py::object, PyOps>(constant, lin, n,
                                                  [&](int i, int j) { return item(quadratic, i, j); });
}

// ---- adaptive-search solver ---------------------------------------------------------

py::object flip_oracle_function(py::object self, py::object q_index_value, py::object current_min) {
    py::object n = py::int_(py::len(self.attr("quadratic")));
    // The first n qubits hold the variables and the rest hold the value.
    py::object q_index = item(q_index_value, slice(py::none(), n));
    py::object q_value = item(q_index_value, slice(n, py::none()));
    // In two's complement, Q(x) - current_min has its top bit set exactly where Q(x) <
    // current_min.
    py::object q = shifted(self, current_min);
    const Py_ssize_t m = py::len(q_value);
    // An empty value register is refused before any circuit is built.
    if (m == 0) velqor::raise(velqor::Err::HasketEmptyValueRegister);
    // The encoding circuit comes from the shifted object's cir method, called through the callback
    // that sign_flip_oracle receives.
    return py::cast(hasket::sign_flip_oracle(refs(q_value, m), [&] {
        return q.attr("cir")(q_index, q_value).cast<velqor::QCircuit>();
    }));
}

py::object n_value_function(py::object self, py::object current_min) {
    // Index 1 of query_qnumber's [n_key, n_res] is the value width for Q - current_min.
    return shifted(self, current_min).attr("query_qnumber")()[py::int_(1)];
}

py::object value_function(py::object self, py::object var_array) {
    py::list x;
    py::object int_ = modules().builtins.attr("int");
    for (py::handle ch : var_array) x.append(int_(ch));
    // The measured key lists x_0 last, so it is reversed: "110" becomes [0, 1, 1].
    if (PyList_Reverse(x.ptr()) != 0) throw py::error_already_set();
    return value_at(self.attr("quadratic"), self.attr("linear"), self.attr("constant"), x, true);
}

py::object gas_run(py::object self, py::object continue_times, py::object init_value, py::object process_show) {
    Py_ssize_t n = py::len(self.attr("quadratic"));
    // A coefficient that is not finite is refused before any search (the search checks its start).
    finite_coefficients(self.attr("quadratic"), self.attr("linear"), self.attr("constant"));
    // A start that is no real number (text, a complex, a symbol) is refused by name, and so is an
    // infinite one, which shifts the constant to an infinity. One that is no float otherwise (a
    // signalling NaN, an int past a double) is the search's to take or refuse; any other error
    // of its conversion (KeyboardInterrupt) passes.
    if (!init_value.is_none()) {
        // NumPy complex scalars are caught by type, so they are refused by name whatever their
        // float conversion does.
        const bool is_complex = PyComplex_Check(init_value.ptr()) ||
                                PyObject_IsInstance(init_value.ptr(), modules().np.attr("complexfloating").ptr()) == 1;
        const double d = is_complex ? 0.0 : PyFloat_AsDouble(init_value.ptr());
        // A TypeError from the conversion means no real number, and it is turned into NotRealType
        // naming the type.
        if (is_complex || (d == -1.0 && PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_TypeError))) {
            PyErr_Clear();
            velqor::raise(velqor::Err::NotRealType, {std::string("init_value"), type_name(init_value)});
        }
        if (d == -1.0 && PyErr_Occurred())
            pyglue::pyobj::clear_error_if({PyExc_ValueError, PyExc_OverflowError});
        else if (std::isinf(d) && compare(init_value, py::float_(d), Py_EQ))
            velqor::raise(velqor::Err::HasketStartNotFinite, {std::string(py::str(init_value))});
    }
    py::object start = init_value.is_none() ? self.attr("constant") : init_value;
    // selwin is looked up at call time. The oracle and both value functions are passed as bound
    // attributes of self, so overrides are used.
    py::object search = modules().self.attr("selwin").attr("SelwinAdaptiveSearch")(
        py::arg("init_value") = start, py::arg("n_index") = n,
        py::arg("oracle_circuit") = self.attr("_flip_oracle_function"));
    return search.attr("run")(py::arg("continue_times") = continue_times,
                              py::arg("n_value_function") = self.attr("_n_value_function"),
                              py::arg("value_function") = self.attr("_value_function"),
                              py::arg("process_show") = process_show);
}

// ---- approximate-optimization solver ------------------------------------------------

py::object castrel_run(py::object self, py::object layer, py::object optimizer, py::object optimizer_option) {
    Modules& mods = modules();
    py::object quadratic = self.attr("quadratic"), linear = self.attr("linear");
    py::object constant = self.attr("constant");
    const Py_ssize_t n = py::len(quadratic);
    py::object Pauli = mods.sdk.attr("PauliOperator");
    py::object castrel = mods.self.attr("castrel");
    py::object p_1 = castrel.attr("p_1");

    // Both sums start from an identity PauliOperator scaled by 0, so a problem with no terms still
    // yields an operator.
    py::object lin_zero = mul(Pauli(1), py::int_(0)), quad_zero = mul(Pauli(1), py::int_(0));
    // Each variable k enters through castrel's p_1(k), and the constant becomes Pauli(constant).
    py::object cost = hasket::cost_operator<py::object, PyOps>(
        int(n), [&](int i) { return item(linear, i); }, [&](int i, int j) { return item(quadratic, i, j); },
        lin_zero, quad_zero, [&](int k) { return py::object(p_1(k)); },
        [&] { return py::object(Pauli(constant)); });
    py::object solver = castrel.attr("CASTREL")(py::arg("problem") = cost);
    py::object result = solver.attr("run")(py::arg("layer") = layer, py::arg("loss_type") = "default",
                                           py::arg("optimize_type") = "default",
                                           py::arg("optimizer") = optimizer,
                                           py::arg("optimizer_option") = optimizer_option);
    // Item 0 of the solver's result is the outcome distribution returned to the caller.
    return result[py::int_(0)];
}

}  // namespace

PYBIND11_MODULE(hasket, m) {
    py::module_ vr = pyglue::sdk();
    py::module_ typing = py::module_::import("typing");
    m.attr("Union") = typing.attr("Union");
    m.attr("Optional") = typing.attr("Optional");
    m.attr("List") = typing.attr("List");
    Modules& mods = modules();
    mods.builtins = py::module_::import("builtins");
    mods.np = py::module_::import("numpy");
    // The NumPy number types are registered before any table is read, since value_at and
    // search_table work by those types.
    hasket_numbers::read_number_types(mods.np);
    m.attr("np") = mods.np;
    mods.sdk = py::module_::import("pyvelqor");
    m.attr("vr") = mods.sdk;
    mods.sympy = py::module_::import("sympy");
    m.attr("sp") = mods.sympy;
    // Storing the module itself lets shifted, gas_run and castrel_run find QuadraticBinary, selwin
    // and castrel at call time.
    mods.self = m;
    m.attr("selwin") = py::module_::import("pyvelqor_alg.ZIzivedi.selwin");
    m.attr("castrel") = py::module_::import("pyvelqor_alg.CASTREL.castrel");

    def(m, "_quadratic_func_to_coeff", &quadratic_func_to_coeff, py::arg("quadratic_func"), py::pos_only(),
        "(quadratic, linear, constant) of a SymPy expression over binary variables, variables in the "
        "order of the polynomial's generators: quadratic[i][j] (i < j) the coefficient of x_i*x_j, "
        "linear[i] that of x_i (powers of a variable reduce to the variable). A term of degree three "
        "or more raises ValueError.");

    py::object QB = make_class(m, "QuadraticBinary",
                               "Q(x) = sum_ij A[i][j] x_i x_j + sum_i b[i] x_i + c over binary variables, held as the "
                               "attributes quadratic (A), linear (b) and constant (c).");
    add_method(QB, "__init__", &read_problem, py::arg("problem"),
               "From a SymPy expression, or from a dict with the keys 'quadratic', 'linear' and 'constant' "
               "(objects kept as given; a part given as None becomes zeros).");
    add_method(QB, "query_qnumber", &query_qnumber,
               "[n_key, n_res]: the variable-register size (at least 1) and a value-register width that "
               "holds every value of the function in two's complement (at least 2). A coefficient that is\n"
               "not finite (NaN or infinite) is refused with ValueError naming it.");
    add_method(QB, "cir", &cir, py::arg("q_key"), py::arg("q_res"),
               "Circuit writing Q(x) mod 2^m into q_res (m qubits, element 0 least significant, two's "
               "complement) for every basis state x of q_key.");
    add_method(QB, "function_value", &function_value, py::arg("var_array"),
               "Q(x) for the assignment var_array (entry i is x_i), in the coefficients' own arithmetic:\n"
               "NumPy's own value and type wherever NumPy's sums hold it. Where a sum or product that NumPy\n"
               "forms in a fixed-width integer type would wrap, or NumPy cannot hold an int, that integer\n"
               "is worked exactly and meets what follows as NumPy would meet it in its type. While only\n"
               "integers follow, the value is exact: in NumPy's type where that holds it, else the host's\n"
               "int. Where the integer meets a float (a float coefficient, or the float64 NumPy makes of an\n"
               "int32 and a uint64), it becomes a float of that type (a double where that type cannot hold\n"
               "it), and the value carries the rounding of NumPy's float sums from there:\n"
               "[[np.int32(255), -2**62], [0, 2**62]] at [np.uint64(1), np.uint64(1)] gives 0.0, where the\n"
               "exact value is 255.");
    // The raw function is taken from the class __dict__ instead of a bound method, so
    // hasketbytraversal can compare it with PyMethod_GET_FUNCTION of self's bound function_value.
    mods.function_value = QB.attr("__dict__")["function_value"];
    add_method(QB, "hasketbytraversal", &hasketbytraversal,
               "(all minimising bit lists in ascending order, minimum) by evaluating every assignment, each\n"
               "valued exactly as function_value values it. A coefficient that is not finite (NaN or\n"
               "infinite), or no number, is refused with an error naming it before any assignment is\n"
               "evaluated.\n\n"
               "A table of floats (the host's, NumPy's float64 and float32) and integers (the host's, and\n"
               "NumPy's of every width, signed or not, and bool_) whose integer magnitudes sum to at most\n"
               "2**53 is searched in compiled code: milliseconds for 16 variables, under a second for 22.\n"
               "Other tables are valued through function_value one assignment at a time: about a thousand\n"
               "times slower for Decimal, NumPy's float16 and longdouble, integers past 2**53, floats beside\n"
               "integers too large for their NumPy types, and from Python 3.12 on a linear part held as an\n"
               "object array of the host's floats (whose sum the host compensates): some 3 to 5 seconds for\n"
               "16 variables; and about ten thousand times slower for Fraction and SymPy numbers: 40 to 75\n"
               "seconds for 16 variables.");

    def(m, "_bit_to_list", &bit_to_list, py::arg("t"), py::arg("n"),
        "The n binary digits of t, most significant first.");
    def(m, "_get_index", &get_index, py::arg("lst"), py::arg("item"),
        "Positions k, ascending, where lst[k] == item.");
    def(m, "_pre_init_select", &pre_init_select, py::arg("quadratic"), py::arg("linear"), py::arg("constant"),
        "c + m*sum(b) + m*sum(diag A) + m^2*sum(A[i][j], i < j) with m = 1/len(quadratic).");

    py::object GAS = make_class(m, "HASKET_GAS_trevane",
                                "Minimises a quadratic binary function by adaptive amplitude-amplification minimum "
                                "search.",
                                py::make_tuple(QB));
    add_method(GAS, "__init__", &gas_init, py::arg("problem"),
               "From a SymPy expression or a coefficient table, as QuadraticBinary; init_value is the constant term.");
    add_method(GAS, "_flip_oracle_function", &flip_oracle_function, py::arg("q_index_value"), py::arg("current_min"),
               "Oracle: encodes Q(x) - current_min, flips the phase on the sign qubit, then uncomputes.");
    add_method(GAS, "_n_value_function", &n_value_function, py::arg("current_min"),
               "Value-register width for Q(x) - current_min.");
    add_method(GAS, "_value_function", &value_function, py::arg("var_array"),
               "Q of a measured key (x_0 the rightmost character).");
    add_method(GAS, "run", &gas_run, py::arg("continue_times") = 5, py::arg("init_value") = py::none(),
               py::arg("process_show") = false,
               "(list of minimising bit lists, minimum) found by the adaptive search, starting from\n"
               "init_value (default: the constant term, Q at all zeros). Before any search, a coefficient\n"
               "that is not finite, or no number, is refused with an error naming it, and so is an\n"
               "init_value that is infinite or not a number (NaN).\n\n"
               "The search is randomised and can stop above the minimum: it ends once continue_times\n"
               "searches in a row measure no key whose value lies below the current threshold. A search\n"
               "applies r amplification rounds and measures once; r is 1 in the first four searches from the\n"
               "start and from each improvement, and always with at most three variables. With a fraction s\n"
               "of the 2^n keys marked (with integer coefficients, the keys below the threshold), one round\n"
               "measures a marked key with probability s*(3 - 4s)^2: less than s when s > 1/2, and 0 when\n"
               "s = 3/4. So with integer coefficients on two variables whose three keys other than 00 lie\n"
               "below the constant term (every coefficient negative, say), run returns ([[0, 0]], the\n"
               "constant term) every time; on three variables, likewise when six of the eight keys lie below\n"
               "the start. A start below more of the keys (init_value), or with four variables or more a\n"
               "larger continue_times, makes a stop above the minimum less likely.");

    py::object HC = make_class(m, "HASKET_CASTREL",
                               "Minimises a quadratic binary function with the approximate-optimization solver.",
                               py::make_tuple(QB));
    add_method(HC, "__init__", &read_problem, py::arg("problem"),
               "From a SymPy expression or a coefficient table, as QuadraticBinary.");
    add_method(HC, "run", &castrel_run, py::arg("layer") = py::none(), py::arg("optimizer") = "SLSQP",
               py::arg("optimizer_option") = py::none(),
               "Outcome distribution {bit string: probability} of the optimized circuit, most probable "
               "first; character i of a key is x_i.");
}

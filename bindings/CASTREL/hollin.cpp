// Bounded simultaneous-perturbation stochastic minimizer.
#include <pybind11/numpy.h>

#include <string>
#include <vector>

#include "alg/CASTREL/hollin/spsa.hpp"
#include "common/names.hpp"
#include "common/real_array.hpp"
#include "common/velqor_py.hpp"

namespace py = pybind11;
using pyglue::names::def;

namespace {

// Python caches imported modules, so each call after the first only looks numpy up again;
// hollin_minimize calls it once more for numpy.random.choice.
py::module_ np() { return py::module_::import("numpy"); }

// Copies the values into a new 1-D float64 array, so later changes on either side do not affect
// the other.
py::array_t<double> to_array(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// The bounds sequence as a box for d variables; an inactive box (after the warning) when empty.
hollin::Box box_of(long long d, py::handle bounds) {
    const auto arr = pyglue::real::as_real(bounds, "bounds");
    // The emptiness test comes before the shape check, so an empty input of any depth counts as
    // "no bounds". It prints a notice instead of raising and returns a default Box.
    if (arr.ndim() > 0 && arr.shape(0) == 0) {
        py::module_::import("builtins").attr("print")(velqor::message(velqor::Err::HollinEmptyBounds));
        return {};
    }
    // Anything else must be an (m, 2) table: column 0 holds the lower limits and column 1 the
    // upper ones.
    if (arr.ndim() != 2 || arr.shape(1) != 2) velqor::raise(velqor::Err::HollinBoundsShape);
    std::vector<double> lower, upper;
    for (py::ssize_t i = 0; i < arr.shape(0); ++i) {
        lower.push_back(arr.at(i, 0));
        upper.push_back(arr.at(i, 1));
    }
    return hollin::bounds_box(d, lower, upper);
}

// Bounds table of d rows, or None for no bounds.
py::object check_bounds(py::handle d, py::handle bounds) {
    const hollin::Box b = box_of(pyglue::integer_arg(d, "d"), bounds);
    // An inactive box becomes None, which _jail_inside then treats as "return x unchanged".
    if (!b.active) return py::none();
    // The row count comes from the box that bounds_box built, not from the number of input rows.
    py::array_t<double> t({py::ssize_t(b.lo.size()), py::ssize_t(2)});
    for (std::size_t i = 0; i < b.lo.size(); ++i) {
        t.mutable_at(i, 0) = b.lo[i];
        t.mutable_at(i, 1) = b.hi[i];
    }
    return std::move(t);
}

py::object jail_inside(py::object x, py::handle bounds) {
    if (bounds.is_none()) return x;
    py::object b = py::reinterpret_borrow<py::object>(bounds);
    // This slice is the Python ":", so b[:, 0] and b[:, 1] are the lower and upper columns passed
    // to numpy.clip.
    py::object all = py::slice(py::none(), py::none(), py::none());
    return np().attr("clip")(x, b[py::make_tuple(all, 0)], b[py::make_tuple(all, 1)]);
}

// A number read as a real number; TypeError naming it otherwise.
double to_real(py::handle v, const char* name) {
    // PyFloat_AsDouble signals failure by returning -1.0 with an error set. A genuine -1.0 has no
    // pending error, so both conditions are needed.
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        // Only a TypeError is translated. Any other error, such as one raised inside a __float__
        // method, propagates unchanged.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        // With a null name, the failing value is reported as the objective's return value rather
        // than as a named setting.
        if (name) velqor::raise(velqor::Err::NotRealType, {name, Py_TYPE(v.ptr())->tp_name});
        velqor::raise(velqor::Err::HollinObjectiveNotReal, {Py_TYPE(v.ptr())->tp_name});
    }
    return d;
}

py::array_t<double> hollin_minimize(py::object func, py::object x0, py::object args, py::object tol,
                                    py::object bounds, py::object callback, py::kwargs options) {
    const auto option = [&](const char* key, py::object dflt) {
        return options.contains(key) ? py::reinterpret_borrow<py::object>(options[key]) : dflt;
    };
    py::object a = option("a", py::float_(1.0)), c = option("c", py::float_(1.0));
    py::object alpha = option("alpha", py::float_(0.602)), gamma = option("gamma", py::float_(0.101));
    py::object A = option("A", py::int_(10)), maxiter = option("maxiter", py::int_(100));
    const py::float_ floor_value(1e-8);
    // The comparison uses Python's <, so it runs before any conversion to double. Zero and
    // negative values are rejected, while maxiter is not checked here.
    for (py::object* v : {&a, &c, &A, &alpha, &gamma})
        if (*v < floor_value) velqor::raise(velqor::Err::HollinTooSmall, {std::string(py::str(*v))});
    const hollin::Gains gains{to_real(a, "a"), to_real(c, "c"), to_real(alpha, "alpha"), to_real(gamma, "gamma"),
                              to_real(A, "A")};
    // tol stays 0.0 unless a tol was supplied.
    hollin::Stop stop{to_real(maxiter, "maxiter"), !tol.is_none(), 0.0};
    if (stop.use_tol) stop.tol = to_real(tol, "tol");
    hollin::check_settings(gains, stop, py::str(maxiter));

    // n comes from len(x0). A nested x0 such as [[1, 2], [3, 4]] gives n = 2 but 4 values, and the
    // size check below raises.
    const std::size_t n = py::len(x0);
    const hollin::Box box = bounds.is_none() ? hollin::Box{} : box_of((long long)n, bounds);
    const auto start = pyglue::real::as_real(x0, "x0");
    if (std::size_t(start.size()) != n) velqor::raise(velqor::Err::HollinX0Shape);

    py::tuple extra = py::tuple(args);
    py::object choice = np().attr("random").attr("choice");
    py::list signs;
    signs.append(-1);
    signs.append(1);
    hollin::Hooks hooks;
    // Both lambdas capture locals by reference, so they are only valid during the minimize call
    // below.
    hooks.signs = [&](std::size_t size) {
        // forcecast with c_style guarantees a contiguous int64 buffer, whatever integer type numpy
        // returns.
        py::array_t<long long, py::array::c_style | py::array::forcecast> delta = choice(signs, py::arg("size") = size);
        return std::vector<int>(delta.data(), delta.data() + delta.size());
    };
    hooks.objective = [&](const std::vector<double>& x) -> double {
        // A fresh (x, *args) tuple is built for every evaluation, with x as a new array each time.
        py::tuple call_args(1 + extra.size());
        call_args[0] = to_array(x);
        for (std::size_t i = 0; i < extra.size(); ++i) call_args[i + 1] = extra[i];
        return to_real(func(*call_args), nullptr);
    };
    // Without a callback, hooks.callback is left empty.
    if (!callback.is_none()) hooks.callback = [&](const std::vector<double>& x) { callback(to_array(x)); };
    // The n start values are copied out of the converted x0, and the final iterate is returned as
    // a new array.
    return to_array(hollin::minimize({start.data(), start.data() + n}, box, gains, stop, hooks));
}

}  // namespace

PYBIND11_MODULE(hollin, m) {
    pyglue::sdk();  // the shared error translator (TypeError and the others)
    m.doc() = "Simultaneous-perturbation stochastic approximation with gain sequences and optional bounds.";
    // numpy is exposed as the module attribute np.
    m.attr("np") = np();
    def(m, "_check_bounds", &check_bounds, py::arg("d"), py::arg("bounds"),
        "Validates (lower, upper) pairs for d variables; returns a d-row table, or None for empty bounds.");
    def(m, "_jail_inside", &jail_inside, py::arg("x"), py::arg("bounds"),
        "x clipped into the bounds table, or x itself when bounds is None.");
    def(m, "hollin_minimize", &hollin_minimize, py::arg("func"), py::arg("x0"), py::arg("args") = py::tuple(),
        py::arg("tol") = py::none(), py::arg("bounds") = py::none(), py::arg("callback") = py::none(),
        "Minimizes func(x, *args) by simultaneous perturbation and returns the last iterate.\n\n"
        "Options: a (1.0), c (1.0), alpha (0.602), gamma (0.101), A (10), maxiter (100). Each iteration\n"
        "evaluates func at x + c_k*delta and x - c_k*delta for a random +-1 vector delta drawn from\n"
        "numpy's global generator, then steps by a_k times the estimated gradient. bounds: None, one\n"
        "(lower, upper) pair for every variable, or one pair per variable; tol stops when\n"
        "|grad| / n < tol; callback(x) is called after every iteration.\n\n"
        "Raises ValueError for a NaN or infinite setting, NaN in x0 or bounds (an infinite x0 only\n"
        "where bounds clip it), and when func returns NaN or an infinity.");
}

// Bounded simultaneous-perturbation stochastic minimizer.
#include <pybind11/numpy.h>

#include <cmath>
#include <string>
#include <vector>

#include "alg/CASTREL/hollin/messages.hpp"
#include "alg/CASTREL/hollin/spsa.hpp"
#include "common/velqor_py.hpp"

namespace py = pybind11;

namespace {

py::module_ np() { return py::module_::import("numpy"); }

py::array_t<double> to_array(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    double* p = a.mutable_data();
    for (std::size_t i = 0; i < v.size(); ++i) p[i] = v[i];
    return a;
}

std::vector<double> to_vector(py::handle x) {
    py::array_t<double, py::array::c_style | py::array::forcecast> a =
        np().attr("asarray")(x, py::arg("dtype") = "float64").attr("ravel")();
    return std::vector<double>(a.data(), a.data() + a.size());
}

// Bounds table of d rows, or None for no bounds.
py::object check_bounds(py::handle d_obj, py::handle bounds) {
    py::module_ numpy = np();
    py::object arr = numpy.attr("asarray")(bounds, py::arg("dtype") = "float64");
    const py::ssize_t m = py::len(arr);
    if (m == 0) {
        py::module_::import("builtins").attr("print")(hollin::msg::kEmptyBounds);
        return py::none();
    }
    if (arr.attr("ndim").cast<int>() != 2 || arr.attr("shape").cast<py::tuple>()[1].cast<py::ssize_t>() != 2)
        throw velqor::ValueError(hollin::msg::kBoundsShape);
    py::object lower = arr[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
    py::object upper = arr[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
    if (py::bool_(numpy.attr("any")(lower.attr("__gt__")(upper))))
        throw velqor::ValueError(hollin::msg::kInvertedBounds);
    const py::ssize_t d = d_obj.cast<py::ssize_t>();
    if (m >= 2 && m != d)
        throw velqor::IndexError(hollin::msg::kBoundsDimension);
    if (m == 1) return numpy.attr("repeat")(arr, d, py::arg("axis") = 0);
    return arr;
}

py::object jail_inside(py::object x, py::handle bounds) {
    if (bounds.is_none()) return x;
    py::object b = py::reinterpret_borrow<py::object>(bounds);
    py::object all = py::slice(py::none(), py::none(), py::none());
    return np().attr("clip")(x, b[py::make_tuple(all, 0)], b[py::make_tuple(all, 1)]);
}

// An option or argument read as a real number; TypeError naming it otherwise.
double real(py::handle v, const char* name) {
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        velqor::raise(velqor::Err::NotRealType, {name, Py_TYPE(v.ptr())->tp_name});
    }
    return d;
}

py::object option(const py::dict& opts, const char* key, py::object dflt) {
    return opts.contains(key) ? py::reinterpret_borrow<py::object>(opts[key]) : dflt;
}

py::array_t<double> hollin_minimize(py::object func, py::object x0, py::object args, py::object tol,
                                    py::object bounds, py::object callback, py::kwargs options) {
    py::dict opts = options;
    py::object a = option(opts, "a", py::float_(1.0));
    py::object c = option(opts, "c", py::float_(1.0));
    py::object alpha = option(opts, "alpha", py::float_(0.602));
    py::object gamma = option(opts, "gamma", py::float_(0.101));
    py::object A = option(opts, "A", py::int_(10));
    py::object maxiter = option(opts, "maxiter", py::int_(100));
    const py::float_ floor_value(1e-8);
    for (py::object* v : {&a, &c, &A, &alpha, &gamma})
        if (*v < floor_value)
            throw velqor::ValueError(hollin::msg::kTooSmall + std::string(py::str(*v)));

    hollin::Gains gains;
    gains.a = real(a, "a");
    gains.c = real(c, "c");
    gains.A = real(A, "A");
    gains.alpha = real(alpha, "alpha");
    gains.gamma = real(gamma, "gamma");
    hollin::Stop stop;
    stop.maxiter = real(maxiter, "maxiter");
    stop.use_tol = !tol.is_none();
    stop.tol = stop.use_tol ? real(tol, "tol") : 0.0;
    // without a finite iteration limit (and no tol to end it) the loop would never stop
    if (std::isnan(stop.maxiter) || (std::isinf(stop.maxiter) && !stop.use_tol))
        throw velqor::ValueError(hollin::msg::kMaxiterEndless + std::string(py::str(maxiter)));

    const std::size_t n = py::len(x0);
    hollin::Box box;
    if (!bounds.is_none()) {
        py::object table = check_bounds(py::int_(n), bounds);
        if (!table.is_none()) {
            py::object all = py::slice(py::none(), py::none(), py::none());
            box.active = true;
            box.lo = to_vector(table[py::make_tuple(all, 0)]);
            box.hi = to_vector(table[py::make_tuple(all, 1)]);
        }
    }
    const std::vector<double> start = to_vector(x0);
    if (start.size() != n) throw velqor::ValueError(hollin::msg::kX0Shape);

    py::tuple extra = py::tuple(args);
    py::object random = np().attr("random");
    py::list signs;
    signs.append(-1);
    signs.append(1);

    hollin::Hooks hooks;
    hooks.signs = [&](std::size_t size) {
        py::array_t<long long, py::array::c_style | py::array::forcecast> delta =
            random.attr("choice")(signs, py::arg("size") = size);
        return std::vector<int>(delta.data(), delta.data() + delta.size());
    };
    hooks.objective = [&](const std::vector<double>& x) -> double {
        py::tuple call_args(1 + extra.size());
        call_args[0] = to_array(x);
        for (std::size_t i = 0; i < extra.size(); ++i) call_args[i + 1] = extra[i];
        py::object y = func(*call_args);
        const double v = PyFloat_AsDouble(y.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
            throw velqor::TypeError(hollin::msg::kObjectiveNotReal + std::string(Py_TYPE(y.ptr())->tp_name));
        }
        return v;
    };
    if (!callback.is_none()) hooks.callback = [&](const std::vector<double>& x) { callback(to_array(x)); };

    const std::vector<double> x = hollin::minimize(start, box, gains, stop, hooks);
    return to_array(x);
}

}  // namespace

PYBIND11_MODULE(hollin, m) {
    m.doc() = "Simultaneous-perturbation stochastic approximation with gain sequences and optional bounds.";
    m.attr("np") = np();
    m.def("_check_bounds", &check_bounds, py::arg("d"), py::arg("bounds"),
          "Validates (lower, upper) pairs for d variables; returns a d-row table, or None for empty bounds.");
    m.def("_jail_inside", &jail_inside, py::arg("x"), py::arg("bounds"),
          "x clipped into the bounds table, or x itself when bounds is None.");
    m.def("hollin_minimize", &hollin_minimize, py::arg("func"), py::arg("x0"), py::arg("args") = py::tuple(),
          py::arg("tol") = py::none(), py::arg("bounds") = py::none(), py::arg("callback") = py::none(),
          "Minimizes func(x, *args) by simultaneous perturbation and returns the last iterate.\n\n"
          "Options: a (1.0), c (1.0), alpha (0.602), gamma (0.101), A (10), maxiter (100). Each iteration\n"
          "evaluates func at x + c_k*delta and x - c_k*delta for a random +-1 vector delta drawn from\n"
          "numpy's global generator, then steps by a_k times the estimated gradient. bounds: None, one\n"
          "(lower, upper) pair for every variable, or one pair per variable; tol stops when\n"
          "|grad| / n < tol; callback(x) is called after every iteration.");
}

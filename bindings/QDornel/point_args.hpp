// Argument conversion and output shared by the point operations' modules.
#pragma once
#include <Python.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QDornel/modarith_py.hpp"
#include "common/pyops.hpp"
#include "alg/QDornel/nuvett/nuvett.hpp"
#include "alg/QDornel/tarvish/frame.hpp"
#include "velqor/errors.hpp"
#include "alg/QDornel/tarvish/tarvish.hpp"

namespace point_args {

namespace py = pybind11;
namespace pyobj = pyglue::pyobj;

// A value as the circuits use it (its residue modulo p, when it is an integer) and
// as it is printed.
struct Coef {
    long long residue = 0;
    std::string text;
    bool integral = true;  // false: a float, printed truncated, that no circuit can take
    std::string type;      // its type name, for the error
};
struct Point {
    Coef x, y;
};

inline py::object as_int(py::handle v, const std::string& name) {
    PyObject* r = PyNumber_Index(v.ptr());
    if (!r) {
        pyobj::clear_error_if({PyExc_TypeError});
        velqor::raise(velqor::Err::TarvishNotInteger, {name, pyobj::type_name(v)});
    }
    return py::reinterpret_steal<py::object>(r);
}

// The prime: an integer. ValueError for p <= 1 (the host's "math domain error"
// for p <= 0); MemoryError beyond 64 bits, whose inverse tables cannot exist.
inline long long prime(py::handle p, int registers) {
    py::object v = as_int(p, "p");
    int overflow = 0;
    const long long pp = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (pp == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0) velqor::raise(velqor::Err::HostMathDomain);
    if (overflow > 0) {
        const long long n = py::module_::import("math").attr("ceil")(
            py::module_::import("math").attr("log2")(v)).cast<long long>();
        nuvett::check_size(int(std::min<long long>(n, 64)));
    }
    tarvish::register_width(pp);
    return pp;
}

// A coefficient or coordinate: an integer, reduced modulo p, or a float, kept
// only as its printed text (truncated toward zero). TypeError for anything else.
inline Coef coefficient(py::handle v, long long p, const std::string& name) {
    PyObject* r = PyNumber_Index(v.ptr());
    if (!r) {
        pyobj::clear_error_if({PyExc_TypeError});
        if (!PyFloat_Check(v.ptr())) velqor::raise(velqor::Err::TarvishNotInteger, {name, pyobj::type_name(v)});
        Coef c;
        c.text = py::str(pyobj::steal_or_throw(PyNumber_Long(v.ptr())));
        c.integral = false;
        c.type = pyobj::type_name(v);
        return c;
    }
    py::object iv = py::reinterpret_steal<py::object>(r);
    py::object m = pyobj::steal_or_throw(PyNumber_Remainder(iv.ptr(), py::int_(p).ptr()));
    return {m.cast<long long>(), py::str(iv), true, {}};
}

// The error for a float where a circuit needs an integer.
inline std::exception_ptr not_integer(const Coef& c, const std::string& name) {
    return velqor::error_ptr(velqor::Err::TarvishNotInteger, {name, c.type});
}

// Decimal text of b: an integer, or a float truncated toward zero.
inline std::string printed(py::handle v, const std::string& name) {
    PyObject* r = PyNumber_Index(v.ptr());
    if (r) return py::str(py::reinterpret_steal<py::object>(r));
    pyobj::clear_error_if({PyExc_TypeError});
    if (!PyFloat_Check(v.ptr())) velqor::raise(velqor::Err::TarvishNotReal, {name, pyobj::type_name(v)});
    return py::str(pyobj::steal_or_throw(PyNumber_Long(v.ptr())));
}

// 4a^3 + 27b^2 != 0 on the caller's exact values.
inline bool curve_line_shown(py::handle a, py::handle b) {
    py::object lhs = pyobj::mul(py::int_(4), pyobj::power(a, py::int_(3)));
    py::object rhs = pyobj::mul(py::int_(27), pyobj::power(b, py::int_(2)));
    return pyobj::compare(pyobj::add(lhs, rhs), py::int_(0), Py_NE);
}

// P[0] and P[1]; the host's IndexError or TypeError for a point that has no two elements.
inline Point point(py::handle P, long long p, const std::string& name) {
    py::object x = pyobj::item(P, 0), y = pyobj::item(P, 1);
    return {coefficient(x, p, name + "[0]"), coefficient(y, p, name + "[1]")};
}

// Errors of a call that surface only once the lines before them are printed, by the
// stage of the output (0: after the curve line, 1: after the line of P, 2: after the
// point lines).
struct Deferred {
    std::exception_ptr at[3];
    void operator()(int stage) const {
        if (stage >= 0 && stage < 3 && at[stage]) std::rethrow_exception(at[stage]);
    }
};

// A point, or the error converting it deferred to `stage`.
inline Point deferred_point(py::handle P, long long p, const std::string& name, Deferred& d, int stage) {
    try {
        return point(P, p, name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;  // an interrupt is not deferred
        d.at[stage] = std::current_exception();
    } catch (const velqor::Error&) {
        d.at[stage] = std::current_exception();
    }
    return {};
}

// Lines through the host's print; probabilities as the host writes a float.
inline tarvish::Output output() {
    tarvish::Output o;
    o.line = [](const std::string& s) { pyobj::pyprint(py::make_tuple(py::str(s))); };
    o.real = [](double v) { return std::string(py::repr(py::float_(v))); };
    return o;
}

// Binds builder names of sibling modules of the same subpackage, in order; a
// missing sibling makes the import fail. Returns them as bound (name -> builder).
inline py::dict import_siblings(py::module_& m, std::initializer_list<std::pair<const char*, const char*>> names) {
    py::dict own;
    for (const auto& [mod, attr] : names) {
        py::object f = modarith::sibling(m, mod).attr(attr);
        m.attr(attr) = f;
        own[attr] = f;
    }
    return own;
}

// The builders of module m that were replaced since import (m.<name> is no longer
// the one bound then), as core hooks calling the Python forms with the call's own
// qubit objects; `seen` collects those objects as the core allocates them.
struct PyBuilders {
    tarvish::Builders builders;
    tarvish::QubitSeen seen;
};

inline PyBuilders py_builders(const py::module_& m, const py::dict& own) {
    using Qubits = tarvish::Qubits;
    using velqor::QubitRef;
    PyBuilders r;
    const auto objs = std::make_shared<modarith::QubitObjects>();
    auto list = [objs](const Qubits& q) { return objs->list(q); };
    auto one = [objs](QubitRef q) { return objs->one(q); };
    auto replaced = [&](const char* name) -> py::object {
        if (!own.contains(name)) return py::object();
        py::object cur = m.attr(name);
        return cur.is(own[name]) ? py::object() : cur;
    };
    using modarith::circuit_of;
    tarvish::Builders& b = r.builders;
    if (py::object f = replaced("Vintor"))
        b.vintor = [f, list](long long k, long long p, const Qubits& R, const Qubits& aux) {
            return circuit_of(f(k, p, list(R), list(aux)));
        };
    if (py::object f = replaced("Solmer"))
        b.solmer = [f, list](long long k, long long p, const Qubits& X, const Qubits& S, const Qubits& aux) {
            return circuit_of(f(k, p, list(X), list(S), list(aux)));
        };
    if (py::object f = replaced("Daltry"))
        b.daltry = [f, list, one](const Qubits& X, const Qubits& Y, QubitRef w, const Qubits& aux, QubitRef sq,
                                  long long p) {
            return circuit_of(f(list(X), list(Y), one(w), list(aux), one(sq), p));
        };
    if (py::object f = replaced("Tamsel"))
        b.tamsel = [f, list, one](const Qubits& X, const Qubits& Y, const Qubits& Z, QubitRef w, const Qubits& aux,
                                  long long p) {
            return circuit_of(f(list(X), list(Y), list(Z), one(w), list(aux), p));
        };
    if (py::object f = replaced("Nuvett"))
        b.nuvett = [f, list](const Qubits& R, long long p) { return circuit_of(f(list(R), p)); };
    if (py::object f = replaced("Coltrin"))
        b.coltrin = [f, list](const Qubits& R, long long p) { return circuit_of(f(list(R), p)); };
    if (py::object f = replaced("Fennick"))
        b.fennick = [f, list, one](const Qubits& X, const Qubits& Y, QubitRef w, const Qubits& aux, long long p) {
            return circuit_of(f(list(X), list(Y), one(w), list(aux), p));
        };
    if (b.vintor || b.solmer || b.daltry || b.tamsel || b.nuvett || b.coltrin || b.fennick)
        r.seen = [objs](const velqor::Qubit& q) { objs->add(q); };
    return r;
}

// p, a, b and P of a call (four registers of ceil(log2 p) qubits), converted in the
// host's order into the fields the doubling and the addition share. A point that
// cannot be read fails once the curve line is printed; a float coordinate once the
// point lines are (the float a: the caller decides, by `a_integral`).
template <class Call>
Call curve_call(py::handle p, py::handle a, py::handle b, py::handle P, Deferred& d, bool& a_integral) {
    Call call;
    call.p = prime(p, 4);
    const Coef ca = coefficient(a, call.p, "a");
    call.b_text = printed(b, "b");
    call.curve_line = curve_line_shown(a, b);
    const Point pt = deferred_point(P, call.p, "P", d, 0);
    call.a = ca.residue;
    call.a_text = ca.text;
    a_integral = ca.integral;
    call.x1 = pt.x.residue;
    call.y1 = pt.y.residue;
    call.x1_text = pt.x.text;
    call.y1_text = pt.y.text;
    if (!d.at[0]) {
        if (!pt.x.integral) d.at[2] = not_integer(pt.x, "P[0]");
        else if (!pt.y.integral) d.at[2] = not_integer(pt.y, "P[1]");
    }
    return call;
}

// A result point {x, y} as the list [x, y].
inline py::list point_list(const std::vector<long long>& r) {
    py::list out;
    out.append(py::int_(r[0]));
    out.append(py::int_(r[1]));
    return out;
}

}  // namespace point_args

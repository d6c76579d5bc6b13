// Python-object arithmetic and plain-class helpers for modules that keep the
// host's own semantics (operators, comparisons, truth tests, error types).
#pragma once
#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/names.hpp"

namespace pyglue::pyobj {

namespace py = pybind11;

// A Python object slot that lives until the process ends (never released at exit).
template <class Tag>
py::object& process_slot() {
    static py::object* p = new py::object();
    return *p;
}

inline py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

inline py::object steal_or_throw(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

inline py::object lshift(py::handle a, py::handle b) { return steal_or_throw(PyNumber_Lshift(a.ptr(), b.ptr())); }
inline py::object add(py::handle a, py::handle b) { return steal_or_throw(PyNumber_Add(a.ptr(), b.ptr())); }
inline py::object sub(py::handle a, py::handle b) { return steal_or_throw(PyNumber_Subtract(a.ptr(), b.ptr())); }
inline py::object mul(py::handle a, py::handle b) { return steal_or_throw(PyNumber_Multiply(a.ptr(), b.ptr())); }
inline py::object truediv(py::handle a, py::handle b) { return steal_or_throw(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
inline py::object power(py::handle a, py::handle b) { return steal_or_throw(PyNumber_Power(a.ptr(), b.ptr(), Py_None)); }
inline py::object item(py::handle seq, py::handle key) { return steal_or_throw(PyObject_GetItem(seq.ptr(), key.ptr())); }
inline py::object item(py::handle seq, Py_ssize_t i) { return item(seq, py::int_(i)); }
inline py::object slice(py::handle start, py::handle stop) {
    return steal_or_throw(PySlice_New(start.ptr(), stop.ptr(), nullptr));
}

// a <op> b with the host's rich comparison (Py_LT, Py_EQ, ...).
inline bool compare(py::handle a, py::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

inline bool truthy(py::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// bool(a <op> b) as the expression evaluates it: no shortcut for the same object (a NaN
// is not equal to itself).
inline bool compare_as_written(py::handle a, py::handle b, int op) {
    return truthy(steal_or_throw(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}

// Clears the pending error when it is one of `kinds` (what a failed conversion or lookup
// means); any other (a KeyboardInterrupt from the value's own method) is thrown as it is.
inline void clear_error_if(std::initializer_list<PyObject*> kinds) {
    for (PyObject* k : kinds)
        if (PyErr_ExceptionMatches(k)) {
            PyErr_Clear();
            return;
        }
    throw py::error_already_set();
}

// NumPy where it is loaded; none where it is not, or where its entry in sys.modules is None
// (NumPy blocked, as a test suite simulates its absence).
inline py::object loaded_numpy() {
    PyObject* np = PyImport_GetModule(py::str("numpy").ptr());  // a new reference or null
    if (!np) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();
    }
    auto mod = py::reinterpret_steal<py::object>(np);
    return mod.is_none() ? py::object() : mod;
}

// NumPy's ComplexWarning: complex values cast to real ones (an exception under
// warnings-as-errors). None while NumPy is not loaded: nothing raises it then.
inline py::handle complex_warning() {
    py::object& cls = process_slot<struct ComplexWarningSlot>();
    if (!cls) {
        if (!loaded_numpy()) return py::handle();
        py::object holder;
        try {
            holder = py::module_::import("numpy.exceptions");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ImportError)) throw;
            holder = py::module_::import("numpy");  // before NumPy 1.25
        }
        cls = holder.attr("ComplexWarning");
    }
    return cls;
}

// Whether a conversion failed on a complex value cast to a real one under
// warnings-as-errors.
inline bool complex_cast(const py::error_already_set& e) {
    if (!e.matches(PyExc_RuntimeWarning)) return false;
    const py::handle cls = complex_warning();
    return cls && e.matches(cls);
}

// Whether a conversion's error means "no number": TypeError, ValueError, OverflowError
// or a complex cast (above). Any other is the value's own (its __float__ raising
// something else, an interrupt) and passes as it is.
inline bool no_number(const py::error_already_set& e) {
    return e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError) || e.matches(PyExc_OverflowError) ||
           complex_cast(e);
}

inline std::string type_name(py::handle h) { return py::str(py::type::of(h).attr("__name__")); }

// print(*args) through the host, so sys.stdout redirection applies.
inline void pyprint(const py::tuple& a) { builtin("print")(*a); }

// A stamp of the contents of a dict (exactly dict): it changes whenever the dict is
// modified, by any means, and not otherwise; 0 when the dict cannot be followed.
#if PY_VERSION_HEX >= 0x030C0000
inline std::unordered_map<PyObject*, std::uint64_t>& dict_edits() {
    static auto* edits = new std::unordered_map<PyObject*, std::uint64_t>();  // watched dict -> edit count
    return *edits;
}

inline int on_dict_event(PyDict_WatchEvent event, PyObject* d, PyObject*, PyObject*) {
    if (event == PyDict_EVENT_DEALLOCATED)
        dict_edits().erase(d);
    else
        ++dict_edits()[d];
    return 0;
}

inline std::uint64_t dict_stamp(py::handle d) {
    static const int watcher = PyDict_AddWatcher(&on_dict_event);
    auto it = dict_edits().find(d.ptr());
    if (it == dict_edits().end()) {
        if (watcher < 0 || PyDict_Watch(watcher, d.ptr()) < 0) {
            PyErr_Clear();
            return 0;
        }
        it = dict_edits().emplace(d.ptr(), 1).first;
    }
    return it->second;
}
#else
inline std::uint64_t dict_stamp(py::handle d) { return reinterpret_cast<PyDictObject*>(d.ptr())->ma_version_tag; }
#endif

// A plain Python class defined in module m, derived from `bases` (none: object);
// `ns` may add entries to its namespace (such as __slots__).
inline py::object make_class(py::module_& m, const char* name, const char* doc, py::tuple bases = py::tuple(),
                             py::dict ns = py::dict()) {
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = name;
    ns["__doc__"] = doc;
    py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(name, bases, ns);
    m.attr(name) = cls;
    return cls;
}

// A plain class for the callables a function hands out (circuit builders): its instances
// show `shown` as their __name__, as the function they stand for would.
inline py::object builder_class(py::module_& m, const char* name, const char* shown, const char* doc) {
    py::dict ns;
    ns["__name__"] = shown;
    return make_class(m, name, doc, py::tuple(), ns);
}

// How a builder object that keeps the arguments of the call that made it shows itself:
// "<name of call(field=repr, ...)>".
inline std::string made_by(py::handle self, const char* name, const char* call,
                           std::initializer_list<const char*> fields) {
    std::string s = std::string("<") + name + " of " + call + "(";
    const char* sep = "";
    for (const char* f : fields) {
        s += sep + std::string(f) + "=" + std::string(py::repr(self.attr(f)));
        sep = ", ";
    }
    return s + ")>";
}

// A C++ function as a member `name` of class cls under the class's names (names.hpp).
inline py::object member(const py::object& cls, const char* name, const py::cpp_function& fn, bool method) {
    const std::string qualname = std::string(py::str(cls.attr("__qualname__"))) + "." + name;
    return names::named(py::detail::get_function(fn), name, qualname, cls.attr("__module__"), method);
}

// Adds a C++ function as a method of a plain class made by make_class.
template <class F, class... Extra>
void add_method(py::object& cls, const char* name, F&& f, const Extra&... extra) {
    py::cpp_function fn(std::forward<F>(f), py::name(name), py::is_method(cls), extra...);
    // pybind11 treats every "__init__" as a constructor of its own classes; these are plain classes.
    py::handle h = py::detail::get_function(fn);
    if (h && PyCFunction_Check(h.ptr()))
        if (auto* rec = py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(h.ptr())))
            rec->is_constructor = false;
    cls.attr(name) = member(cls, name, fn, true);
}

// Adds a C++ function as a static method of a plain class made by make_class.
template <class F, class... Extra>
void add_static_method(py::object& cls, const char* name, F&& f, const Extra&... extra) {
    py::cpp_function fn(std::forward<F>(f), py::name(name), extra...);
    cls.attr(name) = py::staticmethod(member(cls, name, fn, false));
}

}  // namespace pyglue::pyobj

// Front-end functions that hand their arguments to a native sibling module:
// `from .<native> import <name>` at import, and the host's argument binding for
// functions whose parameters are all required.
#pragma once
#include <Python.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "velqor/errors.hpp"

namespace pyglue::frontend {

namespace py = pybind11;

// The attribute `name` of the sibling module `native` of module m's package, as
// `from .native import name` gets it: the host's ImportError when the module
// cannot be imported or lacks the name.
inline py::object import_from(const py::module_& m, const char* native, const char* name) {
    const std::string full = py::str(m.attr("__name__"));
    const auto dot = full.rfind('.');
    if (dot == std::string::npos) velqor::raise(velqor::Err::HostRelativeImport);
    py::object mod =
        py::module_::import("importlib").attr("import_module")(std::string(".") + native, full.substr(0, dot));
    if (py::hasattr(mod, name)) return mod.attr(name);
    const std::string mod_name = py::str(mod.attr("__name__"));
    py::object file = py::getattr(mod, "__file__", py::none());
    const std::string where = file.is_none() ? "unknown location" : std::string(py::str(file));
    // the host's ImportError carries the module's name and path, which a translated error cannot
    py::str text(velqor::message(velqor::Err::HostCannotImport, {name, mod_name, where}));
    py::str mod_str(mod_name);
    PyErr_SetImportError(text.ptr(), mod_str.ptr(), file.ptr());
    throw py::error_already_set();
}

// The host's TypeError for a keyword that names no parameter: from Python 3.13 on, with the
// parameter it suggests in its place, where it suggests one.
[[noreturn]] inline void unexpected_keyword(const char* fname, const std::vector<const char*>& params,
                                            const std::string& key) {
    if (PY_VERSION_HEX >= 0x030D0000) {
        py::list names;
        for (const char* p : params) names.append(py::str(p));
        py::object near = py::module_::import("_suggestions").attr("_generate_suggestions")(names, key);
        if (!near.is_none())
            velqor::raise(velqor::Err::HostUnexpectedKeywordSuggested, {fname, key, std::string(py::str(near))});
    }
    velqor::raise(velqor::Err::HostUnexpectedKeyword, {fname, key});
}

// Binds args and kwargs to the required parameters `params` of function `fname`
// by the host's rules and in its order: the keywords in turn (an unknown one, or one
// that a positional argument already gave), then the positional count, then what is
// missing; TypeError with the host's messages.
inline std::vector<py::object> bind(const char* fname, const std::vector<const char*>& params, const py::args& args,
                                    const py::kwargs& kwargs) {
    const std::size_t n = params.size();
    std::vector<py::object> bound(n);
    for (std::size_t i = 0; i < args.size() && i < n; ++i) bound[i] = args[i];
    for (auto item : kwargs) {
        const std::string key = py::str(item.first);
        std::size_t i = 0;
        while (i < n && key != params[i]) ++i;
        if (i == n) unexpected_keyword(fname, params, key);
        if (bound[i]) velqor::raise(velqor::Err::HostMultipleValues, {fname, key});
        bound[i] = py::reinterpret_borrow<py::object>(item.second);
    }
    if (args.size() > n)
        velqor::raise(velqor::Err::HostTooManyPositional,
                      {fname, n, n == 1 ? "" : "s", args.size(), args.size() == 1 ? "was" : "were"});
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < n; ++i)
        if (!bound[i]) missing.push_back(std::string("'") + params[i] + "'");
    if (!missing.empty()) {
        std::string names;
        for (std::size_t i = 0; i < missing.size(); ++i) {
            if (i > 0) names += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
            names += missing[i];
        }
        velqor::raise(velqor::Err::HostMissingPositional, {fname, missing.size(), missing.size() == 1 ? "" : "s", names});
    }
    return bound;
}

// Calls the module-level name `native` of `globals` with the bound values,
// positionally, and returns its result object unchanged.
inline py::object call_native(py::handle globals, const char* native, const std::vector<py::object>& values) {
    PyObject* fn = PyDict_GetItemString(globals.ptr(), native);  // borrowed
    if (!fn) velqor::raise(velqor::Err::HostNameNotDefined, {native});
    py::tuple t(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) t[i] = values[i];
    PyObject* r = PyObject_Call(fn, t.ptr(), nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Runs a module's init; its errors reach the importer as raised (the host's
// ImportError of `from .native import name` stays that error).
inline int exec(PyObject* pm, void (*init)(py::module_&)) {
    try {
        py::detail::ensure_internals();
        auto m = py::reinterpret_borrow<py::module_>(pm);
        init(m);
        return 0;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return -1;
}

}  // namespace pyglue::frontend

// PYBIND11_MODULE without pybind11's "initialization failed" wrapping of init errors.
#define VQPY_FRONTEND_MODULE(name, variable)                                                   \
    PYBIND11_MODULE_PYINIT(name)                                                               \
    static void vqpy_frontend_init_##name(::pybind11::module_&);                               \
    int PYBIND11_CONCAT(pybind11_exec_, name)(PyObject * pm) {                                 \
        return ::pyglue::frontend::exec(pm, &vqpy_frontend_init_##name);                         \
    }                                                                                          \
    void vqpy_frontend_init_##name(::pybind11::module_& variable)

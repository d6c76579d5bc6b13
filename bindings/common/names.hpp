// The package's own names on its native functions. A pybind11 function reports its function
// record as its owner: "pybind11_detail_function_record_v1_....run" as its __qualname__ and
// repr, and a pickling error about that record. Every function a module hands out is therefore
// a `pyvelqor.native_function` around the pybind11 one: it calls it, shows its own __name__,
// __qualname__ and __module__, keeps the docstring and text signature, binds to an instance
// when it is a method, and pickles by its qualified name, as a Python function does.
// Every module carries the type; the first one loaded registers its own in pybind11's shared
// data and every module then uses that one (a front-end module loads no other module for it).
#pragma once
#include <Python.h>
#include <pybind11/pybind11.h>
#include <structmember.h>

#include <cstddef>
#include <string>
#include <utility>

namespace pyglue::names {

namespace py = pybind11;

// The type's interface, shared between the modules.
struct Api {
    // New reference: fn under these names; a method binds to the instance it is read from.
    PyObject* (*make)(PyObject* fn, PyObject* name, PyObject* qualname, PyObject* module, int method);
    // The pybind11 function inside obj if it is one (borrowed), else null.
    PyObject* (*inner)(PyObject* obj);
};

namespace detail {

struct NativeFunction {
    PyObject_HEAD
    PyObject* fn;        // the pybind11 function it calls
    PyObject* name;      // __name__
    PyObject* qualname;  // __qualname__
    PyObject* module;    // __module__
    int method;          // binds to the instance it is read from
    vectorcallfunc vectorcall;
    PyObject* weakrefs;
};

inline PyTypeObject native_function_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

inline NativeFunction* as_native(PyObject* self) { return reinterpret_cast<NativeFunction*>(self); }

inline PyObject* call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return PyObject_Vectorcall(as_native(self)->fn, args, nargsf, kwnames);
}

inline int traverse(PyObject* self, visitproc visit, void* arg) {
    NativeFunction* f = as_native(self);
    Py_VISIT(f->fn);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    return 0;
}

inline int clear(PyObject* self) {
    NativeFunction* f = as_native(self);
    Py_CLEAR(f->fn);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    return 0;
}

inline void dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    if (as_native(self)->weakrefs) PyObject_ClearWeakRefs(self);
    clear(self);
    Py_TYPE(self)->tp_free(self);
}

// As a Python function shows itself.
inline PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_native(self)->qualname, self);
}

// A method read from an instance is bound to it; read from its class, or a plain function, it is itself.
inline PyObject* descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (!as_native(self)->method || obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

inline PyObject* get_doc(PyObject* self, void*) { return PyObject_GetAttrString(as_native(self)->fn, "__doc__"); }

inline PyObject* get_text_signature(PyObject* self, void*) {
    return PyObject_GetAttrString(as_native(self)->fn, "__text_signature__");
}

// Pickled by reference: __qualname__ looked up in __module__, as for a Python function.
inline PyObject* reduce(PyObject* self, PyObject*) {
    Py_INCREF(as_native(self)->qualname);
    return as_native(self)->qualname;
}

inline PyMemberDef members[] = {
    {const_cast<char*>("__name__"), T_OBJECT, offsetof(NativeFunction, name), READONLY, nullptr},
    {const_cast<char*>("__qualname__"), T_OBJECT, offsetof(NativeFunction, qualname), READONLY, nullptr},
    {const_cast<char*>("__module__"), T_OBJECT, offsetof(NativeFunction, module), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

inline PyGetSetDef getset[] = {
    {const_cast<char*>("__doc__"), get_doc, nullptr, nullptr, nullptr},
    {const_cast<char*>("__text_signature__"), get_text_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

inline PyObject* make(PyObject* fn, PyObject* name, PyObject* qualname, PyObject* module, int method) {
    NativeFunction* f = PyObject_GC_New(NativeFunction, &native_function_type);
    if (!f) return nullptr;
    Py_INCREF(fn);
    Py_INCREF(name);
    Py_INCREF(qualname);
    Py_INCREF(module);
    f->fn = fn;
    f->name = name;
    f->qualname = qualname;
    f->module = module;
    f->method = method;
    f->vectorcall = call;
    f->weakrefs = nullptr;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return reinterpret_cast<PyObject*>(f);
}

inline PyObject* inner(PyObject* obj) {
    return obj && Py_TYPE(obj) == &native_function_type ? as_native(obj)->fn : nullptr;
}

// This module's type, readied, and its interface.
inline const Api* own_api() {
    static const Api api{&make, &inner};
    PyTypeObject& t = native_function_type;
    t.tp_name = "pyvelqor.native_function";
    t.tp_doc = "A native function of the package under its own names; called as the function it holds.";
    t.tp_basicsize = sizeof(NativeFunction);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL;
    t.tp_vectorcall_offset = offsetof(NativeFunction, vectorcall);
    t.tp_call = PyVectorcall_Call;
    t.tp_dealloc = dealloc;
    t.tp_traverse = traverse;
    t.tp_clear = clear;
    t.tp_repr = repr;
    t.tp_descr_get = descr_get;
    t.tp_weaklistoffset = offsetof(NativeFunction, weakrefs);
    t.tp_members = members;
    t.tp_getset = getset;
    t.tp_methods = methods;
    if (PyType_Ready(&t) < 0) throw py::error_already_set();
    return &api;
}

}  // namespace detail

// The one interface of the process: the first module's, registered by it.
inline const Api& api() {
    static const Api* api = nullptr;
    if (!api) {
        const Api*& shared = py::get_or_create_shared_data<const Api*>("pyvelqor.native_function");
        if (!shared) shared = detail::own_api();
        api = shared;
    }
    return *api;
}

// fn (a pybind11 function) under the given names.
inline py::object named(py::handle fn, const std::string& name, const std::string& qualname, py::handle module,
                        bool method) {
    PyObject* r = api().make(fn.ptr(), py::str(name).ptr(), py::str(qualname).ptr(), module.ptr(), method ? 1 : 0);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// The pybind11 function inside a named one (an empty handle for anything else).
inline py::handle inner(py::handle obj) { return api().inner(obj.ptr()); }

// m.def, the function then showing its name and m as its module. A further overload of the
// same name joins the pybind11 function inside and keeps the named one.
template <class F, class... Extra>
void def(py::module_& m, const char* name, F&& f, const Extra&... extra) {
    py::object held = py::getattr(m, name, py::none());
    py::handle fn = inner(held);
    if (fn) m.attr(name) = fn;  // pybind11 chains overloads onto its own function
    m.def(name, std::forward<F>(f), extra...);
    if (!fn) held = named(m.attr(name), name, name, m.attr("__name__"), false);
    m.attr(name) = held;
}

// Every function of a pybind11 class under the class's names: methods (bound to instances),
// static methods and property accessors. Called once the class is complete.
inline void name_class(py::handle cls) {
    const std::string owner = py::str(cls.attr("__qualname__"));
    const py::object module = cls.attr("__module__");
    // The pybind11 function of a class entry (inside an instance method or not), or null.
    auto function_of = [](py::handle h) -> py::handle {
        if (h && PyInstanceMethod_Check(h.ptr())) h = PyInstanceMethod_GET_FUNCTION(h.ptr());
        return h && PyCFunction_Check(h.ptr()) ? h : py::handle();
    };
    // A property accessor under the property's name, or the accessor as it is.
    auto accessor = [&](py::handle h, const std::string& key) -> py::object {
        if (py::handle fn = function_of(h)) return named(fn, key, owner + "." + key, module, false);
        return py::reinterpret_borrow<py::object>(h);
    };
    for (auto item : py::dict(cls.attr("__dict__"))) {
        const std::string key = py::str(item.first);
        const std::string qualname = owner + "." + key;
        py::handle value = item.second;
        py::object now;
        if (py::handle fn = function_of(value)) {
            now = named(fn, key, qualname, module, PyInstanceMethod_Check(value.ptr()));
            // pybind11 looks this one up as an instance method of its own classes
            if (key == "_pybind11_conduit_v1_")
                now = py::reinterpret_steal<py::object>(PyInstanceMethod_New(now.ptr()));
        } else if (py::isinstance<py::staticmethod>(value)) {
            py::handle fn = function_of(value.attr("__func__"));
            if (!fn) continue;
            now = py::staticmethod(named(fn, key, qualname, module, false));
        } else if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
            now = py::type::of(value)(accessor(value.attr("fget"), key), accessor(value.attr("fset"), key),
                                      accessor(value.attr("fdel"), key), value.attr("__doc__"));
        } else {
            continue;
        }
        cls.attr(key.c_str()) = now;
    }
}

}  // namespace pyglue::names

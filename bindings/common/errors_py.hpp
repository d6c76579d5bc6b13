// The one translation of the SDK's and the modules' C++ exceptions into Python exceptions.
#pragma once
#include <pybind11/pybind11.h>

#include <new>

#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace pyglue {

// The Python class of each error kind.
inline PyObject* python_class(velqor::ErrorKind k) {
    using K = velqor::ErrorKind;
    switch (k) {
        case K::Value: return PyExc_ValueError;
        case K::Index: return PyExc_IndexError;
        case K::Runtime: return PyExc_RuntimeError;
        case K::Memory: return PyExc_MemoryError;
        case K::Type: return PyExc_TypeError;
        case K::ZeroDivision: return PyExc_ZeroDivisionError;
        case K::Overflow: return PyExc_OverflowError;
        case K::Key: return PyExc_KeyError;
        case K::Name: return PyExc_NameError;
        case K::Import: return PyExc_ImportError;
        case K::Exception: return PyExc_Exception;
    }
    return PyExc_RuntimeError;
}

// Sets the Python error of a C++ error (every class of velqor/common.hpp and the
// modules' classes derived from them).
inline void set_python_error(const velqor::Error& e) { PyErr_SetString(python_class(e.kind()), e.text()); }

// Registered once by pyvelqor.pyVelqor for every module; no module registers its own.
inline void register_error_translator() {
    pybind11::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const velqor::Error& e) {
            set_python_error(e);
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, velqor::message(velqor::Err::OutOfMemory).c_str());
        } catch (const velqor::Interrupted&) {
            // the signal handler's own exception is already set
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });
}

}  // namespace pyglue

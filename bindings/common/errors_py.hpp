// The one translation of the SDK's C++ exceptions into Python exceptions.
#pragma once
#include <pybind11/pybind11.h>

#include <new>

#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace vqpy {

// Registered once by pyvelqor.pyVelqor for every module. ValueError, IndexError and
// RuntimeError reach Python by their standard bases; the classes below need this.
// A module's own exception reaches Python as ZeroDivisionError by deriving from
// velqor::ZeroDivisionError.
inline void register_error_translator() {
    pybind11::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const velqor::MemoryError& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, velqor::message(velqor::Err::OutOfMemory).c_str());
        } catch (const velqor::Interrupted&) {
            // the signal handler's own exception is already set
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        } catch (const velqor::TypeError& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        } catch (const velqor::ZeroDivisionError& e) {
            PyErr_SetString(PyExc_ZeroDivisionError, e.what());
        }
    });
}

}  // namespace vqpy

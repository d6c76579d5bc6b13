// Helpers shared by every extension module built on the pyvelqor types.
#pragma once
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/machine.hpp"
#include "velqor/pauli.hpp"
#include "velqor/qubit.hpp"

namespace vqpy {

namespace py = pybind11;

// Imports the SDK module (registers its classes); call it in every module init.
inline py::module_ sdk() { return py::module_::import("pyvelqor.pyVelqor"); }

inline bool is_qubit(py::handle h) { return py::isinstance<velqor::Qubit>(h); }

// Address of one qubit object; TypeError for anything else, RuntimeError if released.
inline int qubit_address(py::handle h) {
    if (!is_qubit(h))
        throw py::type_error("expected a qubit, got " + std::string(py::str(py::type::of(h).attr("__name__"))));
    return h.cast<const velqor::Qubit&>().address();
}

// Addresses of a qubit or of an iterable of qubits (a bare qubit counts as a one-element list).
inline std::vector<int> qubit_list(py::handle h) {
    std::vector<int> r;
    if (is_qubit(h)) {
        r.push_back(qubit_address(h));
        return r;
    }
    if (!py::isinstance<py::iterable>(h))
        throw py::type_error("expected a qubit or a list of qubits, got " +
                             std::string(py::str(py::type::of(h).attr("__name__"))));
    for (auto item : py::reinterpret_borrow<py::iterable>(h)) r.push_back(qubit_address(item));
    return r;
}

// Addresses of a sized sequence of qubits (TypeError for objects without a length).
inline std::vector<int> sized_qubit_list(py::handle h) {
    py::len(h);
    std::vector<int> r;
    for (auto item : py::reinterpret_borrow<py::iterable>(h)) r.push_back(qubit_address(item));
    return r;
}

// A real angle: anything the host turns into a float; TypeError for complex numbers and others.
inline double real_angle(py::handle h) {
    if (PyComplex_Check(h.ptr())) throw py::type_error("an angle must be a real number, got a complex number");
    double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::type_error("an angle must be a real number, got " +
                             std::string(py::str(py::type::of(h).attr("__name__"))));
    }
    return v;
}

// Address of a classical bit; TypeError for anything else.
inline int cbit_address(py::handle h) {
    if (!py::isinstance<velqor::CBit>(h))
        throw py::type_error("expected a classical bit, got " +
                             std::string(py::str(py::type::of(h).attr("__name__"))));
    return h.cast<const velqor::CBit&>().address();
}

inline std::vector<int> cbit_list(py::handle h) {
    std::vector<int> r;
    if (py::isinstance<velqor::CBit>(h)) {
        r.push_back(cbit_address(h));
        return r;
    }
    for (auto item : py::reinterpret_borrow<py::iterable>(h)) r.push_back(cbit_address(item));
    return r;
}

// Bit string of `value` over `width` bits, bit 0 the rightmost character.
inline std::string bit_string(velqor::index_t value, int width) {
    std::string s(width, '0');
    for (int j = 0; j < width; ++j)
        if ((value >> j) & 1) s[width - 1 - j] = '1';
    return s;
}

}  // namespace vqpy

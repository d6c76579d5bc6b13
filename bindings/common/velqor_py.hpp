// Helpers shared by every extension module built on the pyvelqor types.
#pragma once
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/pyops.hpp"
#include "velqor/circuit.hpp"
#include "velqor/errors.hpp"
#include "velqor/machine.hpp"
#include "velqor/pauli.hpp"
#include "velqor/qubit.hpp"

namespace pyglue {

namespace py = pybind11;

// Imports the SDK module (registers its classes); call it in every module init.
inline py::module_ sdk() { return py::module_::import("pyvelqor.pyVelqor"); }

inline bool is_qubit(py::handle h) { return py::isinstance<velqor::Qubit>(h); }

// The name of h's type, as the messages show it.
inline std::string type_name_of(py::handle h) { return py::str(py::type::of(h).attr("__name__")); }

// Qubits and bits as the core takes them: refs, from which every operation takes its owner.

// The ref of one qubit object; TypeError for anything else, RuntimeError if released.
inline velqor::QubitRef qubit_ref(py::handle h) {
    if (!is_qubit(h)) velqor::raise(velqor::Err::ExpectedQubit, {type_name_of(h)});
    return h.cast<const velqor::Qubit&>().ref();
}

// Refs of the items of an iterable, each read by one_ref; items of two machines refused.
template <class Ref>
std::vector<Ref> refs_of_items(py::handle h, Ref (*one_ref)(py::handle)) {
    std::vector<Ref> r;
    velqor::CommonOwner owner;
    for (auto item : py::reinterpret_borrow<py::iterable>(h)) {
        r.push_back(one_ref(item));
        owner.add(r.back());
    }
    return r;
}

// Refs of the items of an iterable of qubits; qubits of two machines refused.
inline std::vector<velqor::QubitRef> qubit_refs_of_items(py::handle h) { return refs_of_items(h, &qubit_ref); }

// Refs of a qubit or of an iterable of qubits (a bare qubit counts as a one-element list).
inline std::vector<velqor::QubitRef> qubit_refs(py::handle h) {
    if (is_qubit(h)) return {qubit_ref(h)};
    if (!py::isinstance<py::iterable>(h))
        velqor::raise(velqor::Err::ExpectedQubitList, {type_name_of(h)});
    return qubit_refs_of_items(h);
}

// Refs of a sized sequence of qubits (TypeError for objects without a length).
inline std::vector<velqor::QubitRef> sized_qubit_refs(py::handle h) {
    py::len(h);
    return qubit_refs_of_items(h);
}

// The ref of a classical bit; TypeError for anything else.
inline velqor::CBitRef cbit_ref(py::handle h) {
    if (!py::isinstance<velqor::CBit>(h))
        velqor::raise(velqor::Err::ExpectedCbit, {type_name_of(h)});
    return h.cast<const velqor::CBit&>().ref();
}

// Refs of a bit or of an iterable of bits; bits of two machines refused.
inline std::vector<velqor::CBitRef> cbit_refs(py::handle h) {
    if (py::isinstance<velqor::CBit>(h)) return {cbit_ref(h)};
    return refs_of_items(h, &cbit_ref);
}

// An integer argument: anything with __index__ but a float; TypeError naming it
// otherwise, ValueError past 64 bits.
inline long long integer_arg(py::handle h, const char* name) {
    if (PyFloat_Check(h.ptr()) || !PyIndex_Check(h.ptr()))
        velqor::raise(velqor::Err::IntegerType, {name, type_name_of(h)});
    py::object v = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
    if (!v) throw py::error_already_set();
    int overflow = 0;
    const long long r = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow) velqor::raise(velqor::Err::IntegerRange, {name, std::string(py::str(v))});
    return r;
}

// A failed conversion of h to a float, said of the argument `name`: too large for a float
// (OverflowError), or no real number (TypeError, or a complex value under
// warnings-as-errors). Any other error is the value's own and passes as it is.
[[noreturn]] inline void real_failed(const py::error_already_set& e, py::handle h, const char* name) {
    if (e.matches(PyExc_OverflowError)) velqor::raise(velqor::Err::RealTooLarge, {name});
    if (e.matches(PyExc_TypeError) || pyobj::complex_cast(e))
        velqor::raise(velqor::Err::NotRealType, {name, type_name_of(h)});
    throw e;
}

// A real argument: anything the host turns into a float; TypeError naming it for
// complex numbers, text and others, ValueError past a float's range.
inline double real_arg(py::handle h, const char* name) {
    if (PyComplex_Check(h.ptr())) velqor::raise(velqor::Err::NotRealComplex, {name});
    const double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred()) real_failed(py::error_already_set(), h, name);
    return v;
}

// A real angle: a real argument that is finite.
inline double real_angle(py::handle h) {
    const double v = real_arg(h, "an angle");
    if (!std::isfinite(v)) velqor::raise(velqor::Err::AngleNotFinite, {std::string(py::str(py::float_(v)))});
    return v;
}

// For a loop that turns a large result into Python objects, with the GIL held: at
// every 2^16th item, a pending signal (Ctrl-C) raises its exception, and what the
// loop built is let go as it unwinds.
inline void signals_checked(std::size_t item) {
    if ((item & 0xFFFF) == 0xFFFF && PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Bit string of `value` over `width` bits, bit 0 the rightmost character.
inline std::string bit_string(velqor::index_t value, int width) {
    std::string s(width, '0');
    for (int j = 0; j < width; ++j)
        if ((value >> j) & 1) s[width - 1 - j] = '1';
    return s;
}

// What a builder returned (a circuit, a gate, or anything the SDK's << takes), as a circuit.
inline velqor::QCircuit circuit_of(py::handle h) {
    if (py::isinstance<velqor::QCircuit>(h)) return h.cast<const velqor::QCircuit&>();
    if (py::isinstance<velqor::Op>(h)) {
        velqor::QCircuit c;
        c.append(h.cast<const velqor::Op&>());
        return c;
    }
    py::object c = py::cast(velqor::QCircuit());
    PyObject* r = PyNumber_Lshift(c.ptr(), h.ptr());
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
    return c.cast<const velqor::QCircuit&>();
}

// A machine's engine options as a dict, and back (each value checked when set).
inline py::dict engine_options_dict(const velqor::EngineOptions& o) {
    py::dict d;
    d["fusion"] = o.fusion;
    d["vector_tiles"] = o.vector_tiles;
    d["stage_distance"] = o.stage_distance;
    d["parallel_threshold"] = o.parallel_threshold;
    d["generic_kernels"] = o.generic_kernels;
    d["wide"] = o.wide;
    d["min_fused_qubits"] = o.min_fused_qubits;
    d["threads"] = o.threads;
    d["relabel"] = o.relabel;
    return d;
}

inline velqor::EngineOptions engine_options_of(py::handle h) {
    const py::dict d = py::reinterpret_borrow<py::dict>(h);
    velqor::EngineOptions o;
    o.fusion = d["fusion"].cast<bool>();
    o.vector_tiles = d["vector_tiles"].cast<bool>();
    o.stage_distance = d["stage_distance"].cast<velqor::index_t>();
    o.parallel_threshold = d["parallel_threshold"].cast<velqor::index_t>();
    o.generic_kernels = d["generic_kernels"].cast<bool>();
    o.wide = d["wide"].cast<bool>();
    o.min_fused_qubits = d["min_fused_qubits"].cast<int>();
    o.threads = d["threads"].cast<int>();
    o.relabel = d["relabel"].cast<bool>();
    return o;
}

// `from <module> import *` into m: every name of the module that does not begin with
// an underscore (the packages here define no __all__).
inline void bind_public_names(py::module_& m, const py::module_& from) {
    for (auto name : py::module_::import("builtins").attr("dir")(from)) {
        const std::string s = py::str(name);
        if (!s.empty() && s[0] != '_') m.attr(name) = from.attr(name);
    }
}

}  // namespace pyglue

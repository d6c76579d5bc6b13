// Host integers of any size to and from cadrel::BigInt, the translation of the
// number-theory errors, and pieces of the script demonstrations, for the modules
// built on the constant modular arithmetic.
#pragma once
#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <exception>
#include <initializer_list>
#include <string>

#include "alg/QDornel/cadrel/bigint.hpp"
#include "alg/QDornel/cadrel/cadrel.hpp"
#include "common/pyops.hpp"
#include "common/velqor_py.hpp"

namespace bigint_py {

namespace py = pybind11;

inline cadrel::BigInt from_pylong(py::handle v) {
    py::object hex = pyglue::pyobj::steal_or_throw(PyNumber_ToBase(v.ptr(), 16));
    return cadrel::BigInt::from_hex(hex.cast<std::string>());
}

// An integer argument (anything with __index__); the host's TypeError otherwise (floats too).
inline cadrel::BigInt index_int(py::handle h) {
    return from_pylong(pyglue::pyobj::steal_or_throw(PyNumber_Index(h.ptr())));
}

// The host's int(h): floats are cut toward zero.
inline cadrel::BigInt host_int(py::handle h) {
    return from_pylong(pyglue::pyobj::steal_or_throw(PyNumber_Long(h.ptr())));
}

inline py::int_ to_py(const cadrel::BigInt& v) {
    const std::string hex = v.to_hex();
    PyObject* r = PyLong_FromString(hex.c_str(), nullptr, 0);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::int_>(r);
}

// Pieces of the script demonstrations: the SDK module, and the lines of the outcomes
// ("key:probability"), the last key's value returned.
inline py::module_ sdk_module() { return py::module_::import("pyvelqor"); }

// `from pyvelqor import *` into module m.
inline void import_sdk_names(py::module_& m) { pyglue::bind_public_names(m, sdk_module()); }

inline py::object print_outcomes(py::handle result) {
    py::object builtins = py::module_::import("builtins");
    py::object c = py::none();
    for (auto key : py::reinterpret_borrow<py::iterable>(result)) {
        py::object k = py::reinterpret_borrow<py::object>(key);
        builtins.attr("print")(k + py::str(":") + py::str(result[key]));
        c = builtins.attr("int")(k, 2);
    }
    return c;
}

// A script demonstration on a new CPU machine: `registers` registers of ceil(log2 N) qubits
// and a one-qubit sign register; values[k] is loaded into register k, then m's `builder`
// (a, N, registers..., sign) is appended and register `shown` run. Prints the outcome lines
// and returns the last one's value.
inline py::object run_demo(const py::module_& m, const char* builder, const py::int_& a, const py::int_& N,
                           int registers, std::initializer_list<py::int_> values, int shown) {
    py::module_ vr = sdk_module();
    py::module_ math = py::module_::import("math");
    py::object n = math.attr("ceil")(math.attr("log")(N, 2));
    py::object qvm = vr.attr("init_quantum_machine")(vr.attr("QMachineType").attr("CPU"));
    py::object prog = vr.attr("QProg")();
    py::list regs;
    for (int k = 0; k < registers; ++k) regs.append(qvm.attr("qAlloc_many")(n));
    regs.append(qvm.attr("qAlloc_many")(1));
    std::size_t k = 0;
    for (const py::int_& v : values) prog.attr("__lshift__")(vr.attr("bind_nonnegative_data")(v, regs[k++]));
    py::list args;
    args.append(a);
    args.append(N);
    for (auto r : regs) args.append(r);
    prog.attr("__lshift__")(m.attr(builder)(*args));
    return print_outcomes(vr.attr("prob_run_dict")(prog, regs[shown], 1));
}

}  // namespace bigint_py

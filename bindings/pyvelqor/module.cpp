#include "convert.hpp"

#include <pybind11/complex.h>

#include <cmath>
#include <new>

namespace vqbind {

namespace {
bool is_text(py::handle h) { return PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || PyByteArray_Check(h.ptr()); }
}  // namespace

double to_angle(py::handle h) {
    if (PyComplex_Check(h.ptr())) throw py::type_error("an angle must be a real number, got a complex number");
    if (is_text(h)) throw py::type_error("an angle must be a real number, got text");
    double v;
    try {
        v = py::float_(py::reinterpret_borrow<py::object>(h)).cast<double>();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_OverflowError))
            throw py::value_error("an angle must be a finite real number; this number is too large for a float");
        throw py::type_error("an angle must be a real number, got " +
                             std::string(py::str(py::type::of(h).attr("__name__"))));
    }
    if (!std::isfinite(v)) throw py::value_error("an angle must be a finite real number, got " + std::string(py::str(py::float_(v))));
    return v;
}

namespace {
velqor::cplx finite_number(velqor::cplx z) {
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag()))
        throw py::value_error("a weight or coefficient must be a finite number, got " +
                              std::string(py::str(py::cast(z))));
    return z;
}
}  // namespace

velqor::cplx to_number(py::handle h) {
    if (PyComplex_Check(h.ptr())) return finite_number(h.cast<std::complex<double>>());
    if (is_text(h)) throw py::type_error("expected a number, got text");
    try {
        return finite_number(py::float_(py::reinterpret_borrow<py::object>(h)).cast<double>());
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_OverflowError))
            throw py::value_error("a weight or coefficient must be a finite number; this number is too large for a float");
    }
    try {  // numbers with a complex value (NumPy complex, SymPy complex) keep their real part
        py::object c = py::module_::import("builtins").attr("complex")(h);
        return finite_number(c.attr("real").cast<double>());
    } catch (py::error_already_set&) {
        throw py::type_error("expected a number, got " + std::string(py::str(py::type::of(h).attr("__name__"))));
    }
}

long long to_count(py::handle h, const char* what) {
    if (PyFloat_Check(h.ptr()) || !PyIndex_Check(h.ptr()))
        throw py::type_error(std::string(what) + " must be an integer, got " +
                             std::string(py::str(py::type::of(h).attr("__name__"))));
    py::object v = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
    if (!v) throw py::error_already_set();
    int overflow = 0;
    const long long r = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow) throw py::value_error(std::string(what) + " " + std::string(py::str(v)) + " is out of range");
    return r;
}

std::vector<velqor::Op> ops_of(py::handle h, bool allow_measure) {
    if (py::isinstance<velqor::Op>(h)) return {h.cast<const velqor::Op&>()};
    if (py::isinstance<velqor::QProg>(h)) {
        const auto& ops = h.cast<const velqor::QProg&>().ops();
        if (!allow_measure)
            for (const auto& op : ops)
                if (op.is_measure()) throw py::type_error("a circuit cannot hold a measurement");
        return ops;
    }
    if (py::isinstance<velqor::QCircuit>(h)) return h.cast<const velqor::QCircuit&>().ops();
    if (py::isinstance<Measurement>(h)) {
        if (!allow_measure) throw py::type_error("a circuit cannot hold a measurement; append it to a QProg");
        return {h.cast<const Measurement&>().op};
    }
    throw py::type_error("cannot append an object of type " + std::string(py::str(py::type::of(h).attr("__name__"))));
}

}  // namespace vqbind

PYBIND11_MODULE(pyVelqor, m) {
    m.doc() = "Quantum circuits, programs, Pauli operators and a C++ state-vector simulator.";
    pybind11::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const velqor::MemoryError& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, "out of memory: an allocation failed (std::bad_alloc)");
        } catch (const velqor::Interrupted&) {
            // the signal handler's own exception is already set
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });
    // Long engine loops ask the host for pending signals (Ctrl-C).
    velqor::set_interrupt_hook([] {
        pybind11::gil_scoped_acquire gil;
        return PyErr_CheckSignals() != 0;
    });
    vqbind::bind_gates(m);
    vqbind::bind_machine(m);
    vqbind::bind_pauli(m);
    vqbind::bind_text(m);
    vqbind::bind_nimbrel(m);
}

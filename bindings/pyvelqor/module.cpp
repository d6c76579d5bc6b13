#include "convert.hpp"

#include "common/errors_py.hpp"
#include "common/gil.hpp"
#include "common/names.hpp"

#include <pybind11/complex.h>
#include <pybind11/numpy.h>

#include <cmath>
#include <new>
#include <optional>

namespace vqbind {

namespace {
bool is_text(py::handle h) { return PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || PyByteArray_Check(h.ptr()); }
}  // namespace

double to_angle(py::handle h) {
    if (PyComplex_Check(h.ptr())) velqor::raise(velqor::Err::NotRealComplex, {"an angle"});
    if (is_text(h)) velqor::raise(velqor::Err::AngleText);
    double v;
    try {
        v = py::float_(py::reinterpret_borrow<py::object>(h)).cast<double>();
    } catch (py::error_already_set& e) {
        real_failed(e, h, "an angle");
    }
    if (!std::isfinite(v)) velqor::raise(velqor::Err::AngleNotFinite, {std::string(py::str(py::float_(v)))});
    return v;
}

namespace {
velqor::cplx finite_number(velqor::cplx z) {
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag()))
        velqor::raise(velqor::Err::NumberNotFinite, {std::string(py::str(py::cast(z)))});
    return z;
}

// The value of h where it is a NumPy complex scalar (complex64, clongdouble; complex128 is
// also the host's complex), read as complex, never cast to a float first. None while NumPy
// is not loaded: no such value exists then. NumPy's classes are looked up once.
std::optional<velqor::cplx> numpy_complex(py::handle h) {
    py::object& any = pyobj::process_slot<struct ComplexFloatingSlot>();
    py::object& single = pyobj::process_slot<struct Complex64Slot>();
    if (!any) {
        py::object np = pyobj::loaded_numpy();
        if (!np) return std::nullopt;
        single = np.attr("complex64");
        any = np.attr("complexfloating");
    }
    PyObject* o = h.ptr();
    if (Py_TYPE(o) == reinterpret_cast<PyTypeObject*>(single.ptr())) {
        std::complex<float> z;
        py::detail::npy_api::get().PyArray_ScalarAsCtype_(o, &z);
        return velqor::cplx(z);
    }
    if (!PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(any.ptr()))) return std::nullopt;
    const Py_complex z = PyComplex_AsCComplex(o);
    if (z.real == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return velqor::cplx(z.real, z.imag);
}
}  // namespace

velqor::cplx to_number(py::handle h) {
    if (PyComplex_Check(h.ptr())) return finite_number(h.cast<std::complex<double>>());
    if (is_text(h)) velqor::raise(velqor::Err::NumberText);
    if (!PyFloat_Check(h.ptr()) && !PyLong_Check(h.ptr()))
        if (auto z = numpy_complex(h)) return finite_number(*z);
    try {
        return finite_number(py::float_(py::reinterpret_borrow<py::object>(h)).cast<double>());
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_OverflowError))
            velqor::raise(velqor::Err::NumberTooLarge);
        if (!pyobj::no_number(e)) throw;
    }
    try {  // other numbers with a complex value (SymPy's, a NumPy array's) keep their real part
        py::object c = py::module_::import("builtins").attr("complex")(h);
        return finite_number(c.attr("real").cast<double>());
    } catch (py::error_already_set& e) {
        // a ValueError (a signalling NaN) passes, as it does for an angle
        if (!e.matches(PyExc_TypeError) && !pyobj::complex_cast(e)) throw;
        velqor::raise(velqor::Err::NumberType, {std::string(py::str(py::type::of(h).attr("__name__")))});
    }
}

long long to_count(py::handle h, const char* what) { return integer_arg(h, what); }

std::vector<velqor::Op> ops_of(py::handle h, bool allow_measure) {
    if (py::isinstance<velqor::Op>(h)) return {h.cast<const velqor::Op&>()};
    if (py::isinstance<velqor::QProg>(h)) {
        const auto& ops = h.cast<const velqor::QProg&>().ops();
        if (!allow_measure)
            for (const auto& op : ops)
                if (op.is_measure()) velqor::raise(velqor::Err::CircuitMeasure);
        return ops;
    }
    if (py::isinstance<velqor::QCircuit>(h)) return h.cast<const velqor::QCircuit&>().ops();
    if (py::isinstance<Measurement>(h)) {
        if (!allow_measure) velqor::raise(velqor::Err::CircuitMeasureInQProg);
        return {h.cast<const Measurement&>().op};
    }
    velqor::raise(velqor::Err::AppendType, {std::string(py::str(py::type::of(h).attr("__name__")))});
}

}  // namespace vqbind

PYBIND11_MODULE(pyVelqor, m) {
    m.doc() = "Quantum circuits, programs, Pauli operators and a C++ state-vector simulator.";
    pyglue::register_error_translator();
    velqor::set_host_version(PY_VERSION_HEX);
    // The interpreter's end: the thread that will end it (its main thread), and a mark
    // made by its last, low-level exit function, before its runtime is torn down.
    velqor::set_host_main_thread(
        pybind11::module_::import("threading").attr("main_thread")().attr("ident").cast<std::uint64_t>());
    Py_AtExit([] { velqor::mark_host_ending(); });
    // Long engine loops ask the host for pending signals (Ctrl-C).
    velqor::set_interrupt_hook([] {
        pyglue::with_gil gil;
        return PyErr_CheckSignals() != 0;
    });
    vqbind::bind_gates(m);
    vqbind::bind_machine(m);
    vqbind::bind_pauli(m);
    vqbind::bind_text(m);
    vqbind::bind_nimbrel(m);
    // The classes' functions under the classes' names, now that every class is complete.
    for (auto item : pybind11::dict(m.attr("__dict__")))
        if (pybind11::isinstance<pybind11::type>(item.second) && item.second.attr("__module__").equal(m.attr("__name__")))
            pyglue::names::name_class(item.second);
}

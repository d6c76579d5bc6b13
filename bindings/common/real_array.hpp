// NumPy conversions of real-valued arguments (lists, arrays, matrices) for the
// native solver modules, arrays of other types (as_array), and the memory checks of the
// copies conversions make.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/pyops.hpp"
#include "velqor/errors.hpp"
#include "velqor/statevector.hpp"

namespace pyglue::real {

namespace py = pybind11;

// NumPy, looked up once.
inline py::module_ numpy() {
    py::object& np = pyobj::process_slot<struct NumpySlot>();
    if (!np) np = py::module_::import("numpy");
    return py::reinterpret_borrow<py::module_>(np);
}

// Entries of `obj` as NumPy lays them out: an array's, or a sequence's length times
// that of its first item (rows of a matrix); 0 where they cannot be told beforehand.
inline double entries_of(py::handle obj) {
    if (py::isinstance<py::array>(obj)) return double(py::reinterpret_borrow<py::array>(obj).size());
    if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || !PySequence_Check(obj.ptr())) return 0;
    const Py_ssize_t n = PySequence_Size(obj.ptr());
    if (n <= 0) {
        if (n < 0) pyobj::clear_error_if({PyExc_Exception});
        return 0;
    }
    PyObject* first = PySequence_GetItem(obj.ptr(), 0);
    Py_ssize_t row = 1;
    if (first && !PyUnicode_Check(first) && PySequence_Check(first)) row = std::max<Py_ssize_t>(PySequence_Size(first), 1);
    Py_XDECREF(first);
    if (PyErr_Occurred()) pyobj::clear_error_if({PyExc_Exception});
    return double(n) * double(row);
}

// Bytes NumPy allocates to make `obj` a C-ordered array of `dtype`: none for such an
// array already.
inline double conversion_bytes(py::handle obj, const py::dtype& dtype) {
    if (py::isinstance<py::array>(obj)) {
        auto a = py::reinterpret_borrow<py::array>(obj);
        if (a.dtype().equal(dtype) && (a.flags() & py::array::c_style)) return 0;
    }
    return entries_of(obj) * double(dtype.itemsize());
}

// MemoryError naming `name` unless `bytes` for a copy of its `values` fit.
inline void copy_checked(double bytes, double values, const std::string& name) {
    velqor::bytes_checked(bytes, [&] { return velqor::message(velqor::Err::ArrayCopyWhat, {name, (long long)values}); });
}

// The values of an array as a vector, checked before they are copied.
template <class T, int Flags>
std::vector<T> values_of(const py::array_t<T, Flags>& a, const std::string& name) {
    copy_checked(double(sizeof(T)) * double(a.size()), double(a.size()), name);
    return std::vector<T>(a.data(), a.data() + a.size());
}

template <class T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;

// `obj` as a C-ordered array of T (int64, complex128, ...), the copy NumPy makes
// checked before it is made.
template <class T>
Array<T> as_array(py::handle obj, const std::string& name) {
    const py::dtype dtype = py::dtype::of<T>();
    copy_checked(conversion_bytes(obj, dtype), entries_of(obj), name);
    return numpy().attr("asarray")(obj, py::arg("dtype") = dtype);
}

// `arr` without its imaginary part when it is complex: ValueError naming `name` when
// a value has one (NumPy would only warn and drop it).
inline py::object drop_zero_imag(py::object arr, const std::string& name) {
    if (!py::str(arr.attr("dtype").attr("kind")).equal(py::str("c"))) return arr;
    if (py::bool_(numpy().attr("any")(arr.attr("imag").attr("__ne__")(0))))
        velqor::raise(velqor::Err::RealComplex, {name});
    return arr.attr("real");
}

// numpy.asarray(obj) as contiguous float64: ValueError for complex values with an
// imaginary part, TypeError for None and for values that are not real numbers.
inline py::array_t<double, py::array::c_style> as_real(py::handle obj, const std::string& name) {
    if (obj.is_none()) velqor::raise(velqor::Err::RealNone, {name});  // NumPy would take it as NaN
    py::module_ np = numpy();
    copy_checked(conversion_bytes(obj, py::dtype::of<double>()), entries_of(obj), name);
    py::object arr = np.attr("asarray")(obj);
    const std::string kind = py::str(arr.attr("dtype").attr("kind"));
    if (kind == "c") {
        arr = drop_zero_imag(arr, name);
    } else if (kind != "b" && kind != "i" && kind != "u" && kind != "f") {
        try {
            arr = arr.attr("astype")("float64");
        } catch (py::error_already_set& e) {
            if (!pyobj::no_number(e)) throw;
            velqor::raise(velqor::Err::RealDtype, {name, std::string(py::str(arr.attr("dtype")))});
        }
    }
    return np.attr("ascontiguousarray")(arr, py::arg("dtype") = "float64");
}

struct Matrix {
    std::vector<double> data;  // row-major
    long long rows = 0, cols = 0;
};

// A two-dimensional array of real numbers (ValueError for another number of dimensions).
inline Matrix matrix(py::handle obj, const std::string& name) {
    auto a = as_real(obj, name);
    if (a.ndim() != 2)
        velqor::raise(velqor::Err::RealNot2D, {name, a.ndim()});
    Matrix m;
    m.rows = a.shape(0);
    m.cols = a.shape(1);
    m.data = values_of(a, name);
    return m;
}

// A vector of real numbers: one-dimensional, or a single row or column when
// `allow_2d_vector` (ValueError otherwise).
inline std::vector<double> vector(py::handle obj, const std::string& name, bool allow_2d_vector = false) {
    auto a = as_real(obj, name);
    const bool ok = a.ndim() == 1 || (allow_2d_vector && a.ndim() == 2 && (a.shape(0) == 1 || a.shape(1) == 1));
    if (!ok) velqor::raise(velqor::Err::RealNot1D, {name});
    return values_of(a, name);
}

}  // namespace pyglue::real

// NumPy conversions of real-valued arguments (lists, arrays, matrices) for the
// native solver modules.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "velqor/errors.hpp"

namespace pyglue::real {

namespace py = pybind11;

inline py::module_ numpy() { return py::module_::import("numpy"); }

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
    py::object arr = np.attr("asarray")(obj);
    const std::string kind = py::str(arr.attr("dtype").attr("kind"));
    if (kind == "c") {
        arr = drop_zero_imag(arr, name);
    } else if (kind != "b" && kind != "i" && kind != "u" && kind != "f") {
        try {
            arr = arr.attr("astype")("float64");
        } catch (py::error_already_set&) {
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
    m.data.assign(a.data(), a.data() + a.size());
    return m;
}

// A vector of real numbers: one-dimensional, or a single row or column when
// `allow_2d_vector` (ValueError otherwise).
inline std::vector<double> vector(py::handle obj, const std::string& name, bool allow_2d_vector = false) {
    auto a = as_real(obj, name);
    const bool ok = a.ndim() == 1 || (allow_2d_vector && a.ndim() == 2 && (a.shape(0) == 1 || a.shape(1) == 1));
    if (!ok) velqor::raise(velqor::Err::RealNot1D, {name});
    return std::vector<double>(a.data(), a.data() + a.size());
}

}  // namespace pyglue::real

// The one writer of text files: UTF-8, the file created or replaced.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "velqor/common.hpp"

namespace pyglue {

// Writes `text` to the file named by `filename` (str, bytes or path-like), replacing
// it. OSError subclasses from opening or writing reach the caller unchanged; the file
// is closed also when the write fails.
inline void write_text_file(pybind11::handle filename, const std::string& text) {
    namespace py = pybind11;
    py::object path = py::module_::import("os").attr("fspath")(filename);  // TypeError for ints etc.
    py::object f = py::module_::import("io").attr("open")(path, "w", py::arg("encoding") = "utf-8");
    try {
        f.attr("write")(py::str(text));
    } catch (const velqor::ForcedUnwind&) {
        throw;
    } catch (...) {
        try {
            f.attr("close")();
        } catch (py::error_already_set&) {
        }
        throw;
    }
    f.attr("close")();
}

}  // namespace pyglue

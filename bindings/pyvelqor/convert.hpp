// Conversions shared by the files of the pyVelqor module.
#pragma once
#include <pybind11/pybind11.h>

#include "common/names.hpp"
#include "common/velqor_py.hpp"
#include "velqor/circuit.hpp"
#include "velqor/errors.hpp"

namespace vqbind {

namespace py = pybind11;
using namespace pyglue;
using names::def;

// Python, NumPy or SymPy real number -> double.
double to_angle(py::handle h);
// Number -> complex coefficient: the host's and NumPy's complex numbers as they are,
// other numbers by their real value.
velqor::cplx to_number(py::handle h);
// Whole number (int, NumPy integer; not float) -> long long.
long long to_count(py::handle h, const char* what);

// A measurement, kept apart from gates so that circuits cannot hold one.
struct Measurement {
    velqor::Op op;
};

// Ops of a gate, circuit, program or measurement object.
std::vector<velqor::Op> ops_of(py::handle h, bool allow_measure);

void bind_gates(py::module_& m);
void bind_machine(py::module_& m);
void bind_pauli(py::module_& m);
void bind_text(py::module_& m);
void bind_nimbrel(py::module_& m);

// Refuses with MemoryError, before simulating, a full probability table over
// `width` qubits that Python could not hold.
void check_table_size(std::size_t width);

// {bit string over w bits: probability} of every value, ascending (Ctrl-C looked at
// while it is built).
py::dict prob_table(const std::vector<double>& probs, int w);

// Qubit or bit handles as a Python list (Ctrl-C looked at while it is built).
template <class Handle>
py::list handle_list(std::vector<Handle> handles) {
    py::list l(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
        signals_checked(i);
        PyList_SET_ITEM(l.ptr(), Py_ssize_t(i), py::cast(std::move(handles[i])).release().ptr());
    }
    return l;
}

// The engine of a CPUQVM or Nimbrel object; TypeError for anything else.
const velqor::QVM& machine_engine(py::handle machine);

}  // namespace vqbind

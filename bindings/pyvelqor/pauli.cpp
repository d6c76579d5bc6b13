// Pauli operators.
#include <pybind11/complex.h>

#include "convert.hpp"

namespace vqbind {

using velqor::PauliOperator;

namespace {
bool is_pauli(py::handle h) { return py::isinstance<PauliOperator>(h); }

// A number becomes that weight times the identity, so op + 2 adds 2 times the identity; text
// raises NumberText through to_number, so 'X0' is not read as a Pauli string here, unlike in the
// constructor.
PauliOperator as_pauli(py::handle h) {
    if (is_pauli(h)) return h.cast<const PauliOperator&>();
    return PauliOperator(to_number(h));
}
}  // namespace

void bind_pauli(py::module_& m) {
    py::class_<PauliOperator>(m, "PauliOperator", "A weighted sum of Pauli strings over qubit indices.")
        .def(py::init<>(), "The zero operator.")
        .def(py::init([](py::handle x) {
            // Checked before to_number, which rejects any text; a str is read as a Pauli string
            // with weight 1.0.
            if (py::isinstance<py::str>(x)) return PauliOperator(x.cast<std::string>(), 1.0);
            if (py::isinstance<py::dict>(x)) {
                PauliOperator r;
                // Each key must be a str and each value passes to_number; terms are summed with
                // +=, so an empty dict gives the zero operator.
                for (auto kv : x.cast<py::dict>()) {
                    if (!py::isinstance<py::str>(kv.first))
                        velqor::raise(velqor::Err::PauliDictKey,
                                      {std::string(py::str(py::type::of(kv.first).attr("__name__")))});
                    r += PauliOperator(kv.first.cast<std::string>(), to_number(kv.second));
                }
                return r;
            }
            // A copy, so later in-place changes to either operator do not reach the other.
            if (is_pauli(x)) return x.cast<PauliOperator>();
            return PauliOperator(to_number(x));
        }), py::arg("value"), "w times the identity, a Pauli string, or a dict of strings to weights.")
        .def(py::init([](py::handle term, py::handle w) {
                 // Unlike the one-argument form, only a str term is accepted here, never a dict or
                 // operator.
                 if (!py::isinstance<py::str>(term))
                     velqor::raise(velqor::Err::TextType, {"term", type_name_of(term)});
                 return PauliOperator(term.cast<std::string>(), to_number(w));
             }),
             py::arg("term"), py::arg("weight"), "weight times the Pauli string, e.g. PauliOperator('Z0 Z2', 0.5).")
        .def("__add__", [](const PauliOperator& a, py::handle b) { return a + as_pauli(b); }, py::is_operator(), "Sum with an operator or number.")
        .def("__radd__", [](const PauliOperator& a, py::handle b) { return as_pauli(b) + a; }, py::is_operator(), "Sum with an operator or number.")
        .def("__sub__", [](const PauliOperator& a, py::handle b) { return a - as_pauli(b); }, py::is_operator(), "Difference with an operator or number.")
        .def("__rsub__", [](const PauliOperator& a, py::handle b) { return as_pauli(b) - a; }, py::is_operator(), "Difference with an operator or number.")
        .def("__mul__", [](const PauliOperator& a, py::handle b) { return a * as_pauli(b); }, py::is_operator(), "Product with an operator (Pauli algebra) or number.")
        .def("__rmul__", [](const PauliOperator& a, py::handle b) { return as_pauli(b) * a; }, py::is_operator(), "Product with an operator (Pauli algebra) or number.")
        // In place: the same object is returned, as for Python's mutable types.
        .def("__iadd__", [](py::object self, py::handle b) {
            // The cast gives a reference into self's held instance, so every Python name bound to
            // this object sees the change, and returning self keeps its identity.
            auto& a = self.cast<PauliOperator&>();
            a += as_pauli(b);
            return self;
        }, py::is_operator(), "Adds an operator or number in place.")
        .def("__isub__", [](py::object self, py::handle b) {
            auto& a = self.cast<PauliOperator&>();
            // The difference is computed as a new value and then assigned into the same held
            // instance.
            a = a - as_pauli(b);
            return self;
        }, py::is_operator(), "Subtracts an operator or number in place.")
        .def("__imul__", [](py::object self, py::handle b) {
            auto& a = self.cast<PauliOperator&>();
            a = a * as_pauli(b);
            return self;
        }, py::is_operator(), "Multiplies by an operator or number in place.")
        .def("__neg__", [](const PauliOperator& a) { return -a; }, "The negated operator.")
        .def("toHamiltonian", [](const PauliOperator& a, bool) {
            // The bool argument is ignored. Each entry maps a qubit index to its one-letter str,
            // such as {0: 'Z', 2: 'Z'}, and only the real part is kept: a weight of 2+3j gives
            // 2.0.
            py::list r;
            for (const auto& [t, w] : a.terms()) {
                py::dict d;
                for (const auto& [q, c] : t) d[py::int_(q)] = py::str(std::string(1, c));
                r.append(py::make_tuple(d, w.real()));
            }
            return r;
        }, py::arg("is_positive") = true, "List of (qubit index -> letter, real coefficient) pairs.")
        .def("remapQubitIndex", [](const PauliOperator& a, py::handle mapping) {
            // The caller's dict is not read, only written: remap fills mp, and its old to new
            // pairs are copied into mapping, while keys it does not set are left as they were.
            if (!py::isinstance<py::dict>(mapping))
                velqor::raise(velqor::Err::DictType, {"mapping", type_name_of(mapping)});
            std::map<int, int> mp;
            PauliOperator r = a.remap(mp);
            for (auto [k, v] : mp) mapping[py::int_(k)] = py::int_(v);
            return r;
        }, py::arg("mapping"), "The operator with its used qubits numbered from 0; fills mapping old -> new.")
        .def("getMaxIndex", &PauliOperator::max_index, "Largest qubit index used (-1 when none).")
        .def("data", [](const PauliOperator& a) {
            py::list r;
            // Unlike toHamiltonian, the weight stays complex and the term is given as its text
            // form.
            for (const auto& [t, w] : a.terms()) r.append(py::make_tuple(PauliOperator::term_string(t), w));
            return r;
        }, "List of (Pauli string, complex weight) pairs.")
        .def("toString", &PauliOperator::to_string, "Text form.")
        .def("__str__", &PauliOperator::to_string)
        .def("__repr__", &PauliOperator::to_string);
}

}  // namespace vqbind

// Comparator circuits: a register against an integer, an interpolated real value or a
// second register, by carry chain or in the Fourier basis.
#include <Python.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "alg/ZIzivedi/comparator/comparator.hpp"
#include "common/names.hpp"
#include "common/pyops.hpp"
#include "common/velqor_py.hpp"

namespace py = pybind11;
using pyglue::names::def;
using namespace pyglue::pyobj;
using comparator::Qubits;
using comparator::Relation;

namespace {

// An object without __len__ (a bare qubit) becomes the one-element list holding it.
py::object as_list(py::object h) {
    // An object with __len__ (a list, tuple or register) passes through unchanged, so only a bare
    // qubit is wrapped and a register is never nested inside another list.
    if (py::hasattr(h, "__len__")) return h;
    py::list l;
    l.append(h);
    return std::move(l);
}

// The last element of a register, with the register's own index error when it is empty.
void last_element(py::handle reg) { item(reg, -1); }

Qubits reg_of(py::handle h) { return pyglue::sized_qubit_refs(h); }

// A relation name; anything but a matching string is no relation.
std::optional<Relation> relation(py::handle f) {
    // Only str instances can name a relation; bytes, numbers and None give nullopt, which the
    // caller hands to the comparator's relation check and which the module's documentation reports
    // as NameError.
    if (!PyUnicode_Check(f.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(f.ptr(), &size);
    // PyUnicode_AsUTF8AndSize fails on a string that cannot be encoded as UTF-8, such as one
    // holding a lone surrogate. The error is cleared so that such a string counts as no relation
    // instead of surfacing as UnicodeEncodeError.
    if (!text) {
        PyErr_Clear();
        return std::nullopt;
    }
    // The explicit size keeps any embedded NUL character in the std::string, so "geq\0x" stays
    // distinct from "geq" and matches no relation.
    return comparator::relation_of(std::string(text, size));
}

// An integer value against an n-qubit register: a negative value, one above 2^n - 1 (taken by the
// host's comparisons, so any number type works there), or the bits of "{:b}".format(value).
comparator::BigInt int_value(py::handle value, std::size_t n) {
    comparator::BigInt r;
    // A negative value sets only the flag and leaves bits empty, so nothing below depends on how
    // the value would format.
    if (compare(value, py::int_(0), Py_LT)) {
        r.negative = true;
        return r;
    }
    // top is 2^n - 1, worked in host ints so that a wide register cannot overflow; n = 3 gives 7.
    py::object top = sub(lshift(py::int_(1), py::int_(n)), py::int_(1));
    if (compare(sub(top, value), py::int_(0), Py_LT)) {
        // An out-of-range value becomes 2^n: n + 1 bits with only the top one set. With n = 3 and
        // value 9, top - value = -2, so bits become false, false, false, true, which is 8, the
        // first value past the register.
        r.bits.assign(n + 1, false);
        r.bits[n] = true;
        return r;
    }
    // format puts the most significant digit first. The loop walks it backwards so bits[0] is the
    // least significant, matching the register order: 6 gives "110" and bits false, true, true. A
    // small value yields fewer than n bits; 1 with n = 3 gives a single bit.
    const std::string digits = builtin("format")(value, "b").cast<std::string>();
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) r.bits.push_back(*it == '1');
    return r;
}

double real_value(py::handle value) {
    const double d = PyFloat_AsDouble(value.ptr());
    // PyFloat_AsDouble signals failure by returning -1.0 with an error set. Because -1.0 is also a
    // real result, the pending error decides whether to throw.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

// A constant for the Fourier comparator; an int too large for a double keeps its sign as an infinity,
// which lies outside every register's range as the int does.
double fourier_value(py::handle value) {
    // Ints are converted here, not through real_value, so that an overflow can be caught and
    // turned into an infinity instead of raising. For example, 10**400 becomes +inf and -10**400
    // becomes -inf.
    if (PyLong_Check(value.ptr())) {
        const double d = PyLong_AsDouble(value.ptr());
        if (d == -1.0 && PyErr_Occurred()) {
            // Only OverflowError is absorbed; any other conversion error propagates unchanged.
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
            PyErr_Clear();
            return compare(value, py::int_(0), Py_LT) ? -std::numeric_limits<double>::infinity()
                                                      : std::numeric_limits<double>::infinity();
        }
        return d;
    }
    // Floats, NumPy scalars and other non-ints go through float conversion, which raises TypeError
    // for anything that is not a number.
    return real_value(value);
}

// A single Op becomes a one-gate circuit and a QCircuit is taken as it is. Any other object raises
// ComparatorCircuitInput naming its type.
velqor::QCircuit as_circuit(py::handle h) {
    if (py::isinstance<velqor::Op>(h)) {
        velqor::QCircuit c;
        c.append(h.cast<const velqor::Op&>());
        return c;
    }
    if (py::isinstance<velqor::QCircuit>(h)) return h.cast<const velqor::QCircuit&>();
    velqor::raise(velqor::Err::ComparatorCircuitInput, {type_name(h)});
}

}  // namespace

PYBIND11_MODULE(comparator, m) {
    pyglue::sdk();
    m.doc() =
        "Comparator circuits: a register against an integer, an interpolated real value or a second\n"
        "register, by a carry chain over ancilla qubits or in the Fourier basis, with the answer XORed\n"
        "into one result qubit. Registers list element 0 as the least significant bit.";
    m.attr("vr") = py::module_::import("pyvelqor");
    m.attr("np") = py::module_::import("numpy");

    def(m, "int_comparator",
        [](py::object value, py::object q_state, py::object q_anc_cmp, py::object function, py::object reuse) {
            q_state = as_list(q_state);
            q_anc_cmp = as_list(q_anc_cmp);
            // The last ancilla is indexed before anything else, so an empty q_anc_cmp raises the
            // register's IndexError before the relation name or the value is examined.
            last_element(q_anc_cmp);
            // The relation is resolved before the registers are read, so a bad name is reported
            // even when the registers are also wrong.
            const Relation f = comparator::int_relation(relation(function));
            const Qubits state = reg_of(q_state), anc = reg_of(q_anc_cmp);
            // The value is encoded at the width of the state register, so it can only be read
            // after that register; the same value gives different bits for different n.
            const comparator::BigInt v = int_value(value, state.size());
            return comparator::int_comparator(v, state, anc, f, truthy(reuse));
        },
        py::arg("value"), py::arg("q_state"), py::arg("q_anc_cmp"), py::arg("function") = "geq",
        py::arg("reuse") = false,
        "Circuit that XORs into the last qubit of q_anc_cmp whether the register q_state (x) stands in\n"
        "the relation `function` to the integer `value`: \"geq\" x >= value, \"g\" x > value, \"seq\"\n"
        "x <= value, \"s\" x < value, \"eq\" x == value, \"neq\" x != value. q_anc_cmp holds one qubit\n"
        "per qubit of q_state, all 0; the others carry the chain and are cleared again when reuse is\n"
        "true. A value outside 0 .. 2^n - 1 gives the constant answer. A bare qubit counts as a\n"
        "one-element list. NameError for another relation; ValueError for another ancilla count.");

    def(m, "interpolation_comparator",
        [](py::object value, py::object q_state, py::object q_anc_cmp, py::object function, py::object reuse) {
            q_state = as_list(q_state);
            q_anc_cmp = as_list(q_anc_cmp);
            last_element(q_anc_cmp);
            const Relation f = comparator::interpolation_relation(relation(function));
            // The sign is tested with a host comparison before the float conversion, so a negative
            // int too large for a double still raises ComparatorNegativeInput rather than
            // OverflowError.
            if (compare(value, py::int_(0), Py_LT)) velqor::raise(velqor::Err::ComparatorNegativeInput);
            const double v = real_value(value);
            return comparator::interpolation_comparator(v, reg_of(q_state), reg_of(q_anc_cmp), f, truthy(reuse));
        },
        py::arg("value"), py::arg("q_state"), py::arg("q_anc_cmp"), py::arg("function") = "g",
        py::arg("reuse") = false,
        "Circuit that compares the register q_state (x) with a real value >= 0 and XORs the answer\n"
        "into the last qubit of q_anc_cmp: value_int is the nearest integer to value (halves round\n"
        "up) and value_res = value - value_int + 0.5. \"g\" reads 1 for x > value_int, \"s\" for\n"
        "x < value_int; at x == value_int \"s\" reads 1 with probability value_res and \"g\" with\n"
        "1 - value_res. q_anc_cmp holds one qubit per qubit of q_state, all 0; reuse clears the\n"
        "middle ancillas (not the first). NameError for another relation, ValueError \"Negative input\"\n"
        "for value < 0 and for another ancilla count.");

    def(m, "qubit_comparator",
        [](py::object q_state_1, py::object q_state_2, py::object q_anc_cmp, py::object function) {
            q_state_1 = as_list(q_state_1);
            q_state_2 = as_list(q_state_2);
            q_anc_cmp = as_list(q_anc_cmp);
            last_element(q_anc_cmp);
            const Relation f = comparator::qubit_relation(relation(function));
            return comparator::qubit_comparator(reg_of(q_state_1), reg_of(q_state_2), reg_of(q_anc_cmp), f);
        },
        py::arg("q_state_1"), py::arg("q_state_2"), py::arg("q_anc_cmp"), py::arg("function") = "geq",
        "Circuit that XORs into the last qubit of q_anc_cmp whether x1 (q_state_1) stands in the\n"
        "relation `function` (\"geq\", \"g\", \"seq\", \"s\", \"eq\", \"neq\") to x2 (q_state_2); the\n"
        "registers may differ in length. q_anc_cmp holds one qubit per qubit of the shorter register,\n"
        "all 0, and keeps the chain's carries. NameError \"Distribution is not recognized\" for another\n"
        "relation; ValueError for another ancilla count or an empty register.");

    def(m, "_qor",
        [](py::handle qbit1, py::handle qbit2, py::handle q_res) {
            // Each argument goes through qubit_ref, not as_list, so each must be a single qubit
            // and a list is not unwrapped.
            return comparator::qor(pyglue::qubit_ref(qbit1), pyglue::qubit_ref(qbit2), pyglue::qubit_ref(q_res));
        },
        py::arg("qbit1"), py::arg("qbit2"), py::arg("q_res"),
        "Circuit that flips q_res when qbit1 or qbit2 is 1 and leaves both inputs as they were.");

    def(m, "_zero_control",
        [](py::handle q_ctr, py::handle circuit_input) {
            // q_ctr is read by qubit_refs, which takes a qubit or a list, while circuit_input may
            // be a single gate or a whole circuit.
            return comparator::zero_control(pyglue::qubit_refs(q_ctr), as_circuit(circuit_input));
        },
        py::arg("q_ctr"), py::arg("circuit_input"),
        "Circuit that applies the gate or circuit circuit_input where every qubit of q_ctr (a qubit\n"
        "or a list) is 0, leaving q_ctr as it was.");

    def(m, "qft_comparator",
        [](py::object value, py::object q_state, py::object q_cmp, py::object function) {
            // Only q_cmp is wrapped here; q_state goes to reg_of as given. No ancilla is indexed
            // first, and the optional relation goes unconverted to the Fourier comparator.
            q_cmp = as_list(q_cmp);
            // fourier_value turns an int past the double range into a signed infinity, so it still
            // lies outside every register's range and yields the constant answer.
            return comparator::qft_comparator(fourier_value(value), reg_of(q_state), reg_of(q_cmp),
                                              relation(function));
        },
        py::arg("value"), py::arg("q_state"), py::arg("q_cmp"), py::arg("function") = "geq",
        "Circuit without ancillas that XORs into q_cmp whether the register q_state (a list, x)\n"
        "stands in the relation `function` (\"geq\", \"g\", \"seq\", \"s\") to the integer value, by a\n"
        "Fourier-basis subtraction on q_state + q_cmp; q_state ends as it began. A value outside the\n"
        "register's range gives the constant answer. NameError for another relation.");

    def(m, "qft_qubit_comparator",
        [](py::object q_state_1, py::object q_state_2, py::object q_cmp, py::object function) {
            // As in qft_comparator, only the result register is wrapped, and both state registers
            // are read as given.
            q_cmp = as_list(q_cmp);
            return comparator::qft_qubit_comparator(reg_of(q_state_1), reg_of(q_state_2), reg_of(q_cmp),
                                                    relation(function));
        },
        py::arg("q_state_1"), py::arg("q_state_2"), py::arg("q_cmp"), py::arg("function") = "geq",
        "Circuit without ancillas that XORs into q_cmp whether x1 (q_state_1) stands in the relation\n"
        "`function` (\"geq\", \"g\", \"seq\", \"s\") to x2 (q_state_2), by a Fourier-basis subtraction\n"
        "on the longer register widened by q_cmp; both registers end as they began. NameError for\n"
        "another relation.");
}

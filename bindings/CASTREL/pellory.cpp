// Dicke states D(n, k) by a tree of weight-distribution blocks, and W states on a chain.
#include "common/names.hpp"
#include "common/velqor_py.hpp"
#include "alg/CASTREL/pellory/dicke.hpp"
#include "velqor/errors.hpp"

namespace py = pybind11;
using pyglue::names::def;

namespace {

using pellory::Qubits;

// Refs of a sized sequence of qubits.
Qubits qubits_of(py::handle h) { return pyglue::sized_qubit_refs(h); }

// Every binding that takes an angle goes through this one converter, so all of them accept and
// reject the same kinds of values as pyglue::real_angle.
double angle_of(py::handle h) { return pyglue::real_angle(h); }

long long integer_of(py::handle h) {
    // PyNumber_Index accepts anything with __index__ (int, bool, NumPy integers) and raises
    // TypeError for a float such as 2.0, which is rethrown to Python unchanged.
    py::object idx = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
    if (!idx) throw py::error_already_set();
    long long v = PyLong_AsLongLong(idx.ptr());
    // PyLong_AsLongLong signals failure with -1, which is also a valid result, so the pending
    // error decides; a value past 64 bits raises OverflowError here.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Follows Python truthiness, so compress=0, "" or an empty list mean false and a non-empty list
// means true; a __bool__ that raises gives t < 0 and its exception is passed on.
bool truth(py::handle h) {
    int t = PyObject_IsTrue(h.ptr());
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

// None means no extra control and reaches the pellory calls as nullopt; any other object must be a
// qubit for pyglue::qubit_ref.
std::optional<velqor::QubitRef> ctrl_of(py::handle h) {
    if (h.is_none()) return std::nullopt;
    return pyglue::qubit_ref(h);
}

// The known-weight branches run only for an exact int.
std::optional<long long> classic_of(py::handle h) {
    // The exact-type check makes True, False and int subclasses count as no known weight, so
    // classic=True gives nullopt rather than 1; None also gives nullopt.
    if (!PyLong_CheckExact(h.ptr())) return std::nullopt;
    return integer_of(h);
}

// Turns the C++ tree into nested Python lists, keeping layer order and node order, so
// _grow_wbd_tree can be read directly from Python; each node becomes a two-element list [(start,
// end), left].
py::object tree_to_py(const pellory::Tree& tree) {
    py::list layers;
    for (const auto& layer : tree) {
        py::list nodes;
        for (const auto& node : layer) {
            // An empty left size marks a leaf and becomes None, matching what _cal_left returns
            // for the same node.
            py::object left = node.left ? py::object(py::int_(*node.left)) : py::object(py::none());
            py::list item;
            item.append(py::make_tuple(node.start, node.end));
            item.append(left);
            nodes.append(item);
        }
        layers.append(nodes);
    }
    return layers;
}

}  // namespace

PYBIND11_MODULE(pellory, m) {
    pyglue::sdk();
    m.doc() = "Dicke states D(n, k) on any qubit list and W states on a linear chain.";

    // These helpers are exposed as module attributes; scipy.special and pyvelqor are imported when
    // the module loads, so a missing package makes the import of this module itself fail.
    py::module_ math = py::module_::import("math");
    m.attr("ceil") = math.attr("ceil");
    m.attr("acos") = math.attr("acos");
    m.attr("comb") = py::module_::import("scipy.special").attr("comb");
    m.attr("vr") = py::module_::import("pyvelqor");

    def(m, "_control_ry",
        [](py::handle q1, py::handle q2, py::handle ang, py::handle ctrl_q, py::handle compress) {
            // The handles are converted here in argument order, so a bad q1 fails before ang or
            // ctrl_q are looked at; ctrl_q defaults to None, meaning no second control.
            return pellory::control_ry(pyglue::qubit_ref(q1), pyglue::qubit_ref(q2), angle_of(ang),
                                       ctrl_of(ctrl_q), truth(compress));
        },
        py::arg("q1"), py::arg("q2"), py::arg("ang"), py::arg("ctrl_q") = py::none(), py::arg("compress") = true,
        "RY(q2, ang) applied when q1 (and ctrl_q, when given) is 1: one controlled gate when compress is\n"
        "true, otherwise two half rotations around two CNOT (or Toffoli) gates.");
    def(m, "_rotation_swap",
        [](py::handle q1, py::handle q2, py::handle ang, py::handle ctrl_q, py::handle compress) {
            // Same conversions and defaults as _control_ry; a given control qubit restricts the
            // partial swap to states where it is 1.
            return pellory::rotation_swap(pyglue::qubit_ref(q1), pyglue::qubit_ref(q2), angle_of(ang),
                                          ctrl_of(ctrl_q), truth(compress));
        },
        py::arg("q1"), py::arg("q2"), py::arg("ang"), py::arg("ctrl_q") = py::none(), py::arg("compress") = true,
        "Partial swap: rotates |10> to cos(ang/2)|10> + sin(ang/2)|01> (q1 first), optionally only where\n"
        "ctrl_q is 1.");
    // reverse goes through Python truthiness as well, so any false value selects the
    // padded-to-one-hot direction.
    def(m, "_padded_to_one_hot",
        [](py::handle qb, py::handle reverse) { return pellory::padded_to_one_hot(qubits_of(qb), truth(reverse)); },
        py::arg("qb"), py::arg("reverse") = false,
        "CNOT ladder from padded to one-hot encoding of a Hamming weight (reverse=True: back).");
    def(m, "_generate_ry_angles",
        [](py::handle n, py::handle mm, py::handle nl) {
            // All three counts must fit in 64 bits; a larger Python int raises OverflowError
            // before pellory sees it.
            return pellory::generate_ry_angles(integer_of(n), integer_of(mm), integer_of(nl));
        },
        py::arg("n"), py::arg("m"), py::arg("nl"),
        "Angles that split nl excitations over n qubits between the first m and the other n - m\n"
        "qubits with hypergeometric probabilities; min(n - m, nl) angles.");
    def(m, "_distribute_weight",
        [](py::handle qb1, py::handle qb2, py::handle n, py::handle mm, py::handle k, py::handle classic,
           py::handle compress) {
            // classic is reduced to an exact int or nothing, so only an exact int known weight
            // reaches the shorter branch.
            return pellory::distribute_weight(qubits_of(qb1), qubits_of(qb2), integer_of(n), integer_of(mm),
                                              integer_of(k), classic_of(classic), truth(compress));
        },
        py::arg("qb1"), py::arg("qb2"), py::arg("n"), py::arg("m"), py::arg("k"), py::arg("classic") = py::none(),
        py::arg("compress") = true,
        "Cascade of RY rotations writing, in padded encoding on qb2, how many excitations move to the\n"
        "lower regime.");
    def(m, "_ladder_plus",
        [](py::handle qts, py::handle qc) { return pellory::ladder_plus(qubits_of(qts), pyglue::qubit_ref(qc)); },
        py::arg("qts"), py::arg("qc"), "Cyclic shift of qts towards position 0, controlled by qc.");
    def(m, "_weight_reduction",
        [](py::handle qb1, py::handle qb2, py::handle k, py::handle classic) {
            return pellory::weight_reduction(qubits_of(qb1), qubits_of(qb2), integer_of(k), classic_of(classic));
        },
        py::arg("qb1"), py::arg("qb2"), py::arg("k"), py::arg("classic") = py::none(),
        "Removes from the upper register the excitations moved to the lower register.");
    def(m, "_weight_distribution_block",
        [](py::handle q_list, py::handle n, py::handle mm, py::handle k, py::handle classic, py::handle compress) {
            // The flag and the value come from classic separately: the flag is set for any
            // non-None classic, while the value is present only for an exact int, e.g. classic=3
            // gives (true, 3) and classic=True gives (true, nullopt).
            return pellory::weight_distribution_block(qubits_of(q_list), integer_of(n), integer_of(mm),
                                                      integer_of(k), !classic.is_none(), classic_of(classic),
                                                      truth(compress));
        },
        py::arg("q_list"), py::arg("n"), py::arg("m"), py::arg("k"), py::arg("classic") = py::none(),
        py::arg("compress") = true,
        "Splits a padded Hamming weight between the first m qubits and the rest, with the amplitudes of\n"
        "the Dicke state; classic=k selects the shorter circuit for a known input weight k.");
    def(m, "_cal_left",
        [](py::handle n, py::handle k) -> py::object {
            // An empty result means the node of n qubits is a leaf and is returned to Python as
            // None rather than an int.
            auto r = pellory::cal_left(integer_of(n), integer_of(k));
            if (!r) return py::none();
            return py::int_(*r);
        },
        py::arg("n"), py::arg("k"), "Left size of a tree node of n qubits for weight k; None for a leaf.");
    // tree_to_py runs on the finished tree, so the Python value is a fresh list with no link to
    // the C++ tree.
    def(m, "_grow_wbd_tree",
        [](py::handle n, py::handle k) { return tree_to_py(pellory::grow_wbd_tree(integer_of(n), integer_of(k))); },
        py::arg("n"), py::arg("k"),
        "Weight-distribution tree: a list of layers, each a list of [(start, end), left size or None].");
    def(m, "_movement_block",
        [](py::handle q_list, py::handle compress) {
            return pellory::movement_block(qubits_of(q_list), truth(compress));
        },
        py::arg("q_list"), py::arg("compress") = true,
        "Split-and-shift step: partial swaps from the first qubit to each other qubit.");
    def(m, "_smooth_block",
        [](py::handle q_list, py::handle compress) {
            return pellory::smooth_block(qubits_of(q_list), truth(compress));
        },
        py::arg("q_list"), py::arg("compress") = true,
        "Maps weight w held on the first w qubits to the Dicke state D(n, w) over the list.");
    def(m, "prepare_dicke_state",
        [](py::handle q_list, py::handle k, py::handle compress) {
            // py::len runs first, so a q_list without a length raises TypeError before k is
            // examined.
            const std::size_t n = py::len(q_list);
            py::object idx = py::reinterpret_steal<py::object>(PyNumber_Index(k.ptr()));
            if (!idx) throw py::error_already_set();
            int overflow = 0;
            // Unlike integer_of, the overflow flag is read instead of letting OverflowError
            // escape, so a k past 64 bits becomes one of the Dicke parameter errors.
            const long long kk = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
            if (kk == -1 && PyErr_Occurred()) throw py::error_already_set();
            // beyond 64 bits: above any n, or negative
            if (overflow > 0) velqor::raise(velqor::Err::PelloryDickeParameter);
            // The negative error quotes k as Python writes it, e.g. -2**70 appears with all its
            // digits rather than a clamped value.
            if (overflow < 0) velqor::raise(velqor::Err::PelloryDickeNegativeK, {std::string(py::str(idx))});
            // The parameter check runs before qubits_of, which gives the documented order: k > n
            // and k < 0 are reported before an empty or duplicated list.
            pellory::check_dicke_parameters(static_cast<long long>(n), kk);
            return pellory::prepare_dicke_state(qubits_of(q_list), kk, truth(compress));
        },
        py::arg("q_list"), py::arg("k"), py::arg("compress") = true,
        "Circuit that takes the listed qubits from all zero to the Dicke state D(n, k), the equal\n"
        "superposition of all n-bit states with k ones. ValueError when k > n, k < 0, the list is empty or\n"
        "names a qubit twice, checked in this order.");
    def(m, "linear_w_state",
        [](py::handle q_list, py::handle compress) {
            // Only the list and compress are converted; the circuit's size follows from the list
            // length.
            return pellory::linear_w_state(qubits_of(q_list), truth(compress));
        },
        py::arg("q_list"), py::arg("compress") = true,
        "Circuit that takes the listed qubits from all zero to the W state, with gates between list\n"
        "neighbours only. ValueError for an empty list or one naming a qubit twice.");
}

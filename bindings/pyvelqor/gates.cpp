// Qubits, gates, circuits and programs.
#include <pybind11/complex.h>
#include <iterator>
#include <random>
#include <pybind11/numpy.h>

#include "common/gil.hpp"
#include "convert.hpp"
#include "velqor/blocks.hpp"
#include "velqor/text.hpp"

namespace vqbind {

using velqor::GateKind;
using velqor::Op;
using velqor::QCircuit;
using velqor::QProg;

namespace {

// Builds the list that operations() returns for both circuits and programs: one five-field tuple
// per operation, in stored order, with the gate name from gate_name and addresses and angles
// copied into fresh Python lists.
py::list op_list(const std::vector<Op>& ops) {
    py::list r;
    for (const auto& op : ops) {
        py::list qs, cs, ps;
        for (int q : op.qubits) qs.append(q);
        for (int q : op.controls) cs.append(q);
        for (double p : op.params) ps.append(p);
        // A measurement has no angle, so its classical bit address is appended to the params list.
        // The tuple keeps five fields, and a caller finds the bit last in params.
        if (op.is_measure()) ps.append(op.cbit);
        r.append(py::make_tuple(velqor::gate_name(op.kind), qs, cs, ps, op.dagger));
    }
    return r;
}

// A circuit pickles as its operations' fields and owners. An owner is restored only in
// the process that saved it: machine ids are counted per process, so one saved elsewhere
// could name a machine of this one; its operations come back unowned and run nowhere.
std::uint64_t process_token() {
    // The token is drawn once per process, on the first call, and is then fixed. Two draws are
    // combined into one 64-bit value, so two processes are unlikely to share a token.
    // circuit_from_state compares it with the saved token before it restores any owner.
    static const std::uint64_t token = [] {
        std::random_device rd;
        return (std::uint64_t(rd()) << 32) ^ rd();
    }();
    return token;
}

// Each operation is saved as a ten-field tuple: kind as an int, qubits, controls, params, dagger,
// the data, perm and value vectors, then owner machine and generation. circuit_from_state reads
// these fields by position, so the two functions must keep the same order.
py::tuple circuit_state(const QCircuit& c) {
    py::list ops;
    for (const Op& o : c.ops()) {
        // An empty shared pointer is saved as None, and saved<T> turns None back into nullptr.
        // This keeps "no data" apart from "an empty vector".
        auto field = [](const auto& p) { return p ? py::cast(*p) : py::none(); };
        ops.append(py::make_tuple(int(o.kind), o.qubits, o.controls, o.params, o.dagger, field(o.data),
                                  field(o.perm), field(o.value), o.owner.machine, o.owner.generation));
    }
    return py::make_tuple(ops, process_token());
}

// Rebuilds an optional vector: None becomes nullptr, and any other value is cast to a
// std::vector<T> and held in a new shared const vector.
template <class T>
std::shared_ptr<const std::vector<T>> saved(py::handle h) {
    return h.is_none() ? nullptr : std::make_shared<const std::vector<T>>(h.cast<std::vector<T>>());
}

// Restores a circuit from the state that circuit_state wrote. Each operation is checked and
// rebuilt before it is appended, so a bad entry raises before the circuit is returned.
QCircuit circuit_from_state(const py::tuple& state) {
    QCircuit c;
    // Owners are restored only when the state carries a second element equal to this process's
    // token. A state holding only the operation list compares as foreign.
    const bool here = state.size() > 1 && py::int_(process_token()).equal(state[1]);
    for (py::handle h : py::reinterpret_borrow<py::list>(state[0])) {
        const py::tuple f = py::reinterpret_borrow<py::tuple>(h);
        const int kind = f[0].cast<int>();
        // Kinds are accepted from 0 up to CONST_ADDER, the bound the code uses as the last kind.
        // Measurements are refused because circuits never hold one; only programs take them.
        if (kind < 0 || kind > int(GateKind::CONST_ADDER)) velqor::raise(velqor::Err::CircuitStateKind, {kind});
        if (GateKind(kind) == GateKind::MEASURE) velqor::raise(velqor::Err::CircuitMeasure);
        auto qubits = f[1].cast<std::vector<int>>();
        auto params = f[3].cast<std::vector<double>>();
        Op o;
        // Plain gates, up to TOFFOLI, and barriers are rebuilt through make_gate, which checks
        // their qubits and angles. Every other kind is copied field by field without that check.
        if (kind <= int(GateKind::TOFFOLI) || GateKind(kind) == GateKind::BARRIER) {
            o = velqor::make_gate(GateKind(kind), std::move(qubits), std::move(params));  // checks the gate
        } else {  // a block, kept as saved
            o.kind = GateKind(kind);
            o.qubits = std::move(qubits);
            o.params = std::move(params);
        }
        // Controls, the dagger flag and the three optional vectors are set after construction, so
        // they apply to both branches above.
        o.add_controls(f[2].cast<std::vector<int>>());
        o.dagger = f[4].cast<bool>();
        o.data = saved<velqor::cplx>(f[5]);
        o.perm = saved<std::uint64_t>(f[6]);
        o.value = saved<std::uint64_t>(f[7]);
        // The owner is set only when both owner fields are present and the state came from this
        // process. Otherwise the operation keeps a default owner.
        if (here && f.size() > 9) o.owner = {f[8].cast<std::uint64_t>(), f[9].cast<int>()};
        c.append(o);
    }
    return c;
}

// Produces text such as "QGate(NAME q2 0.500000 ctrl q0 dagger)": each target as q<addr>, each
// angle through std::to_string (six decimals), then the controls and the dagger flag when present.
std::string op_repr(const Op& op) {
    std::string s = std::string("QGate(") + velqor::gate_name(op.kind);
    for (int q : op.qubits) s += " q" + std::to_string(q);
    for (double p : op.params) s += " " + std::to_string(p);
    if (!op.controls.empty()) {
        s += " ctrl";
        for (int q : op.controls) s += " q" + std::to_string(q);
    }
    if (op.dagger) s += " dagger";
    return s + ")";
}

// A gate on one qubit, or a circuit with it on every listed qubit.
py::object one_qubit(GateKind k, py::handle q, std::vector<double> params = {}) {
    // A bare qubit gives one gate object. Anything else goes through qubit_refs, which accepts any
    // iterable of qubits, so an empty list gives an empty circuit. params is copied for each gate
    // rather than moved because the loop reuses it.
    if (is_qubit(q)) return py::cast(velqor::make_gate(k, {qubit_ref(q)}, std::move(params)));
    QCircuit c;
    for (const auto& r : qubit_refs(q)) c.append(velqor::make_gate(k, {r}, params));
    return py::cast(std::move(c));
}

// One qubit, or a list holding exactly one.
velqor::QubitRef single(py::handle q, const char* what) {
    // A bare qubit is used directly; otherwise the argument is read as a list and must hold
    // exactly one qubit. A list of zero or of two or more raises OneQubitArgument, naming the role
    // given in `what`.
    if (is_qubit(q)) return qubit_ref(q);
    auto l = qubit_refs(q);
    if (l.size() != 1) velqor::raise(velqor::Err::OneQubitArgument, {what});
    return l[0];
}

// Shared by << and insert on circuits and programs, and by QProg's constructor. ops_of does the
// conversion and refuses measurements when allow_measure is false. The container is returned so
// that the bindings can hand back self.
template <class C>
C& append_to(C& c, py::handle x, bool allow_measure) {
    // The container is changed only after ops_of has returned in full. If x fails to convert
    // partway through, c is left unchanged.
    std::vector<velqor::Op> ops = ops_of(x, allow_measure);  // the one copy
    c.ops().insert(c.ops().end(), std::make_move_iterator(ops.begin()), std::make_move_iterator(ops.end()));
    return c;
}

// Reads any array-like value as a C-ordered complex128 NumPy array. A non-numeric input raises
// OracleNotNumeric, and other NumPy errors pass through. The array must be 2-D and square; its
// side is returned through dim.
std::vector<velqor::cplx> matrix_from(py::handle a, std::size_t& dim) {
    py::module_ np = py::module_::import("numpy");
    py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast> arr;
    try {
        arr = np.attr("asarray")(a, py::arg("dtype") = np.attr("complex128"));
    } catch (py::error_already_set& e) {
        if (!pyobj::no_number(e)) throw;
        velqor::raise(velqor::Err::OracleNotNumeric);
    }
    if (arr.ndim() != 2 || arr.shape(0) != arr.shape(1)) velqor::raise(velqor::Err::OracleNotSquare);
    dim = arr.shape(0);
    // The copy is size-checked before it is made. For example, a 10-qubit oracle is 1024×1024
    // complex128, which is 16 MiB.
    velqor::bytes_checked(double(arr.nbytes()), velqor::message(velqor::Err::OracleCopyWhat, {dim, dim}));
    return std::vector<velqor::cplx>(arr.data(), arr.data() + arr.size());
}

}  // namespace

// Registers the qubit, bit, gate, measurement, circuit and program classes and the free functions
// that build them. Gate builders return QGate objects, or QCircuit objects when given lists.
void bind_gates(py::module_& m) {
    py::class_<velqor::Qubit>(m, "Qubit", "A qubit allocated from a machine.")
        .def("get_phy_addr", &velqor::Qubit::raw_address, "Physical address of the qubit.")
        .def_property_readonly("addr", &velqor::Qubit::raw_address, "Physical address of the qubit.")
        .def("__hash__", [](const velqor::Qubit& q) { return std::hash<const void*>()(q.machine()) ^ std::size_t(q.raw_address()); },
             "Hash of machine and address.")
        .def("__eq__", [](const velqor::Qubit& a, py::object b) {
            // Anything that is not a Qubit compares unequal. Two handles are equal when they share
            // machine pointer and address, the same two values that __hash__ combines, so equal
            // qubits hash alike.
            if (!py::isinstance<velqor::Qubit>(b)) return false;
            const auto& q = b.cast<const velqor::Qubit&>();
            return a.machine() == q.machine() && a.raw_address() == q.raw_address();
        }, "Same machine and address.")
        .def("__repr__", [](const velqor::Qubit& q) { return "q[" + std::to_string(q.raw_address()) + "]"; });

    py::class_<velqor::CBit>(m, "CBit", "A classical bit allocated from a machine.")
        .def("get_addr", &velqor::CBit::raw_address, "Address of the bit.")
        .def_property_readonly("addr", &velqor::CBit::raw_address, "Address of the bit.")
        .def("__hash__", [](const velqor::CBit& c) { return std::hash<const void*>()(c.machine()) ^ std::size_t(c.raw_address()); },
             "Hash of machine and address.")
        .def("__eq__", [](const velqor::CBit& a, py::object b) {
            // Bits follow the same rule as qubits: equal when machine and address match,
            // consistent with __hash__ above.
            if (!py::isinstance<velqor::CBit>(b)) return false;
            const auto& c = b.cast<const velqor::CBit&>();
            return a.machine() == c.machine() && a.raw_address() == c.raw_address();
        }, "Same machine and address.")
        .def("__repr__", [](const velqor::CBit& c) { return "c[" + std::to_string(c.raw_address()) + "]"; });

    // control and dagger return new gates, and the original is never changed. control accepts a
    // bare qubit or any iterable of qubits.
    py::class_<Op>(m, "QGate", "One quantum gate on given qubits.")
        .def("control", [](const Op& g, py::handle q) { Op r = g; r.add_controls(qubit_refs(q)); return r; },
             py::arg("qubits"), "A copy acting only when every listed qubit is 1.")
        .def("dagger", [](const Op& g) { return g.inverse(); }, "The inverse gate.")
        .def_property_readonly("name", [](const Op& g) { return velqor::gate_name(g.kind); }, "Gate name.")
        .def_property_readonly("qubits", [](const Op& g) { return g.qubits; }, "Target qubit addresses.")
        .def_property_readonly("controls", [](const Op& g) { return g.controls; }, "Control qubit addresses.")
        .def_property_readonly("params", [](const Op& g) { return g.params; }, "Angles.")
        .def_property_readonly("is_dagger", [](const Op& g) { return g.dagger; }, "Whether the gate is inverted.")
        .def("__repr__", &op_repr);

    // A wrapper type, so that << on a circuit can refuse a measurement. Every instance made by
    // Measure holds one qubit and one bit, which is what __repr__ reads.
    py::class_<Measurement>(m, "QMeasure", "Measurement of a qubit into a classical bit.")
        .def("__repr__", [](const Measurement& x) {
            // Example: measuring qubit 3 into bit 1 prints "QMeasure(q3 -> c1)".
            return "QMeasure(q" + std::to_string(x.op.qubits[0]) + " -> c" + std::to_string(x.op.cbit) + ")";
        });

    // reference_internal on << and insert returns the same circuit object, so chains like c <<
    // H(q) << X(q) keep appending to c.
    py::class_<QCircuit>(m, "QCircuit", "An ordered list of gates; append with << or insert.")
        .def(py::init<>(), "An empty circuit.")
        .def("__lshift__", [](QCircuit& c, py::handle x) -> QCircuit& { return append_to(c, x, false); },
             py::return_value_policy::reference_internal, "Appends a gate or circuit (copied); returns self.")
        .def("insert", [](QCircuit& c, py::handle x) -> QCircuit& { return append_to(c, x, false); },
             py::return_value_policy::reference_internal, py::arg("node"), "Appends a gate or circuit; returns self.")
        .def("dagger", &QCircuit::dagger, "The inverse circuit (a new object).")
        .def("control", [](const QCircuit& c, py::handle q) { return c.control(qubit_refs(q)); }, py::arg("qubits"),
             "A copy acting only when every listed qubit is 1.")
        .def("operations", [](const QCircuit& c) { return op_list(c.gate_list()); },
             "The gates in order as (name, qubits, controls, params, dagger) tuples.")
        .def("is_empty", [](const QCircuit& c) { return c.size() == 0; }, "Whether the circuit holds no gate.")
        .def("__len__", [](const QCircuit& c) { return c.gate_list().size(); }, "Number of gates.")
        .def("__str__", [](const QCircuit& c) { return velqor::draw_text(c.gate_list()); })
        .def("__repr__", [](const QCircuit& c) { return "<QCircuit of " + std::to_string(c.size()) + " operations>"; })
        .def("__copy__", [](const QCircuit& c) { return c; }, "A copy of the circuit.")
        .def("__deepcopy__", [](const QCircuit& c, py::handle) { return c; }, py::arg("memo"),
             "A copy of the circuit.")
        .def(py::pickle(&circuit_state, &circuit_from_state))
        // Every protocol rebuilds through __new__ and __setstate__ (the host's own way for 0 and 1 cannot).
        .def("__reduce_ex__", [](py::object self, int) {
            // The third item, the state from __getstate__, is handed by pickle and copy to
            // __setstate__, which is circuit_from_state. The protocol number is ignored. The type
            // is taken from self, so a subclass is rebuilt as that subclass.
            return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(py::type::of(self)),
                                  self.attr("__getstate__")());
        }, py::arg("protocol"), "How pickle rebuilds the circuit.");

    // Unlike QCircuit, every append path passes allow_measure as true, so programs accept
    // measurements as well as gates, circuits and programs.
    py::class_<QProg>(m, "QProg", "A runnable program of gates, circuits and measurements.")
        .def(py::init<>(), "An empty program.")
        .def(py::init([](py::handle x) { QProg p; append_to(p, x, true); return p; }), py::arg("node"),
             "A program holding a copy of a gate, circuit, program or measurement.")
        .def("__lshift__", [](QProg& p, py::handle x) -> QProg& { return append_to(p, x, true); },
             py::return_value_policy::reference_internal,
             "Appends a gate, circuit, program or measurement (copied); returns self.")
        .def("insert", [](QProg& p, py::handle x) -> QProg& { return append_to(p, x, true); },
             py::return_value_policy::reference_internal, py::arg("node"), "Appends a gate, circuit, program or measurement; returns self.")
        .def("operations", [](const QProg& p) { return op_list(p.gate_list()); },
             "The operations in order as (name, qubits, controls, params, dagger) tuples.")
        .def("is_empty", [](const QProg& p) { return p.size() == 0; }, "Whether the program holds nothing.")
        .def("__len__", [](const QProg& p) { return p.gate_list().size(); }, "Number of operations.")
        .def("__str__", [](const QProg& p) { return velqor::draw_text(p.gate_list()); })
        .def("__repr__", [](const QProg& p) { return "<QProg of " + std::to_string(p.size()) + " operations>"; });

    // Module-level factories returning new empty objects, equivalent to calling the classes with
    // no arguments.
    def(m, "create_empty_circuit", [] { return QCircuit(); }, "A new empty circuit.");
    def(m, "create_empty_qprog", [] { return QProg(); }, "A new empty program.");

    // One-qubit gates.
    const std::pair<const char*, GateKind> fixed[] = {{"H", GateKind::H}, {"X", GateKind::X}, {"Y", GateKind::Y},
                                                      {"Z", GateKind::Z}, {"I", GateKind::I}, {"S", GateKind::S},
                                                      {"T", GateKind::T}};
    // The structured bindings are copied into a plain local because a C++17 lambda cannot capture
    // a structured binding.
    for (auto [name, k] : fixed) {
        GateKind kind = k;
        def(m, name, [kind](py::handle q) { return one_qubit(kind, q); }, py::arg("qubit"),
            (std::string(name) + " gate on a qubit, or a circuit with it on every listed qubit.").c_str());
    }
    const std::pair<const char*, GateKind> rot[] = {{"RX", GateKind::RX}, {"RY", GateKind::RY},
                                                    {"RZ", GateKind::RZ}, {"U1", GateKind::U1}};
    // The same pattern for one-angle rotations. The angle is converted by to_angle each time the
    // builder is called, so a bad angle raises before any gate is made.
    for (auto [name, k] : rot) {
        GateKind kind = k;
        def(m, name, [kind](py::handle q, py::handle t) { return one_qubit(kind, q, {to_angle(t)}); }, py::arg("qubit"),
            py::arg("angle"),
            (std::string(name) + " rotation on a qubit, or a circuit with it on every listed qubit.").c_str());
    }
    // U2 and U3 convert their angles in argument order, and one_qubit stores them in that order as
    // params.
    def(m, "U2", [](py::handle q, py::handle phi, py::handle lam) {
        return one_qubit(GateKind::U2, q, {to_angle(phi), to_angle(lam)});
    }, py::arg("qubit"), py::arg("phi"), py::arg("lam"), "U2(phi, lambda) = U3(pi/2, phi, lambda).");
    // With a list of qubits, the same three angles are applied to every listed qubit.
    def(m, "U3", [](py::handle q, py::handle th, py::handle phi, py::handle lam) {
        return one_qubit(GateKind::U3, q, {to_angle(th), to_angle(phi), to_angle(lam)});
    }, py::arg("qubit"), py::arg("theta"), py::arg("phi"), py::arg("lam"),
       "U3 = [[cos(t/2), -e^(i lam) sin(t/2)], [e^(i phi) sin(t/2), e^(i(phi+lam)) cos(t/2)]].");

    // Two- and three-qubit gates.
    def(m, "CNOT", [](py::handle c, py::handle t) {
        // Each argument must be one qubit or a one-element list. A longer list raises
        // OneQubitArgument naming "control" or "target".
        return velqor::make_gate(GateKind::CNOT, {single(c, "control"), single(t, "target")});
    }, py::arg("control"), py::arg("target"), "Controlled NOT.");
    def(m, "CZ", [](py::handle c, py::handle t) {
        return velqor::make_gate(GateKind::CZ, {single(c, "control"), single(t, "target")});
    }, py::arg("control"), py::arg("target"), "Controlled Z.");
    def(m, "CR", [](py::handle c, py::handle t, py::handle th) {
        return velqor::make_gate(GateKind::CR, {single(c, "control"), single(t, "target")}, {to_angle(th)});
    }, py::arg("control"), py::arg("target"), py::arg("angle"), "Controlled phase: e^(i angle) on |11>.");
    def(m, "Toffoli", [](py::handle a, py::handle b, py::handle t) {
        return velqor::make_gate(GateKind::TOFFOLI, {single(a, "control"), single(b, "control"), single(t, "target")});
    }, py::arg("control1"), py::arg("control2"), py::arg("target"), "Doubly controlled NOT.");
    // Two bare qubits give a single gate. Otherwise both sides are read as lists (a bare qubit
    // counts as one element) and paired by position. For example, SWAP([q0,q1],[q2,q3]) gives a
    // circuit of SWAP(q0,q2) then SWAP(q1,q3). Unequal lengths raise SwapLengths.
    def(m, "SWAP", [](py::handle a, py::handle b) -> py::object {
        if (is_qubit(a) && is_qubit(b))
            return py::cast(velqor::make_gate(GateKind::SWAP, {qubit_ref(a), qubit_ref(b)}));
        const auto la = qubit_refs(a), lb = qubit_refs(b);
        if (la.size() != lb.size()) velqor::raise(velqor::Err::SwapLengths);
        QCircuit c;
        for (std::size_t k = 0; k < la.size(); ++k) c.append(velqor::make_gate(GateKind::SWAP, {la[k], lb[k]}));
        return py::cast(std::move(c));
    }, py::arg("a"), py::arg("b"), "Swaps two qubits, or element k of two equal-length lists.");
    // Both qubits must be single, and the angle becomes the gate's one parameter.
    def(m, "iSWAP", [](py::handle a, py::handle b, py::handle t) {
        return velqor::make_gate(GateKind::ISWAP, {single(a, "qubit"), single(b, "qubit")}, {to_angle(t)});
    }, py::arg("a"), py::arg("b"), py::arg("angle"),
       "XY rotation exp(-i angle (XX+YY)/4): on |01>,|10> the matrix [[cos(t/2), -i sin(t/2)], [-i sin(t/2), cos(t/2)]];"
       " |00> and |11> unchanged.");
    // Any number of qubits, including a bare one, becomes one barrier operation.
    def(m, "BARRIER", [](py::handle q) { return velqor::make_barrier(qubit_refs(q)); }, py::arg("qubits"), "A barrier (no effect on the state).");

    // The callable is checked before any iteration. Each item is passed to gate as it is, and
    // whatever gate returns is appended with measurements refused. A non-iterable non-qubit fails
    // when iteration begins.
    def(m, "apply_QGate", [](py::handle q, py::handle gate) {
        if (!PyCallable_Check(gate.ptr())) velqor::raise(velqor::Err::CallableType, {"gate", type_name_of(gate)});
        QCircuit c;
        if (is_qubit(q)) {
            append_to(c, gate(q), false);
        } else {
            for (auto item : py::reinterpret_borrow<py::iterable>(q)) append_to(c, gate(item), false);
        }
        return c;
    }, py::arg("qubits"), py::arg("gate"), "A circuit with gate(q) for the qubit or each listed qubit.");
    // Equivalent to H on a list, but it always returns a circuit, even for a bare qubit.
    def(m, "hadamard_circuit", [](py::handle q) {
        QCircuit c;
        for (const auto& r : qubit_refs(q)) c.append(velqor::make_gate(GateKind::H, {r}));
        return c;
    }, py::arg("qubits"), "H on every listed qubit.");

    // Returns the wrapper, so the result can be added to a QProg but is refused by QCircuit's <<
    // and insert.
    def(m, "Measure", [](py::handle q, py::handle c) { return Measurement{velqor::make_measure(single(q, "qubit"), cbit_ref(c))}; },
        py::arg("qubit"), py::arg("cbit"), "Measurement of a qubit into a classical bit.");
    // Pairs qubits[i] with cbits[i]. The result is a program because circuits cannot hold
    // measurements. Unequal lengths raise MeasureAllLengths before anything is built.
    def(m, "measure_all", [](py::handle qs, py::handle cs) {
        const auto q = qubit_refs(qs);
        const auto c = cbit_refs(cs);
        if (q.size() != c.size()) velqor::raise(velqor::Err::MeasureAllLengths);
        QProg p;
        for (std::size_t i = 0; i < q.size(); ++i) p.append(velqor::make_measure(q[i], c[i]));
        return p;
    }, py::arg("qubits"), py::arg("cbits"), "Measurements of qubits[i] into cbits[i].");

    // Blocks.
    def(m, "QFT", [](py::handle q) { return velqor::make_qft_circuit(qubit_refs(q)); }, py::arg("qubits"),
        "Fourier transform |r> -> 2^(-m/2) sum_y e^(2 pi i r y / 2^m) |y>, element 0 least significant.");
    // a and b are lists of qubits; work and carry must each be exactly one qubit.
    def(m, "QAdder", [](py::handle a, py::handle b, py::handle w, py::handle c) {
        return velqor::make_adder(qubit_refs(a), qubit_refs(b), single(w, "work qubit"), single(c, "carry qubit"));
    }, py::arg("a"), py::arg("b"), py::arg("work"), py::arg("carry"),
       "a := (a + b) mod 2^n, carry XORed into the carry qubit; dagger() subtracts.");
    def(m, "QAdderIgnoreCarry", [](py::handle a, py::handle b, py::handle w) {
        return velqor::make_adder_ignore_carry(qubit_refs(a), qubit_refs(b), single(w, "work qubit"));
    }, py::arg("a"), py::arg("b"), py::arg("work"), "a := (a + b) mod 2^n.");
    // The width is checked before the matrix is converted, so an oversized request never builds
    // the array. The matrix side must then equal 2^n; three qubits, for example, need an 8×8
    // matrix.
    def(m, "QOracle", [](py::handle q, py::handle mat) {
        const auto qs = qubit_refs(q);
        if (qs.size() > velqor::kMaxOracleQubits)
            velqor::raise(velqor::Err::OracleTooWide, {velqor::kMaxOracleQubits, qs.size()});
        std::size_t dim = 0;
        auto data = matrix_from(mat, dim);
        if (dim != (std::size_t(1) << qs.size()))
            velqor::raise(velqor::Err::OracleShape, {std::size_t(1) << qs.size(), std::size_t(1) << qs.size(), qs.size()});
        // From here on the code touches only C++ values. The guard ends at return, before pybind11
        // converts the result back, which needs the GIL.
        pyglue::released release;  // the unitarity check of a large matrix takes a while
        return velqor::make_oracle(qs, std::move(data));
    }, py::arg("qubits"), py::arg("matrix"), "A unitary matrix as one gate (basis index = register value).");
    // Floats and objects without __index__ are passed to to_count only to get its TypeError. Every
    // other value becomes a Python int, so values beyond 64 bits are accepted.
    def(m, "bind_nonnegative_data", [](py::handle v, py::handle q) {
        if (PyFloat_Check(v.ptr()) || !PyIndex_Check(v.ptr())) to_count(v, "value");  // TypeError
        py::int_ x = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
        if (x < py::int_(0))
            velqor::raise(velqor::Err::BindNegative, {std::string(py::str(x))});
        // Binary digits, least significant first, so values of any size are handled.
        std::string digits = py::str(py::module_::import("builtins").attr("bin")(x)).cast<std::string>().substr(2);
        // Example: 6 gives bin "0b110", then "110", then bits [0,1,1] least significant first.
        // Zero gives a single false bit.
        std::vector<bool> bits(digits.size());
        for (std::size_t j = 0; j < bits.size(); ++j) bits[j] = digits[digits.size() - 1 - j] == '1';
        return velqor::bind_nonnegative_bits(bits, qubit_refs(q));
    }, py::arg("value"), py::arg("qubits"), "X gates loading value >= 0 into a zero register.");
}

}  // namespace vqbind

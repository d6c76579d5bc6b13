// Principal-component projection of a two-feature data matrix by a fixed phase estimation.
#include <Python.h>
#include <pybind11/complex.h>
#include <pybind11/numpy.h>

#include <string>
#include <vector>

#include "alg/BRINDLE/brindle/core.hpp"
#include "common/gil.hpp"
#include "common/machine_copies.hpp"
#include "common/names.hpp"
#include "common/pyops.hpp"
#include "common/real_array.hpp"
#include "common/velqor_py.hpp"

namespace py = pybind11;
using pyglue::names::def;
using namespace pyglue::pyobj;

namespace {

// Each distinct tag type gives its own process-wide slot; module init fills these three before any
// function here can run.
py::object& this_module() { return process_slot<struct ModSlot>(); }
py::object& sdk_module() { return process_slot<struct SdkSlot>(); }
py::object& np() { return process_slot<struct NpSlot>(); }

// Uses the host's `==` against an int, so for example 2.0 or a numpy integer equal to 2 also
// matches.
bool equals(py::handle a, long v) { return compare(a, py::int_(v), Py_EQ); }
// The module's own builders (name -> function); brindle builds its program natively while none was replaced.
py::object& own_builders() { return process_slot<struct OwnSlot>(); }

// These six names, together with `_preprocessing`, are recorded with their original function
// objects when the module is initialized.
constexpr const char* kBuilders[] = {"_phase_estimation_cir", "_transition_cir", "_cnot_cir",
                                     "_transition_reverse_cir", "_phase_estimation_reverse_cir", "_measure_cir"};

// Compares by identity, so rebinding any one of the six names, even to an equal wrapper, sends
// brindle_entry down the Python-level path.
bool builders_are_own() {
    for (const char* name : kBuilders)
        if (!py::object(this_module().attr(name)).is(own_builders()[name])) return false;
    return true;
}

// The sampled run through the module's current builders, looked up by name right before each call.
brindle::Readout sampled_by_builders(py::object qm, const std::vector<double>& lambda, double tao, std::size_t n) {
    // The builders receive the eigenvalues as a numpy array, which is copied here element by
    // element.
    py::array_t<double> lam(py::ssize_t(lambda.size()));
    std::copy(lambda.begin(), lambda.end(), lam.mutable_data());
    py::object q_list = qm.attr("q_list");
    py::int_ nn(n);
    py::float_ t(tao);
    py::object prog = sdk_module().attr("QProg")();
    py::object cir = sdk_module().attr("QCircuit")();
    // The builders are inserted in this order: phase estimation, transition, flag, and then the
    // two inverses, so the register is uncomputed around the flag.
    cir.attr("insert")(this_module().attr("_phase_estimation_cir")(q_list, lam, t, nn));
    cir.attr("insert")(this_module().attr("_transition_cir")(q_list, nn));
    cir.attr("insert")(this_module().attr("_cnot_cir")(q_list));
    cir.attr("insert")(this_module().attr("_transition_reverse_cir")(q_list, nn));
    cir.attr("insert")(this_module().attr("_phase_estimation_reverse_cir")(q_list, lam, t, nn));
    prog.attr("insert")(cir);
    // `_measure_cir` appends the measurement to prog itself; the empty program it returns is then
    // inserted and adds nothing.
    prog.attr("insert")(this_module().attr("_measure_cir")(prog, q_list, qm.attr("c_list")));
    py::object table =
        qm.attr("machine").attr("run_with_configuration")(prog, qm.attr("c_list"), py::int_(brindle::kShots));
    // Keys in the order the table yields them; a key whose last character reads as 1 is kept.
    std::vector<double> kept;
    py::object to_int = builtin("int");
    for (auto key : table) {
        // The last character of each key is passed through the host's int(); for example, key
        // "00001" with 4096 counts keeps 4096 / 8192 = 0.5.
        if (!equals(to_int(item(key, -1)), 1)) continue;
        const double count = py::float_(item(table, key)).cast<double>();
        kept.push_back(brindle::round4(count / double(brindle::kShots)));
    }
    return brindle::readout_of(std::move(kept));
}

using Positions = std::vector<std::size_t>;

// Fills `q` (position -> qubit) with the listed positions of q_list, read in order.
void read_positions(brindle::Qubits& q, py::handle q_list, const Positions& pos) {
    // Positions are read in the listed order, so on a short q_list the first missing position
    // raises; any gaps that the resize opens are left holding kUnread.
    for (std::size_t k : pos) {
        py::object item_k = item(q_list, Py_ssize_t(k));
        if (q.size() <= k) q.resize(k + 1, brindle::kUnread);
        q[k] = pyglue::qubit_ref(item_k);
    }
}

// The two threshold tests of the two-feature rows, with the host's min, max and comparisons.
void tao_tests(brindle::Selection& s, py::handle m, py::handle tao) {
    // For example, with m = [1, 3]: tao = 0.5 gives low; tao = 2 gives middle; tao = 3 or 5 gives
    // neither.
    py::object mn = builtin("min");
    s.low = compare(tao, mn(m), Py_LT);
    s.middle = compare(tao, mn(m), Py_GE) && compare(tao, builtin("max")(m), Py_LT);
}

// Positions 1 and 2 are always read. Position 3 and the tao tests are read only for n == 2, and
// positions 3 and 4 only for n == 4. Any other n leaves both flags false.
py::object phase_estimation_cir(py::object q_list, py::object m, py::object tao, py::object n) {
    brindle::Selection s;
    brindle::Qubits q;
    read_positions(q, q_list, {1, 2});
    s.two = equals(n, 2);
    if (s.two) {
        read_positions(q, q_list, {3});
        tao_tests(s, m, tao);
    }
    s.four = equals(n, 4);
    if (s.four) read_positions(q, q_list, {3, 4});
    return py::cast(brindle::phase_estimation(q, s));
}

// Reads the same positions as the forward builder, but runs the tao tests before position 3, so on
// bad input a different error may surface first.
py::object phase_estimation_reverse_cir(py::object q_list, py::object m, py::object tao, py::object n) {
    brindle::Selection s;
    brindle::Qubits q;
    read_positions(q, q_list, {1, 2});
    s.two = equals(n, 2);
    if (s.two) {
        tao_tests(s, m, tao);
        read_positions(q, q_list, {3});
    }
    s.four = equals(n, 4);
    if (s.four) read_positions(q, q_list, {3, 4});
    return py::cast(brindle::phase_estimation_reverse(q, s));
}

// One function serves both directions; position 7 is read only when n equals 4.
py::object transition_cir(py::object q_list, py::object n, bool reverse) {
    brindle::Qubits q;
    read_positions(q, q_list, {1, 2});
    const bool two = equals(n, 2);
    const bool four = equals(n, 4);
    if (four) read_positions(q, q_list, {7});
    return py::cast(reverse ? brindle::transition_reverse(q, two, four) : brindle::transition(q, two, four));
}

py::object cnot_cir(py::object q_list) {
    brindle::Qubits q;
    read_positions(q, q_list, {0, 1, 2});
    return py::cast(brindle::cnot_flag(q));
}

// The reference points into the Python object held by qm.machine, so it is usable only while that
// attribute is kept alive.
velqor::QVM& machine_of(py::handle qm) {
    py::object machine = qm.attr("machine");
    if (!py::isinstance<velqor::QVM>(machine))
        velqor::raise(velqor::Err::BrindleWrapperMachine, {type_name(machine)});
    return machine.cast<velqor::QVM&>();
}

// Data qubits are positions 3 to n + 2 (for n = 2, positions 3 and 4), taken through the host's
// range, so n must be a host integer. The state must be a one-dimensional complex array, and the
// flag is q_list[0].
py::object init_cir(py::object qm, py::object state_vector, py::object n) {
    velqor::QVM& vm = machine_of(qm);
    py::object q_list = qm.attr("q_list");
    brindle::Qubits data;
    for (auto k : builtin("range")(3, add(n, py::int_(3)))) data.push_back(pyglue::qubit_ref(item(q_list, k)));
    const auto a = pyglue::real::as_array<velqor::cplx>(state_vector, "state_vector");
    if (a.ndim() != 1) velqor::raise(velqor::Err::InitStateNot1D);
    const velqor::QubitRef flag = pyglue::qubit_ref(item(q_list, 0));
    brindle::load(vm, pyglue::real::values_of(a, "state_vector"), data, flag);
    return py::dict();  // the identity run measures nothing
}

// The measurement goes into the program passed in; the returned program is new and empty.
py::object measure_cir(py::object prog, py::object q_list, py::object c_list) {
    py::object qc = sdk_module().attr("QProg")();
    prog.attr("insert")(sdk_module().attr("measure_all")(q_list, c_list));
    return qc;
}

// A matrix of real numbers; `x` must have a shape of exactly two entries.
brindle::Matrix matrix_of(py::handle x, const char* name) {
    // The shape is checked first, so the errors match those from unpacking a pair: fewer than two
    // entries raises TooFew with both counts, and more raises TooMany.
    py::tuple shape = py::tuple(x.attr("shape"));
    if (shape.size() < 2)
        velqor::raise(velqor::Err::HostUnpackTooFew, {2, shape.size()});
    if (shape.size() > 2) velqor::raise(velqor::Err::HostUnpackTooMany, {2});
    const auto a = pyglue::real::as_real(x, name);
    brindle::Matrix m;
    m.rows = std::size_t(a.shape(0));
    m.cols = std::size_t(a.shape(1));
    m.a = pyglue::real::values_of(a, name);
    return m;
}

// Copies in row-major order; m.a must hold rows * cols values.
py::array_t<double> to_numpy(const brindle::Matrix& m) {
    py::array_t<double> r({py::ssize_t(m.rows), py::ssize_t(m.cols)});
    std::copy(m.a.begin(), m.a.end(), r.mutable_data());
    return r;
}

py::tuple preprocessing(py::object x) {
    brindle::Preprocessed p = brindle::preprocess(matrix_of(x, "x"));
    return py::make_tuple(to_numpy(p.norm_x), to_numpy(p.scatter));
}

// The host's exit(1): SystemExit with a failing status, so that an uncaught K error does not
// end the program as a success; sys.exit(1) where the interpreter has no exit (started with -S).
void host_exit() {
    // The exit call raises SystemExit, which leaves as a pending Python error, so the caller's
    // return after host_exit is reached only if exit returns normally.
    py::module_ b = py::module_::import("builtins");
    if (py::hasattr(b, "exit"))
        b.attr("exit")(1);
    else
        py::module_::import("sys").attr("exit")(1);
}

// (norm_x, scatter matrix) by the module's current _preprocessing.
brindle::Preprocessed preprocessed(py::object sample_A) {
    // The native route applies when `_preprocessing` is still the module's own: a loadability
    // check on the column count and a finiteness check run before preprocess. A replaced step is
    // called instead, and its result is checked like an unpacked pair with both matrices finite.
    py::object step = this_module().attr("_preprocessing");
    if (step.is(own_builders()["_preprocessing"])) {
        const brindle::Matrix x = matrix_of(sample_A, "sample_A");
        // Only an n x n matrix with 2^n entries can be loaded; refused before the scatter is formed.
        brindle::check_loadable(x.cols);
        if (!brindle::all_finite(x)) velqor::raise(velqor::Err::BrindleNotFinite);
        return brindle::preprocess(x);
    }
    py::tuple pair = py::tuple(step(sample_A));
    if (pair.size() < 2) velqor::raise(velqor::Err::HostUnpackTooFew, {2, pair.size()});
    if (pair.size() > 2) velqor::raise(velqor::Err::HostUnpackTooMany, {2});
    brindle::Preprocessed p{matrix_of(pair[0], "norm_x"), matrix_of(pair[1], "the scatter matrix")};
    if (!brindle::all_finite(p.norm_x) || !brindle::all_finite(p.scatter))
        velqor::raise(velqor::Err::BrindleStepNotFinite);
    return p;
}

// The steps run in order: preprocess, prepare (eigenvalues and amplitude state), pick tao from k,
// build and load the machine, sample, estimate the direction and project.
py::object brindle_entry(py::object sample_A, py::object k) {
    const brindle::Preprocessed p = preprocessed(sample_A);
    const brindle::Prepared prep = brindle::prepare(p);
    const std::vector<double>& lambda = prep.lambda;
    const std::vector<double>& sv = prep.state;
    const std::size_t n = p.scatter.rows;
    bool two_dims = false;
    double tao;
    // k goes through host equality, so 2.0 selects two dimensions. Any value other than 1 or 2
    // prints the message as a one-element tuple and exits.
    if (equals(k, 2)) {
        two_dims = true;
        tao = brindle::tao_two(lambda);
    } else if (equals(k, 1)) {
        tao = brindle::tao_one(lambda);
    } else {
        pyprint(py::make_tuple(velqor::message(velqor::Err::BrindleKError)));
        host_exit();
        return py::none();
    }

    // The wrapper owns the simulator; its destruction at the end of this call finalizes it.
    py::object qm = this_module().attr("_QMachine")(5, 5);
    py::array_t<double> state(py::ssize_t(sv.size()));
    std::copy(sv.begin(), sv.end(), state.mutable_data());
    // `_init_cir` is looked up at the time of the call, so a replaced loader is used on both
    // paths.
    this_module().attr("_init_cir")(qm, state, py::int_(n));

    brindle::Readout ro;
    // The program is built natively only when all six builders are the originals. The GIL is
    // released just for the sampling, which uses only native objects.
    if (builders_are_own()) {
        velqor::QVM& vm = machine_of(qm);
        const brindle::Qubits q = pyglue::sized_qubit_refs(qm.attr("q_list"));
        const std::vector<velqor::CBitRef> c = pyglue::cbit_refs(qm.attr("c_list"));
        const velqor::QProg prog = brindle::program(q, c, brindle::two_feature_selection(lambda, tao));
        velqor::Counts counts;
        {
            pyglue::released release;
            counts = vm.run_shots(prog, c, brindle::kShots);
        }
        ro = brindle::read_out(counts, brindle::kShots);
    } else {
        ro = sampled_by_builders(qm, lambda, tao, n);
    }
    const std::vector<double> v = brindle::direction(ro);
    // With two_dims, the projection also includes the column on the direction orthogonal to v.
    return to_numpy(brindle::project(p.norm_x, v, two_dims));
}

// ---------------------------------------------------------------- _QMachine

void qmachine_init(py::object self, py::object q_bit_count, py::object c_bit_count) {
    // The machine must be created and initialized before the qubits and bits are allocated from
    // it.
    self.attr("machine") = sdk_module().attr("CPUQVM")();
    py::object machine = self.attr("machine");
    machine.attr("init_qvm")();
    self.attr("q_list") = machine.attr("qAlloc_many")(q_bit_count);
    self.attr("c_list") = machine.attr("cAlloc_many")(c_bit_count);
}

// A wrapper that never got a machine (an unfinished copy) has none to finalize.
void qmachine_del(py::object self) {
    if (py::hasattr(self, "machine")) self.attr("machine").attr("finalize")();
}

constexpr const char* kBrindleDoc =
    "Quantum version of classical principal-component analysis.\n"
    "\n"
    "The data are centred, their scatter matrix is loaded as amplitudes onto a simulator and run\n"
    "through a fixed phase-estimation, flag and uncompute circuit with 8192 shots; the principal\n"
    "direction is read from the flagged counts and the centred data are projected on it.\n"
    "\n"
    "Args:\n"
    "    sample_A (array): the input matrix for analysis (samples in rows, two features).\n"
    "    k (int): the dimension to reduce (1 or 2).\n"
    "\n"
    "Returns:\n"
    "    array: the output matrix after reducing dimension: one column (k = 1), or the\n"
    "    projections on the direction and on the direction orthogonal to it (k = 2).\n"
    "\n"
    "Raises:\n"
    "    ValueError: for a zero scatter matrix, four features, or when no principal direction\n"
    "    could be estimated.\n"
    "    SystemExit: for another k, after printing \"The K Error!\"; its code is 1, so that a program\n"
    "    that does not catch it ends with exit status 1.\n"
    "\n"
    "Example:\n"
    "    >>> A = np.array([[-1, 2], [-2, -1], [-1, -2], [1, 3], [2, 1], [3, 2]])\n"
    "    >>> print(brindle(A, 1))\n";

}  // namespace

// The slots are filled before anything that reads them. The builders dict is recorded last, after
// every def, so it holds the exact function objects first installed.
PYBIND11_MODULE(brindle, m) {
    pyglue::sdk();
    m.doc() = "Principal-component analysis: projection of a two-feature data matrix on a principal direction "
              "estimated by phase estimation on the simulator.";
    this_module() = m;
    sdk_module() = py::module_::import("pyvelqor.pyVelqor");
    np() = py::module_::import("numpy");
    m.attr("vr") = sdk_module();
    m.attr("np") = np();
    m.attr("math") = py::module_::import("math");

    // This single int object is the default n shared by the builders below.
    py::object two = py::int_(2);

    py::object Q = make_class(m, "_QMachine", "");
    Q.attr("__doc__") = py::none();  // a plain private class without documentation text
    add_method(Q, "__init__", &qmachine_init, py::arg("q_bit_count"), py::arg("c_bit_count"),
               "Creates and readies a CPUQVM, allocates q_bit_count qubits and c_bit_count bits.");
    add_method(Q, "__del__", &qmachine_del, "Finalizes the simulator.");
    pyglue::machine_copies::add_to(Q);  // a copy gets a simulator of its own

    def(m, "_init_cir", &init_cir, py::arg("qm"), py::arg("state_vector"), py::arg("n") = two,
        "Loads state_vector onto qubits 3 to n + 2 of the wrapper and runs the identity on qubit 0 once.");
    def(m, "_phase_estimation_cir", &phase_estimation_cir, py::arg("q_list"), py::arg("m"), py::arg("tao"),
        py::arg("n") = two,
        "Two-bit phase estimation on q_list[1], q_list[2] over the data qubits; the phase rows are chosen by\n"
        "where tao lies against the eigenvalues m (two features).");
    def(m, "_transition_cir", [](py::object q, py::object n) { return transition_cir(q, n, false); },
        py::arg("q_list"), py::arg("n") = two,
        "Moves the one phase-register state that is not flagged onto all-zero.");
    // pos_only after q_list makes q_list positional-only.
    def(m, "_cnot_cir", &cnot_cir, py::arg("q_list"), py::pos_only(),
        "Toggles the flag q_list[0] unless the phase register q_list[1], q_list[2] is all-zero.");
    def(m, "_transition_reverse_cir", [](py::object q, py::object n) { return transition_cir(q, n, true); },
        py::arg("q_list"), py::arg("n") = two, "The inverse of _transition_cir.");
    def(m, "_phase_estimation_reverse_cir", &phase_estimation_reverse_cir, py::arg("q_list"), py::arg("m"),
        py::arg("tao"), py::arg("n") = two, "The exact inverse of _phase_estimation_cir for the same arguments.");
    def(m, "_measure_cir", &measure_cir, py::arg("prog"), py::arg("q_list"), py::arg("c_list"),
        "Appends the measurement of q_list[k] into c_list[k] to prog; returns a new empty program.");
    def(m, "_preprocessing", &preprocessing, py::arg("x"), py::pos_only(),
        "The centred data and their scatter matrix transpose(norm_x) . norm_x.");
    def(m, "brindle", &brindle_entry, py::arg("sample_A"), py::arg("k"), kBrindleDoc);
    // These are the references that builders_are_own and preprocessed compare against by identity.
    py::dict builders;
    for (const char* name : kBuilders) builders[name] = m.attr(name);
    builders["_preprocessing"] = m.attr("_preprocessing");
    own_builders() = builders;
}

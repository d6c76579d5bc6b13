// Machines and runs.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <numeric>

#include "convert.hpp"

namespace vqbind {

using velqor::QProg;
using velqor::QVM;

namespace {

QProg as_prog(py::handle h) {
    QProg p;
    for (const auto& op : ops_of(h, true)) p.append(op);
    return p;
}

// Cached key strings per width, so building result dicts stays cheap.
const std::vector<py::object>& keys_for(int width) {
    static std::vector<std::vector<py::object>>* cache = new std::vector<std::vector<py::object>>(17);
    if (width > 16) {
        static std::vector<py::object> none;
        return none;
    }
    auto& v = (*cache)[width];
    if (v.empty()) {
        v.reserve(std::size_t(1) << width);
        for (velqor::index_t i = 0; i < (velqor::index_t(1) << width); ++i) v.push_back(py::str(bit_string(i, width)));
    }
    return v;
}

py::object key_of(velqor::index_t value, int width) {
    const auto& keys = keys_for(width);
    if (!keys.empty()) return keys[value];
    return py::str(bit_string(value, width));
}

py::dict prob_dict(const QVM& vm, py::handle prog, py::handle qubits, long long select) {
    QProg p = as_prog(prog);
    std::vector<int> qs = qubit_list(qubits);
    std::vector<double> probs;
    {
        py::gil_scoped_release release;
        probs = vm.prob_run(p, qs);
    }
    const int w = int(qs.size());
    py::dict d;
    if (select < 0 || velqor::index_t(select) >= probs.size()) {
        for (velqor::index_t i = 0; i < probs.size(); ++i) d[key_of(i, w)] = probs[i];
        return d;
    }
    // The `select` likeliest values, likeliest first (lowest value on ties).
    std::vector<velqor::index_t> idx(probs.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](auto a, auto b) { return probs[a] > probs[b]; });
    for (long long k = 0; k < select; ++k) d[key_of(idx[k], w)] = probs[idx[k]];
    return d;
}

py::dict count_dict(const QVM& vm, py::handle prog, py::handle bits, py::handle shots) {
    QProg p = as_prog(prog);
    std::vector<int> cs = cbit_list(bits);
    long long n = to_count(shots, "shots");
    velqor::Counts counts;
    {
        py::gil_scoped_release release;
        counts = vm.run_shots(p, cs, n);
    }
    py::dict d;
    const int w = int(cs.size());
    for (const auto& [k, c] : counts) d[key_of(k, w)] = c;
    return d;
}

py::object& current_machine() {
    static py::object* m = new py::object();
    return *m;
}

QVM& current_qvm() {
    auto& m = current_machine();
    if (!m || m.is_none()) throw py::value_error("no current machine; call init_quantum_machine first");
    return m.cast<QVM&>();
}

}  // namespace

void bind_machine(py::module_& m) {
    py::class_<QVM>(m, "CPUQVM", "The CPU state-vector machine.")
        .def(py::init<>())
        .def("init_qvm", &QVM::init, "Readies the machine for allocation and runs.")
        .def("initQVM", &QVM::init, "Alias of init_qvm.")
        .def("finalize", &QVM::finalize, "Releases qubits, bits and state; init_qvm() readies it again.")
        .def("qAlloc_many", [](QVM& vm, py::handle n) {
            auto qs = vm.alloc_qubits(to_count(n, "qubit count"));
            py::list l;
            for (auto& q : qs) l.append(py::cast(q));
            return l;
        }, py::arg("qubit_num"), "A list of n new qubits.")
        .def("qAlloc", &QVM::alloc_qubit, "One new qubit.")
        .def("cAlloc_many", [](QVM& vm, py::handle n) {
            auto cs = vm.alloc_cbits(to_count(n, "bit count"));
            py::list l;
            for (auto& c : cs) l.append(py::cast(c));
            return l;
        }, py::arg("cbit_num"), "A list of n new classical bits.")
        .def("cAlloc", [](QVM& vm) { return vm.alloc_cbits(1)[0]; }, "One new classical bit.")
        .def("get_allocate_qubit_num", &QVM::allocated_qubits, "Number of qubits allocated.")
        .def("get_allocate_cbit_num", &QVM::allocated_cbits, "Number of classical bits allocated.")
        .def("init_state", [](QVM& vm, py::handle amps, py::handle qubits) {
            py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast> a =
                py::module_::import("numpy").attr("asarray")(amps, py::arg("dtype") = "complex128");
            if (a.ndim() != 1) throw py::value_error("init_state: amplitudes must be a 1-D vector");
            vm.init_state(std::vector<velqor::cplx>(a.data(), a.data() + a.size()), qubit_list(qubits));
        }, py::arg("state"), py::arg("qubits"),
           "The listed qubits start in the given amplitudes (first qubit least significant) for every later run.")
        .def("prob_run_dict", &prob_dict, py::arg("prog"), py::arg("qubits"), py::arg("select_max") = -1,
             "Exact probabilities of the listed qubits' values, ascending; select_max=k keeps the k likeliest.")
        .def("run_with_configuration", &count_dict, py::arg("prog"), py::arg("cbits"), py::arg("shots"),
             "Counts of the observed outcomes of the listed bits over `shots` runs.")
        .def("directly_run", [](const QVM& vm, py::handle prog) {
            QProg p = as_prog(prog);
            std::vector<int> vals;
            {
                py::gil_scoped_release release;
                vals = vm.directly_run(p);
            }
            py::dict d;
            for (const auto& op : p.ops())
                if (op.is_measure()) d[py::str("c" + std::to_string(op.cbit))] = bool(vals[op.cbit]);
            return d;
        }, py::arg("prog"), "Runs once from the start state; the measured bits' values.");

    py::module_ enum_mod = py::module_::import("enum");
    m.attr("QMachineType") = enum_mod.attr("IntEnum")("QMachineType", py::make_tuple("CPU"));

    m.def("init_quantum_machine", [](py::handle type) {
        if (type.cast<int>() != 1) throw py::value_error("only the CPU machine type is available");
        py::object vm = py::cast(QVM());
        vm.cast<QVM&>().init();
        current_machine() = vm;
        return vm;
    }, py::arg("machine_type"), "A new initialized CPU machine, made the current one.");
    m.def("destroy_quantum_machine", [](py::handle vm) {
        vm.cast<QVM&>().finalize();
        if (current_machine().is(vm)) current_machine() = py::none();
    }, py::arg("machine"), "Finalizes a machine.");
    m.def("qAlloc_many", [](py::handle n) {
        py::list l;
        for (auto& q : current_qvm().alloc_qubits(to_count(n, "qubit count"))) l.append(py::cast(q));
        return l;
    }, py::arg("qubit_num"), "Qubits from the current machine.");
    m.def("qAlloc", [] { return current_qvm().alloc_qubit(); }, "One qubit from the current machine.");
    m.def("cAlloc_many", [](py::handle n) {
        py::list l;
        for (auto& c : current_qvm().alloc_cbits(to_count(n, "bit count"))) l.append(py::cast(c));
        return l;
    }, py::arg("cbit_num"), "Classical bits from the current machine.");
    m.def("prob_run_dict", [](py::handle prog, py::handle qubits, long long select) {
        return prob_dict(current_qvm(), prog, qubits, select);
    }, py::arg("prog"), py::arg("qubits"), py::arg("select_max") = -1, "prob_run_dict on the current machine.");
    m.def("run_with_configuration", [](py::handle prog, py::handle bits, py::handle shots) {
        return count_dict(current_qvm(), prog, bits, shots);
    }, py::arg("prog"), py::arg("cbits"), py::arg("shots"), "run_with_configuration on the current machine.");
    m.def("set_random_seed", [](std::uint64_t s) { velqor::seed_rng(s); }, py::arg("seed"),
          "Seeds the generator that draws shots.");
}

}  // namespace vqbind

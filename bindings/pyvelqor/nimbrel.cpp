// The cloud machine Nimbrel: a local stand-in that computes with the CPU engine.
#include <string>
#include <vector>

#include "common/gil.hpp"
#include "convert.hpp"

namespace vqbind {

namespace {

// No cloud service is reachable, so runs are computed locally. The API key is
// checked and then dropped: it is never stored, shown or written. The compute
// address is kept in memory only, for the calls of this object.
class Nimbrel {
public:
    // The engine behind every call on this object; allocation and runs check its ready() first,
    // and init_qvm is the only shown call that runs init() on it.
    velqor::QVM vm;
    // Stays empty until set_nimbrel_api stores a non-empty str; pmeasure refuses to run while it
    // is empty.
    std::string address;
};

std::string type_name(py::handle h) { return py::str(py::type::of(h).attr("__name__")); }

// Only a Python str passes: bytes or any other type raise TextType, naming the argument and the
// type, and an empty str raises TextEmpty.
std::string nonempty_text(py::handle h, const char* what) {
    if (!py::isinstance<py::str>(h)) velqor::raise(velqor::Err::TextType, {what, type_name(h)});
    std::string s = h.cast<std::string>();
    if (s.empty()) velqor::raise(velqor::Err::TextEmpty, {what});
    return s;
}

void check_ready(const Nimbrel& n) {
    if (!n.vm.ready()) velqor::raise(velqor::Err::NotInitializedApiKey);
}

// The checks run in this order: ready engine, address set, task_name a str, addresses iterable. A
// str is rejected as the address list even though it is iterable, since its characters would be
// read one by one.
py::dict pmeasure(Nimbrel& n, py::handle prog, py::handle addresses, py::handle task_name) {
    check_ready(n);
    if (n.address.empty()) velqor::raise(velqor::Err::NoComputeAddress);
    if (!py::isinstance<py::str>(task_name))
        velqor::raise(velqor::Err::TaskNameType, {type_name(task_name)});
    if (!py::isinstance<py::iterable>(addresses) || py::isinstance<py::str>(addresses))
        velqor::raise(velqor::Err::AddressListType, {type_name(addresses)});
    // The addresses name this machine's own qubits.
    std::vector<velqor::QubitRef> qs;
    // Each item must be an integer from 0 to allocated_qubits() minus 1; with 3 qubits allocated,
    // 3 or -1 raises QubitNotAllocated. Repeated addresses are not rejected here.
    for (auto a : py::reinterpret_borrow<py::iterable>(addresses)) {
        const long long v = to_count(a, "a qubit address");
        if (v < 0 || v >= n.vm.allocated_qubits())
            velqor::raise(velqor::Err::QubitNotAllocated, {v});
        qs.emplace_back(n.vm.owner(), int(v));
    }
    check_table_size(qs.size());  // before anything is simulated, as prob_run_dict
    velqor::QProg p;
    // Passing true lets a QProg with measurements, or a Measurement, through ops_of without
    // raising.
    p.ops() = ops_of(prog, true);  // one copy, taken while the GIL is held
    std::vector<double> probs;
    {
        // The GIL is dropped only for the simulation, which reads only the C++ copies p and qs, so
        // other Python threads and signals can run meanwhile.
        pyglue::released release;
        probs = n.vm.prob_run(p, qs);
    }
    check_table_size(qs.size());  // again: the freed state's kept buffer may make room
    // The qubit count sets how many values the table spans, one bit per listed qubit.
    return prob_table(probs, int(qs.size()));
}

}  // namespace

// The returned reference points into the Python object's own instance, so it stays valid only
// while machine is alive; any other type raises MachineType.
const velqor::QVM& machine_engine(py::handle machine) {
    if (py::isinstance<velqor::QVM>(machine)) return machine.cast<const velqor::QVM&>();
    if (py::isinstance<Nimbrel>(machine)) return machine.cast<const Nimbrel&>().vm;
    velqor::raise(velqor::Err::MachineType, {type_name(machine)});
}

void bind_nimbrel(py::module_& m) {
    py::class_<Nimbrel>(m, "Nimbrel",
        "The cloud machine. No cloud service is reachable from this package, so this is a\n"
        "local stand-in: every task is computed on this computer by the CPU engine.\n"
        "Use: Nimbrel(), init_qvm(api_key), set_nimbrel_api(ip_compute), qAlloc_many(n),\n"
        "cAlloc_many(n), full_amplitude_pmeasure(prog, addresses, task_name).\n"
        "The API key is a secret: it is checked and dropped, never kept, printed or written;\n"
        "the compute address is kept in memory for this object's calls only.")
        .def(py::init<>())
        .def("init_qvm", [](Nimbrel& n, py::handle api_key) {
            // The result is discarded: only the type and emptiness check matters, and the key goes
            // out of scope here.
            nonempty_text(api_key, "api_key");
            n.vm.init();
        }, py::arg("api_key"), "Readies the machine; api_key: the caller's key (a non-empty str), not kept.")
        .def("set_nimbrel_api", [](Nimbrel& n, py::handle ip_compute) {
            // A later call replaces the earlier address.
            n.address = nonempty_text(ip_compute, "ip_compute");
        }, py::arg("ip_compute"), "Sets the compute address (a non-empty str) used by this machine's tasks.")
        .def("qAlloc_many", [](Nimbrel& n, py::handle count) {
            check_ready(n);
            // The count goes through integer_arg, and the new qubits come back as a Python list of
            // handles.
            return handle_list(n.vm.alloc_qubits(to_count(count, "qubit count")));
        }, py::arg("qubit_num"), "A list of n new qubits, each starting at 0.")
        .def("qAlloc", [](Nimbrel& n) {
            check_ready(n);
            return n.vm.alloc_qubit();
        }, "One new qubit.")
        .def("cAlloc_many", [](Nimbrel& n, py::handle count) {
            check_ready(n);
            return handle_list(n.vm.alloc_cbits(to_count(count, "bit count")));
        }, py::arg("cbit_num"), "A list of n new classical bits.")
        .def("full_amplitude_pmeasure", &pmeasure, py::arg("prog"), py::arg("qubit_list"), py::arg("task_name"),
             "Exact probabilities of the qubits at the listed addresses (integers), from the all-zero\n"
             "state: {bit string: probability} over all values, ascending, the first listed qubit the\n"
             "rightmost character, as CPUQVM.prob_run_dict. task_name (a str) names the task.")
        .def("__repr__", [](const Nimbrel&) { return std::string("<Nimbrel cloud machine (local stand-in)>"); });
}

}  // namespace vqbind

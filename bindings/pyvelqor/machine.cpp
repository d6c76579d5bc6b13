// Machines and runs.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/gil.hpp"
#include "common/real_array.hpp"
#include "convert.hpp"

namespace vqbind {

using velqor::QProg;
using velqor::QVM;

namespace {

// Copies the operations, with measurements allowed, while the GIL is held. The run that follows
// inside a released block then reads only this C++ program.
QProg as_prog(py::handle h) {
    QProg p;
    p.ops() = ops_of(h, true);  // one copy, taken while the GIL is held
    return p;
}

// Cached key strings per width, so building result dicts stays cheap.
const std::vector<py::object>& keys_for(int width) {
    // One slot for each width from 0 to 16. The cache is allocated on the heap and never deleted,
    // so no static destructor drops Python strings after the interpreter has shut down.
    static std::vector<std::vector<py::object>>* cache = new std::vector<std::vector<py::object>>(17);
    // Widths above 16 share an empty vector; callers treat empty as "build each key on demand".
    if (width > 16) {
        static std::vector<py::object> none;
        return none;
    }
    auto& v = (*cache)[width];
    // A width's keys are built on first use and kept. Width 2, for example, gives "00", "01",
    // "10", "11", indexed by value. Every caller holds the GIL here.
    if (v.empty()) {
        v.reserve(std::size_t(1) << width);
        for (velqor::index_t i = 0; i < (velqor::index_t(1) << width); ++i) v.push_back(py::str(bit_string(i, width)));
    }
    return v;
}

// Returns a cached key when the width has one; otherwise builds a new string through bit_string.
py::object key_of(velqor::index_t value, int width) {
    const auto& keys = keys_for(width);
    if (!keys.empty()) return keys[value];
    return py::str(bit_string(value, width));
}

// A dict sized once for n entries: no rehashing while it grows.
py::dict presized_dict(std::size_t n) {
#if PY_VERSION_HEX < 0x030D0000
    // The private presizing call is used only below the version in the check. Other versions get a
    // plain dict, and n goes unused.
    py::dict d = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(Py_ssize_t(n)));
    if (!d) throw py::error_already_set();
    return d;
#else
    (void)n;
    return py::dict();
#endif
}

// d[key of value] = v through the C API (the hot part of large tables); v is a new
// reference, taken over.
void put_by_key(py::dict& d, velqor::index_t value, int w, const std::vector<py::object>& keys, PyObject* v) {
    // A cached key is borrowed from the cache, so it is given a reference to balance the DECREF
    // below. Otherwise a new ASCII string of w characters is filled right to left. For example,
    // value 5 over 4 bits gives "0101".
    PyObject* key;
    if (!keys.empty()) {
        key = keys[value].ptr();
        Py_INCREF(key);
    } else {
        key = PyUnicode_New(w, 127);
        if (!key) {
            // v is always taken over, so it is released here too when the key cannot be made.
            Py_XDECREF(v);
            throw py::error_already_set();
        }
        Py_UCS1* c = PyUnicode_1BYTE_DATA(key);
        for (int j = 0; j < w; ++j) c[w - 1 - j] = Py_UCS1('0' + ((value >> j) & 1));
    }
    // A null v means creating the value failed and an error is pending. That error then surfaces
    // through the rc < 0 throw, and v and key are released either way.
    const int rc = v ? PyDict_SetItem(d.ptr(), key, v) : -1;
    Py_XDECREF(v);
    Py_DECREF(key);
    if (rc < 0) throw py::error_already_set();
}

}  // namespace

// Keys come out in ascending value order because i rises and dicts keep insertion order. The dict
// is presized to the full 2^w entries.
py::dict prob_table(const std::vector<double>& probs, int w) {
    py::dict d = presized_dict(probs.size());
    const auto& keys = keys_for(w);
    for (velqor::index_t i = 0; i < probs.size(); ++i) {
        pyglue::signals_checked(i);
        put_by_key(d, i, w, keys, PyFloat_FromDouble(probs[i]));
    }
    return d;
}

// Refuses, before simulating, a full result table that Python could not hold.
void check_table_size(std::size_t width) {
    if (width > 30) return;  // the machine refuses these itself, with the byte count
    // per entry: the key string, the float and the dict slot
    const double need = std::ldexp(double(width) + 120.0, int(width));
    if (velqor::surely_fits(need)) return;
    const double have = velqor::room_for(need);
    if (need > have)
        velqor::raise(velqor::Err::ProbTableTooLargeAbout, {width, velqor::byte_count(need), velqor::byte_count(have)});
}

namespace {

// Refuses, before simulating, the likeliest `select` values of `width` qubits that
// could not be picked (an index per value) or held (as check_table_size's entries).
void check_likeliest_size(std::size_t width, long long select) {
    // 8 bytes per value for the index vector that prob_dict sorts, plus check_table_size's
    // per-entry cost for at most `select` kept values. For example, 20 qubits with select 10 need
    // about 8.4 MB.
    if (width > 30) return;
    const double values = std::ldexp(1.0, int(width));
    velqor::bytes_checked(8.0 * values + std::min(double(select), values) * (double(width) + 120.0), [&] {
        return velqor::message(velqor::Err::LikeliestWhat, {select, width});
    });
}

// select_max: any integer; a negative one keeps every value, and so does one beyond 64 bits.
long long select_of(py::handle h) {
    // Follows the same type rule as integer_arg, but a value beyond 64 bits becomes -1, "every
    // value", instead of raising. A huge positive select keeps every value, just as a huge
    // negative one does.
    if (PyFloat_Check(h.ptr()) || !PyIndex_Check(h.ptr()))
        velqor::raise(velqor::Err::IntegerType, {"select_max", type_name_of(h)});
    py::object v = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
    if (!v) throw py::error_already_set();
    int overflow = 0;
    const long long r = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    return overflow ? -1 : r;
}

py::dict prob_dict(const QVM& vm, py::handle prog, py::handle select_max, py::handle qubits) {
    const long long select = select_of(select_max);
    QProg p = as_prog(prog);
    const std::vector<velqor::QubitRef> qs = qubit_refs(qubits);
    // Before the run, and again after it, when the freed state's kept buffer may be let
    // go to make room.
    const bool every = select < 0 || (qs.size() < 62 && (unsigned long long)select >= (1ULL << qs.size()));
    const auto check = [&] { every ? check_table_size(qs.size()) : check_likeliest_size(qs.size(), select); };
    check();
    std::vector<double> probs;
    {
        pyglue::released release;
        // prob_run works only on the C++ copies p and qs, so it runs without the GIL.
        probs = vm.prob_run(p, qs);
    }
    check();
    const int w = int(qs.size());
    // A negative select, or one at least as large as the table, gives the full ascending table.
    // Only a smaller select reaches the partial sort below.
    if (select < 0 || velqor::index_t(select) >= probs.size()) return prob_table(probs, w);
    py::dict d;
    // The `select` likeliest values, likeliest first (lowest value on ties).
    std::vector<velqor::index_t> idx(probs.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::partial_sort(idx.begin(), idx.begin() + select, idx.end(),
                      [&](auto a, auto b) { return probs[a] > probs[b] || (probs[a] == probs[b] && a < b); });
    for (long long k = 0; k < select; ++k) {
        pyglue::signals_checked(std::size_t(k));
        d[key_of(idx[k], w)] = probs[idx[k]];
    }
    return d;
}

// Shots are read with to_count. A ValueError there means the value is beyond 64 bits, and its sign
// picks the error: ShotsNegative, or ShotsTooMany with the machine's limit.
py::dict count_dict(const QVM& vm, py::handle prog, py::handle bits, py::handle shots) {
    QProg p = as_prog(prog);
    const std::vector<velqor::CBitRef> cs = cbit_refs(bits);
    long long n;
    try {
        n = to_count(shots, "shots");
    } catch (const velqor::ValueError&) {  // beyond 64 bits
        if (py::reinterpret_borrow<py::object>(shots) < py::int_(0)) velqor::raise(velqor::Err::ShotsNegative);
        velqor::raise(velqor::Err::ShotsTooMany, {QVM::kMaxShots});
    }
    velqor::Counts counts;
    {
        // The shots are drawn without the GIL, using only the C++ program and bit refs.
        pyglue::released release;
        counts = vm.run_shots(p, cs, n);
    }
    const int w = int(cs.size());
    // per entry: the key string, the count and the dict slot
    velqor::bytes_checked(double(counts.size()) * (double(w) + 120.0),
                          [&] { return velqor::message(velqor::Err::CountsTableWhat, {counts.size(), w}); });
    py::dict d = presized_dict(counts.size());
    // A million shots may give as many keys.
    const auto& keys = keys_for(w);
    std::size_t i = 0;
    for (const auto& [k, c] : counts) {
        pyglue::signals_checked(i++);
        put_by_key(d, k, w, keys, PyLong_FromSize_t(c));
    }
    return d;
}

// Starts as a null object and is never freed, for the same shutdown reason as the key cache.
// current_qvm treats both null and None as "no machine".
py::object& current_machine() {
    static py::object* m = new py::object();
    return *m;
}

// The current machine; the caller keeps the returned reference while it uses the
// machine, so another thread's init_quantum_machine cannot free it mid-run.
py::object current_qvm() {
    // Copying the object takes a reference. While the caller holds the copy, reassigning
    // current_machine() cannot free the machine.
    py::object m = current_machine();
    if (!m || m.is_none()) velqor::raise(velqor::Err::NoCurrentMachine);
    return m;
}

}  // namespace

// Registers CPUQVM, whose methods run on that machine, and the module-level functions, which act
// on the machine made current by init_quantum_machine.
void bind_machine(py::module_& m) {
    py::class_<QVM>(m, "CPUQVM", "The CPU state-vector machine.")
        .def(py::init<>(), "A new machine; call init_qvm() before allocating.")
        .def("init_qvm", &QVM::init, "Readies the machine for allocation and runs.")
        .def("initQVM", &QVM::init, "Alias of init_qvm.")
        .def("finalize", &QVM::finalize, "Releases qubits, bits and state; init_qvm() readies it again.")
        .def("qAlloc_many", [](QVM& vm, py::handle n) {
            // The count is checked by to_count. handle_list then looks at Ctrl-C while it wraps
            // each new qubit.
            return handle_list(vm.alloc_qubits(to_count(n, "qubit count")));
        }, py::arg("qubit_num"), "A list of n new qubits.")
        .def("qAlloc", &QVM::alloc_qubit, "One new qubit.")
        .def("cAlloc_many", [](QVM& vm, py::handle n) {
            return handle_list(vm.alloc_cbits(to_count(n, "bit count")));
        }, py::arg("cbit_num"), "A list of n new classical bits.")
        .def("cAlloc", [](QVM& vm) { return vm.alloc_cbits(1)[0]; }, "One new classical bit.")
        .def("get_allocate_qubit_num", &QVM::allocated_qubits, "Number of qubits allocated.")
        .def("get_allocate_cbit_num", &QVM::allocated_cbits, "Number of classical bits allocated.")
        .def("init_state", [](QVM& vm, py::handle amps, py::handle qubits) {
            // Each copy checked before it is made: NumPy's complex array, then the kept vector.
            pyglue::real::Array<velqor::cplx> a;
            // An amplitude too large for a float raises InitStateAmplitudeTooLarge, and other
            // conversion errors pass through. Amplitudes are checked before the qubits, so their
            // errors come first.
            try {
                a = pyglue::real::as_array<velqor::cplx>(amps, "the amplitudes");
            } catch (py::error_already_set& e) {
                if (e.matches(PyExc_OverflowError))
                    velqor::raise(velqor::Err::InitStateAmplitudeTooLarge);
                throw;
            }
            if (a.ndim() != 1) velqor::raise(velqor::Err::InitStateNot1D);
            const std::vector<velqor::QubitRef> qs = qubit_refs(qubits);
            vm.init_state(pyglue::real::values_of(a, "the amplitudes"), qs);
        }, py::arg("state"), py::arg("qubits"),
           "The listed qubits start in the given amplitudes (first qubit least significant) for every later run.")
        .def("prob_run_dict", [](const QVM& vm, py::handle prog, py::handle qubits, py::handle select_max) {
            // The helper takes select_max before qubits, while Python's order is prog, qubits,
            // select_max. The lambda reorders them.
            return prob_dict(vm, prog, select_max, qubits);
        }, py::arg("prog"), py::arg("qubits"), py::arg("select_max") = -1,
             "Exact probabilities of the listed qubits' values, keyed by bit string (the first listed qubit\n"
             "rightmost). Every value, keys in ascending order; with 0 <= select_max < 2**len(qubits), the\n"
             "select_max likeliest only, most probable first (the lower value first on ties).")
        .def("run_with_configuration", &count_dict, py::arg("prog"), py::arg("cbits"), py::arg("shots"),
             "Counts of the observed outcomes of the listed bits over `shots` runs.")
        .def("directly_run", [](const QVM& vm, py::handle prog) {
            // Results are indexed by bit address. Each measured bit appears once as "c<addr>"; a
            // program that measures into bit 3, for example, gives {"c3": True or False}. Several
            // measurements into one bit give one key.
            QProg p = as_prog(prog);
            std::vector<int> vals;
            {
                pyglue::released release;
                vals = vm.directly_run(p);
            }
            py::dict d;
            for (const auto& op : p.ops())
                if (op.is_measure()) d[py::str("c" + std::to_string(op.cbit))] = bool(vals[op.cbit]);
            return d;
        }, py::arg("prog"), "Runs once from the start state; the measured bits' values.")
        .def("_engine_options", [](const QVM& vm) { return pyglue::engine_options_dict(vm.engine_options()); },
             "The engine options of this machine's runs, as a dict (for tests and benchmarks).")
        .def("_set_engine_options", [](QVM& vm, py::object fusion, py::object vector_tiles, py::object stage_distance,
                                       py::object parallel_threshold, py::object generic_kernels,
                                       py::object min_fused_qubits, py::object threads, py::object relabel,
                                       py::object wide) {
            // The new options start as a copy of the current ones, so a None argument keeps its
            // value. Every check runs on this copy before set_engine_options, so a refused value
            // leaves the machine unchanged.
            velqor::EngineOptions o = vm.engine_options();
            const py::dict was = pyglue::engine_options_dict(o);
            auto flag = [](py::handle h, const char* what, bool& out) {
                if (h.is_none()) return;
                // Only True and False pass: an int such as 1 is refused with OptionFlagType.
                if (!PyBool_Check(h.ptr()))
                    velqor::raise(velqor::Err::OptionFlagType,
                                  {what, std::string(py::str(py::type::of(h).attr("__name__")))});
                out = h.ptr() == Py_True;
            };
            // Counts must be at least 1. Values beyond 64 bits fail inside to_count.
            auto amount = [](py::handle h, const char* what, velqor::index_t& out) {
                if (h.is_none()) return;
                const long long v = to_count(h, what);
                if (v < 1) velqor::raise(velqor::Err::IntegerRange, {what, v});
                out = velqor::index_t(v);
            };
            flag(fusion, "fusion", o.fusion);
            flag(vector_tiles, "vector_tiles", o.vector_tiles);
            amount(stage_distance, "stage_distance", o.stage_distance);
            amount(parallel_threshold, "parallel_threshold", o.parallel_threshold);
            flag(generic_kernels, "generic_kernels", o.generic_kernels);
            flag(relabel, "relabel", o.relabel);
            flag(wide, "wide", o.wide);
            if (!min_fused_qubits.is_none()) {
                const long long v = to_count(min_fused_qubits, "min_fused_qubits");
                // min_fused_qubits may be 0 to 64, and threads 0 to kMaxThreads. Both are checked
                // before anything is applied.
                if (v < 0 || v > 64) velqor::raise(velqor::Err::MinFusedQubits, {v});
                o.min_fused_qubits = int(v);
            }
            if (!threads.is_none()) {
                const long long v = to_count(threads, "threads");
                if (v < 0 || v > velqor::kMaxThreads) velqor::raise(velqor::Err::EngineThreads, {velqor::kMaxThreads, v});
                o.threads = int(v);
            }
            vm.set_engine_options(o);
            return was;
        }, py::kw_only(), py::arg("fusion") = py::none(), py::arg("vector_tiles") = py::none(),
           py::arg("stage_distance") = py::none(), py::arg("parallel_threshold") = py::none(),
           py::arg("generic_kernels") = py::none(), py::arg("min_fused_qubits") = py::none(),
           py::arg("threads") = py::none(), py::arg("relabel") = py::none(), py::arg("wide") = py::none(),
           "Sets the given engine options of this machine (for tests and benchmarks): fusion, vector_tiles,\n"
           "stage_distance (amplitudes, a power of two), parallel_threshold (amplitude passes from which\n"
           "work is shared among threads), generic_kernels, min_fused_qubits (smaller states run gate by\n"
           "gate), threads (0: follow OMP_NUM_THREADS and the free cores; n: exactly n threads) and\n"
           "relabel (plain X gates as a relabelling) and wide (the 512-bit vector kernels where the\n"
           "processor has them);\n"
           "returns the previous options as a dict.");

    // The functional IntEnum API numbers members from 1, so CPU equals 1. init_quantum_machine
    // tests for exactly that value.
    py::module_ enum_mod = py::module_::import("enum");
    // Named as living in this module, so that its members pickle and copy by reference.
    m.attr("QMachineType") = enum_mod.attr("IntEnum")("QMachineType", py::make_tuple("CPU"),
                                                      py::arg("module") = m.attr("__name__"),
                                                      py::arg("qualname") = "QMachineType");
    m.attr("QMachineType").attr("__doc__") = "Machine types for init_quantum_machine (CPU only).";

    // to_count accepts the IntEnum member as an int. The new machine is owned by its Python
    // object. Replacing the current machine drops only this module's reference, so machines still
    // held elsewhere survive.
    def(m, "init_quantum_machine", [](py::handle type) {
        if (to_count(type, "machine_type") != 1) velqor::raise(velqor::Err::CpuOnly);
        py::object vm = py::cast(new QVM(), py::return_value_policy::take_ownership);
        vm.cast<QVM&>().init();
        current_machine() = vm;
        return vm;
    }, py::arg("machine_type"), "A new initialized CPU machine, made the current one.");
    // Any CPUQVM may be finalized. The current-machine slot is cleared only when it holds this
    // very object, so destroying another machine leaves the current one in place.
    def(m, "destroy_quantum_machine", [](py::handle vm) {
        if (!py::isinstance<QVM>(vm))
            velqor::raise(velqor::Err::DestroyNotCpu, {std::string(py::str(py::type::of(vm).attr("__name__")))});
        vm.cast<QVM&>().finalize();
        if (current_machine().is(vm)) current_machine() = py::none();
    }, py::arg("machine"), "Finalizes a machine.");
    def(m, "qAlloc_many", [](py::handle n) {
        // vm is held for the whole allocation, so the machine outlives a concurrent switch of the
        // current machine.
        py::object vm = current_qvm();
        return handle_list(vm.cast<QVM&>().alloc_qubits(to_count(n, "qubit count")));
    }, py::arg("qubit_num"), "Qubits from the current machine.");
    // The temporary returned by current_qvm lives to the end of the full expression, which covers
    // the alloc_qubit call.
    def(m, "qAlloc", [] { return current_qvm().cast<QVM&>().alloc_qubit(); }, "One qubit from the current machine.");
    def(m, "cAlloc_many", [](py::handle n) {
        py::object vm = current_qvm();
        return handle_list(vm.cast<QVM&>().alloc_cbits(to_count(n, "bit count")));
    }, py::arg("cbit_num"), "Classical bits from the current machine.");
    def(m, "prob_run_dict", [](py::handle prog, py::handle qubits, py::handle select_max) {
        py::object vm = current_qvm();
        return prob_dict(vm.cast<const QVM&>(), prog, select_max, qubits);
    }, py::arg("prog"), py::arg("qubits"), py::arg("select_max") = -1, "prob_run_dict on the current machine (the same keys, in the same order).");
    def(m, "run_with_configuration", [](py::handle prog, py::handle bits, py::handle shots) {
        py::object vm = current_qvm();
        return count_dict(vm.cast<const QVM&>(), prog, bits, shots);
    }, py::arg("prog"), py::arg("cbits"), py::arg("shots"), "run_with_configuration on the current machine.");
    // Same type rule as integer_arg, but the value must fit in an unsigned 64-bit integer.
    def(m, "set_random_seed", [](py::handle seed) {
        if (PyFloat_Check(seed.ptr()) || !PyIndex_Check(seed.ptr()))
            velqor::raise(velqor::Err::IntegerType, {"seed", type_name_of(seed)});
        py::object v = py::reinterpret_steal<py::object>(PyNumber_Index(seed.ptr()));
        if (!v) throw py::error_already_set();
        const unsigned long long s = PyLong_AsUnsignedLongLong(v.ptr());
        // The conversion returns -1 both on error and for 2**64 - 1, so PyErr_Occurred tells them
        // apart and 2**64 - 1 is accepted. The pending OverflowError is cleared before SeedRange
        // is raised.
        if (s == (unsigned long long)-1 && PyErr_Occurred()) {  // negative or beyond 64 bits
            PyErr_Clear();
            velqor::raise(velqor::Err::SeedRange, {std::string(py::str(v))});
        }
        velqor::seed_rng(s);
    }, py::arg("seed"),
       "Seeds the generator that draws shots: an integer from 0 to 2**64 - 1. The same seed gives the\n"
       "same counts on the same thread count. On another, the probabilities can differ in their last\n"
       "bits: up to 4 * 2**k shots of k measured qubits, a draw within rounding of the boundary between\n"
       "two outcomes may count for the other; more shots are a chain of binomial draws, which can give\n"
       "other counts where the probabilities are simple fractions (a half).\n"
       "A forked child draws from a fresh seed until it seeds.");
}

}  // namespace vqbind

// XY mixers, and mixer and initial-state builders over qubit domains.
#include <climits>
#include <string>

#include "alg/CASTREL/wendry/domains.hpp"
#include "common/names.hpp"
#include "common/pyops.hpp"
#include "common/velqor_py.hpp"

namespace py = pybind11;
using pyglue::names::def;
using pyglue::pyobj::add_method;
using pyglue::pyobj::builder_class;
using pyglue::pyobj::made_by;
using pyglue::pyobj::make_class;

namespace {

using wendry::Qubits;
using pyglue::pyobj::process_slot;

// The builder classes, kept for the life of the process.
py::object& mixer_class() { return process_slot<struct MixerSlot>(); }
// Holds the _InitStateCircuit class made in the module body so init_d_state can instantiate it
// after the module is built.
py::object& init_state_class() { return process_slot<struct InitStateSlot>(); }
// The module's own XY mixers, as defined: a builder calls the module's names at each call.
py::object& own_ring_mixer() { return process_slot<struct RingMixerSlot>(); }
// Set right after the two mixers are defined; the mixer builder compares the module's current
// attribute with these by identity to notice a replacement.
py::object& own_complete_mixer() { return process_slot<struct CompleteMixerSlot>(); }

// Same sized-list conversion as in pellory, so qlist must support len and hold qubits.
Qubits qubits_of(py::handle h) { return pyglue::sized_qubit_refs(h); }

// The gate angle: -2 times the caller's angle.
double gate_angle(py::handle h) { return -2.0 * pyglue::real_angle(h); }

// A whole number as a long long, clamped past 64 bits.
long long clamped(py::handle h) {
    // Accepts anything with __index__; a float raises TypeError here.
    py::object idx = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
    if (!idx) throw py::error_already_set();
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Out-of-range values clamp instead of raising, e.g. 2**70 becomes LLONG_MAX and -2**70
    // becomes LLONG_MIN, leaving the range decision to equal_runs or list_position.
    return overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : v;
}

// The domains of q qubits; none (with the line "error" printed) when an integer count
// does not divide the qubit count.
wendry::Domains split_domains(py::handle domains, long long q) {
    // Only an exact int counts as a domain count; True, a tuple or any other type that is neither
    // None nor an exact list falls through to an empty result and so to an empty circuit.
    if (PyLong_CheckExact(domains.ptr())) {
        bool uneven = false;
        // equal_runs sets uneven when the count does not divide q; the runs it returns are still
        // used.
        wendry::Domains out = wendry::equal_runs(clamped(domains), q, uneven);
        // The message goes through Python's print, so it lands in whatever sys.stdout is at call
        // time.
        if (uneven) py::module_::import("builtins").attr("print")("error");
        return out;
    }
    // None gives single_runs(q), one domain per qubit.
    if (domains.is_none()) return wendry::single_runs(q);
    wendry::Domains out;
    // Only an exact list is read as position lists; each inner element may be any iterable of
    // whole numbers.
    if (PyList_CheckExact(domains.ptr()))
        for (auto dom : domains) {
            wendry::Positions pos;
            // Each position is clamped first and then mapped through list_position with the qubit
            // count q.
            for (auto p : py::reinterpret_borrow<py::iterable>(dom)) pos.push_back(wendry::list_position(clamped(p), q));
            out.push_back(std::move(pos));
        }
    return out;
}

}  // namespace

PYBIND11_MODULE(wendry, m) {
    pyglue::sdk();
    m.doc() = "XY mixers, and mixer and initial-state builders over qubit domains.";
    m.attr("vr") = py::module_::import("pyvelqor");
    m.attr("combinations") = py::module_::import("itertools").attr("combinations");
    // The sibling's full name is built from this module's own name, e.g. "pkg.CASTREL.wendry"
    // gives "pkg.CASTREL.pellory" and a top-level "wendry" gives "pellory"; pellory is imported at
    // load time and kept as the attribute the forwarding functions below read.
    const std::string self_name = py::str(m.attr("__name__"));
    const auto dot = self_name.rfind('.');
    const std::string pkg = dot == std::string::npos ? std::string() : self_name.substr(0, dot + 1);
    m.attr("pellory") = py::module_::import((pkg + "pellory").c_str());

    def(m, "parity_partition_xy_mixer",
        [](py::handle qlist, py::handle beta) {
            // The length is taken only for its check: an object without len raises TypeError
            // before beta is converted.
            py::len(qlist);
            const double t = gate_angle(beta);
            // gate_angle turns the caller's beta into -2*beta, e.g. beta 0.5 gives gate angle
            // -1.0.
            return wendry::parity_partition_xy_mixer(qubits_of(qlist), t);
        },
        py::arg("qlist"), py::arg("beta"),
        "Ring XY mixer: iSWAP(angle -2*beta) on the even neighbour pairs, then the odd ones, closing the\n"
        "ring for an even count of at least 4; one RX(-2*beta) for a single qubit.");
    def(m, "complete_xy_mixer",
        [](py::handle qlist, py::handle angle) {
            // Here the angle is converted before the list is examined, so a bad angle is reported
            // first.
            const double t = gate_angle(angle);
            return wendry::complete_xy_mixer(qubits_of(qlist), t);
        },
        py::arg("qlist"), py::arg("angle"),
        "XY mixer over all qubit pairs, iSWAP(angle -2*angle) each, grouped by the XOR of the two\n"
        "positions.");

    // Captured once, right after the definitions, as the reference for the identity check in the
    // mixer builder's __call__.
    own_ring_mixer() = m.attr("parity_partition_xy_mixer");
    own_complete_mixer() = m.attr("complete_xy_mixer");

    // The builders are plain objects holding their maker's arguments: they copy and pickle as
    // those arguments do, and their repr names the maker.
    py::object mixer = builder_class(m, "_MixerCircuit", "mixer_circuit",
                                     "The mixer builder mixer_circuit(qlist, angle) that xy_mixer returns.");
    mixer_class() = mixer;
    // No checks here; domains and mixer_type are only read when the builder is called.
    add_method(mixer, "__init__", [](py::object self, py::object domains, py::object mixer_type) {
        self.attr("domains") = domains;
        self.attr("mixer_type") = mixer_type;
    }, py::arg("domains"), py::arg("mixer_type"), "Keeps the arguments of xy_mixer.");
    add_method(mixer, "__call__", [self_name](py::object self, py::handle qlist, py::handle angle) {
        // The qubit count is taken per call, so one builder serves lists of any length.
        const long long q = static_cast<long long>(py::len(qlist));
        const auto doms = split_domains(self.attr("domains"), q);
        py::object c = py::cast(velqor::QCircuit());
        // An empty domain list, from an uneven count or an unreadable domains value, returns an
        // empty circuit.
        if (doms.empty()) return c;
        py::object mixer_type = self.attr("mixer_type");
        wendry::MixerType type = wendry::MixerType::none;
        // Python equality is used, so a str subclass equal to "PXY" also selects the ring mixer;
        // any other value leaves type none and gives an empty circuit.
        if (mixer_type.equal(py::str("PXY"))) type = wendry::MixerType::ring;
        else if (mixer_type.equal(py::str("CXY"))) type = wendry::MixerType::complete;
        if (type == wendry::MixerType::none) return c;
        const bool ring = type == wendry::MixerType::ring;
        // The mixer is looked up on the module by name at each call, so a function assigned in its
        // place is seen.
        py::object f =
            py::module_::import(self_name.c_str()).attr(ring ? "parity_partition_xy_mixer" : "complete_xy_mixer");
        // While the attribute is still the module's own function, the whole mixer is built in C++
        // by domain_mixer with the -2*angle gate angle.
        if (f.is(ring ? own_ring_mixer() : own_complete_mixer()))
            return py::cast(wendry::domain_mixer(qubits_of(qlist), doms, type, gate_angle(angle)));
        // A mixer the caller put in the module's place, called on each domain's qubits.
        py::list items(py::reinterpret_borrow<py::object>(qlist));
        // A replacement gets each domain as a list of the caller's qubit objects and the caller's
        // angle unchanged, not -2*angle; its results are appended in domain order with <<.
        for (const auto& dom : doms) {
            py::list d;
            // Positions index the caller's sequence after conversion to a Python list, so qlist
            // order defines position 0.
            for (long long p : dom) d.append(items[std::size_t(p)]);
            c.attr("__lshift__")(f(d, angle));
        }
        return c;
    }, py::arg("qlist"), py::arg("angle"), "The chosen XY mixer on every qubit domain of qlist; a new circuit.");
    add_method(mixer, "__repr__", [](py::object self) {
        // The repr is built from the stored domains and mixer_type attributes, so changing them
        // after creation changes the repr.
        return made_by(self, "mixer_circuit", "xy_mixer", {"domains", "mixer_type"});
    }, "The builder as the call of xy_mixer that made it.");

    py::object init_state = builder_class(m, "_InitStateCircuit", "init_state_circuit",
                                          "The initial-state builder init_state_circuit(qlist) that init_d_state returns.");
    init_state_class() = init_state;
    // As with the mixer builder, the arguments are stored unchecked.
    add_method(init_state, "__init__", [](py::object self, py::object domains, py::object k, py::object compress) {
        self.attr("domains") = domains;
        self.attr("k") = k;
        self.attr("compress") = compress;
    }, py::arg("domains"), py::arg("k"), py::arg("compress"), "Keeps the arguments of init_d_state.");
    add_method(init_state, "__call__", [self_name](py::object self, py::handle qlist) {
        const long long q = static_cast<long long>(py::len(qlist));
        const auto doms = split_domains(self.attr("domains"), q);
        py::object c = py::cast(velqor::QCircuit());
        if (doms.empty()) return c;
        py::object k = self.attr("k");
        py::object compress = self.attr("compress");
        // Two views of each domain are kept: Python lists for calling the preparation functions
        // and qubit refs for the overlap check.
        py::list items(py::reinterpret_borrow<py::object>(qlist));
        std::vector<py::list> parts;
        std::vector<Qubits> refs;
        for (const auto& dom : doms) {
            py::list d;
            Qubits r;
            for (long long p : dom) {
                d.append(items[std::size_t(p)]);
                r.push_back(pyglue::qubit_ref(d[d.size() - 1]));
            }
            parts.push_back(d);
            refs.push_back(std::move(r));
        }
        // Overlap is checked across all domains before any state is prepared, so a clash raises
        // with no partial circuit.
        wendry::check_disjoint(refs);
        // Both preparation functions are fetched from this module at call time, so replacements of
        // those attributes are used.
        py::module_ mod = py::module_::import(self_name.c_str());
        for (const auto& d : parts) {
            // k is compared with Python equality, so k=1, 1.0 or True selects linear_w_state; any
            // other k goes unchanged to prepare_dicke_state, which validates it for each domain.
            py::object part = k.equal(py::int_(1)) ? mod.attr("linear_w_state")(d, compress)
                                                   : mod.attr("prepare_dicke_state")(d, k, compress);
            c.attr("__lshift__")(part);
        }
        return c;
    }, py::arg("qlist"), "W state (k == 1) or Dicke state D(size, k) on every qubit domain of qlist; a new circuit.");
    add_method(init_state, "__repr__", [](py::object self) {
        return made_by(self, "init_state_circuit", "init_d_state", {"domains", "k", "compress"});
    }, "The builder as the call of init_d_state that made it.");

    // The builder is created without validating either argument; a wrong mixer_type only shows up
    // as an empty circuit when the builder is called.
    def(m, "xy_mixer",
        [](py::object domains, py::object mixer_type) { return mixer_class()(domains, mixer_type); },
        py::arg("domains"), py::arg("mixer_type") = "PXY",
        "Mixer builder mixer_circuit(qlist, angle) applying the XY mixer mixer_type ('PXY' ring, 'CXY'\n"
        "complete) to every domain. domains: an int (equal runs of consecutive qubits), a list of position\n"
        "lists, or None (one domain per qubit). A count that does not divide the qubit count prints\n"
        "'error' and gives an empty circuit. The builder copies and pickles with its arguments.");

    def(m, "init_d_state",
        [](py::object domains, py::object k, py::object compress) {
            // The defaults k=1 and compress=True are stored in the builder, so a builder made
            // without arguments beyond domains prepares W states.
            return init_state_class()(domains, k, compress);
        },
        py::arg("domains"), py::arg("k") = 1, py::arg("compress") = true,
        "Initial-state builder init_state_circuit(qlist) preparing a W state (k == 1) or a Dicke state of\n"
        "weight k on every domain; domains as for xy_mixer. The builder copies and pickles with its\n"
        "arguments.");

    def(m, "prepare_dicke_state",
        [self_name](py::object q_list, py::object k, py::object compress) {
            // The pellory attribute is read at each call, so reassigning it redirects this
            // function; arguments pass through unconverted, leaving all checks to pellory.
            py::module_ self = py::module_::import(self_name.c_str());
            return self.attr("pellory").attr("prepare_dicke_state")(q_list, k, compress);
        },
        py::arg("q_list"), py::arg("k"), py::arg("compress") = true,
        "Dicke state D(n, k) circuit: pellory.prepare_dicke_state(q_list, k, compress).");
    def(m, "linear_w_state",
        [self_name](py::object q_list, py::object compress) {
            // Same forwarding as prepare_dicke_state, through the module's pellory attribute.
            py::module_ self = py::module_::import(self_name.c_str());
            return self.attr("pellory").attr("linear_w_state")(q_list, compress);
        },
        py::arg("q_list"), py::arg("compress") = true,
        "W state circuit on a chain: pellory.linear_w_state(q_list, compress).");
}

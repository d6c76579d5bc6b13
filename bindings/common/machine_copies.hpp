// Copies of a plain object that owns a machine: its attribute "machine", a CPUQVM that it
// finalizes when it is destroyed. copy, deepcopy and pickle give an object with a machine
// of its own, ready, allocated, started and set as the original's, and each qubit or
// classical bit of the original's machine that the object holds, alone or in a list, as
// the same address of the new machine; every other attribute is copied as the host copies
// it (shared by copy, copied by deepcopy, saved by pickle).
#pragma once
#include <Python.h>
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "common/pyops.hpp"
#include "common/real_array.hpp"
#include "common/velqor_py.hpp"
#include "velqor/errors.hpp"
#include "velqor/machine.hpp"

namespace pyglue {

namespace py = pybind11;

namespace machine_copies {

// The state an object saves: (attributes, image, bound).
//  - attributes: its dict, in order, with None for the entries bound to its machine;
//  - image: None (no machine), or (ready, qubits, cbits, start, options) with start None
//    or (amplitudes, qubit addresses);
//  - bound: name -> "machine", a handle ("q" or "c", address, alive) or a list of handles.

[[noreturn]] inline void damaged(py::handle self) {
    velqor::raise(velqor::Err::MachineStateDamaged, {type_name_of(self)});
}

// A handle of `vm` (kind "q" or "c") as (kind, address, alive); None for anything else.
inline py::object handle_of(py::handle h, const velqor::QVM& vm) {
    auto entry = [&](const char* kind, const auto& handle) -> py::object {
        if (handle.machine() != vm.state().get()) return py::none();
        return py::make_tuple(kind, handle.raw_address(), handle.alive());
    };
    if (py::isinstance<velqor::Qubit>(h)) return entry("q", h.cast<const velqor::Qubit&>());
    if (py::isinstance<velqor::CBit>(h)) return entry("c", h.cast<const velqor::CBit&>());
    return py::none();
}

// How an attribute is bound to the machine; None when it is not.
inline py::object bound_entry(py::handle value, py::handle machine, const velqor::QVM& vm) {
    if (value.is(machine)) return py::str("machine");
    if (PyList_CheckExact(value.ptr())) {
        py::list l = py::reinterpret_borrow<py::list>(value);
        if (l.empty()) return py::none();
        py::list handles;
        for (py::handle item : l) {
            py::object e = handle_of(item, vm);
            if (e.is_none()) return py::none();
            handles.append(e);
        }
        return std::move(handles);
    }
    return handle_of(value, vm);
}

inline py::tuple image_state(velqor::MachineImage im) {
    py::object start = py::none();
    if (im.started) {
        // The image's amplitudes become the array's own, without another copy.
        auto* amps = new std::vector<velqor::cplx>(std::move(im.amps));
        py::capsule owner(amps, [](void* p) { delete static_cast<std::vector<velqor::cplx>*>(p); });
        py::array_t<velqor::cplx> a({py::ssize_t(amps->size())}, {py::ssize_t(sizeof(velqor::cplx))}, amps->data(),
                                    owner);
        start = py::make_tuple(a, py::cast(im.start_qubits));
    }
    return py::make_tuple(im.ready, im.qubits, im.cbits, start, engine_options_dict(im.options));
}

inline velqor::MachineImage image_of(py::handle self, py::handle h) {
    if (!PyTuple_Check(h.ptr()) || PyTuple_GET_SIZE(h.ptr()) != 5) damaged(self);
    const py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    velqor::MachineImage im;
    im.ready = t[0].cast<bool>();
    im.qubits = t[1].cast<int>();
    im.cbits = t[2].cast<int>();
    if (!t[3].is_none()) {
        if (!PyTuple_Check(t[3].ptr()) || PyTuple_GET_SIZE(t[3].ptr()) != 2) damaged(self);
        const py::tuple start = t[3].cast<py::tuple>();
        const auto a = real::as_array<velqor::cplx>(start[0], "the start state");
        if (a.ndim() != 1) velqor::raise(velqor::Err::InitStateNot1D);
        im.started = true;
        im.amps = real::values_of(a, "the start state");
        im.start_qubits = start[1].cast<std::vector<int>>();
    }
    if (!PyDict_Check(t[4].ptr())) damaged(self);
    im.options = engine_options_of(t[4]);
    return im;
}

// The handle of `machine` that a saved entry names.
inline py::object handle_at(py::handle self, py::handle e, const velqor::QVM& vm) {
    if (!PyTuple_Check(e.ptr()) || PyTuple_GET_SIZE(e.ptr()) != 3) damaged(self);
    const py::tuple t = py::reinterpret_borrow<py::tuple>(e);
    const std::string kind = t[0].cast<std::string>();
    const int address = t[1].cast<int>();
    const bool alive = t[2].cast<bool>();
    if (address < 0) velqor::raise(velqor::Err::NegativeAddress, {address});
    if (kind == "q") return py::cast(alive ? velqor::Qubit(vm.state(), address)
                                           : velqor::Qubit::released(vm.state(), address));
    if (kind == "c") return py::cast(alive ? velqor::CBit(vm.state(), address)
                                           : velqor::CBit::released(vm.state(), address));
    damaged(self);
}

inline py::object unbound(py::handle self, py::handle entry, py::handle machine, const velqor::QVM& vm) {
    if (PyUnicode_Check(entry.ptr()) && py::str(entry).cast<std::string>() == "machine")
        return py::reinterpret_borrow<py::object>(machine);
    if (PyList_Check(entry.ptr())) {
        py::list handles;
        for (py::handle e : entry) handles.append(handle_at(self, e, vm));
        return std::move(handles);
    }
    return handle_at(self, entry, vm);
}

// __getstate__: TypeError when the machine is not a CPUQVM, which a copy could not be given.
inline py::tuple state_of(py::object self) {
    const py::dict d = py::reinterpret_borrow<py::dict>(self.attr("__dict__"));
    if (!d.contains("machine")) return py::make_tuple(py::dict(d), py::none(), py::dict());
    py::object machine = d["machine"];
    if (!py::type::of(machine).is(py::type::of<velqor::QVM>()))
        velqor::raise(velqor::Err::MachineCopyType, {type_name_of(self), type_name_of(machine)});
    const velqor::QVM& vm = machine.cast<const velqor::QVM&>();
    py::dict attrs, bound;
    for (auto [name, value] : d) {
        py::object entry = bound_entry(value, machine, vm);
        attrs[name] = entry.is_none() ? py::reinterpret_borrow<py::object>(value) : py::none();
        if (!entry.is_none()) bound[name] = entry;
    }
    return py::make_tuple(attrs, image_state(vm.image()), bound);
}

// __setstate__: a new machine takes on the saved image; the bound attributes name it.
inline void set_state(py::object self, py::handle state) {
    if (!PyTuple_Check(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != 3) damaged(self);
    const py::tuple st = py::reinterpret_borrow<py::tuple>(state);
    if (!PyDict_Check(st[0].ptr()) || !PyDict_Check(st[2].ptr())) damaged(self);
    const py::dict attrs = st[0].cast<py::dict>(), bound = st[2].cast<py::dict>();
    py::dict fresh;
    if (st[1].is_none()) {
        if (!bound.empty()) damaged(self);
        fresh = py::dict(attrs);
    } else {
        py::object machine = sdk().attr("CPUQVM")();
        velqor::QVM& vm = machine.cast<velqor::QVM&>();
        vm.restore(image_of(self, st[1]));
        for (auto [name, value] : attrs)
            fresh[name] = bound.contains(name) ? unbound(self, bound[name], machine, vm)
                                               : py::reinterpret_borrow<py::object>(value);
        if (!fresh.contains("machine") || !py::object(fresh["machine"]).is(machine)) damaged(self);
    }
    self.attr("__dict__").attr("update")(fresh);
}

// Gives a plain class made by pyobj::make_class the copies above.
inline void add_to(py::object& cls) {
    pyobj::add_method(cls, "__getstate__", &state_of,
                      "The state copy, deepcopy and pickle take: the attributes, the machine's image and the\n"
                      "attributes that name the machine or its qubits and bits.");
    pyobj::add_method(cls, "__setstate__", &set_state, py::arg("state"),
                      "Restores a saved state onto a machine of the object's own.");
}

}  // namespace machine_copies
}  // namespace pyglue

// Argument helpers of the modular arithmetic modules: registers, sibling modules,
// and replaced Python builders handed to the cores as hooks.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "QDornel/bigint_py.hpp"
#include "alg/QDornel/cadrel/cadrel.hpp"
#include "alg/QDornel/fennick/fennick.hpp"
#include "velqor/errors.hpp"
#include "alg/QDornel/wyvane/wyvane.hpp"
#include "common/pyops.hpp"
#include "common/velqor_py.hpp"

namespace modarith {

namespace py = pybind11;
using Qubits = std::vector<velqor::QubitRef>;

// One qubit or a one-qubit list, as the SDK's gates take them; any other count is
// refused naming the parameter `name` and its `role` (cadrel::check_one_qubit).
inline velqor::QubitRef one_qubit(py::handle h, const char* name, const char* role) {
    if (pyglue::is_qubit(h)) return pyglue::qubit_ref(h);
    const Qubits l = pyglue::qubit_refs(h);
    cadrel::check_one_qubit(l, name, role);
    return l[0];
}

// The adders' work qubit, auxadd, of the register adder and the Horner builders on it.
inline velqor::QubitRef work_qubit(py::handle auxadd) { return one_qubit(auxadd, "auxadd", "adders' work qubit"); }

// A register argument: a sized sequence of qubits.
inline Qubits reg(py::handle h) { return pyglue::sized_qubit_refs(h); }

// a + b with the host's operator (a bare qubit does not concatenate to a list: TypeError).
inline py::object concat(py::handle a, py::handle b) { return pyglue::pyobj::add(a, b); }

// An integer argument as a C++ integer: TypeError for non-integers, OverflowError beyond 64 bits.
inline long long integer(py::handle h) {
    py::object idx = pyglue::pyobj::steal_or_throw(PyNumber_Index(h.ptr()));
    const long long v = PyLong_AsLongLong(idx.ptr());
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// The modulus of a permutation oracle as a C++ integer (0 for a negative one, which the
// core rejects); one beyond 64 bits needs a matrix that cannot exist: MemoryError with
// s = (N - 1).bit_length().
inline long long matrix_modulus(py::handle N) {
    py::object idx = pyglue::pyobj::steal_or_throw(PyNumber_Index(N.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0) return 0;
    if (overflow > 0) {
        const py::object s = pyglue::pyobj::sub(idx, py::int_(1)).attr("bit_length")();
        velqor::raise(velqor::Err::NuvettTableTooLarge, {std::string(py::str(s))});
    }
    return v;
}

// The sibling module `name` of module m (same package).
inline py::module_ sibling(const py::module_& m, const char* name) {
    const std::string self = py::str(m.attr("__name__"));
    const auto dot = self.rfind('.');
    return py::module_::import(((dot == std::string::npos ? std::string() : self.substr(0, dot + 1)) + name).c_str());
}

using pyglue::circuit_of;

// The Python qubit objects of a call's arguments by qubit (machine, generation and
// address), so that registers can be handed to a replaced builder as lists of the
// caller's own qubits.
class QubitObjects {
public:
    // A qubit argument, or each qubit of a list argument.
    void add(py::handle h) {
        if (pyglue::is_qubit(h)) {
            objs_[key(pyglue::qubit_ref(h))] = py::reinterpret_borrow<py::object>(h);
            return;
        }
        for (auto item : py::reinterpret_borrow<py::iterable>(h))
            objs_[key(pyglue::qubit_ref(item))] = py::reinterpret_borrow<py::object>(item);
    }
    // A qubit the core allocated, as a new Python object.
    void add(const velqor::Qubit& q) { objs_[key(q.ref())] = py::cast(q); }
    py::object one(velqor::QubitRef q) const { return objs_.at(key(q)); }
    py::list list(const Qubits& q) const {
        py::list l;
        for (const auto& r : q) l.append(one(r));
        return l;
    }

private:
    using Key = std::tuple<std::uint64_t, int, int>;
    static Key key(velqor::QubitRef q) { return {q.owner().machine, q.owner().generation, q.address()}; }
    std::map<Key, py::object> objs_;
};

// A replaced Python builder as a core hook: integers go to it as host ints, registers
// as lists of the caller's qubit objects (those of `regs`), and what it returns is
// taken as a circuit.
class BuilderHook {
public:
    BuilderHook(py::object fn, std::initializer_list<py::handle> regs)
        : fn_(std::move(fn)), objs_(std::make_shared<QubitObjects>()) {
        for (py::handle r : regs) objs_->add(r);
    }
    template <class... Args>
    velqor::QCircuit operator()(const Args&... args) const {
        return circuit_of(fn_(arg(args)...));
    }

private:
    py::object arg(const cadrel::BigInt& v) const { return bigint_py::to_py(v); }
    py::object arg(const Qubits& q) const { return objs_->list(q); }

    py::object fn_;
    std::shared_ptr<QubitObjects> objs_;
};

// The register adder and the doubling that the Horner builders (square, product)
// call. At import, Fennick and Wyvane are taken from their modules into module m;
// at a call, a step whose function in m was replaced, or whose own module's
// Cadrel (or orlamb) was, goes to the core as a hook calling the Python form.
class HornerSteps {
public:
    // One call's steps; an empty hook means the core's own step.
    struct Call {
        fennick::FennickFn add;
        wyvane::WyvaneFn twice;
        cadrel::BigInt N;  // for the core's own steps: the host's int(N); 0 when both are replaced
        Qubits flag;       // for the core's own steps: aux; empty when both are replaced
    };

    explicit HornerSteps(py::module_ m)
        : self_(m),
          wyvane_mod_(sibling(m, "wyvane")),
          fennick_mod_(sibling(m, "fennick")),
          wyvane_own_(wyvane_mod_.attr("Wyvane")),
          fennick_own_(fennick_mod_.attr("Fennick")),
          fennick_cadrel_(fennick_mod_.attr("Cadrel")),
          wyvane_orlamb_(wyvane_mod_.attr("orlamb")),
          wyvane_cadrel_(wyvane_mod_.attr("Cadrel")) {
        m.attr("Wyvane") = wyvane_own_;
        m.attr("Fennick") = fennick_own_;
    }

    // kept and acc are the call's registers a replaced step gets qubits of (acc the one
    // receiving the result); steer_empty: the builder's loop register has no qubit.
    Call bind(py::handle kept, py::handle acc, bool steer_empty, py::handle auxadd, py::handle aux,
              py::handle N) const {
        Call call;
        const auto objs = std::make_shared<QubitObjects>();
        objs->add(kept);
        objs->add(acc);
        const py::object cur_add = self_.attr("Fennick"), cur_twice = self_.attr("Wyvane");
        const py::object n_obj = py::reinterpret_borrow<py::object>(N);
        const py::object w_obj = py::reinterpret_borrow<py::object>(auxadd);
        const py::object aux_obj = py::reinterpret_borrow<py::object>(aux);
        if (!cur_add.is(fennick_own_) || !py::object(fennick_mod_.attr("Cadrel")).is(fennick_cadrel_))
            call.add = [objs, cur_add, w_obj, aux_obj, n_obj](const Qubits& a, const Qubits& b, velqor::QubitRef,
                                                              const Qubits&, const cadrel::BigInt&) {
                return circuit_of(cur_add(objs->list(a), objs->list(b), w_obj, aux_obj, n_obj));
            };
        if (!cur_twice.is(wyvane_own_) || !py::object(wyvane_mod_.attr("orlamb")).is(wyvane_orlamb_) ||
            !py::object(wyvane_mod_.attr("Cadrel")).is(wyvane_cadrel_))
            call.twice = [objs, cur_twice, aux_obj, n_obj](const Qubits& a, const Qubits&, const cadrel::BigInt&) {
                return circuit_of(cur_twice(objs->list(a), aux_obj, n_obj));
            };
        // A native step converts N itself (as the sibling builders do).
        call.N = (call.add && call.twice) ? cadrel::BigInt(0) : bigint_py::host_int(N);
        if (!call.add || !call.twice) {
            if (!steer_empty) concat(acc, aux);
            call.flag = reg(aux);
        }
        return call;
    }

private:
    py::module_ self_, wyvane_mod_, fennick_mod_;
    // Wyvane, Fennick and what they call themselves, as imported.
    py::object wyvane_own_, fennick_own_, fennick_cadrel_, wyvane_orlamb_, wyvane_cadrel_;
};

}  // namespace modarith

"""Every function and class member the packages hand out, and the builders their functions
return, show the packages' own names (__name__, __qualname__, __module__, repr, help) and
pickle by them; none shows the internal owner of a pybind11 function."""
import copy
import importlib
import inspect
import pickle
import pkgutil
import pydoc
import types
import weakref

import pytest

import pyvelqor
import pyvelqor as vr
import pyvelqor_alg

INTERNAL = "function_record"


def _modules():
    names = ["pyvelqor", "pyvelqor.pyVelqor"]
    names += [m.name for m in pkgutil.walk_packages(pyvelqor_alg.__path__, "pyvelqor_alg.")
              if not m.name.endswith(".__main__")]  # those run a demonstration when imported
    return [importlib.import_module(n) for n in names]


MODULES = _modules()


def _ours(obj):
    return (getattr(obj, "__module__", None) or "").split(".")[0] in ("pyvelqor", "pyvelqor_alg")


def _resolve(module, qualname):
    obj = importlib.import_module(module)
    for part in qualname.split("."):
        obj = getattr(obj, part)
    return obj


def _functions():
    """(where, function, how it is reached: "module", "member", "accessor") for every callable
    of every module and every function in the dicts of the modules' own classes."""
    found, seen = [], set()

    def add(where, f, how):
        if callable(f) and not inspect.isclass(f) and id(f) not in seen:
            seen.add(id(f))
            found.append((where, f, how))

    for mod in MODULES:
        for name, value in vars(mod).items():
            if isinstance(value, types.ModuleType) or not _ours(value):
                continue
            add(f"{mod.__name__}.{name}", value, "module")
            if inspect.isclass(value) and value.__module__ == mod.__name__:
                for key, entry in vars(value).items():
                    where = f"{mod.__name__}.{value.__qualname__}.{key}"
                    if isinstance(entry, property):
                        for accessor in (entry.fget, entry.fset, entry.fdel):
                            if _ours(accessor):
                                add(where, accessor, "accessor")
                    elif _ours(getattr(value, key)):  # not the host's slot wrappers or an Enum's
                        # pybind11 looks its conduit up as an instance method, which the host cannot pickle
                        add(where, getattr(value, key), "conduit" if key == "_pybind11_conduit_v1_" else "member")
    return found


FUNCTIONS = _functions()


def test_the_scan_reaches_functions_methods_and_accessors():
    # what the scan below must see for it to mean anything
    hows = {how for _, _, how in FUNCTIONS}
    assert hows == {"module", "member", "accessor", "conduit"}
    names = {where for where, _, _ in FUNCTIONS}
    for where in ("pyvelqor.H", "pyvelqor.pyVelqor.QCircuit.insert", "pyvelqor.pyVelqor.Qubit.addr",
                  "pyvelqor_alg.ZIzivedi.dunmir.DUNMIR.run", "pyvelqor_alg.ZIzivedi.selwin.SelwinAdaptiveSearch._bin_to_int",
                  "pyvelqor_alg.CASTREL.castrel.CASTREL._phase_circuit"):
        assert where in names


def _problems(where, f, how):
    shown = [repr(f), f.__qualname__, f.__module__, repr(types.MethodType(f, object()))]
    if any(INTERNAL in s for s in shown):
        return f"shows {shown}"
    if how in ("accessor", "conduit"):  # a property's accessor is named after the property
        if f"{f.__module__}.{f.__qualname__}" != where:
            return f"named {f.__module__}.{f.__qualname__}"
        if how == "conduit":  # pybind11 looks it up as an instance method, which the host does not pickle
            try:
                pickle.dumps(f)
            except TypeError as e:
                return f"pickling: {e}" if INTERNAL in str(e) else None
        return None
    # reached where it says it lives (a re-export names its own module), pickled and copied as itself
    try:
        if _resolve(f.__module__, f.__qualname__) is not f or f.__name__ != f.__qualname__.rpartition(".")[2]:
            return f"named {f.__module__}.{f.__qualname__} ({f.__name__})"
        for protocol in (0, pickle.HIGHEST_PROTOCOL):
            if pickle.loads(pickle.dumps(f, protocol)) is not f:
                return f"unpickled as another object (protocol {protocol})"
        if copy.deepcopy(f) is not f:
            return "deep-copied as another object"
    except Exception as e:
        return f"{type(e).__name__}: {e}"
    return None


def test_every_function_shows_and_pickles_by_its_own_names():
    problems = {where: p for where, f, how in FUNCTIONS if (p := _problems(where, f, how))}
    assert not problems


def test_every_class_pickles_by_its_own_names():
    # whatever module they come from: a class made at run time that names no module (an enum
    # made by its functional API) would not pickle and would hide from the scans above
    classes = {id(v): (f"{mod.__name__}.{name}", v) for mod in MODULES for name, v in vars(mod).items()
               if inspect.isclass(v)}
    assert id(vr.QMachineType) in classes and id(vr.CPUQVM) in classes
    problems = {}
    for where, cls in classes.values():
        try:
            if _resolve(cls.__module__, cls.__qualname__) is not cls:
                problems[where] = f"named {cls.__module__}.{cls.__qualname__}"
            elif any(pickle.loads(pickle.dumps(cls, p)) is not cls for p in range(pickle.HIGHEST_PROTOCOL + 1)):
                problems[where] = "unpickled as another class"
        except Exception as e:
            problems[where] = f"{type(e).__name__}: {e}"
    assert not problems


def test_machine_type_members_pickle_copy_and_reach_a_spawned_worker():
    import concurrent.futures
    import multiprocessing

    cpu = vr.QMachineType.CPU
    assert vr.QMachineType.__module__ == "pyvelqor.pyVelqor" and vr.pyVelqor.QMachineType is vr.QMachineType
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(cpu, protocol)) is cpu
    assert copy.copy(cpu) is cpu and copy.deepcopy(cpu) is cpu and copy.deepcopy({"t": cpu})["t"] is cpu
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        assert pool.submit(repr, cpu).result(timeout=120) == repr(cpu)
    assert isinstance(vr.init_quantum_machine(pickle.loads(pickle.dumps(cpu))), vr.CPUQVM)


def test_help_shows_own_names():
    assert not [mod.__name__ for mod in MODULES if INTERNAL in pydoc.render_doc(mod, renderer=pydoc.plaintext)]


def test_methods_bind_and_plain_functions_do_not():
    qvm = vr.CPUQVM()
    qvm.init_qvm()
    q = qvm.qAlloc_many(2)
    circuit = vr.QCircuit()
    assert repr(circuit.insert).startswith("<bound method QCircuit.insert of ")
    circuit.insert(vr.H(q[0]))
    assert vr.QCircuit.insert(circuit, vr.X(q[1])) is circuit and len(circuit) == 2

    class Holder:
        gate = vr.H  # a module function as a class attribute stays unbound, like a builtin

    assert Holder().gate(q[0]).name == "H"
    # signatures and docstrings as the pybind11 functions give them
    from pyvelqor_alg.ARDETH import ardeth
    assert str(inspect.signature(ardeth.ardeth_solver)) == "(matrix, para)"
    assert vr.H.__doc__.startswith("H(qubit: object)") and vr.QCircuit.insert.__doc__.startswith("insert(self: ")
    with pytest.raises(ValueError, match="^no signature found for builtin <function H at "):
        inspect.signature(vr.H)
    assert weakref.ref(vr.H)() is vr.H


def test_returned_builders_show_and_pickle_by_own_names(qvm):
    from pyvelqor_alg.CASTREL import castrel, wendry
    from pyvelqor_alg.ZIzivedi import selwin

    q = qvm.qAlloc_many(2)
    problem = vr.PauliOperator("Z0 Z1", 1.0)
    plain, mixed = castrel.CASTREL(problem), castrel.CASTREL(problem, mixer_circuit=wendry.xy_mixer(1))
    builders = [wendry.xy_mixer(1), wendry.init_d_state(1), selwin.Selwin(mark_data=["1"]).flip_operator,
                plain._phase_circuit(q), plain._mixer_circuit(q), mixed._mixer_circuit(q)]
    for b in builders:
        assert INTERNAL not in repr(b) + repr(b.__call__) + b.__name__
        try:
            twin = pickle.loads(pickle.dumps(b))
        except Exception as e:  # holding qubits of a machine: refused by the qubits' own rule
            assert INTERNAL not in f"{type(e).__name__} {e}"
        else:
            assert repr(twin) == repr(b)
    assert repr(plain._phase_circuit(q)) == f"<phase_circuit of CASTREL._phase_circuit(qlist={q!r})>"
    assert plain._mixer_circuit(q).solver is None and mixed._mixer_circuit(q).solver is mixed
    assert [op[0] for op in plain._mixer_circuit(q)(0.25).operations()] == ["RX", "RX"]
    # the native state of a solver is dropped through a weak reference's call-back
    plain.run_castrel_circuit([0.1], [0.2])
    for ref in weakref.getweakrefs(plain):
        assert INTERNAL not in repr(ref.__callback__)

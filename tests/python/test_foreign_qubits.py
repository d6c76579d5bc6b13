"""Qubits of one machine never act on another machine's qubits. Every callable of pyvelqor and
pyvelqor_alg that takes qubits is found by walking the packages and called with qubits of
another machine (all of them, or mixed with the own machine's), and with qubits of the own
machine before a finalize(): the call refuses, or running its result on the own machine does."""
import importlib
import inspect
import pkgutil
import re

import numpy as np
import pytest

import pyvelqor as vr
import pyvelqor_alg
from pyvelqor_alg.ARDETH import ardeth
from pyvelqor_alg.BRINDLE import brindle as B
from pyvelqor_alg.CASTREL import castrel, pellory as P, wendry as W
from pyvelqor_alg.MORVEX import morvex
from pyvelqor_alg.QDornel import (cadrel, coltrin, daltry, fennick, kerrow, nuvett, orlamb, prandel, solmer,
                                  tamsel, vintor, wyvane)
from pyvelqor_alg.QSVM import ombrel
from pyvelqor_alg.ZIzivedi import comparator as C, dunmir, hasket, selwin

N = 16  # qubits and bits of each machine
REFUSED = (ValueError, RuntimeError)
WHY = "another machine|released by its machine"

# ---------------------------------------------------------------- finding the callables

# Parameter names that hold qubits or bits in these packages.
QUBIT_PARAM = re.compile(r"""
    q | q\d | qb\w* | qubits? | q_?list | qvec\d* | qts | qc | q_\w+
  | ctrl\w* | control\d* | target | work | carry | aux\w* | reg\w*
  | cbits? | c_?list
""", re.X)


def _modules():
    for pkg in (vr, pyvelqor_alg):
        yield pkg
        for info in pkgutil.walk_packages(pkg.__path__, pkg.__name__ + "."):
            last = info.name.rsplit(".", 1)[-1]
            # a script's entry runs its demonstration; lib* is the engine's shared library
            if last == "__main__" or last.startswith("lib"):
                continue
            yield importlib.import_module(info.name)


def _ours(obj):
    return (getattr(obj, "__module__", None) or "").startswith("pyvelqor")


def package_callables():
    """{qualified name: callable} of every function and method the packages define."""
    found = {}
    for mod in _modules():
        for name, obj in vars(mod).items():
            if name.startswith("__") or not _ours(obj):
                continue
            if isinstance(obj, type):
                for mname, meth in vars(obj).items():
                    if (mname.startswith("__") and mname != "__init__") or mname == "_pybind11_conduit_v1_":
                        continue
                    if callable(meth):
                        found[f"{obj.__module__}.{obj.__qualname__}.{mname}"] = getattr(obj, mname)
            elif callable(obj):
                found[f"{obj.__module__}.{obj.__name__}"] = obj
    return found


def parameter_names(f):
    """Parameter names from the signature, or from the signature lines of a pybind11 docstring."""
    try:
        return list(inspect.signature(f).parameters)
    except (TypeError, ValueError):
        pass
    names = []
    for line in (f.__doc__ or "").splitlines():
        m = re.match(r"\s*(?:\d+\.\s*)?%s\((.*)\)" % re.escape(f.__name__), line)
        if m:
            names += re.findall(r"(?:^|,\s)\*{0,2}(\w+)(?=\s*[:=,]|\s*$)", m.group(1))
    return names


# ---------------------------------------------------------------- the qubits handed out


class Source:
    """Qubits and bits for one call of a maker: the own machine's ("own"), the other machine's
    ("foreign"), or both ("mixed": even places the own machine's, odd places the other's).
    `machine` is the own machine, for callables that run on it."""

    def __init__(self, mode, own_q, own_c, other_q, other_c, machine):
        self.mode, self.machine = mode, machine
        self._q, self._c = (own_q, other_q), (own_c, other_c)

    def _pick(self, pair, i):
        own, other = pair
        if self.mode == "own":
            return own[i]
        if self.mode == "foreign":
            return other[i]
        return own[i] if i % 2 == 0 else other[i]

    def q(self, i):
        return self._pick(self._q, i)

    def reg(self, start, n):
        return [self.q(i) for i in range(start, start + n)]

    def c(self, i):
        return self._pick(self._c, i)

    def creg(self, start, n):
        return [self.c(i) for i in range(start, start + n)]

    def own(self, i):
        return self._q[0][i]


# ---------------------------------------------------------------- argument makers

EXAMPLE_PROBLEM = {"quadratic": [[0, -1.2, 0], [0, 0, 0.9], [0, 0, 0]], "linear": [1.3, -1.0, -0.5], "constant": 0}
SEARCH4 = [["a", "b"], ["b", "c"], ["a", "c"], ["b"]]


def _castrel():
    return castrel.CASTREL(vr.PauliOperator({"Z0 Z1": 1.0, "Z1 Z2": 0.5}))


def _mining(R):
    o = morvex.QuantumAssociationRulesMining(SEARCH4, 0.2, 0.3)
    o.machine = R.machine
    return o


def _prep(q):
    return vr.QCircuit() << vr.RY(q[0], 0.7) << vr.RY(q[1], 1.1)


def _measured(R):
    prog = vr.QProg()
    B._measure_cir(prog, R.reg(0, 5), R.creg(0, 5))  # appends to prog
    return prog


BRINDLE_LAMBDA = np.array([2.0, 0.5])
ID4 = np.eye(4)

# qualified name -> maker(R) calling it with the qubits and bits of the Source R
MAKERS = {
    # SDK gates (lists, so a call can mix machines)
    **{f"pyvelqor.pyVelqor.{g}": (lambda g: lambda R: getattr(vr, g)(R.reg(0, 2)))(g)
       for g in ("H", "X", "Y", "Z", "I", "S", "T")},
    **{f"pyvelqor.pyVelqor.{g}": (lambda g: lambda R: getattr(vr, g)(R.reg(0, 2), 0.3))(g)
       for g in ("RX", "RY", "RZ", "U1")},
    "pyvelqor.pyVelqor.U2": lambda R: vr.U2(R.reg(0, 2), 0.3, 0.2),
    "pyvelqor.pyVelqor.U3": lambda R: vr.U3(R.reg(0, 2), np.pi, 0, 0),
    "pyvelqor.pyVelqor.CNOT": lambda R: vr.CNOT(R.q(0), R.q(1)),
    "pyvelqor.pyVelqor.CZ": lambda R: vr.CZ(R.q(0), R.q(1)),
    "pyvelqor.pyVelqor.CR": lambda R: vr.CR(R.q(0), R.q(1), 0.4),
    "pyvelqor.pyVelqor.Toffoli": lambda R: vr.Toffoli(R.q(0), R.q(1), R.q(2)),
    "pyvelqor.pyVelqor.SWAP": lambda R: vr.SWAP(R.reg(0, 2), R.reg(2, 2)),
    "pyvelqor.pyVelqor.iSWAP": lambda R: vr.iSWAP(R.q(0), R.q(1), 0.5),
    "pyvelqor.pyVelqor.BARRIER": lambda R: vr.QCircuit() << vr.BARRIER(R.reg(0, 2)) << vr.X(R.q(1)),
    "pyvelqor.pyVelqor.apply_QGate": lambda R: vr.apply_QGate(R.reg(0, 2), vr.H),
    "pyvelqor.pyVelqor.hadamard_circuit": lambda R: vr.hadamard_circuit(R.reg(0, 2)),
    "pyvelqor.pyVelqor.Measure": lambda R: vr.Measure(R.q(0), R.c(1)),
    "pyvelqor.pyVelqor.measure_all": lambda R: vr.measure_all(R.reg(0, 2), R.creg(0, 2)),
    "pyvelqor.pyVelqor.QFT": lambda R: vr.QFT(R.reg(0, 3)),
    "pyvelqor.pyVelqor.QAdder": lambda R: vr.QAdder(R.reg(0, 2), R.reg(2, 2), R.q(4), R.q(5)),
    "pyvelqor.pyVelqor.QAdderIgnoreCarry": lambda R: vr.QAdderIgnoreCarry(R.reg(0, 2), R.reg(2, 2), R.q(4)),
    "pyvelqor.pyVelqor.QOracle": lambda R: vr.QOracle(R.reg(0, 2), ID4[[1, 0, 3, 2]]),
    "pyvelqor.pyVelqor.bind_nonnegative_data": lambda R: vr.bind_nonnegative_data(3, R.reg(0, 2)),
    "pyvelqor.pyVelqor.QGate.control": lambda R: vr.X(R.q(0)).control(R.reg(1, 2)),
    "pyvelqor.pyVelqor.QCircuit.control": lambda R: (vr.QCircuit() << vr.H(R.q(0))).control(R.reg(1, 2)),
    # runs listing qubits or bits
    "pyvelqor.pyVelqor.CPUQVM.prob_run_dict": lambda R: R.machine.prob_run_dict(vr.X(R.own(0)), R.reg(0, 2)),
    "pyvelqor.pyVelqor.CPUQVM.run_with_configuration": lambda R: R.machine.run_with_configuration(
        vr.QProg() << vr.Measure(R.own(0), R.c(0)), R.creg(0, 2), 10),
    "pyvelqor.pyVelqor.CPUQVM.init_state": lambda R: R.machine.init_state([0, 0, 0, 1], R.reg(0, 2)),
    # the functions of the current machine (the own machine is the current one)
    "pyvelqor.pyVelqor.prob_run_dict": lambda R: vr.prob_run_dict(vr.X(R.own(0)), R.reg(0, 2)),
    "pyvelqor.pyVelqor.run_with_configuration": lambda R: vr.run_with_configuration(
        vr.QProg() << vr.Measure(R.own(0), R.c(0)), R.creg(0, 2), 10),
    # CASTREL
    "pyvelqor_alg.CASTREL.castrel.pauli_z_operator_to_circuit": lambda R: castrel.pauli_z_operator_to_circuit(
        [({0: "Z", 1: "Z"}, 0.5)], R.reg(0, 2)),
    "pyvelqor_alg.CASTREL.castrel.CASTREL._init_circuit": lambda R: _castrel()._init_circuit(R.reg(0, 3)),
    "pyvelqor_alg.CASTREL.castrel.CASTREL._phase_circuit": lambda R: _castrel()._phase_circuit(R.reg(0, 3))(0.3),
    "pyvelqor_alg.CASTREL.castrel.CASTREL._mixer_circuit": lambda R: _castrel()._mixer_circuit(R.reg(0, 3))(0.2),
    "pyvelqor_alg.CASTREL.castrel._PhaseCircuit.__init__": lambda R: castrel._PhaseCircuit(_castrel(), R.reg(0, 3))(0.3),
    "pyvelqor_alg.CASTREL.castrel._MixerCircuit.__init__": lambda R: castrel._MixerCircuit(None, R.reg(0, 3))(0.2),
    "pyvelqor_alg.CASTREL.castrel.CASTREL._castrel_circuit": lambda R: _castrel()._castrel_circuit(
        R.reg(0, 3), [0.3], [0.2]),
    "pyvelqor_alg.CASTREL.wendry.parity_partition_xy_mixer": lambda R: W.parity_partition_xy_mixer(R.reg(0, 4), 0.3),
    "pyvelqor_alg.CASTREL.wendry.complete_xy_mixer": lambda R: W.complete_xy_mixer(R.reg(0, 4), 0.3),
    "pyvelqor_alg.CASTREL.wendry.xy_mixer": lambda R: W.xy_mixer(2)(R.reg(0, 4), 0.3),
    "pyvelqor_alg.CASTREL.wendry.init_d_state": lambda R: W.init_d_state(2)(R.reg(0, 4)),
    "pyvelqor_alg.CASTREL.wendry.prepare_dicke_state": lambda R: W.prepare_dicke_state(R.reg(0, 3), 1),
    "pyvelqor_alg.CASTREL.wendry.linear_w_state": lambda R: W.linear_w_state(R.reg(0, 3)),
    "pyvelqor_alg.CASTREL.pellory.prepare_dicke_state": lambda R: P.prepare_dicke_state(R.reg(0, 3), 1),
    "pyvelqor_alg.CASTREL.pellory.linear_w_state": lambda R: P.linear_w_state(R.reg(0, 3)),
    "pyvelqor_alg.CASTREL.pellory._control_ry": lambda R: P._control_ry(R.q(0), R.q(1), 0.4, R.q(2)),
    "pyvelqor_alg.CASTREL.pellory._rotation_swap": lambda R: P._rotation_swap(R.q(0), R.q(1), 0.4, R.q(2)),
    "pyvelqor_alg.CASTREL.pellory._padded_to_one_hot": lambda R: P._padded_to_one_hot(R.reg(0, 3)),
    "pyvelqor_alg.CASTREL.pellory._distribute_weight": lambda R: P._distribute_weight(
        R.reg(0, 2), R.reg(2, 2), 4, 2, 2),
    "pyvelqor_alg.CASTREL.pellory._ladder_plus": lambda R: P._ladder_plus(R.reg(0, 3), R.q(3)),
    "pyvelqor_alg.CASTREL.pellory._weight_reduction": lambda R: P._weight_reduction(R.reg(0, 2), R.reg(2, 2), 2),
    "pyvelqor_alg.CASTREL.pellory._weight_distribution_block": lambda R: P._weight_distribution_block(
        R.reg(0, 4), 4, 2, 2),
    "pyvelqor_alg.CASTREL.pellory._movement_block": lambda R: P._movement_block(R.reg(0, 3)),
    "pyvelqor_alg.CASTREL.pellory._smooth_block": lambda R: P._smooth_block(R.reg(0, 3)),
    # ZIzivedi
    "pyvelqor_alg.ZIzivedi.comparator.int_comparator": lambda R: C.int_comparator(2, R.reg(0, 2), R.reg(2, 2)),
    "pyvelqor_alg.ZIzivedi.comparator.interpolation_comparator": lambda R: C.interpolation_comparator(
        1.5, R.reg(0, 2), R.reg(2, 2)),
    "pyvelqor_alg.ZIzivedi.comparator.qubit_comparator": lambda R: C.qubit_comparator(
        R.reg(0, 2), R.reg(2, 2), R.reg(4, 2)),
    "pyvelqor_alg.ZIzivedi.comparator.qft_comparator": lambda R: C.qft_comparator(2, R.reg(0, 2), R.q(2)),
    "pyvelqor_alg.ZIzivedi.comparator.qft_qubit_comparator": lambda R: C.qft_qubit_comparator(
        R.reg(0, 2), R.reg(2, 2), R.q(4)),
    "pyvelqor_alg.ZIzivedi.comparator._qor": lambda R: C._qor(R.q(0), R.q(1), R.q(2)),
    "pyvelqor_alg.ZIzivedi.comparator._zero_control": lambda R: C._zero_control(R.reg(0, 2), vr.X(R.q(2))),
    "pyvelqor_alg.ZIzivedi.selwin.amp_operator": lambda R: selwin.amp_operator(R.reg(0, 2)),
    "pyvelqor_alg.ZIzivedi.selwin.mark_data_reflection": lambda R: selwin.mark_data_reflection(
        R.reg(0, 2), ["01"]),
    "pyvelqor_alg.ZIzivedi.selwin.Selwin.cir": lambda R: selwin.Selwin(mark_data=["01"]).cir(R.reg(0, 2)),
    "pyvelqor_alg.ZIzivedi.selwin.SelwinAdaptiveSearch._init_circuit": lambda R: selwin.SelwinAdaptiveSearch(
        0, 2)._init_circuit(R.reg(0, 2)),
    "pyvelqor_alg.ZIzivedi.selwin.SelwinAdaptiveSearch._oracle_circuit": lambda R: selwin.SelwinAdaptiveSearch(
        0, 2)._oracle_circuit(R.reg(0, 2)),
    "pyvelqor_alg.ZIzivedi.hasket.QuadraticBinary.cir": lambda R: hasket.QuadraticBinary(EXAMPLE_PROBLEM).cir(
        R.reg(0, 3), R.reg(3, 5)),
    "pyvelqor_alg.ZIzivedi.hasket.HASKET_GAS_trevane._flip_oracle_function": lambda R: hasket.HASKET_GAS_trevane(
        EXAMPLE_PROBLEM)._flip_oracle_function(R.reg(0, 8), 0),
    "pyvelqor_alg.ZIzivedi.dunmir.DUNMIR._Q_cir": lambda R: dunmir.DUNMIR(_prep, 2, [0, 1], 0.1, "11")._Q_cir(
        R.reg(0, 2)),
    # QDornel
    "pyvelqor_alg.QDornel.cadrel.Cadrel": lambda R: cadrel.Cadrel(3, R.reg(0, 3)),
    "pyvelqor_alg.QDornel.vintor.Vintor": lambda R: vintor.Vintor(1, 3, R.reg(0, 2), R.reg(2, 1)),
    "pyvelqor_alg.QDornel.kerrow.Kerrow": lambda R: kerrow.Kerrow(1, 3, R.reg(0, 2), R.reg(2, 2), R.reg(4, 1)),
    "pyvelqor_alg.QDornel.solmer.Solmer": lambda R: solmer.Solmer(2, 3, R.reg(0, 2), R.reg(2, 2), R.reg(4, 1)),
    "pyvelqor_alg.QDornel.prandel.Prandel": lambda R: prandel.Prandel(
        2, 3, R.reg(0, 2), R.reg(2, 2), R.reg(4, 2), R.reg(6, 1)),
    "pyvelqor_alg.QDornel.fennick.Fennick": lambda R: fennick.Fennick(R.reg(0, 2), R.reg(2, 2), R.q(4), R.reg(5, 1), 3),
    "pyvelqor_alg.QDornel.orlamb.orlamb": lambda R: orlamb.orlamb(R.reg(0, 3)),
    "pyvelqor_alg.QDornel.wyvane.Wyvane": lambda R: wyvane.Wyvane(R.reg(0, 2), R.reg(2, 1), 3),
    "pyvelqor_alg.QDornel.daltry.Daltry": lambda R: daltry.Daltry(
        R.reg(0, 2), R.reg(2, 2), R.q(4), R.reg(5, 1), R.q(6), 3),
    "pyvelqor_alg.QDornel.tamsel.Tamsel": lambda R: tamsel.Tamsel(
        R.reg(0, 2), R.reg(2, 2), R.reg(4, 2), R.q(6), R.reg(7, 1), 3),
    "pyvelqor_alg.QDornel.nuvett.Nuvett": lambda R: nuvett.Nuvett(R.reg(0, 2), 3),
    "pyvelqor_alg.QDornel.coltrin.Coltrin": lambda R: coltrin.Coltrin(R.reg(0, 2), 3),
    # BRINDLE
    "pyvelqor_alg.BRINDLE.brindle._phase_estimation_cir": lambda R: B._phase_estimation_cir(
        R.reg(0, 5), BRINDLE_LAMBDA, 7.0),
    "pyvelqor_alg.BRINDLE.brindle._phase_estimation_reverse_cir": lambda R: B._phase_estimation_reverse_cir(
        R.reg(0, 5), BRINDLE_LAMBDA, 7.0),
    "pyvelqor_alg.BRINDLE.brindle._transition_cir": lambda R: B._transition_cir(R.reg(0, 5)),
    "pyvelqor_alg.BRINDLE.brindle._transition_reverse_cir": lambda R: B._transition_reverse_cir(R.reg(0, 5)),
    "pyvelqor_alg.BRINDLE.brindle._cnot_cir": lambda R: B._cnot_cir(R.reg(0, 5)),
    "pyvelqor_alg.BRINDLE.brindle._measure_cir": _measured,
    # QSVM
    "pyvelqor_alg.QSVM.ombrel._build_circuit": lambda R: ombrel._build_circuit(R.reg(0, 2), 2, [0.3, -0.7], [1.1, 0.4]),
    # MORVEX (12 qubits: index 4, digit 2)
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._get_number_circuit": lambda R: _mining(
        R)._get_number_circuit(R.reg(0, 12), 1, 5, 4),
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._encode_circuit": lambda R: _mining(
        R)._encode_circuit(R.reg(0, 12), 4, 2, 3, 4),
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._query_circuit": lambda R: _mining(
        R)._query_circuit(R.reg(0, 12), 8, 1),
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._transfer_to_phase": lambda R: _mining(
        R)._transfer_to_phase(R.reg(0, 12), 10),
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._oracle_cir": lambda R: _mining(
        R)._oracle_cir(R.reg(0, 12), 4, 1),
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._coin_cir": lambda R: _mining(
        R)._coin_cir(R.reg(0, 12), 0),
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._gk_cir": lambda R: _mining(
        R)._gk_cir(R.reg(0, 12), 0, 1),
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._iter_cir": lambda R: _mining(
        R)._iter_cir(R.reg(0, 12), R.creg(0, 12), 0, 1, 7, None, "", "CPU"),
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._get_result": lambda R: _mining(
        R)._get_result(R.reg(0, 12), R.creg(0, 12), 0, 1, 7, None, "", "CPU"),
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._find_f1": lambda R: _mining(
        R)._find_f1(R.reg(0, 12), R.creg(0, 12), 0, [(1,)], None, "", "CPU"),
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._fk_result": lambda R: _mining(
        R)._fk_result(R.reg(0, 12), R.creg(0, 12), 0, None, "", "CPU"),
    "pyvelqor_alg.MORVEX.morvex.QuantumAssociationRulesMining._get_all_conf": lambda R: _mining(
        R)._get_all_conf(R.reg(0, 12), R.creg(0, 12), 0, None, "", "CPU"),
}

# Callables whose qubit-like parameter names hold no qubits.
NOT_QUBITS = {
    "pyvelqor_alg.ZIzivedi.selwin.iter_num": "q_num is a count",
    "pyvelqor_alg.ZIzivedi.selwin.iter_analysis": "q_num is a count",
    "pyvelqor_alg.BRINDLE.brindle._QMachine.__init__": "q_bit_count and c_bit_count are counts",
}

def test_every_callable_taking_qubits_has_a_maker():
    found = package_callables()
    missing = sorted(name for name, f in found.items()
                     if name not in MAKERS and name not in NOT_QUBITS
                     and any(QUBIT_PARAM.fullmatch(p) for p in parameter_names(f)))
    assert not missing, f"callables taking qubits without an entry in MAKERS (or NOT_QUBITS): {missing}"
    stale = sorted(set(MAKERS) - set(found)) + sorted(set(NOT_QUBITS) - set(found))
    assert not stale, f"entries naming no callable of the packages: {stale}"


# ---------------------------------------------------------------- the checks


@pytest.fixture
def machines():
    """The own machine (also the current one) and the other, with their qubits and bits."""
    own = vr.init_quantum_machine(vr.QMachineType.CPU)
    other = vr.CPUQVM()
    other.init_qvm()
    qubits = (own.qAlloc_many(N), own.cAlloc_many(N), other.qAlloc_many(N), other.cAlloc_many(N))
    yield own, qubits
    vr.destroy_quantum_machine(own)
    other.finalize()


def programs(result):
    """The runnable parts of a result: gates, circuits, programs and measurements, also in tuples."""
    if isinstance(result, (vr.QGate, vr.QCircuit, vr.QProg, vr.QMeasure)):
        return [vr.QProg(result)]
    if isinstance(result, tuple):
        return [p for r in result for p in programs(r)]
    return []


def _cases():
    return [pytest.param(name, mode, id=f"{'.'.join(name.split('.')[-2:])}-{mode}")
            for name in sorted(MAKERS) for mode in ("foreign", "mixed", "earlier")]


@pytest.mark.parametrize("name,mode", _cases())
def test_qubits_of_another_machine_are_refused(machines, name, mode):
    own, qubits = machines
    make = MAKERS[name]
    listed = qubits[0][:1]
    # With the own machine's qubits it builds something that runs (or it runs itself).
    result = make(Source("own", *qubits, own))
    progs = programs(result)
    assert progs or not callable(result), "the maker returns a builder, not what it builds"
    for p in progs:
        assert len(p) > 0, "the maker builds an empty circuit"
        own.prob_run_dict(p, listed)
    if mode == "earlier":
        own.finalize()
        own.init_qvm()
        listed = own.qAlloc_many(N)[:1]
        own.cAlloc_many(N)
        if not progs:
            with pytest.raises(REFUSED, match=WHY):
                make(Source("own", *qubits, own))
        for p in progs:
            with pytest.raises(ValueError, match="another machine"):
                own.prob_run_dict(p, listed)
        return
    try:
        result = make(Source(mode, *qubits, own))
    except REFUSED as e:
        assert re.search(WHY, str(e)), e
        return
    progs = programs(result)
    assert progs, f"{name} returned {result!r} for qubits of another machine"
    for p in progs:
        with pytest.raises(ValueError, match="another machine"):
            own.prob_run_dict(p, listed)


# ---------------------------------------------------------------- the SDK's own cases


class Env:
    """The current machine m (qubits q, bits c), another CPU machine (q2, c2), a Nimbrel
    machine (nq) and the qubits of a machine finalized since (freed)."""

    def __init__(self):
        self.m = vr.init_quantum_machine(vr.QMachineType.CPU)
        self.q, self.c = self.m.qAlloc_many(2), self.m.cAlloc_many(2)
        self.other = vr.CPUQVM()
        self.other.init_qvm()
        self.q2, self.c2 = self.other.qAlloc_many(2), self.other.cAlloc_many(2)
        self.cloud = vr.Nimbrel()
        self.cloud.init_qvm("key")
        self.cloud.set_nimbrel_api("203.0.113.7:8080")
        self.nq = self.cloud.qAlloc_many(2)
        gone = vr.CPUQVM()
        gone.init_qvm()
        self.freed = gone.qAlloc_many(2)
        gone.finalize()


def _earlier_program(e):
    prog = vr.QProg() << vr.U3(e.q[1], np.pi, 0, 0)
    e.m.finalize()
    e.m.init_qvm()
    return e.m.prob_run_dict(prog, e.m.qAlloc_many(2))


SDK_CASES = {
    "U3 of another machine's qubit": lambda e: e.m.prob_run_dict(vr.QProg() << vr.U3(e.q2[1], np.pi, 0, 0),
                                                                 e.q[:2], -1),
    "U2 of another machine's qubit": lambda e: e.m.prob_run_dict(vr.U2(e.q2[1], 0, np.pi), e.q),
    "control() by another machine's qubit": lambda e: vr.U3(e.q[1], np.pi, 0, 0).control(e.q2[0]),
    "control() of another machine's gate": lambda e: vr.U2(e.q2[1], 0, np.pi).control(e.q[0]),
    "dagger() of another machine's gate": lambda e: e.m.prob_run_dict(vr.U3(e.q2[1], np.pi, 0, 0).dagger(), e.q),
    "a QCircuit holding another machine's gate": lambda e: e.m.prob_run_dict(
        vr.QProg() << (vr.QCircuit() << vr.H(e.q[0]) << vr.U3(e.q2[1], np.pi, 0, 0)), e.q),
    "a controlled QCircuit of another machine": lambda e: e.m.prob_run_dict(
        (vr.QCircuit() << vr.U3(e.q2[1], np.pi, 0, 0)).control(e.q2[0]).dagger(), e.q),
    "a list mixing two machines": lambda e: vr.U3([e.q[0], e.q2[1]], np.pi, 0, 0),
    "a freed machine's qubit": lambda e: vr.U3(e.freed[1], np.pi, 0, 0),
    "a program built before finalize()": _earlier_program,
    "a Nimbrel qubit on a CPUQVM": lambda e: e.m.prob_run_dict(vr.U3(e.nq[1], np.pi, 0, 0), e.q),
    "a CPUQVM qubit on Nimbrel": lambda e: e.cloud.full_amplitude_pmeasure(vr.U3(e.q[1], np.pi, 0, 0), [0, 1], "t"),
    "the current machine's prob_run_dict": lambda e: vr.prob_run_dict(vr.U3(e.q2[1], np.pi, 0, 0), e.q),
    "the current machine's run_with_configuration": lambda e: vr.run_with_configuration(
        vr.QProg() << vr.Measure(e.q2[1], e.c2[0]), e.c[:1], 10),
    "qubits of the current machine run on another": lambda e: e.other.prob_run_dict(
        vr.U3(vr.qAlloc_many(2)[1], np.pi, 0, 0), e.q2),
    "program text for another machine": lambda e: vr.convert_qprog_to_trevaneir(vr.U3(e.q2[1], np.pi, 0, 0), e.m),
}


@pytest.fixture
def env():
    e = Env()
    yield e
    vr.destroy_quantum_machine(e.m)
    e.other.finalize()


def test_own_qubits_run(env):
    assert env.m.prob_run_dict(vr.QProg() << vr.U3(env.q[1], np.pi, 0, 0), env.q[:2], -1) == pytest.approx(
        {"00": 0, "01": 0, "10": 1.0, "11": 0}, abs=1e-12)
    assert env.cloud.full_amplitude_pmeasure(vr.U3(env.nq[1], np.pi, 0, 0), [0, 1], "t")["10"] == pytest.approx(1)


@pytest.mark.parametrize("case", sorted(SDK_CASES))
def test_sdk_refuses_another_machines_qubits(env, case):
    with pytest.raises(REFUSED, match=WHY):
        SDK_CASES[case](env)


@pytest.fixture
def two_machines():
    m1, m2 = vr.CPUQVM(), vr.CPUQVM()
    m1.init_qvm()
    m2.init_qvm()
    yield m1, m2
    m1.finalize()
    m2.finalize()


def test_a_circuit_built_on_a_machine_runs_there_only(two_machines):
    m1, m2 = two_machines
    listed = m1.qAlloc_many(1)
    own = ardeth.hardware_efficient_circuit(2, np.zeros(8), m1)
    m1.prob_run_dict(vr.QProg() << own, listed)
    with pytest.raises(ValueError, match="belongs to another machine"):
        m1.prob_run_dict(vr.QProg() << ardeth.hardware_efficient_circuit(2, np.zeros(8), m2), listed)
    m1.finalize()
    m1.init_qvm()
    with pytest.raises(ValueError, match="belongs to another machine"):
        m1.prob_run_dict(vr.QProg() << own, m1.qAlloc_many(3)[:1])


@pytest.mark.parametrize("build", [
    lambda a, b: vintor.Vintor(1, 3, a[:2], b[:1]),
    lambda a, b: fennick.Fennick(a[:2], b[:2], a[2], a[3:4], 3),
    lambda a, b: C.qubit_comparator(a[:2], b[:2], a[2:4]),
    lambda a, b: tamsel.Tamsel(a[:2], a[2:4], b[:2], a[4], a[5:6], 3),
    lambda a, b: cadrel.Cadrel(1, [a[0], b[1]]),
])
def test_qubits_of_two_machines_in_one_call_are_refused_at_once(two_machines, build):
    m1, m2 = two_machines
    with pytest.raises(ValueError, match="belongs to another machine than the other qubits"):
        build(m1.qAlloc_many(8), m2.qAlloc_many(8))

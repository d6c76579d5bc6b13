"""Every algorithm builder stamps its circuit with the machine of its qubits: a run on
another machine, or on the same machine after finalize() and init_qvm(), refuses it, and
qubits of two machines in one call are refused at once."""
import numpy as np
import pytest

import pyvelqor as vr
from pyvelqor_alg.ARDETH import ardeth
from pyvelqor_alg.CASTREL import castrel, pellory, wendry
from pyvelqor_alg.QDornel import (cadrel, coltrin, daltry, fennick, kerrow, nuvett, orlamb, prandel, solmer,
                                  tamsel, vintor, wyvane)
from pyvelqor_alg.ZIzivedi import comparator as C

# name -> builder of a circuit from qubits of machine m (N = 3: two-qubit registers)
BUILDERS = {
    "Cadrel": lambda q: cadrel.Cadrel(3, q[:3]),
    "int_comparator": lambda q: C.int_comparator(2, q[:2], q[2:4]),
    "interpolation_comparator": lambda q: C.interpolation_comparator(1.5, q[:2], q[2:4]),
    "qubit_comparator": lambda q: C.qubit_comparator(q[:2], q[2:4], q[4:6]),
    "qft_comparator": lambda q: C.qft_comparator(2, q[:2], q[2]),
    "qft_qubit_comparator": lambda q: C.qft_qubit_comparator(q[:2], q[2:4], q[4]),
    "Vintor": lambda q: vintor.Vintor(1, 3, q[:2], q[2:3]),
    "Kerrow": lambda q: kerrow.Kerrow(1, 3, q[:2], q[2:4], q[4:5]),
    "Solmer": lambda q: solmer.Solmer(2, 3, q[:2], q[2:4], q[4:5]),
    "Prandel": lambda q: prandel.Prandel(2, 3, q[:2], q[2:4], q[4:6], q[6:7]),
    "Fennick": lambda q: fennick.Fennick(q[:2], q[2:4], q[4], q[5:6], 3),
    "orlamb": lambda q: orlamb.orlamb(q[:3]),
    "Wyvane": lambda q: wyvane.Wyvane(q[:2], q[2:3], 3),
    "Daltry": lambda q: daltry.Daltry(q[:2], q[2:4], q[4], q[5:6], q[6], 3),
    "Tamsel": lambda q: tamsel.Tamsel(q[:2], q[2:4], q[4:6], q[6], q[7:8], 3),
    "Nuvett": lambda q: nuvett.Nuvett(q[:2], 3),
    "Coltrin": lambda q: coltrin.Coltrin(q[:2], 3),
    "prepare_dicke_state": lambda q: pellory.prepare_dicke_state(q[:3], 1),
    "xy_mixer": lambda q: wendry.xy_mixer(2)(q[:4], 0.3),
    "pauli_z_operator_to_circuit": lambda q: castrel.pauli_z_operator_to_circuit([({0: "Z", 1: "Z"}, 0.5)], q[:2])[0],
}


def _build(name, m):
    if name == "hardware_efficient_circuit":
        return ardeth.hardware_efficient_circuit(2, np.zeros(8), m)
    return BUILDERS[name](m.qAlloc_many(8))


@pytest.fixture
def two_machines():
    m1, m2 = vr.CPUQVM(), vr.CPUQVM()
    m1.init_qvm()
    m2.init_qvm()
    yield m1, m2
    m1.finalize()
    m2.finalize()


@pytest.mark.parametrize("name", sorted(BUILDERS) + ["hardware_efficient_circuit"])
def test_a_run_refuses_a_circuit_of_another_machine_or_of_an_earlier_init(two_machines, name):
    m1, m2 = two_machines
    own = _build(name, m1)
    listed = m1.qAlloc_many(1)
    m1.prob_run_dict(vr.QProg() << own, listed)  # its own machine runs it
    foreign = _build(name, m2)
    with pytest.raises(ValueError, match="belongs to another machine"):
        m1.prob_run_dict(vr.QProg() << foreign, listed)
    m1.finalize()
    m1.init_qvm()
    listed = m1.qAlloc_many(12)
    with pytest.raises(ValueError, match="belongs to another machine"):
        m1.prob_run_dict(vr.QProg() << own, listed[:1])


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

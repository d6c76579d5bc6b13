"""Principal-component projection: circuit builders gate by gate, the machine wrapper,
the sampled projection of the documented data, the refused inputs and the K error path."""
import copy
import gc
import math
import os
import pickle
import subprocess
import sys
import weakref

import numpy as np
import pytest

import pyvelqor as vr
from pyvelqor_alg.BRINDLE import brindle as B
from refsim import probabilities, statevector, unitary
from memory_run import limited_child

PI = math.pi
DOC = np.array([[-1, 2], [-2, -1], [-1, -2], [1, 3], [2, 1], [3, 2]])

# Rows (gate, qubit positions, control positions, angles) of the circuit tables.
OPEN = [("H", [1], [], []), ("H", [2], [], [])]
CLOSE = [("SWAP", [1, 2], [], []), ("H", [2], [], []), ("CR", [1, 2], [], [-PI / 2]), ("H", [1], [], [])]
U3F = [("U3", [3], [2], [-PI / 2, -PI / 2, PI / 2])]
LOW = [("U1", [2], [], [5 * PI / 4]), ("CNOT", [1, 3], [], []), ("U1", [1], [], [PI])]
MID = [("U1", [2], [], [3 * PI / 4]), ("CNOT", [1, 3], [], [])]
FOUR = [  # rows 3 to 30 of the four-feature table
    ("X", [3], [], []), ("CR", [3, 4], [], [PI / 4]), ("CNOT", [2, 3], [], []), ("CR", [3, 4], [], [-PI / 4]),
    ("CNOT", [2, 3], [], []), ("CR", [2, 4], [], [PI / 4]), ("X", [3], [], []), ("Y", [4], [3], []),
    ("CNOT", [3, 4], [], []), ("CNOT", [2, 3], [], []), ("CNOT", [3, 4], [], []), ("Y", [4], [3], []),
    ("CNOT", [2, 3], [], []), ("Y", [4], [2], []), ("CNOT", [2, 4], [], []), ("CR", [3, 4], [], [PI / 4]),
    ("CNOT", [2, 3], [], []), ("CR", [3, 4], [], [-PI / 4]), ("CNOT", [2, 3], [], []), ("CR", [2, 4], [], [PI / 4]),
    ("Y", [3], [1], []), ("CNOT", [1, 3], [], []), ("CNOT", [4, 1], [], []), ("CNOT", [1, 3], [], []),
    ("Y", [3], [1], []), ("CNOT", [4, 1], [], []), ("Y", [3], [4], []), ("CNOT", [4, 3], [], []),
]
R_OPEN = [("H", [1], [], []), ("U1", [2], [1], [PI / 2]), ("H", [2], [], []), ("SWAP", [1, 2], [], [])]
R_LOW = [("U1", [1], [], [-PI]), ("CNOT", [1, 3], [], []), ("U1", [2], [], [-5 * PI / 4])]
R_MID = [("CNOT", [1, 3], [], []), ("U1", [2], [], [-3 * PI / 4])]
R_U3 = [("U3", [3], [2], [-PI / 2, PI / 2, -PI / 2])]
R_FOUR = [(g, q, c, [-a for a in p]) for g, q, c, p in reversed(FOUR)]
R_CLOSE = [("H", [1], [], []), ("H", [2], [], [])]

M = [30.0, 8.0]  # eigenvalues, unsorted order as numpy may give them
CASES = [  # (m, tao, n, forward rows, reverse rows)
    (M, 7.0, 2, OPEN + U3F + LOW + CLOSE, R_OPEN + R_LOW + R_U3 + R_CLOSE),
    (M, 8.0, 2, OPEN + U3F + MID + CLOSE, R_OPEN + R_MID + R_U3 + R_CLOSE),
    (M, 19.0, 2.0, OPEN + U3F + MID + CLOSE, R_OPEN + R_MID + R_U3 + R_CLOSE),
    (M, 30.0, 2, OPEN + U3F + CLOSE, R_OPEN + R_U3 + R_CLOSE),
    (M, 31.0, 2, OPEN + U3F + CLOSE, R_OPEN + R_U3 + R_CLOSE),
    ([5.0, 5.0], 5.0, 2, OPEN + U3F + CLOSE, R_OPEN + R_U3 + R_CLOSE),
    (M, float("nan"), 2, OPEN + U3F + CLOSE, R_OPEN + R_U3 + R_CLOSE),
    (None, None, 4, OPEN + FOUR + CLOSE, R_OPEN + R_FOUR + R_CLOSE),
    (None, None, 4.0, OPEN + FOUR + CLOSE, R_OPEN + R_FOUR + R_CLOSE),
    (None, None, 3, OPEN + CLOSE, R_OPEN + R_CLOSE),
    (None, None, 2.5, OPEN + CLOSE, R_OPEN + R_CLOSE),
]


@pytest.fixture
def q8(qvm):
    """Eight qubits; qubit addresses start at 3 so that positions and addresses differ."""
    qvm.qAlloc_many(3)
    return qvm.qAlloc_many(8)


def assert_gates(circuit, rows, q_list):
    ops = circuit.operations()
    assert len(ops) == len(rows)
    for i, (op, (name, qs, cs, ps)) in enumerate(zip(ops, rows)):
        assert op[0] == name, i
        assert op[1] == [q_list[k].addr for k in qs], i
        assert op[2] == [q_list[k].addr for k in cs], i
        assert len(op[3]) == len(ps) and all(math.isclose(a, b, abs_tol=1e-15) for a, b in zip(op[3], ps)), i
        assert op[4] is False, i


def register_unitary(circuit, q_list):
    return unitary(circuit, qubits=q_list[:8])


@pytest.mark.parametrize("m, tao, n, fwd, rev", CASES)
def test_phase_estimation_gate_tables(q8, m, tao, n, fwd, rev):
    assert_gates(B._phase_estimation_cir(q8, m, tao, n), fwd, q8)
    assert_gates(B._phase_estimation_reverse_cir(q_list=q8, m=m, tao=tao, n=n), rev, q8)


@pytest.mark.parametrize("m, tao, n", [(M, 7.0, 2), (M, 19.0, 2), (M, 31.0, 2), (None, None, 4), (None, None, 3)])
def test_reverse_undoes_forward(q8, m, tao, n):
    c = vr.QCircuit()
    c.insert(B._phase_estimation_cir(q8, m, tao, n)).insert(B._phase_estimation_reverse_cir(q8, m, tao, n))
    np.testing.assert_allclose(unitary(c, qubits=q8[1:5]), np.eye(16), atol=1e-12)


def test_reverse_of_other_threshold_is_not_identity(q8):
    c = vr.QCircuit()
    c.insert(B._phase_estimation_cir(q8, M, 7.0)).insert(B._phase_estimation_reverse_cir(q8, M, 19.0))
    assert not np.allclose(unitary(c, qubits=q8[1:5]), np.eye(16), atol=1e-6)


@pytest.mark.parametrize("tao, plus, minus", [(7.0, "11", "01"), (19.0, "01", "10")])
def test_phase_register_reads_eigenvalue(q8, tao, plus, minus):
    # key: q2 q1; low: |+> -> (q1, q2) = (1, 1), |-> -> (1, 0); middle: |+> -> (1, 0), |-> -> (0, 1)
    for sign, want in ((1, plus), (-1, minus)):
        st = statevector(B._phase_estimation_cir(q8, M, tao), qubits=q8[:5],
                         init=np.kron([1, sign], [1, 0, 0, 0, 0, 0, 0, 0]) / math.sqrt(2))
        p = probabilities(st, [1, 2])
        assert math.isclose(p[int(want, 2)], 1.0, abs_tol=1e-12)


def test_four_feature_register_copies_data(q8):
    for a in range(2):
        for b in range(2):
            init = np.zeros(32)
            init[(a << 3) | (b << 4)] = 1
            p = probabilities(statevector(B._phase_estimation_cir(q8, None, None, 4), qubits=q8[:5], init=init), [1, 2])
            assert math.isclose(p[a | (b << 1)], 1.0, abs_tol=1e-12)


def test_phase_estimation_errors(q8):
    with pytest.raises(IndexError):
        B._phase_estimation_cir(q8[:3], M, 7.0)
    with pytest.raises(IndexError):
        B._phase_estimation_reverse_cir(q8[:4], None, None, 4)
    B._phase_estimation_cir(q8[:3], None, None, 3)
    with pytest.raises(ValueError):
        B._phase_estimation_cir(q8, [], 1.0)
    with pytest.raises(TypeError):
        B._phase_estimation_reverse_cir(q8, M, None)
    with pytest.raises(TypeError):
        B._phase_estimation_cir(q8, M)
    with pytest.raises(TypeError):
        B._phase_estimation_cir(q8, M, 1.0, 2, 5)


FLAG = {
    "transition": {2: [("X", [2]), ("CNOT", [2, 1])],
                   4: [("X", [2]), ("TOFFOLI", [1, 2, 7]), ("X", [2]), ("CNOT", [7, 1])],
                   3: [("X", [2])]},
    "reverse": {2: [("CNOT", [2, 1]), ("X", [2])],
                4: [("CNOT", [7, 1]), ("X", [2]), ("TOFFOLI", [1, 2, 7]), ("X", [2])],
                3: [("X", [2])]},
}


@pytest.mark.parametrize("n", [2, 2.0, 4, 3])
def test_flag_gate_tables(q8, n):
    key = 4 if n == 4 else 2 if n == 2 else 3
    assert_gates(B._transition_cir(q8, n), [(g, q, [], []) for g, q in FLAG["transition"][key]], q8)
    assert_gates(B._transition_reverse_cir(q_list=q8, n=n), [(g, q, [], []) for g, q in FLAG["reverse"][key]], q8)
    flag = [("X", [1]), ("X", [2]), ("TOFFOLI", [1, 2, 0]), ("X", [1]), ("X", [2]), ("X", [0])]
    assert_gates(B._cnot_cir(q8), [(g, q, [], []) for g, q in flag], q8)
    assert_gates(B._transition_cir(q8), [(g, q, [], []) for g, q in FLAG["transition"][2]], q8)


@pytest.mark.parametrize("n, flags", [(2, {(0, 0): 1, (1, 0): 1, (0, 1): 0, (1, 1): 1}),
                                      (3, {(0, 0): 1, (1, 0): 1, (0, 1): 0, (1, 1): 1}),
                                      (4, {(0, 0): 0, (1, 0): 0, (0, 1): 1, (1, 1): 1})])
@pytest.mark.parametrize("q0", [0, 1])
def test_flag_truth_table(q8, n, flags, q0):
    c = vr.QCircuit()
    c.insert(B._transition_cir(q8, n)).insert(B._cnot_cir(q8)).insert(B._transition_reverse_cir(q8, n))
    for (a, b), f in flags.items():
        init = np.zeros(256)
        start = q0 | (a << 1) | (b << 2) | (1 << 3)  # data qubit q3 set: must stay
        init[start] = 1
        st = statevector(c, qubits=q8, init=init)
        want = (start & ~1) | (q0 ^ f)
        assert math.isclose(abs(st[want]) ** 2, 1.0, abs_tol=1e-12), (a, b)


def test_flag_builders_argument_rules(q8):
    with pytest.raises(TypeError):
        B._cnot_cir(q_list=q8)
    with pytest.raises(IndexError):
        B._cnot_cir(q8[:2])
    with pytest.raises(IndexError):
        B._transition_cir(q8[:7], 4)


def test_machine_wrapper_and_loading():
    qm = B._QMachine(q_bit_count=5, c_bit_count=5)
    machine = qm.machine
    assert len(qm.q_list) == 5 and len(qm.c_list) == 5
    v = np.array([0.1, 0.7, 0.1, math.sqrt(1 - 0.51)])
    assert B._init_cir(qm, v) == {}
    got = list(machine.prob_run_dict(vr.QProg(), qm.q_list).values())
    want = np.zeros(32)
    want[[0, 8, 16, 24]] = v ** 2
    np.testing.assert_allclose(got, want, atol=1e-12)

    prog = vr.QProg() << vr.H(qm.q_list[1])
    empty = B._measure_cir(prog, qm.q_list, qm.c_list)
    assert isinstance(empty, vr.QProg) and len(empty) == 0
    ops = prog.operations()
    assert [o[0] for o in ops] == ["H"] + ["MEASURE"] * 5
    assert [(o[1][0], o[3][0]) for o in ops[1:]] == [(q.addr, c.addr) for q, c in zip(qm.q_list, qm.c_list)]

    del qm
    assert machine.get_allocate_qubit_num() == 0  # finalized with the wrapper


@pytest.mark.parametrize("how", ["copy", "deepcopy", "pickle0", "pickle5"])
def test_machine_wrapper_copies_with_a_simulator_of_its_own(how):
    copier = {"copy": copy.copy, "deepcopy": copy.deepcopy,
              "pickle0": lambda o: pickle.loads(pickle.dumps(o, 0)),
              "pickle5": lambda o: pickle.loads(pickle.dumps(o, 5))}[how]
    qm = B._QMachine(5, 5)
    v = np.array([0.1, 0.7, 0.1, math.sqrt(1 - 0.51)])
    B._init_cir(qm, v)
    twin = copier(qm)
    assert list(vars(twin)) == ["machine", "q_list", "c_list"] and twin.machine is not qm.machine
    # the copy's qubits and bits are its own machine's, which holds the loaded state
    prog = vr.QProg() << vr.H(twin.q_list[1])
    B._measure_cir(prog, twin.q_list, twin.c_list)
    with pytest.raises(ValueError):
        qm.machine.run_with_configuration(prog, twin.c_list, 10)
    want = qm.machine.prob_run_dict(vr.QProg(), qm.q_list)
    assert twin.machine.prob_run_dict(vr.QProg(), twin.q_list) == want
    assert sum(twin.machine.run_with_configuration(prog, twin.c_list, 100).values()) == 100
    del twin
    gc.collect()
    assert qm.machine.prob_run_dict(vr.QProg(), qm.q_list) == want


def test_four_feature_loading():
    qm = B._QMachine(8, 8)
    v = np.arange(1, 17) / np.linalg.norm(np.arange(1, 17))
    B._init_cir(qm, v, 4)
    p = qm.machine.prob_run_dict(vr.QProg(), qm.q_list[3:7])
    np.testing.assert_allclose(list(p.values()), v ** 2, atol=1e-12)
    with pytest.raises(IndexError):
        B._init_cir(B._QMachine(5, 5), v, 4)


def test_preprocessing():
    norm_x, a = B._preprocessing(DOC)
    np.testing.assert_allclose(norm_x, DOC - DOC.mean(axis=0), atol=1e-12)
    np.testing.assert_allclose(a, [[58 / 3, 34 / 3], [34 / 3, 113 / 6]], atol=1e-12)
    with pytest.raises(TypeError):
        B._preprocessing(x=DOC)


def expected_direction(sample, k):
    """Direction of the read-out from the exact outcome distribution of the assembled program."""
    norm_x, a = B._preprocessing(sample)
    lam = np.linalg.eig(a)[0]
    tao = min(lam) - 1 if k == 2 else sum(lam) / 2
    qm = B._QMachine(5, 5)
    c = vr.QCircuit()
    for part in (B._phase_estimation_cir(qm.q_list, lam, tao, 2), B._transition_cir(qm.q_list, 2),
                 B._cnot_cir(qm.q_list), B._transition_reverse_cir(qm.q_list, 2),
                 B._phase_estimation_reverse_cir(qm.q_list, lam, tao, 2)):
        c.insert(part)
    sv = a.reshape(1, 4)[0] / np.linalg.norm(a)
    init = np.zeros(32)
    init[[0, 8, 16, 24]] = sv
    p = probabilities(statevector(c, qubits=qm.q_list, init=init), list(range(5)))
    kept = [p[i] for i in range(32) if i & 1 and p[i] > 1e-12]
    amps = np.sqrt(np.array(kept) / sum(kept))
    return norm_x, np.sqrt([amps[0], amps[-1]])


@pytest.mark.parametrize("k, cols", [(1, 1), (1.0, 1), (True, 1), (2, 2), (2.0, 2)])
def test_documented_example_projection(k, cols):
    vr.set_random_seed(11)
    got = B.brindle(DOC, k)
    assert isinstance(got, np.ndarray) and got.shape == (6, cols) and got.dtype == np.float64
    norm_x, v = expected_direction(DOC, 2 if k == 2 else 1)
    np.testing.assert_allclose(got[:, 0], norm_x @ v, atol=0.05)
    if cols == 2:  # orthogonal direction (-v1, v0)
        np.testing.assert_allclose(got[:, 1], norm_x @ [-v[1], v[0]], atol=0.05)
    est = np.linalg.lstsq(norm_x, got, rcond=None)[0]
    assert np.allclose(est[:, 0], v, atol=0.02)


def test_single_kept_outcome_sums_features():
    # Scatter [[2, 0], [0, 0]] with k = 2 keeps the data state 00 only: direction [[1, 1]].
    sample = np.array([[0.0, 0.0], [2.0, 0.0]])
    vr.set_random_seed(3)
    got = B.brindle(sample, 2)
    np.testing.assert_allclose(got, [[-1.0, 1.0], [1.0, -1.0]], atol=1e-12)


class Recorder:
    """Replaces _QMachine to record created simulators (without keeping the wrappers alive)."""

    def __init__(self, monkeypatch):
        self.machines = []
        self.wrappers = []
        real = B._QMachine
        rec = self

        class Spy(real):
            def __init__(self, *a):
                super().__init__(*a)
                rec.machines.append(self.machine)
                rec.wrappers.append(weakref.ref(self))

        monkeypatch.setattr(B, "_QMachine", Spy)


@pytest.mark.parametrize("sample", [np.array([[1, -1], [-1, 1]]), np.array([[3, 0], [1, 2], [2, 1]])])
def test_no_flagged_outcome_is_value_error(monkeypatch, sample):
    rec = Recorder(monkeypatch)
    with pytest.raises(ValueError, match="no principal direction could be estimated"):
        B.brindle(sample, 1)
    assert len(rec.machines) == 1 and rec.wrappers[0]() is None
    assert rec.machines[0].get_allocate_qubit_num() == 0


def test_simulator_finalized_after_call(monkeypatch):
    rec = Recorder(monkeypatch)
    B.brindle(DOC, 1)
    assert len(rec.machines) == 1 and rec.wrappers[0]() is None
    assert rec.machines[0].get_allocate_qubit_num() == 0


@pytest.mark.parametrize("sample, match", [
    (np.array([[1, 2], [1, 2], [1, 2]]), "scatter matrix of sample_A is zero"),
    (np.array([[4.0, 5.0]]), "scatter matrix of sample_A is zero"),
    (np.zeros((0, 2)), "scatter matrix of sample_A is zero"),
    (np.arange(12).reshape(3, 4) ** 2, "two features"),
    (np.array([[np.nan, 1.0], [2.0, 3.0]]), "sample_A must hold finite numbers"),
    (np.array([[np.inf, 1.0], [2.0, 3.0]]), "sample_A must hold finite numbers"),
    (DOC * (1 + 1j), "sample_A must be real, got complex values"),
    (DOC * 1e160, "scatter matrix of sample_A overflows the float range"),
])
def test_refused_before_any_simulator(monkeypatch, capsys, recwarn, sample, match):
    rec = Recorder(monkeypatch)
    with pytest.raises(ValueError, match=match):
        B.brindle(sample, 1)
    assert rec.machines == [] and capsys.readouterr().out == "" and len(recwarn) == 0


def test_data_near_the_float_limit_are_projected():
    # The scatter matrix of data at 1e77 is finite, but the sum of its squares is not.
    vr.set_random_seed(3)
    small = B.brindle(DOC, 1)
    vr.set_random_seed(3)
    np.testing.assert_allclose(B.brindle(DOC * 1e77, 1), small * 1e77, rtol=1e-9)


@pytest.mark.parametrize("k", [0, 3, "1", 1.5])
def test_k_error_prints_and_exits(monkeypatch, capsys, k):
    rec = Recorder(monkeypatch)
    with pytest.raises(SystemExit) as stop:
        B.brindle(DOC, k)
    assert stop.value.code == 1
    assert capsys.readouterr().out == "The K Error!\n"
    assert rec.machines == []


@pytest.mark.parametrize("flags", [[], ["-S"]], ids=["site", "no-site"])
def test_uncaught_k_error_ends_the_program_as_a_failure(flags):
    # Without site (-S) the interpreter has no exit(); sys.exit stands in.
    code = "import numpy as np\nfrom pyvelqor_alg.BRINDLE import brindle as B\nB.brindle(np.array(%r), 3)\n" % DOC.tolist()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, *flags, "-c", code], capture_output=True, text=True, timeout=120, env=env)
    assert (proc.returncode, proc.stdout, proc.stderr) == (1, "The K Error!\n", "")


@pytest.mark.parametrize("sample, exc, match", [
    ([[1, 2], [3, 4]], AttributeError, "shape"),
    (np.array([1.0, 2.0, 3.0]), ValueError, "not enough values to unpack"),
    (np.zeros((2, 2, 2)), ValueError, "too many values to unpack"),
    (np.array([[1.0], [2.0]]), ValueError, r"cannot reshape array of size 1 into shape \(1,2\)"),
    (np.arange(9).reshape(3, 3), ValueError, r"cannot reshape array of size 9 into shape \(1,8\)"),
    # 2**32 columns: 2**64 entries, past a 64-bit count
    (np.zeros((0, 2 ** 32)), ValueError,
     r"cannot reshape array of size 18446744073709551616 into shape \(1,2\*\*4294967296\)"),
])
def test_bad_shapes(capsys, sample, exc, match):
    with pytest.raises(exc, match=match):
        B.brindle(sample, 3)  # shape errors come before the k test: nothing printed
    assert capsys.readouterr().out == ""


def test_signature_and_module():
    with pytest.raises(TypeError):
        B.brindle(DOC)
    assert B.brindle(sample_A=DOC, k=1).shape == (6, 1)
    assert "dimension to reduce" in B.brindle.__doc__
    assert B.vr is vr.pyVelqor and B.np is np and B.math is math


def test_machine_wrapper_is_a_plain_undocumented_class():
    assert B._QMachine.__doc__ is None and B._QMachine.__bases__ == (object,)
    assert [n for n in vars(B._QMachine) if n in ("__init__", "__del__")] == ["__init__", "__del__"]


STEPS = ("_preprocessing", "_init_cir", "_phase_estimation_cir", "_transition_cir", "_cnot_cir", "_transition_reverse_cir",
         "_phase_estimation_reverse_cir", "_measure_cir")


def test_steps_are_looked_up_by_name_and_called_in_order(monkeypatch):
    calls = []
    for name in STEPS:
        def spy(*args, _real=getattr(B, name), _name=name, **kw):
            calls.append((_name, args, kw))
            return _real(*args, **kw)
        monkeypatch.setattr(B, name, spy)
    vr.set_random_seed(11)
    got = B.brindle(DOC, 1)
    assert [c[0] for c in calls] == list(STEPS) and all(kw == {} for _, _, kw in calls)
    args = {name: a for name, a, _ in calls}
    np.testing.assert_allclose(args["_init_cir"][1], [0.61590, 0.36104, 0.36104, 0.59997], atol=1e-5)
    assert args["_init_cir"][2] == 2 and args["_transition_cir"][1:] == (2,) and len(args["_cnot_cir"]) == 1
    for name in ("_phase_estimation_cir", "_phase_estimation_reverse_cir"):
        lam, tao, n = args[name][1:]
        assert sorted(np.round(lam, 4)) == [7.7472, 30.4194] and math.isclose(tao, 229 / 12) and n == 2
    norm_x, v = expected_direction(DOC, 1)
    np.testing.assert_allclose(got[:, 0], norm_x @ v, atol=0.05)


def test_replaced_builder_changes_the_run(monkeypatch):
    monkeypatch.setattr(B, "_cnot_cir", lambda q_list: vr.QCircuit())  # the flag is never set
    with pytest.raises(ValueError, match="no principal direction could be estimated"):
        B.brindle(DOC, 1)


def test_replaced_preprocessing_is_used(monkeypatch):
    states = []
    monkeypatch.setattr(B, "_init_cir", lambda qm, state, n: states.append(state))
    monkeypatch.setattr(B, "_preprocessing", lambda x: (np.array([[1.0, 0.0], [0.0, -1.0]]), np.diag([2.0, 1.0])))
    assert B.brindle(DOC, 1).shape == (2, 1)
    np.testing.assert_allclose(states[0], np.array([2.0, 0.0, 0.0, 1.0]) / np.sqrt(5))


@pytest.mark.parametrize("result, exc, match", [
    ((np.zeros((2, 2)),), ValueError, "not enough values to unpack"),
    ((np.zeros((2, 2)),) * 3, ValueError, "too many values to unpack"),
    ((np.zeros((2, 2)), np.array([[np.nan, 1.0], [1.0, 1.0]])), ValueError, "_preprocessing must return finite"),
    ((np.zeros((2, 3)), np.eye(2)), ValueError, "one column per feature"),
    ((np.zeros((3, 3)), np.eye(3)), ValueError, r"cannot reshape array of size 9 into shape \(1,8\)"),
])
def test_replaced_preprocessing_result_checked(monkeypatch, result, exc, match):
    monkeypatch.setattr(B, "_preprocessing", lambda x: result)
    with pytest.raises(exc, match=match):
        B.brindle(DOC, 1)


def test_scatter_matrix_beyond_the_memory_is_refused_before_it_is_formed():
    lines = limited_child("""
        import numpy as np
        from pyvelqor_alg.BRINDLE import brindle as B
    """, "attempt(lambda: B._preprocessing(np.ones((4, 3000))))", headroom=32 << 20)
    assert lines[0].startswith("MemoryError the centred data and scatter matrix of 4 samples of 3000 features needs "
                               "72120000 bytes, more than")

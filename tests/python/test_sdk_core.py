"""Core SDK: gates, circuits, machines, runs and Pauli operators, checked against refsim."""
import math
import threading
import time

import numpy as np
import pytest
import scipy.linalg
import scipy.stats
import sympy as sp

import pyvelqor
import pyvelqor as vr
import refsim

PI = np.pi


def U3t(k, angles):
    return ("U3", [k], [], list(angles), False)


def build(t, q):
    """A vr gate from a refsim op tuple on register q (addresses = positions)."""
    name, qs, ctr, params, dag = t
    args = [q[k] for k in qs]
    g = {
        "H": vr.H, "X": vr.X, "Y": vr.Y, "Z": vr.Z, "I": vr.I, "S": vr.S, "T": vr.T,
        "RX": vr.RX, "RY": vr.RY, "RZ": vr.RZ, "U1": vr.U1, "U2": vr.U2, "U3": vr.U3,
        "CNOT": vr.CNOT, "CZ": vr.CZ, "CR": vr.CR, "SWAP": vr.SWAP, "ISWAP": vr.iSWAP,
        "TOFFOLI": vr.Toffoli,
    }[name](*args, *params)
    if dag:
        g = g.dagger()
    if ctr:
        g = g.control([q[k] for k in ctr])
    return g


def dagger_ops(ops):
    return [(n, qs, c, p, not d) for (n, qs, c, p, d) in reversed(ops)]


def control_ops(ops, ctrl):
    return [(n, qs, list(c) + [k for k in ctrl if k not in c], p, d) for (n, qs, c, p, d) in ops]


def sandwich_check(qvm, n, body, expected, seed=0):
    """Random U3 layer, body, random U3 layer: full distribution vs refsim.

    The surrounding layers make relative phases (and, under control, global
    phases) of the body visible in the probabilities.
    """
    rng = np.random.default_rng(seed)
    q = qvm.qAlloc_many(n)
    prep = [U3t(k, rng.uniform(-PI, PI, 3)) for k in range(n)]
    post = [U3t(k, rng.uniform(-PI, PI, 3)) for k in range(n)]
    c = vr.QCircuit()
    for t in prep:
        c << build(t, q)
    c << body(q)
    for t in post:
        c << build(t, q)
    got = qvm.prob_run_dict(vr.QProg(c), q)
    want = refsim.prob_dict(prep + expected + post, range(n), range(n))
    assert list(got) == list(want)
    np.testing.assert_allclose(list(got.values()), list(want.values()), atol=1e-10)


# --- refsim itself against the conventions stated for the SDK ------------------

def test_refsim_conventions():
    X = np.array([[0, 1], [1, 0]])
    Y = np.array([[0, -1j], [1j, 0]])
    Z = np.diag([1, -1])
    a = 0.37
    G = refsim.gate_matrix
    np.testing.assert_allclose(G("RZ", [2 * a]), scipy.linalg.expm(-1j * a * Z), atol=1e-12)
    np.testing.assert_allclose(G("RX", [2 * a]), scipy.linalg.expm(-1j * a * X), atol=1e-12)
    np.testing.assert_allclose(G("RY", [2 * a]), scipy.linalg.expm(-1j * a * Y), atol=1e-12)
    np.testing.assert_allclose(G("RY", [a]) @ [1, 0], [np.cos(a / 2), np.sin(a / 2)], atol=1e-12)
    np.testing.assert_allclose(G("RZ", [a]), np.exp(-0.5j * a) * G("U1", [a]), atol=1e-12)
    np.testing.assert_allclose(G("U1", [a]), np.diag([1, np.exp(1j * a)]), atol=1e-12)
    np.testing.assert_allclose(G("CR", [a]), np.diag([1, 1, 1, np.exp(1j * a)]), atol=1e-12)
    # CNOT(control, target): control is bit 0 of the op's basis index.
    st = refsim.statevector([("X", [0], [], [], False), ("CNOT", [0, 1], [], [], False)], [0, 1])
    np.testing.assert_allclose(st, [0, 0, 0, 1])
    st = refsim.statevector([("X", [1], [], [], False), ("TOFFOLI", [1, 2, 0], [], [], False)], [0, 1, 2])
    np.testing.assert_allclose(np.abs(st) ** 2, np.eye(8)[2])
    # U3 and U2 by their formula; U2(0, pi) is H; Y.
    for th, phi, lam in [(0.7, -1.3, 2.9), (4.0, 0.2, 0)]:
        c, sn = np.cos(th / 2), np.sin(th / 2)
        u3 = [[c, -np.exp(1j * lam) * sn], [np.exp(1j * phi) * sn, np.exp(1j * (phi + lam)) * c]]
        np.testing.assert_allclose(G("U3", [th, phi, lam]), u3, atol=1e-12)
        np.testing.assert_allclose(G("U2", [phi, lam]), G("U3", [PI / 2, phi, lam]), atol=1e-12)
    np.testing.assert_allclose(G("U2", [0, PI]), G("H"), atol=1e-12)
    np.testing.assert_allclose(G("Y"), Y, atol=1e-12)
    # iSWAP keeps |00>, |11> and rotates |01> <-> |10>.
    M = G("ISWAP", [a])
    assert M[0, 0] == 1 and M[3, 3] == 1
    np.testing.assert_allclose(M[1:3, 1:3], scipy.linalg.expm(-0.5j * a * np.array([[0, 1], [1, 0]])), atol=1e-12)


# --- gate matrices, controlled and daggered -----------------------------------

GATES = [
    ("H", [0], []), ("X", [1], []), ("Y", [2], []), ("Z", [0], []), ("I", [1], []),
    ("S", [0], []), ("T", [2], []),
    ("RX", [0], [0.7]), ("RX", [1], [-2.3]), ("RY", [2], [1.1]), ("RY", [0], [-5]),
    ("RZ", [1], [0.9]), ("RZ", [2], [-4.0]), ("U1", [0], [1.3]), ("U1", [1], [-0.4]),
    ("U2", [2], [0.3, -1.2]), ("U2", [1], [0, PI]), ("U3", [0], [0.5, 1.7, -2.2]), ("U3", [1], [4.0, 0.2, 0]),
    ("CNOT", [0, 1], []), ("CNOT", [2, 0], []), ("CZ", [1, 2], []),
    ("CR", [0, 2], [0.8]), ("CR", [2, 1], [-1.9]),
    ("SWAP", [0, 2], []), ("ISWAP", [1, 0], [0.9]), ("ISWAP", [0, 2], [-2.5]),
    ("TOFFOLI", [0, 1, 2], []), ("TOFFOLI", [2, 0, 1], []),
]

# (variant id, function gate -> gate, function ops -> ops); qubits 3 and 4 are spare controls.
VARIANTS = [
    ("plain", lambda g, q: g, lambda o: o),
    ("dagger", lambda g, q: g.dagger(), dagger_ops),
    ("control", lambda g, q: g.control(q[3]), lambda o: control_ops(o, [3])),
    ("control2_dagger", lambda g, q: g.control([q[3], q[4]]).dagger(), lambda o: dagger_ops(control_ops(o, [3, 4]))),
    ("dagger_control_chain", lambda g, q: g.dagger().control([q[4]]).control(q[3]),
     lambda o: control_ops(dagger_ops(o), [4, 3])),
]


@pytest.mark.parametrize("variant", VARIANTS, ids=[v[0] for v in VARIANTS])
@pytest.mark.parametrize("gate", GATES, ids=[f"{g[0]}{g[1]}{g[2]}" for g in GATES])
def test_gate_matrix(qvm, gate, variant):
    name, qs, params = gate
    _, vary_gate, vary_ops = variant
    t = (name, qs, [], params, False)
    sandwich_check(qvm, 5, lambda q: vary_gate(build(t, q), q), vary_ops([t]))


@pytest.mark.parametrize("angle", [2, np.int64(-3), np.float32(0.25), np.float64(1.5), sp.Rational(1, 3), sp.pi / 5])
def test_angles_of_every_number_type(qvm, angle):
    a = float(angle)
    ops = [("RX", [0], [], [a], False), ("RZ", [1], [0], [a], False), ("CR", [1, 2], [], [a], False)]
    sandwich_check(qvm, 3, lambda q: vr.QCircuit() << vr.RX(q[0], angle) << vr.RZ(q[1], angle).control(q[0])
                   << vr.CR(q[1], q[2], angle), ops)


def test_rotation_phase_kept_under_control(qvm):
    # RZ(2 pi) = -I: invisible alone, a -1 on the control's branch when controlled.
    q = qvm.qAlloc_many(2)
    plain = vr.QProg() << vr.H(q[0]) << vr.RZ(q[1], 2 * PI) << vr.H(q[0])
    ctrl = vr.QProg() << vr.H(q[0]) << vr.RZ(q[1], 2 * PI).control(q[0]) << vr.H(q[0])
    assert qvm.prob_run_dict(plain, [q[0]])["0"] == pytest.approx(1)
    assert qvm.prob_run_dict(ctrl, [q[0]])["1"] == pytest.approx(1)
    # U1 made controlled is CR.
    t = 0.77
    a = qvm.prob_run_dict(vr.QProg() << vr.H(q) << vr.U1(q[1], t).control(q[0]) << vr.H(q), q)
    b = qvm.prob_run_dict(vr.QProg() << vr.H(q) << vr.CR(q[0], q[1], t) << vr.H(q), q)
    np.testing.assert_allclose(list(a.values()), list(b.values()), atol=1e-12)


def test_circuit_global_phase_goes_to_control_branch(qvm):
    # X U1(t) X U1(t) = e^{it} I; controlled, it is the phase e^{it} on the control.
    q = qvm.qAlloc_many(2)
    t = 1.1
    c = vr.QCircuit() << vr.X(q[1]) << vr.U1(q[1], t) << vr.X(q[1]) << vr.U1(q[1], t)
    p = qvm.prob_run_dict(vr.QProg() << vr.H(q[0]) << c.control([q[0]]) << vr.H(q[0]), [q[0]])
    assert p["1"] == pytest.approx(np.sin(t / 2) ** 2)


# --- circuits: dagger, control, appending -------------------------------------

def random_ops(rng, n, count, names=("H", "X", "Y", "Z", "S", "T", "RX", "RY", "RZ", "U1", "U2", "U3",
                                     "CNOT", "CZ", "CR", "SWAP", "ISWAP", "TOFFOLI")):
    arity = {"CNOT": 2, "CZ": 2, "CR": 2, "SWAP": 2, "ISWAP": 2, "TOFFOLI": 3}
    nparams = {"RX": 1, "RY": 1, "RZ": 1, "U1": 1, "CR": 1, "ISWAP": 1, "U2": 2, "U3": 3}
    ops = []
    while len(ops) < count:
        name = names[rng.integers(len(names))]
        k = arity.get(name, 1)
        if k > n:
            continue
        picked = [int(x) for x in rng.permutation(n)]
        qs = picked[:k]
        nctr = int(rng.integers(0, min(2, n - k) + 1))
        ctr = picked[k:k + nctr]
        params = list(rng.uniform(-2 * PI, 2 * PI, nparams.get(name, 0)))
        ops.append((name, qs, ctr, params, bool(rng.integers(2))))
    return ops


@pytest.mark.parametrize("n,seed", [(1, 1), (2, 2), (3, 3), (5, 4), (6, 5), (8, 6), (8, 7)])
def test_random_circuits_and_marginals(qvm, n, seed):
    rng = np.random.default_rng(seed)
    q = qvm.qAlloc_many(n)
    # Three blocks: plain, daggered, and (when there is room) controlled by the last qubit.
    blocks = [random_ops(rng, n, 15), random_ops(rng, n, 15)]
    c = vr.QCircuit()
    expected = []
    for t in blocks[0]:
        c << build(t, q)
    expected += blocks[0]
    sub = vr.QCircuit()
    for t in blocks[1]:
        sub << build(t, q)
    c << sub.dagger()
    expected += dagger_ops(blocks[1])
    if n >= 2:
        inner = random_ops(rng, n - 1, 10)
        sub = vr.QCircuit()
        for t in inner:
            sub << build(t, q)
        c << sub.control([q[n - 1]])
        expected += control_ops(inner, [n - 1])
    prog = vr.QProg() << c
    got = qvm.prob_run_dict(prog, q)
    want = refsim.prob_dict(expected, range(n), range(n))
    assert list(got) == list(want)
    np.testing.assert_allclose(list(got.values()), list(want.values()), atol=1e-10)
    # Marginals over a random subset in random order (first listed qubit = rightmost char).
    sub_q = [int(x) for x in rng.permutation(n)[: max(1, n // 2)]]
    got = qvm.prob_run_dict(prog, [q[k] for k in sub_q])
    want = refsim.prob_dict(expected, sub_q, range(n))
    assert list(got) == list(want)
    np.testing.assert_allclose(list(got.values()), list(want.values()), atol=1e-10)
    # The circuit followed by its inverse is the identity.
    back = qvm.prob_run_dict(vr.QProg() << c << c.dagger(), q)
    assert back["0" * n] == pytest.approx(1)


def test_dagger_and_control_leave_original_unchanged(qvm):
    q = qvm.qAlloc_many(4)
    c = vr.QCircuit() << vr.H(q[0]) << vr.RX(q[1], 0.3) << vr.CNOT(q[0], q[2])
    before = c.operations()
    d = c.dagger()
    cc = c.control(q[3:])
    assert c.operations() == before
    assert d.operations() == [("CNOT", [0, 2], [], [], True), ("RX", [1], [], [0.3], True), ("H", [0], [], [], True)]
    assert [o[2] for o in cc.operations()] == [[3]] * 3
    g = vr.RY(q[0], 0.5)
    g.dagger()
    g.control(q[1])
    assert (vr.QCircuit() << g).operations() == [("RY", [0], [], [0.5], False)]
    # After being appended, dagger() of the original does not touch the copy.
    p = vr.QProg() << c
    c.dagger()
    assert p.operations() == before


def test_circuit_copies_and_pickles(qvm):
    import copy
    import pickle

    from pyvelqor_alg.QDornel import vintor

    q = qvm.qAlloc_many(7)
    u = scipy.stats.unitary_group.rvs(4, random_state=3)
    c = (vr.QCircuit() << vr.H(q) << vr.RX(q[1], 0.3).control(q[0]) << vr.CR(q[0], q[2], 0.7).dagger()
         << vr.QOracle(q[1:3], u) << vr.QFT(q[:3]).dagger() << vr.QAdder(q[:2], q[2:4], q[4], q[5]).control(q[6])
         << vintor.Vintor(3, 5, q[:3], q[3:4]))
    want = qvm.prob_run_dict(vr.QProg() << c, q)
    for twin in (copy.copy(c), copy.deepcopy(c), *(pickle.loads(pickle.dumps(c, p)) for p in (0, 2, 5))):
        assert twin is not c and twin.operations() == c.operations()
        got = qvm.prob_run_dict(vr.QProg() << twin, q)
        assert list(got.values()) == pytest.approx(list(want.values()), abs=1e-12)
    twin << vr.X(q[0])
    assert len(twin) == len(c) + 1
    # Saved by another process: machine ids there may name a machine here, so no owner is kept.
    ops, token = c.__getstate__()
    elsewhere = vr.QCircuit.__new__(vr.QCircuit)
    elsewhere.__setstate__((ops, token ^ 1))
    assert elsewhere.operations() == c.operations()
    with pytest.raises(ValueError, match="belongs to no machine"):
        qvm.prob_run_dict(vr.QProg() << elsewhere, q)
    # A damaged state is refused, not run.
    ops = c.__getstate__()[0]
    for bad in [(99,) + ops[0][1:], (ops[0][0], [0, 0]) + ops[0][2:]]:
        with pytest.raises(ValueError):
            vr.QCircuit.__new__(vr.QCircuit).__setstate__(([bad],))


def test_appended_object_is_a_snapshot(qvm):
    q = qvm.qAlloc_many(2)
    inner = vr.QCircuit() << vr.X(q[0])
    outer = vr.QCircuit()
    assert (outer << inner << inner) is outer          # chains, returns the left operand
    assert outer.insert(inner) is outer
    inner << vr.X(q[1])                                 # later change of the original
    assert len(outer) == 3 and len(inner) == 2
    assert [op[1] for op in outer.operations()] == [[0], [0], [0]]
    p = vr.QProg()
    assert (p << outer << inner) is p and p.insert(vr.H(q[0])) is p
    assert len(p) == 6


def test_control_edge_cases(qvm):
    q = qvm.qAlloc_many(3)
    g = vr.RX(q[0], 0.4)
    assert (vr.QCircuit() << g.control([])).operations() == (vr.QCircuit() << g).operations()
    assert vr.QCircuit().control(q).operations() == []
    assert vr.QCircuit().control([q[0]]).dagger().operations() == []
    # controls add to those already present; repeating one changes nothing
    ops = (vr.QCircuit() << vr.X(q[0]).control(q[1]).control([q[2], q[1]])).operations()
    assert ops == [("X", [0], [1, 2], [], False)]


def test_operations_and_len():
    m = vr.CPUQVM()
    m.initQVM()
    q = m.qAlloc_many(2)
    c = m.cAlloc_many(2)
    p = vr.QProg() << vr.CR(q[0], q[1], 0.5).dagger() << vr.measure_all(q, c)
    ops = p.operations()
    assert ops[0] == ("CR", [0, 1], [], [0.5], True)
    assert [o[0] for o in ops[1:]] == ["MEASURE", "MEASURE"]
    assert len(p) == 3
    assert len(vr.create_empty_circuit()) == 0 and isinstance(vr.create_empty_circuit(), vr.QCircuit)
    m.finalize()


# --- qubit lists and gate arguments ---------------------------------------------

def test_qubit_list_conventions(qvm):
    q = qvm.qAlloc_many(4)
    assert type(q) is list and len(q) == 4
    assert [x.get_phy_addr() for x in q] == [0, 1, 2, 3]
    assert qvm.qAlloc_many(0) == []
    assert len(qvm.qAlloc_many(np.int64(2))) == 2
    one = qvm.qAlloc()
    assert isinstance(one, vr.Qubit) and one.get_phy_addr() == 6
    assert not hasattr(one, "__len__")
    assert len({q[0], q[0], q[1]}) == 2 and q[0] == q[0] and q[0] != q[1]
    # slices, negative index and + are list behaviour, usable everywhere
    c = vr.QCircuit() << vr.X(q[1:3]) << vr.H(q[-1]) << vr.RX(q[:1] + [one], 0.2)
    assert [o[1] for o in c.operations()] == [[1], [2], [3], [0], [6]]
    bits = qvm.cAlloc_many(np.int32(3))
    assert type(bits) is list and len(bits) == 3


def test_list_forms_of_gates(qvm):
    q = qvm.qAlloc_many(4)
    for f in (vr.X, vr.H, vr.Z):
        assert [o[1] for o in f(q[:3]).operations()] == [[0], [1], [2]]
        assert len(f([])) == 0
    assert len(vr.RX([], 0.3)) == 0
    assert len(vr.hadamard_circuit([])) == 0
    assert [o[0] for o in vr.hadamard_circuit(q).operations()] == ["H"] * 4
    assert (vr.QCircuit() << vr.CNOT(q[0], [q[1]])).operations() == [("CNOT", [0, 1], [], [], False)]
    assert vr.SWAP(q[:2], q[2:]).operations() == [("SWAP", [0, 2], [], [], False), ("SWAP", [1, 3], [], [], False)]
    assert vr.apply_QGate(q[:2], vr.X).operations() == [("X", [0], [], [], False), ("X", [1], [], [], False)]
    assert (vr.QCircuit() << vr.apply_QGate(q[3], vr.X)).operations() == [("X", [3], [], [], False)]
    # a barrier has no effect on the state
    p = vr.QProg() << vr.X(q[0]) << vr.BARRIER(q) << vr.X(q[1])
    assert qvm.prob_run_dict(p, q[:2])["11"] == pytest.approx(1)


# --- runs ------------------------------------------------------------------------

def test_prob_run_dict_keys_and_marginals(qvm):
    q = qvm.qAlloc_many(3)
    p = vr.QProg() << vr.X(q[1]) << vr.RY(q[2], 2 * np.arcsin(np.sqrt(0.3)))
    r = qvm.prob_run_dict(p, q)
    assert list(r) == ["000", "001", "010", "011", "100", "101", "110", "111"]
    assert r["010"] == pytest.approx(0.7) and r["110"] == pytest.approx(0.3)
    assert qvm.prob_run_dict(p, [q[1], q[0]]) == pytest.approx({"00": 0, "01": 1, "10": 0, "11": 0})
    assert qvm.prob_run_dict(p, [q[2]], -1) == pytest.approx({"0": 0.7, "1": 0.3})
    # only the likeliest; lowest value on ties
    assert qvm.prob_run_dict(p, q, 1) == pytest.approx({"010": 0.7})
    assert qvm.prob_run_dict(vr.QProg() << vr.H(q[0]), [q[0]], 1) == pytest.approx({"0": 0.5})
    # terminal measurements do not change exact probabilities
    bits = qvm.cAlloc_many(3)
    assert qvm.prob_run_dict(vr.QProg() << p << vr.measure_all(q, bits), q) == pytest.approx(r)


def test_free_functions_on_current_machine():
    m = vr.init_quantum_machine(vr.QMachineType.CPU)
    q = vr.qAlloc_many(3)
    p = vr.QProg() << vr.bind_nonnegative_data(5, q)
    assert vr.prob_run_dict(p, q, 1) == pytest.approx({"101": 1.0})
    c = vr.cAlloc_many(3)
    assert vr.run_with_configuration(vr.QProg() << p << vr.measure_all(q, c), c, 10) == {"101": 10}
    m.finalize()


def test_unused_qubits_cost_nothing(qvm):
    q = qvm.qAlloc_many(200)
    p = vr.QProg() << vr.H(q[199]) << vr.CNOT(q[199], q[0]) << vr.X(q[120])
    assert qvm.prob_run_dict(p, [q[0], q[199], q[120]]) == pytest.approx(
        {"000": 0, "001": 0, "010": 0, "011": 0, "100": 0.5, "101": 0, "110": 0, "111": 0.5})


def chi2_pvalue(counts, probs, shots):
    keys = [k for k in probs if probs[k] > 0]
    obs = [counts.get(k, 0) for k in keys]
    exp = [probs[k] * shots for k in keys]
    return scipy.stats.chisquare(obs, exp).pvalue


def test_sampled_counts_follow_distribution(qvm):
    q = qvm.qAlloc_many(3)
    c = qvm.cAlloc_many(3)
    body = vr.QProg() << vr.RY(q[0], 1.0) << vr.RY(q[1], 2.2) << vr.CNOT(q[1], q[2]) << vr.RX(q[2], 0.4)
    exact = qvm.prob_run_dict(body, q)
    prog = vr.QProg() << body << vr.measure_all(q, c)
    shots = 20000
    vr.set_random_seed(1234)
    counts = qvm.run_with_configuration(prog, c, shots)
    assert type(counts) is dict
    assert sum(counts.values()) == shots
    assert list(counts) == sorted(counts)
    assert all(exact[k] > 0 for k in counts)                   # only observed, possible outcomes
    assert chi2_pvalue(counts, exact, shots) > 1e-4
    vr.set_random_seed(1234)
    assert qvm.run_with_configuration(prog, c, shots) == counts  # reproducible
    counts["000"] = -1                                            # a fresh, mutable dict each time
    assert qvm.run_with_configuration(prog, c, np.int64(5)) != counts
    # many shots cost no more than a few
    big = qvm.run_with_configuration(prog, c, 10 ** 12)
    assert sum(big.values()) == 10 ** 12 and set(big) == set(counts)
    assert all(abs(big[k] / 1e12 - exact[k]) < 1e-4 for k in big)
    # fewer shots than outcomes
    q10, c10 = qvm.qAlloc_many(10), qvm.cAlloc_many(10)
    few = vr.QProg() << vr.RY(q10[0], 2 * np.arcsin(np.sqrt(0.3))) << vr.X(q10[5]) << vr.measure_all(q10, c10)
    got = qvm.run_with_configuration(few, c10, 600)
    assert chi2_pvalue(got, {"0000100000": 0.7, "0000100001": 0.3}, 600) > 1e-4
    assert set(got) <= {"0000100000", "0000100001"}
    # bits listed in another order, and a subset of the bits
    sub = qvm.run_with_configuration(prog, [c[2], c[0]], 1000)
    assert set(sub) <= {"00", "01", "10", "11"} and sum(sub.values()) == 1000


def test_counts_keyed_by_listed_bits(qvm):
    q = qvm.qAlloc_many(2)
    c = qvm.cAlloc_many(3)
    prog = vr.QProg() << vr.X(q[0]) << vr.Measure(q[0], c[2]) << vr.Measure(q[1], c[0])
    assert qvm.run_with_configuration(prog, c, 5) == {"100": 5}
    assert qvm.run_with_configuration(prog, [c[2], c[1]], 5) == {"01": 5}
    assert qvm.run_with_configuration(vr.QProg() << vr.X(q[1]), c, 3) == {"000": 3}   # nothing measured


def test_measurement_then_gates_collapses(qvm):
    q = qvm.qAlloc_many(2)
    c = qvm.cAlloc_many(2)
    # H, measure, H, measure: the second outcome is uniform whatever the first was
    prog = vr.QProg() << vr.H(q[0]) << vr.Measure(q[0], c[0]) << vr.H(q[0]) << vr.Measure(q[0], c[1])
    vr.set_random_seed(7)
    counts = qvm.run_with_configuration(prog, c, 8000)
    assert chi2_pvalue(counts, {"00": .25, "01": .25, "10": .25, "11": .25}, 8000) > 1e-4
    # without collapse this would be always 0
    with pytest.raises(ValueError):
        qvm.prob_run_dict(prog, q)
    # the measured value steers nothing else but stays consistent with a copy
    prog = vr.QProg() << vr.H(q[0]) << vr.Measure(q[0], c[0]) << vr.CNOT(q[0], q[1]) << vr.Measure(q[1], c[1])
    counts = qvm.run_with_configuration(prog, c, 2000)
    assert set(counts) == {"00", "11"}


def test_init_state_is_the_start_of_later_runs(qvm):
    q = qvm.qAlloc_many(3)
    c = qvm.cAlloc_many(3)
    amps = np.array([0, np.sqrt(0.25), 0, 0, 0, 0, np.sqrt(0.75), 0])  # qubits[0] least significant
    qvm.init_state(amps, [q[1], q[2], q[0]])
    r = qvm.prob_run_dict(vr.QProg(), q)
    assert r["010"] == pytest.approx(0.25) and r["101"] == pytest.approx(0.75)
    qvm.directly_run(vr.QProg() << vr.X(q[0]))
    vr.set_random_seed(3)
    counts = qvm.run_with_configuration(vr.QProg() << vr.measure_all(q, c), c, 4000)
    assert set(counts) == {"010", "101"} and chi2_pvalue(counts, {"010": .25, "101": .75}, 4000) > 1e-4
    with pytest.raises(ValueError):
        qvm.init_state([1, 0, 0], q[:2])


def test_runs_release_the_gil(qvm):
    q = qvm.qAlloc_many(11)       # small enough to stay on one thread
    c = vr.QCircuit()
    for k in range(100):
        c << vr.RX(q[k % 11], 0.1) << vr.CNOT(q[k % 11], q[(k + 1) % 11])
    p = vr.QProg()
    for _ in range(1000):
        p << c
    span = {}

    def work():
        t0 = time.perf_counter()
        qvm.prob_run_dict(p, q[:2])
        span["t"] = time.perf_counter() - t0

    th = threading.Thread(target=work)
    th.start()
    last, gap = time.perf_counter(), 0.0
    while th.is_alive():
        now = time.perf_counter()
        gap, last = max(gap, now - last), now
    th.join()
    if span["t"] < 0.1:
        pytest.skip("simulation too fast to observe")
    assert gap < span["t"] / 2


def test_concurrent_runs_agree(qvm):
    q = qvm.qAlloc_many(4)
    c = qvm.cAlloc_many(4)
    body = vr.QProg() << vr.H(q[0]) << vr.CNOT(q[0], q[1]) << vr.RY(q[2], 0.8) << vr.iSWAP(q[2], q[3], 1.0)
    want = qvm.prob_run_dict(body, q)
    prog = vr.QProg() << body << vr.measure_all(q, c)
    errors = []

    def work():
        try:
            for _ in range(20):
                assert qvm.prob_run_dict(body, q) == pytest.approx(want)
                assert sum(qvm.run_with_configuration(prog, c, 500).values()) == 500
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


# --- errors ------------------------------------------------------------------------

def test_error_cases(qvm):
    q = qvm.qAlloc_many(3)
    c = qvm.cAlloc_many(2)
    with pytest.raises(ValueError):
        qvm.qAlloc_many(-1)
    with pytest.raises(ValueError):
        qvm.cAlloc_many(-2)
    with pytest.raises(TypeError):
        qvm.qAlloc_many(2.0)
    for n in (2 ** 40, 2 ** 70, -2 ** 70):
        with pytest.raises(ValueError):
            qvm.qAlloc_many(n)
    with pytest.raises(ValueError):
        qvm.run_with_configuration(vr.QProg(), c, 2 ** 70)
    for make in (lambda: vr.CNOT(q[0], q[0]), lambda: vr.Toffoli(q[0], q[1], q[0]), lambda: vr.SWAP(q[1], q[1]),
                 lambda: vr.CR(q[2], q[2], 0.1), lambda: vr.iSWAP(q[0], q[0], 0.1),
                 lambda: vr.X(q[0]).control(q[0]), lambda: vr.CNOT(q[0], q[1]).control([q[2], q[1]]),
                 lambda: (vr.QCircuit() << vr.H(q[0]) << vr.X(q[1])).control(q[1]),
                 lambda: vr.SWAP(q[:2], q[:1]), lambda: vr.CNOT(q[0], q[1:])):
        with pytest.raises(ValueError):
            make()
    with pytest.raises(ValueError, match="twice"):
        qvm.prob_run_dict(vr.QProg() << vr.H(q[0]), [q[0], q[1], q[0]])
    with pytest.raises(TypeError):
        vr.QCircuit() << vr.Measure(q[0], c[0])
    with pytest.raises(TypeError):
        vr.RX(q[0], 1j)
    with pytest.raises(TypeError):
        vr.RX(q[0], "0.5")
    with pytest.raises(TypeError):
        vr.H(3)
    with pytest.raises(ValueError):
        qvm.run_with_configuration(vr.QProg(), c, -1)
    with pytest.raises(RuntimeError):
        vr.CPUQVM().qAlloc_many(1)              # not initialized


def test_arguments_of_the_wrong_type_are_named(qvm):
    q = qvm.qAlloc_many(2)
    op = vr.PauliOperator("Z0", 1.0)
    for call, text in [(lambda: vr.apply_QGate(q, 5), "gate must be callable, got int"),
                       (lambda: vr.apply_QGate([], None), "gate must be callable, got NoneType"),
                       (lambda: vr.PauliOperator(5, 1.0), "term must be a str, got int"),
                       (lambda: vr.PauliOperator(None, 1.0), "term must be a str, got NoneType"),
                       (lambda: op.remapQubitIndex([]), "mapping must be a dict, got list")]:
        with pytest.raises(TypeError, match=f"^{text}$"):
            call()


def test_state_too_large_says_bytes(qvm):
    q = qvm.qAlloc_many(64)
    with pytest.raises(MemoryError, match=str(16 << 40)):
        qvm.prob_run_dict(vr.QProg() << vr.H(q[:40]), [q[0]])
    with pytest.raises(MemoryError, match=str(16 << 64)):
        qvm.prob_run_dict(vr.QProg() << vr.H(q[:64]), [q[0]])
    c = qvm.cAlloc_many(1)
    with pytest.raises(MemoryError, match="bytes"):
        qvm.run_with_configuration(vr.QProg() << vr.H(q[:45]) << vr.Measure(q[0], c[0]), c, 1)
    with pytest.raises(MemoryError, match="bytes"):
        qvm.prob_run_dict(vr.QProg(), q[:40])
    # the machine still works afterwards
    assert qvm.prob_run_dict(vr.QProg() << vr.X(q[5]), [q[5]]) == pytest.approx({"0": 0, "1": 1})


def test_released_qubits_after_finalize():
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(2)
    c = m.cAlloc_many(1)
    prog = vr.QProg() << vr.H(q[0])
    m.finalize()
    with pytest.raises(RuntimeError, match="released"):
        vr.H(q[0])
    with pytest.raises(RuntimeError, match="released"):
        vr.Measure(q[1], c[0])
    with pytest.raises(RuntimeError):
        m.prob_run_dict(prog, [])
    m.init_qvm()                                 # usable again; old handles stay stale
    with pytest.raises(RuntimeError, match="released"):
        m.prob_run_dict(prog, q)
    q2 = m.qAlloc_many(1)
    assert q2[0].get_phy_addr() == 0
    assert m.prob_run_dict(vr.QProg() << vr.X(q2[0]), q2) == pytest.approx({"0": 0, "1": 1})
    m.finalize()


# --- Pauli operators -----------------------------------------------------------------

PAULI = {"X": np.array([[0, 1], [1, 0]]), "Y": np.array([[0, -1j], [1j, 0]]), "Z": np.diag([1, -1])}


def dense(op, n):
    """Matrix of an operator from its (string, weight) terms; qubit k = bit k."""
    out = np.zeros((1 << n, 1 << n), dtype=complex)
    for s, w in op.data():
        letters = dict((int(f[1:]), f[0]) for f in s.split())
        m = np.eye(1)
        for k in reversed(range(n)):
            m = np.kron(m, PAULI[letters[k]] if k in letters else np.eye(2))
        out += w * m
    return out


def random_pauli(rng, n, terms):
    op = vr.PauliOperator()
    for _ in range(terms):
        qs = rng.permutation(n)[: rng.integers(0, n + 1)]
        s = " ".join("XYZ"[rng.integers(3)] + str(k) for k in qs)
        op += vr.PauliOperator(s, float(rng.normal())) if s else vr.PauliOperator(float(rng.normal()))
    return op


def test_pauli_algebra_matches_matrices():
    rng = np.random.default_rng(5)
    n = 3
    for _ in range(10):
        a, b = random_pauli(rng, n, 4), random_pauli(rng, n, 3)
        A, B = dense(a, n), dense(b, n)
        np.testing.assert_allclose(dense(a * b, n), A @ B, atol=1e-12)
        np.testing.assert_allclose(dense(a + b, n), A + B, atol=1e-12)
        np.testing.assert_allclose(dense(a - b, n), A - B, atol=1e-12)
        np.testing.assert_allclose(dense(-a, n), -A, atol=1e-12)
    X0, Y0, Z0 = (vr.PauliOperator(s + "0", 1) for s in "XYZ")
    assert (X0 * Y0).data() == [("Z0", 1j)]
    assert (Y0 * X0).data() == [("Z0", -1j)]
    assert (Z0 * Z0).data() == [("", 1)]


def assert_terms(got, want):
    """List forms equal term by term: same mappings, coefficients within 1e-12."""
    assert [m for m, _ in got] == [m for m, _ in want]
    for (_, a), (_, b) in zip(got, want):
        assert math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)


@pytest.mark.parametrize("w", [2, 2.5, np.float64(2.5), np.int64(2), np.float32(0.5), sp.Integer(3),
                               sp.Rational(1, 4), sp.Float(1.5)])
def test_pauli_numbers_on_either_side(w):
    z = vr.PauliOperator("Z1", 1.0)
    v = float(w)
    for r, want in [(w * z, [({1: "Z"}, v)]), (z * w, [({1: "Z"}, v)]),
                    (w + z, [({}, v), ({1: "Z"}, 1.0)]), (z + w, [({1: "Z"}, 1.0), ({}, v)]),
                    (w - z, [({}, v), ({1: "Z"}, -1.0)]), (z - w, [({1: "Z"}, 1.0), ({}, -v)])]:
        assert isinstance(r, vr.PauliOperator)
        assert_terms(r.toHamiltonian(True), want)
    acc = vr.PauliOperator("Z0", 1)
    alias = acc
    acc += w
    acc *= w
    assert acc is alias
    assert_terms(acc.toHamiltonian(True), [({0: "Z"}, v), ({}, v * v)])
    acc -= acc
    assert acc.toHamiltonian(True) == [({0: "Z"}, 0.0), ({}, 0.0)]


def test_pauli_real_value_of_complex_numbers():
    z = vr.PauliOperator("Z0", 1)
    assert (z * (sp.Integer(2) + 0 * sp.I)).toHamiltonian(True) == [({0: "Z"}, 2.0)]
    assert (np.complex128(3 + 0j) * z).toHamiltonian(True) == [({0: "Z"}, 3.0)]


def test_pauli_not_a_number():
    op = vr.PauliOperator(2.0)
    for conv in (float, int):
        with pytest.raises(TypeError):
            conv(op)
    with pytest.raises(TypeError):
        op * sp.Symbol("x")
    with pytest.raises(TypeError):
        op + "Z0"
    for bad in ("Q0", "Z", "Z0 Z0", "Z-1"):
        with pytest.raises(ValueError):
            vr.PauliOperator(bad, 1.0)


def test_pauli_zero_terms_kept_and_order():
    a = vr.PauliOperator("Z2", 1.0) + vr.PauliOperator(0.5) + vr.PauliOperator("Z0 Z2", -1.0)
    a += vr.PauliOperator("Z2", -1.0)
    assert a.toHamiltonian(True) == [({2: "Z"}, 0.0), ({}, 0.5), ({0: "Z", 2: "Z"}, -1.0)]
    assert a.getMaxIndex() == 2
    b = (vr.PauliOperator("Z0", 1) + vr.PauliOperator("Z1", 1)) * (vr.PauliOperator("Z0", 1) - vr.PauliOperator("Z1", 1))
    assert all(w == 0 for _, w in b.toHamiltonian(True)) and b.getMaxIndex() == 1
    assert vr.PauliOperator().toHamiltonian(True) == []
    assert vr.PauliOperator(1.5).toHamiltonian(True) == [({}, 1.5)]
    assert vr.PauliOperator().getMaxIndex() == -1 and vr.PauliOperator(3).getMaxIndex() == -1


def test_pauli_remap():
    a = vr.PauliOperator("Z7 Z3", 1.0) + vr.PauliOperator("X5", 2.0) + vr.PauliOperator(0.25)
    mapping = {}
    b = a.remapQubitIndex(mapping)
    assert mapping == {3: 0, 5: 1, 7: 2}
    assert b.toHamiltonian(True) == [({0: "Z", 2: "Z"}, 1.0), ({1: "X"}, 2.0), ({}, 0.25)]
    assert b.getMaxIndex() == 2 and a.getMaxIndex() == 7
    assert vr.PauliOperator(1.0).remapQubitIndex({}).getMaxIndex() == -1


# --- module surface ---------------------------------------------------------------

SDK_NAMES = """QCircuit create_empty_circuit QProg H X Y Z I RX RY RZ U1 U2 U3 CNOT CZ CR Toffoli SWAP iSWAP BARRIER
apply_QGate hadamard_circuit CPUQVM measure_all Measure PauliOperator QFT QAdder QAdderIgnoreCarry QOracle
bind_nonnegative_data init_quantum_machine QMachineType qAlloc_many cAlloc_many prob_run_dict
run_with_configuration set_random_seed draw_qprog Qubit QGate""".split()


def test_module_names():
    ns = {}
    exec("from pyvelqor import *", ns)
    for name in SDK_NAMES:
        assert name in ns, name
        assert getattr(pyvelqor.pyVelqor, name) is ns[name]
        doc = getattr(ns[name], "__doc__", None)
        assert doc and doc.strip(), name
    for meth in ("init_qvm", "initQVM", "qAlloc_many", "qAlloc", "cAlloc_many", "finalize", "prob_run_dict",
                 "run_with_configuration", "directly_run", "init_state"):
        assert getattr(vr.CPUQVM, meth).__doc__
    assert isinstance(vr.PauliOperator(), vr.PauliOperator)

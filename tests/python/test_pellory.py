"""Dicke and W state circuits: gate lists, amplitudes and the split angles."""
import math
from fractions import Fraction
from itertools import combinations

import numpy as np
import pytest

import pyvelqor as vr
from pyvelqor_alg.CASTREL import pellory as P
from refsim import statevector
from memory_run import limited_child

PI = math.pi


def ops(c):
    return [(n, list(q), list(cs), [round(p, 6) for p in ps]) for n, q, cs, ps, _ in c.operations()]


def state(circuit, qubits, psi=None):
    """Amplitudes after the circuit; bit i of the index is qubits[i]."""
    return statevector(circuit, qubits, psi)


def basis(bits):
    """Index of the basis state with qubits[i] = bits[i]."""
    return sum(b << i for i, b in enumerate(bits))


def dicke(n, k):
    psi = np.zeros(2 ** n)
    for ones in combinations(range(n), k):
        psi[sum(1 << i for i in ones)] = 1
    return psi / math.sqrt(math.comb(n, k))


def test_state_helper_agrees_with_simulator(qvm):
    q = qvm.qAlloc_many(4)
    c = P.prepare_dicke_state(q, 2, compress=False) << vr.SWAP(q[0], q[3]).control(q[1]) << vr.RX(q[2], 0.3)
    probs = qvm.prob_run_dict(vr.QProg() << c, q)
    mine = np.abs(state(c, q)) ** 2
    assert np.allclose([probs[format(i, "04b")] for i in range(16)], mine)


# -- Dicke states -------------------------------------------------------------

@pytest.mark.parametrize("compress", [True, False])
@pytest.mark.parametrize("n", range(1, 9))
def test_dicke_state_is_uniform_over_weight_k(qvm, n, compress):
    pool = qvm.qAlloc_many(10)
    q = [pool[i] for i in (7, 2, 9, 0, 5, 3, 8, 1)[:n]]  # scattered, out of order
    for k in range(n + 1):
        c = P.prepare_dicke_state(q, k, compress)
        assert np.allclose(state(c, q), dicke(n, k), atol=1e-12), (n, k)
        probs = qvm.prob_run_dict(vr.QProg() << c, q)
        expect = 1 / math.comb(n, k)
        for key, p in probs.items():
            assert p == pytest.approx(expect if key.count("1") == k else 0, abs=1e-12)


K_ABOVE_N = "Invalid Dicke state parameter: k > n"


# Checked in this order: k > n, k < 0, an empty list.
@pytest.mark.parametrize("n,k,message", [
    (0, 1, K_ABOVE_N), (3, 4, K_ABOVE_N), (1, 2, K_ABOVE_N), (3, 2 ** 70, K_ABOVE_N),
    (3, -1, "Invalid Dicke state parameter: k must not be negative, got -1"),
    (0, -1, "Invalid Dicke state parameter: k must not be negative, got -1"),
    (3, -2 ** 70, f"Invalid Dicke state parameter: k must not be negative, got {-2 ** 70}"),
    (0, 0, "Apply on at least one qubit."),
])
def test_dicke_invalid_parameters(qvm, n, k, message):
    q = qvm.qAlloc_many(n) if n else []
    with pytest.raises(ValueError) as e:
        P.prepare_dicke_state(q, k)
    assert str(e.value) == message


def test_dicke_small_gate_lists(qvm):
    q = qvm.qAlloc_many(5)
    assert ops(P.prepare_dicke_state(q[:3], 0)) == []
    assert ops(P.prepare_dicke_state(q[:1], 1)) == [("X", [0], [], [])]
    assert ops(P.prepare_dicke_state(q[:3], 3)) == [("X", [i], [], []) for i in range(3)]
    # n = 2, k = 1: X, root block with classic = 1, two empty leaves.
    assert ops(P.prepare_dicke_state(q[:2], 1)) == [("X", [0], [], []), ("RY", [1], [], [1.570796]),
                                                    ("CNOT", [1, 0], [], [])]


def test_dicke_worked_examples_are_blocks_in_tree_order(qvm):
    q = qvm.qAlloc_many(5)
    for compress in (True, False):
        kw = dict(compress=compress)
        d42 = (vr.QCircuit() << vr.X(q[0]) << vr.X(q[1])
               << P._weight_distribution_block(q[:4], 4, 2, 2, classic=2, **kw)
               << P._smooth_block(q[0:2], **kw) << P._smooth_block(q[2:4], **kw))
        assert ops(P.prepare_dicke_state(q[:4], 2, compress)) == ops(d42)
        d52 = (vr.QCircuit() << vr.X(q[0]) << vr.X(q[1])
               << P._weight_distribution_block(q, 5, 3, 2, classic=2, **kw)
               << P._weight_distribution_block(q[:3], 3, 2, 2, **kw)
               << P._smooth_block(q[3:5], **kw) << P._smooth_block(q[0:2], **kw))
        assert ops(P.prepare_dicke_state(q, 2, compress)) == ops(d52)
        d54 = (vr.QCircuit() << vr.X(q[0])
               << P._weight_distribution_block(q, 5, 3, 1, classic=1, **kw)
               << P._weight_distribution_block(q[:3], 3, 2, 1, **kw)
               << P._weight_distribution_block(q[3:5], 2, 1, 1, **kw)
               << P._weight_distribution_block(q[:2], 2, 1, 1, **kw) << vr.X(q))
        assert ops(P.prepare_dicke_state(q, 4, compress)) == ops(d54)
    # without compress only the swaps of the reduction keep a control
    q8 = qvm.qAlloc_many(8)
    loose = ops(P.prepare_dicke_state(q8, 2, False))
    assert all(not cs or n == "SWAP" for n, _, cs, _ in loose)
    assert {"TOFFOLI", "SWAP"} <= {n for n, *_ in loose}


@pytest.mark.parametrize("n,k,expect", [
    (4, 2, 2), (5, 2, 3), (3, 2, 2), (7, 3, 4), (10, 3, 6), (4, 3, 3), (6, 3, 3), (5, 1, 3), (2, 1, 1), (2, 3, None),
    (-2 ** 63, -1, -2 ** 62), (2 ** 63 - 1, 2 ** 62 + 1, 2 ** 62 + 1), (-7, 2, -3)])
def test_cal_left(n, k, expect):
    assert P._cal_left(n, k) == expect


def test_grow_wbd_tree():
    assert P._grow_wbd_tree(8, 2) == [[[(0, 8), 4]], [[(0, 4), 2], [(4, 8), 2]],
                                      [[(0, 2), None], [(2, 4), None], [(4, 6), None], [(6, 8), None]]]
    assert P._grow_wbd_tree(10, 3) == [[[(0, 10), 6]], [[(0, 6), 3], [(6, 10), 3]],
                                       [[(0, 3), None], [(3, 6), None], [(6, 9), None], [(9, 10), None]]]
    assert P._grow_wbd_tree(5, 1) == [[[(0, 5), 3]], [[(0, 3), 2], [(3, 5), 1]],
                                      [[(0, 2), 1], [(2, 3), None], [(3, 4), None], [(4, 5), None]],
                                      [[(0, 1), None], [(1, 2), None]]]
    assert [len(P._grow_wbd_tree(n, k)) for n, k in [(4, 2), (5, 2), (8, 2), (5, 1)]] == [2, 3, 3, 4]


@pytest.mark.parametrize("n", [56, 60])
def test_large_dicke_circuits_build(qvm, n):
    q = qvm.qAlloc_many(n)
    for k in (1, 26, n // 2, n - 3):
        c = P.prepare_dicke_state(q, k)
        assert len(c) > 0
        for _, _, _, ps, _ in c.operations():
            assert all(math.isfinite(p) and -1e-12 <= p <= PI + 1e-12 for p in ps)


# -- split angles ---------------------------------------------------------------

@pytest.mark.parametrize("n,m,nl,expect", [
    (4, 2, 0, []), (4, 2, 1, [1.570796]), (4, 2, 2, [2.300524, 0.927295]), (5, 3, 3, [2.498092, 1.230959]),
    (6, 3, 3, [2.690566, 1.623452, 0.643501]), (7, 4, 3, [2.451879, 1.408798, 0.562070]), (4, 4, 2, [])])
def test_generate_ry_angles_table(n, m, nl, expect):
    assert [round(a, 6) for a in P._generate_ry_angles(n, m, nl)] == expect


def exact_angles(n, m, nl):
    size = min(n - m, nl)
    pw = [math.comb(m, nl - t) * math.comb(n - m, t) if nl - t <= m else 0 for t in range(size + 1)]
    return [math.acos(float(Fraction(2 * pw[t], sum(pw[t:])) - 1)) for t in range(size)]


def double_angles(n, m, nl):
    """The plain double-precision formula: floating binomials, total minus running sum."""
    from scipy.special import comb
    size = min(n - m, nl)
    pw = [comb(m, nl - t) * comb(n - m, t) for t in range(size + 1)]
    acc, total = [], comb(n, nl)
    for t in range(size):
        acc.append(total - sum(pw[:t]))
    return [math.acos((2 * pw[t]) / acc[t] - 1) for t in range(size)]


def test_small_angles_equal_double_formula():
    for n in range(2, 25):
        for m in range((n + 1) // 2, n + 1):
            for nl in range(0, m + 1):
                assert P._generate_ry_angles(n, m, nl) == double_angles(n, m, nl), (n, m, nl)


@pytest.mark.parametrize("n,m,nl", [(56, 28, 26), (60, 30, 30), (60, 36, 24), (60, 45, 15), (120, 60, 60)])
def test_large_angles_match_exact_rationals(n, m, nl):
    got = P._generate_ry_angles(n, m, nl)
    assert got == pytest.approx(exact_angles(n, m, nl), rel=0, abs=1e-12)


def test_generate_ry_angles_no_outcome_raises():
    with pytest.raises(ZeroDivisionError):
        P._generate_ry_angles(4, 2, 5)
    # n - m past 64 bits: one angle, whose tables are far too large (not no angle at all)
    with pytest.raises(MemoryError):
        P._generate_ry_angles(2 ** 62, -2 ** 62, 1)


# -- weight-distribution block ----------------------------------------------------

def test_block_worked_examples(qvm):
    q = qvm.qAlloc_many(5)
    assert ops(P._weight_distribution_block(q[:4], 4, 2, 2, classic=2)) == [
        ("RY", [2], [], [2.300524]), ("RY", [3], [2], [0.927295]), ("CNOT", [2, 1], [], []), ("CNOT", [3, 0], [], [])]
    assert ops(P._weight_distribution_block(q[:4], 4, 2, 2)) == [
        ("CNOT", [1, 0], [], []), ("RY", [2], [1], [2.300524]), ("RY", [3], [1, 2], [0.927295]),
        ("RY", [2], [0], [1.570796]), ("CNOT", [1, 0], [], []), ("CNOT", [3, 1], [], []),
        ("SWAP", [0, 1], [2], []), ("CNOT", [2, 1], [], [])]
    assert ops(P._weight_distribution_block(q, 5, 3, 3, classic=3)) == [
        ("RY", [3], [], [2.498092]), ("RY", [4], [3], [1.230959]), ("CNOT", [3, 2], [], []), ("CNOT", [4, 1], [], [])]
    # k = 1, general form: one controlled rotation and one CNOT
    assert ops(P._weight_distribution_block(q[:3], 3, 2, 1)) == [
        ("RY", [2], [0], [round(math.acos(2 * 2 / 3 - 1), 6)]), ("CNOT", [2, 0], [], [])]


def padded(n, w):
    return [1] * w + [0] * (n - w)


@pytest.mark.parametrize("compress", [True, False])
@pytest.mark.parametrize("n,m,k", [(4, 2, 2), (5, 3, 3), (5, 3, 2), (6, 3, 3), (7, 4, 3), (6, 4, 2), (3, 2, 1)])
def test_block_amplitudes(qvm, n, m, k, compress):
    q = qvm.qAlloc_many(n)

    def expected(w):
        out = np.zeros(2 ** n)
        for t in range(min(w, n - m) + 1):
            bits = padded(m, w - t) + padded(n - m, t)
            out[basis(bits)] = math.sqrt(math.comb(m, w - t) * math.comb(n - m, t) / math.comb(n, w))
        return out

    known = P._weight_distribution_block(q, n, m, k, classic=k, compress=compress)
    general = P._weight_distribution_block(q, n, m, k, compress=compress)
    start = np.zeros(2 ** n)
    start[basis(padded(n, k))] = 1
    assert np.allclose(state(known, q, start), expected(k), atol=1e-12)
    # general form: every weight 0..k, and a superposition keeps its amplitudes and phases
    amps = [0.3, -0.5j, 0.2 + 0.4j, 0.6, -0.1][: k + 1]
    amps = np.array(amps) / np.linalg.norm(amps)
    mix = np.zeros(2 ** n, complex)
    want = np.zeros(2 ** n, complex)
    for w, a in enumerate(amps):
        one = np.zeros(2 ** n)
        one[basis(padded(m, w) + [0] * (n - m))] = 1
        assert np.allclose(state(general, q, one), expected(w), atol=1e-12)
        mix[basis(padded(m, w) + [0] * (n - m))] = a
        want += a * expected(w)
    assert np.allclose(state(general, q, mix), want, atol=1e-12)


def test_block_errors(qvm):
    q = qvm.qAlloc_many(5)
    with pytest.raises(ValueError, match="^Expect the upper regime is bigger.$"):
        P._weight_distribution_block(q, 5, 2, 2)
    with pytest.raises(ValueError, match="^The given classic assumption should less than k.$"):
        P._weight_distribution_block(q[:4], 4, 2, 2, classic=3)
    assert len(P._weight_distribution_block(q[:4], 4, 2, 2, classic=2)) == 4


def test_block_with_known_weight_below_k(qvm):
    # a known weight below k: padded w stays at the front of the upper regime
    q = qvm.qAlloc_many(6)
    c = P._weight_distribution_block(q, 6, 3, 3, classic=2)
    start = np.zeros(64)
    start[basis(padded(6, 2))] = 1
    want = np.zeros(64)
    for t in range(3):
        want[basis(padded(3, 2 - t) + padded(3, t))] = math.sqrt(math.comb(3, 2 - t) * math.comb(3, t) / 15)
    assert np.allclose(state(c, q, start), want, atol=1e-12)


def test_padded_to_one_hot_and_ladder(qvm):
    a, b, c, d = qvm.qAlloc_many(4)
    assert ops(P._padded_to_one_hot([a])) == []
    assert ops(P._padded_to_one_hot([a, b, c])) == [("CNOT", [1, 0], [], []), ("CNOT", [2, 1], [], [])]
    assert ops(P._padded_to_one_hot([a, b, c], reverse=True)) == [("CNOT", [2, 1], [], []), ("CNOT", [1, 0], [], [])]
    fwd = P._padded_to_one_hot([a, b, c])
    back = P._padded_to_one_hot([a, b, c], True)
    for src, dst in [((1, 1, 0), (0, 1, 0)), ((1, 1, 1), (0, 0, 1)), ((1, 0, 0), (1, 0, 0)), ((0, 0, 0), (0, 0, 0))]:
        v = np.zeros(8)
        v[basis(src)] = 1
        assert abs(state(fwd, [a, b, c], v)[basis(dst)]) == pytest.approx(1)
        w = np.zeros(8)
        w[basis(dst)] = 1
        assert abs(state(back, [a, b, c], w)[basis(src)]) == pytest.approx(1)
    lad = P._ladder_plus([a, b, c], d)
    assert ops(lad) == [("SWAP", [0, 1], [3], []), ("SWAP", [1, 2], [3], [])]
    assert ops(P._ladder_plus([a], d)) == []
    for src, dst in [((1, 0, 0, 1), (0, 0, 1, 1)), ((1, 1, 0, 1), (1, 0, 1, 1)), ((1, 1, 0, 0), (1, 1, 0, 0))]:
        v = np.zeros(16)
        v[basis(src)] = 1
        assert abs(state(lad, [a, b, c, d], v)[basis(dst)]) == pytest.approx(1)


# -- smoothing blocks -------------------------------------------------------------

@pytest.mark.parametrize("compress", [True, False])
def test_smooth_block_maps_front_weight_to_dicke(qvm, compress):
    q = qvm.qAlloc_many(5)
    for n in range(1, 6):
        c = P._smooth_block(q[:n], compress=compress)
        if n == 1:
            assert len(c) == 0
        for w in range(n + 1):
            start = np.zeros(2 ** n)
            start[basis(padded(n, w))] = 1
            assert np.allclose(state(c, q[:n], start), dicke(n, w), atol=1e-12), (n, w)


def test_movement_block(qvm):
    q = qvm.qAlloc_many(5)
    assert ops(P._movement_block(q[:1])) == [] and ops(P._smooth_block(q[:1])) == []
    assert ops(P._movement_block(q[:2])) == ops(P._smooth_block(q[:2])) == ops(P._rotation_swap(q[0], q[1], PI / 2))
    assert [o[3] for o in ops(P._movement_block(q)) if o[0] == "RY"] == [[2.214297], [1.772154], [1.369438], [0.927295]]
    start = np.zeros(16)
    start[basis((1, 1, 0, 0))] = 1
    want = np.zeros(16)
    want[basis((1, 1, 0, 0))] = want[basis((0, 1, 1, 0))] = math.sqrt(0.5)
    assert np.allclose(state(P._movement_block(q[:4]), q[:4], start), want)
    for f in (P._movement_block, P._smooth_block):
        with pytest.raises(IndexError):
            f([])


# -- controlled rotations and the W state ------------------------------------------

def test_control_ry_forms(qvm):
    a, b, c = qvm.qAlloc_many(3)
    assert ops(P._control_ry(a, b, 1, compress=False)) == [
        ("RY", [1], [], [0.5]), ("CNOT", [0, 1], [], []), ("RY", [1], [], [-0.5]), ("CNOT", [0, 1], [], [])]
    assert ops(P._control_ry(a, b, 0.4, c)) == [("RY", [1], [0, 2], [0.4])]
    assert ops(P._control_ry(a, b, 0.4, ctrl_q=c, compress=None)) == [
        ("RY", [1], [], [0.2]), ("TOFFOLI", [0, 2, 1], [], []), ("RY", [1], [], [-0.2]), ("TOFFOLI", [0, 2, 1], [], [])]
    assert ops(P._control_ry(a, b, 0.4)) == [("RY", [1], [0], [0.4])]
    # both forms: the same unitary on every basis state
    for ctrl in (None, c):
        for i in range(8):
            v = np.zeros(8)
            v[i] = 1
            assert np.allclose(state(P._control_ry(a, b, 0.7, ctrl, True), [a, b, c], v),
                               state(P._control_ry(a, b, 0.7, ctrl, False), [a, b, c], v))


@pytest.mark.parametrize("compress", [True, False])
def test_rotation_swap(qvm, compress):
    a, b, c = qvm.qAlloc_many(3)

    def run(circ, bits):
        v = np.zeros(8)
        v[basis(bits)] = 1
        return state(circ, [a, b, c], v)

    sw = P._rotation_swap(a, b, PI, compress=compress)
    assert run(sw, (1, 0, 0))[basis((0, 1, 0))] == pytest.approx(1)
    assert run(sw, (0, 1, 0))[basis((1, 0, 0))] == pytest.approx(-1)
    for bits in [(0, 0, 0), (1, 1, 0)]:
        assert run(sw, bits)[basis(bits)] == pytest.approx(1)
    for bits in [(1, 0, 0), (0, 1, 0), (1, 1, 0)]:
        assert run(P._rotation_swap(a, b, 0.0, compress=compress), bits)[basis(bits)] == pytest.approx(1)
        assert run(P._rotation_swap(a, b, 1.3, ctrl_q=c, compress=compress), bits)[basis(bits)] == pytest.approx(1)
    got = run(P._rotation_swap(a, b, 1.2, compress=compress), (1, 0, 0))
    assert got[basis((1, 0, 0))] == pytest.approx(math.cos(0.6)) and got[basis((0, 1, 0))] == pytest.approx(math.sin(0.6))


@pytest.mark.parametrize("compress", [True, False])
@pytest.mark.parametrize("n", range(1, 7))
def test_linear_w_state(qvm, n, compress):
    pool = qvm.qAlloc_many(7)
    q = [pool[i] for i in (6, 0, 4, 1, 5, 2)[:n]]
    c = P.linear_w_state(q, compress)
    assert np.allclose(state(c, q), dicke(n, 1), atol=1e-12)
    names = [o[0] for o in ops(c)]
    if compress:
        assert names.count("CNOT") == n - 1 and names.count("RY") == n - 1
    else:
        assert names.count("CNOT") == 3 * (n - 1) and names.count("RY") == 2 * (n - 1)
    # every two-qubit gate couples list neighbours
    where = {p.get_phy_addr(): i for i, p in enumerate(q)}
    for _, qs, cs, _ in ops(c):
        touched = sorted(where[x] for x in qs + cs)
        assert touched[-1] - touched[0] <= 1


def test_linear_w_state_three_qubits(qvm):
    q = qvm.qAlloc_many(3)
    assert ops(P.linear_w_state(q)) == [("X", [0], [], []), ("RY", [1], [0], [1.910633]), ("CNOT", [1, 0], [], []),
                                        ("RY", [2], [1], [1.570796]), ("CNOT", [2, 1], [], [])]
    probs = qvm.prob_run_dict(vr.QProg() << P.linear_w_state(q, compress=False), q)
    assert {k for k, v in probs.items() if v > 1e-12} == {"001", "010", "100"}
    assert all(v == pytest.approx(1 / 3) for v in probs.values() if v > 1e-12)
    with pytest.raises(ValueError, match=r"^Apply on at least one qubit\.$"):
        P.linear_w_state([])


def test_module_contents_and_bad_arguments(qvm):
    public = sorted(n for n in vars(P) if not n.startswith("_"))
    assert public == ["acos", "ceil", "comb", "linear_w_state", "prepare_dicke_state", "vr"]
    q = qvm.qAlloc_many(3)
    assert ops(P.prepare_dicke_state(q_list=q, k=1, compress=True)) == ops(P.prepare_dicke_state(q, 1))
    with pytest.raises(TypeError):
        P.prepare_dicke_state(q[0], 1)
    with pytest.raises(TypeError):
        P.prepare_dicke_state(q, 1.5)
    with pytest.raises(TypeError):
        P._control_ry(q[0], q[1], 1j)
    with pytest.raises(TypeError):
        P.prepare_dicke_state(q, 1, wrong=1)
    with pytest.raises(ValueError):
        P._control_ry(q[0], q[0], 0.3)


def test_binomial_tables_beyond_the_memory_are_refused_before_they_are_made():
    # 20000 angles from products of binomials of up to 40000 bits each
    lines = limited_child("from pyvelqor_alg.CASTREL import pellory as P",
                          "attempt(lambda: P._generate_ry_angles(40000, 20000, 20000))", headroom=64 << 20)
    assert lines[0].startswith("MemoryError the binomial tables of 20000 of 20000 excitations over 40000 qubits needs "
                               "201450064 bytes, more than")


# -- a qubit listed twice -----------------------------------------------------------

# Lists naming a qubit twice are refused as such; most would otherwise pass every gate's
# own check and quietly prepare something else (a, b, c, d: four qubits of one machine).
TWICE = {
    "linear_w_state": lambda a, b, c, d: P.linear_w_state([a, b, a]),
    "linear_w_state loose": lambda a, b, c, d: P.linear_w_state([a, b, c, a], compress=False),
    "dicke k = n": lambda a, b, c, d: P.prepare_dicke_state([a, b, a], 3),
    "dicke k = 0": lambda a, b, c, d: P.prepare_dicke_state([a, a], 0),
    "dicke": lambda a, b, c, d: P.prepare_dicke_state([a, b, c, b], 2),
    "movement": lambda a, b, c, d: P._movement_block([a, b, c, b]),
    "one-hot": lambda a, b, c, d: P._padded_to_one_hot([a, b, a]),
    "ladder": lambda a, b, c, d: P._ladder_plus([a, b, a], d),
    "distribute, shared": lambda a, b, c, d: P._distribute_weight([a, b], [c, a], 4, 2, 2),
    "distribute, in qb1": lambda a, b, c, d: P._distribute_weight([a, a], [c, d], 4, 2, 2),
    "reduction": lambda a, b, c, d: P._weight_reduction([a, b], [c, c], 2),
    "block": lambda a, b, c, d: P._weight_distribution_block([a, b, c, a], 4, 2, 2),
    "block, known weight": lambda a, b, c, d: P._weight_distribution_block([a, b, a, c], 4, 2, 2, classic=2),
}


@pytest.mark.parametrize("case", sorted(TWICE))
def test_a_qubit_listed_twice_is_refused(qvm, case):
    q = qvm.qAlloc_many(4)
    with pytest.raises(ValueError, match=r"^qubit \d is listed twice$"):
        TWICE[case](*q)

"""XY mixers and the domain-wise mixer and initial-state builders."""
import copy
import math
import pickle
from functools import reduce

import numpy as np
import pytest
from scipy.linalg import expm

import pyvelqor as vr
from pyvelqor_alg.CASTREL import pellory, wendry as W


def ops(c):
    return [(n, list(q), [round(p, 9) for p in ps]) for n, q, cs, ps, _ in c.operations()]


def pairs(c):
    assert all(n == "ISWAP" for n, *_ in c.operations())
    return [tuple(q) for _, q, *_ in c.operations()]


def nonzero(probs):
    return {k: v for k, v in probs.items() if v > 1e-12}


# -- XY mixers ------------------------------------------------------------------

@pytest.mark.parametrize("q,expect", [
    (3, [(0, 1), (1, 2)]),
    (4, [(0, 1), (2, 3), (1, 2), (3, 0)]),
    (5, [(0, 1), (2, 3), (1, 2), (3, 4)]),
    (6, [(0, 1), (2, 3), (4, 5), (1, 2), (3, 4), (5, 0)]),
    (7, [(0, 1), (2, 3), (4, 5), (1, 2), (3, 4), (5, 6)]),
])
def test_parity_partition_pairs(qvm, q, expect):
    assert pairs(W.parity_partition_xy_mixer(qvm.qAlloc_many(q), 0.3)) == expect


@pytest.mark.parametrize("q,expect", [
    (3, [(0, 1), (0, 2), (1, 2)]),
    (4, [(0, 1), (2, 3), (0, 2), (1, 3), (0, 3), (1, 2)]),
    (5, [(0, 1), (2, 3), (0, 2), (1, 3), (0, 4), (0, 3), (1, 2), (1, 4), (2, 4), (3, 4)]),
    (6, [(0, 1), (2, 3), (4, 5), (0, 2), (1, 3), (0, 4), (1, 5), (0, 3), (1, 2), (0, 5), (1, 4), (2, 4), (3, 5),
         (2, 5), (3, 4)]),
    (8, [(0, 1), (2, 3), (4, 5), (6, 7), (0, 2), (1, 3), (4, 6), (5, 7), (0, 4), (1, 5), (2, 6), (3, 7), (0, 3),
         (1, 2), (4, 7), (5, 6), (0, 5), (1, 4), (2, 7), (3, 6), (0, 6), (1, 7), (2, 4), (3, 5), (0, 7), (1, 6),
         (2, 5), (3, 4)]),
])
def test_complete_pairs(qvm, q, expect):
    assert pairs(W.complete_xy_mixer(qvm.qAlloc_many(q), 0.3)) == expect


def test_complete_mixer_covers_every_pair_once(qvm):
    for q in range(2, 18):
        got = pairs(W.complete_xy_mixer(qvm.qAlloc_many(q), 0.1))
        base = got[0][0]
        assert sorted((a - base, b - base) for a, b in got) == [(a, b) for a in range(q) for b in range(a + 1, q)]


def test_mixer_small_cases(qvm):
    q = qvm.qAlloc_many(2)
    for mixer in (W.parity_partition_xy_mixer, W.complete_xy_mixer):
        assert ops(mixer([], 0.5)) == []
        assert ops(mixer(q, 0.4)) == [("ISWAP", [0, 1], [-0.8])]
        assert ops(mixer(q, 1)) == [("ISWAP", [0, 1], [-2.0])]
    assert ops(W.parity_partition_xy_mixer(q[:1], 0.25)) == [("RX", [0], [-0.5])]
    assert ops(W.complete_xy_mixer(q[:1], 0.25)) == []
    assert ops(W.parity_partition_xy_mixer(qlist=q, beta=0.1)) == ops(W.complete_xy_mixer(qlist=q, angle=0.1))
    with pytest.raises(TypeError):
        W.parity_partition_xy_mixer(q[0], 0.1)
    with pytest.raises(TypeError):
        W.complete_xy_mixer(q, "x")


XX = np.kron([[0, 1], [1, 0]], [[0, 1], [1, 0]])
YY = np.kron([[0, -1j], [1j, 0]], [[0, -1j], [1j, 0]])


def pair_unitary(n, a, b, beta):
    """exp(-i beta (X_a X_b + Y_a Y_b) / 2) on n qubits, bit i of the index = qubit i."""
    g = expm(-1j * beta * (XX + YY) / 2)
    full = np.zeros((2 ** n, 2 ** n), complex)
    for col in range(2 ** n):
        ba, bb = (col >> a) & 1, (col >> b) & 1
        for na in (0, 1):
            for nb in (0, 1):
                row = col & ~(1 << a) & ~(1 << b) | (na << a) | (nb << b)
                full[row, col] += g[na * 2 + nb, ba * 2 + bb]
    return full


@pytest.mark.parametrize("mixer", ["parity", "complete"])
@pytest.mark.parametrize("n", [2, 3, 4, 5])
def test_mixers_match_xy_products_and_keep_weight(qvm, mixer, n):
    q = qvm.qAlloc_many(n)
    beta = 0.37
    build = W.parity_partition_xy_mixer if mixer == "parity" else W.complete_xy_mixer
    circ = build(q, beta)
    # the gates carry -2*beta, i.e. exp(+i beta (XX+YY)/2) per pair, in gate order
    u = reduce(lambda acc, p: pair_unitary(n, p[0], p[1], -beta) @ acc, pairs(circ), np.eye(2 ** n))
    rng = np.random.default_rng(n)
    psi = rng.normal(size=2 ** n) + 1j * rng.normal(size=2 ** n)
    psi /= np.linalg.norm(psi)
    qvm.init_state(psi, q)
    probs = qvm.prob_run_dict(vr.QProg() << circ, q)
    assert [probs[format(i, f"0{n}b")] for i in range(2 ** n)] == pytest.approx(np.abs(u @ psi) ** 2, abs=1e-12)
    weight = np.array([bin(i).count("1") for i in range(2 ** n)])
    for w in range(n + 1):
        sub = np.where(weight == w, psi, 0)
        sub /= np.linalg.norm(sub)
        qvm.init_state(sub, q)
        probs = qvm.prob_run_dict(vr.QProg() << circ, q)
        assert sum(p for k, p in probs.items() if k.count("1") == w) == pytest.approx(1, abs=1e-12)


# -- domain-wise builders ------------------------------------------------------------

def test_xy_mixer_domains(qvm):
    q = qvm.qAlloc_many(4)
    a = 0.3
    two = [("ISWAP", [0, 1], [-0.6]), ("ISWAP", [2, 3], [-0.6])]
    assert ops(W.xy_mixer(2)(q, a)) == two
    assert ops(W.xy_mixer([[0, 1], [2, 3]], "CXY")(q, a)) == two
    assert ops(W.xy_mixer([[3, 0, 2]])(q, a)) == [("ISWAP", [3, 0], [-0.6]), ("ISWAP", [0, 2], [-0.6])]
    assert ops(W.xy_mixer(None)(q[:3], a)) == [("RX", [i], [-0.6]) for i in range(3)]
    assert ops(W.xy_mixer(None, "CXY")(q[:3], a)) == []
    assert ops(W.xy_mixer([[-1, 0]])(qlist=q, angle=a)) == [("ISWAP", [3, 0], [-0.6])]
    # under the solver a layer angle beta arrives as -2*beta and the gates carry 4*beta
    assert ops(W.xy_mixer(4)(q, -2 * 0.1)) == [("RX", [i], [0.4]) for i in range(4)]
    assert W.xy_mixer(2).__name__ == "mixer_circuit"


@pytest.mark.parametrize("make", [lambda d: W.xy_mixer(d), lambda d: W.init_d_state(d)])
@pytest.mark.parametrize("domains,n,printed", [(3, 4, True), (-2, 4, False), (-2, 5, True), (2, 5, True)])
def test_count_that_does_not_divide(qvm, capsys, make, domains, n, printed):
    q = qvm.qAlloc_many(n)
    builder = make(domains)
    c = builder(q, 0.2) if builder.__name__ == "mixer_circuit" else builder(q)
    assert len(c) == 0
    assert capsys.readouterr().out == ("error\n" if printed else "")


@pytest.mark.parametrize("domains,mixer_type", [(2, "pxy"), (True, "PXY"), (((0, 1), (2, 3)), "PXY"), (2, None),
                                                ("01", "PXY")])
def test_unknown_forms_give_empty_circuits(qvm, capsys, domains, mixer_type):
    q = qvm.qAlloc_many(4)
    assert len(W.xy_mixer(domains, mixer_type)(q, 0.2)) == 0
    assert capsys.readouterr().out == ""


def test_domain_split_errors(qvm):
    q = qvm.qAlloc_many(4)
    for builder in (lambda: W.xy_mixer(0)(q, 0.1), lambda: W.init_d_state(0)(q)):
        with pytest.raises(ValueError, match="must not be 0"):
            builder()
    with pytest.raises(ValueError):
        W.xy_mixer(2)([], 0.1)
    with pytest.raises(IndexError):
        W.xy_mixer([[0, 4]])(q, 0.1)
    with pytest.raises(IndexError):
        W.init_d_state([[0], [-5]])(q)
    with pytest.raises(TypeError):
        W.xy_mixer([[0, 1], 2])(q, 0.1)
    with pytest.raises(ValueError, match=r"^Invalid Dicke state parameter: k > n$"):
        W.init_d_state([[0, 1]], k=3)(q)
    with pytest.raises(ValueError, match=r"^Apply on at least one qubit\.$"):
        W.init_d_state([[0], []])(q)


def test_init_d_state_states(qvm):
    q = qvm.qAlloc_many(6)
    six = nonzero(qvm.prob_run_dict(vr.QProg() << W.init_d_state([[0, 1, 2], [3, 4, 5]], 2)(q), q))
    assert set(six) == {a + b for a in ("011", "101", "110") for b in ("011", "101", "110")}
    assert all(v == pytest.approx(1 / 9) for v in six.values())
    four = nonzero(qvm.prob_run_dict(vr.QProg() << W.init_d_state(2)(q[:4]), q[:4]))
    assert four == pytest.approx({"0101": 0.25, "0110": 0.25, "1001": 0.25, "1010": 0.25})
    alone = W.init_d_state(None)(q[:3])
    assert ops(alone) == [("X", [i], []) for i in range(3)]
    assert nonzero(qvm.prob_run_dict(vr.QProg() << alone, q[:3])) == pytest.approx({"111": 1})
    # k compared by value: 1.0 and True give W states; compress only changes the gates
    for k in (1.0, True):
        assert ops(W.init_d_state(2, k)(q[:4])) == ops(W.init_d_state(2)(q[:4]))
    loose = W.init_d_state([[5, 1, 3]], 2, compress=False)(q)
    tight = W.init_d_state([[5, 1, 3]], 2)(q)
    assert ops(loose) != ops(tight)
    sub = [q[5], q[1], q[3]]
    assert nonzero(qvm.prob_run_dict(vr.QProg() << loose, sub)) == pytest.approx(
        nonzero(qvm.prob_run_dict(vr.QProg() << tight, sub)))
    assert W.init_d_state(2).__name__ == "init_state_circuit"


def test_builders_read_domains_at_call_time(qvm):
    q = qvm.qAlloc_many(4)
    doms = [[0, 1]]
    mixer, init = W.xy_mixer(doms), W.init_d_state(doms)
    first = (ops(mixer(q, 0.1)), ops(init(q)))
    doms.append([2, 3])
    second = (ops(mixer(q, 0.1)), ops(init(q)))
    assert len(second[0]) == 2 * len(first[0]) and len(second[1]) == 2 * len(first[1])


COPIES = {"copy": copy.copy, "deepcopy": copy.deepcopy,
          **{f"pickle{p}": (lambda o, p=p: pickle.loads(pickle.dumps(o, p))) for p in (0, 2, pickle.HIGHEST_PROTOCOL)}}


@pytest.mark.parametrize("how", COPIES)
def test_builders_show_their_maker_and_copy_with_its_arguments(qvm, how):
    q = qvm.qAlloc_many(4)
    builders = [
        (W.xy_mixer([[0, 1], [2, 3]], "CXY"), "<mixer_circuit of xy_mixer(domains=[[0, 1], [2, 3]], mixer_type='CXY')>",
         lambda b: b(q, 0.3)),
        (W.init_d_state(2, k=2, compress=False), "<init_state_circuit of init_d_state(domains=2, k=2, compress=False)>",
         lambda b: b(q)),
    ]
    for b, text, build in builders:
        twin = COPIES[how](b)
        assert repr(b) == repr(twin) == text
        assert ops(build(twin)) == ops(build(b)) and len(build(b)) > 0


def test_forwarders_and_module_names(qvm, monkeypatch):
    q = qvm.qAlloc_many(5)
    assert ops(W.prepare_dicke_state(q, 2)) == ops(pellory.prepare_dicke_state(q, 2, True))
    assert ops(W.prepare_dicke_state(q_list=q, k=3, compress=False)) == ops(pellory.prepare_dicke_state(q, 3, False))
    assert ops(W.linear_w_state(q, False)) == ops(pellory.linear_w_state(q, False))
    public = sorted(n for n in vars(W) if not n.startswith("_"))
    assert public == sorted(["vr", "combinations", "pellory", "parity_partition_xy_mixer", "complete_xy_mixer",
                             "xy_mixer", "init_d_state", "prepare_dicke_state", "linear_w_state"])
    assert W.pellory is pellory
    # the initial-state builder goes through the forwarders, which look pellory up per call
    calls = []
    monkeypatch.setattr(pellory, "linear_w_state", lambda ql, c: calls.append(("w", len(ql), c)) or vr.QCircuit())
    monkeypatch.setattr(W, "prepare_dicke_state", lambda ql, k, c: calls.append(("d", len(ql), k, c)) or vr.QCircuit())
    W.init_d_state(None, 1, "flag")(q[:2])
    W.init_d_state([[0, 1, 2]], 2, False)(q)
    assert calls == [("w", 1, "flag"), ("w", 1, "flag"), ("d", 3, 2, False)]
    # the mixer builder calls the module's mixers by name, on each domain's qubits
    calls.clear()
    monkeypatch.setattr(W, "parity_partition_xy_mixer", lambda ql, a: calls.append(("p", len(ql), a)) or vr.QCircuit())
    monkeypatch.setattr(W, "complete_xy_mixer", lambda ql, a: calls.append(("c", len(ql), a)) or vr.QCircuit())
    assert vr.QProg().__lshift__(W.xy_mixer([[0, 1], [2, 3, 4]])(q, 0.3)).__str__() == vr.QProg().__str__()
    W.xy_mixer(2, "CXY")(q[:4], "angle")
    assert calls == [("p", 2, 0.3), ("p", 3, 0.3), ("c", 2, "angle"), ("c", 2, "angle")]


@pytest.mark.parametrize("build", [
    lambda q: W.linear_w_state([q[0], q[1], q[0]]),
    lambda q: W.prepare_dicke_state([q[2], q[2]], 2),
    lambda q: W.init_d_state([[0, 1], [1, 2]])(q),  # a qubit in two domains
    lambda q: W.init_d_state([[0], [0]], 1)(q),
    lambda q: W.init_d_state(2, 2)([q[0], q[1], q[2], q[1]]),
    lambda q: W.init_d_state(None)([q[1], q[1]]),
])
def test_initial_states_refuse_a_qubit_listed_twice(qvm, build):
    with pytest.raises(ValueError, match=r"^qubit \d is listed twice$"):
        build(qvm.qAlloc_many(4))

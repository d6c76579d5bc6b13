"""Amplification operator, phase flips, search circuit, iteration formulas and
the adaptive minimum search."""
import copy
import math
import pickle
import re
from functools import reduce

import numpy as np
import pytest

import pyvelqor as vr
from pyvelqor_alg.ZIzivedi import selwin
from refsim import statevector, unitary


def names(c):
    return [(n, list(q), list(cs)) for n, q, cs, _, _ in c.operations()]


def kron_all(ms):
    return reduce(np.kron, ms)


H1 = np.array([[1, 1], [1, -1]]) / np.sqrt(2)


def zero_reflection(n):
    s = np.eye(2 ** n)
    s[0, 0] = -1
    return s


def flip_of(n, marked):
    """Diagonal phase flip of the listed basis indices (qubit 0 = bit 0)."""
    d = np.ones(2 ** n)
    for i in marked:
        d[i] *= -1
    return np.diag(d)


# -- amp_operator ------------------------------------------------------------------

def test_amp_operator_default_pieces_in_order(qvm):
    q = qvm.qAlloc_many(3)
    c = selwin.amp_operator(q)
    a = [q_.addr for q_ in q]
    assert names(c) == (
        [("Z", [a[2]], [])]
        + [("H", [x], []) for x in reversed(a)]
        + [("X", [x], []) for x in a] + [("Z", [a[2]], [a[0], a[1]])] + [("X", [x], []) for x in a]
        + [("H", [x], []) for x in a])
    # Q = U S0 U^+ Sf with U = H^3, Sf = Z on the last qubit.
    u = kron_all([H1] * 3)
    sf = flip_of(3, [i for i in range(8) if i >> 2 & 1])
    assert np.allclose(unitary(c, q), u @ zero_reflection(3) @ u.conj().T @ sf)


def test_amp_operator_matrix_with_builders(qvm):
    q = qvm.qAlloc_many(2)
    calls = []

    def prep(qs):
        calls.append(list(qs))
        c = vr.QCircuit()
        c << vr.RY(qs[0], 0.7) << vr.CNOT(qs[0], qs[1]) << vr.RY(qs[1], 1.3)
        return c

    def flip(qs):
        return vr.CZ(qs[0], qs[1])

    c = selwin.amp_operator(q_input=q, q_flip=q, in_operator=prep, flip_operator=flip)
    assert calls == [q]  # preparation built once, used inverted and plain
    u = unitary(prep(q), q)
    expect = u @ zero_reflection(2) @ u.conj().T @ flip_of(2, [3])
    assert np.allclose(unitary(c, q), expect)


def test_amp_operator_bare_qubit_and_subregisters(qvm):
    q = qvm.qAlloc_many(3)
    a = [x.addr for x in q]
    c = selwin.amp_operator(q[1])
    assert names(c) == [("Z", [a[1]], []), ("H", [a[1]], []), ("X", [a[1]], []), ("Z", [a[1]], []),
                        ("X", [a[1]], []), ("H", [a[1]], [])]
    seen = []

    def flip(qs):
        seen.append(qs)
        c = vr.QCircuit()
        c << vr.Toffoli(qs[0], qs[1], qs[2]) << vr.Z(qs[2]) << vr.Toffoli(qs[0], qs[1], qs[2])
        return c

    c = selwin.amp_operator(q[:2], q, q[:2], None, flip)
    assert names(c)[:3] == [("TOFFOLI", a, []), ("Z", [a[2]], []), ("TOFFOLI", a, [])]
    assert names(c)[3:] == ([("H", [a[1]], []), ("H", [a[0]], []), ("X", [a[0]], []), ("X", [a[1]], []),
                             ("Z", [a[1]], [a[0]]), ("X", [a[0]], []), ("X", [a[1]], []),
                             ("H", [a[0]], []), ("H", [a[1]], [])])
    # a bare q_flip reaches the builder as a one-element list
    selwin.amp_operator(q, q_flip=q[0], flip_operator=lambda qs: (seen.append(qs), vr.Z(qs[0]))[1])
    assert seen[-1] == [q[0]]


def test_amp_operator_defaults_only_for_none(qvm):
    q = qvm.qAlloc_many(2)
    got = []
    # an empty q_flip is used as given, not replaced by the default
    selwin.amp_operator(q, q_flip=[], flip_operator=lambda qs: (got.append(qs), vr.QCircuit())[1])
    assert got == [[]]
    with pytest.raises(IndexError):
        selwin.amp_operator(q, q_flip=[])
    with pytest.raises(IndexError):
        selwin.amp_operator([])
    with pytest.raises(TypeError):
        selwin.amp_operator(q, in_operator=3)


# -- mark_data_reflection ------------------------------------------------------------

@pytest.mark.parametrize("mark,marked", [
    ("101", [5]),
    (["101"], [5]),
    (["101", "001"], [5, 1]),
    (["101", "101"], []),
    ([], []),
    ("x101", [5]),        # only the last n characters are read
    ("1a1", [7]),          # every character but "0" means 1
    (("000", "111"), [0, 7]),
])
def test_mark_data_reflection_matrix(qvm, mark, marked):
    q = qvm.qAlloc_many(3)
    c = selwin.mark_data_reflection(q, mark)
    assert np.allclose(unitary(c, q), flip_of(3, marked))


def test_mark_data_reflection_gates_and_one_qubit(qvm):
    q = qvm.qAlloc_many(3)
    a = [x.addr for x in q]
    c = selwin.mark_data_reflection(qubits=q, mark_data="101")
    block = [("BARRIER", [a[0]], []), ("X", [a[1]], []), ("BARRIER", [a[2]], [])]
    assert names(c) == block + [("Z", [a[2]], [a[0], a[1]])] + block
    assert len(selwin.mark_data_reflection(q, [])) == 0
    one = [q[0]]
    assert np.allclose(unitary(selwin.mark_data_reflection(one, "0"), one), np.diag([-1, 1]))
    assert np.allclose(unitary(selwin.mark_data_reflection(one, "1"), one), np.diag([1, -1]))


class QList(list):
    pass


@pytest.mark.parametrize("qs,tname", [(tuple, "tuple"), (QList, "QList")])
def test_mark_data_reflection_needs_a_plain_list(qvm, qs, tname):
    q = qvm.qAlloc_many(2)
    with pytest.raises(TypeError) as e:
        selwin.mark_data_reflection(qs(q), "01")
    assert str(e.value) == f"Argument 'qubits' has incorrect type (expected list, got {tname})"


def test_mark_data_reflection_bad_strings(qvm):
    q = qvm.qAlloc_many(3)
    with pytest.raises(IndexError):
        selwin.mark_data_reflection(q, "01")
    with pytest.raises(TypeError):
        selwin.mark_data_reflection(q, None)
    with pytest.raises(TypeError):
        selwin.mark_data_reflection(q, [5])
    with pytest.raises(IndexError):
        selwin.mark_data_reflection([], "1")
    with pytest.raises(TypeError):
        selwin.mark_data_reflection(None, "1")
    assert len(selwin.mark_data_reflection(None, [])) == 0


# -- Selwin ---------------------------------------------------------------------

def test_search_marks_two_of_eight(qvm):
    q = qvm.qAlloc_many(3)
    p = qvm.prob_run_dict(selwin.Selwin(mark_data=["101", "001"]).cir(q), q)
    assert p["101"] == pytest.approx(0.5, abs=1e-12)
    assert p["001"] == pytest.approx(0.5, abs=1e-12)
    assert sum(p.values()) == pytest.approx(1.0)


@pytest.mark.parametrize("iternum", [0, 1, 2, 3])
def test_search_circuit_state(qvm, iternum):
    q = qvm.qAlloc_many(3)
    c = selwin.Selwin(mark_data="011").cir(q, iternum=iternum)
    u = kron_all([H1] * 3)
    grover = u @ zero_reflection(3) @ u.conj().T @ flip_of(3, [3])
    start = np.zeros(8)
    start[0] = 1
    expect = np.linalg.matrix_power(grover, iternum) @ u @ start
    assert np.allclose(statevector(c, q), expect)
    prob, _ = selwin.iter_analysis(3, 1, iternum)
    assert abs(expect[3]) ** 2 == pytest.approx(prob)


@pytest.mark.parametrize("iternum,count", [(0, 0), (-2, 0), (1, 1), (2.5, 3), (3, 3)])
def test_search_iteration_count_and_builder_calls(qvm, iternum, count):
    q = qvm.qAlloc_many(2)
    calls = {"prep": 0, "flip": 0, "zero": 0}

    def prep(qs):
        calls["prep"] += 1
        return vr.hadamard_circuit(qs)

    def flip(qs):
        calls["flip"] += 1
        return vr.Z(qs[-1])

    def zero(qs):
        calls["zero"] += 1
        return selwin.mark_data_reflection(list(qs), "00")

    s = selwin.Selwin(prep, flip, zero)
    c = s.cir(q, iternum=iternum)
    amp = selwin.amp_operator(q, q, q, prep, flip, zero)
    assert len(c) == 2 + count * len(amp)
    assert calls == {"prep": 2 + 1, "flip": 1 + 1, "zero": 1 + 1}


def test_selwin_attributes_and_precedence(qvm):
    q = qvm.qAlloc_many(2)
    s = selwin.Selwin()
    assert s.in_operator is vr.hadamard_circuit and s.flip_operator is None
    assert s.u_s is None and s.amplify is None
    flip = lambda qs: vr.Z(qs[0])  # noqa: E731
    both = selwin.Selwin(flip_operator=flip, mark_data="11")
    assert both.flip_operator is flip
    # an empty mark list still replaces the default flip: nothing is marked
    p = qvm.prob_run_dict(selwin.Selwin(mark_data=[]).cir(q), q)
    assert all(v == pytest.approx(0.25) for v in p.values())
    with pytest.raises(ValueError, match="finite"):
        selwin.Selwin().cir(q, iternum=float("inf"))
    # a bare qubit is a one-element register
    assert len(selwin.Selwin().cir(q[0], iternum=1)) == 1 + 6


@pytest.mark.parametrize("how", ["copy", "deepcopy", "pickle0", "pickle5"])
def test_selwin_with_marked_data_copies_and_pickles(qvm, how):
    q = qvm.qAlloc_many(3)
    s = selwin.Selwin(mark_data=["101", "001"])
    assert repr(s.flip_operator) == "<s_f of Selwin(mark_data=['101', '001'])>"
    assert s.flip_operator.__name__ == "s_f"
    twin = {"copy": copy.copy, "deepcopy": copy.deepcopy,
            "pickle0": lambda o: pickle.loads(pickle.dumps(o, 0)),
            "pickle5": lambda o: pickle.loads(pickle.dumps(o, 5))}[how](s)
    assert list(vars(twin)) == list(vars(s)) and repr(twin.flip_operator) == repr(s.flip_operator)
    assert twin.cir(q).operations() == s.cir(q).operations()


def test_selwin_amplify_operator_gets_distinct_qubits(qvm):
    q = qvm.qAlloc_many(3)
    got = []

    def amplify(qs):
        got.append(qs)
        return vr.X(qs[0])

    c = selwin.Selwin(amplify_operator=amplify).cir(q[:2], q_flip=q[1:], q_zero=[q[0]], iternum=2)
    assert len(got) == 1 and sorted(x.addr for x in got[0]) == [x.addr for x in q]
    assert [n for n, *_ in c.operations()] == ["H", "H", "X", "X"]


# -- iteration formulas ----------------------------------------------------------

@pytest.mark.parametrize("q,m,expect", [(3, 2, 1), (2, 1, 1), (4, 1, 3), (10, 1, 25), (3, 8, 0), (6, 3, 3)])
def test_iter_num(q, m, expect):
    r = selwin.iter_num(q, m)
    assert r == expect and type(r) is int
    assert r == math.floor(math.pi * math.sqrt(2 ** q / m) / 4)


def test_iter_num_errors():
    with pytest.raises(ZeroDivisionError):
        selwin.iter_num(3, 0)
    with pytest.raises(ValueError), np.errstate(invalid="ignore"):
        selwin.iter_num(3, -1)


@pytest.mark.parametrize("q,m,k", [(3, 2, 1), (3, 2, 2), (5, 1, 4), (4, 3, 0), (6, 64, 3)])
def test_iter_analysis_closed_form(q, m, k):
    prob, theta = selwin.iter_analysis(q, m, k)
    t = 2 * math.asin(math.sqrt(m / 2 ** q))
    assert theta == pytest.approx(t, abs=1e-15)
    assert prob == pytest.approx(math.sin((2 * k + 1) * t / 2) ** 2, abs=1e-14)


class Width:
    """An integer only through __index__."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v

    def __int__(self):
        return self.v


@pytest.mark.parametrize("q", [np.int32(40), np.int64(64), np.uint64(70), np.array(64), Width(64), np.int64(-1)],
                         ids=["int32", "int64", "uint64", "0-d array", "__index__", "negative"])
def test_iteration_formulas_take_any_index_integer_as_the_hosts(q):
    # 2 ** q in q's own type wraps (to 0 for the first two and the array) or is refused.
    assert selwin.iter_num(q, 3) == selwin.iter_num(int(q), 3) == math.floor(math.pi * math.sqrt(2 ** int(q) / 3) / 4)
    with np.errstate(invalid="ignore"):
        np.testing.assert_equal(selwin.iter_analysis(q, 3, 5), selwin.iter_analysis(int(q), 3, 5))


def test_iteration_formulas_keep_numpy_for_values_that_are_no_index():
    # what operator.index refuses (an array of widths, a float) keeps its own arithmetic
    prob, theta = selwin.iter_analysis(np.array([3, 5]), 2, 1)
    np.testing.assert_allclose(theta, 2 * np.arcsin(np.sqrt(2 / 2.0 ** np.array([3, 5]))), rtol=1e-15)
    assert prob.shape == (2,)
    assert selwin.iter_num(np.float64(10), 1) == selwin.iter_num(10.0, 1) == 25


def test_iter_analysis_edges():
    assert selwin.iter_analysis(3, 2, 1)[0] == pytest.approx(1.0)
    assert selwin.iter_analysis(3, 2, 2)[0] == pytest.approx(0.25, abs=1e-14)
    assert selwin.iter_analysis(3, 0) == (0.0, 0.0)
    with np.errstate(invalid="ignore"):
        assert all(math.isnan(v) for v in selwin.iter_analysis(2, 5))


# -- adaptive minimum search -----------------------------------------------------

def table_search(table, n, init, **run_kw):
    """Search over a table with an oracle that marks the keys below the threshold."""
    calls = {"oracle": [], "init": [], "width": [], "value": []}

    def oracle(qs, thr):
        calls["oracle"].append((len(qs), thr))
        marked = [format(i, f"0{n}b") for i, v in enumerate(table) if v < thr]
        return selwin.mark_data_reflection(list(qs[:n]), marked)

    def prep(qs, thr):
        calls["init"].append((len(qs), thr))
        return vr.hadamard_circuit(qs[:n])

    def width(thr):
        calls["width"].append(thr)
        return 1

    def value(key):
        calls["value"].append(key)
        return table[int(key, 2)]

    s = selwin.SelwinAdaptiveSearch(init, n, prep, oracle)
    res = s.run(n_value_function=width, value_function=value, **run_kw)
    return s, res, calls


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("change", ["random", "increase"])
@pytest.mark.parametrize("table", [
    [5, 3, -2, 7, 0, 4, 9, 1],
    [4, 4, 1, 6, 2, 1, 8, 3, 9, 7, 5, 6, 2, 4, 0, 3],
])
def test_adaptive_search_finds_minimum(seed, change, table):
    np.random.seed(seed)
    vr.set_random_seed(seed)
    n = int(math.log2(len(table)))
    s, (xs, best), calls = table_search(table, n, 100, continue_times=8, rotation_change=change)
    assert best == min(table) and s._current_min == best and s.n_value == 1
    want = [[int(b) for b in reversed(format(i, f"0{n}b"))] for i, v in enumerate(table) if v == best]
    assert sorted(xs) == sorted(want)
    # call-back contract: per search one width call, one oracle call, two init calls, one value call
    searches = len(calls["value"])
    assert len(calls["width"]) == len(calls["oracle"]) == searches
    assert len(calls["init"]) == 2 * searches
    assert all(size == n + 1 for size, _ in calls["oracle"] + calls["init"])


def test_adaptive_search_key_bit_order_and_ties():
    # key "10" (index qubit 1 set) is the only minimum -> [0, 1]
    np.random.seed(4)
    vr.set_random_seed(4)
    _, (xs, best), _ = table_search([3, 2, -1, 2], 2, 5, continue_times=6)
    assert (xs, best) == ([[0, 1]], -1)
    # ties with the threshold are collected, each once
    np.random.seed(5)
    vr.set_random_seed(5)
    _, (xs, best), calls = table_search([0, 0, 0, 0], 2, 0, continue_times=40)
    assert best == 0 and len(calls["value"]) <= 40
    assert sorted(xs) == sorted([[int(b) for b in reversed(k)] for k in set(calls["value"])])
    assert len(set(calls["value"])) == 4  # stops once every key was measured


@pytest.mark.parametrize("n", [2, np.int64(2), np.array(2)])
def test_adaptive_search_stops_once_every_key_was_measured(n):
    np.random.seed(5)
    vr.set_random_seed(5)
    _, _, calls = table_search([0, 0, 0, 0], n, 0, continue_times=400)
    keys = calls["value"]
    assert len(set(keys)) == 4 and keys[-1] not in keys[:-1]


def test_adaptive_search_increase_counts(monkeypatch):
    # with "increase" and n = 4 the counts of one cycle are 1, 1, 1, 2, 3, 4, 4, ...
    counts = []
    real_cir = selwin.Selwin.cir

    def cir(self, q_input=None, q_flip=None, q_zero=None, iternum=1):
        counts.append(iternum)
        return real_cir(self, q_input, q_flip, q_zero, iternum)

    monkeypatch.setattr(selwin.Selwin, "cir", cir)
    s = selwin.SelwinAdaptiveSearch(0, 4)
    s.run(continue_times=8, n_value_function=lambda t: 0, value_function=lambda k: 1,
          rotation_change="increase")
    assert counts == [1, 1, 1, 2, 3, 4, 4, 4]


def test_adaptive_search_output_and_stop_rules(capsys):
    s = selwin.SelwinAdaptiveSearch(0, 2)
    xs, best = s.run(continue_times=0, n_value_function=lambda t: 0, value_function=lambda k: 0,
                     process_show=True)
    out = capsys.readouterr().out.splitlines()
    assert best == 0 and len(xs) == 1
    key = "".join(str(b) for b in reversed(xs[0]))
    assert out == ["======searching 1 ,rotation = 1 ======", f"minimum Key Again:  {key}",
                   "minimum Value No Change:  0", "rotations:  1"]
    # never below the threshold: continue_times searches, nothing collected
    values = []
    s = selwin.SelwinAdaptiveSearch(-5, 3)
    assert s.run(3, lambda t: 0, lambda k: values.append(k) or 1) == ([], -5)
    assert len(values) == 3


def test_adaptive_search_improvement_lines_and_second_run(capsys):
    seq = iter([3, -1, -1, -1, -1, -1])
    s = selwin.SelwinAdaptiveSearch(10, 1)
    xs, best = s.run(2, lambda t: 0, lambda k: next(seq), "increase", True)
    out = capsys.readouterr().out.splitlines()
    assert best == -1 and s._current_min == -1
    assert out[1].startswith("Current minimum Key:  ") and out[2] == "Current minimum Value:  3"
    assert out[3].startswith("======searching 1 ") and out[5] == "Current minimum Value:  -1"
    # the next run starts from the reached threshold
    seen = []
    s.run(1, lambda t: seen.append(t) or 0, lambda k: 5)
    assert seen == [-1]


def test_adaptive_search_one_machine_per_run(monkeypatch):
    made = []

    class Counting(vr.CPUQVM):
        def __init__(self):
            super().__init__()
            self.events = []
            made.append(self)

        def initQVM(self):
            self.events.append("init")
            return super().initQVM()

        def finalize(self):
            self.events.append("fin")
            return super().finalize()

    monkeypatch.setattr(selwin.vr, "CPUQVM", Counting)
    s = selwin.SelwinAdaptiveSearch(0, 2)
    s.run(3, lambda t: 0, lambda k: 1)
    assert len(made) == 1 and made[0].events == ["init", "fin"] * 3


def test_adaptive_search_errors():
    s = selwin.SelwinAdaptiveSearch(0, 2)
    widths = []
    with pytest.raises(NameError, match="Method not recognized"):
        s.run(3, lambda t: widths.append(t) or 2, lambda k: 0, rotation_change="Random")
    assert widths == [0] and s.n_value == 2
    with pytest.raises(TypeError):
        s.run(3, None, lambda k: 0)


@pytest.mark.parametrize("bits,value", [("101", -3), ("011", 3), ("1", -1), ("0", 0), ("11", -1), ("0110", 6)])
def test_bin_to_int(bits, value):
    assert selwin.SelwinAdaptiveSearch._bin_to_int(bits) == value
    assert selwin.SelwinAdaptiveSearch(0, 1)._bin_to_int(bin_value=bits) == value


def test_module_surface():
    assert selwin.vr is vr and selwin.np is np
    for cls in (selwin.Selwin, selwin.SelwinAdaptiveSearch):
        assert cls.__bases__ == (object,)
    s = selwin.SelwinAdaptiveSearch(init_value=1, n_index=3, init_circuit=None, oracle_circuit=None)
    assert (s._current_min, s.n_index, s.n_value, s.init_circuit, s.oracle_circuit) == (1, 3, None, None, None)


def test_search_circuit_too_large_is_refused_before_growing(qvm):
    q = qvm.qAlloc_many(3)
    s = selwin.Selwin(mark_data=["101"])
    for iternum in (10**7, 10**30, 1e300):
        with pytest.raises(MemoryError, match=r"Selwin.cir: \d+ repetitions of an operator of \d+ operations "
                                              r"need about \d+ bytes with the copies a run makes, more than the "
                                              r"\d+ bytes available"):
            s.cir(q, iternum=iternum)
    assert len(s.cir(q, iternum=1.5)) == len(s.cir(q, iternum=2))  # 1.5 passes twice


def test_a_threshold_or_value_that_is_not_a_number_is_refused():
    widths = []
    with pytest.raises(ValueError, match="init_value must be a number, got nan"):
        selwin.SelwinAdaptiveSearch(float("nan"), 2).run(
            n_value_function=lambda t: widths.append(t) or 1, value_function=lambda key: 0)
    assert widths == []  # before the first search
    keys = []

    def value(key):
        keys.append(key)
        return np.float64("nan")

    with pytest.raises(ValueError, match=r"value_function returned nan for the key '([01]{2})', not a number") as e:
        selwin.SelwinAdaptiveSearch(0, 2).run(continue_times=5, n_value_function=lambda t: 1, value_function=value)
    assert keys == [re.search(r"'([01]{2})'", str(e.value)).group(1)]  # the first value ends the run

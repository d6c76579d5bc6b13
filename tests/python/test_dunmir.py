"""Canonical (DUNMIR) and iterative (IDUNMIR) amplitude estimation."""
import copy
import gc
import math
import os
import pickle
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import pyvelqor as vr
from pyvelqor_alg.ZIzivedi import dunmir, selwin
from refsim import unitary

DUNMIR, IDUNMIR = dunmir.DUNMIR, dunmir.IDUNMIR


def ry_prep(*angles):
    """Builder: RY(angles[i]) on qubit i; qubit i reads 1 with probability sin^2(angle/2)."""
    def build(q):
        c = vr.QCircuit()
        for i, t in enumerate(angles):
            c << vr.RY(q[i], t)
        return c
    return build


def worked_example(q):
    c = vr.QCircuit()
    c << vr.RY(q[0], np.pi / 3) << vr.X(q[1]).control(q[0])
    return c


# -- DUNMIR ------------------------------------------------------------------------

def test_worked_example_and_builder_calls():
    calls = []

    def prep(q):
        calls.append(1)
        return worked_example(q)

    d = DUNMIR(prep, 2, [0, 1], 0.01, "11")
    assert d.n_anc == 7
    # y = 21 and y = 107 are equally likely; both give sin^2(21 pi / 128)
    assert d.run() == pytest.approx(0.24294862790338914, abs=1e-12)
    assert len(calls) == 255
    assert d.run() == pytest.approx(0.24294862790338914, abs=1e-12)
    assert d.machine.get_allocate_qubit_num() == 2 * (2 + 7)


@pytest.mark.parametrize("angles,res_index,pattern,a", [
    ((1.1,), -1, "1", math.sin(0.55) ** 2),
    ((0.4, 2.0), 0, "1", math.sin(0.2) ** 2),
    ((0.4, 2.0), -1, "0", math.cos(1.0) ** 2),
    ((0.4, 2.0), [0, 1], "10", math.sin(1.0) ** 2 * math.cos(0.2) ** 2),
    ((0.4, 2.0), [1, 0], "10", math.sin(1.0) ** 2 * math.cos(0.2) ** 2),
    ((0.4, 2.0), [1, 0], "x0", math.sin(1.0) ** 2 * math.cos(0.2) ** 2),
    ((0.9, 0.3, 2.5), [2, 0], "01", math.cos(1.25) ** 2 * math.sin(0.45) ** 2),
])
def test_canonical_estimate_of_known_amplitudes(angles, res_index, pattern, a):
    eps = 2 ** -8
    est = DUNMIR(ry_prep(*angles), len(angles), res_index, eps, pattern).run()
    assert isinstance(est, np.float64)
    assert abs(est - a) <= math.pi * eps  # within one grid step of the phase register


@pytest.mark.parametrize("angles,pattern,a", [((0.0, 0.0), "11", 0.0), ((np.pi, np.pi), "11", 1.0),
                                              ((0.0, np.pi), "10", 1.0)])
def test_canonical_exact_ends(angles, pattern, a):
    assert DUNMIR(ry_prep(*angles), 2, [0, 1], 0.05, pattern).run() == pytest.approx(a, abs=1e-12)


def test_iterate_matrix():
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(3)
    prep = ry_prep(0.7, 1.9, 2.3)
    d = DUNMIR(prep, 3, [2, 0], 0.1, "01")
    a_u = unitary(prep(q), q)
    # targets ascend (q0, q2); "01" asks q2 (last target) for 0 and q0 for 1
    xt = unitary(vr.QCircuit() << vr.X(q[2]), q)
    b = xt @ a_u
    st = np.eye(8)
    for i in range(8):
        if i & 1 and i & 4:
            st[i, i] = -1
    s0 = np.eye(8)
    s0[0, 0] = -1
    expect = -b @ s0 @ b.conj().T @ st
    assert np.allclose(unitary(d._Q_cir(q), q), expect)
    # eigenphases +-2 theta with a = sin^2 theta
    a = np.sum(np.abs((b @ np.eye(8)[:, 0])[[5, 7]]) ** 2)
    ev = np.angle(np.linalg.eigvals(expect))
    assert np.isclose(np.abs(ev), 2 * math.asin(math.sqrt(a)), atol=1e-9).sum() >= 2
    m.finalize()


def test_replaced_iterate_is_used():
    calls = []

    class Mine(DUNMIR):
        def _Q_cir(self, q_operator):
            calls.append(1)
            return DUNMIR._Q_cir(self, q_operator)

    est = Mine(worked_example, 2, [0, 1], 0.05, "11").run()
    assert len(calls) == 2 ** 5 - 1
    assert est == pytest.approx(DUNMIR(worked_example, 2, [0, 1], 0.05, "11").run())


@pytest.mark.parametrize("eps,n_anc", [(0.001, 10), (0.01, 7), (0.25, 2), (0.3, 2), (0.5, 1), (0.9, 1),
                                       (2 ** -14, 14), (np.float32(0.1), 4), (1 / 8, 3)])
def test_phase_register_size(eps, n_anc):
    d = DUNMIR(ry_prep(1.0), 1, epsilon=eps)
    assert d.n_anc == n_anc and d.max_anc_qubits == 14 and isinstance(d.epsilon, float)


@pytest.mark.parametrize("eps", [1, 1.0, 3.5, 0, 0.0, -0.2, float("nan")])
def test_epsilon_without_phase_qubits_is_refused(eps):
    with pytest.raises(ValueError, match=re.escape(f"smaller than 1, got {float(eps)!r}")):
        DUNMIR(ry_prep(1.0), 1, epsilon=eps)


def test_constructor_checks():
    with pytest.raises(ValueError, match="^Require lower epsilon$"):
        DUNMIR(ry_prep(1.0), 1, [0, 0], 2 ** -15, "1")  # epsilon error wins over the length error
    with pytest.raises(ValueError, match="^the length of res_index and target_state not equal$"):
        DUNMIR(ry_prep(1.0), 2, [0, 1], 0.1, "1")
    with pytest.raises(ValueError, match="not equal"):
        DUNMIR(ry_prep(1.0), 2, (0, 1), 0.1, "01")  # a tuple is one entry
    assert DUNMIR(ry_prep(1.0), 1, 0).res_index == [0]
    assert DUNMIR(ry_prep(1.0), 2, (0, 1), 0.1, "1").res_index == [(0, 1)]

    class S(str):
        pass

    for bad, name in ((5, "int"), (S("1"), "S"), (b"1", "bytes")):
        with pytest.raises(TypeError) as e:
            DUNMIR(ry_prep(1.0), 1, target_state=bad)
        assert str(e.value) == f"Argument 'target_state' has incorrect type (expected str, got {name})"
    with pytest.raises(TypeError):
        DUNMIR(ry_prep(1.0), 1, target_state=None)
    with pytest.raises(TypeError):
        DUNMIR(ry_prep(1.0), 1, epsilon="0.1")


def test_run_errors():
    with pytest.raises(IndexError):
        DUNMIR(ry_prep(1.0), 1, 3, 0.1).run()
    with pytest.raises(TypeError):
        DUNMIR(ry_prep(1.0), 1, 0.5, 0.1).run()


def test_destruction_finalizes_the_machine():
    d = DUNMIR(ry_prep(1.0), 1, epsilon=0.1)
    machine = d.machine
    machine.qAlloc_many(1)
    del d
    gc.collect()
    with pytest.raises(RuntimeError):
        machine.qAlloc_many(1)


def test_repeated_runs_agree():
    # 2 register + 10 phase qubits; qubits of earlier runs stay allocated but unused
    d = DUNMIR(ry_prep(0.8, 1.7), 2, -1, 2 ** -10)
    results = [d.run() for _ in range(10)]
    assert len(set(results)) == 1 and abs(results[0] - math.sin(0.85) ** 2) < 4e-3
    assert d.machine.get_allocate_qubit_num() == 10 * 12


# -- IDUNMIR: steps -----------------------------------------------------------------

@pytest.fixture
def iae():
    return IDUNMIR(ry_prep(1.0), 1)


@pytest.mark.parametrize("args,expect", [
    ((0, 0.0, 0.25, True), (0, True)),
    ((0, 0.0, 0.03125, True), (3, True)),
    ((0, 0.125, 0.15625, True), (1, False)),
    ((1, 0.125, 0.15625, False), (1, False)),
])
def test_findnextk(iae, args, expect):
    assert iae._findnextk(*args) == expect
    k, tl, tu, up = args
    assert iae._findnextk(k_i=k, theta_l=tl, theta_u=tu, up=up) == expect


def test_findnextk_errors(iae):
    with pytest.raises(ZeroDivisionError):
        iae._findnextk(0, 0.1, 0.1, True)
    for args, text in [((0, "a", 0.1, True), "theta_l must be a real number, got str"),
                       ((0, 0.1, None, True), "theta_u must be a real number, got NoneType"),
                       ((0, 0.1, 1j, True), "theta_u must be a real number, got a complex number")]:
        with pytest.raises(TypeError, match=f"^{text}$"):
            iae._findnextk(*args)
    with pytest.raises(TypeError, match="^value must be a real number, got NoneType$"):
        iae._chernoff_confint(None, 100, 10)
    # K_max = int(1 / (2 w)) past 64 bits: 2**65 for a width of 2**-66
    with pytest.raises(OverflowError, match=r"^cannot convert float 3\.6893488147419103e\+19 to integer: it does "
                                            r"not fit in 64 bits$"):
        iae._findnextk(0, 0.0, 2 ** -66, True)
    iae.ratio = 1
    with pytest.raises(ValueError, match="^ratio must be larger than 1$"):
        iae._findnextk(0, 0.0, 0.25, True)


# Batches read 1 in round(n sin^2(K theta)) shots, so nothing is sampled and every step of a
# run is the search for the next power; at 1/8, 1/12 and 1/16 turns the search used to step
# through K_max / 4 candidates, hours for K_max in the hundreds of trillions.
SMALL_EPSILON_RUNS = textwrap.dedent("""
    import math
    from pyvelqor_alg.ZIzivedi.dunmir import IDUNMIR

    class Exact(IDUNMIR):
        def __init__(self, a):
            super().__init__(None, 1, 0, 1e-15)
            self.theta = math.asin(math.sqrt(a)) / (2 * math.pi)

        def _measure(self, k, n_round):
            return round(n_round * math.sin(math.pi * (4 * k + 2) * self.theta) ** 2)

    for a in (0.5, 0.25, 0.75, math.sin(math.pi / 8) ** 2, 0.3):
        d = Exact(a)
        print(abs(d.run() - a) < 1e-9, d._findnextk(0, 0.125 - 1e-15, 0.125 + 2e-15, True)[0] > 10**13)
""")


def test_runs_at_the_least_epsilon_finish():
    proc = subprocess.run([sys.executable, "-c", SMALL_EPSILON_RUNS], capture_output=True, text=True, timeout=300)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert proc.stdout.split() == ["True"] * 10


def test_chernoff_confint(iae):
    lo, hi = iae._chernoff_confint(0.5, 100, 10)
    assert lo == pytest.approx(0.32692, abs=1e-5) and hi == pytest.approx(0.67308, abs=1e-5)
    lo, hi = iae._chernoff_confint(0.02, 100, 10)
    assert lo == 0 and type(lo) is int and hi == pytest.approx(0.19308, abs=1e-5)
    lo, hi = iae._chernoff_confint(value=0.99, shots=100, max_rounds=10)
    assert hi == 1 and type(hi) is int and lo == pytest.approx(0.81692, abs=1e-5)
    eps = math.sqrt(math.log(400) / 200)
    assert iae._chernoff_confint(eps, 100, 10)[0] == pytest.approx(0.0, abs=1e-15)


def test_measure_counts(iae):
    vr.set_random_seed(7)
    n = 4000
    for k in (0, 1, 3):
        m = iae._measure(k, n)
        assert abs(m / n - math.sin((2 * k + 1) * 0.5) ** 2) < 0.04
    never = IDUNMIR(ry_prep(0.0), 1)
    assert never._measure(0, 50) == 0
    with pytest.raises(TypeError):
        iae._measure(1.0, 10)


def test_measure_draws_without_measurement(iae, capsys):
    iae.draw = True
    iae._measure(1, 5)
    out = capsys.readouterr().out
    assert "RY" in out and "M" not in out.replace("RY", "")


# -- IDUNMIR: constructor and run -----------------------------------------------------

def test_constructor_values():
    d = IDUNMIR(ry_prep(1.0), 1)
    assert (d.alpha, d.method, d.ratio, d.machine_type, d.n_sum, d.a_l, d.a_u, d.draw) == \
        (0.05, "cher", 2.0, "CPU", 0, 0, 0, False)
    assert d.N_max == pytest.approx(618.48, abs=0.01)
    assert IDUNMIR(ry_prep(1.0), 1, epsilon=0.01).N_max == pytest.approx(574.45, abs=0.01)
    assert len(d.qlist) == len(d.clist) == 1
    with pytest.raises(TypeError):
        IDUNMIR(ry_prep(1.0), 1, epsilon=None)
    for bad, shown in ((0, "0.0"), (-0.0, "-0.0"), (-1, "-1.0"), (-1e-300, "-1e-300"), (float("nan"), "nan")):
        with pytest.raises(ValueError, match=r"^epsilon must be a positive number \(0 divides by zero\), got %s$" % shown):
            IDUNMIR(ry_prep(1.0), 1, epsilon=bad)


class HalfOnes(IDUNMIR):
    """Power 0 throughout, every batch reading 1 in half its shots; nothing is sampled."""

    def _findnextk(self, k_i, theta_l, theta_u, up):
        return k_i, up

    def _measure(self, k, n_round):
        return n_round // 2


def n_max(eps, alpha=0.05, ratio=2.0):
    with np.errstate(all="ignore"):
        return 32 / (1 - 2 * np.sin(np.pi / 14)) ** 2 * np.log(2 / alpha * np.log(np.pi / 4 / eps) / np.log(ratio))


# The edges of the epsilons a run works with (alpha 0.05, ratio 2): from 1e-15 on (below it
# the next power would be sought past 2**51), n_max turns negative above about 0.7709 and
# only from pi/4 on does the run take no batch.
WORKING = [1e-15, 1e-3, 0.7709218044571501, math.pi / 4, 1e308]
TOO_SMALL = [5e-324, 1e-300, 4.148584615775599e-20, math.nextafter(1e-15, 0)]
UNCOUNTED = [0.7709218044571502, 0.78, math.nextafter(math.pi / 4, 0), math.inf]


def refusal(eps):
    if eps in TOO_SMALL:
        return f"epsilon {eps!r} is below 1e-15: a run would search powers past what a double counts exactly"
    return f"epsilon {eps!r} gives a run no finite whole number of rounds and shots"


@pytest.mark.parametrize("eps", TOO_SMALL + UNCOUNTED)
def test_epsilon_a_run_cannot_work_with_is_refused_at_construction_and_by_the_run(eps):
    with pytest.raises(ValueError) as e:
        HalfOnes(None, 1, 0, eps)
    assert str(e.value) == refusal(eps)
    # the same epsilon set after construction (with the N_max it would have had)
    d = HalfOnes(None, 1, 0, 0.01)
    d.epsilon, d.N_max = eps, n_max(eps)
    with pytest.raises(ValueError) as e:
        d.run()
    assert str(e.value) == refusal(eps) and d.n_sum == 0


def test_settings_set_after_construction_are_checked_by_the_run():
    for eps in WORKING:
        assert 0 <= HalfOnes(None, 1, 0, eps).run() <= 1
    d = HalfOnes(None, 1, 0, 0.01)
    d.epsilon = 0
    with pytest.raises(ValueError, match=r"^epsilon must be a positive number \(0 divides by zero\), got 0.0$"):
        d.run()
    # refused at construction only through its own N_max: a run on the earlier one counts
    d.epsilon = 0.78
    assert 0 <= d.run() <= 1
    for alpha in (0, -0.5, 1000, math.nan):
        d = HalfOnes(None, 1, 0, 0.01)
        d.alpha = alpha
        with pytest.raises(ValueError) as e:
            d.run()
        assert str(e.value) == f"alpha {float(alpha)!r} gives a run no finite whole number of rounds and shots"
        assert d.n_sum == 0


class Recorder(IDUNMIR):
    """Samples exact binomial-free counts round(n p_k) and records every step."""

    def __init__(self, a, *args, **kw):
        super().__init__(ry_prep(2 * math.asin(math.sqrt(a))), 1, *args, **kw)
        self.theta = math.asin(math.sqrt(a))
        self.batches, self.intervals = [], []

    def _measure(self, k, n_round):
        m = round(n_round * math.sin((2 * k + 1) * self.theta) ** 2)
        self.batches.append((k, n_round, m))
        return m

    def _chernoff_confint(self, value, shots, max_rounds):
        self.intervals.append((value, shots, max_rounds))
        return super()._chernoff_confint(value, shots, max_rounds)


@pytest.mark.parametrize("a", [0.05, 0.3, 0.5, 0.77])
def test_rate_and_shots_behind_it(a):
    r = Recorder(a)
    r.run()
    pooled_m = pooled_n = 0
    prev = 0
    for (k, n, m), (value, shots, rounds) in zip(r.batches, r.intervals):
        if k == prev:
            pooled_m, pooled_n = pooled_m + m, pooled_n + n
        else:  # a new power starts the pool with its own batch
            pooled_m, pooled_n = m, n
        prev = k
        assert shots == pooled_n and value == pytest.approx(pooled_m / pooled_n) and rounds == 9
    assert r.n_sum == sum(n for _, n, _ in r.batches)
    # a second run on the same object rates its first batch by that batch's shots alone
    first = len(r.intervals)
    r.run()
    assert r.intervals[first][1] == r.batches[first][1]


@pytest.mark.parametrize("a", [0.02, 0.2, 0.5, 0.85])
def test_iterative_estimate_coverage(a):
    eps = 0.01
    hits = 0
    runs = 16
    for seed in range(runs):
        vr.set_random_seed(seed)
        d = IDUNMIR(ry_prep(2 * math.asin(math.sqrt(a))), 1, -1, eps)
        est = d.run()
        assert d.a_l <= est <= d.a_u and est == pytest.approx((d.a_l + d.a_u) / 2)
        if d.a_l <= a <= d.a_u:
            hits += 1
            assert abs(est - a) <= eps
    assert hits >= runs - 1  # confidence 0.95 per run


def test_interval_on_a_turn_boundary_stays_put():
    # second half turn, the rate's lower bound clipped to 0: theta_u = (turns + 1) / K is a
    # whole number of turns, and repeating the power must not push it a turn further
    class Fixed(IDUNMIR):
        def _findnextk(self, k_i, theta_l, theta_u, up):
            return 10, False

        def _measure(self, k, n_round):
            return 0

        def _chernoff_confint(self, value, shots, max_rounds):
            return 0, 0.5

    d = Fixed(ry_prep(1.0), 1, -1, 0.001)
    d.run()
    assert d.a_l == pytest.approx(math.sin(2 * math.pi * 5.75 / 42) ** 2)
    assert d.a_u == pytest.approx(math.sin(2 * math.pi * 6 / 42) ** 2)


def test_measured_qubit_not_last_is_the_flipped_one():
    # qubit 0 is estimated while the last qubit carries an unrelated state
    a = math.sin(0.6) ** 2
    ests = []
    for seed in range(4):
        vr.set_random_seed(seed)
        d = IDUNMIR(ry_prep(1.2, 2.9, 0.4), 3, 0, 0.01)
        ests.append(d.run())
    assert abs(np.median(ests) - a) < 0.01
    # the amplification operator of _measure flips the phase on the measured qubit
    seen = []
    real = selwin.amp_operator

    def spy(**kw):
        seen.append(kw)
        return real(**kw)

    d = IDUNMIR(ry_prep(1.2, 2.9), 2, 0)
    dunmir.selwin.amp_operator = spy
    try:
        d._measure(1, 3)
    finally:
        dunmir.selwin.amp_operator = real
    assert [q.addr for q in seen[0]["q_flip"]] == [d.qlist[0].addr]


def test_run_edge_paths(capsys):
    d = IDUNMIR(ry_prep(1.0), 1, -1, 0.8)  # at least pi/4: no iteration
    assert d.run() == 0.5 and (d.a_l, d.a_u) == (0.0, 1.0) and d.n_sum == 0
    d = IDUNMIR(ry_prep(1.0), 1, -1, 0.05)
    d.draw = True
    d.run()
    first = capsys.readouterr().out
    assert first.count("RY") >= 1 and d.draw is False
    d.method = "clop"
    before = d.n_sum
    d.run()
    out = capsys.readouterr().out.splitlines()
    assert out == ["未完成"]
    assert d.n_sum - before <= 20  # one shot per batch
    d.ratio = 1.0
    with pytest.raises(ValueError, match="ratio must be larger than 1"):
        d.run()


def test_iterative_keeps_its_qubits_and_finalizes():
    d = IDUNMIR(ry_prep(0.5, 1.0), 2)
    vr.set_random_seed(1)
    d.run()
    d.run()
    assert d.machine.get_allocate_qubit_num() == 2
    machine = d.machine
    del d
    gc.collect()
    with pytest.raises(RuntimeError):
        machine.qAlloc_many(1)


# -- copies ----------------------------------------------------------------------------

class Prep:
    """A state preparation that pickles (by its class) and deep-copies."""

    def __init__(self, *angles):
        self.angles = angles

    def __call__(self, q):
        return ry_prep(*self.angles)(q)


COPIES = {"copy": copy.copy, "deepcopy": copy.deepcopy,
          **{f"pickle{p}": (lambda o, p=p: pickle.loads(pickle.dumps(o, p))) for p in (0, 2, pickle.HIGHEST_PROTOCOL)}}


def seeded_run(o):
    vr.set_random_seed(5)
    return o.run()


@pytest.mark.parametrize("how", COPIES)
@pytest.mark.parametrize("make", [lambda: DUNMIR(Prep(0.8, 1.7), 2, [1, 0], 2 ** -5, "10"),
                                  lambda: IDUNMIR(Prep(0.5, 1.2), 2, 0, 0.01)], ids=["DUNMIR", "IDUNMIR"])
def test_copies_run_on_a_machine_of_their_own(make, how):
    o = make()
    o.machine._set_engine_options(fusion=False)
    seeded_run(o)  # a run before the copy: its allocations and counters are copied too
    twin = COPIES[how](o)
    assert type(twin) is type(o) and list(vars(twin)) == list(vars(o))
    assert twin.machine is not o.machine and twin.machine._engine_options() == o.machine._engine_options()
    assert twin.machine.get_allocate_qubit_num() == o.machine.get_allocate_qubit_num()
    prep = twin.operator if isinstance(o, DUNMIR) else twin.operatorA
    assert (prep is (o.operator if isinstance(o, DUNMIR) else o.operatorA)) == (how == "copy")
    if isinstance(o, IDUNMIR):
        assert [q.addr for q in twin.qlist] == [q.addr for q in o.qlist] and twin.n_sum == o.n_sum
        assert all(a != b for a, b in zip(twin.qlist + twin.clist, o.qlist + o.clist))  # the copy's own
    first = seeded_run(o)
    assert seeded_run(twin) == first
    del twin
    gc.collect()
    assert seeded_run(o) == first  # the original keeps its machine
    twin = COPIES[how](o)
    del o
    gc.collect()
    assert seeded_run(twin) == first


def test_copies_keep_released_qubits_released_and_refuse_other_machines():
    d = IDUNMIR(Prep(0.5), 1)
    d.machine.finalize()
    twin = copy.deepcopy(d)
    with pytest.raises(RuntimeError, match="^qubit 0 was released by its machine"):
        twin.run()
    with pytest.raises(RuntimeError, match="^the machine is not initialized"):
        twin.machine.qAlloc_many(1)
    machine, d.machine = d.machine, vr.Nimbrel()
    for how in COPIES.values():
        with pytest.raises(TypeError, match="^cannot copy this IDUNMIR object: its machine is a Nimbrel, and a copy "
                                            "gets a CPUQVM of its own$"):
            how(d)
    d.machine = machine
    with pytest.raises(ValueError, match="^this saved IDUNMIR state is damaged$"):
        IDUNMIR.__new__(IDUNMIR).__setstate__(({}, None))
    # a lambda cannot be pickled: the host's own error
    with pytest.raises((pickle.PicklingError, AttributeError), match="lambda"):
        pickle.dumps(DUNMIR(lambda q: vr.RY(q[0], 0.7), 1, [0], 0.01, "1"))


def test_collected_copies_leave_the_original_running_and_print_nothing():
    code = textwrap.dedent("""
        import copy, gc, pickle, pyvelqor as vr
        from pyvelqor_alg.ZIzivedi import dunmir
        from pyvelqor_alg.BRINDLE import brindle
        d = dunmir.DUNMIR(lambda q: vr.RY(q[0], .7), 1, [0], .01, "1")
        i = dunmir.IDUNMIR(lambda q: vr.RY(q[0], .7), 1, 0, .01)
        qm = brindle._QMachine(5, 5)
        for o in (d, i, qm):
            for how in (copy.copy, copy.deepcopy):
                k = how(o); del k; gc.collect()
        pickle.loads(pickle.dumps(qm)); gc.collect()
        print(round(d.run(), 6), 0 <= i.run() <= 1, len(qm.machine.prob_run_dict(vr.QProg(), qm.q_list)))
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, env=env)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert proc.stdout.split() == [str(round(DUNMIR(ry_prep(0.7), 1, [0], .01, "1").run(), 6)), "True", "32"]


def test_module_surface():
    assert dunmir.selwin is selwin and dunmir.pi == np.pi and dunmir.np is np
    assert dunmir.vr is vr.pyVelqor
    assert DUNMIR.__bases__ == (object,) and IDUNMIR.__bases__ == (object,)


def test_printed_program_too_large_for_memory_is_refused():
    # IDUNMIR(epsilon=1e-12) reaches powers in the billions; a program to print is written out
    d = IDUNMIR(ry_prep(1.0), 1, -1, 1e-12)
    d.draw = True
    with pytest.raises(MemoryError, match=r"IDUNMIR._measure: 10000000000 repetitions of an operator of \d+ "
                                          r"operations need about \d+ bytes"):
        d._measure(10**10, 10)


def test_long_powers_run_without_copies_and_stop_on_ctrl_c():
    import os
    import signal
    import threading
    d = IDUNMIR(ry_prep(1.0), 1, -1, 1e-12)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            d._measure(10**10, 10)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 5
    assert d._measure(3, 10) in range(11)


@pytest.mark.parametrize("k", [1, 5, 700])
def test_powers_sample_as_the_written_out_program(k, capsys):
    d = IDUNMIR(ry_prep(0.7, 1.1), 2, 0, 0.01)
    vr.set_random_seed(11)
    streamed = d._measure(k, 4000)
    d.draw = True  # the program is written out to be printed
    vr.set_random_seed(11)
    assert d._measure(k, 4000) == streamed
    p = math.sin((2 * k + 1) * 0.35) ** 2  # qubit 0 is the one measured
    assert abs(streamed / 4000 - p) < 5 * math.sqrt(p * (1 - p) / 4000) + 1e-9

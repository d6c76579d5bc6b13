"""Property-based tests: random circuits against refsim, random bad inputs never crash.

Examples are derandomized under CI (the CI environment variable set) and kept few, so
the module runs in seconds; run with HYPOTHESIS_PROFILE=deep for a longer search.
"""
import os

import numpy as np
import pytest
import sympy as sp
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import pyvelqor as vr
import refsim
from pyvelqor_alg.CASTREL import castrel, hollin
from pyvelqor_alg.ZIzivedi import dunmir

settings.register_profile("default", max_examples=40, deadline=None, database=None,
                          suppress_health_check=[HealthCheck.too_slow])
settings.register_profile("ci", parent=settings.get_profile("default"), derandomize=True)
settings.register_profile("deep", parent=settings.get_profile("default"), max_examples=3000)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "ci" if os.environ.get("CI") else "default"))

ONE = ["H", "X", "Y", "Z", "S", "T", "I", "RX", "RY", "RZ", "U1", "U2", "U3"]
TWO = ["CNOT", "CZ", "CR", "SWAP", "ISWAP"]
N_PARAMS = {"RX": 1, "RY": 1, "RZ": 1, "U1": 1, "U2": 2, "U3": 3, "CR": 1, "ISWAP": 1}
BUILD = {"ISWAP": vr.iSWAP, "TOFFOLI": vr.Toffoli}

angles = st.floats(-10, 10, allow_nan=False)


def _qft_matrix(m):
    dim = 2**m
    r = np.arange(dim)
    return np.exp(2j * np.pi * np.outer(r, r) / dim) / np.sqrt(dim)


@st.composite
def steps(draw, n):
    """One step: (kind, targets, params or data, controls, dagger)."""
    qs = list(range(n))
    kinds = ["one", "one", "oracle", "qft"] + (["two"] if n >= 2 else []) + (["toffoli"] if n >= 3 else []) \
        + (["adder"] if n >= 3 else [])
    kind = draw(st.sampled_from(kinds))
    perm = draw(st.permutations(qs))
    if kind == "one":
        name = draw(st.sampled_from(ONE))
        targets, data = perm[:1], [draw(angles) for _ in range(N_PARAMS.get(name, 0))]
    elif kind == "two":
        name = draw(st.sampled_from(TWO))
        targets, data = perm[:2], [draw(angles) for _ in range(N_PARAMS.get(name, 0))]
    elif kind == "toffoli":
        name, targets, data = "TOFFOLI", perm[:3], []
    elif kind == "oracle":
        k = draw(st.integers(1, min(3, n)))
        seed = draw(st.integers(0, 2**32 - 1))
        rng = np.random.default_rng(seed)
        a = rng.normal(size=(2**k, 2**k)) + 1j * rng.normal(size=(2**k, 2**k))
        u, r = np.linalg.qr(a)
        name, targets, data = "ORACLE", perm[:k], u * (np.diag(r) / np.abs(np.diag(r)))
    elif kind == "qft":
        name, targets, data = "QFT", perm[:draw(st.integers(1, n))], []
    else:
        m = draw(st.integers(1, (n - 1) // 2))
        carry = 2 * m + 2 <= n and draw(st.booleans())
        name, targets, data = ("QADDER" if carry else "QADDER_NC"), perm[:2 * m + 1 + carry], []
    rest = [q for q in qs if q not in targets]
    controls = draw(st.lists(st.sampled_from(rest), unique=True, max_size=2)) if rest else []
    return name, list(targets), data, controls, draw(st.booleans())


def build(step, q):
    name, t, data, controls, dagger = step
    if name == "ORACLE":
        g = vr.QOracle([q[i] for i in t], data)
    elif name == "QFT":
        g = vr.QFT([q[i] for i in t])
    elif name in ("QADDER", "QADDER_NC"):
        m = (len(t) - (2 if name == "QADDER" else 1)) // 2
        a, b, w = [q[i] for i in t[:m]], [q[i] for i in t[m:2 * m]], q[t[2 * m]]
        g = vr.QAdder(a, b, w, q[t[-1]]) if name == "QADDER" else vr.QAdderIgnoreCarry(a, b, w)
    else:
        g = BUILD.get(name, getattr(vr, name, None))(*[q[i] for i in t], *data)
    if dagger:
        g = g.dagger()
    if controls:
        g = g.control([q[i] for i in controls])
    return g


def reference(step, state):
    name, t, data, controls, dagger = step
    if name in ("QADDER", "QADDER_NC"):
        return refsim._add_perm(state, (name, t, controls, [], dagger), {i: i for i in range(64)})
    if name == "ORACLE":
        m = data
    elif name == "QFT":
        m = _qft_matrix(len(t))
    else:
        m = refsim.gate_matrix(name, data)
    if dagger:
        m = m.conj().T
    return refsim.apply(state, m, t, controls)


@st.composite
def programs(draw):
    n = draw(st.integers(1, 5))
    body = draw(st.lists(steps(n), max_size=12))
    init = None
    if draw(st.booleans()):
        sub = draw(st.lists(st.integers(0, n - 1), unique=True, min_size=1, max_size=n))
        v = np.array(draw(st.lists(st.complex_numbers(max_magnitude=1, allow_nan=False, allow_infinity=False),
                                   min_size=2**len(sub), max_size=2**len(sub))))
        if np.linalg.norm(v) > 1e-3:
            init = (sub, v / np.linalg.norm(v))
    group = draw(st.integers(0, len(body)))  # steps from here on form a sub-circuit, daggered or not
    return n, body, init, group, draw(st.booleans()), draw(st.booleans())


@given(programs())
def test_random_programs_match_refsim(program):
    n, body, init, group, sub_dagger, fusion = program
    m = vr.CPUQVM()
    m.init_qvm()
    m._set_engine_options(fusion=fusion, min_fused_qubits=0)
    try:
        q = m.qAlloc_many(n)
        state = np.zeros(2**n, complex)
        state[0] = 1
        if init:
            sub, v = init
            m.init_state(v, [q[i] for i in sub])
            state = np.zeros(2**n, complex)
            for r, a in enumerate(v):
                state[sum(((r >> j) & 1) << i for j, i in enumerate(sub))] = a
        start = np.abs(state) ** 2
        prog = vr.QProg()
        for s in body[:group]:
            prog << build(s, q)
            state = reference(s, state)
        tail = vr.QCircuit()
        for s in body[group:]:
            tail << build(s, q)
        if sub_dagger:
            prog << tail.dagger()
            for s in reversed(body[group:]):
                state = reference((s[0], s[1], s[2], s[3], not s[4]), state)
        else:
            prog << tail
            for s in body[group:]:
                state = reference(s, state)
        got = m.prob_run_dict(prog, q)
        want = np.abs(state) ** 2
        assert len(got) == 2**n
        assert np.allclose(list(got.values()), want, atol=1e-9)
        # a circuit followed by its inverse brings back the start state
        back = m.prob_run_dict(vr.QProg() << tail << tail.dagger(), q)
        assert np.allclose(list(back.values()), start, atol=1e-9)
    finally:
        m.finalize()


# ---------------------------------------------------------------- bad inputs

junk = st.recursive(
    st.one_of(st.none(), st.booleans(), st.integers(), st.integers(-2**80, 2**80),
              st.sampled_from([2**63, -2**63 - 1, 10**400, 2**50 + 1]),
              st.floats(), st.complex_numbers(), st.text(max_size=5), st.binary(max_size=5),
              st.sampled_from([object(), sp.nan, sp.oo, sp.Symbol("x"), np.float64("nan"), np.int64(-1),
                               np.zeros((2, 3)), np.array([np.nan, 1.0])])),
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.tuples(inner, inner),
                            st.dictionaries(st.one_of(st.text(max_size=3), st.integers()), inner, max_size=3)),
    max_leaves=6)

# IndexError: positions beyond a qubit list (xy_mixer domains) raise the host's index error;
# IDUNMIR._findnextk divides by an empty angle interval and reads floats as the host does
# (OverflowError for an integer past the float range).
ALLOWED = (TypeError, ValueError, MemoryError, IndexError, ZeroDivisionError, OverflowError)


def _small(x):
    """Leaves out valid counts large enough to allocate millions of handles."""
    return None if isinstance(x, int) and 1000 < x <= 2**24 else x


def _few_rows(x):
    """Leaves out valid row counts whose tables would take gigabytes (larger ones are refused)."""
    return None if isinstance(x, int) and 1000 < x <= 2**40 else x


def _few_layers(x):
    """Leaves out valid layer counts that would optimize for a long time."""
    return None if isinstance(x, int) and 8 < x < 2**31 else x


def _calls():
    """Named callables of one or two junk arguments, on a fresh machine."""
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(3)
    c = m.cAlloc_many(2)
    prog = vr.QProg() << vr.H(q[0]) << vr.measure_all(q[:2], c)
    nim = vr.Nimbrel()
    nim.init_qvm("k")
    nim.set_nimbrel_api("local")
    nim.qAlloc_many(2)
    solver = castrel.CASTREL(2 * sp.Symbol("x0") * sp.Symbol("x1") + 1)
    estimator = dunmir.IDUNMIR(lambda qs: vr.QCircuit() << vr.H(qs[0]), 1, 0, 0.01)
    return m, [
        ("qAlloc_many", lambda x, y: m.qAlloc_many(_small(x))),
        ("cAlloc_many", lambda x, y: m.cAlloc_many(_small(x))),
        ("init_state", lambda x, y: m.init_state(x, y)),
        ("init_state qubits", lambda x, y: m.init_state([1, 0], x)),
        ("prob_run_dict", lambda x, y: m.prob_run_dict(x, y)),
        ("prob_run_dict qubits", lambda x, y: m.prob_run_dict(prog, x, y)),
        ("run_with_configuration", lambda x, y: m.run_with_configuration(prog, x, y)),
        ("run_with_configuration shots", lambda x, y: m.run_with_configuration(prog, c, x)),
        ("directly_run", lambda x, y: m.directly_run(x)),
        ("H", lambda x, y: vr.H(x)),
        ("RX", lambda x, y: vr.RX(q[0], x)),
        ("U3", lambda x, y: vr.U3(q[0], 0.1, x, y)),
        ("CNOT", lambda x, y: vr.CNOT(x, y)),
        ("CR", lambda x, y: vr.CR(q[0], q[1], x)),
        ("iSWAP", lambda x, y: vr.iSWAP(q[0], x, y)),
        ("SWAP", lambda x, y: vr.SWAP(x, y)),
        ("QOracle", lambda x, y: vr.QOracle(x, y)),
        ("QOracle matrix", lambda x, y: vr.QOracle([q[0]], x)),
        ("QFT", lambda x, y: vr.QFT(x)),
        ("QAdder", lambda x, y: vr.QAdder(x, y, q[2], q[1])),
        ("bind_nonnegative_data", lambda x, y: vr.bind_nonnegative_data(x, q)),
        ("Measure", lambda x, y: vr.Measure(x, y)),
        ("measure_all", lambda x, y: vr.measure_all(x, y)),
        ("control", lambda x, y: vr.X(q[0]).control(x)),
        ("QProg", lambda x, y: vr.QProg(x)),
        ("QCircuit <<", lambda x, y: vr.QCircuit() << x),
        ("PauliOperator", lambda x, y: vr.PauliOperator(x)),
        ("PauliOperator term", lambda x, y: vr.PauliOperator(x, y)),
        ("PauliOperator arithmetic", lambda x, y: vr.PauliOperator("Z0", 1.0) * x + y),
        ("PauliOperator.remapQubitIndex", lambda x, y: vr.PauliOperator("Z0", 1.0).remapQubitIndex(x)),
        ("apply_QGate", lambda x, y: vr.apply_QGate(q, x)),
        ("init_quantum_machine", lambda x, y: vr.init_quantum_machine(x)),
        ("destroy_quantum_machine", lambda x, y: vr.destroy_quantum_machine(x)),
        ("set_random_seed", lambda x, y: vr.set_random_seed(x)),
        ("Nimbrel.init_qvm", lambda x, y: vr.Nimbrel().init_qvm(x)),
        ("full_amplitude_pmeasure", lambda x, y: nim.full_amplitude_pmeasure(vr.QProg(), x, y)),
        ("CASTREL", lambda x, y: castrel.CASTREL(x, y)),
        ("run_castrel_circuit", lambda x, y: solver.run_castrel_circuit(x, y)),
        ("run_castrel_circuit shots", lambda x, y: solver.run_castrel_circuit([0.1], [0.2], x)),
        ("CASTREL.run layer",
         lambda x, y: castrel.CASTREL(vr.PauliOperator("Z0", 1.0)).run(layer=_few_layers(x), initial_para=y)),
        ("xy_mixer", lambda x, y: castrel.xy_mixer(x, y)(q, 0.1)),
        ("xy_mixer angle", lambda x, y: castrel.xy_mixer(None)(q, x)),
        ("hollin._check_bounds", lambda x, y: hollin._check_bounds(_few_rows(x), y)),
        ("IDUNMIR._findnextk", lambda x, y: dunmir.IDUNMIR._findnextk(estimator, 0, x, y, True)),
        ("IDUNMIR._chernoff_confint", lambda x, y: dunmir.IDUNMIR._chernoff_confint(estimator, x, 100, 10)),
    ]


_MACHINE, CALLS = _calls()


@pytest.mark.parametrize("name,call", CALLS, ids=[n for n, _ in CALLS])
@settings(max_examples=300 if os.environ.get("HYPOTHESIS_PROFILE") == "deep" else 15)
@given(x=junk, y=junk)
def test_bad_inputs_raise_clear_errors(name, call, x, y):
    try:
        with np.errstate(all="ignore"):
            call(x, y)
    except ALLOWED as e:
        msg = str(e)
        assert msg and "Unable to cast" not in msg and "C++ type" not in msg, (name, repr(e))
        assert "incompatible function arguments" not in msg, (name, repr(e))
    except Exception as e:  # noqa: BLE001
        # the SDK must not leak other exception types (SymPy's own errors are the problem's)
        if name not in ("CASTREL", "CASTREL.run layer") and not type(e).__module__.startswith("sympy"):
            raise

"""The simulator's fused and specialised paths against the plain path and the
NumPy reference, on random circuits, diagonal runs, high targets and states
large enough for the threaded and tiled paths."""
import os
import subprocess
import sys

import numpy as np
import pytest

import pyvelqor as vr
from pyvelqor import pyVelqor as _pv
from refsim import statevector


@pytest.fixture
def fusion():
    """Sets fusion on or off for one test and restores it afterwards."""
    was = _pv._set_fusion(True)
    yield _pv._set_fusion
    _pv._set_fusion(was)


def random_circuit(q, rng, depth):
    """Rotations, controlled gates, swaps, diagonal runs (CNOT-RZ-CNOT, CR, CZ,
    controlled phases) and gates on the highest qubits."""
    n = len(q)
    c = vr.QCircuit()
    for _ in range(depth):
        k = int(rng.integers(0, 12))
        a, b, d = (int(x) for x in rng.choice(n, 3, replace=False))
        t = float(rng.uniform(-3, 3))
        if k == 0:
            c << vr.H(q[a]) << vr.RX(q[b], t)
        elif k == 1:
            c << vr.U3(q[n - 1], t, 0.4, -1.2) << vr.RY(q[n - 2], t)
        elif k == 2:
            c << vr.RZ(q[a], t) << vr.Y(q[a]) << vr.S(q[a]).dagger()
        elif k == 3:
            c << vr.CNOT(q[a], q[b])
        elif k == 4:
            c << vr.RY(q[a], t).control([q[b], q[d]])
        elif k == 5:
            c << vr.SWAP(q[a], q[b])
        elif k == 6:
            c << vr.iSWAP(q[a], q[b], t)
        elif k == 7:
            c << vr.Toffoli(q[a], q[b], q[d])
        elif k == 8:   # a long diagonal run
            for _ in range(6):
                x, y, z = (int(v) for v in rng.choice(n, 3, replace=False))
                w = float(rng.uniform(-3, 3))
                c << vr.CNOT(q[x], q[y]) << vr.RZ(q[y], w) << vr.CNOT(q[x], q[y])
                c << vr.CR(q[x], q[z], w) << vr.CZ(q[y], q[z]) << vr.T(q[z]).control(q[x])
                c << vr.U1(q[x], w) << vr.RZ(q[z], -w).control([q[x], q[y]])
        elif k == 9:
            c << vr.X(q[0]).control(q[n - 1]) << vr.H(q[1]) << vr.CNOT(q[2], q[0])
        elif k == 10:
            c << vr.RX(q[a], t).dagger().control(q[b])
        else:
            c << vr.U2(q[a], t, 0.3) << vr.Z(q[b]) << vr.T(q[d])
    return c


def probs(n, build, listed=None):
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(n)
    prog = vr.QProg()
    prog << build(q)
    qs = q if listed is None else [q[i] for i in listed]
    p = np.array(list(m.prob_run_dict(prog, qs).values()))
    return p, prog, q


def marginal(full, n, listed):
    out = np.zeros(1 << len(listed))
    for i, w in enumerate(full):
        out[sum(((i >> q) & 1) << j for j, q in enumerate(listed))] += w
    return out


@pytest.mark.parametrize("n, depth, seed", [(3, 60, 1), (6, 120, 2), (10, 120, 3), (15, 80, 4), (17, 60, 5)])
def test_random_circuits_fused_equal_plain_and_reference(fusion, n, depth, seed):
    build = lambda q: random_circuit(q, np.random.default_rng(seed), depth)
    fusion(True)
    fused, prog, q = probs(n, build)
    fusion(False)
    plain, _, _ = probs(n, build)
    assert np.max(np.abs(fused - plain)) < 1e-12
    assert abs(fused.sum() - 1) < 1e-10
    if n <= 15:
        ref = np.abs(statevector(prog, q)) ** 2
        assert np.max(np.abs(fused - ref)) < 1e-12


def general_circuit(kind, q, rng):
    """Layered rotations with CNOT bricks, far pairs, or a Fourier transform."""
    n = len(q)
    c = vr.QCircuit()
    if kind == "layered":
        for d in range(12):
            for k in range(n):
                c << [vr.RX, vr.RY, vr.RZ][int(rng.integers(3))](q[k], float(rng.uniform(-3, 3)))
            for k in range(d % 2, n - 1, 2):
                c << vr.CNOT(q[k], q[k + 1])
    elif kind == "far":
        for k in range(n):
            c << vr.H(q[k])
        for k in range(n // 2):
            c << vr.CNOT(q[k], q[n - 1 - k])
        for k in range(n):
            c << vr.RY(q[k], float(rng.uniform(-3, 3))) << vr.RX(q[k], 0.4)
        for k in range(n // 2):
            c << vr.CNOT(q[n - 1 - k], q[k])
    else:
        for k in range(n):
            c << vr.RY(q[k], float(rng.uniform(-3, 3)))
        for j in range(n - 1, -1, -1):
            c << vr.H(q[j])
            for k in range(j - 1, -1, -1):
                c << vr.CR(q[k], q[j], np.pi / (1 << (j - k)))
        for k in range(n // 2):
            c << vr.SWAP(q[k], q[n - 1 - k])
    return c


@pytest.mark.parametrize("kind", ["layered", "far", "qft"])
@pytest.mark.parametrize("n", [11, 14, 18])
def test_general_circuits_fused_equal_plain_and_reference(fusion, kind, n):
    """Circuits that run through the vector tiles (worked in chunks from 14 qubits, several tiles at 18)."""
    build = lambda q: general_circuit(kind, q, np.random.default_rng(n))
    fusion(True)
    fused, prog, q = probs(n, build)
    was = _pv._set_vector_tiles(False)
    try:
        fused_plain_tiles, _, _ = probs(n, build)
    finally:
        _pv._set_vector_tiles(was)
    fusion(False)
    plain, _, _ = probs(n, build)
    assert np.max(np.abs(fused - plain)) < 1e-12
    assert np.max(np.abs(fused_plain_tiles - plain)) < 1e-12
    if n <= 14:
        ref = np.abs(statevector(prog, q)) ** 2
        assert np.max(np.abs(fused - ref)) < 1e-12


@pytest.mark.parametrize("n", [8, 16])
def test_optimization_layers_match_reference(fusion, n):
    """Dense ZZ phase layer (one fused diagonal pass) and RX mixer from |+>^n."""
    rng = np.random.default_rng(n)
    J = rng.uniform(-1, 1, (n, n))

    def build(q):
        c = vr.QCircuit()
        c << vr.hadamard_circuit(q)
        for layer in range(2):
            for i in range(n):
                for j in range(i + 1, n):
                    c << vr.CNOT(q[i], q[j]) << vr.RZ(q[j], J[i, j]) << vr.CNOT(q[i], q[j])
            for i in range(n):
                c << vr.RZ(q[i], J[i, i])
            c << vr.RX(q, 0.7 + layer)
        return c

    fusion(True)
    fused, prog, q = probs(n, build)
    fusion(False)
    plain, _, _ = probs(n, build)
    assert np.max(np.abs(fused - plain)) < 1e-12
    # The phase layer is exp(-i/2 sum J_ij Z_i Z_j - i/2 sum J_ii Z_i): check it directly.
    z = 1 - 2 * ((np.arange(1 << n)[:, None] >> np.arange(n)) & 1)
    energy = sum(J[i, j] * z[:, i] * z[:, j] for i in range(n) for j in range(i + 1, n)) + z @ np.diag(J)
    state = np.full(1 << n, 2 ** (-n / 2), dtype=complex)
    for layer in range(2):
        state = state * np.exp(-0.5j * energy)
        c, s = np.cos((0.7 + layer) / 2), np.sin((0.7 + layer) / 2)
        t = state.reshape([2] * n)
        for ax in range(n):
            t0, t1 = np.take(t, 0, axis=ax), np.take(t, 1, axis=ax)
            t = np.stack([c * t0 - 1j * s * t1, -1j * s * t0 + c * t1], axis=ax)
        state = t.reshape(-1)
    assert np.max(np.abs(fused - np.abs(state) ** 2)) < 1e-12


@pytest.mark.parametrize("listed", [[0], [16], [0, 1, 2, 3], [4, 5, 6], [6, 5, 4], [16, 0, 9, 3],
                                    list(range(13)), list(range(17))[::-1]])
def test_marginal_probabilities(listed):
    n = 17
    build = lambda q: random_circuit(q, np.random.default_rng(7), 40)
    part, _, _ = probs(n, build, listed)
    full, _, _ = probs(n, build)
    assert np.max(np.abs(part - marginal(full, n, listed))) < 1e-12


def test_single_thread_run_equals_threaded():
    """OMP_NUM_THREADS is honoured and does not change results."""
    code = ("import numpy as np, pyvelqor as vr, sys; sys.path.insert(0, %r);"
            "from test_engine import random_circuit;"
            "m = vr.CPUQVM(); m.init_qvm(); q = m.qAlloc_many(16); p = vr.QProg();"
            "p << random_circuit(q, np.random.default_rng(3), 60);"
            "print(repr(list(m.prob_run_dict(p, q[:8]).values())))") % os.path.dirname(os.path.abspath(__file__))
    out = {}
    for th in ("1", "4"):
        env = dict(os.environ, OMP_NUM_THREADS=th)
        r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        out[th] = np.array(eval(r.stdout))
    assert np.max(np.abs(out["1"] - out["4"])) < 1e-12


def test_sampled_counts_follow_the_fused_distribution(fusion):
    fusion(True)
    vr.set_random_seed(1234)
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(15)
    c = m.cAlloc_many(3)
    prog = vr.QProg()
    prog << random_circuit(q, np.random.default_rng(8), 50) << vr.measure_all(q[12:15], c)
    exact = m.prob_run_dict(prog, q[12:15])
    shots = 20000
    counts = m.run_with_configuration(prog, c, shots)
    assert sum(counts.values()) == shots
    for key, p in exact.items():
        assert abs(counts.get(key, 0) / shots - p) < 5 * np.sqrt(p * (1 - p) / shots) + 1e-9


def test_fusion_switch_returns_previous_setting(fusion):
    assert fusion(False) is True
    assert fusion(True) is False
    assert _pv._set_vector_tiles(False) is True
    assert _pv._set_vector_tiles(True) is False

"""The simulator's fused and specialised paths against the plain path and the
NumPy reference, on random circuits, diagonal runs, high targets and states
large enough for the threaded and tiled paths."""
import os
import subprocess
import sys

import numpy as np
import pytest

import pyvelqor as vr
from refsim import statevector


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


def probs(n, build, listed=None, **options):
    """Probabilities of the listed qubits on a new machine with the given engine options."""
    m = vr.CPUQVM()
    m.init_qvm()
    m._set_engine_options(**{"min_fused_qubits": 0, **options})  # small states fused too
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
def test_random_circuits_fused_equal_plain_and_reference(n, depth, seed):
    build = lambda q: random_circuit(q, np.random.default_rng(seed), depth)
    fused, prog, q = probs(n, build, fusion=True)
    plain, _, _ = probs(n, build, fusion=False)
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
def test_general_circuits_fused_equal_plain_and_reference(kind, n):
    """Circuits that run through the vector tiles (worked in chunks from 14 qubits, several tiles at 18)."""
    build = lambda q: general_circuit(kind, q, np.random.default_rng(n))
    fused, prog, q = probs(n, build, fusion=True)
    fused_plain_tiles, _, _ = probs(n, build, fusion=True, vector_tiles=False)
    plain, _, _ = probs(n, build, fusion=False)
    assert np.max(np.abs(fused - plain)) < 1e-12
    assert np.max(np.abs(fused_plain_tiles - plain)) < 1e-12
    if n <= 14:
        ref = np.abs(statevector(prog, q)) ** 2
        assert np.max(np.abs(fused - ref)) < 1e-12


def diagonal_circuit(q, rng, steps):
    """Fourier steps (H, then phases from every other qubit), phase ladders on
    one to three targets (long and short, often on the last H's qubit), doubly
    controlled phases, CNOT-RZ-CNOT and one-qubit phases, between H, RX and CNOT."""
    n = len(q)
    c = vr.QCircuit()
    last_h = 0
    for _ in range(steps):
        k = int(rng.integers(0, 6))
        t = float(rng.uniform(-3, 3))
        if k == 0:
            last_h = int(rng.integers(n))
            c << vr.H(q[last_h])
        elif k == 1 and n > 1:
            j = int(rng.integers(n))
            c << vr.H(q[j])
            for x in rng.permutation(n):
                if x != j:
                    c << vr.CR(q[int(x)], q[j], float(rng.uniform(-3, 3)))
        elif k == 2:
            a = int(rng.integers(n))
            c << vr.RX(q[a], t)
            if n > 1:
                c << vr.CNOT(q[a], q[(a + 1 + int(rng.integers(n - 1))) % n])
        elif n > 1:
            first = last_h if rng.integers(2) else int(rng.integers(n))
            rest = [int(x) for x in rng.permutation(n) if x != first]
            targets = [first] + rest[:int(rng.integers(0, 3))]
            ladder = bool(rng.integers(2))
            for _ in range(1 + int(rng.integers(0, 4 if rng.integers(2) else 16))):
                tg = targets[int(rng.integers(len(targets)))]
                others = [int(x) for x in rng.permutation(n) if x != tg]
                ct, w = others[0], float(rng.uniform(-3, 3))
                kind = int(rng.integers(0, 3 if ladder else 8))
                if kind == 0:
                    c << vr.CR(q[ct], q[tg], w)
                elif kind == 1:
                    c << vr.CZ(q[ct], q[tg])
                elif kind == 2:
                    c << vr.U1(q[tg], w).control(q[ct])
                elif kind == 3:
                    c << vr.RZ(q[tg], w).control(q[ct])
                elif kind == 4:
                    c << vr.S(q[tg]).dagger().control(q[ct])
                elif kind == 5:
                    c << vr.CNOT(q[ct], q[tg]) << vr.RZ(q[tg], w) << vr.CNOT(q[ct], q[tg])
                elif kind == 6 and n > 2:
                    c << vr.T(q[tg]).control([q[ct], q[others[1]]])
                else:
                    c << (vr.T(q[ct]) if rng.integers(2) else vr.RZ(q[ct], w))
    return c


@pytest.mark.parametrize("n, steps", [(2, 40), (5, 60), (9, 60), (15, 50), (17, 40), (18, 30)])
def test_diagonal_runs_fused_equal_plain_and_reference(n, steps):
    """Diagonal runs in tile groups (several tiles from 15 qubits on), with the
    vector tiles on and off."""
    build = lambda q: diagonal_circuit(q, np.random.default_rng(100 + n), steps)
    fused, prog, q = probs(n, build, fusion=True)
    fused_plain_tiles, _, _ = probs(n, build, fusion=True, vector_tiles=False)
    plain, _, _ = probs(n, build, fusion=False)
    assert np.max(np.abs(fused - plain)) < 1e-12
    assert np.max(np.abs(fused_plain_tiles - plain)) < 1e-12
    if n <= 15:
        ref = np.abs(statevector(prog, q)) ** 2
        assert np.max(np.abs(fused - ref)) < 1e-12


@pytest.mark.parametrize("n", [8, 16])
def test_optimization_layers_match_reference(n):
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

    fused, prog, q = probs(n, build, fusion=True)
    plain, _, _ = probs(n, build, fusion=False)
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
    """OMP_NUM_THREADS is honoured; results agree to rounding."""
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


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")  # forks beside threads
def test_forked_child_runs_threads_of_its_own():
    """A child forked after threaded runs (its parent's workers absent) runs threads of its own."""
    build = lambda q: random_circuit(q, np.random.default_rng(5), 60)
    want, _, _ = probs(13, build, parallel_threshold=1, threads=3)
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            got, _, _ = probs(13, build, parallel_threshold=1, threads=3)
            code = 0 if np.array_equal(got, want) else 1
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0


def test_sampled_counts_follow_the_fused_distribution():
    vr.set_random_seed(1234)
    m = vr.CPUQVM()
    m.init_qvm()
    assert m._engine_options()["fusion"] is True  # the default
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


def test_engine_options_belong_to_each_machine():
    """Setting returns the previous options; another machine keeps its own; bad values are refused."""
    a, b = vr.CPUQVM(), vr.CPUQVM()
    default = a._engine_options()
    assert default == {"fusion": True, "vector_tiles": True, "stage_distance": 1 << 24,
                       "parallel_threshold": 1 << 18, "generic_kernels": False, "min_fused_qubits": 12,
                       "threads": 0, "relabel": True, "wide": True}
    assert a._set_engine_options(fusion=False, stage_distance=64) == default
    assert a._engine_options()["fusion"] is False and a._engine_options()["stage_distance"] == 64
    assert a._set_engine_options(vector_tiles=False)["fusion"] is False
    assert a._set_engine_options(threads=1)["threads"] == 0 and a._engine_options()["threads"] == 1
    assert b._engine_options() == default
    for bad in ({"stage_distance": 12}, {"stage_distance": 0}, {"parallel_threshold": 0}, {"min_fused_qubits": 65}):
        with pytest.raises(ValueError):
            a._set_engine_options(**bad)
    for v in (-(2 ** 32) + 5, 2 ** 40):  # not cut to an int on the way
        with pytest.raises(ValueError, match=f"min_fused_qubits must be between 0 and 64, got {v}$"):
            a._set_engine_options(min_fused_qubits=v)
    for bad in ({"stage_distance": -8}, {"parallel_threshold": -1}, {"threads": -1}, {"threads": 1025}):
        with pytest.raises(ValueError):
            a._set_engine_options(**bad)
    for bad in ({"fusion": 1}, {"stage_distance": 8.0}, {"threads": 2.0}, {"relabel": 0}):
        with pytest.raises(TypeError):
            a._set_engine_options(**bad)
    with pytest.raises(TypeError):
        a._set_engine_options(True)
    assert a._engine_options()["stage_distance"] == 64


@pytest.mark.parametrize("options", [{"stage_distance": 16}, {"generic_kernels": True}, {"wide": False},
                                     {"parallel_threshold": 1, "threads": 3}, {"parallel_threshold": 1, "threads": 1},
                                     {"fusion": False, "stage_distance": 16},
                                     {"fusion": False, "parallel_threshold": 1, "threads": 2}])
def test_engine_options_keep_results(options):
    """Staged far streams, the generic kernels and threads (or one thread) on small states give the same state."""
    build = lambda q: random_circuit(q, np.random.default_rng(21), 80)
    want, _, _ = probs(13, build)
    got, _, _ = probs(13, build, **options)
    assert np.max(np.abs(got - want)) < 1e-12

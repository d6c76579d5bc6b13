"""Reliability of the SDK: threads (and fork beside them), Ctrl-C, huge counts, non-finite
numbers, qubits of another machine, memory refused up front, and clear errors for bad
arguments."""
import _thread
import math
import os
import signal
import re
import threading
import time
import warnings
from decimal import Decimal

import numpy as np
import pytest

import pyvelqor as vr
from interrupt_run import interrupt_child
from memory_run import UNDER_ASAN, limited_child
from pyvelqor_alg.QKmeans import ralvek


def _unitary(n, seed):
    """A dense unitary, cheap to make: rows of a Fourier matrix shuffled, columns phased."""
    rng = np.random.default_rng(seed)
    dim = 2**n
    f = np.fft.fft(np.eye(dim)) / np.sqrt(dim)
    return f[rng.permutation(dim)] * np.exp(2j * np.pi * rng.random(dim))


# ---------------------------------------------------------------- threads


def test_module_level_runs_while_another_thread_replaces_the_current_machine():
    vr.init_quantum_machine(vr.QMachineType.CPU)
    q = vr.qAlloc_many(18)
    amps = np.ones(2**16) / 2**8
    stop = time.time() + 2
    bad = []

    def runner():
        while time.time() < stop:
            try:
                # reads the start state of whatever machine is current
                d = vr.prob_run_dict(vr.QProg(), [])
                if d != {"": pytest.approx(1.0)}:
                    bad.append(d)
                vr.prob_run_dict(vr.H(q[17]), q[:2])
            except ValueError as e:  # q belongs to the first machine only
                if "another machine" not in str(e):
                    bad.append(repr(e))
            except Exception as e:  # noqa: BLE001
                bad.append(repr(e))

    def replacer():
        while time.time() < stop:
            m = vr.init_quantum_machine(vr.QMachineType.CPU)
            qs = vr.qAlloc_many(18)
            m.init_state(amps, qs[:16])

    ts = [threading.Thread(target=runner), threading.Thread(target=replacer)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    assert bad == []


def test_runs_read_a_consistent_start_state_while_it_is_replaced(qvm):
    qs = qvm.qAlloc_many(12)
    stop = time.time() + 2
    bad = []

    def runner():
        while time.time() < stop:
            try:
                s = sum(qvm.prob_run_dict(vr.H(qs[0]), qs[:12]).values())
                if abs(s - 1) > 1e-9:
                    bad.append(s)
            except Exception as e:  # noqa: BLE001
                bad.append(repr(e))

    def setter():
        rng = np.random.default_rng(1)
        while time.time() < stop:
            k = int(rng.integers(1, 12))
            v = rng.normal(size=2**k) + 0j
            qvm.init_state(v / np.linalg.norm(v), qs[:k])

    ts = [threading.Thread(target=runner) for _ in range(3)] + [threading.Thread(target=setter)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    assert bad == []


def _fork_job(_=None):
    """What a forked child does: seeded shots and probabilities of a small program, and a
    16-qubit run on four threads (the pool's), with the engine's results."""
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(16)
    c = m.cAlloc_many(3)
    small = vr.QProg() << vr.H(q[0]) << vr.RY(q[1], 0.7) << vr.CNOT(q[0], q[2])
    small << vr.measure_all(q[:3], c)
    vr.set_random_seed(11)
    shots = m.run_with_configuration(small, c, 500)
    probs = m.prob_run_dict(small, q[:3])
    m._set_engine_options(threads=4, parallel_threshold=1)
    pooled = vr.QProg()
    for i, x in enumerate(q):
        pooled << vr.H(x) << vr.RY(x, 0.1 * (i + 1))
    for i in range(8):
        pooled << vr.CNOT(q[i], q[15 - i])
    return shots, probs, m.prob_run_dict(pooled, q[:3])


def _in_child(fn, timeout=60):
    """fn() in a forked child, its result sent back pickled; the child is killed, and
    AssertionError raised, when it has not answered within `timeout` seconds."""
    import pickle
    import select

    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(r)
            out = pickle.dumps(fn())
            with os.fdopen(w, "wb") as f:
                f.write(out)
        finally:
            os._exit(0)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        ready = select.select([f], [], [], timeout)[0]
        if not ready:
            os.kill(pid, signal.SIGKILL)
        data = f.read() if ready else b""
    os.waitpid(pid, 0)
    assert ready, "the forked child hung"
    assert data, "the forked child failed"
    return pickle.loads(data)


def _uniform_shots(n):
    """A machine, its n bits and a program measuring n qubits in uniform superposition."""
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(n)
    c = m.cAlloc_many(n)
    prog = vr.QProg()
    for x in q:
        prog << vr.H(x)
    prog << vr.measure_all(q, c)
    return m, c, prog


def _same(got, want):
    shots, probs, pooled = got
    return (shots == want[0] and probs == pytest.approx(want[1], abs=1e-12)
            and pooled == pytest.approx(want[2], abs=1e-12))


@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # fork of a process with threads
def test_forked_children_draw_and_run_while_threads_sample_and_run_pooled():
    """Children forked (os.fork, and a multiprocessing pool) while one thread draws a
    million shots at a time and another runs pooled circuits: each seeds and draws its
    parent's seeded shots, and runs pooled circuits, within the timeout."""
    import multiprocessing as mp

    want = _fork_job()
    assert _same(_fork_job(), want)
    stop = threading.Event()

    def sample():
        m, c, prog = _uniform_shots(18)
        while not stop.is_set():
            m.run_with_configuration(prog, c, 10**6)

    def run_pooled():
        while not stop.is_set():
            _fork_job()

    ts = [threading.Thread(target=sample, daemon=True), threading.Thread(target=run_pooled, daemon=True)]
    for t in ts:
        t.start()
    time.sleep(0.2)
    try:
        for _ in range(8):
            assert _same(_in_child(_fork_job), want)
        pool = mp.get_context("fork").Pool(4)
        try:
            got = pool.map_async(_fork_job, range(8)).get(timeout=60)
        finally:
            pool.terminate()
            pool.join()
        assert all(_same(g, want) for g in got)
    finally:
        stop.set()
        for t in ts:
            t.join()


@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # fork of a process with threads
def test_forked_children_do_not_repeat_each_others_draws():
    """Children forked from a seeded parent each draw from a fresh seed until they seed:
    two children's unseeded shots differ, their seeded shots agree."""
    m, c, prog = _uniform_shots(16)
    vr.set_random_seed(5)

    def draw():
        unseeded = sorted(m.run_with_configuration(prog, c, 4))
        vr.set_random_seed(9)
        return unseeded, sorted(m.run_with_configuration(prog, c, 4))

    draws = [_in_child(draw), _in_child(draw)]
    assert draws[0][0] != draws[1][0]
    assert draws[0][1] == draws[1][1]


# A 22-qubit program on machine m, as text: run by a child process and by the test.
_PROGRAM_22 = (
    "q = m.qAlloc_many(22)\n"
    "p = vr.QProg()\n"
    "for i, x in enumerate(q):\n"
    "    p << vr.H(x) << vr.RY(x, 0.05 * i)\n"
    "for i in range(11):\n"
    "    p << vr.CNOT(q[i], q[21 - i])\n"
)


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer maps more than the address-space limit leaves")
@pytest.mark.parametrize("stack_kb, room_mb, least", [
    (None, 100, 1),     # room for the state, none for a worker: the caller alone
    (262144, 600, 2),   # workers of 256 MiB stacks: a few start, then starting one fails
])
def test_runs_go_on_with_the_threads_the_address_space_holds(stack_kb, room_mb, least):
    """Under an address-space limit that holds the state but not eight threads, a run on
    eight threads goes on with those that could start (it used to raise "Resource
    temporarily unavailable" or a bare out-of-memory error)."""
    import subprocess
    import sys
    child = (
        "import os, resource\n"
        "import pyvelqor as vr\n"
        "m = vr.CPUQVM(); m.init_qvm()\n"
        "m._set_engine_options(threads=8)\n"
        + _PROGRAM_22 +
        "mapped = int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')\n"
        f"resource.setrlimit(resource.RLIMIT_AS, (mapped + ({room_mb} << 20), resource.RLIM_INFINITY))\n"
        "print(m.prob_run_dict(p, [q[0], q[21]]))\n"
        "print(len(os.listdir('/proc/self/task')))\n"
    )
    cmd = [sys.executable, "-c", child]
    if stack_kb:  # threads take their stack size from the limit the process starts with
        cmd = ["sh", "-c", f'ulimit -s {stack_kb} && exec "$0" "$@"'] + cmd
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    lines = r.stdout.splitlines()
    assert len(lines) == 2, r.stdout + r.stderr
    m = vr.CPUQVM()
    m.init_qvm()
    run = {"vr": vr, "m": m}
    exec(_PROGRAM_22, run)
    assert eval(lines[0]) == pytest.approx(m.prob_run_dict(run["p"], [run["q"][0], run["q"][21]]), abs=1e-12)
    assert least <= int(lines[1]) < 8  # the caller and the workers that started


# ---------------------------------------------------------------- Ctrl-C and counts


def test_ctrl_c_stops_a_long_shot_loop(qvm):
    q = qvm.qAlloc_many(1)
    c = qvm.cAlloc_many(1)
    # a gate after a measurement: the runs go shot by shot
    prog = vr.QProg() << vr.H(q[0]) << vr.Measure(q[0], c[0]) << vr.X(q[0]) << vr.Measure(q[0], c[0])
    timer = threading.Timer(0.3, _thread.interrupt_main)
    start = time.time()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            qvm.run_with_configuration(prog, c, 2**40)
    finally:
        timer.cancel()
    assert time.time() - start < 5
    # the machine still runs afterwards
    assert sum(qvm.run_with_configuration(prog, c, 10).values()) == 10


@pytest.mark.parametrize("call, run_only", [
    ("m.prob_run_dict(p, q)", "m.prob_run_dict(p, q, 1)"),                           # 2^23 probabilities
    ("m.run_with_configuration(pm, c, 2**24)", "m.run_with_configuration(pm, c[:1], 2**24)"),  # counts of 22 bits
])
def test_ctrl_c_stops_the_making_of_a_large_result(call, run_only):
    # SIGINT comes 0.3 s after the run itself would end, while its result becomes Python objects
    setup = f"""
        import time
        import pyvelqor as vr
        m = vr.CPUQVM(); m.init_qvm()
        q = m.qAlloc_many(23); c = m.cAlloc_many(22)
        p = vr.QProg()
        for x in q:
            p << vr.H(x)
        pm = vr.QProg()
        for x in q[:22]:
            pm << vr.H(x)
        pm << vr.measure_all(q[:22], c)
        start = time.time(); {run_only}; delay = time.time() - start + 0.3
        begun = []
    """
    lines = interrupt_child(setup, f"begun.append(time.time()); {call}",
                            after='print("late", time.time() - begun[0] - delay); print(len(m.prob_run_dict(p, q[:2])))',
                            delay="delay", outside=True)
    assert lines[0] == "interrupted"
    assert float(lines[1].split()[1]) < 1.0  # seconds after the signal
    assert lines[2:] == ["4", "usable 45"]


def test_shot_counts_up_to_the_limit_sample_correctly(qvm):
    q = qvm.qAlloc_many(1)
    c = qvm.cAlloc_many(1)
    prog = vr.QProg() << vr.H(q[0]) << vr.Measure(q[0], c[0])
    for shots in (2**50 + 1, 2**58, 2**70):
        with pytest.raises(ValueError, match=r"2\*\*50"):
            qvm.run_with_configuration(prog, c, shots)
    vr.set_random_seed(7)
    r = qvm.run_with_configuration(prog, c, 2**50)
    assert r["0"] + r["1"] == 2**50
    assert abs(r["1"] - 2**49) / 2**24 < 6  # within 6 standard deviations


def test_allocation_counts_are_bounded(qvm):
    for alloc in (qvm.qAlloc_many, qvm.cAlloc_many):
        for n in (-1, 2**24 + 1, 2**31, 2**40):
            with pytest.raises(ValueError, match="allocate"):
                alloc(n)
        with pytest.raises(ValueError, match="out of range"):
            alloc(2**70)
    assert qvm.get_allocate_qubit_num() == 0 and qvm.get_allocate_cbit_num() == 0


# ---------------------------------------------------------------- angles and weights


@pytest.mark.parametrize("gate", [
    lambda q, a: vr.U2(q, 1.0, a),
    lambda q, a: vr.U2(q, a, 0.3),
    lambda q, a: vr.U3(q, 0.7, a, 1.1),
    lambda q, a: vr.U3(q, 0.7, 0.2, a),
    lambda q, a: vr.RX(q, a),
])
@pytest.mark.parametrize("angle", [2.0**53 + 1, 2.0**70, -(2.0**80), 1e300])
def test_huge_angles_keep_gates_unitary(qvm, gate, angle):
    q = qvm.qAlloc_many(2)
    g = gate(q[0], angle)
    for prep in (vr.H(q[0]), vr.RY(q[0], 0.7), vr.QCircuit() << vr.H(q[0]) << vr.CNOT(q[0], q[1])):
        for circuit in (g, g.dagger(), g.control(q[1])):
            d = qvm.prob_run_dict(vr.QProg() << vr.H(q[1]) << prep << circuit, q)
            assert math.isclose(sum(d.values()), 1.0, abs_tol=1e-12)


@pytest.mark.parametrize("value", [float("nan"), float("inf"), -float("inf"), np.float64("nan")])
def test_non_finite_angles_and_weights_are_refused(qvm, value):
    q = qvm.qAlloc_many(2)
    for build in (lambda: vr.RX(q[0], value), lambda: vr.RZ(q, value), lambda: vr.U3(q[0], 0.1, value, 0.2),
                  lambda: vr.CR(q[0], q[1], value), lambda: vr.iSWAP(q[0], q[1], value)):
        with pytest.raises(ValueError, match="finite"):
            build()
    for build in (lambda: vr.PauliOperator("Z0", value), lambda: vr.PauliOperator({"Z0": value}),
                  lambda: vr.PauliOperator(value), lambda: vr.PauliOperator("Z0", 1.0) * value):
        with pytest.raises(ValueError, match="finite"):
            build()


def test_numbers_too_large_for_a_float(qvm):
    q = qvm.qAlloc_many(1)
    with pytest.raises(ValueError, match="too large"):
        vr.RX(q[0], 10**400)
    with pytest.raises(ValueError, match="too large"):
        vr.PauliOperator("Z0", 10**400)


def test_unclear_casts_are_replaced_by_named_errors(qvm):
    with pytest.raises(TypeError, match="keys of a dict must be Pauli strings"):
        vr.PauliOperator({1: 2.0})
    with pytest.raises(TypeError, match="destroy_quantum_machine: machine must be a CPUQVM, got str"):
        vr.destroy_quantum_machine("x")
    q = qvm.qAlloc_many(21)
    with pytest.raises(ValueError, match="at most 20 qubits, got 21"):
        vr.QOracle(q, np.eye(2))


@pytest.mark.parametrize("exc", [KeyboardInterrupt, ZeroDivisionError])
@pytest.mark.parametrize("call", [
    lambda q, x: vr.RX(q[0], x),
    lambda q, x: vr.PauliOperator({"Z0": x}),
    lambda q, x: vr.QOracle(q[:1], [[x, 0], [0, 1]]),
], ids=["angle", "weight", "oracle entry"])
def test_an_error_of_a_values_own_conversion_passes(qvm, raising, call, exc):
    with pytest.raises(exc):
        call(qvm.qAlloc_many(1), raising(exc))


NUMPY_COMPLEX = [np.complex64(1 + 2j), np.clongdouble(3 - 1j)]
ComplexWarning = getattr(np, "exceptions", np).ComplexWarning


@pytest.mark.parametrize("value", NUMPY_COMPLEX, ids=lambda v: type(v).__name__)
def test_numpy_complex_weights_are_read_as_complex(value):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no cast to float on the way
        for build in (lambda w: vr.PauliOperator("Z0", w), lambda w: vr.PauliOperator({"Z0": w}),
                      lambda w: vr.PauliOperator(w), lambda w: vr.PauliOperator("Z0", 1.0) * w):
            assert str(build(value)) == str(build(complex(value)))


@pytest.mark.parametrize("value", NUMPY_COMPLEX, ids=lambda v: type(v).__name__)
@pytest.mark.parametrize("call,name", [
    (lambda q, x: vr.RX(q[0], x), "an angle"),
    (lambda q, x: vr.U3(q[0], 0.1, x, 0.2), "an angle"),
    (lambda q, x: ralvek._RalvekCircuit(x, 0, 0, 0), "an angle"),
    (lambda q, x: ralvek._point_centroid_distances([x, 0], [[0, 0]], 1), "a coordinate"),
], ids=["gate", "gate of three angles", "swap test", "k-means coordinate"])
def test_numpy_complex_angles_are_refused_under_warnings_as_errors(qvm, value, call, name):
    q = qvm.qAlloc_many(1)
    with pytest.warns(ComplexWarning):  # taken by its real part, as NumPy casts it
        call(q, value)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError) as e:
            call(q, value)
    assert str(e.value) == f"{name} must be a real number, got {type(value).__name__}"


NUMBERS_WITHOUT_NUMPY = """
import sys
if {blocked}:
    sys.modules["numpy"] = None  # as a test suite simulates NumPy's absence
from decimal import Decimal
from fractions import Fraction
import pyvelqor as vr

class Own:
    def __init__(self, exc=None):
        self.exc = exc
    def __float__(self):
        if self.exc:
            raise self.exc
        return 2.5

m = vr.CPUQVM(); m.init_qvm(); q = m.qAlloc_many(1)
for w in (Fraction(1, 3), Decimal("0.25"), Decimal("sNaN"), 3, True, 0.5, 1 + 2j, Own(), Own(KeyError("own")),
          Own(RuntimeWarning("own")), None, [1.0], "1.0"):
    for read in (lambda: vr.PauliOperator("Z0", w), lambda: vr.PauliOperator({{"Z0 Z1": w}}),
                 lambda: vr.PauliOperator(w), lambda: vr.RX(q[0], w)):
        try:
            print(" ".join(str(read()).split()))
        except Exception as e:
            print(type(e).__name__, e)
print("numpy loaded:", sys.modules.get("numpy") is not None)
"""


def test_numbers_read_with_numpy_blocked_as_with_numpy_unloaded():
    from frontend_run import run_python

    out = {}
    for blocked in (False, True):
        r = run_python(NUMBERS_WITHOUT_NUMPY.format(blocked=blocked))
        assert r.returncode == 0, r.stderr
        out[blocked] = r.stdout
    assert out[True] == out[False]
    lines = out[False].splitlines()
    assert len(lines) == 13 * 4 + 1 and lines[-1] == "numpy loaded: False"
    assert lines[0] == '{ "Z0" : 0.333333333333 }' and lines[3] == "QGate(RX q0 0.333333)"


def test_a_values_own_value_error_is_one_kind_for_angles_and_weights(qvm, raising):
    q = qvm.qAlloc_many(1)
    for value in (Decimal("sNaN"), raising(ValueError("no value"))):
        texts = set()
        for build in (lambda: vr.RX(q[0], value), lambda: ralvek._RalvekCircuit(value, 0, 0, 0),
                      lambda: vr.PauliOperator("Z0", value), lambda: vr.PauliOperator(value),
                      lambda: vr.PauliOperator("Z0", 1.0) * value):
            with pytest.raises(ValueError) as e:
                build()
            texts.add(str(e.value))
        assert len(texts) == 1


# ---------------------------------------------------------------- qubits of another machine


def test_qubits_and_bits_of_another_machine_are_refused(qvm):
    other = vr.CPUQVM()
    other.init_qvm()
    a, b = qvm.qAlloc_many(2), other.qAlloc_many(2)
    ca, cb = qvm.cAlloc_many(1), other.cAlloc_many(1)
    prog = vr.QProg() << vr.X(a[0]) << vr.X(b[0])
    with pytest.raises(ValueError, match="belongs to another machine"):
        qvm.prob_run_dict(prog, a)
    with pytest.raises(ValueError, match="belongs to another machine"):
        vr.CNOT(a[0], b[1])
    with pytest.raises(ValueError, match="belongs to another machine"):
        vr.X(a[0]).control(b[1])
    with pytest.raises(ValueError, match="belongs to another machine"):
        (vr.QCircuit() << vr.X(a[0])).control([b[1]])
    with pytest.raises(ValueError, match="belongs to another machine"):
        vr.Measure(a[0], cb[0])
    with pytest.raises(ValueError, match="another machine"):
        qvm.prob_run_dict(vr.X(a[0]), [b[0]])
    with pytest.raises(ValueError, match="another machine"):
        qvm.run_with_configuration(vr.QProg() << vr.Measure(a[0], ca[0]), cb, 10)
    with pytest.raises(ValueError, match="another machine"):
        qvm.directly_run(vr.QProg() << vr.Measure(b[0], cb[0]))
    with pytest.raises(ValueError, match="another machine"):
        qvm.init_state([0, 1], [b[0]])
    # the machine's own qubits still run; the other machine runs its own
    assert qvm.prob_run_dict(vr.X(a[0]), [a[0]]) == {"0": 0.0, "1": 1.0}
    assert other.prob_run_dict(vr.X(b[1]), [b[1]]) == {"0": 0.0, "1": 1.0}
    other.finalize()


# ---------------------------------------------------------------- one wording for one fact


def test_one_wording_per_fact_across_modules(qvm):
    """The SDK and the modules word the same fact the same way and raise the same class."""
    from pyvelqor_alg.ARDETH import _ardeth
    from pyvelqor_alg.Belmund import _belmund
    from pyvelqor_alg.QKmeans import ralvek

    other = vr.CPUQVM()
    other.init_qvm()
    a, b = qvm.qAlloc_many(2), other.qAlloc_many(2)
    cases = [
        (lambda: vr.RX(a[0], 1j), TypeError, "an angle must be a real number, got a complex number"),
        (lambda: ralvek._point_centroid_distances([1j, 0], [[0, 0]], 1), TypeError,
         "a coordinate must be a real number, got a complex number"),
        (lambda: ralvek._point_centroid_distances(["x", 0], [[0, 0]], 1), TypeError,
         "a coordinate must be a real number, got str"),
        (lambda: _belmund._iter_sparse_mixed_subspace_solver(np.eye(2), [1, 1], 2, 1j), TypeError,
         "iter_Kyrlov_subspace_pre must be a real number, got a complex number"),
        (lambda: vr.RX(a[0], 10**400), ValueError,
         "an angle must be a finite real number; this number is too large for a float"),
        (lambda: ralvek._point_centroid_distances([0, 10**400], [[0, 0]], 1), ValueError,
         "a coordinate must be a finite real number; this number is too large for a float"),
        (lambda: ralvek.Ralvek(k=1, tol=10**400).fit(np.eye(2)), ValueError,
         "tol must be a finite real number; this number is too large for a float"),
        (lambda: _belmund._iter_sparse_mixed_subspace_solver(np.eye(2), [1, 1], 2, 10**400), ValueError,
         "iter_Kyrlov_subspace_pre must be a finite real number; this number is too large for a float"),
        (lambda: _ardeth._HardwareEfficientCircuit(2**70, [0] * 8, qvm), ValueError,
         f"qubit_num {2**70} is out of range"),
        (lambda: vr.CNOT(a[0], b[1]), ValueError,
         "qubit 1 belongs to another machine than the other qubits and bits used with it"),
        (lambda: vr.X(a[0]).control(b[1]), ValueError,
         "the X operation belongs to another machine than the other qubits and bits used with it"),
    ]
    for call, cls, text in cases:
        with pytest.raises(cls) as got:
            call()
        assert type(got.value) is cls and str(got.value) == text
    other.finalize()


def test_circuits_of_a_finalized_machine_are_refused(qvm):
    q = qvm.qAlloc_many(1)
    prog = vr.QProg() << vr.X(q[0])
    qvm.finalize()
    qvm.init_qvm()
    fresh = qvm.qAlloc_many(1)
    with pytest.raises(ValueError, match="another machine"):
        qvm.prob_run_dict(prog, fresh)
    assert qvm.prob_run_dict(vr.X(fresh[0]), fresh) == {"0": 0.0, "1": 1.0}


# ---------------------------------------------------------------- oracles and memory


def test_oracle_unitarity_check_is_strict(qvm):
    q = qvm.qAlloc_many(12)
    u = _unitary(12, 3)
    vr.QOracle(q, u)
    for bad in (u * 1.001, u + 1e-3 * np.eye(4096)):
        with pytest.raises(ValueError, match="not unitary"):
            vr.QOracle(q, bad)
    off = u.copy()
    off[5, 7] += 1e-3
    with pytest.raises(ValueError, match="not unitary"):
        vr.QOracle(q, off)
    off[5, 7] = np.nan
    with pytest.raises(ValueError, match="not unitary"):
        vr.QOracle(q, off)


@pytest.mark.parametrize("n", [1, 3, 9, 10])
def test_oracles_of_every_check_size_match_refsim(qvm, n):
    q = qvm.qAlloc_many(n)
    u = _unitary(n, n)
    state = qvm.prob_run_dict(vr.QOracle(q, u), q)
    want = np.abs(u[:, 0]) ** 2
    assert np.allclose(list(state.values()), want, atol=1e-10)
    bad = u.copy()
    bad[0, -1] += 1e-4
    with pytest.raises(ValueError, match="not unitary"):
        vr.QOracle(q, bad)


def test_large_tables_are_refused_up_front_with_the_bytes():
    n = vr.Nimbrel()
    n.init_qvm("key")
    n.set_nimbrel_api("http://localhost")
    n.qAlloc_many(30)
    start = time.time()
    with pytest.raises(MemoryError, match="bytes"):
        n.full_amplitude_pmeasure(vr.QProg(), list(range(30)), "t")
    assert time.time() - start < 2


@pytest.mark.skipif(os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") > 40 * 2**30,
                    reason="the tables of 30 measured qubits fit in this machine's memory")
def test_sampling_tables_are_checked_before_allocation(qvm):
    q = qvm.qAlloc_many(30)
    c = qvm.cAlloc_many(30)
    prog = vr.QProg() << vr.measure_all(q, c)
    start = time.time()
    with pytest.raises(MemoryError, match="bytes") as e:
        qvm.run_with_configuration(prog, c, 10)
    assert str(e.value)
    assert time.time() - start < 2


@pytest.mark.parametrize("call,exc,text", [
    (lambda m, p, q: m.prob_run_dict(p, q, "x"), TypeError, "select_max must be an integer, got str"),
    (lambda m, p, q: m.prob_run_dict(p, q, 3.5), TypeError, "select_max must be an integer, got float"),
    (lambda m, p, q: vr.set_random_seed(-1), ValueError, r"seed must be an integer from 0 to 2\*\*64 - 1, got -1"),
    (lambda m, p, q: vr.set_random_seed(2**70), ValueError, r"seed must be an integer from 0 to 2\*\*64 - 1, got 1180"),
    (lambda m, p, q: vr.set_random_seed("x"), TypeError, "seed must be an integer, got str"),
    (lambda m, p, q: vr.set_random_seed(1.5), TypeError, "seed must be an integer, got float"),
])
def test_integer_arguments_are_named_in_their_errors(qvm, call, exc, text):
    q = qvm.qAlloc_many(2)
    with pytest.raises(exc, match=text):
        call(qvm, vr.QProg() << vr.H(q[0]), q)


def test_select_max_beyond_64_bits_keeps_every_value(qvm):
    q = qvm.qAlloc_many(2)
    p = vr.QProg() << vr.H(q[0])
    assert qvm.prob_run_dict(p, q, 2**70) == qvm.prob_run_dict(p, q, -2**70) == qvm.prob_run_dict(p, q)
    vr.set_random_seed(2**64 - 1)


def test_key_order_ascending_or_most_probable_first(qvm):
    q = qvm.qAlloc_many(2)
    p = vr.QProg() << vr.RY(q[0], 2.0) << vr.RY(q[1], 0.5)  # 01 > 00 > 11 > 10
    for select, keys in [(-1, ["00", "01", "10", "11"]), (4, ["00", "01", "10", "11"]), (0, []),
                         (1, ["01"]), (3, ["01", "00", "11"])]:
        assert list(qvm.prob_run_dict(p, q, select)) == keys, select
    even = vr.QProg() << vr.H(q[0]) << vr.H(q[1])
    assert list(qvm.prob_run_dict(even, q, 3)) == ["00", "01", "10"]  # ties: lower value first


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer cannot start under the 4 GiB address-space limit")
def test_too_many_qubit_objects_are_refused_before_they_are_made():
    import subprocess
    import sys
    child = (
        "import resource\n"
        "resource.setrlimit(resource.RLIMIT_AS, (4 << 30, resource.RLIM_INFINITY))\n"
        "import pyvelqor as vr\n"
        "m = vr.CPUQVM(); m.init_qvm()\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "for alloc in (m.qAlloc_many, m.cAlloc_many):\n"
        "    try:\n"
        "        alloc(2**24)\n"
        "    except MemoryError as e:\n"
        "        print(e)\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n"
    )
    r = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60)
    lines = r.stdout.splitlines()
    assert len(lines) == 3, r.stderr
    assert lines[0].startswith("16777216 qubits need 2952790016 bytes for their objects, more than the ")
    assert lines[1].startswith("16777216 classical bits need 2952790016 bytes")
    assert "bytes allowed (an eighth of the " in lines[0]
    assert int(lines[2]) < 100 << 10  # kB: nothing of the 2.8 GB was taken


def test_a_kept_state_buffer_makes_room_for_the_next_state():
    # 22 qubits: 64 MiB, a buffer the allocator maps and unmaps on its own; the buffer of
    # the first run is kept for the next state and leaves 32 MiB of the address space.
    lines = limited_child("""
        import numpy as np
        import pyvelqor as vr
        m = vr.CPUQVM(); m.init_qvm(); m._set_engine_options(threads=1)
        q = m.qAlloc_many(23)
        def run(k):
            p = vr.QProg()
            for x in q[:k]:
                p << vr.H(x)
            return lambda: m.prob_run_dict(p, [q[0]])
        run(22)()
    """, """
        for k in (22, 21, 22):
            attempt(run(k))
        attempt(lambda: np.ones(2**23))
        attempt(run(23))
    """, headroom=32 << 20)
    # the same size again takes the kept buffer over, another size has it freed first;
    # a buffer that would leave no room for another of its size is not kept
    assert lines[:4] == ["ok", "ok", "ok", "ok"]
    assert lines[4].startswith("MemoryError a state of 23 qubits needs 134217728 bytes, more than the ")


def test_start_amplitudes_are_copied_once_and_checked_first():
    lines = limited_child("""
        import numpy as np
        import pyvelqor as vr
        m = vr.CPUQVM(); m.init_qvm()
        q = m.qAlloc_many(22)
        ready = np.full(2**22, 2**-11, complex)   # 64 MiB, kept as it is: the copy the machine keeps
        floats = np.full(2**22, 2**-11)           # 32 MiB: NumPy's complex copy first
        half = np.full(2**21, 2**-10.5, complex)  # 32 MiB
    """, """
        attempt(lambda: m.init_state(ready, q))
        attempt(lambda: m.init_state(floats, q))
        attempt(lambda: m.init_state(half, q[:21]))
    """, headroom=48 << 20)
    for line in lines[:2]:
        assert line.startswith("MemoryError a copy of the amplitudes (4194304 values) needs 67108864 bytes, more than")
    assert lines[2] == "ok"  # one copy of 32 MiB, no second one


def test_results_are_checked_after_the_run_that_keeps_its_state_buffer():
    lines = limited_child("""
        import re
        import pyvelqor as vr
        m = vr.CPUQVM(); m.init_qvm(); m._set_engine_options(threads=1)
        q = m.qAlloc_many(21); c = m.cAlloc_many(20)
        p = vr.QProg()
        for x in q:
            p << vr.H(x)
        pm = vr.QProg()
        for x in q[:20]:
            pm << vr.H(x)
        pm << vr.measure_all(q[:20], c)
    """, """
        attempt(lambda: print(len(m.prob_run_dict(p, q, 10))))
        attempt(lambda: m.run_with_configuration(pm, c, 2**21))
    """, headroom=56 << 20)
    # the likeliest values are picked with an index per value (16 MiB): the run's kept
    # 32 MiB buffer is let go for it
    assert lines[:2] == ["10", "ok"]
    # about 900000 distinct keys of 20 bits, known after the run
    assert re.fullmatch(r"MemoryError a table of \d+ counts keyed by 20 bits needs \d+ bytes, more than the \d+ "
                        r"bytes available", lines[2])


def test_state_beyond_the_address_space_limit_is_refused():
    import subprocess
    import sys
    child = (
        "import os, resource\n"
        "import pyvelqor as vr\n"
        "m = vr.CPUQVM(); m.init_qvm()\n"
        "q = m.qAlloc_many(20)\n"
        "p = vr.QProg()\n"
        "for x in q:\n"
        "    p << vr.H(x)\n"
        "mapped = int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')\n"
        "resource.setrlimit(resource.RLIMIT_AS, (mapped + (8 << 20), resource.RLIM_INFINITY))\n"
        "try:\n"
        "    m.prob_run_dict(p, [q[0]])\n"
        "except MemoryError as e:\n"
        "    print(e)\n"
    )
    r = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60)
    assert r.stdout.startswith("a state of 20 qubits needs 16777216 bytes"), r.stdout + r.stderr

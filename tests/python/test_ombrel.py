"""Kernel matrix of the feature-map overlap circuit (pyvelqor_alg.QSVM.ombrel)."""
import math

import numpy as np
import pytest

import pyvelqor as vr
from pyvelqor_alg.QSVM import ombrel
from pyvelqor_alg.QSVM.ombrel import QuantumKernel_lumisk

import refsim
from interrupt_run import interrupt_child
from memory_run import limited_child

PI = np.pi


def feature_state(v, n):
    """Feature state U(v)|0...0> from the feature layer: H-type U2 and U1(2 v_i) per qubit,
    then CNOT, U1(2 (pi - v0)(pi - v1)), CNOT on qubits 0 and 1; the layer twice."""
    layer = []
    for i in range(n):
        layer += [("U2", [i], [], [0.0, PI], False), ("U1", [i], [], [2.0 * v[i]], False)]
    layer += [("CNOT", [0, 1], [], [], False),
              ("U1", [1], [], [2.0 * (PI - v[0]) * (PI - v[1])], False),
              ("CNOT", [0, 1], [], [], False)]
    return refsim.statevector(layer * 2, qubits=list(range(n)))


def exact_entry(x, y, n):
    return abs(np.vdot(feature_state(y, n), feature_state(x, n))) ** 2


def assert_sampled(value, p, shots=1024):
    """A frequency of `shots` draws within 5 sigma of p (or the fallback for an unseen outcome)."""
    if value == 0.0001:
        assert p < 0.01
        return
    sigma = math.sqrt(max(p * (1 - p), 1e-4) / shots)
    assert abs(value - p) <= 5 * sigma + 1e-9, (value, p)


@pytest.fixture
def rng():
    return np.random.default_rng(11)


class Recorder:
    """Stands in for _run_circuit: records the calls and answers with fixed counts."""

    def __init__(self, counts=None):
        self.calls = []
        self.counts = counts or {"00": 1, "11": 3}

    def __call__(self, n_qbits, x, y):
        self.calls.append((n_qbits, np.array(x), np.array(y)))
        return self.counts(n_qbits, x, y) if callable(self.counts) else dict(self.counts)


# ---------------------------------------------------------------- circuit and run


def test_circuit_gate_order_for_two_qubits(qvm):
    q = qvm.qAlloc_many(2)
    x, y = [0.3, -0.7], [1.1, 0.4]
    ops = ombrel._build_circuit(q, 2, x, y).operations()
    assert len(ops) == 26
    names = [op[0] for op in ops]
    fwd = ["U2", "U1", "U2", "U1", "CNOT", "U1", "CNOT"]
    inv = ["U1", "U2", "U1", "U2"]
    assert names == fwd + ["U2", "U1", "U2", "U1", "CNOT", "U1", "U1", "CNOT"] + inv + ["CNOT", "U1", "CNOT"] + inv
    assert [op[1] for op in ops if op[0] == "CNOT"] == [[0, 1]] * 6
    assert ops[12][3] == [2.0 * (PI - x[0]) * (PI - x[1])]
    assert ops[13][3] == [-2.0 * (PI - y[0]) * (PI - y[1])]
    assert ops[15][3] == [-2.0 * y[0]] and ops[15][1] == [0]


def overlap_table(n, x, y):
    """The overlap circuit's rows (gate, qubit positions, angles): V(x) twice, then V(y)^-1 twice."""
    u2 = lambda i: ("U2", [i], [0.0, PI])
    u1 = lambda i, a: ("U1", [i], [a])
    cnot = ("CNOT", [0, 1], [])
    px, py = 2.0 * (PI - x[0]) * (PI - x[1]), -2.0 * (PI - y[0]) * (PI - y[1])
    fwd = [r for i in range(n) for r in (u2(i), u1(i, 2.0 * x[i]))]
    inv = [r for i in range(n) for r in (u1(i, -2.0 * y[i]), u2(i))]
    return fwd + [cnot, u1(1, px), cnot] + fwd + [cnot, u1(1, px), u1(1, py), cnot] + inv + [cnot, u1(1, py), cnot] + inv


@pytest.mark.parametrize("n", [2, 3])
def test_circuit_gate_table_gate_by_gate(qvm, n):
    qvm.qAlloc_many(2)  # addresses differ from positions
    q = qvm.qAlloc_many(3)
    x, y = [0.3, -0.7, 1.3, 9.0], [1.1, 0.4, -0.2, 8.0]  # elements past n_qbits are not read
    ops = ombrel._build_circuit(q, n, x, y).operations()
    want = overlap_table(n, x, y)
    assert len(ops) == len(want) == 8 * n + 10
    for op, (name, pos, angles) in zip(ops, want):
        assert op[0] == name and op[1] == [q[k].addr for k in pos] and op[2] == [] and op[4] is False
        assert list(op[3]) == angles  # the same float arithmetic, bit for bit


@pytest.mark.parametrize("n", [2, 3])
def test_circuit_all_zero_probability_is_the_feature_overlap(qvm, rng, n):
    q = qvm.qAlloc_many(n)
    for _ in range(3):
        x, y = rng.uniform(-1, 1, n), rng.uniform(-1, 1, n)
        circ = ombrel._build_circuit(q, n, x, y)
        p0 = refsim.prob_dict(circ, q)["0" * n]
        assert math.isclose(p0, exact_entry(x, y, n), abs_tol=1e-10)
        swapped = refsim.prob_dict(ombrel._build_circuit(q, n, y, x), q)["0" * n]
        assert math.isclose(swapped, p0, abs_tol=1e-10)


def test_run_circuit_counts():
    x = np.array([0.2, -0.5])
    same = ombrel._run_circuit(2, x, x)
    assert same == {"00": 1024}
    counts = ombrel._run_circuit(n_qbits=2, weights_x=x, weights_y=[0.9, 0.1])
    assert sum(counts.values()) == 1024
    assert all(len(k) == 2 and set(k) <= {"0", "1"} for k in counts)
    # Elements past n_qbits are never read.
    assert ombrel._run_circuit(2, [0.2, -0.5, "unused"], [0.2, -0.5]) == {"00": 1024}


@pytest.mark.parametrize("n, x, err", [
    (1, [0.1], IndexError),            # the register has no qubit 1
    (2, [0.1], IndexError),            # x has no element 1
    (2, [0.1, "a"], TypeError),
    (-1, [0.1, 0.2], ValueError),      # the machine cannot allocate it
    (2.0, [0.1, 0.2], TypeError),
])
def test_run_circuit_errors(n, x, err):
    with pytest.raises(err):
        ombrel._run_circuit(n, x, [0.1, 0.2])


# ---------------------------------------------------------------- evaluate


def test_defaults_and_module_contents():
    k = QuantumKernel_lumisk()
    assert k._batch_size == 100 and k._n_qbits is None
    assert ombrel.np is np and ombrel.vr is vr
    assert ombrel.CPUQVM is vr.CPUQVM and ombrel.measure_all is vr.measure_all
    for obj in (QuantumKernel_lumisk, QuantumKernel_lumisk.evaluate, ombrel._run_circuit, ombrel._build_circuit):
        assert obj.__doc__


def test_module_has_no_doc_and_methods_show_their_annotations():
    assert ombrel.__doc__ is None
    assert QuantumKernel_lumisk.__init__.__doc__.splitlines()[0] == (
        "__init__(self, batch_size: int = 100, n_qbits=None) -> None")
    assert QuantumKernel_lumisk.evaluate.__doc__.splitlines()[0] == (
        "evaluate(self, x_vec: numpy.ndarray, y_vec: numpy.ndarray = None) -> numpy.ndarray")


def test_symmetric_matrix_matches_exact_overlaps(rng):
    x = rng.uniform(-1, 1, (6, 2))
    k = QuantumKernel_lumisk(n_qbits=2).evaluate(x)
    assert k.shape == (6, 6) and k.dtype == np.float64
    assert np.allclose(k, k.T)
    assert np.linalg.eigvalsh(k).min() > -1e-9
    # The repair moves entries by far less than the sampling noise here; compare loosely.
    for i in range(6):
        assert math.isclose(k[i, i], 1.0, abs_tol=0.1)
        for j in range(i + 1, 6):
            assert abs(k[i, j] - exact_entry(x[i], x[j], 2)) < 0.1


def test_rectangular_matrix_entries_within_sampling_tolerance(rng):
    x, y = rng.uniform(-1, 1, (4, 3)), rng.uniform(-1, 1, (3, 3))
    k = QuantumKernel_lumisk(n_qbits=3).evaluate(x, y)
    assert k.shape == (4, 3)
    for i in range(4):
        for j in range(3):
            assert_sampled(k[i, j], exact_entry(x[i], y[j], 3))


@pytest.mark.parametrize("kwargs, err, text", [
    (dict(x_vec=np.zeros((2, 2, 2))), ValueError, "x_vec must be a 1D or 2D array"),
    (dict(x_vec=3.0), ValueError, "x_vec must be a 1D or 2D array"),
    (dict(x_vec=np.zeros((2, 2)), y_vec=np.zeros((1, 1, 2))), ValueError, "y_vec must be a 1D or 2D array"),
    (dict(x_vec=np.zeros((2, 2)), y_vec=np.zeros((2, 3))), ValueError,
     "x_vec and y_vec have incompatible dimensions.\nx_vec has 2 dimensions, but y_vec has 3."),
])
def test_shape_errors(kwargs, err, text):
    with pytest.raises(err) as e:
        QuantumKernel_lumisk(n_qbits=2).evaluate(**kwargs)
    assert str(e.value) == text


@pytest.mark.parametrize("batch, n_qbits, err", [
    (0, 2, ValueError),
    (-1, 2, ValueError),      # refused like 0, instead of returning an identity-like matrix
    (-50, 2, ValueError),
    (1.5, 2, TypeError),
    (100, None, TypeError),
    (100, 2.0, TypeError),
])
def test_settings_refused_before_any_run(monkeypatch, batch, n_qbits, err):
    rec = Recorder()
    monkeypatch.setattr(ombrel, "_run_circuit", rec)
    with pytest.raises(err) as e:
        QuantumKernel_lumisk(batch, n_qbits).evaluate([[0.1, 0.2], [0.3, 0.4]])
    assert rec.calls == []
    if err is ValueError:
        assert str(e.value) == "batch_size must be a positive integer"


def test_single_sample_needs_no_run(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(ombrel, "_run_circuit", rec)
    k = QuantumKernel_lumisk(n_qbits=2).evaluate(np.array([0.5, 0.1]))
    assert k.tolist() == [[1.0]] and rec.calls == []


@pytest.mark.parametrize("batch", [1, 2, 100])
def test_replaced_run_is_looked_up_at_call_time(monkeypatch, batch):
    x = np.array([[0.0, 0.1], [1.0, 1.1], [2.0, 2.1]])
    seq = iter([{"00": 1, "01": 3}, {"11": 4}, {"00": 3, "10": 1}])  # 0.25, unseen, 0.75
    rec = Recorder(lambda n, a, b: next(seq))
    monkeypatch.setattr(ombrel, "_run_circuit", rec)
    k = QuantumKernel_lumisk(batch, 2).evaluate(x)
    assert [(n, a[0], b[0]) for n, a, b in rec.calls] == [(2, 0.0, 1.0), (2, 0.0, 2.0), (2, 1.0, 2.0)]
    # Before the repair the matrix was this; the repair keeps it when it has no negative eigenvalue.
    raw = np.array([[1, 0.25, 0.0001], [0.25, 1, 0.75], [0.0001, 0.75, 1]])
    d, u = np.linalg.eigh(raw)
    assert np.allclose(k, u @ np.diag(np.maximum(d, 0)) @ u.T)


def test_equal_samples_and_equal_second_set(monkeypatch):
    rec = Recorder()  # every run gives 0.25
    monkeypatch.setattr(ombrel, "_run_circuit", rec)
    x = [[0.1, 0.2], [0.5, 0.5], [0.1, 0.2]]
    k = QuantumKernel_lumisk(n_qbits=2).evaluate(x, [list(r) for r in x])  # equal values, other object
    assert len(rec.calls) == 2  # (0,1) and (1,2); (0,2) are equal samples
    assert np.allclose(k, k.T)
    rec.calls.clear()
    y = np.array(x)
    y[2, 1] = 0.3
    k = QuantumKernel_lumisk(n_qbits=2).evaluate(x, y)
    assert len(rec.calls) == 6  # every pair but the equal (0,0), (1,1), (2,0); no repair
    assert k[0, 0] == 1.0 and k[1, 1] == 1.0 and k[2, 0] == 1.0 and k[0, 2] == 0.25 and k[2, 2] == 0.25


def test_one_dimensional_second_set(monkeypatch):
    monkeypatch.setattr(ombrel, "_run_circuit", Recorder())
    k = QuantumKernel_lumisk(n_qbits=2).evaluate([[0.1, 0.2], [0.3, 0.4]], [0.5, 0.6])
    assert k.shape == (2, 1) and k[:, 0].tolist() == [0.25, 0.25]


@pytest.mark.parametrize("counts, entry", [
    ({"00": 2 ** 62, "11": 2 ** 62}, 0.5),
    ({"00": 2 ** 63, "11": 2 ** 63}, 0.5),
    ({"00": 1, "11": 2 ** 63 - 1}, 2.0 ** -63),
    ({"00": 2 ** 62, "01": 2 ** 62, "11": -2 ** 62}, 1.0),
])
def test_counts_past_64_bits_are_added_exactly(monkeypatch, counts, entry):
    # numpy.sum of the first three wraps: to -2**63 as int64, to 0 as uint64; the last
    # wraps on the way and comes back.
    monkeypatch.setattr(ombrel, "_run_circuit", Recorder(counts))
    k = QuantumKernel_lumisk(n_qbits=2).evaluate([[0.1, 0.2]], [[0.3, 0.4]])
    assert k.tolist() == [[entry]]


def test_unreadable_counts_give_the_fallback(monkeypatch):
    answers = iter([{"01": 1024}, {"00": "x"}, {}])
    monkeypatch.setattr(ombrel, "_run_circuit", Recorder(lambda n, a, b: next(answers)))
    k = QuantumKernel_lumisk(n_qbits=2).evaluate([[0.1, 0.2]], [[0.3, 0.4], [0.5, 0.6], [0.7, 0.8]])
    assert k.tolist() == [[0.0001, 0.0001, 0.0001]]


def test_run_failure_propagates(monkeypatch):
    def broken(n, a, b):
        raise RuntimeError("machine broke")

    monkeypatch.setattr(ombrel, "_run_circuit", broken)
    with pytest.raises(RuntimeError, match="machine broke"):
        QuantumKernel_lumisk(n_qbits=2).evaluate([[0.1, 0.2], [0.3, 0.4]])
    monkeypatch.undo()
    with pytest.raises(IndexError):
        QuantumKernel_lumisk(n_qbits=1).evaluate([[0.1, 0.2], [0.3, 0.4]])


def test_replaced_builder_is_used_by_run_and_evaluate(monkeypatch):
    seen = []

    def identity_circuit(qlist, n_qbits, weights_x, weights_y):
        seen.append((len(qlist), n_qbits))
        return vr.QCircuit()  # leaves the register at zero

    monkeypatch.setattr(ombrel, "_build_circuit", identity_circuit)
    assert ombrel._run_circuit(2, [0.0, 1.0], [2.0, 3.0]) == {"00": 1024}
    k = QuantumKernel_lumisk(n_qbits=2).evaluate([[0.0, 1.0]], [[2.0, 3.0], [4.0, 5.0]])
    assert k.tolist() == [[1.0, 1.0]] and seen == [(2, 2)] * 3


def test_repair_clips_negative_eigenvalues(monkeypatch):
    values = {(0.0, 1.0): {"00": 9, "11": 1}, (1.0, 2.0): {"00": 9, "11": 1}, (0.0, 2.0): {"00": 1, "11": 9}}
    monkeypatch.setattr(ombrel, "_run_circuit", Recorder(lambda n, a, b: values[(a[0], b[0])]))
    k = QuantumKernel_lumisk(n_qbits=2).evaluate([[0.0, 0.0], [1.0, 0.0], [2.0, 0.0]])
    raw = np.array([[1, 0.9, 0.1], [0.9, 1, 0.9], [0.1, 0.9, 1]])
    d, u = np.linalg.eigh(raw)
    assert d.min() < 0
    assert k.dtype == np.float64 and np.allclose(k, k.T)
    assert np.allclose(np.linalg.eigvalsh(k), np.maximum(d, 0), atol=1e-12)
    assert np.allclose(k, u @ np.diag(np.maximum(d, 0)) @ u.T)


def test_repair_keeps_a_matrix_with_repeated_eigenvalues(monkeypatch):
    # Off-diagonal 0.3 everywhere: eigenvalues 1.9 and 0.7 (three times), none negative.
    monkeypatch.setattr(ombrel, "_run_circuit", Recorder({"00": 3, "11": 7}))
    k = QuantumKernel_lumisk(n_qbits=2).evaluate(np.arange(8.0).reshape(4, 2))
    raw = np.full((4, 4), 0.3)
    np.fill_diagonal(raw, 1.0)
    assert k.dtype == np.float64
    assert np.allclose(k, raw, atol=1e-12)


def test_matrices_fit_a_precomputed_support_vector_classifier(rng):
    svm = pytest.importorskip("sklearn.svm")
    train = np.vstack([rng.normal(-0.6, 0.1, (8, 2)), rng.normal(0.6, 0.1, (8, 2))])
    labels = np.array([0] * 8 + [1] * 8)
    kern = QuantumKernel_lumisk(n_qbits=2)
    clf = svm.SVC(kernel="precomputed").fit(kern.evaluate(x_vec=train), labels)
    test = np.array([[-0.6, -0.6], [0.6, 0.6]])
    assert clf.predict(kern.evaluate(x_vec=test, y_vec=train)).tolist() == [0, 1]


def test_native_matrix_is_reproducible_with_the_sdk_seed(rng):
    x = rng.uniform(-1, 1, (5, 2))
    kern = QuantumKernel_lumisk(n_qbits=2)
    vr.set_random_seed(77)
    first = kern.evaluate(x)
    vr.set_random_seed(77)
    assert np.array_equal(kern.evaluate(x), first)
    vr.set_random_seed(78)
    assert not np.array_equal(kern.evaluate(x), first)


def test_native_entries_have_the_entry_circuits_distribution():
    # Three entries with all-zero probabilities near 0.15, 0.5 and 0.85.
    x = np.array([[0.1, 0.2, 0.3], [0.5, -0.1, 0.9], [0.1, 0.6, -0.2]])
    y = np.array([[0.4, 0.2, 0.3], [-0.3, 0.4, 0.3], [0.1, 0.5, 0.35]])
    kern = QuantumKernel_lumisk(n_qbits=3)
    seeds = range(400)
    native, circuit = [], []
    for s in seeds:
        vr.set_random_seed(s)
        native.append(np.diag(kern.evaluate(x, y)))
        circuit.append([ombrel._run_circuit(3, x[i], y[i]).get("000", 0) / 1024 for i in range(3)])
    native, circuit = np.array(native), np.array(circuit)
    for i in range(3):
        p = exact_entry(x[i], y[i], 3)
        var = p * (1 - p) / 1024
        for got in (native[:, i], circuit[:, i]):
            assert abs(got.mean() - p) < 5 * math.sqrt(var / len(seeds))
            assert 0.75 < got.var() / var < 1.3
        assert abs(native[:, i].mean() - circuit[:, i].mean()) < 5 * math.sqrt(2 * var / len(seeds))


def test_ctrl_c_stops_the_native_matrix():
    # The SDK generator's state after the call tells an interrupted call from a finished one.
    lines = interrupt_child(
        setup="""
            import numpy as np, pyvelqor as vr
            from pyvelqor_alg.QSVM.ombrel import QuantumKernel_lumisk
            rng = np.random.default_rng(0)
            x, y = rng.uniform(-1, 1, (1500, 2)), rng.uniform(-1, 1, (1500, 2))
            kern = QuantumKernel_lumisk(n_qbits=2)
            vr.set_random_seed(5)
            kern.evaluate(x, y)
            full = kern.evaluate(x[:40], y[:40]).tolist()
            vr.set_random_seed(5)
        """,
        call="kern.evaluate(x, y)",
        after="print('same generator state' if kern.evaluate(x[:40], y[:40]).tolist() == full else 'stopped early')")
    assert lines == ["interrupted", "stopped early", "usable 45"]


def test_kernel_matrices_beyond_the_memory_are_refused_before_any_entry():
    lines = limited_child("""
        import numpy as np
        from pyvelqor_alg.QSVM.ombrel import QuantumKernel_lumisk
        kernel = QuantumKernel_lumisk(n_qbits=2)
        x = np.random.default_rng(1).random((2000, 2))
        y = np.random.default_rng(2).random((3000, 2))
    """, """
        attempt(lambda: kernel.evaluate(x))
        attempt(lambda: kernel.evaluate(x, y))
    """, headroom=32 << 20)
    # symmetric: NumPy's eigen-decomposition takes five 2000 x 2000 arrays
    assert lines[0].startswith("MemoryError the 2000 x 2000 kernel matrix and its eigen-decomposition needs "
                               "160000000 bytes, more than")
    assert lines[1].startswith("MemoryError the 2000 x 3000 kernel matrix with a batch of 100 entries needs "
                               "48002400 bytes, more than")

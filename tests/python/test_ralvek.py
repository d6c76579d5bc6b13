"""K-means with swap-test distances (pyvelqor_alg.QKmeans.ralvek)."""
import copy
import math
import warnings

import numpy as np
import pytest

import pyvelqor as vr
from pyvelqor_alg.QKmeans import ralvek
from pyvelqor_alg.QKmeans.ralvek import Ralvek

import refsim
from interrupt_run import interrupt_child

LINE = "CALCULATE ERROR!RECALCULATE!"


def one_probability(theta0, phi0, theta, phi):
    """Exact probability that the swap-test control reads 1: (1 - |<a|b>|^2) / 2."""
    zero = np.array([1, 0], dtype=complex)
    a = refsim.gate_matrix("U3", [theta0, phi0, 0]) @ zero
    b = refsim.gate_matrix("U3", [theta, phi, 0]) @ zero
    return (1 - abs(np.vdot(a, b)) ** 2) / 2


def euclid(point, centroids, k):
    """Deterministic stand-in for _point_centroid_distances."""
    return [float(np.hypot(point[0] - centroids[j][0], point[1] - centroids[j][1])) for j in range(k)]


def blobs(rng, centres, per=6, spread=0.05, extra_columns=0):
    pts = [rng.normal(c, spread, (per, 2)) for c in centres]
    data = np.clip(np.vstack(pts), -1, 1)
    if extra_columns:
        data = np.hstack([data, rng.uniform(-1, 1, (len(data), extra_columns))])
    return data


def same_partition(labels, per, groups):
    blocks = [set(labels[g * per:(g + 1) * per]) for g in range(groups)]
    return all(len(b) == 1 for b in blocks) and len(set.union(*blocks)) == groups


# ---------------------------------------------------------------- distances


def test_swap_test_counts():
    assert ralvek._RalvekCircuit(0.4, 1.2, 0.4, 1.2) == {"0": 1024}
    rng = np.random.default_rng(3)
    for _ in range(4):
        angles = rng.uniform(0, np.pi, 4)
        counts = ralvek._RalvekCircuit(*angles)
        assert set(counts) <= {"0", "1"} and sum(counts.values()) == 1024
        p = one_probability(*angles)
        sigma = math.sqrt(max(p * (1 - p), 1e-4) / 1024)
        assert abs(counts.get("1", 0) / 1024 - p) <= 5 * sigma


def test_point_centroid_distances_native():
    centres = np.array([[0.3, -0.2, 9.0], [0.9, 0.9, 9.0], [-1.0, 1.0, 9.0]])
    d = ralvek._point_centroid_distances(np.array([0.3, -0.2, 5.0]), centres, 2)
    assert len(d) == 2 and all(isinstance(v, int) for v in d)
    assert d[0] == 0 and 0 < d[1] <= 1024
    assert ralvek._point_centroid_distances([0, 0], [], 0) == []


def test_point_centroid_distances_argument_order(monkeypatch):
    calls = []

    def fake(theta0, phi0, theta, phi):
        calls.append((theta0, phi0, theta, phi))
        return {"0": 1000, "1": 24} if len(calls) == 1 else {"0": 1024}

    monkeypatch.setattr(ralvek, "_RalvekCircuit", fake)
    # Only the first k rows and first two columns are read.
    d = ralvek._point_centroid_distances(point=(0, 1), centroids=[(1, 0, "x"), (-1, -1), "not read"], k=2)
    assert d == [24, 0]
    pi = np.pi
    assert all(math.isclose(a, b) for a, b in zip(calls[0], (pi, pi / 2, pi / 2, pi)))
    assert all(math.isclose(a, b) for a, b in zip(calls[1], (pi, pi / 2, 0.0, 0.0)))


@pytest.mark.parametrize("args, err", [
    (([0.1], [[0.1, 0.2]], 1), IndexError),
    (([0.1, 0.2], [[0.1, 0.2]], 2), IndexError),
    (([0.1, "a"], [[0.1, 0.2]], 1), TypeError),
    (([0.1, 0.2], [[0.1, 0.2]], 1.0), TypeError),
])
def test_point_centroid_distances_errors(args, err):
    with pytest.raises(err):
        ralvek._point_centroid_distances(*args)


# ---------------------------------------------------------------- fit


def test_defaults_and_module_contents():
    r = Ralvek()
    assert r.K == 2 and r.tol == 0.01
    assert ralvek.np is np and ralvek.vr is vr and ralvek.deepcopy is copy.deepcopy and ralvek.pi == np.pi
    assert ralvek.CPUQVM is vr.CPUQVM and ralvek.U3 is vr.U3
    for obj in (Ralvek, Ralvek.fit, ralvek._RalvekCircuit, ralvek._point_centroid_distances):
        assert obj.__doc__


def test_fit_separates_well_separated_clusters(capsys):
    np.random.seed(4)
    rng = np.random.default_rng(4)
    data = blobs(rng, [(-0.8, -0.8), (0.8, 0.8), (-0.8, 0.8)], extra_columns=1)
    centres, labels = Ralvek(k=3).fit(data)
    assert centres.shape == (3, 3) and labels.shape == (18,)
    assert same_partition(labels.tolist(), 6, 3)
    for j in range(3):
        assert np.allclose(centres[j], data[labels == j].mean(axis=0))
    # A printed line per pass that left a cluster empty, and nothing else.
    assert set(capsys.readouterr().out.splitlines()) <= {LINE}


def test_start_and_redraw_use_numpys_global_generator(monkeypatch, capsys):
    rng = np.random.default_rng(9)
    data = blobs(rng, [(-0.7, -0.7), (0.7, 0.7)], per=4, extra_columns=1)
    seen = []

    def distances(point, centroids, k):
        if len(seen) % len(data) == 0:
            seen.append(np.array(centroids))
        else:
            seen.append(None)
        if len(seen) <= len(data):  # first pass: every sample to centre 0, an empty cluster
            return [0] * k
        return euclid(point, centroids, k)

    monkeypatch.setattr(ralvek, "_point_centroid_distances", distances)
    np.random.seed(21)
    centres, labels = Ralvek(2, 0.01).fit(data)
    np.random.seed(21)
    mean, std = data.mean(axis=0), data.std(axis=0)
    first = np.random.randn(2, 3) * std + mean
    second = np.random.randn(2, 3) * std + mean
    starts = [s for s in seen if s is not None]
    assert np.allclose(starts[0], first) and np.allclose(starts[1], second)
    assert capsys.readouterr().out == LINE + "\n"
    assert same_partition(labels.tolist(), 4, 2)


def test_one_cluster_is_the_column_means():
    data = np.random.default_rng(2).uniform(-1, 1, (7, 3))
    centres, labels = Ralvek(k=1).fit(data)
    assert labels.tolist() == [0] * 7
    assert np.allclose(centres, data.mean(axis=0)[None, :])


def test_an_interrupt_of_tols_own_conversion_passes(raising):
    r = Ralvek(k=1, tol=raising())
    with pytest.raises(KeyboardInterrupt):
        r.fit(np.array([[0.0, 1.0], [1.0, 0.0]]))


@pytest.mark.parametrize("exc", [KeyboardInterrupt, ZeroDivisionError])
def test_an_error_of_a_data_values_own_conversion_passes(raising, exc):
    with pytest.raises(exc):
        Ralvek(k=1).fit(np.array([[0.0, raising(exc)], [1.0, 0.0]], dtype=object))


def test_numpy_complex_data_values_are_refused_under_warnings_as_errors():
    data = np.array([[0.0, np.complex64(1)], [1.0, 0.0]], dtype=object)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError, match="^data must hold real numbers, got dtype object$"):
            Ralvek(k=1).fit(data)


def test_large_tol_still_runs_an_assignment_pass(monkeypatch):
    calls = []
    monkeypatch.setattr(ralvek, "_point_centroid_distances",
                        lambda p, c, k: calls.append(1) or euclid(p, c, k))
    data = blobs(np.random.default_rng(5), [(-0.8, 0.0), (0.8, 0.0)], per=3)
    np.random.seed(1)
    centres, labels = Ralvek(k=2, tol=5).fit(data)
    assert labels is not None and sorted(set(labels.tolist())) == [0, 1]
    assert len(calls) % len(data) == 0 and len(calls) >= len(data)
    for j in range(2):
        assert np.allclose(centres[j], data[labels == j].mean(axis=0))


@pytest.mark.parametrize("k, tol, data, err, text", [
    (3, 0.01, np.zeros((2, 2)), ValueError, "2 samples cannot fill 3 clusters"),
    (2, -0.1, np.ones((4, 2)), ValueError, "^tol must not be negative, got -0.1$"),  # the loop could never end
    (2, np.nan, np.ones((4, 2)), ValueError, "tol must be a number, got nan"),
    (2, 1j, np.ones((4, 2)), TypeError, "tol must be a real number"),
    (2, 0.01, np.ones((4, 2)) * (1 + 1j), ValueError, "data must be real"),
    (2, 0.01, np.array([[0.1, np.nan], [0.2, 0.3]]), ValueError, "data must hold finite numbers"),
    (2, 0.01, np.array([[0.1, 0.2], [np.inf, 0.3]]), ValueError, "data must hold finite numbers"),
    (0, 0.01, np.ones((4, 2)), ValueError, "K must be at least 1"),
    (2.0, 0.01, np.ones((4, 2)), TypeError, ""),
    (2, 0.01, [[0.1, 0.2], [0.3, 0.4]], AttributeError, ""),  # not an array
    (2, 0.01, np.ones(4), IndexError, ""),
])
def test_fit_refuses_before_any_distance(monkeypatch, recwarn, k, tol, data, err, text):
    calls = []
    monkeypatch.setattr(ralvek, "_point_centroid_distances", lambda *a: calls.append(a))
    with pytest.raises(err, match=text):
        Ralvek(k, tol).fit(data)
    assert calls == [] and not [w for w in recwarn if "Complex" in str(w.category)]


def test_ctrl_c_stops_fit():
    # Constant first columns: every pass leaves a centre empty; 100 such passes over 40,000
    # samples take minutes.
    lines = interrupt_child(
        setup="""
            import numpy as np
            from pyvelqor_alg.QKmeans.ralvek import Ralvek
            data = np.full((40000, 2), 0.25)
        """,
        call="Ralvek(2, 0).fit(data)",
        after="print(Ralvek(1, 0.5).fit(data[:3])[1].tolist())", timeout=60)
    assert [l for l in lines if l != "CALCULATE ERROR!RECALCULATE!"] == ["interrupted", "[0, 0, 0]", "usable 45"]


def test_one_column_fails_in_the_first_pass():
    with pytest.raises(IndexError):
        Ralvek(k=1).fit(np.ones((3, 1)))


def test_constant_first_columns_stop_after_bounded_redraws(capsys):
    data = np.hstack([np.full((5, 2), 0.25), np.arange(5.0)[:, None]])
    with pytest.raises(RuntimeError, match="100 passes in a row"):
        Ralvek(k=2).fit(data)
    assert capsys.readouterr().out == (LINE + "\n") * 100


def test_unsettled_passes_are_bounded(monkeypatch):
    passes = [0]

    def wobble(point, centroids, k):
        # A different split every pass: 1, 2 or 3 of the four samples go to centre 0.
        i = int(point[2])
        if i == 0:
            passes[0] += 1
        return [0, 1] if i < 1 + passes[0] % 3 else [1, 0]

    monkeypatch.setattr(ralvek, "_point_centroid_distances", wobble)
    data = np.array([[-1, 0, 0], [-0.3, 0.1, 1], [0.4, 0.2, 2], [1.7, 0.9, 3]])
    with pytest.raises(RuntimeError, match="did not settle within 1000 passes"):
        Ralvek(k=2, tol=1e-9).fit(data)
    assert passes[0] == 1000


def test_replaced_circuit_is_looked_up_by_distances_and_fit(monkeypatch):
    calls = []

    def by_angles(theta0, phi0, theta, phi):
        calls.append(1)
        return {"1": int(100 * (abs(theta0 - theta) + abs(phi0 - phi)))}

    monkeypatch.setattr(ralvek, "_RalvekCircuit", by_angles)
    data = blobs(np.random.default_rng(8), [(-0.8, -0.8), (0.8, 0.8)], per=5)
    np.random.seed(3)
    centres, labels = Ralvek(k=2).fit(data)
    assert same_partition(labels.tolist(), 5, 2)
    assert calls and len(calls) % (len(data) * 2) == 0


def test_native_distances_equal_the_per_call_path(monkeypatch):
    data = blobs(np.random.default_rng(6), [(-0.6, -0.6), (0.6, 0.6)], per=4)
    np.random.seed(2)
    vr.set_random_seed(5)
    native = Ralvek(k=2).fit(data)
    original = ralvek._RalvekCircuit
    calls = []
    monkeypatch.setattr(ralvek, "_RalvekCircuit", lambda *a: calls.append(1) or original(*a))
    np.random.seed(2)
    vr.set_random_seed(5)
    centres, labels = Ralvek(k=2).fit(data)
    assert calls
    assert np.array_equal(centres, native[0]) and np.array_equal(labels, native[1])

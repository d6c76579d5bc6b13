import numpy as np
import pytest

from pyvelqor_alg.CASTREL import hollin


def bowl(x):
    return float(np.sum((np.asarray(x) - np.array([0.5, -1.0, 2.0])) ** 2))


class Recorder:
    def __init__(self, f):
        self.f = f
        self.points = []

    def __call__(self, x, *args):
        self.points.append((np.array(x, dtype=float), args))
        return self.f(x)


def test_module_names():
    assert hollin.np is np
    for name in ("_check_bounds", "_jail_inside", "hollin_minimize"):
        assert callable(getattr(hollin, name))


def test_quadratic_bowl_converges_and_is_reproducible():
    np.random.seed(7)
    x1 = hollin.hollin_minimize(bowl, [0.0, 0.0, 0.0], maxiter=400)
    np.random.seed(7)
    x2 = hollin.hollin_minimize(bowl, [0.0, 0.0, 0.0], maxiter=400)
    assert x1.dtype == np.float64 and x1.shape == (3,)
    np.testing.assert_array_equal(x1, x2)
    np.testing.assert_allclose(x1, [0.5, -1.0, 2.0], atol=0.05)


def test_first_step_follows_gain_sequences():
    # Replays the first iteration by hand from the same random draw.
    f = Recorder(bowl)
    seen = []
    np.random.seed(3)
    x = hollin.hollin_minimize(f, np.array([1.0, 1.0, 1.0]), maxiter=1, callback=seen.append)
    np.random.seed(3)
    delta = np.random.choice([-1, 1], size=3)
    a0, c0 = 1.0 / 11 ** 0.602, 1.0
    assert a0 == pytest.approx(0.23609, abs=1e-5)
    xp, xm = 1.0 + c0 * delta, 1.0 - c0 * delta
    np.testing.assert_allclose(f.points[0][0], xp)
    np.testing.assert_allclose(f.points[1][0], xm)
    grad = (bowl(xp) - bowl(xm)) / (xp - xm)
    np.testing.assert_allclose(x, 1.0 - a0 * grad)
    assert len(seen) == 1
    np.testing.assert_allclose(seen[0], x)


@pytest.mark.parametrize("maxiter,iterations", [(None, 100), (5, 5), (0, 1), (-3, 1)])
def test_evaluation_and_callback_counts(maxiter, iterations):
    f = Recorder(bowl)
    calls = []
    opts = {} if maxiter is None else {"maxiter": maxiter}
    hollin.hollin_minimize(f, [0.0, 0.0, 0.0], callback=calls.append, **opts)
    assert len(f.points) == 2 * iterations
    assert len(calls) == iterations


def test_args_are_passed_and_x0_is_untouched():
    f = Recorder(bowl)
    x0 = np.array([0.3, 0.2, 0.1])
    hollin.hollin_minimize(f, x0, args=(1, "a"), maxiter=2)
    assert all(a == (1, "a") for _, a in f.points)
    np.testing.assert_array_equal(x0, [0.3, 0.2, 0.1])


def test_large_tol_stops_after_one_iteration():
    f = Recorder(bowl)
    hollin.hollin_minimize(f, [0.0, 0.0, 0.0], tol=1e12)
    assert len(f.points) == 2


@pytest.mark.parametrize(
    "opts,text",
    [
        ({"a": 0}, "0"),
        ({"a": 0.0}, "0.0"),
        ({"c": -2, "A": 0}, "-2"),
        ({"A": 0}, "0"),
        ({"gamma": 1e-9}, "1e-09"),
        ({"alpha": -1.5}, "-1.5"),
    ],
)
def test_small_parameters_are_refused(opts, text):
    f = Recorder(bowl)
    with pytest.raises(ValueError) as e:
        hollin.hollin_minimize(f, [0.0, 0.0, 0.0], **opts)
    assert str(e.value) == "Parameter is too small or is less than 0: " + text
    assert f.points == []


def test_tiny_but_allowed_parameter_and_unknown_options():
    x = hollin.hollin_minimize(bowl, [0.0, 0.0, 0.0], a=1e-8, maxiter=1, unknown=5)
    assert x.shape == (3,)


def test_single_pair_bounds_clip_every_component():
    f = Recorder(lambda x: float(np.sum((np.asarray(x) - 3.0) ** 2)))
    x = hollin.hollin_minimize(f, [5.0, -5.0, 0.5, 0.5], bounds=[(0, 1)], maxiter=20)
    pts = np.array([p for p, _ in f.points])
    assert pts.min() >= 0 and pts.max() <= 1
    assert np.all((x >= 0) & (x <= 1))


def test_infinite_bounds_match_the_unbounded_run():
    np.random.seed(11)
    free = hollin.hollin_minimize(bowl, [0.0, 0.0, 0.0], maxiter=30)
    np.random.seed(11)
    boxed = hollin.hollin_minimize(bowl, [0.0, 0.0, 0.0], bounds=[(-np.inf, np.inf)] * 3, maxiter=30)
    np.testing.assert_array_equal(free, boxed)


def test_empty_bounds_warn_and_run_unbounded(capsys):
    x = hollin.hollin_minimize(bowl, [0.0, 0.0, 0.0], bounds=[], maxiter=3)
    assert capsys.readouterr().out == "Warning: empty bounds are treated as no bounds.\n"
    assert x.shape == (3,)


def test_bounds_errors_come_before_any_evaluation():
    f = Recorder(bowl)
    with pytest.raises(IndexError, match="Dimension of ``bounds`` does not match"):
        hollin.hollin_minimize(f, [0.0] * 4, bounds=[(0, 1)] * 3)
    with pytest.raises(ValueError, match="One of the lower bounds is greater than an upper bound."):
        hollin.hollin_minimize(f, [0.0] * 4, bounds=[(0, 1), (2, 1), (0, 1)])
    assert f.points == []


def test_pinned_component_gets_zero_gradient():
    # lower == upper: the component stays at its value and no NaN appears.
    np.random.seed(5)
    x = hollin.hollin_minimize(bowl, [0.0, 0.0, 0.0], bounds=[(0.2, 0.2), (-5, 5), (-5, 5)], maxiter=200, tol=1e-12)
    assert np.all(np.isfinite(x))
    assert x[0] == 0.2
    np.testing.assert_allclose(x[1:], [-1.0, 2.0], atol=0.1)


def test_x0_outside_bounds_is_clipped_first():
    f = Recorder(bowl)
    np.random.seed(0)
    hollin.hollin_minimize(f, [3.0, 3.0, 3.0], bounds=[(0, 1)], c=0.1, maxiter=1)
    # Trial points are clip(clip(x0) +- c0 delta): every component 0.9 or 1.
    assert set(np.round(f.points[0][0], 9)) <= {0.9, 1.0}


def test_check_bounds_and_jail_inside():
    t = hollin._check_bounds(3, [(0, 1)])
    np.testing.assert_array_equal(t, [[0, 1]] * 3)
    x = np.array([2.0, -1.0, 0.5])
    assert hollin._jail_inside(x, None) is x
    np.testing.assert_array_equal(hollin._jail_inside(x, t), [1.0, 0.0, 0.5])


@pytest.mark.parametrize("d, bounds, exc, text", [
    (None, [(0, 1)], TypeError, "^d must be an integer, got NoneType$"),
    (1.5, [(0, 1)], TypeError, "^d must be an integer, got float$"),
    ("3", [(0, 1), (0, 1), (0, 1)], TypeError, "^d must be an integer, got str$"),
    (2 ** 70, [(0, 1)], ValueError, "^d 1180591620717411303424 is out of range$"),
    (-1, [(0, 1)], ValueError, "^negative dimensions are not allowed$"),
    (-1, [(0, 1), (0, 1)], IndexError, "Dimension of ``bounds``"),
    (10 ** 15, [(0, 1)], MemoryError, "a bounds table of 1000000000000000 rows needs"),
])
def test_check_bounds_refuses_a_bad_d(d, bounds, exc, text):
    with pytest.raises(exc, match=text):
        hollin._check_bounds(d, bounds)


@pytest.mark.parametrize("result, tname", [(None, "NoneType"), ("1.0", "str"), ([1.0, 2.0], "list")])
def test_objective_must_return_a_number(result, tname):
    calls = []

    def f(x):
        calls.append(1)
        return result
    with pytest.raises(TypeError, match=f"func must return a real number, got {tname}"):
        hollin.hollin_minimize(f, [0.0, 0.0])
    assert len(calls) == 1
    # numbers of other types are read as floats
    np.random.seed(1)
    x = hollin.hollin_minimize(lambda x: np.float32(bowl(np.append(x, 2.0))), [0.0, 0.0], maxiter=3)
    assert x.shape == (2,)


@pytest.mark.parametrize("opts, exc, text", [
    ({"maxiter": None}, TypeError, "maxiter must be a real number, got NoneType"),
    ({"tol": "x"}, TypeError, "tol must be a real number, got str"),
    ({"maxiter": float("nan")}, ValueError, "maxiter must be a finite number unless tol is given, got nan"),
    ({"maxiter": float("inf")}, ValueError, "maxiter must be a finite number unless tol is given, got inf"),
])
def test_options_that_would_fail_or_never_end(opts, exc, text):
    calls = []
    with pytest.raises(exc, match=text):
        hollin.hollin_minimize(lambda x: calls.append(1) or 0.0, [0.0], **opts)
    assert calls == []
    # an endless limit is fine when tol ends the run
    x = hollin.hollin_minimize(bowl, [0.0, 0.0, 0.0], maxiter=float("inf"), tol=1e9)
    assert x.shape == (3,)


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("call, exc, text", [
    (dict(func=lambda x: NAN), ValueError, "func must return a finite number, got nan"),
    (dict(func=lambda x: -INF), ValueError, "func must return a finite number, got -inf"),
    (dict(x0=[0.5, NAN]), ValueError, "x0 must hold finite numbers"),
    (dict(x0=[0.5, INF]), ValueError, "x0 must hold finite numbers"),
    (dict(x0=[0.5, 1j]), ValueError, "x0 must be real, got complex values"),
    (dict(a=NAN), ValueError, "a must be a finite number, got nan"),
    (dict(A=INF), ValueError, "A must be a finite number, got inf"),
    (dict(tol=NAN), ValueError, "tol must be a number, got nan"),
    (dict(bounds=[(0, NAN)]), ValueError, "bounds must not hold NaN"),
    (dict(bounds=[(0, 1 + 1j)]), ValueError, "bounds must be real, got complex values"),
    (dict(bounds=5), ValueError, r"bounds must be a sequence of \(lower, upper\) pairs"),
])
def test_nan_and_complex_input_refused(recwarn, call, exc, text):
    kw = dict(func=bowl, x0=[0.5, 0.5], maxiter=5)
    kw.update(call)
    with pytest.raises(exc, match=text):
        hollin.hollin_minimize(**kw)
    assert len(recwarn) == 0


def test_infinite_start_clipped_by_bounds_is_accepted():
    np.random.seed(2)
    x = hollin.hollin_minimize(lambda v: float(np.sum(v ** 2)), [INF, -INF], bounds=[(-1, 1)], maxiter=5)
    assert np.all(np.isfinite(x)) and np.all(np.abs(x) <= 1)


def test_errors_keep_their_classes_without_the_sdk_imported_first():
    import os
    import subprocess
    import sys
    code = ("from pyvelqor_alg.CASTREL import hollin\n"
            "try:\n    hollin.hollin_minimize(lambda x: None, [0.0])\n"
            "except TypeError as e:\n    print(type(e).__name__, e)\n")
    env = {"PYTHONPATH": os.pathsep.join(sys.path)}
    # a sanitizer build's runtime and options, which its child needs to start
    env.update((k, v) for k, v in os.environ.items() if k in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env).stdout
    assert out == "TypeError func must return a real number, got NoneType\n"

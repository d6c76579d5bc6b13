"""Linear-solver front-end (belmund) and the native restarted Krylov-subspace solver (_belmund)."""
import doctest
import inspect
import math

import numpy as np
import pytest
import scipy.sparse as sp

from frontend_run import NumberChecker, run_interrupted, run_python
from memory_run import limited_child
from pyvelqor_alg.Belmund import _belmund
from pyvelqor_alg.Belmund import belmund

SOLVE = belmund.iter_sparse_mixed_subspace_solver
NATIVE = _belmund._iter_sparse_mixed_subspace_solver


def _reference(A, b, maxdim, iter_Kyrlov_subspace_pre):
    """Same parameters as iter_sparse_mixed_subspace_solver: the host's own binding errors."""


def well_conditioned(n, rng, symmetric=False):
    """Random n x n matrix with singular values in [1, 10]."""
    u, _ = np.linalg.qr(rng.normal(size=(n, n)))
    v = u if symmetric else np.linalg.qr(rng.normal(size=(n, n)))[0]
    return u @ np.diag(rng.uniform(1, 10, n)) @ v.T


# -- front-end module -----------------------------------------------------------


def test_module_contents():
    names = {n for n in vars(belmund) if not (n.startswith("__") and n.endswith("__"))}
    assert names == {"_iter_sparse_mixed_subspace_solver", "iter_sparse_mixed_subspace_solver"}
    assert belmund.__doc__ is None
    assert belmund._iter_sparse_mixed_subspace_solver is NATIVE
    assert str(inspect.signature(SOLVE)) == "(A, b, maxdim, iter_Kyrlov_subspace_pre)"


@pytest.fixture
def recorder(monkeypatch):
    calls = []

    def native(*args, **kwargs):
        calls.append((args, kwargs))
        result = [0.5]
        calls.append(result)
        return result

    monkeypatch.setattr(belmund, "_iter_sparse_mixed_subspace_solver", native)
    return calls


@pytest.mark.parametrize("kwargs_first", [
    lambda f: f("A", "b", maxdim=4, iter_Kyrlov_subspace_pre=1e-6),
    lambda f: f(iter_Kyrlov_subspace_pre=1e-6, maxdim=4, b="b", A="A"),
    lambda f: f("A", "b", 4, 1e-6),
])
def test_arguments_go_positionally_and_the_result_comes_back_unchanged(recorder, kwargs_first):
    out = kwargs_first(SOLVE)
    (args, kwargs), result = recorder
    assert args == ("A", "b", 4, 1e-6) and kwargs == {}
    assert out is result


@pytest.mark.parametrize("call", [
    lambda f: f("A", "b", 4, iter_Krylov_subspace_pre=1e-6),
    lambda f: f("A", "b", 4),
    lambda f: f("A", "b", 4, 1e-6, 0),
    lambda f: f("A", "b", 4, 1e-6, A="A"),
    lambda f: f(b="b"),
    # the keywords come before the count of positional arguments
    lambda f: f("A", "b", 4, 1e-6, 5, maxdimm=3),
    lambda f: f("A", "b", 4, 1e-6, 5, maxdim=3),
    lambda f: f("A", "b", 4, 1e-6, 5, zz=1, b="b"),
])
def test_binding_errors_are_the_hosts_and_the_native_is_not_called(recorder, call):
    with pytest.raises(TypeError) as ref:
        call(_reference)
    with pytest.raises(TypeError) as got:
        call(SOLVE)
    assert str(got.value) == str(ref.value).replace("_reference", "iter_sparse_mixed_subspace_solver")
    assert recorder == []


def test_native_errors_reach_the_caller_unchanged(monkeypatch):
    err = ArithmeticError("from the native")

    def native(*args):
        raise err

    monkeypatch.setattr(belmund, "_iter_sparse_mixed_subspace_solver", native)
    with pytest.raises(ArithmeticError) as got:
        SOLVE(1, 2, 3, 4)
    assert got.value is err


@pytest.mark.parametrize("setup, expect", [
    ("fake._iter_sparse_mixed_subspace_solver = print", "imported []"),
    ("fake = None", "ImportError: import of pyvelqor_alg.Belmund._belmund halted"),
    ("pass", "ImportError: cannot import name '_iter_sparse_mixed_subspace_solver'"),
])
def test_import_needs_the_native_name_and_loads_neither_sdk_nor_numpy(setup, expect):
    r = run_python(f"""
        import sys, types
        fake = types.ModuleType("pyvelqor_alg.Belmund._belmund")
        {setup}
        sys.modules["pyvelqor_alg.Belmund._belmund"] = fake
        try:
            from pyvelqor_alg.Belmund import belmund
        except ImportError as e:
            print("ImportError:", e)
        else:
            print("imported", sorted(n for n in ("pyvelqor", "numpy") if n in sys.modules))
        """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(expect), r.stdout


def test_documentation_and_its_example():
    doc = SOLVE.__doc__
    assert doc.startswith("The mixed HHL solver is an optimization of the HHL algorithm")
    for part in ("Parameters:", "iter_Kyrlov_subspace_pre (double)", "Return:", "solution x",
                 ">>> from pyvelqor_alg.Belmund.belmund import iter_sparse_mixed_subspace_solver"):
        assert part in doc
    # the documented printed result stands as written
    assert "\n    [0.999998561636645, 0.5000004774207323, 0.5000004774207323, 0.25000004284598887]\n" in doc
    test = doctest.DocTestParser().get_doctest(doc, {}, "iter_sparse_mixed_subspace_solver", None, 0)
    runner = doctest.DocTestRunner(checker=NumberChecker(1e-5))
    with pytest.warns(PendingDeprecationWarning):  # np.matrix in the example
        runner.run(test)
    assert runner.failures == 0 and runner.tries > 0


# -- native solver --------------------------------------------------------------


def test_documented_example():
    A = np.diag([1.0, 2.0, 2.0, 4.0])
    x = SOLVE(A, np.ones(4), 2, 1e-8)
    assert type(x) is list and all(type(v) is float for v in x)
    for got, want in zip(x, (1, 0.5, 0.5, 0.25)):
        assert math.isclose(got, want, abs_tol=1e-5)


@pytest.mark.parametrize("n, maxdim, symmetric", [
    (1, 1, True), (5, 2, True), (5, 2, False), (20, 5, False), (20, 40, False), (60, 10, True), (60, 30, False),
])
def test_random_well_conditioned_systems_against_numpy(n, maxdim, symmetric):
    rng = np.random.default_rng(n * 100 + maxdim)
    for _ in range(3):
        A = well_conditioned(n, rng, symmetric)
        b = rng.normal(size=n)
        x = np.array(NATIVE(A, b, maxdim, 1e-10))
        assert np.linalg.norm(b - A @ x) <= 1e-10 * np.linalg.norm(b)
        assert np.allclose(x, np.linalg.solve(A, b), rtol=0, atol=1e-8)


@pytest.mark.filterwarnings("ignore:the matrix subclass:PendingDeprecationWarning")  # np.matrix on purpose
@pytest.mark.parametrize("convert", [
    np.asmatrix, lambda a: a.tolist(), sp.csr_matrix, sp.csc_matrix, sp.coo_matrix, sp.csr_array, sp.lil_matrix,
])
def test_dense_and_sparse_inputs_agree(convert):
    rng = np.random.default_rng(9)
    A = well_conditioned(12, rng)
    A[np.abs(A) < 0.5] = 0  # some structure for the sparse forms
    A += 6 * np.eye(12)
    b = rng.normal(size=12)
    want = np.linalg.solve(A, b)
    for rhs in (b, b.tolist(), b.reshape(-1, 1), np.asmatrix(b)):
        x = SOLVE(convert(A), rhs, 4, 1e-12)
        assert np.allclose(x, want, rtol=0, atol=1e-10)


def test_iteration_cap_and_stall_are_clear_errors():
    with pytest.raises(RuntimeError, match="after 10000 restart cycles"):
        NATIVE(np.diag(np.geomspace(1, 1e6, 8)), np.ones(8), 1, 1e-12)  # slow with 1-vector subspaces
    with pytest.raises(RuntimeError, match="stalled"):
        NATIVE(np.diag([1.0, 0.0]), [1, 1], 2, 1e-8)  # singular


@pytest.mark.parametrize("setup", [
    # many short restart cycles
    "A = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(20000, 20000)).tocsr(); m = 10",
    # one long cycle over a large dense subspace
    "rng = np.random.default_rng(0); A = rng.normal(size=(3000, 3000)); m = 3000",
])
def test_ctrl_c_stops_a_solve(setup):
    code, err = run_interrupted(f"""
        import numpy as np, scipy.sparse as sp
        from pyvelqor_alg.Belmund.belmund import iter_sparse_mixed_subspace_solver
        {setup}
        print("go", flush=True)
        iter_sparse_mixed_subspace_solver(A, np.ones(A.shape[0]), m, 1e-13)
        print("finished")
    """)
    assert code != 0 and "KeyboardInterrupt" in err, err


def test_work_space_too_large_is_refused_before_allocation():
    import resource
    n = 200000
    A = sp.identity(n, format="csr") * 2.0
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(MemoryError, match=r"maxdim = 200000 vectors of 200000 values needs \d+ bytes, more than"):
        NATIVE(A, np.ones(n), n, 1e-8)
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 200_000  # KiB


def test_dense_matrix_is_read_where_numpy_holds_it():
    # A of 32 MiB with 16 MiB to spare: solved without a copy; one that NumPy must convert
    # is refused before the conversion, naming its bytes.
    lines = limited_child("""
        import numpy as np
        from pyvelqor_alg.Belmund import _belmund
        n = 2048
        A = np.eye(n) * 4 + np.random.default_rng(0).random((n, n)) / n
        ints = np.eye(n, dtype=np.int64) * 4
        b = np.ones(n)
    """, """
        attempt(lambda: print(round(_belmund._iter_sparse_mixed_subspace_solver(A, b, 5, 1e-10)[0] * 4, 2)))
        attempt(lambda: _belmund._iter_sparse_mixed_subspace_solver(ints, b, 5, 1e-10))
    """, headroom=16 << 20)
    assert lines[1] == "ok"
    assert 0.8 < float(lines[0]) < 1.0  # x_0 near 1/4, less the small positive entries
    assert lines[2].startswith("MemoryError a copy of A (4194304 values) needs 33554432 bytes, more than")


def test_zero_right_hand_side():
    assert NATIVE(np.eye(3), [0, 0, 0], 2, 1e-8) == [0.0, 0.0, 0.0]


@pytest.mark.parametrize("A, b, maxdim, tol, err, text", [
    (np.ones((2, 3)), [1, 1], 2, 1e-8, ValueError, "square"),
    (sp.csr_matrix(np.ones((2, 3))), [1, 1], 2, 1e-8, ValueError, "square"),
    (np.ones(3), [1, 1, 1], 2, 1e-8, ValueError, "two-dimensional"),
    (np.eye(2), [1, 1, 1], 2, 1e-8, ValueError, "as many values"),
    (np.eye(2), np.ones((2, 2)), 2, 1e-8, ValueError, "one-dimensional"),
    (np.eye(2) * 1j, [1, 1], 2, 1e-8, ValueError, "real"),
    (sp.csr_matrix(np.eye(2) * 1j), [1, 1], 2, 1e-8, ValueError, "real"),
    (np.array([[1, np.inf], [0, 1]]), [1, 1], 2, 1e-8, ValueError, "finite"),
    (np.eye(2), [1, np.nan], 2, 1e-8, ValueError, "finite"),
    (np.eye(2), [1, 1], 0, 1e-8, ValueError, "maxdim"),
    (np.eye(2), [1, 1], 2, 0.0, ValueError, "positive"),
    (np.eye(2), [1, 1], 2, -1e-8, ValueError, "positive"),
    (np.eye(2), [1, 1], 2, float("nan"), ValueError, "positive"),
    (np.eye(2), [1, 1], 2.0, 1e-8, TypeError, "integer"),
    (np.eye(2), [1, 1], 2, "1e-8", TypeError, "real number"),
    (np.eye(2), ["a", "b"], 2, 1e-8, TypeError, "real numbers"),
])
def test_bad_input(A, b, maxdim, tol, err, text):
    with pytest.raises(err, match=text):
        NATIVE(A, b, maxdim, tol)


def test_an_interrupt_of_the_tolerances_own_conversion_passes(raising):
    with pytest.raises(KeyboardInterrupt):
        NATIVE(np.eye(2), [1, 1], 2, raising())


@pytest.mark.parametrize("exc", [KeyboardInterrupt, ZeroDivisionError])
@pytest.mark.parametrize("where", ["A", "b"])
def test_an_error_of_a_values_own_conversion_in_A_or_b_passes(raising, exc, where):
    A, b = np.eye(2, dtype=object), np.ones(2, dtype=object)
    (A if where == "A" else b)[1] = raising(exc)
    with pytest.raises(exc):
        NATIVE(A, b, 2, 1e-8)

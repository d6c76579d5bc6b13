"""Eigensolver front-ends (ardeth) and the native eigensolver and ansatz circuit (_ardeth)."""
import doctest
import inspect
import math
import warnings

import numpy as np
import pytest

import pyvelqor as vr
from frontend_run import NumberChecker, run_interrupted, run_python
from memory_run import limited_child
from pyvelqor_alg.ARDETH import _ardeth
from pyvelqor_alg.ARDETH import ardeth

SOLVER = ardeth.ardeth_solver
CIRCUIT = ardeth.hardware_efficient_circuit


def _reference_solver(matrix, para):
    """Same parameters as ardeth_solver: the host's own binding errors."""


def _reference_circuit(qubit_num, para_list, quantum_machine):
    """Same parameters as hardware_efficient_circuit."""


# -- front-end module -----------------------------------------------------------


def test_module_contents():
    names = {n for n in vars(ardeth) if not (n.startswith("__") and n.endswith("__"))}
    assert names == {"_ardeth_solver", "_HardwareEfficientCircuit", "ardeth_solver", "hardware_efficient_circuit"}
    assert ardeth.__doc__ is None
    assert ardeth._ardeth_solver is _ardeth._ardeth_solver
    assert ardeth._HardwareEfficientCircuit is _ardeth._HardwareEfficientCircuit
    assert str(inspect.signature(SOLVER)) == "(matrix, para)"
    assert str(inspect.signature(CIRCUIT)) == "(qubit_num, para_list, quantum_machine)"


@pytest.fixture
def recorder(monkeypatch):
    """Replaces both natives of ardeth by recorders that return a fresh list."""
    calls = []

    def make(name):
        def native(*args, **kwargs):
            calls.append((name, args, kwargs))
            result = ["result of", name]
            calls.append(result)
            return result
        return native

    monkeypatch.setattr(ardeth, "_ardeth_solver", make("_ardeth_solver"))
    monkeypatch.setattr(ardeth, "_HardwareEfficientCircuit", make("_HardwareEfficientCircuit"))
    return calls


@pytest.mark.parametrize("call, native, expect", [
    (lambda m, p, q: SOLVER(m, p), "_ardeth_solver", ("m", "p")),
    (lambda m, p, q: SOLVER(para=p, matrix=m), "_ardeth_solver", ("m", "p")),
    (lambda m, p, q: CIRCUIT(m, para_list=p, quantum_machine=q), "_HardwareEfficientCircuit", ("m", "p", "q")),
    (lambda m, p, q: CIRCUIT(quantum_machine=q, qubit_num=m, para_list=p), "_HardwareEfficientCircuit",
     ("m", "p", "q")),
])
def test_arguments_go_positionally_and_the_result_comes_back_unchanged(recorder, call, native, expect):
    out = call("m", "p", "q")
    (name, args, kwargs), result = recorder
    assert (name, args, kwargs) == (native, expect, {})
    assert out is result


@pytest.mark.parametrize("call, reference", [
    (lambda f, g: f([[1]]), lambda f, g: _reference_solver([[1]])),
    (lambda f, g: f(), lambda f, g: _reference_solver()),
    (lambda f, g: f([[1]], [0], 0), lambda f, g: _reference_solver([[1]], [0], 0)),
    (lambda f, g: f([[1]], [0], matrix=[[1]]), lambda f, g: _reference_solver([[1]], [0], matrix=[[1]])),
    (lambda f, g: f(matrix=[[1]], param=[0]), lambda f, g: _reference_solver(matrix=[[1]], param=[0])),
    (lambda f, g: g(2, [0] * 8, None, 0), lambda f, g: _reference_circuit(2, [0] * 8, None, 0)),
    (lambda f, g: g(2), lambda f, g: _reference_circuit(2)),
    (lambda f, g: f(**{1: 2}), lambda f, g: _reference_solver(**{1: 2})),
    (lambda f, g: f([[1]], [0], 0, paras=[0]), lambda f, g: _reference_solver([[1]], [0], 0, paras=[0])),
])
def test_binding_errors_are_the_hosts_and_the_native_is_not_called(recorder, call, reference):
    with pytest.raises(TypeError) as ref:
        reference(SOLVER, CIRCUIT)
    with pytest.raises(TypeError) as got:
        call(SOLVER, CIRCUIT)
    assert str(got.value) == str(ref.value).replace("_reference_solver", "ardeth_solver").replace(
        "_reference_circuit", "hardware_efficient_circuit")
    assert recorder == []


def test_native_errors_reach_the_caller_unchanged(monkeypatch):
    err = KeyError("from the native")

    def native(*args):
        raise err

    monkeypatch.setattr(ardeth, "_ardeth_solver", native)
    with pytest.raises(KeyError) as got:
        SOLVER(1, 2)
    assert got.value is err


FAKE_NATIVE = """
import sys, types
fake = types.ModuleType("pyvelqor_alg.ARDETH._ardeth")
{setup}
sys.modules["pyvelqor_alg.ARDETH._ardeth"] = fake
try:
    from pyvelqor_alg.ARDETH import ardeth
except ImportError as e:
    print("ImportError:", e)
else:
    print("imported", sorted(n for n in ("pyvelqor", "numpy") if n in sys.modules))
"""


@pytest.mark.parametrize("setup, expect", [
    ("fake._ardeth_solver = fake._HardwareEfficientCircuit = print", "imported []"),
    ("fake = None", "ImportError: import of pyvelqor_alg.ARDETH._ardeth halted"),
    ("fake._ardeth_solver = print", "ImportError: cannot import name '_HardwareEfficientCircuit'"),
    ("fake._HardwareEfficientCircuit = print", "ImportError: cannot import name '_ardeth_solver'"),
])
def test_import_needs_both_native_names_and_loads_neither_sdk_nor_numpy(setup, expect):
    r = run_python(FAKE_NATIVE.format(setup=setup))
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(expect), r.stdout


@pytest.mark.parametrize("fn", [SOLVER, CIRCUIT])
def test_documentation_and_its_example(fn):
    doc = fn.__doc__
    for part in ("Parameters:", "Return:", ">>> from pyvelqor_alg.ARDETH.ardeth import " + fn.__name__):
        assert part in doc
    summary = {SOLVER: "Solving the minimum eigenvalue of a real Hermitian matrix.",
               CIRCUIT: "Building Hardware Efficient Ansatz quantum circuit."}[fn]
    assert doc.splitlines()[0] == summary
    if fn is SOLVER:  # the documented printed result stands as written
        assert "print(ardeth_solver([[1, 2], [2, 1]], [2, 3]))\n    -0.9999051299709187\n" in doc
    test = doctest.DocTestParser().get_doctest(doc, {}, fn.__name__, None, 0)
    runner = doctest.DocTestRunner(checker=NumberChecker(1e-4))
    runner.run(test)
    assert runner.failures == 0 and runner.tries > 0


# -- native eigensolver ---------------------------------------------------------


def layers(n):
    q = max(1, math.ceil(math.log2(n)))
    return q, max(1, -(-(2 ** q - 1) // q))


def test_documented_example():
    v = SOLVER([[1, 2], [2, 1]], [2, 3])
    assert type(v) is np.float64
    assert abs(v + 1) < 1e-4 and abs(v + 1) < 1e-10


@pytest.mark.parametrize("n", range(1, 65))
def test_random_symmetric_matrices_against_eigvalsh(n):
    rng = np.random.default_rng(100 + n)
    q, L = layers(n)
    for _ in range(4 if n <= 8 else 1):
        a = rng.normal(size=(n, n))
        a = a + a.T
        para = rng.uniform(0, 2 * np.pi, q * L)
        got = _ardeth._ardeth_solver(a, para)
        assert abs(got - np.linalg.eigvalsh(a)[0]) <= 1e-9 * np.linalg.norm(a, 2)


def _heisenberg():
    x, y, z = np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1, -1])
    return (np.kron(x, x) + np.kron(y, y) + np.kron(z, z)).real


@pytest.mark.parametrize("matrix, para, minimum", [
    ([[3, 0], [0, -1]], [0.0], -1.0),                      # |0>: eigenvector of the larger eigenvalue
    ([[-1, 0], [0, 3]], [np.pi], -1.0),                    # |1>: the same from the other side
    (_heisenberg(), [0.0] * 4, -3.0),                      # |00>: in the triplet, above the singlet
    (np.diag([1e6, 1, -1, -1]), [0.0] * 4, -1.0),          # the top eigenvector, degenerate minimum
    (np.diag([2.0, 0.5, 5, -1]), [0.0] * 4, -1.0),         # an eigenvector in the middle
    (np.diag([4.0, 3, 2, 1, 0, -1, -2, 7]), [0.0] * 9, -2.0),
])
def test_stationary_and_eigenvector_starts_reach_the_minimum(matrix, para, minimum):
    assert abs(SOLVER(matrix, para) - minimum) <= 1e-9 * np.abs(np.linalg.eigvalsh(matrix)).max()


@pytest.mark.parametrize("scale", [1e-15, 1e-12, 1e-6, 1e6, 1e15])
def test_scaled_matrices_give_the_scaled_minimum(scale):
    rng = np.random.default_rng(4)
    for n, para in ((4, [0.1, 0.2, 0.3, 0.4]), (6, rng.uniform(0, 6, 9))):
        a = rng.normal(size=(n, n))
        a = a + a.T
        got = SOLVER(a * scale, para)
        assert abs(got - scale * np.linalg.eigvalsh(a)[0]) <= 1e-9 * scale * np.linalg.norm(a, 2)
    assert SOLVER(np.zeros((2, 2)), [0.3]) == 0.0


def test_ctrl_c_stops_a_solve():
    code, err = run_interrupted("""
        import numpy as np
        from pyvelqor_alg.ARDETH.ardeth import ardeth_solver
        rng = np.random.default_rng(1)
        a = rng.normal(size=(1024, 1024))
        print("go", flush=True)
        ardeth_solver(a + a.T, rng.uniform(0, 6, 1030))
        print("finished")
    """)
    assert code != 0 and "KeyboardInterrupt" in err, err


def numpy_matrix(rows):
    """np.matrix(rows), taken on purpose: without the PendingDeprecationWarning of its class."""
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "the matrix subclass", PendingDeprecationWarning)
        return np.matrix(rows)


@pytest.mark.parametrize("matrix", [
    numpy_matrix([[2, -1], [-1, 2]]),       # NumPy matrix
    [[2, -1], [-1, 2]],                      # nested lists of ints
    np.array([[2, -1], [-1, 2]], complex),   # complex type, real values
])
def test_accepted_matrix_types(matrix):
    assert math.isclose(SOLVER(matrix, np.array([0.1, 0.2])), 1.0, abs_tol=1e-10)


def test_deeper_ansatz_is_accepted():
    a = np.diag([3.0, -2.0, 5.0, 0.5])
    assert math.isclose(SOLVER(a, [0.3] * 8), -2.0, abs_tol=1e-10)


@pytest.mark.parametrize("matrix, para, err, text", [
    ([[1, 2, 3], [4, 5, 6]], [0, 0, 0, 0], ValueError, "square"),
    ([[1, 2], [2.5, 1]], [0, 0], ValueError, "symmetric"),
    ([[1, 2j], [-2j, 1]], [0, 0], ValueError, "real"),
    ([[1, float("nan")], [float("nan"), 1]], [0, 0], ValueError, "finite"),
    ([1, 2, 3], [0, 0], ValueError, "two-dimensional"),
    (np.zeros((0, 0)), [0], ValueError, "empty"),
    (np.eye(1025), [0] * 11, ValueError, "too large"),
    (np.eye(4), [0, 0, 0], ValueError, "multiple of 2, at least 4"),
    (np.eye(8), [0] * 6, ValueError, "multiple of 3, at least 9"),
    (np.eye(2), [], ValueError, "at least 1"),
    (np.eye(2), [[0, 1]], ValueError, "one-dimensional"),
    ([["a", "b"], ["c", "d"]], [0], TypeError, "real numbers"),
    (np.eye(2), ["x"], TypeError, "real numbers"),
    (np.eye(2), None, TypeError, "para must hold real numbers, got None"),
    (None, [0.0], TypeError, "matrix must hold real numbers, got None"),
])
def test_bad_input(matrix, para, err, text):
    with pytest.raises(err, match=text):
        SOLVER(matrix, para)


def test_floats_in_messages_read_as_repr():
    # the message table writes doubles as the host's repr: shortest digits, its exponent rules
    rng = np.random.default_rng(3)
    bits = rng.integers(0, 2**63, size=300, dtype=np.uint64) | (rng.integers(0, 2, size=300, dtype=np.uint64) << 63)
    randoms = [float(v) for v in bits.view(np.float64) if np.isfinite(v)]
    table = [1.0, -0.0, 0.1, -0.1, 0.1 + 0.2, 1 / 3, 1e-4, 1.5e-4 * 1.0000001, 1e-5, 1e15, 1e16, 123456789012345678.0,
             5e-324, 1.7976931348623157e308, 2.0**-1022, -2.5e-300, 1e22, 100.0]
    for v in table + randoms:
        w = -v if abs(v) >= 1 else v + 1  # off by more than the symmetry tolerance
        with pytest.raises(ValueError) as e:
            SOLVER([[1.0, v], [w, 1.0]], [0, 0])
        assert str(e.value).endswith(f": {v!r} != {w!r}"), v


# -- hardware-efficient circuit -------------------------------------------------


def test_circuit_layout_on_qubits_of_the_callers_machine(qvm):
    qvm.qAlloc_many(2)  # the circuit's qubits come after these
    rng = np.random.default_rng(1)
    p = rng.uniform(-3, 3, 12)
    c = CIRCUIT(3, p, qvm)
    assert isinstance(c, vr.QCircuit)
    assert qvm.get_allocate_qubit_num() == 5
    q = [2, 3, 4]
    want = [(name, [q[k]], [], [p[3 * k + j]]) for k in range(3) for j, name in enumerate(("RZ", "RX", "RZ"))]
    want += [("RY", [q[(k + 1) % 3]], [q[k]], [p[9 + k]]) for k in range(3)]
    got = [(name, list(qs), list(cs), list(ps)) for name, qs, cs, ps, _ in c.operations()]
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g[:3] == w[:3] and math.isclose(g[3][0], w[3][0], abs_tol=1e-12)


@pytest.mark.parametrize("qubit_num, para_list, err", [
    (1, [0] * 4, ValueError),
    (0, [], ValueError),
    (-2, [0] * 8, ValueError),
    (3, [0] * 8, ValueError),
    (2, [0] * 9, ValueError),
    (2.0, [0] * 8, TypeError),
    ("2", [0] * 8, TypeError),
])
def test_circuit_sizes_are_checked_before_allocation(qvm, qubit_num, para_list, err):
    with pytest.raises(err):
        CIRCUIT(qubit_num, para_list, qvm)
    assert qvm.get_allocate_qubit_num() == 0


def test_circuit_needs_a_ready_machine():
    with pytest.raises(RuntimeError, match="init_qvm"):
        CIRCUIT(2, [0] * 8, vr.CPUQVM())
    with pytest.raises(AttributeError):
        CIRCUIT(2, [0] * 8, object())


def test_optimizer_beyond_the_memory_is_refused_before_it_starts():
    # BFGS keeps a d x d estimate for d angles: 4000 angles of a 2 x 2 matrix need 130 MB
    lines = limited_child("""
        import numpy as np
        from pyvelqor_alg.ARDETH import _ardeth
    """, "attempt(lambda: _ardeth._ardeth_solver(np.eye(2), [0.1] * 4000))", headroom=64 << 20)
    assert lines[0].startswith("MemoryError the optimizer's estimate of the inverse Hessian for 4000 angles needs "
                               "130048000 bytes, more than")

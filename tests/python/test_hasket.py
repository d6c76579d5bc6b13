"""Quadratic binary functions: coefficients, evaluation, exhaustive search, the
value-encoding circuit and the two solvers."""
import copy
import itertools
import pickle
import re
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
import sympy as sp

import pyvelqor as vr
from pyvelqor_alg.ZIzivedi import hasket
from memory_run import limited_child

x0, x1, x2, x3 = sp.symbols("x0 x1 x2 x3")
# NumPy 2 keeps a NumPy integer's type beside the host's ints; NumPy 1 promotes by value, and
# some of its scalar sums wrap without reporting it
WEAK_INTS = type(np.int8(0) + 0) is np.int8
EXAMPLE = -0.5 * x0 * x1 - 0.7 * x0 * x1 + 0.9 * x1 * x2 + 1.3 * x0 - x1 - 0.5 * x2


def q_ref(A, b, c, x):
    A = np.asarray(A, dtype=float)
    x = np.asarray(x, dtype=float)
    return float(x @ A @ x + np.dot(b, x) + c)


def all_x(n):
    return [list(x) for x in itertools.product([0, 1], repeat=n)]


def random_table(rng, n, low=-3, high=4, negative=False):
    A = rng.integers(low, high, size=(n, n))
    b = rng.integers(low, high, size=n)
    c = int(rng.integers(low, high))
    if negative:
        A, b, c = -np.abs(A), -np.abs(b) - 1, -abs(c)
    return {"quadratic": A.tolist(), "linear": b.tolist(), "constant": c}


# ---- construction ---------------------------------------------------------------------

def test_expression_coefficients():
    q = hasket.QuadraticBinary(EXAMPLE)
    expected = np.zeros((3, 3))
    expected[0, 1], expected[1, 2] = -1.2, 0.9
    assert isinstance(q.quadratic, np.ndarray) and q.quadratic.shape == (3, 3)
    np.testing.assert_allclose(q.quadratic, expected)
    np.testing.assert_allclose(q.linear, [1.3, -1.0, -0.5])
    assert q.constant == 0.0 and isinstance(q.constant, np.floating)


@pytest.mark.parametrize("expr, quad, lin, const", [
    (x0 ** 2 + 3, [[0.0]], [1.0], 3.0),
    (2 * x0 + 5 * x0 ** 2, [[0.0]], [7.0], 0.0),
    # powers of a binary variable reduce to the variable
    (x0 ** 3 + 2, [[0.0]], [1.0], 2.0),
    (x0 ** 2 * x1 + x0 * x1 - x1 ** 4, [[0, 2], [0, 0]], [0, -1], 0.0),
    # generators follow SymPy's order, not the order of appearance
    (3 * x2 * x0 - x1 + 4, [[0, 0, 3], [0, 0, 0], [0, 0, 0]], [0, -1, 0], 4.0),
])
def test_expression_reading_rules(expr, quad, lin, const):
    q = hasket.QuadraticBinary(expr)
    np.testing.assert_allclose(q.quadratic, quad)
    np.testing.assert_allclose(q.linear, lin)
    assert q.constant == const
    assert hasket._quadratic_func_to_coeff(expr)[2] == const


@pytest.mark.parametrize("expr, term", [
    (x0 * x1 * x2 + x0, "x0*x1*x2"),
    (x0 ** 2 * x1 * x3 ** 5, "x0**2*x1*x3**5"),
    (2 + x0 * x1 * x2 * x3, "x0*x1*x2*x3"),
])
def test_expression_degree_three_refused(expr, term):
    with pytest.raises(ValueError, match=r"\b%s\b" % term.replace("*", r"\*")):
        hasket.QuadraticBinary(expr)


def test_func_to_coeff_takes_its_argument_by_position_only():
    with pytest.raises(TypeError):
        hasket._quadratic_func_to_coeff(quadratic_func=x0)


def test_table_objects_kept_and_defaults():
    A, b = [[1, 2], [3, 4]], [5, 6]
    q = hasket.QuadraticBinary({"quadratic": A, "linear": b, "constant": None})
    assert q.quadratic is A and q.linear is b and q.constant is None

    q = hasket.QuadraticBinary({"quadratic": None, "linear": [1, 2], "constant": 0})
    assert q.quadratic == [[0, 0], [0, 0]]
    q = hasket.QuadraticBinary({"quadratic": [[1, 2], [3, 4]], "linear": None, "constant": 0})
    assert q.linear == [0, 0]
    assert q.function_value([1, 1]) == 10  # every entry of the table counts
    q = hasket.QuadraticBinary({"quadratic": None, "linear": None, "constant": 2})
    assert (q.quadratic, q.linear) == ([[0]], [0])
    assert q.function_value([0]) == 2 and q.function_value([1]) == 2
    assert q.hasketbytraversal() == ([[0], [1]], 2)


@pytest.mark.parametrize("problem, exc, msg", [
    ({"quadratic": [[0, 0], [0, 0]], "linear": [1, 2, 3], "constant": 0}, ValueError,
     "Quadratic size should be eqaul to linear size"),
    ({"quadratic": None, "linear": None}, KeyError, "constant"),
    ({"constant": 1}, KeyError, "quadratic"),
    ([[1]], ValueError, "Input error."),
    (3, ValueError, "Input error."),
])
def test_construction_errors(problem, exc, msg):
    with pytest.raises(exc, match=msg):
        hasket.QuadraticBinary(problem)


def test_constant_none_fails_where_used():
    q = hasket.QuadraticBinary({"quadratic": None, "linear": [1], "constant": None})
    for call in (q.query_qnumber, q.hasketbytraversal, lambda: q.function_value([1])):
        with pytest.raises(TypeError):
            call()


# ---- evaluation and exhaustive search ---------------------------------------------------

@pytest.mark.parametrize("seed", range(4))
def test_evaluation_and_traversal_match_formula(seed):
    rng = np.random.default_rng(seed)
    n = 4
    A = rng.normal(size=(n, n))  # full, non-symmetric table
    b = rng.normal(size=n)
    c = float(rng.normal())
    q = hasket.QuadraticBinary({"quadratic": A, "linear": b, "constant": c})
    values = {tuple(x): q_ref(A, b, c, x) for x in all_x(n)}
    for x, v in values.items():
        assert q.function_value(list(x)) == pytest.approx(v, abs=1e-12)
    best, minimum = q.hasketbytraversal()
    assert minimum == pytest.approx(min(values.values()))
    assert best == [list(x) for x, v in values.items() if abs(v - minimum) < 1e-9]


def test_traversal_ties_exact_and_ascending():
    q = hasket.QuadraticBinary({"quadratic": [[0, 0], [0, 0]], "linear": [0, 0], "constant": 0})
    assert q.hasketbytraversal() == ([[0, 0], [0, 1], [1, 0], [1, 1]], 0)
    # 0.1 + 0.2 != 0.3 in floating point: only the exact tie counts
    q = hasket.QuadraticBinary({"quadratic": [[0, 0], [0, 0]], "linear": [0.3, -0.1], "constant": 0})
    q2 = hasket.QuadraticBinary({"quadratic": [[0, 0.2], [0, 0]], "linear": [0.1, -0.1], "constant": 0})
    assert q.hasketbytraversal() == ([[0, 1]], -0.1)
    assert q2.hasketbytraversal() == ([[0, 1]], -0.1)


def test_traversal_of_example_and_matches_python_evaluation():
    q = hasket.QuadraticBinary(EXAMPLE)
    assert q.function_value([0, 1, 0]) == -1.0
    assert q.hasketbytraversal() == ([[0, 1, 0]], -1.0)
    rng = np.random.default_rng(7)
    for _ in range(5):
        n = int(rng.integers(1, 7))
        A = rng.choice([-1.5, -0.5, 0.0, 0.5, 1.0, 1.5], size=(n, n))
        b = rng.choice([-1.0, 0.0, 0.5, 1.0], size=n)
        q = hasket.QuadraticBinary({"quadratic": A, "linear": b, "constant": 0.25})
        vals = [q.function_value(x) for x in all_x(n)]
        m = min(vals)
        assert q.hasketbytraversal() == ([x for x, v in zip(all_x(n), vals) if v == m], m)


def traversal_by_function_value(q):
    """The search written out: every assignment in order, valued by q's own function_value,
    compared exactly in the values' own arithmetic."""
    best, hits = np.inf, []
    for i in range(2 ** len(q.linear)):
        x = hasket._bit_to_list(i, len(q.linear))
        v = q.function_value(x)
        if v < best:
            best, hits = v, [x]
        elif v == best:
            hits.append(x)
    return hits, best


TIE = [[0, 0, 10], [0, 0, 10], [0, 0, 0]]  # x0 + x1 and x2 alone: -0.1 - 0.2 against -0.3


@pytest.mark.parametrize("table, expected", [
    ({"quadratic": TIE, "linear": [Fraction(-1, 10), Fraction(-2, 10), Fraction(-3, 10)], "constant": 0},
     ([[0, 0, 1], [1, 1, 0]], Fraction(-3, 10))),
    ({"quadratic": TIE, "linear": [Decimal("-0.1"), Decimal("-0.2"), Decimal("-0.3")], "constant": 0},
     ([[0, 0, 1], [1, 1, 0]], Decimal("-0.3"))),
    ({"quadratic": TIE, "linear": [-0.1, -0.2, -0.3], "constant": 0}, ([[1, 1, 0]], -0.1 + -0.2)),
    ({"quadratic": [[0]], "linear": [1], "constant": 2 ** 53}, ([[0]], 2 ** 53)),
    ({"quadratic": [[0]], "linear": [1], "constant": 2 ** 53 - 1}, ([[0]], 2 ** 53 - 1)),
    ({"quadratic": [[0]], "linear": [-1], "constant": 2 ** 53}, ([[1]], 2 ** 53 - 1)),
    ({"quadratic": [[0, 0], [0, 0]], "linear": [10 ** 400, -10 ** 400], "constant": 1}, ([[0, 1]], 1 - 10 ** 400)),
    ({"quadratic": None, "linear": [-sp.Integer(10) ** 400], "constant": Decimal("1e400")}, ([[1]], 0)),
])
def test_traversal_compares_in_the_coefficients_own_arithmetic(table, expected):
    q = hasket.QuadraticBinary(table)
    got = q.hasketbytraversal()
    assert got == expected == traversal_by_function_value(q)
    assert type(got[1]) is type(traversal_by_function_value(q)[1])


BIG = np.longdouble("1e4000")  # past a double, where a long double is wider


@pytest.mark.skipif(not np.isfinite(BIG), reason="a long double is a double here")
@pytest.mark.parametrize("kind", [np.longdouble, np.clongdouble])
def test_coefficients_past_a_double_are_searched_in_their_own_arithmetic(kind):
    for big, best in ((BIG, [[0]]), (-BIG, [[1]])):
        q = hasket.QuadraticBinary({"quadratic": [[kind(big)]], "linear": [1], "constant": 0})
        got = q.hasketbytraversal()
        assert got[0] == best and got == traversal_by_function_value(q) and type(got[1]) is kind


KINDS = {
    "float": lambda rng: float(rng.integers(-9, 10)) / 10,
    "numpy float64": lambda rng: np.float64(rng.integers(-9, 10)) / 10,
    "numpy float32": lambda rng: np.float32(rng.integers(-9, 10)) / np.float32(10),
    "int near 2**51": lambda rng: int(rng.integers(-4, 5)) * 2 ** 51 + int(rng.integers(-2, 3)),
    "numpy int64": lambda rng: np.int64(rng.integers(-4, 5)) * 2 ** 50,
    "Fraction": lambda rng: Fraction(int(rng.integers(-9, 10)), 10),
    "Decimal": lambda rng: Decimal(int(rng.integers(-9, 10))) / 10,
}

# kinds that add to each other
MIXES = [["float", "numpy float64", "int near 2**51", "numpy int64", "Fraction"],
         ["numpy float32", "int near 2**51"], ["Decimal", "int near 2**51"]]


@pytest.mark.parametrize("seed", range(6))
def test_traversal_agrees_with_every_assignment_valued_in_order(seed):
    # tables mixing number kinds: sums that a double rounds, integers past 2**53, exact ties
    rng = np.random.default_rng(seed)
    for _ in range(12):
        n = int(rng.integers(1, 5))
        group = MIXES[int(rng.integers(len(MIXES)))]
        kinds = [KINDS[k] for k in rng.choice(group, size=int(rng.integers(1, len(group) + 1)), replace=False)]
        num = lambda: kinds[int(rng.integers(len(kinds)))](rng)  # noqa: E731
        q = hasket.QuadraticBinary({"quadratic": [[num() if rng.random() < 0.5 else 0 for _ in range(n)]
                                                  for _ in range(n)],
                                    "linear": [num() for _ in range(n)], "constant": num()})
        got, want = q.hasketbytraversal(), traversal_by_function_value(q)
        assert got == want and type(got[1]) is type(want[1]), (q.quadratic, q.linear, q.constant)


def test_traversal_values_each_assignment_by_the_objects_own_function_value():
    calls = []

    class Costed(hasket.QuadraticBinary):
        def function_value(self, var_array):
            calls.append(list(var_array))
            return Fraction(var_array[0] + 2 * var_array[1], 3) - self.constant

    q = Costed({"quadratic": None, "linear": [1, 1], "constant": 1})
    assert q.hasketbytraversal() == ([[0, 0]], Fraction(-1))
    assert calls == [[0, 0], [0, 1], [1, 0], [1, 1]]
    # one set on the object itself, whatever its coefficients (a NaN among them)
    q = hasket.QuadraticBinary({"quadratic": None, "linear": [float("nan"), 1.0], "constant": 0})
    q.function_value = lambda x: -x[1]
    assert q.hasketbytraversal() == ([[0, 1], [1, 1]], -1)
    q.function_value = lambda x: float("nan")
    assert q.hasketbytraversal() == ([], np.inf)


# every NumPy number type the search takes in doubles or single precision, as arrays
NUMPY_TYPES = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64, np.bool_,
               np.float32, np.float64, np.longlong, np.intc]


@pytest.mark.parametrize("num", NUMPY_TYPES, ids=lambda t: t.__name__)
def test_traversal_in_each_numpy_type_agrees_with_function_value(num):
    rng = np.random.default_rng(5)
    signed = np.issubdtype(num, np.signedinteger) or np.issubdtype(num, np.floating)
    for n in (1, 3, 5):
        for scale in (3, 120):  # 120: past int8's and uint8's sums
            lo = -scale if signed else 0
            draw = lambda *shape: rng.integers(lo, scale + 1, shape)  # noqa: E731
            if num is np.bool_:
                draw = lambda *shape: rng.integers(0, 2, shape)  # noqa: E731
            div = 7 if np.issubdtype(num, np.floating) else 1  # sevenths round in float32
            q = hasket.QuadraticBinary({"quadratic": (draw(n, n) / div).astype(num),
                                        "linear": (draw(n) / div).astype(num), "constant": num(draw()[()] / div)})
            got, want = q.hasketbytraversal(), traversal_by_function_value(q)
            assert got == want and type(got[1]) is type(want[1]), (q.quadratic, q.linear, q.constant)


def test_float32_quadratic_part_is_summed_in_single_precision():
    # 2**24 + 1 is 2**24 in float32: every assignment ties at 0, though in doubles x0 with x1
    # or x2 lies above
    q = hasket.QuadraticBinary({"quadratic": np.array([[2 ** 24, 1, 1], [0, 0, 0], [0, 0, 0]], np.float32),
                                "linear": np.array([-(2 ** 24), 0, 0], np.float32), "constant": np.float32(0)})
    if type(np.float32(1) * 1) is np.float32:  # NumPy 2; NumPy 1 multiplies into float64
        assert q.function_value([1, 1, 1]) == q.function_value([0, 0, 0]) == 0.0
        assert q.hasketbytraversal() == (all_x(3), 0.0)
    assert q.hasketbytraversal() == traversal_by_function_value(q)
    # a float32 quadratic sum meeting a host float (the constant plus an object array's sum) is a
    # float32: -2**24 + 0.5 rounds to -2**24 there, and x0 = 1 ties 0
    q = hasket.QuadraticBinary({"quadratic": np.array([[2.0 ** 24]], np.float32),
                                "linear": np.array([-(2 ** 24)], dtype=object), "constant": 0.5})
    got = q.hasketbytraversal()
    assert got == traversal_by_function_value(q) and type(got[1]) is type(q.function_value([1]))
    if type(np.float32(1) * 1) is np.float32:
        assert got == ([[1]], 0.0) and type(got[1]) is np.float32
    # a float32 constant beside the host's sum of an object array rounds the rest to a float32:
    # x0 and x1 tie at -2**24 there
    q = hasket.QuadraticBinary({"quadratic": [[0, 2 ** 25], [0, 0]],
                                "linear": np.array([-(2 ** 24) - 1, -(2 ** 24)], dtype=object),
                                "constant": np.float32(0)})
    assert q.hasketbytraversal() == traversal_by_function_value(q)
    if WEAK_INTS:
        assert q.hasketbytraversal() == ([[0, 1], [1, 0]], -(2 ** 24))


WRAPS = [  # (table, assignment, exact value): NumPy's fixed-width sums would wrap or refuse
    ({"quadratic": None, "linear": [2 ** 62, 2 ** 62], "constant": 0}, [1, 1], 2 ** 63),
    ({"quadratic": [[2 ** 62, 2 ** 62], [0, 0]], "linear": [0, 0], "constant": 0}, [1, 1], 2 ** 63),
    ({"quadratic": [[10 ** 30, 0], [0, 0]], "linear": [-1, -1], "constant": 0}, [1, 1], 10 ** 30 - 2),
    ({"quadratic": np.full((2, 2), 100, np.int8), "linear": np.zeros(2, np.int8), "constant": np.int8(0)},
     [1, 1], 400),
    ({"quadratic": [[np.uint8(3), -5], [0, 0]], "linear": [0, 0], "constant": 0}, [1, 1], -2),
    # the uint8 zero of a variable at 0 makes the sum a uint8's, which 200 + 100 passes
    ({"quadratic": [[0, np.uint8(1), 0], [0, 200, 100], [0, 0, 0]], "linear": [0, 0, 0], "constant": 0},
     [0, 1, 1], 300),
    ({"quadratic": None, "linear": np.array([2 ** 62, 2 ** 62]), "constant": np.int64(-1)}, [1, 1], 2 ** 63 - 1),
    ({"quadratic": None, "linear": [2 ** 63 + 1, 0], "constant": 0}, [1, 0], 2 ** 63 + 1),
]


@pytest.mark.parametrize("table, x, exact", WRAPS)
def test_integers_a_numpy_type_cannot_hold_are_worked_exactly(table, x, exact):
    q = hasket.QuadraticBinary(table)
    assert q.function_value(x) == exact
    gas = hasket.HASKET_GAS_trevane(table)
    assert gas._value_function("".join(map(str, reversed(x)))) == exact
    got = q.hasketbytraversal()
    assert got == traversal_by_function_value(q)
    values = [(q.function_value(y), y) for y in all_x(len(x))]
    assert got[1] == min(v for v, _ in values) and got[0] == [y for v, y in values if v == got[1]]


@pytest.mark.parametrize("table, x, value", [
    ({"quadratic": np.ones((2, 2), np.int32), "linear": np.full(2, -3, np.int32), "constant": np.int32(0)},
     [1, 1], np.int64(-2)),
    ({"quadratic": [[1, 2], [3, 4]], "linear": [5, 6], "constant": 0}, [1, 1], np.int64(21)),
    ({"quadratic": np.ones((2, 2), np.float32), "linear": np.ones(2, np.float32), "constant": np.float32(0)},
     [1, 1], np.float64(6)),
    ({"quadratic": np.full((2, 2), 60, np.int8), "linear": np.zeros(2, np.int8), "constant": np.int8(0)},
     [1, 0], np.int64(60)),
])
def test_integers_that_fit_keep_their_numpy_types(table, x, value):
    got = hasket.QuadraticBinary(table).function_value(x)
    assert got == value and type(got) is type(value)


# ---- function_value in NumPy's own arithmetic, exact where it wraps --------------------

INTS = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64, int]
FLOATS = [np.float16, np.float32, np.float64, float]


def numpy_expression(q, x, over):
    """function_value's expression as NumPy and the host work it, in its order: the host's sum
    of the linear products, then the quadratic sum from 0 in row order."""
    with np.errstate(over=over):
        lin = sum(q.linear * np.array(x))
        quad = 0
        for i in range(len(x)):
            for j in range(len(x)):
                quad = quad + q.quadratic[i][j] * x[i] * x[j]
        return q.constant + lin + quad


def exact_expression(q, x):
    """The same sums with every number exact, and the sum of the terms' magnitudes."""
    exact = lambda v: Fraction(float(v)) if isinstance(v, (float, np.floating)) else Fraction(int(v))  # noqa: E731
    terms = [exact(q.constant)] + [exact(b) * exact(v) for b, v in zip(q.linear, x)]
    terms += [exact(q.quadratic[i][j]) * exact(x[i]) * exact(x[j]) for i in range(len(x)) for j in range(len(x))]
    return sum(terms), sum(abs(t) for t in terms)


def numpy_wraps(q, x):
    """Whether NumPy's fixed-width integers wrap (or refuse an int) anywhere in the expression."""
    products = q.linear * np.array(x)
    if products.dtype.kind in "iu":
        exact = np.asarray(q.linear).astype(object) * np.array(x).astype(object)
        if any(int(p) != e for p, e in zip(products, exact)):
            return True
    try:
        numpy_expression(q, x, "raise")
    except (FloatingPointError, OverflowError):
        return True
    return False


def random_number_table(rng):
    """A table of NumPy's and the host's integers of every width, near their limits or small,
    mixed at times with small floats of every width; as lists of scalars or as arrays."""
    n = int(rng.integers(1, 5))
    kinds = [INTS[k] for k in rng.choice(len(INTS), size=int(rng.integers(1, 3)), replace=False)]
    if rng.random() < 0.4:  # not a float16 beside the host's large ints, which NumPy makes inf
        floats = FLOATS[1:] if int in kinds else FLOATS
        kinds.append(floats[int(rng.integers(len(floats)))])

    def draw(kind):
        if kind in FLOATS:
            return kind(int(rng.integers(-8, 9)) / 4)
        top = int(np.iinfo(np.int64 if kind is int else kind).max)
        tops = [3, top // (n * n + n + 1), top // 3, top, 2 * top if kind is int else top]
        top = tops[int(rng.integers(len(tops)))]
        low = 0 if kind is not int and np.iinfo(kind).min == 0 else -top
        return kind(low + int((top - low) * Fraction(float(rng.choice([0.0, 1.0, rng.random()])))))

    if rng.random() < 0.5:
        kind = kinds[0]
        dtype = object if kind is int else np.float64 if kind is float else kind
        quad = np.array([[draw(kind) for _ in range(n)] for _ in range(n)], dtype=dtype)
        lin = np.array([draw(kind) for _ in range(n)], dtype=dtype)
    else:
        pick = lambda: draw(kinds[int(rng.integers(len(kinds)))])  # noqa: E731
        quad = [[pick() if rng.random() < 0.7 else 0 for _ in range(n)] for _ in range(n)]
        lin = [pick() for _ in range(n)]
    return {"quadratic": quad, "linear": lin, "constant": draw(kinds[int(rng.integers(len(kinds)))])}


def assignments(rng, n):
    xs = [[1] * n, [int(v) for v in rng.integers(0, 2, n)], [int(v) for v in rng.integers(0, 3, n)]]
    return xs + [np.array(xs[1], dtype=[np.int8, np.uint8, np.int64][int(rng.integers(3))])]


@pytest.mark.skipif(not WEAK_INTS, reason="NumPy 1 wraps some scalar sums without reporting it")
@pytest.mark.parametrize("seed", range(4))
def test_function_value_is_numpys_own_value_where_nothing_wraps_and_exact_where_it_does(seed):
    rng = np.random.default_rng(seed)
    wrapped = kept = 0
    for _ in range(150):
        table = random_number_table(rng)
        try:
            q = hasket.QuadraticBinary(table)
            q.linear * np.array([1] * len(q.linear))
        except OverflowError:  # NumPy cannot make the table's arrays: no case for it
            continue
        for x in assignments(rng, len(q.linear)):
            with warnings.catch_warnings():
                warnings.simplefilter("error")  # no overflow met: the sums that wrap are worked exactly
                got = q.function_value(x)
            case = (table, x, got)
            if not numpy_wraps(q, x):
                want = numpy_expression(q, x, "ignore")
                assert got == want and type(got) is type(want), case
                kept += 1
                continue
            wrapped += 1
            exact, size = exact_expression(q, x)
            try:
                numpys = type(numpy_expression(q, x, "ignore"))
            except OverflowError:
                numpys = None
            if isinstance(got, (float, np.floating)):
                assert np.isfinite(got), case
                assert numpys is None or np.finfo(type(got)).bits >= np.finfo(numpys).bits, case
                # rounded at most as the narrowest float of the table rounds
                values = [q.constant, *q.linear, *np.ravel(np.asarray(q.quadratic, dtype=object))]
                eps = max(np.finfo(type(v)).eps for v in values + [got] if isinstance(v, (float, np.floating)))
                assert abs(Fraction(float(got)) - exact) <= 8 * eps * size, case
            else:
                assert got == exact, case
                if numpys is None:  # NumPy refused an int: a type that holds the value
                    numpys = type(got)
                fits = np.issubdtype(numpys, np.integer) and np.iinfo(numpys).min <= exact <= np.iinfo(numpys).max
                assert type(got) is (numpys if fits else int), case
        if len(q.linear) <= 3:
            got, want = q.hasketbytraversal(), traversal_by_function_value(q)
            assert got == want and type(got[1]) is type(want[1]), table
    assert wrapped > 20 and kept > 100


@pytest.mark.parametrize("table, x, now", [
    # an integer past a NumPy type beside a float16, and a host int beside a float32, where NumPy's
    # own sums hold them: NumPy's value and type, not the narrower float's
    ({"quadratic": [[0]], "linear": np.array([0.0], dtype=np.float16), "constant": np.uint64(2 ** 63)}, [0],
     np.float64(9.223372036854776e+18)),
    ({"quadratic": [[np.int8(0), 0], [0, 0]], "linear": [200, 0], "constant": np.float32(0.1)}, [1, 0],
     np.float64(200.10000000149012)),
    # an int8 sum that wraps, worked exactly in the int64 NumPy's total is
    ({"quadratic": np.full((2, 2), 100, np.int8), "linear": np.zeros(2, np.int8), "constant": np.int8(0)},
     [1, 1], np.int64(400)),
    # and meeting a float16 afterwards: NumPy's float64, not the float16 a host int would make
    ({"quadratic": [[np.int8(100), np.int8(100)], [0, 0]], "linear": [0, 0], "constant": np.float16(0.5)},
     [1, 1], np.float64(200.5)),
])
def test_function_value_keeps_numpys_types(table, x, now):
    got = hasket.QuadraticBinary(table).function_value(x)
    assert got == now and type(got) is type(now)


@pytest.mark.parametrize("table, x, now", [
    # exact integers (a uint8 sum NumPy refuses) meeting a float16, a float32 or a complex64:
    # in that type up to the last value it rounds to a finite one, past it in double precision
    ({"quadratic": [[np.float16(0)]], "linear": np.array([65518], dtype=object), "constant": np.uint8(1)}, [1],
     np.float16(65504)),
    ({"quadratic": [[np.float16(0)]], "linear": np.array([65519], dtype=object), "constant": np.uint8(1)}, [1],
     np.float64(65520)),
    ({"quadratic": [[np.float16(0)]], "linear": [2 ** 70], "constant": np.uint8(1)}, [1], np.float64(2 ** 70 + 1)),
    ({"quadratic": [[np.float32(0)]], "linear": [2 ** 130], "constant": np.uint8(1)}, [1], np.float64(2 ** 130)),
    ({"quadratic": [[np.complex64(0)]], "linear": [2 ** 130], "constant": np.uint8(1)}, [1],
     np.complex128(2 ** 130)),
    # NumPy complex coefficients, which keep the table from the search in doubles
    ({"quadratic": [[np.complex64(1)]], "linear": [1], "constant": 0}, [1], np.complex128(2)),
])
def test_exact_integers_and_complex_coefficients_raise_no_warning_of_the_packages(table, x, now):
    q = hasket.QuadraticBinary(table)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        got, best = q.function_value(x), q.hasketbytraversal()
    assert not seen, [str(w.message) for w in seen]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert (q.function_value(x), q.hasketbytraversal()) == (got, best)
    if WEAK_INTS:  # NumPy 1 holds these sums in other types
        assert got == now and type(got) is type(now)
    want = traversal_by_function_value(q)
    assert best == want and type(best[1]) is type(want[1])


def test_traversal_follows_the_hosts_sum_of_object_floats():
    # from Python 3.12 the host's sum adds the floats of an object array with compensation
    q = hasket.QuadraticBinary({"quadratic": None, "linear": np.array([-1e16, -1.0, -1.0], dtype=object),
                                "constant": 0.0})
    best, minimum = q.hasketbytraversal()
    assert (best, minimum) == traversal_by_function_value(q)
    assert minimum == min(q.function_value(x) for x in all_x(3))


@pytest.mark.parametrize("table, error, text", [
    ({"quadratic": [[0, 0], ["a", 0]], "linear": [1, 1], "constant": 0}, TypeError,
     "quadratic[1][0] must be a real number, got str"),
    ({"quadratic": None, "linear": [1, None], "constant": 0}, TypeError, "linear[1] must be a real number, got NoneType"),
    ({"quadratic": None, "linear": [Decimal("sNaN")], "constant": 0}, ValueError,
     "coefficient linear[0] cannot be read as a number: cannot convert signaling NaN to float"),
    ({"quadratic": None, "linear": [1], "constant": "2"}, TypeError, "constant must be a real number, got str"),
])
def test_a_coefficient_that_is_no_number_is_refused_by_name(table, error, text, monkeypatch):
    monkeypatch.setattr(hasket.selwin, "SelwinAdaptiveSearch", lambda *a, **k: pytest.fail("a search began"))
    for call in (hasket.QuadraticBinary(table).hasketbytraversal, hasket.QuadraticBinary(table).query_qnumber,
                 hasket.HASKET_GAS_trevane(table).run):
        with pytest.raises(error, match=re.escape(text)):
            call()


@pytest.mark.parametrize("exc", [KeyboardInterrupt, RuntimeError("from __float__")])
def test_an_error_of_a_values_own_conversion_passes(exc, raising, monkeypatch):
    monkeypatch.setattr(hasket.selwin, "SelwinAdaptiveSearch", lambda *a, **k: pytest.fail("a search began"))
    gas = hasket.HASKET_GAS_trevane({"quadratic": None, "linear": [1, 1], "constant": 0})
    kind = exc if isinstance(exc, type) else type(exc)
    with pytest.raises(kind):
        gas.run(init_value=raising(exc))
    q = hasket.QuadraticBinary({"quadratic": None, "linear": [1, raising(exc)], "constant": 0})
    for call in (q.hasketbytraversal, q.query_qnumber):
        with pytest.raises(kind):
            call()


@pytest.mark.parametrize("table, named", [
    ({"quadratic": None, "linear": [float("nan")], "constant": 0}, "linear[0] = nan"),
    ({"quadratic": None, "linear": [1.0, float("inf")], "constant": 0}, "linear[1] = inf"),
    ({"quadratic": np.array([[0.0, -np.inf], [0.0, 0.0]]), "linear": None, "constant": 0}, "quadratic[0][1] = -inf"),
    ({"quadratic": None, "linear": [1], "constant": np.float32("nan")}, "constant = nan"),
    ({"quadratic": None, "linear": [sp.oo], "constant": 0}, "linear[0] = inf"),
    ({"quadratic": None, "linear": [Decimal("NaN")], "constant": 0}, "linear[0] = nan"),
])
def test_a_coefficient_that_is_not_finite_is_refused_by_name_before_any_search(table, named, monkeypatch):
    text = re.escape("coefficients must be finite numbers, got " + named)
    with pytest.raises(ValueError, match=text):
        hasket.QuadraticBinary(table).hasketbytraversal()
    with pytest.raises(ValueError, match=text):
        hasket.QuadraticBinary(table).query_qnumber()
    monkeypatch.setattr(hasket.selwin, "SelwinAdaptiveSearch", lambda *a, **k: pytest.fail("a search began"))
    with pytest.raises(ValueError, match=text):
        hasket.HASKET_GAS_trevane(table).run()


@pytest.mark.parametrize("num", [int, Fraction, sp.Integer, np.float32, Decimal])
def test_finite_coefficients_of_every_kind_pass_the_check(num):
    q = hasket.QuadraticBinary({"quadratic": [[num(0), num(2)], [num(0), num(0)]], "linear": [num(-1), num(-1)],
                                "constant": num(3)})
    assert q.hasketbytraversal() == ([[0, 1], [1, 0]], 2)
    assert q.query_qnumber()[0] == 2


def test_a_finite_coefficient_beyond_a_float_is_too_large_not_infinite():
    # the register sizes are worked in doubles; the search takes it in its own arithmetic
    for v in (sp.Integer(10) ** 400, Decimal("1e400")):
        q = hasket.QuadraticBinary({"quadratic": None, "linear": [v], "constant": 0})
        with pytest.raises(ValueError, match="too large for a float"):
            q.query_qnumber()
        assert q.hasketbytraversal() == ([[0]], 0)


def test_gas_refuses_an_init_value_that_is_not_a_number():
    gas = hasket.HASKET_GAS_trevane({"quadratic": None, "linear": [1, 1], "constant": 0})
    with pytest.raises(ValueError, match="init_value must be a number, got nan"):
        gas.run(init_value=float("nan"))
    for start in (np.inf, -np.inf, Decimal("Infinity")):
        with pytest.raises(ValueError, match=re.escape(f"init_value must be a finite number, got {start}")):
            gas.run(init_value=start)
    for start, kind in [(1j, "complex"), (np.complex64(1), "complex64"), (sp.Symbol("t"), "Symbol"), ("abc", "str")]:
        with pytest.raises(TypeError, match=re.escape(f"init_value must be a real number, got {kind}")):
            gas.run(init_value=start)


def test_traversal_too_many_variables():
    big = hasket.QuadraticBinary({"quadratic": None, "linear": [0] * 70, "constant": 0})
    with pytest.raises(ValueError, match="at most"):
        big.hasketbytraversal()


# ---- private helpers ------------------------------------------------------------------

def test_private_helpers():
    assert hasket._bit_to_list(5, 4) == [0, 1, 0, 1]
    assert hasket._bit_to_list(0, 3) == [0, 0, 0]
    assert hasket._bit_to_list(t=6, n=3) == [1, 1, 0]
    for t, n in ((8, 3), (-1, 4)):
        with pytest.raises(IndexError):
            hasket._bit_to_list(t, n)
    assert hasket._get_index((1, 0, 2, 1), 1) == [0, 3]
    assert hasket._get_index((0, 0), 2) == []
    assert hasket._pre_init_select([[1, 2], [0, 3]], [4, 6], 1) == 8.5
    with pytest.raises(ZeroDivisionError, match="float division"):
        hasket._pre_init_select([], [], 1)


# ---- register sizes -------------------------------------------------------------------

@pytest.mark.parametrize("table, width", [
    ({"quadratic": None, "linear": [-1, -1], "constant": 0}, 3),   # values down to -2
    ({"quadratic": None, "linear": [0, 0], "constant": 0}, 2),     # never below sign + one bit
    ({"quadratic": None, "linear": [0.5], "constant": 0}, 2),
    ({"quadratic": None, "linear": [3], "constant": 0}, 3),
    ({"quadratic": None, "linear": [4], "constant": 0}, 4),
    ({"quadratic": [[0, 5], [-2, 0]], "linear": [-1, 1], "constant": 1.5}, 5),  # bound 7.5
])
def test_value_register_width(table, width):
    assert hasket.QuadraticBinary(table).query_qnumber() == [len(table["linear"]), width]


def test_register_width_holds_every_value_and_key_size():
    assert hasket.QuadraticBinary(EXAMPLE).query_qnumber() == [3, 3]
    empty = hasket.QuadraticBinary({"quadratic": [], "linear": [], "constant": 0})
    assert empty.query_qnumber()[0] == 1
    rng = np.random.default_rng(3)
    for _ in range(20):
        n = int(rng.integers(1, 5))
        t = random_table(rng, n, negative=bool(rng.integers(2)))
        q = hasket.QuadraticBinary(t)
        m = q.query_qnumber()[1]
        for x in all_x(n):
            assert -2 ** (m - 1) <= q.function_value(x) < 2 ** (m - 1)


# ---- value-encoding circuit --------------------------------------------------------------

def encoded_values(q, n, m):
    """{x: {value register reading: probability}} for every key x (one superposed run)."""
    qvm = vr.CPUQVM()
    qvm.init_qvm()
    key = qvm.qAlloc_many(n)
    res = qvm.qAlloc_many(m)
    prog = vr.QProg()
    prog << vr.hadamard_circuit(key) << q.cir(key, res)
    probs = qvm.prob_run_dict(prog, key + res)
    qvm.finalize()
    out = {}
    for bits, p in probs.items():
        if p > 1e-9:
            x = [int(ch) for ch in reversed(bits[m:])]   # key[i] is x_i
            r = int(bits[:m], 2)
            out.setdefault(tuple(x), {})[r] = p * 2 ** n
    return out


@pytest.mark.parametrize("table", [
    {"quadratic": [[0, 2], [0, 0]], "linear": [1, -3], "constant": 1},
    {"quadratic": [[1, -2, 0], [3, 0, 1], [0, -4, -1]], "linear": [-1, 2, -2], "constant": -3},
    {"quadratic": None, "linear": [-1, -1], "constant": 0},
    {"quadratic": [[0, 0], [0, 0]], "linear": [0, 0], "constant": 0},
])
@pytest.mark.parametrize("m", [None, 2, 3])
def test_cir_writes_value_mod_2m(table, m):
    q = hasket.QuadraticBinary(table)
    n = len(table["linear"])
    m = m or q.query_qnumber()[1]
    enc = encoded_values(q, n, m)
    for x in all_x(n):
        reading = enc[tuple(x)]
        v = int(round(q.function_value(x)))
        assert list(reading) == [v % 2 ** m]
        assert reading[v % 2 ** m] == pytest.approx(1.0, abs=1e-9)


def test_cir_gate_order_angles_and_non_integer_value():
    q = hasket.QuadraticBinary({"quadratic": [[0, -1.2, 0], [0, 0, 0.9], [0, 0, 0]],
                                "linear": [1.3, -1, -0.5], "constant": 0})
    qvm = vr.CPUQVM()
    qvm.init_qvm()
    key, res = qvm.qAlloc_many(3), qvm.qAlloc_many(2)
    circ = q.cir(key, res)
    rot = [(ops[2], ops[3][0]) for ops in circ.operations() if ops[0] == "U1"]
    expected_angles = [2.042035, 4.084070, -1.570796, -3.141593, -0.785398, -1.570796,
                       -1.884956, -3.769911, 1.413717, 2.827433]
    np.testing.assert_allclose([r[1] for r in rot], expected_angles, atol=1e-6)
    assert [len(r[0]) for r in rot] == [1] * 6 + [2] * 4
    # x = (0, 0, 1): Q = -0.5 spreads over the neighbouring integers
    prog = vr.QProg()
    prog << vr.X(key[2]) << circ
    p = qvm.prob_run_dict(prog, res)
    np.testing.assert_allclose([p["00"], p["01"], p["10"], p["11"]], [0.427, 0.073, 0.073, 0.427], atol=1e-3)
    qvm.finalize()


def test_cir_skips_zero_weights_and_short_key_register():
    q = hasket.QuadraticBinary({"quadratic": [[2, 1], [-1, 0]], "linear": [-2, 3], "constant": 0})
    qvm = vr.CPUQVM()
    qvm.init_qvm()
    key, res = qvm.qAlloc_many(2), qvm.qAlloc_many(3)
    names = [o[0] for o in q.cir(key, res).operations()]
    assert names.count("U1") == 3   # only variable 1 (weight 3) emits rotations
    enc = encoded_values(q, 1, 3)   # one key qubit: c + (b0 + A00) x0 = 0
    assert enc == {(0,): {0: pytest.approx(1.0)}, (1,): {0: pytest.approx(1.0)}}
    qvm.finalize()


# ---- adaptive-search solver ---------------------------------------------------------------

def oracle_marks(g, n, threshold):
    """For every key x: (phase flipped?, value register back at zero?) by phase kick-back."""
    width = g._n_value_function(threshold)
    out = {}
    for x in all_x(n):
        qvm = vr.CPUQVM()
        qvm.init_qvm()
        anc = qvm.qAlloc()
        qiv = qvm.qAlloc_many(n + width)
        prog = vr.QProg()
        for i, bit in enumerate(x):
            if bit:
                prog << vr.X(qiv[i])
        prog << vr.H(anc) << g._flip_oracle_function(qiv, threshold).control(anc) << vr.H(anc)
        p = qvm.prob_run_dict(prog, [anc] + qiv[n:])
        qvm.finalize()
        zero = "0" * width
        out[tuple(x)] = (p[zero + "1"] > 0.999, p[zero + "0"] + p[zero + "1"] > 0.999)
    return out


@pytest.mark.parametrize("table, threshold", [
    ({"quadratic": [[0, 2], [0, 0]], "linear": [1, -3], "constant": 1}, 1),
    ({"quadratic": None, "linear": [-1, -1], "constant": 0}, 0),     # every coefficient <= 0
    ({"quadratic": [[0, -2, 1], [0, 0, -1], [0, 0, 0]], "linear": [-1, -2, 2], "constant": 2}, -1),
])
def test_oracle_marks_exactly_values_below_threshold(table, threshold):
    g = hasket.HASKET_GAS_trevane(table)
    n = len(table["linear"])
    for x, (marked, clean) in oracle_marks(g, n, threshold).items():
        assert clean
        assert marked == (g.function_value(list(x)) < threshold)


def test_gas_callbacks():
    g = hasket.HASKET_GAS_trevane(EXAMPLE)
    assert g.init_value == 0.0
    assert g._value_function("011") == pytest.approx(-0.9)   # x = [1, 1, 0]
    assert g._value_function("001") == pytest.approx(1.3)    # x = [1, 0, 0]
    assert g._n_value_function(0) == 3
    assert g._n_value_function(-1.0) == 4                    # c - t = 1 joins the range
    neg = hasket.HASKET_GAS_trevane({"quadratic": [[0, 0], [0, 0]], "linear": [-1, -1], "constant": 0})
    assert neg._n_value_function(0) == 3
    assert neg._n_value_function(-0.5) == 3


def test_gas_run_hands_search_its_callbacks(monkeypatch):
    calls = []

    class Search:
        def __init__(self, **kw):
            calls.append(kw)

        def run(self, **kw):
            calls.append(kw)
            return ([[1, 0, 0]], -7)

    monkeypatch.setattr(hasket.selwin, "SelwinAdaptiveSearch", Search)
    g = hasket.HASKET_GAS_trevane(EXAMPLE)
    assert g.run(7, -0.5, True) == ([[1, 0, 0]], -7)
    assert g.run() == ([[1, 0, 0]], -7)
    assert g.init_value == 0.0 and g.constant == 0.0
    first, first_run, second, second_run = calls
    assert first["init_value"] == -0.5 and second["init_value"] == 0.0   # None: the constant
    assert first["n_index"] == 3 and first["oracle_circuit"] == g._flip_oracle_function
    assert first_run == {"continue_times": 7, "n_value_function": g._n_value_function,
                         "value_function": g._value_function, "process_show": True}
    assert second_run["continue_times"] == 5 and second_run["process_show"] is False


def test_solvers_look_up_the_modules_names_at_each_call(monkeypatch):
    # selwin, castrel and QuadraticBinary as the module holds them when the solver runs
    seen = []
    monkeypatch.setattr(hasket, "selwin", type("S", (), {"SelwinAdaptiveSearch": lambda **kw: type(
        "R", (), {"run": lambda self, **k: ("search", k["n_value_function"](2))})()}))
    monkeypatch.setattr(hasket, "castrel", type("C", (), {"p_1": staticmethod(lambda k: vr.PauliOperator(1)),
                                                         "CASTREL": lambda problem: seen.append(problem) or type(
                                                             "R", (), {"run": lambda self, **k: ("dist", 0)})()}))

    class Shifted(hasket.QuadraticBinary):
        def query_qnumber(self):
            return [0, ("width", self.constant)]

        def cir(self, q_key, q_res):
            seen.append(("cir", len(q_key), len(q_res)))
            return vr.QCircuit()

    monkeypatch.setattr(hasket, "QuadraticBinary", Shifted)
    g = hasket.HASKET_GAS_trevane({"quadratic": None, "linear": [1, 1], "constant": 5})
    assert g.run() == ("search", ("width", 3))
    assert hasket.HASKET_CASTREL(EXAMPLE).run(layer=1) == "dist" and len(seen) == 1
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(4)
    g._flip_oracle_function(q, 1)
    assert seen[1:] == [("cir", 2, 2), ("cir", 2, 2)]


def test_gas_all_non_positive_function_runs():
    # no positive coefficient: the value register still has a sign bit and room for -2
    g = hasket.HASKET_GAS_trevane({"quadratic": [[0, 0], [0, 0]], "linear": [-1, -1], "constant": 0})
    np.random.seed(0)
    best, minimum = g.run()
    assert minimum in (0, -1, -2)
    assert best and all(g.function_value(x) == minimum for x in best)
    assert g.run(init_value=-1) == ([[1, 1]], -2)


def test_gas_process_show_prints(capsys):
    g = hasket.HASKET_GAS_trevane({"quadratic": None, "linear": [1, 1], "constant": 0})
    np.random.seed(2)
    best, minimum = g.run(continue_times=2, process_show=True)
    assert minimum == 0 and best in ([], [[0, 0]])
    assert "======searching 1 ,rotation = 1 ======" in capsys.readouterr().out


SOLVER_CASES = [
    pytest.param(EXAMPLE, id="example"),
    pytest.param(random_table(np.random.default_rng(1), 4), id="mixed-1"),
    pytest.param(random_table(np.random.default_rng(2), 4), id="mixed-2"),
    pytest.param(random_table(np.random.default_rng(3), 4, negative=True), id="negative-3"),
    pytest.param(random_table(np.random.default_rng(4), 3, negative=True), id="negative-4"),
]


@pytest.mark.parametrize("problem", SOLVER_CASES)
def test_gas_finds_exhaustive_minimum(problem):
    g = hasket.HASKET_GAS_trevane(problem)
    expected, true_min = g.hasketbytraversal()
    found = []
    for seed in range(3):
        np.random.seed(seed)
        best, minimum = g.run(continue_times=12)
        # a result is always an attained value no higher than the start
        assert minimum <= g.constant
        assert all(g.function_value(x) == minimum for x in best)
        found.append(minimum == true_min and bool(best) and all(x in expected for x in best))
    assert any(found)


# ---- approximate-optimization solver ------------------------------------------------------

class _Recorder:
    """Stands in for the solver: records the operator and the run arguments."""
    seen = []

    def __init__(self, problem):
        self.problem = problem

    def run(self, **kw):
        _Recorder.seen.append((self.problem, kw))
        return ({"0": 1.0}, [0.0, 0.0], 0.0)


def operator_values(op, n):
    """{key: value} of a diagonal Z operator over n qubits (qubit 0 rightmost)."""
    out = {}
    for bits in itertools.product("01", repeat=n):
        key = "".join(bits)
        total = 0.0
        for term, w in op.toHamiltonian(True):
            s = 1
            for qubit in term:
                if key[n - 1 - qubit] == "1":
                    s = -s
            total += w * s
        out[key] = total
    return out


def test_castrel_cost_operator_and_call(monkeypatch):
    monkeypatch.setattr(hasket.castrel, "CASTREL", _Recorder)
    _Recorder.seen.clear()
    tables = [
        {"quadratic": [[0, 2], [0, 0]], "linear": [1, -3], "constant": 0.5},
        {"quadratic": [[0, 1], [1, 0]], "linear": [1, -3], "constant": 0.5},
        {"quadratic": [[3, 0], [0, 0]], "linear": [0, 0], "constant": 0},
        {"quadratic": [[0, 0], [0, 0]], "linear": [3, 0], "constant": 0},
    ]
    for t in tables:
        assert hasket.HASKET_CASTREL(t).run(2, "COBYLA", {"options": {"maxiter": 3}}) == {"0": 1.0}
    ops = [operator_values(op, 2) for op, _ in _Recorder.seen]
    assert ops[0] == pytest.approx(ops[1]) and ops[2] == pytest.approx(ops[3])
    q = hasket.QuadraticBinary(tables[0])
    for key, v in ops[0].items():
        assert v == pytest.approx(q.function_value([int(ch) for ch in key]))  # character i is x_i
    assert _Recorder.seen[0][1] == {"layer": 2, "loss_type": "default", "optimize_type": "default",
                                    "optimizer": "COBYLA", "optimizer_option": {"options": {"maxiter": 3}}}
    # every variable gets a qubit, even with zero coefficients
    hasket.HASKET_CASTREL({"quadratic": None, "linear": [0, 0, 0], "constant": 1}).run(1)
    assert _Recorder.seen[-1][0].getMaxIndex() == 2


@pytest.mark.parametrize("layer", [None, 0, -1, 2.0, np.int64(1)])
def test_castrel_layer_checked(layer):
    with pytest.raises(ValueError, match="layer number must be a positive integer"):
        hasket.HASKET_CASTREL(EXAMPLE).run(layer)


def test_castrel_distribution_of_example():
    np.random.seed(5)
    dist = hasket.HASKET_CASTREL(EXAMPLE).run(layer=2)
    assert sorted(dist) == ["".join(b) for b in itertools.product("01", repeat=3)]
    assert sum(dist.values()) == pytest.approx(1.0)
    probs = list(dist.values())
    assert probs == sorted(probs, reverse=True)
    single = hasket.HASKET_CASTREL({"quadratic": None, "linear": [2], "constant": 0}).run(1)
    assert sorted(single) == ["0", "1"]


@pytest.mark.parametrize("problem", SOLVER_CASES)
def test_castrel_finds_exhaustive_minimum(problem):
    solver = hasket.HASKET_CASTREL(problem)
    best, minimum = solver.hasketbytraversal()
    n = len(best[0])
    mean = np.mean([solver.function_value(x) for x in all_x(n)])
    hits = []
    for seed in range(3):
        np.random.seed(seed)
        dist = solver.run(layer=3)
        expected_value = sum(p * solver.function_value([int(ch) for ch in k]) for k, p in dist.items())
        assert expected_value < mean
        hits.append([int(ch) for ch in next(iter(dist))] in best)
    assert any(hits)


@pytest.mark.parametrize("expr", [sp.nan, sp.oo, -sp.oo, sp.zoo, 2 * x0 + sp.oo * x1, x0 * x1 + sp.zoo,
                                  sp.Float("1e400") * x0])
def test_non_finite_expression_refused(expr):
    with pytest.raises(ValueError, match="coefficients must be finite numbers"):
        hasket.QuadraticBinary(expr)


def test_function_value_length_checked():
    q = hasket.QuadraticBinary({"quadratic": None, "linear": [1, 2, 3], "constant": 0})
    for x in ([1], [1, 0, 1, 1], np.ones(2)):
        with pytest.raises(ValueError, match=rf"var_array must hold 3 values \(one per variable\), got {len(x)}"):
            q.function_value(x)
    assert q.function_value((1, 0, 1)) == 4


@pytest.mark.parametrize("one", [1.0, Fraction(1)], ids=["in doubles", "in its own arithmetic"])
def test_exhaustive_search_stops_on_ctrl_c(one):
    import os
    import signal
    import threading
    import time
    q = hasket.QuadraticBinary({"quadratic": None, "linear": [one] * 40, "constant": 0})
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            q.hasketbytraversal()
    finally:
        timer.cancel()
    assert time.monotonic() - start < 5


COPIES = {"copy": copy.copy, "deepcopy": copy.deepcopy,
          **{f"pickle{p}": (lambda o, p=p: pickle.loads(pickle.dumps(o, p)))
             for p in range(pickle.HIGHEST_PROTOCOL + 1)}}


def seeded_run(o):
    np.random.seed(4)
    vr.set_random_seed(4)
    if isinstance(o, hasket.HASKET_GAS_trevane):
        return o.run(init_value=0, continue_times=3)
    if isinstance(o, hasket.HASKET_CASTREL):
        return list(o.run(layer=1).items())
    return o.hasketbytraversal()


@pytest.mark.parametrize("how", COPIES)
@pytest.mark.parametrize("problem", [EXAMPLE, {"quadratic": [[0, 2], [0, 0]], "linear": None, "constant": -1}],
                         ids=["expression", "table"])
@pytest.mark.parametrize("cls,extra", [(hasket.QuadraticBinary, []), (hasket.HASKET_GAS_trevane, ["init_value"]),
                                       (hasket.HASKET_CASTREL, [])])
def test_objects_are_plain_and_copy(cls, extra, problem, how):
    o = cls(problem)
    assert list(vars(o)) == ["constant", "linear", "quadratic"] + extra
    assert seeded_run(COPIES[how](o)) == seeded_run(o)
    twin = COPIES[how](o)  # after a run
    assert type(twin) is cls and list(vars(twin)) == list(vars(o))
    for name in vars(o):
        assert np.array_equal(getattr(twin, name), getattr(o, name))
    ones = [1] * len(o.linear)
    assert twin.query_qnumber() == o.query_qnumber() and twin.function_value(ones) == o.function_value(ones)
    assert seeded_run(twin) == seeded_run(o)
def test_minimum_attained_too_often_for_the_memory_is_refused():
    # every one of the 2^20 assignments of zero coefficients is a minimum
    lines = limited_child("""
        from pyvelqor_alg.ZIzivedi import hasket
        q = hasket.QuadraticBinary({"quadratic": None, "linear": [0] * 20, "constant": 0})
    """, "attempt(q.hasketbytraversal)", headroom=64 << 20)
    assert lines[0].startswith("MemoryError the lists of 524288 minimising assignments of 20 variables needs "
                               "192937984 bytes, more than")

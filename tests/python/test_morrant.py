"""Elliptic-curve point addition against classical point arithmetic."""
import itertools

import pytest

import pyvelqor as vr
from pyvelqor_alg.QDornel import morrant as mod
from pyvelqor_alg.QDornel.morrant import morrant
from pyvelqor_alg.QDornel.tarvish import tarvish
from curve_run import CURVE, check_outcome, curve_points, script_lines

# (p, a, b): each has points of order two (ordinate 0) and of order three besides others.
CURVES = [(5, 0, 1), (7, 1, 3), (11, 1, 3), (13, 1, 1), (11, 7, 9)]


def add_ref(p, a, P, Q):
    """P + Q on residues with the module's conventions: an ordinate of 0 is the identity,
    x1 = x2 with y1 != y2 gives (0, y1 + y2), and P = Q doubles."""
    (x1, y1), (x2, y2) = [(c[0] % p, c[1] % p) for c in (P, Q)]
    if y1 == 0:
        return [x2, y2]
    if y2 == 0:
        return [x1, y1]
    if x1 == x2 and y1 != y2:
        return [0, (y1 + y2) % p]
    if (x1, y1) == (x2, y2):
        slope = (3 * x1 * x1 + a) * pow(2 * y1, -1, p) % p
    else:
        slope = (y1 - y2) * pow(x1 - x2, -1, p) % p
    x3 = (slope * slope - x1 - x2) % p
    return [x3, (slope * (x1 - x3) - y1) % p]


def run(capsys, *args, **kw):
    r = morrant(*args, **kw)
    return r, capsys.readouterr().out.splitlines()


def test_demonstration_lines(capsys):
    r, lines = run(capsys, 11, 7, 9, [0, 3], [6, 5])
    assert r == [10, 1]
    assert len(lines) == 6
    assert lines[:3] == [CURVE + "7x+9", "P=(0,3)", "Q=(6,5)"]
    check_outcome(lines[3], "1010")
    check_outcome(lines[4], "0001")
    assert lines[5] == "P+Q=(10,1)"


def test_script_demonstration():
    out = script_lines("pyvelqor_alg.QDornel.morrant")
    assert out[:3] == [CURVE + "7x+9", "P=(0,3)", "Q=(6,5)"]
    check_outcome(out[3], "1010")
    check_outcome(out[4], "0001")
    assert out[5:] == ["P+Q=(10,1)"]


@pytest.mark.parametrize("p,a,b", CURVES)
def test_every_pair_of_curve_points(capsys, p, a, b):
    points = curve_points(p, a, b)
    for P, Q in itertools.product(points, repeat=2):
        assert morrant(p, a, b, list(P), list(Q)) == add_ref(p, a, P, Q), (p, P, Q)
    capsys.readouterr()


def test_every_pair_of_a_small_field(capsys):
    # p = 5, every pair of residue points, on the curve or not: every case of the table.
    field = list(itertools.product(range(5), repeat=2))
    for P, Q in itertools.product(field, repeat=2):
        assert morrant(5, 2, 1, P, Q) == add_ref(5, 2, P, Q), (P, Q)
    capsys.readouterr()


@pytest.mark.parametrize("P,Q,want", [
    ([6, 5], [0, 3], [10, 1]),   # the demonstration's points swapped
    ([0, 3], [2, 3], [9, 8]),    # zero slope
    ([0, 3], [8, 4], [8, 7]),    # x3 = x2: scratch left non-zero, coordinates exact
    ([6, 5], [6, 6], [0, 0]),    # Q = -P (case 3)
    ([0, 0], [6, 5], [6, 5]),    # P the identity (case 1)
    ([6, 5], [0, 0], [6, 5]),    # Q the identity (case 2)
    ([3, 0], [5, 0], [5, 0]),    # both ordinates 0: Q as loaded
    ([1, 2], [3, 4], [8, 2]),    # off the curve
])
def test_case_table(capsys, P, Q, want):
    r, lines = run(capsys, 11, 7, 9, P, Q)
    assert r == want
    assert len(lines) == 6
    assert lines[1:3] == ["P=(%d,%d)" % tuple(P), "Q=(%d,%d)" % tuple(Q)]
    assert lines[5] == "P+Q=(%d,%d)" % tuple(want)


def test_opposite_points_read_zero_keys(capsys):
    _, lines = run(capsys, 11, 7, 9, [6, 5], [6, 6])
    check_outcome(lines[3], "0000")
    check_outcome(lines[4], "0000")


def test_equal_points_are_doubled(capsys):
    # P + P is 2P, as the doubling computes it (not (0, 0)); an ordinate of 0 is the
    # identity first, so P = Q = (x, 0) gives Q as loaded.
    for p, a, b in CURVES:
        for P in curve_points(p, a, b):
            assert morrant(p, a, b, P, P) == (tarvish(p, a, b, P) if P[1] else list(P))
    capsys.readouterr()
    r, lines = run(capsys, 11, 7, 9, [6, 5], [6, 5])
    assert r == add_ref(11, 7, (6, 5), (6, 5)) != [0, 0]
    assert lines[-1] == "P+Q=(%d,%d)" % tuple(r) and len(lines) == 6


def test_values_outside_the_field_are_reduced(capsys):
    # a = -4 is 7 mod 11; (11, -8) is (0, 3) and (-5, 16) is (6, 5): the demonstration; lines keep the values given.
    r, lines = run(capsys, 11, -4, 9, (11, -8), (-5, 16))
    assert r == [10, 1]
    assert lines[:3] == [CURVE + "-4x+9", "P=(11,-8)", "Q=(-5,16)"]
    big = 11 * 2 ** 90
    assert morrant(11, 7, 9, (big, 3 - big), (6 + big, 5)) == [10, 1]
    # (5, 2) and (16, 13) are the same point: doubled; a negative a enters the slope as its residue.
    assert morrant(11, -4, 9, (5, 2), (16, 13)) == tarvish(11, 7, 9, (5, 2)) == [6, 5]
    capsys.readouterr()


def test_zero_discriminant_prints_no_curve_line(capsys):
    r, lines = run(capsys, 11, 0, 0, [0, 3], [6, 5])
    assert r == [10, 1]
    assert lines[:2] == ["P=(0,3)", "Q=(6,5)"] and len(lines) == 5


def test_repeated_call_is_the_same(capsys):
    first = run(capsys, 13, 1, 1, (0, 1), (1, 4))
    assert run(capsys, 13, 1, 1, (0, 1), (1, 4)) == first


@pytest.mark.parametrize("args,kw,exc", [
    ((11, 7, 9, (0, 3)), {}, TypeError),
    ((11, 7, 9, (0, 3), (6, 5)), {"P": (0, 3)}, TypeError),
    ((11, 7, 9, (0, 3)), {"R": (6, 5)}, TypeError),
    ((11, None, 9, (0, 3), (6, 5)), {}, TypeError),
    ((11, 7, None, (0, 3), (6, 5)), {}, TypeError),
    ((0, 7, 9, (0, 3), (6, 5)), {}, ValueError),
    ((1, 7, 9, (0, 3), (6, 5)), {}, ValueError),
    ((2 ** 40 + 15, 7, 9, (0, 3), (6, 5)), {}, MemoryError),
])
def test_bad_arguments(capsys, args, kw, exc):
    with pytest.raises(exc):
        morrant(*args, **kw)
    assert capsys.readouterr().out == ""


HEAD = CURVE + "7x+9"


@pytest.mark.parametrize("args,exc,lines", [
    ((11, 7, 9, (0,), (6, 5)), IndexError, [HEAD]),
    ((11, 7, 9, 0, (6, 5)), TypeError, [HEAD]),
    ((11, 7, 9, (0, 3), ()), IndexError, [HEAD, "P=(0,3)"]),
    ((11, 7, 9, (0, 3), 6), TypeError, [HEAD, "P=(0,3)"]),
    ((11, 7, 9, (0, 3), (6.0, 5)), TypeError, [HEAD, "P=(0,3)", "Q=(6,5)"]),
    ((11, 7.5, 9, (6, 5), (6, 5)), TypeError, [HEAD, "P=(6,5)", "Q=(6,5)"]),
])
def test_errors_after_the_lines_before_them(capsys, args, exc, lines):
    with pytest.raises(exc):
        morrant(*args)
    assert capsys.readouterr().out.splitlines() == lines


def test_float_a_only_enters_the_curve_line(capsys):
    assert morrant(11, 7.5, 9.9, (0, 3), (6, 5)) == [10, 1]
    assert capsys.readouterr().out.splitlines()[0] == HEAD


def test_module_binds_the_sdk_names():
    import pyvelqor
    assert all(getattr(mod, n) is getattr(pyvelqor, n) for n in dir(pyvelqor) if not n.startswith("_"))
    assert mod.math is __import__("math")


def test_keywords_and_module(capsys):
    assert morrant(Q=[6, 5], P=[0, 3], b=9, a=7, p=11) == [10, 1]
    capsys.readouterr()
    for name in ("Fennick", "Tamsel", "Nuvett", "Daltry", "Vintor", "Coltrin"):
        assert callable(getattr(mod, name))
    assert mod.__doc__ and morrant.__doc__


def test_builders_are_looked_up_at_call_time(capsys, monkeypatch):
    calls = {}
    for name in {"Vintor": 5, "Nuvett": 4, "Tamsel": 4, "Daltry": 2, "Fennick": 1, "Coltrin": 1}:
        def traced(*args, _name=name, _own=getattr(mod, name)):
            calls[_name] = calls.get(_name, 0) + 1
            return _own(*args)
        monkeypatch.setattr(mod, name, traced)
    assert morrant(11, 7, 9, [0, 3], [6, 5]) == [10, 1]
    assert calls == {"Vintor": 5, "Nuvett": 4, "Tamsel": 4, "Daltry": 2, "Fennick": 1, "Coltrin": 1}
    monkeypatch.setattr(mod, "Coltrin", lambda R, p: mod.QCircuit())  # no negation: x = 2 x2 - x3
    assert morrant(11, 7, 9, [0, 3], [6, 5]) == [(2 * 6 - 10) % 11, 1]
    capsys.readouterr()


def test_a_replaced_builder_acting_on_another_machine_is_refused(capsys, monkeypatch, qvm):
    # Every step keeps a basis state, so the run takes the path that follows it without a state.
    foreign = qvm.qAlloc_many(4)
    monkeypatch.setattr(mod, "Coltrin", lambda R, p: vr.QCircuit() << vr.X(foreign[1]))
    with pytest.raises(ValueError, match="another machine"):
        morrant(11, 7, 9, [0, 3], [6, 5])
    capsys.readouterr()


@pytest.mark.parametrize("p,a,b,P,Q", [
    (67, 2, 3, (2, 1), None), (67, 2, 3, (2, 1), (5, 7)), (521, 2, 3, (0, 1), (1, 2)), (521, 2, 3, (0, 1), None),
    (509, 5, 3, (7, 9), (7, 9)),
])
def test_primes_beyond_a_full_state_follow_their_basis_states(capsys, p, a, b, P, Q):
    # 3n + 3 to 4n + 3 qubits (up to 43): no state of theirs fits in memory, nor is one needed.
    if Q is None:
        assert tarvish(p, a, b, list(P)) == add_ref(p, a, P, P)
    else:
        assert morrant(p, a, b, list(P), list(Q)) == add_ref(p, a, P, Q)
    capsys.readouterr()

"""Elliptic-curve point doubling against classical point arithmetic."""
import pytest

import pyvelqor as vr
from pyvelqor_alg.QDornel import tarvish as mod
from pyvelqor_alg.QDornel.tarvish import tarvish
from curve_run import CURVE, check_outcome, curve_points, script_lines

# (p, a, b): each has points of order two (ordinate 0) and of order three besides others.
CURVES = [(5, 0, 1), (7, 1, 3), (11, 1, 3), (13, 1, 1)]


def double_ref(p, a, x, y):
    """2P by the affine formulas on residues; (0, 0) for an ordinate of 0."""
    a, x, y = a % p, x % p, y % p
    if y == 0:
        return [0, 0]
    slope = (3 * x * x + a) * pow(2 * y, -1, p) % p
    x3 = (slope * slope - 2 * x) % p
    return [x3, (slope * (x - x3) - y) % p]


def run(capsys, *args, **kw):
    r = tarvish(*args, **kw)
    return r, capsys.readouterr().out.splitlines()


def test_demonstration_lines(capsys):
    r, lines = run(capsys, 11, 7, 9, [5, 2])
    assert r == [6, 5]
    assert len(lines) == 5
    assert lines[0] == CURVE + "7x+9"
    assert lines[1] == "P=(5,2)"
    check_outcome(lines[2], "0110")
    check_outcome(lines[3], "0101")
    assert lines[4] == "2P=(6,5)"


def test_script_demonstration():
    out = script_lines("pyvelqor_alg.QDornel.tarvish")
    assert out[0] == CURVE + "7x+9"
    assert out[1] == "P=(5,2)"
    check_outcome(out[2], "0110")
    check_outcome(out[3], "0101")
    assert out[4] == "2P=(6,5)"


@pytest.mark.parametrize("p,a,b", CURVES)
def test_every_point_of_small_fields(capsys, p, a, b):
    on_curve = set(curve_points(p, a, b))
    assert any(y == 0 for _, y in on_curve) and any(y for _, y in on_curve)
    # Every residue pair: the points of the curve and the others, doubled by the formulas all the same.
    for x in range(p):
        for y in range(p):
            assert tarvish(p, a, b, [x, y]) == double_ref(p, a, x, y), (p, x, y)
    capsys.readouterr()


@pytest.mark.parametrize("p,a,b,P,want", [
    (11, 7, 9, [7, 4], [8, 7]),    # zero slope: x3 = -2 x1, y3 = -y1
    (11, 7, 4, [1, 1], [1, 10]),   # order three: x3 = x1, scratch left non-zero, results exact
    (11, 7, 9, [1, 2], [7, 5]),    # not on the curve
    (11, 7, 9, [0, 3], [9, 3]),    # x1 = 0
])
def test_special_points(capsys, p, a, b, P, want):
    r, lines = run(capsys, p, a, b, P)
    assert r == want == double_ref(p, a, *P)
    assert lines[-1] == "2P=(%d,%d)" % tuple(want)
    assert len(lines) == 5


def test_order_two_prints_the_infinity_line(capsys):
    r, lines = run(capsys, 11, 7, 3, [1, 0])
    assert r == [0, 0]
    assert lines[:3] == [CURVE + "7x+3", "P=(1,0)", "For this case, the infinity point is (0,0)"]
    check_outcome(lines[3], "0000")
    check_outcome(lines[4], "0000")
    assert lines[5:] == ["2P=(0,0)"]


def test_zero_discriminant_prints_no_curve_line(capsys):
    r, lines = run(capsys, 11, 0, 0, (1, 1))
    assert r == [3, 7]
    assert lines[0] == "P=(1,1)" and len(lines) == 4
    # Exact integers: a = -3, b = 2 has 4a^3 + 27b^2 = 0; a = -3, b = -2 too.
    for b in (2, -2):
        _, lines = run(capsys, 11, -3, b, (1, 1))
        assert lines[0] == "P=(1,1)"


def test_repeated_call_is_the_same(capsys):
    first = run(capsys, 13, 1, 3, (2, 6))
    assert run(capsys, 13, 1, 3, (2, 6)) == first


def test_values_outside_the_field_are_reduced(capsys):
    # a = -4 is 7 modulo 11 and (16, -9) is (5, 2): the demonstration's double; the lines keep the values given.
    r, lines = run(capsys, 11, -4, 9, (16, -9))
    assert r == [6, 5]
    assert lines[0] == CURVE + "-4x+9"
    assert lines[1] == "P=(16,-9)"
    big = 2 ** 80
    r, lines = run(capsys, 11, 7 + 11 * big, 9, (5 - 11 * big, 2 + 11 * big))
    assert r == [6, 5]
    assert lines[1] == "P=(%d,%d)" % (5 - 11 * big, 2 + 11 * big)
    # An ordinate that is a multiple of p is 0: order two.
    r, lines = run(capsys, 11, 7, 3, (1, 22))
    assert r == [0, 0] and "For this case, the infinity point is (0,0)" in lines


def test_float_b_prints_truncated(capsys):
    r, lines = run(capsys, 11, 7, -9.7, (5, 2))
    assert r == [6, 5]
    assert lines[0] == CURVE + "7x+-9"


@pytest.mark.parametrize("at", range(3))
def test_an_interrupt_of_an_arguments_own_conversion_passes(raising, at):
    args = [11, 7, 9]
    args[at] = raising()
    with pytest.raises(KeyboardInterrupt):
        tarvish(*args, (5, 2))


def test_multiple_of_three_raises_after_the_header(capsys):
    with pytest.raises(Exception, match="^Waring: Modulo inverse is not exist.$") as e:
        tarvish(3, 1, 1, (1, 1))
    assert type(e.value) is Exception
    assert capsys.readouterr().out.splitlines() == [CURVE + "1x+1", "P=(1,1)"]


@pytest.mark.parametrize("args,kw,exc", [
    ((11, 7, 9), {}, TypeError),
    ((11, 7, 9, (5, 2), 1), {}, TypeError),
    ((11, 7, 9), {"Q": (5, 2)}, TypeError),
    ((11, 7, "9", (5, 2)), {}, TypeError),
    ((11, "7", 9, (5, 2)), {}, TypeError),
    ((11.0, 7, 9, (5, 2)), {}, TypeError),
    ((0, 7, 9, (5, 2)), {}, ValueError),
    ((-11, 7, 9, (5, 2)), {}, ValueError),
    ((-2 ** 70, 7, 9, (5, 2)), {}, ValueError),
    ((1, 7, 9, (5, 2)), {}, ValueError),
    ((2 ** 40 + 15, 7, 9, (5, 2)), {}, MemoryError),
    ((2 ** 70 + 25, 7, 9, (5, 2)), {}, MemoryError),
])
def test_bad_arguments(capsys, args, kw, exc):
    with pytest.raises(exc):
        tarvish(*args, **kw)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("args,exc,lines", [
    ((11, 7, 9, [5]), IndexError, [CURVE + "7x+9"]),
    ((11, 7, 9, 5), TypeError, [CURVE + "7x+9"]),
    ((11, 7, 9, ("5", 2)), TypeError, [CURVE + "7x+9"]),
    ((11, 7.0, 9, (5, 2)), TypeError, [CURVE + "7x+9", "P=(5,2)"]),
    ((11, 7, 9, (5.5, 2)), TypeError, [CURVE + "7x+9", "P=(5,2)"]),
    ((11, 7, 9, (5, -2.5)), TypeError, [CURVE + "7x+9", "P=(5,-2)"]),
])
def test_errors_after_the_lines_before_them(capsys, args, exc, lines):
    with pytest.raises(exc):
        tarvish(*args)
    assert capsys.readouterr().out.splitlines() == lines


def test_float_a_is_not_needed_for_a_zero_ordinate(capsys):
    r, lines = run(capsys, 11, 7.9, 3, (1, 0))
    assert r == [0, 0]
    assert lines[:3] == [CURVE + "7x+3", "P=(1,0)", "For this case, the infinity point is (0,0)"]


def test_module_binds_the_sdk_names():
    import pyvelqor
    assert all(getattr(mod, n) is getattr(pyvelqor, n) for n in dir(pyvelqor) if not n.startswith("_"))


def test_keywords_and_module(capsys):
    assert tarvish(P=[5, 2], b=9, a=7, p=11) == [6, 5]
    capsys.readouterr()
    for name in ("Tamsel", "Nuvett", "Vintor", "Coltrin", "Daltry", "Solmer"):
        assert callable(getattr(mod, name))
    assert mod.__doc__ and tarvish.__doc__


def test_builders_are_looked_up_at_call_time(capsys, monkeypatch):
    calls = {}
    for name in {"Vintor": 9, "Nuvett": 4, "Daltry": 3, "Solmer": 3, "Tamsel": 3, "Coltrin": 1}:
        def traced(*args, _name=name, _own=getattr(mod, name)):
            calls[_name] = calls.get(_name, 0) + 1
            return _own(*args)
        monkeypatch.setattr(mod, name, traced)
    assert tarvish(11, 7, 9, [5, 2]) == [6, 5]
    assert calls == {"Vintor": 9, "Nuvett": 4, "Daltry": 3, "Solmer": 3, "Tamsel": 3, "Coltrin": 1}
    monkeypatch.setattr(mod, "Coltrin", lambda R, p: mod.QCircuit())  # no negation: y = -(y3 + y1) - y1
    assert tarvish(11, 7, 9, [5, 2]) == [6, (-5 - 2 * 2) % 11]
    capsys.readouterr()


def test_a_replaced_builder_acting_on_another_machine_is_refused(capsys, monkeypatch, qvm):
    # Every step keeps a basis state, so the run takes the path that follows it without a state.
    foreign = qvm.qAlloc_many(4)
    monkeypatch.setattr(mod, "Coltrin", lambda R, p: vr.QCircuit() << vr.X(foreign[1]))
    with pytest.raises(ValueError, match="another machine"):
        tarvish(11, 7, 9, [5, 2])
    capsys.readouterr()

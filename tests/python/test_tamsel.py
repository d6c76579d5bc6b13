"""Modular product: exact tables, inverse, operand widths, errors."""
import pytest

from modarith_run import assert_distribution, run, run_superposed, width
from pyvelqor_alg.QDornel import tamsel


def regs(qvm, w, n):
    return qvm.qAlloc_many(w), qvm.qAlloc_many(n), qvm.qAlloc_many(n), qvm.qAlloc(), qvm.qAlloc_many(1)


@pytest.mark.parametrize("N", [3, 5, 7])
def test_every_pair_plain_and_inverse(qvm, N):
    n = width(N)
    xr, yr, acc, w, aux = regs(qvm, n, n)
    c = tamsel.Tamsel(xr, yr, acc, w, aux, N)
    inv = c.dagger()
    for x in range(2 ** n):  # x >= N too: the full value of qvec1 counts
        for y in range(N):
            assert run(qvm, c, [(xr, x), (yr, y)], [xr, yr, acc, [w], aux]) == [x, y, x * y % N, 0, 0]
            assert run(qvm, inv, [(xr, x), (yr, y), (acc, x * y % N)], [acc, [w], aux]) == [0, 0, 0]


def test_given_cases_mod_11(qvm):
    # One run over a superposition of the cases (each is a basis state in, a basis state out).
    cases = [(7, 5, 2), (13, 5, 10), (0, 9, 0), (9, 0, 0)]
    xr, yr, acc, w, aux = regs(qvm, 4, 4)
    c = tamsel.Tamsel(qvec1=xr, qvec2=yr, qvec3=acc, auxadd=w, aux=aux, N=11)
    got = run_superposed(qvm, c, [xr, yr], [(x, y) for x, y, _ in cases], [xr, yr, acc, [w], aux])
    assert_distribution(got, [(x, y, want, 0, 0) for x, y, want in cases])


@pytest.mark.parametrize("w_bits", [1, 4])
def test_first_register_of_other_widths(qvm, w_bits):
    xr, yr, acc, w, aux = regs(qvm, w_bits, 3)
    c = tamsel.Tamsel(xr, yr, acc, w, aux, 5)
    for x in range(2 ** w_bits):
        assert run(qvm, c, [(xr, x), (yr, 3)], [acc, [w], aux]) == [x * 3 % 5, 0, 0]


def test_empty_first_register_is_an_index_error(qvm):
    _, yr, acc, w, aux = regs(qvm, 1, 2)
    with pytest.raises(IndexError):
        tamsel.Tamsel([], yr, acc, w, aux, 3)


def test_replacements_in_the_sibling_modules_are_honoured(qvm, monkeypatch):
    from pyvelqor_alg.QDornel import fennick, wyvane

    calls = []

    def spy(name, original):
        def build(*args):
            calls.append(name)
            return original(*args)
        return build

    monkeypatch.setattr(fennick, "Cadrel", spy("fennick", fennick.Cadrel))
    monkeypatch.setattr(wyvane, "orlamb", spy("wyvane", wyvane.orlamb))
    xr, yr, acc, w, aux = regs(qvm, 2, 3)
    c = tamsel.Tamsel(xr, yr, acc, w, aux, 5)
    assert calls.count("fennick") == 4 and calls.count("wyvane") == 1  # 2 additions, 1 doubling
    assert run(qvm, c, [(xr, 3), (yr, 4)], [acc, [w], aux]) == [2, 0, 0]


def test_module_binds_the_sdk_names():
    import pyvelqor
    assert all(getattr(tamsel, n) is getattr(pyvelqor, n) for n in dir(pyvelqor) if not n.startswith("_"))

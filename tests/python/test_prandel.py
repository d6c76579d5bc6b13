"""Constant modular exponentiation (pyvelqor_alg.QDornel.prandel)."""
import time

import pytest

from pyvelqor_alg.QDornel import prandel
from constarith_run import check_demo, registers, run_basis

NO_INVERSE = "Waring: Modulo inverse is not exist."


@pytest.mark.parametrize("a,N", [(2, 11), (-2, 11), (7, 15)])
def test_every_exponent(qvm, a, N):
    e, x2, x3, s = registers(qvm, 4, 4, 4, 1)
    circ = prandel.Prandel(a, N, e, x2, x3, s)
    for x in range(16):
        assert run_basis(qvm, circ, [e, x2, x3, s], [x, 0, 0, 0]) == [x, 0, pow(a, x, N), 0], (a, N, x)


def test_every_exponent_daggered_and_controlled(qvm):
    e, x2, x3, s, c = registers(qvm, 3, 4, 4, 1, 1)
    circ = prandel.Prandel(2, 11, e, x2, x3, s)
    for x in range(8):
        want = pow(2, x, 11)
        assert run_basis(qvm, circ.dagger(), [e, x2, x3, s], [x, 0, want, 0]) == [x, 0, 0, 0], x
        assert run_basis(qvm, circ.control(c), [e, x2, x3, s, c], [x, 0, 0, 0, 0]) == [x, 0, 0, 0, 0], x
        assert run_basis(qvm, circ.control(c), [e, x2, x3, s, c], [x, 0, 0, 0, 1]) == [x, 0, want, 0, 1], x


def test_edge_cases(qvm):
    e, x2, x3, s = registers(qvm, 5, 4, 4, 1)
    assert run_basis(qvm, prandel.Prandel(2, 11, e, x2, x3, s), [e, x2, x3, s], [20, 0, 0, 0]) == [20, 0, 1, 0]
    assert prandel.Prandel(-2, 11, e, x2, x3, s).operations() == prandel.Prandel(9, 11, e, x2, x3, s).operations()
    only_x = prandel.Prandel(3, 15, [], x2, x3, s)
    assert [op[0] for op in only_x.operations()] == ["X"]
    assert run_basis(qvm, only_x, [x3], [0]) == [1]
    with pytest.raises(IndexError):
        prandel.Prandel(2, 11, e, x2, [], s)
    with pytest.raises(Exception) as err:
        prandel.Prandel(3, 15, e, x2, x3, s)
    assert type(err.value) is Exception and str(err.value) == NO_INVERSE
    with pytest.raises(TypeError):
        prandel.Prandel(2.0, 11, e, x2, x3, s)


def test_wide_exponent_register_builds_quickly(qvm):
    """The multipliers come from squaring modulo N, not from the full power."""
    e, x2, x3, s = registers(qvm, 48, 4, 4, 1)
    t = time.perf_counter()
    circ = prandel.Prandel(2, 11, e, x2, x3, s)
    assert time.perf_counter() - t < 2.0
    assert not circ.is_empty()


def test_calls_the_module_Solmer(monkeypatch, qvm):
    e, x2, x3, s = registers(qvm, 4, 4, 4, 1)
    calls = []
    own = prandel.Solmer

    def spy(m, N, r1, r2, aux):
        calls.append((m, N, r1[0] is x3[0], r2[0] is x2[0]))
        return own(m, N, r1, r2, aux)

    monkeypatch.setattr(prandel, "Solmer", spy)
    circ = prandel.Prandel(2, 11, e, x2, x3, s)
    assert calls == [(2, 11, True, True), (4, 11, True, True), (5, 11, True, True), (3, 11, True, True)]
    assert run_basis(qvm, circ, [e, x2, x3, s], [13, 0, 0, 0]) == [13, 0, 8, 0]


def test_demonstration_as_script():
    check_demo("pyvelqor_alg.QDornel.prandel", "0101", "2**4 mod 11=5")
    assert prandel.__doc__ and prandel.Prandel.__doc__

"""Doubling modulo an odd N: exact tables, halving inverse, errors."""
import pytest

from modarith_run import run, width
from pyvelqor_alg.QDornel import wyvane


@pytest.mark.parametrize("N", [3, 5, 7, 11, 13])
def test_every_value_plain_and_inverse(qvm, N):
    q, aux = qvm.qAlloc_many(width(N)), qvm.qAlloc_many(1)
    c = wyvane.Wyvane(q, aux, N)
    inv = c.dagger()
    for x in range(N):
        assert run(qvm, c, [(q, x)], [q, aux]) == [2 * x % N, 0]
        assert run(qvm, inv, [(q, x)], [q, aux]) == [x * (N + 1) // 2 % N, 0]


@pytest.mark.parametrize("x, want", [(7, 3), (5, 10), (6, 1), (10, 9), (0, 0)])
def test_given_cases_mod_11(qvm, x, want):
    q, aux = qvm.qAlloc_many(4), qvm.qAlloc_many(1)
    assert run(qvm, wyvane.Wyvane(qvec=q, aux=aux, N=11), [(q, x)], [q, aux]) == [want, 0]


def test_replaced_shift_is_looked_up_at_call_time(qvm, monkeypatch):
    seen = []
    original = wyvane.orlamb

    def spy(qvec):
        seen.append(len(qvec))
        return original(qvec)

    monkeypatch.setattr(wyvane, "orlamb", spy)
    q, aux = qvm.qAlloc_many(3), qvm.qAlloc_many(1)
    c = wyvane.Wyvane(q, aux, 5)
    assert seen == [4]
    assert run(qvm, c, [(q, 4)], [q, aux]) == [3, 0]


def test_a_modulus_the_register_cannot_hold_is_refused(qvm):
    q, aux = qvm.qAlloc_many(3), qvm.qAlloc_many(1)
    with pytest.raises(ValueError, match=r"register of 3 qubits .* N = 9: N must lie between 1 and 2\*\*3"):
        wyvane.Wyvane(q, aux, 9)  # it would double 0 to 7
    assert run(qvm, wyvane.Wyvane(q[:1], aux, 1), [], [q[:1], aux]) == [0, 0]


def test_errors(qvm):
    q, aux = qvm.qAlloc_many(3), qvm.qAlloc_many(1)
    with pytest.raises(TypeError):
        wyvane.Wyvane(q, aux[0], 5)
    with pytest.raises(IndexError):
        wyvane.Wyvane([], aux, 5)
    with pytest.raises(TypeError):
        wyvane.Wyvane(q, aux)


def test_module_binds_the_sdk_names():
    import pyvelqor
    assert all(getattr(wyvane, n) is getattr(pyvelqor, n) for n in dir(pyvelqor) if not n.startswith("_"))

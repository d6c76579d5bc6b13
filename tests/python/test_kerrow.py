"""Constant modular add-multiply (pyvelqor_alg.QDornel.kerrow)."""
import time

import pytest

from pyvelqor_alg.QDornel import kerrow
from constarith_run import check_demo, registers, run_basis


@pytest.mark.parametrize("m,n,N", [(3, 4, 11), (2, 3, 5), (4, 3, 5)])
def test_every_basis_state_plain_dagger_controlled(qvm, m, n, N):
    x1, x2, s, c = registers(qvm, m, n, 1, 1)
    for a in (-1, 2, 3, 13, N):
        circ = kerrow.Kerrow(a, N, x1, x2, s)
        for x in range(2**m):
            for b in range(N):
                want = (b + a * x) % N
                assert run_basis(qvm, circ, [x1, x2, s], [x, b, 0]) == [x, want, 0], (a, N, x, b)
                assert run_basis(qvm, circ.dagger(), [x1, x2, s], [x, b, 0]) == [x, (b - a * x) % N, 0]
                assert run_basis(qvm, circ.control(c), [x1, x2, s, c], [x, b, 0, 0]) == [x, b, 0, 0]
                assert run_basis(qvm, circ.control(c), [x1, x2, s, c], [x, b, 0, 1]) == [x, want, 0, 1]


def test_edge_cases(qvm):
    x1, x2, s = registers(qvm, 4, 4, 1)
    assert run_basis(qvm, kerrow.Kerrow(2, 11, x1, x2, s), [x1, x2, s], [8, 10, 0]) == [8, 4, 0]
    assert run_basis(qvm, kerrow.Kerrow(2, 11, x1, x2, s).dagger(), [x1, x2, s], [8, 4, 0]) == [8, 10, 0]
    assert run_basis(qvm, kerrow.Kerrow(-1, 11, x1[:2], x2, s), [x1[:2], x2, s], [3, 0, 0]) == [3, 8, 0]
    assert run_basis(qvm, kerrow.Kerrow(3, 5, x1, x2[:3], s), [x1, x2[:3], s], [13, 2, 0]) == [13, 1, 0]
    assert len(kerrow.Kerrow(3, 0, [], x2, s)) == 0
    with pytest.raises(ZeroDivisionError):
        kerrow.Kerrow(3, 0, x1, x2, s)


def test_wide_multiplicand_builds_quickly(qvm):
    x1, x2, s = registers(qvm, 64, 4, 1)
    t = time.perf_counter()
    circ = kerrow.Kerrow(2**100 + 7, 11, x1, x2, s)
    assert time.perf_counter() - t < 2.0
    assert not circ.is_empty()


def test_calls_the_module_Vintor(monkeypatch, qvm):
    x1, x2, s = registers(qvm, 3, 4, 1)
    calls = []
    own = kerrow.Vintor

    def spy(c, N, reg, aux):
        calls.append((c, N, [q.addr for q in reg], [q.addr for q in aux]))
        return own(c, N, reg, aux)

    monkeypatch.setattr(kerrow, "Vintor", spy)
    circ = kerrow.Kerrow(-2, 11, x1, x2, s)
    addrs = [q.addr for q in x2]
    assert calls == [(9, 11, addrs, [s[0].addr]), (7, 11, addrs, [s[0].addr]), (3, 11, addrs, [s[0].addr])]
    assert run_basis(qvm, circ, [x1, x2, s], [5, 1, 0]) == [5, (1 - 10) % 11, 0]


def test_bad_input(qvm):
    x1, x2, s = registers(qvm, 2, 4, 1)
    with pytest.raises(TypeError):
        kerrow.Kerrow(2.0, 11, x1, x2, s)
    with pytest.raises(TypeError):
        kerrow.Kerrow(2, 11, x1, x2)
    with pytest.raises(ValueError):
        kerrow.Kerrow(2, 11, x1, x2, [x1[0]])


def test_demonstration_as_script():
    check_demo("pyvelqor_alg.QDornel.kerrow", "0100", "10+8*2 mod 11=4")
    assert kerrow.__doc__ and kerrow.Kerrow.__doc__

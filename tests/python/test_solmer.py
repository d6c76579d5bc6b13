"""Constant modular multiplier (pyvelqor_alg.QDornel.solmer)."""
import math

import pytest

from pyvelqor_alg.QDornel import solmer
from constarith_run import check_demo, registers, run_basis

NO_INVERSE = "Waring: Modulo inverse is not exist."


@pytest.mark.parametrize("N", [5, 11, 15])
def test_every_basis_state_plain_dagger_controlled(qvm, N):
    x1, x2, s, c = registers(qvm, 4, 4, 1, 1)
    for a in range(1, 2 * N + 1):
        if math.gcd(a, N) != 1:
            continue
        r, inv = a % N, pow(a, -1, N)
        circ = solmer.Solmer(a, N, x1, x2, s)
        for x in range(N):
            assert run_basis(qvm, circ, [x1, x2, s], [x, 0, 0]) == [r * x % N, 0, 0], (a, N, x)
            assert run_basis(qvm, circ.dagger(), [x1, x2, s], [x, 0, 0]) == [inv * x % N, 0, 0]
            assert run_basis(qvm, circ.control(c), [x1, x2, s, c], [x, 0, 0, 0]) == [x, 0, 0, 0]
            assert run_basis(qvm, circ.control(c), [x1, x2, s, c], [x, 0, 0, 1]) == [r * x % N, 0, 0, 1]


@pytest.mark.parametrize("a,N", [(3, 15), (0, 11), (11, 11), (6, 9), (-2, 11), (-1, 7)])
def test_no_inverse_raises_base_exception(qvm, a, N):
    x1, x2, s = registers(qvm, 4, 4, 1)
    with pytest.raises(Exception) as e:
        solmer.Solmer(a, N, x1, x2, s)
    assert type(e.value) is Exception and str(e.value) == NO_INVERSE


def test_edge_cases(qvm):
    x1, x2, s = registers(qvm, 5, 5, 1)
    # N = 16 needs five qubits.
    assert run_basis(qvm, solmer.Solmer(3, 16, x1, x2, s), [x1, x2, s], [5, 0, 0]) == [15, 0, 0]
    # Five-qubit registers with N = 11 give the four-qubit results; 13 acts as 2.
    assert run_basis(qvm, solmer.Solmer(13, 11, x1, x2, s), [x1, x2, s], [8, 0, 0]) == [5, 0, 0]
    assert run_basis(qvm, solmer.Solmer(2, 11, x1, x2, s).dagger(), [x1, x2, s], [1, 0, 0]) == [6, 0, 0]
    with pytest.raises(ValueError):
        solmer.Solmer(2, 11, x1, x2[:4], s)
    with pytest.raises(TypeError):
        solmer.Solmer(2.0, 11, x1, x2, s)


def test_calls_the_module_Kerrow_and_modinv(monkeypatch, qvm):
    x1, x2, s = registers(qvm, 4, 4, 1)
    calls = []
    own_k, own_i = solmer.Kerrow, solmer.modinv

    def kspy(a, N, r1, r2, aux):
        calls.append(("Kerrow", a, [q.addr for q in r1]))
        return own_k(a, N, r1, r2, aux)

    def ispy(a, N):
        calls.append(("modinv", a, N))
        return own_i(a, N)

    monkeypatch.setattr(solmer, "Kerrow", kspy)
    monkeypatch.setattr(solmer, "modinv", ispy)
    circ = solmer.Solmer(2, 11, x1, x2, s)
    a1 = [q.addr for q in x1]
    assert calls == [("modinv", 2, 11), ("Kerrow", 2, a1), ("Kerrow", 6, a1)]
    assert run_basis(qvm, circ, [x1, x2, s], [8, 0, 0]) == [5, 0, 0]


def test_demonstration_as_script():
    check_demo("pyvelqor_alg.QDornel.solmer", "0101", "8*2 mod 11=5")
    assert solmer.__doc__ and solmer.Solmer.__doc__

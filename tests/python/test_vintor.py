"""Constant modular adder (pyvelqor_alg.QDornel.vintor)."""
import math
import re

import numpy as np
import pytest

from pyvelqor_alg.QDornel import cadrel, kerrow, prandel, solmer, vintor
from constarith_run import check_demo, registers, run_basis
from refsim import unitary


def width(N):
    """Register width with N < 2^n."""
    return max(1, N.bit_length())


@pytest.mark.parametrize("N", [1, 2, 3, 5, 8, 11, 15])
def test_every_basis_state_plain_dagger_controlled(qvm, N):
    n = width(N)
    q, s, c = registers(qvm, n, 1, 1)
    for a in sorted({0, 1, N // 2, N - 1, N, N + 3, 3 * N + 1, -1, -N - 2}):
        r = a % N
        circ = vintor.Vintor(a, N, q, s)
        for x in range(N):
            assert run_basis(qvm, circ, [q, s], [x, 0]) == [(x + r) % N, 0], (N, a, x)
            assert run_basis(qvm, circ.dagger(), [q, s], [x, 0]) == [(x - r) % N, 0]
            assert run_basis(qvm, circ.control(c), [q, s, c], [x, 0, 0]) == [x, 0, 0]
            assert run_basis(qvm, circ.control(c), [q, s, c], [x, 0, 1]) == [(x + r) % N, 0, 1]


def test_reference_simulator_agrees_with_phases(qvm):
    """Gate form on the reference simulator: the mapping and the stated phase factors."""
    q, s = registers(qvm, 4, 1)
    N, a, n = 11, 9, 4
    u = unitary(vintor.Vintor(a, N, q, s), q + s)

    def phi(c, w):
        return 0.5 * sum(cadrel.getAngles(c % 2**w, w))

    for x in range(N):
        col = u[:, x]
        y = (x + a) % N
        assert math.isclose(abs(col[y]), 1.0, abs_tol=1e-9)
        phase = phi(N, n + 1) - phi(a, n) - (phi(N, n) if x + a < N else 0.0)
        assert np.isclose(col[y], np.exp(1j * phase), atol=1e-9)


def test_edge_cases(qvm):
    q, s = registers(qvm, 4, 1)
    assert run_basis(qvm, vintor.Vintor(2, 11, q, s), [q, s], [7, 0]) == [9, 0]
    assert run_basis(qvm, vintor.Vintor(4, 11, q, s), [q, s], [7, 0]) == [0, 0]
    # Outside the contract: x = 15 >= N leaves x + a - N and the sign qubit at 1.
    assert run_basis(qvm, vintor.Vintor(10, 11, q, s), [q, s], [15, 0]) == [14, 1]
    # N = 1 on one qubit.
    assert run_basis(qvm, vintor.Vintor(0, 1, q[:1], s), [q[:1], s], [0, 0]) == [0, 0]
    # Constants past 64 bits are reduced exactly.
    assert run_basis(qvm, vintor.Vintor(11 * 2**80 + 3, 11, q, s), [q, s], [9, 0]) == [1, 0]
    circ = vintor.Vintor(a=9, N=11, qvec=q, auxadd=s)
    assert run_basis(qvm, circ.dagger(), [q, s], [5, 0]) == [7, 0]


@pytest.mark.parametrize("N, n", [(1, 1), (2, 1), (4, 2), (7, 3), (8, 3)])
def test_every_modulus_up_to_two_to_the_width_adds(qvm, N, n):
    q, s = registers(qvm, n, 1)
    for a in range(N):
        circ = vintor.Vintor(a, N, q, s)
        for x in range(N):
            assert run_basis(qvm, circ, [q, s], [x, 0]) == [(x + a) % N, 0], (N, n, a, x)


@pytest.mark.parametrize("N, n", [(3, 1), (5, 2), (9, 3), (2**70, 3), (-5, 3), (-1, 1)])
def test_a_modulus_the_register_cannot_hold_is_refused_by_every_builder_on_it(qvm, N, n):
    x, q, scratch, s = registers(qvm, 2, n, n, 1)
    text = re.escape(f"a register of {n} qubits cannot hold every residue modulo N = {N}: "
                     f"N must lie between 1 and 2**{n}")
    builders = [lambda: vintor.Vintor(1, N, q, s), lambda: kerrow.Kerrow(3, N, x, q, s),
                lambda: solmer.Solmer(1, N, q, scratch, s)]
    if N > 0:  # a negative N leaves no multiplier with an inverse
        builders.append(lambda: prandel.Prandel(1, N, x, scratch, q, s))
    for build in builders:
        with pytest.raises(ValueError, match=text):
            build()


@pytest.mark.parametrize("signs", [0, 2])
def test_a_sign_register_of_other_than_one_qubit_is_refused_by_every_builder_on_it(qvm, signs):
    x, q, scratch, s = registers(qvm, 2, 3, 3, 2)
    s = s[:signs]
    text = re.escape(f"auxadd must hold exactly one qubit, the sign qubit; it holds {signs}")
    for build in (lambda: vintor.Vintor(1, 5, q, s), lambda: kerrow.Kerrow(3, 5, x, q, s),
                  lambda: solmer.Solmer(1, 5, q, scratch, s), lambda: prandel.Prandel(2, 5, x, scratch, q, s)):
        with pytest.raises(ValueError, match=text):
            build()


def test_calls_the_module_Cadrel(monkeypatch, qvm):
    q, s = registers(qvm, 4, 1)
    calls = []
    own = vintor.Cadrel

    def spy(a, reg):
        calls.append((a, len(reg), reg[-1] is s[0]))
        return own(a, reg)

    monkeypatch.setattr(vintor, "Cadrel", spy)
    circ = vintor.Vintor(20, 11, q, s)
    assert calls == [(9, 5, True), (11, 5, True), (11, 4, False), (9, 5, True), (9, 4, False)]
    assert run_basis(qvm, circ, [q, s], [7, 0]) == [5, 0]


def test_bad_input(qvm):
    q, s = registers(qvm, 4, 1)
    with pytest.raises(TypeError):
        vintor.Vintor(2.5, 11, q, s)
    with pytest.raises(TypeError):
        vintor.Vintor(2, 11, q, s[0])
    with pytest.raises(TypeError):
        vintor.Vintor(2, 11, q)
    with pytest.raises(ZeroDivisionError):
        vintor.Vintor(2, 0, q, s)
    with pytest.raises(ValueError):
        vintor.Vintor(2, 11, q, [q[0]])


def test_demonstration_as_script():
    check_demo("pyvelqor_alg.QDornel.vintor", "0101", "7+9 mod 11=5")
    assert vintor.__doc__ and vintor.Vintor.__doc__

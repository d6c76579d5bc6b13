"""Negation modulo N as a permutation oracle: tables, self-inverse, width rule, errors."""
import math

import pytest

from modarith_run import run
from pyvelqor_alg.QDornel import coltrin


@pytest.mark.parametrize("N", [2, 3, 5, 7, 8, 11, 13, 16])
def test_every_value_plain_daggered_and_twice(qvm, N):
    q = qvm.qAlloc_many(math.ceil(math.log2(N)))
    c = coltrin.Coltrin(q, N)
    twice = coltrin.Coltrin(q, N)
    twice << c
    for x in range(2 ** len(q)):
        want = (N - x) % N if x < N else x
        assert run(qvm, c, [(q, x)], [q]) == [want]
        assert run(qvm, c.dagger(), [(q, x)], [q]) == [want]
        assert run(qvm, twice, [(q, x)], [q]) == [x]


def test_given_cases(qvm):
    q = qvm.qAlloc_many(3)
    c = coltrin.Coltrin(qvec=q, N=8)
    assert [run(qvm, c, [(q, x)], [q])[0] for x in range(8)] == [0, 7, 6, 5, 4, 3, 2, 1]


def test_width_rule_and_errors(qvm):
    q = qvm.qAlloc_many(4)
    assert len(coltrin.Coltrin(q, 11).operations()) == 1
    with pytest.raises(ValueError):
        coltrin.Coltrin(q[:3], 11)
    with pytest.raises(ValueError):
        coltrin.Coltrin(q, 0)
    with pytest.raises(ValueError):
        coltrin.Coltrin(q[:1], 1)  # s = 0: the one-entry matrix fits no register
    with pytest.raises(TypeError):
        coltrin.Coltrin(q, "11")
    with pytest.raises(MemoryError):
        coltrin.Coltrin(q, 2 ** 70)


def test_a_bare_qubit_is_a_one_qubit_register(qvm):
    q = qvm.qAlloc()
    assert run(qvm, coltrin.Coltrin(q, 2), [([q], 1)], [[q]]) == [1]


def test_module_binds_the_sdk_names():
    import pyvelqor
    assert all(getattr(coltrin, n) is getattr(pyvelqor, n) for n in dir(pyvelqor) if not n.startswith("_"))

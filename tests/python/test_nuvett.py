"""Inverse modulo N as a permutation oracle: tables, self-inverse, width rule, errors."""
import math

import pytest

from modarith_run import run
from pyvelqor_alg.QDornel import nuvett


def expected(N, a):
    if 0 < a < N and math.gcd(a, N) == 1:
        return pow(a, -1, N)
    return a


def s_of(N):
    return math.ceil(math.log2(N))


@pytest.mark.parametrize("N", [2, 3, 5, 7, 8, 9, 11, 13, 16])
def test_every_value_plain_daggered_and_twice(qvm, N):
    q = qvm.qAlloc_many(s_of(N))
    c = nuvett.Nuvett(q, N)
    twice = nuvett.Nuvett(q, N)
    twice << c
    for x in range(2 ** len(q)):
        assert run(qvm, c, [(q, x)], [q]) == [expected(N, x)]
        assert run(qvm, c.dagger(), [(q, x)], [q]) == [expected(N, x)]
        assert run(qvm, twice, [(q, x)], [q]) == [x]


def test_given_swaps(qvm):
    q = qvm.qAlloc_many(4)
    c = nuvett.Nuvett(qvec=q, N=11)
    assert [run(qvm, c, [(q, x)], [q])[0] for x in range(16)] == [0, 1, 6, 4, 3, 9, 2, 8, 7, 5, 10,
                                                                  11, 12, 13, 14, 15]
    c9 = nuvett.Nuvett(q, 9)
    assert [run(qvm, c9, [(q, x)], [q])[0] for x in range(16)] == [0, 1, 5, 3, 7, 2, 6, 4, 8, 9, 10,
                                                                   11, 12, 13, 14, 15]


def test_one_dense_oracle_of_the_width_rule(qvm):
    for N, s in [(3, 2), (8, 3), (9, 4), (16, 4), (17, 5)]:
        q = qvm.qAlloc_many(s)
        ops = nuvett.Nuvett(q, N).operations()
        assert len(ops) == 1 and list(ops[0][1]) == [x.get_phy_addr() for x in q]
        with pytest.raises(ValueError):  # one qubit more or less does not fit the matrix
            nuvett.Nuvett(q[:-1], N)
        with pytest.raises(ValueError):
            nuvett.Nuvett(q + qvm.qAlloc_many(1), N)


def test_errors(qvm):
    q = qvm.qAlloc_many(2)
    for bad in (0, -3):
        with pytest.raises(ValueError):
            nuvett.Nuvett(q, bad)
    with pytest.raises(TypeError):
        nuvett.Nuvett(q, 3.0)
    with pytest.raises(TypeError):
        nuvett.Nuvett(q)
    with pytest.raises(MemoryError):
        nuvett.Nuvett(qvm.qAlloc_many(40), 2 ** 40)  # its tables: 16 TiB
    with pytest.raises(MemoryError):
        nuvett.Nuvett(q, 2 ** 100)


def test_replaced_number_theory_is_looked_up_at_call_time(qvm, monkeypatch):
    calls = []
    original = nuvett.modinv

    def spy(a, N):
        calls.append(a)
        return original(a, N)

    monkeypatch.setattr(nuvett, "modinv", spy)
    q = qvm.qAlloc_many(4)
    c = nuvett.Nuvett(q, 9)
    assert calls == [1, 2, 4, 5, 7, 8]
    assert run(qvm, c, [(q, 2)], [q]) == [5]
    monkeypatch.setattr(nuvett, "egcd", lambda a, N: (2, 0))
    with pytest.raises(ValueError, match="unpack"):
        nuvett.Nuvett(q, 9)


def test_module_binds_the_sdk_names():
    import pyvelqor
    assert all(getattr(nuvett, n) is getattr(pyvelqor, n) for n in dir(pyvelqor) if not n.startswith("_"))

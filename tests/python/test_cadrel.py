"""Fourier constant adder and number theory (pyvelqor_alg.QDornel.cadrel)."""
import math
import operator
import random

import numpy as np
import pytest

import pyvelqor as vr
from pyvelqor_alg.QDornel import cadrel
from constarith_run import registers, run_basis
from refsim import unitary

PI = math.pi
NO_INVERSE = "Waring: Modulo inverse is not exist."


@pytest.mark.parametrize("a,b,want", [
    (12, 3, (3, 0, 1)), (240, 46, (2, -9, 47)), (-3, 7, (-1, -2, -1)),
    (0, 5, (5, 0, 1)), (5, 0, (5, 1, 0)), (6, 9, (3, -1, 1)),
])
def test_egcd_follows_the_recurrence(a, b, want):
    assert cadrel.egcd(a, b) == want
    assert cadrel.egcd(a=a, b=b) == want


def test_egcd_unbounded():
    a, b = 2**521 - 1, 3**200 + 7
    g, x, y = cadrel.egcd(a, b)
    assert a * x + b * y == g == math.gcd(a, b)


def egcd_ref(a, b):
    if a == 0:
        return (b, 0, 1)
    g, y, x = egcd_ref(b % a, a)
    return (g, x - (b // a) * y, y)


def modinv_ref(a, N):
    g, x, y = egcd_ref(a, N)
    if g != 1:
        raise Exception(NO_INVERSE)
    return x % N


def outcome(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return type(e), str(e)


def test_egcd_and_modinv_match_the_recurrence_for_every_sign():
    # b = 0 and negative values included: modinv(a, 0) has no inverse except for
    # a = 1, whose x % 0 divides by zero; negative a never has one (g < 0).
    for a in range(-25, 26):
        for b in range(-25, 26):
            assert cadrel.egcd(a, b) == egcd_ref(a, b), (a, b)
            assert outcome(cadrel.modinv, a, b) == outcome(modinv_ref, a, b), (a, b)
    assert outcome(cadrel.modinv, 1, 0) == outcome(operator.mod, 1, 0)  # the host's words, by version
    assert outcome(cadrel.modinv, 5, 0) == (Exception, NO_INVERSE)
    # Past 64 bits, and quotients of very different sizes.
    rng = random.Random(7)
    for _ in range(300):
        a = rng.randint(-2**200, 2**200) >> rng.randrange(200)
        b = rng.randint(-2**200, 2**200) >> rng.randrange(200)
        assert cadrel.egcd(a, b) == egcd_ref(a, b), (a, b)
        assert outcome(cadrel.modinv, a, b) == outcome(modinv_ref, a, b), (a, b)


def test_modinv_values():
    p = 2**127 - 1
    for a in (3, 3**90, p + 3):
        assert cadrel.modinv(a, p) == pow(a, -1, p)
    for a, N, want in [(3, 11, 4), (2, 11, 6), (12, 11, 1), (0, 1, 0), (5, 1, 0), (3, -7, -2),
                       (1, -1, 0)]:
        assert cadrel.modinv(a, N) == want
    assert cadrel.modinv(a=3, N=7) == 5
    for a, N in [(6, 9), (-3, 7), (0, 11), (11, 11), (-1, 1), (0, -1)]:
        with pytest.raises(Exception) as e:
            cadrel.modinv(a, N)
        assert type(e.value) is Exception and str(e.value) == NO_INVERSE


def test_modinv_bad_input():
    with pytest.raises(TypeError):
        cadrel.modinv(2.0, 11)
    with pytest.raises(TypeError):
        cadrel.modinv(2)


def test_modinv_uses_the_module_egcd(monkeypatch):
    calls = []
    own = cadrel.egcd

    def spy(a, b):
        calls.append((a, b))
        return own(a, b)

    monkeypatch.setattr(cadrel, "egcd", spy)
    assert cadrel.modinv(3, 7) == 5
    assert calls == [(3, 7)]
    # A replaced egcd decides alone: g = 1 with N = 0 reaches x % 0.
    monkeypatch.setattr(cadrel, "egcd", lambda a, b: (1, 4, 0))
    with pytest.raises(ZeroDivisionError):
        cadrel.modinv(9, 0)


@pytest.mark.parametrize("a,n,want", [
    (3, 5, [PI, 3 * PI / 2, 3 * PI / 4, 3 * PI / 8, 3 * PI / 16]),
    (7, 5, [PI, 3 * PI / 2, 7 * PI / 4, 7 * PI / 8, 7 * PI / 16]),
    (0, 3, [0, 0, 0]), (16, 4, [0, 0, 0, PI]), (8, 4, [0, 0, 0, PI]), (2, 1, [PI]),
    (-5, 4, [PI, PI / 2, 5 * PI / 4, 5 * PI / 8]), (-9, 4, [0, 0, PI, PI / 2]),
    (2.9, 3, [0, PI, PI / 2]), (5, 0, []),
])
def test_getAngles_tables(a, n, want):
    t = cadrel.getAngles(a, n)
    assert isinstance(t, np.ndarray) and t.dtype == np.float64 and t.shape == (n,)
    assert np.allclose(t, want, atol=1e-12)


def test_getAngles_closed_form_and_errors():
    a = 2**52 + 98765
    t = cadrel.getAngles(a, 53)
    for k in range(53):
        assert t[k] == ((a % 2 ** (k + 1)) / 2**k) * np.pi
    assert np.array_equal(cadrel.getAngles(21, 4), cadrel.getAngles(10, 4))
    assert np.array_equal(cadrel.getAngles(2**200 + 1, 3), cadrel.getAngles(4, 3))
    with pytest.raises(ValueError):
        cadrel.getAngles(1, -1)
    with pytest.raises(TypeError):
        cadrel.getAngles(1, 2.0)


def expected_adder(a, n):
    """Matrix of x -> e^(-i phi) |x + a mod 2^n>."""
    r = a % 2**n
    phi = 0.5 * sum(cadrel.getAngles(r, n))
    m = np.zeros((2**n, 2**n), dtype=complex)
    for x in range(2**n):
        m[(x + r) % 2**n, x] = np.exp(-1j * phi)
    return m


CONSTANTS = [0, 1, 5, 7, 15, 16, 23, -1, -6, 2**70 + 3, -(2**65) - 1]


@pytest.mark.parametrize("n", [1, 2, 3, 4])
def test_cadrel_every_basis_state_plain_dagger_controlled(qvm, n):
    q, c = registers(qvm, n, 1)
    for a in CONSTANTS:
        r = a % 2**n
        circ = cadrel.Cadrel(a, q)
        # Gate form on the reference simulator: the exact unitary, phase included.
        m = expected_adder(a, n)
        assert np.allclose(unitary(circ, q), m, atol=1e-9)
        assert np.allclose(unitary(circ.dagger(), q), m.conj().T, atol=1e-9)
        ctl = np.eye(2 ** (n + 1), dtype=complex)
        ctl[2**n:, 2**n:] = m
        assert np.allclose(unitary(circ.control(c), q + c), ctl, atol=1e-9)
        # The engine's block on every basis state.
        for x in range(2**n):
            assert run_basis(qvm, circ, [q], [x]) == [(x + r) % 2**n]
            assert run_basis(qvm, circ.dagger(), [q], [x]) == [(x - r) % 2**n]
            assert run_basis(qvm, circ.control(c), [q, c], [x, 0]) == [x, 0]
            assert run_basis(qvm, circ.control(c), [q, c], [x, 1]) == [(x + r) % 2**n, 1]


def test_cadrel_engine_matches_reference_on_superpositions(qvm):
    """Phases of the engine block: random start state, controlled adders, then mixing gates."""
    rng = np.random.default_rng(5)
    q, c = registers(qvm, 4, 2)
    allq = q + c
    psi = rng.normal(size=64) + 1j * rng.normal(size=64)
    psi /= np.linalg.norm(psi)
    circ = vr.QCircuit()
    circ << cadrel.Cadrel(11, q).control(c) << cadrel.Cadrel(-3, q[:3]).dagger().control([c[0]])
    circ << cadrel.Cadrel(6, q + [c[1]]).dagger()
    for x in allq:
        circ << vr.U3(x, *rng.uniform(0, 2 * np.pi, 3))
    for x, y in zip(allq, allq[1:]):
        circ << vr.CNOT(x, y)
    for x in allq:
        circ << vr.RY(x, rng.uniform(0, 2 * np.pi))
    qvm.init_state(psi, allq)
    got = qvm.prob_run_dict(vr.QProg(circ), allq)
    ref = np.abs(unitary(circ, allq) @ psi) ** 2
    for v in range(64):
        assert math.isclose(got[format(v, "06b")], ref[v], abs_tol=1e-9)


def test_cadrel_structure(qvm):
    q = qvm.qAlloc_many(5)
    ops = cadrel.Cadrel(7, q).operations()
    rz = [op for op in ops if op[0] == "RZ"]
    assert [op[1][0] for op in rz] == [x.addr for x in q]
    assert np.allclose([op[3][0] for op in rz], [7 * PI / 16, 7 * PI / 8, 7 * PI / 4, 3 * PI / 2, PI])
    # QFT gates, the rotations, the inverse QFT gates.
    first, last = ops.index(rz[0]), ops.index(rz[-1])
    assert last - first == 4 and first == len(ops) - 1 - last
    assert all(not op[4] for op in ops[:first]) and all(op[4] or op[0] in ("H", "SWAP") for op in ops[last + 1:])
    assert run_basis(qvm, cadrel.Cadrel(7, q), [q], [9]) == [16]
    assert run_basis(qvm, cadrel.Cadrel(7, q[:4]), [q[:4]], [9]) == [0]
    assert run_basis(qvm, cadrel.Cadrel(2.9, q[:3]), [q[:3]], [1]) == [3]
    assert len(cadrel.Cadrel(5, [])) == 0


def test_cadrel_program_text(qvm):
    q, c = registers(qvm, 3, 1)
    text = vr.convert_qprog_to_trevaneir(vr.QProg(cadrel.Cadrel(13, q).dagger().control(c)), qvm)
    line = [x for x in text.splitlines() if x.startswith("CONST_ADDER")]
    addrs = " ".join("q[%d]" % x.addr for x in q)
    assert len(line) == 1 and line[0].startswith("CONST_ADDER DAGGER VALUE 0x5 " + addrs + " ")
    assert line[0].endswith("CONTROL q[%d]" % c[0].addr)


def test_cadrel_uses_the_module_getAngles(monkeypatch, qvm):
    q = qvm.qAlloc_many(3)
    calls = []
    own = cadrel.getAngles

    def spy(a, n):
        calls.append((a, n))
        return own(a, n)

    monkeypatch.setattr(cadrel, "getAngles", spy)
    circ = cadrel.Cadrel(-3, q)
    assert calls == [(5, 3)]
    assert run_basis(qvm, circ, [q], [6]) == [3]


def test_cadrel_bad_input(qvm):
    q = qvm.qAlloc_many(2)
    with pytest.raises(TypeError):
        cadrel.Cadrel(1, q[0])
    with pytest.raises(TypeError):
        cadrel.Cadrel(1, [q[0], 3])
    with pytest.raises(ValueError):
        cadrel.Cadrel(1, [q[0], q[0]])
    with pytest.raises(ValueError):
        cadrel.Cadrel(1, q).control([q[1]])


def test_docstrings():
    assert cadrel.__doc__
    for name in ("egcd", "modinv", "getAngles", "Cadrel"):
        assert getattr(cadrel, name).__doc__


@pytest.mark.parametrize("name", ["cadrel", "vintor", "kerrow", "solmer", "prandel"])
def test_modules_bind_every_sdk_name(name):
    import importlib
    mod = importlib.import_module("pyvelqor_alg.QDornel." + name)
    public = [n for n in dir(vr) if not n.startswith("_")]
    assert {"QCircuit", "QFT", "RZ", "X", "SWAP"} <= set(public)
    for n in public:
        assert getattr(mod, n) is getattr(vr, n), n


def _egcd_recurrence(a, b):
    """The recurrence, unrolled: quotients down the chain, triples back up."""
    quotients = []
    while a != 0:
        quotients.append(b // a)
        a, b = b % a, a
    g, x, y = b, 0, 1
    for q in reversed(quotients):
        x, y = y - q * x, x
    return g, x, y


def test_egcd_and_modinv_on_large_integers_of_every_sign():
    import random
    rnd = random.Random(7)
    for bits in (40, 63, 64, 65, 127, 300, 2000, 9000):
        for _ in range(12):
            a = rnd.getrandbits(bits) * rnd.choice((1, -1))
            b = rnd.getrandbits(rnd.choice((bits, bits // 2 + 1, 3))) * rnd.choice((1, -1))
            f = rnd.choice((1, rnd.getrandbits(70) + 1))  # a shared factor now and then
            assert cadrel.egcd(a * f, b * f) == _egcd_recurrence(a * f, b * f), (a, b, f)
            n = abs(b) | 1
            try:
                want = pow(a, -1, n)
            except ValueError:
                want = None
            if want is not None and n > 1:
                assert cadrel.modinv(a % n, n) == want


@pytest.mark.parametrize("a,n", [(3, 1200), (1, 1100), (2**1080 + 1, 1200), (5 << 1100, 1500), (2**200 + 12345, 300),
                                 (-(2**700 + 3), 900)])
def test_long_angle_tables_match_the_digit_sums(a, n):
    s = bin(a)[2:].zfill(n)
    want = np.zeros(n)
    for i in range(n):
        for j in range(i, n):
            if s[j] == "1":
                want[n - 1 - i] += math.pow(2, -(j - i))
        want[n - 1 - i] *= np.pi
    assert np.array_equal(cadrel.getAngles(a, n), want)


def test_a_table_too_large_is_refused_naming_n_and_the_bytes():
    with pytest.raises(MemoryError, match=r"angle table of n = 4611686018427387904 entries needs \d+ bytes, "
                                          r"more than the \d+ bytes available"):
        cadrel.getAngles(3, 2**62)


def test_egcd_of_huge_integers_stops_on_ctrl_c():
    import os
    import signal
    import subprocess
    import sys
    import time
    child = (
        "from pyvelqor_alg.QDornel import cadrel\n"
        "a, b = 3**1400000, 7**500000 + 2\n"
        "print('start', flush=True)\n"
        "try:\n"
        "    cadrel.egcd(a, b)\n"
        "except KeyboardInterrupt:\n"
        "    print('stopped', cadrel.egcd(240, 46))\n"
    )
    p = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "start"
    time.sleep(0.5)
    os.kill(p.pid, signal.SIGINT)
    out, err = p.communicate(timeout=120)
    assert out.strip() == "stopped (2, -9, 47)", err

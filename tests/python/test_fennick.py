"""Register adder modulo N: exact basis-state tables, inverse, control, errors."""
import re

import pytest

import pyvelqor as vr
from modarith_run import run, width
from pyvelqor_alg.QDornel import daltry, fennick, tamsel, wyvane


def regs(qvm, n):
    return qvm.qAlloc_many(n), qvm.qAlloc_many(n), qvm.qAlloc(), qvm.qAlloc_many(1)


@pytest.mark.parametrize("N", [3, 5, 7, 8])
def test_every_pair_plain_and_inverse(qvm, N):
    a, b, w, aux = regs(qvm, width(N))
    plus = fennick.Fennick(a, b, w, aux, N)
    minus = plus.dagger()
    for x in range(N):
        for y in range(N):
            assert run(qvm, plus, [(a, x), (b, y)], [a, b, [w], aux]) == [(x + y) % N, y, 0, 0]
            assert run(qvm, minus, [(a, x), (b, y)], [a, b, [w], aux]) == [(x - y) % N, y, 0, 0]


@pytest.mark.parametrize("x, y, want", [(7, 9, 5), (3, 4, 7), (5, 6, 0), (10, 10, 9), (0, 4, 4), (4, 0, 4), (0, 0, 0)])
def test_given_cases_mod_11(qvm, x, y, want):
    a, b, w, aux = regs(qvm, 4)
    c = fennick.Fennick(qvec1=a, qvec2=b, auxadd=w, aux=aux, N=11)
    assert run(qvm, c, [(a, x), (b, y)], [a, b, [w], aux]) == [want, y, 0, 0]


def test_a_power_of_two_on_its_own_width(qvm):
    a, b, w, aux = regs(qvm, 3)
    c = fennick.Fennick(a, b, w, aux, 8)
    for x in range(8):
        for y in range(8):
            assert run(qvm, c, [(a, x), (b, y)], [a, b, [w], aux]) == [(x + y) % 8, y, 0, 0]


@pytest.mark.parametrize("N", [9, 0, -3])
def test_a_modulus_the_register_cannot_hold_is_refused(qvm, N):
    # (7 + 1) mod 9 = 8 does not fit three qubits
    a, b, w, aux = regs(qvm, 3)
    sq = qvm.qAlloc()
    with pytest.raises(ValueError, match=f"register of 3 qubits .* N = {N}:"):
        fennick.Fennick(a, b, w, aux, N)
    with pytest.raises(ValueError, match=f"N = {N}:"):
        daltry.Daltry(a, b, w, aux, sq, N)
    with pytest.raises(ValueError, match=f"N = {N}:"):
        tamsel.Tamsel(a, b, qvm.qAlloc_many(3), w, aux, N)


def test_inverse_given_case(qvm):
    a, b, w, aux = regs(qvm, 4)
    assert run(qvm, fennick.Fennick(a, b, w, aux, 11).dagger(), [(a, 7), (b, 9)], [a]) == [9]


def test_controlled_form(qvm):
    a, b, w, aux = regs(qvm, 3)
    ctrl = qvm.qAlloc()
    c = fennick.Fennick(a, b, w, aux, 7).control([ctrl])
    for x, y in [(3, 6), (6, 6), (0, 5)]:
        assert run(qvm, c, [(a, x), (b, y)], [a, b, [w], aux, [ctrl]]) == [x, y, 0, 0, 0]
        assert run(qvm, c, [(a, x), (b, y), ([ctrl], 1)], [a, b, [w], aux, [ctrl]]) == [(x + y) % 7, y, 0, 0, 1]


def test_replaced_constant_adder_is_looked_up_at_call_time(qvm, monkeypatch):
    calls = []
    original = fennick.Cadrel

    def spy(a, qvec):
        calls.append((a, len(qvec)))
        return original(a, qvec)

    monkeypatch.setattr(fennick, "Cadrel", spy)
    a, b, w, aux = regs(qvm, 3)
    c = fennick.Fennick(a, b, w, aux, 5)
    assert calls == [(5, 4), (5, 3)]
    assert run(qvm, c, [(a, 4), (b, 3)], [a, [w], aux]) == [2, 0, 0]


def test_errors(qvm):
    a, b, w, aux = regs(qvm, 3)
    with pytest.raises(TypeError):
        fennick.Fennick(a, b, w, aux[0], 5)  # a bare flag qubit does not concatenate
    with pytest.raises(TypeError):
        fennick.Fennick(a, b, w, aux)
    with pytest.raises(TypeError):
        fennick.Fennick(a, b, w, aux, 5, 1)
    with pytest.raises(TypeError):
        fennick.Fennick(a, b, w, aux, None)


@pytest.mark.parametrize("flags", [0, 2])
def test_a_comparison_flag_of_other_than_one_qubit_is_refused_by_every_builder_on_it(qvm, flags):
    # two flags built circuits that gave wrong sums; none was a bare IndexError
    a, b, w, aux = regs(qvm, 3)
    aux = (aux + qvm.qAlloc_many(1))[:flags]
    text = re.escape(f"aux must hold exactly one qubit, the comparison flag; it holds {flags}")
    for build in (lambda: fennick.Fennick(a, b, w, aux, 5), lambda: wyvane.Wyvane(a, aux, 5),
                  lambda: daltry.Daltry(a, b, w, aux, qvm.qAlloc(), 5),
                  lambda: tamsel.Tamsel(a, b, qvm.qAlloc_many(3), w, aux, 5)):
        with pytest.raises(ValueError, match=text):
            build()


@pytest.mark.parametrize("count", [0, 2])
def test_a_work_qubit_list_of_other_than_one_qubit_is_refused_by_every_builder_taking_it(qvm, count):
    # one wording, naming the parameter, whichever builder is called
    a, b, w, aux = regs(qvm, 3)
    works = qvm.qAlloc_many(2)[:count]
    text = re.escape(f"auxadd must hold exactly one qubit, the adders' work qubit; it holds {count}")
    for build in (lambda: fennick.Fennick(a, b, works, aux, 5),
                  lambda: daltry.Daltry(a, b, works, aux, qvm.qAlloc(), 5),
                  lambda: tamsel.Tamsel(a, b, qvm.qAlloc_many(3), works, aux, 5)):
        with pytest.raises(ValueError, match=text):
            build()


def test_module_binds_the_sdk_names():
    import pyvelqor
    assert all(getattr(fennick, n) is getattr(pyvelqor, n) for n in dir(pyvelqor) if not n.startswith("_"))

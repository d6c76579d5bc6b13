"""Modular square: exact tables, inverse, structure, errors."""
import re

import pytest

import pyvelqor as vr

from modarith_run import run, width
from pyvelqor_alg.QDornel import daltry


def regs(qvm, n):
    return qvm.qAlloc_many(n), qvm.qAlloc_many(n), qvm.qAlloc(), qvm.qAlloc_many(1), qvm.qAlloc()


@pytest.mark.parametrize("N", [3, 5, 7, 11, 13])
def test_every_value_plain_and_inverse(qvm, N):
    x_reg, acc, w, aux, sq = regs(qvm, width(N))
    c = daltry.Daltry(x_reg, acc, w, aux, sq, N)
    inv = c.dagger()
    for x in range(N):
        assert run(qvm, c, [(x_reg, x)], [x_reg, acc, [w], aux, [sq]]) == [x, x * x % N, 0, 0, 0]
        assert run(qvm, inv, [(x_reg, x), (acc, x * x % N)], [x_reg, acc, [w], aux, [sq]]) == [x, 0, 0, 0, 0]


def test_keywords_and_given_case(qvm):
    x_reg, acc, w, aux, sq = regs(qvm, 4)
    c = daltry.Daltry(qvec1=x_reg, qvec2=acc, auxadd=w, aux=aux, auxsqr=sq, N=11)
    assert run(qvm, c, [(x_reg, 7)], [x_reg, acc, [w], aux, [sq]]) == [7, 5, 0, 0, 0]


def test_one_step_per_bit_and_one_doubling_less(qvm, monkeypatch):
    calls = []

    def recorder(name):
        def build(*args):
            calls.append(name)
            return vr.QCircuit()
        return build

    monkeypatch.setattr(daltry, "Fennick", recorder("add"))
    monkeypatch.setattr(daltry, "Wyvane", recorder("dbl"))
    x_reg, acc, w, aux, sq = regs(qvm, 3)
    ops = daltry.Daltry(x_reg, acc, w, aux, sq, 5).operations()
    assert calls == ["add", "dbl", "add", "dbl", "add"]
    assert [o[0] for o in ops] == ["CNOT"] * 6  # copy and uncopy of each bit
    assert [o[1][0] for o in ops] == [x_reg[i].get_phy_addr() for i in (2, 2, 1, 1, 0, 0)]
    assert all(o[1][-1] == sq.get_phy_addr() for o in ops)


def test_one_qubit_lists_stand_for_the_bare_work_qubit_and_copy(qvm):
    x_reg, acc, w, aux, sq = regs(qvm, 3)
    assert (daltry.Daltry(x_reg, acc, [w], aux, [sq], 5).operations()
            == daltry.Daltry(x_reg, acc, w, aux, sq, 5).operations())


@pytest.mark.parametrize("count", [0, 2])
def test_a_copy_qubit_list_of_other_than_one_qubit_is_refused_by_name(qvm, count):
    # Daltry's own parameter, not the "target" of the SDK's gates
    x_reg, acc, w, aux, _ = regs(qvm, 3)
    copies = qvm.qAlloc_many(2)[:count]
    text = re.escape(f"auxsqr must hold exactly one qubit, the copy of the steering bit; it holds {count}")
    with pytest.raises(ValueError, match=text):
        daltry.Daltry(x_reg, acc, w, aux, copies, 5)


def test_empty_first_register_is_an_index_error(qvm):
    _, acc, w, aux, sq = regs(qvm, 2)
    with pytest.raises(IndexError):
        daltry.Daltry([], acc, w, aux, sq, 3)


def test_module_binds_the_sdk_names():
    import pyvelqor
    assert all(getattr(daltry, n) is getattr(pyvelqor, n) for n in dir(pyvelqor) if not n.startswith("_"))

"""Comparator circuits: every basis state of small registers against the classical relation,
the tie weight of the interpolated comparator, carries and `reuse`, gate lists and errors."""
import math
import operator
from collections import defaultdict

import numpy as np
import pytest

import pyvelqor as vr
from pyvelqor_alg.ZIzivedi import comparator as C
from refsim import prob_dict

REL = {"geq": operator.ge, "g": operator.gt, "seq": operator.le, "s": operator.lt,
       "eq": operator.eq, "neq": operator.ne}
ORDER = ["geq", "g", "seq", "s"]


def value_of(bits):
    return sum(b << i for i, b in enumerate(bits))


def run_all(qvm, circuit, inputs, outputs, prepare=None, sim=None):
    """Runs `circuit` on every basis state of the `inputs` registers at once: each input register
    is put in uniform superposition and copied into fresh witness qubits, which keep its value.
    Returns {input values: {output values: probability}} (registers read with element 0 least
    significant). `prepare` is appended before the circuit; `sim` is an alternative to the engine."""
    width = sum(len(r) for r in inputs)
    witness = qvm.qAlloc_many(width) if width else []
    prog = vr.QProg()
    k = 0
    for reg in inputs:
        for q in reg:
            prog << vr.H(q) << vr.CNOT(q, witness[k])
            k += 1
    if prepare is not None:
        prog << prepare
    prog << circuit
    measured = list(witness) + [q for r in outputs for q in r]
    if sim is None:
        table = qvm.prob_run_dict(prog, measured)
    else:
        table = sim(prog, measured)
    out = defaultdict(lambda: defaultdict(float))
    for key, p in table.items():
        if p < 1e-12:
            continue
        bits = [int(c) for c in reversed(key)]
        ins, pos = [], 0
        for r in inputs:
            ins.append(value_of(bits[pos:pos + len(r)]))
            pos += len(r)
        outs = []
        for r in outputs:
            outs.append(value_of(bits[pos:pos + len(r)]))
            pos += len(r)
        out[tuple(ins)][tuple(outs)] += p * 2 ** width
    return out


def deterministic(table):
    """{inputs: outputs} of a table whose every row is one outcome with probability 1."""
    res = {}
    for ins, row in table.items():
        (outs, p), = row.items()
        assert math.isclose(p, 1.0, abs_tol=1e-9), (ins, row)
        res[ins] = outs
    return res


def names(circuit):
    return [op[0] for op in circuit.operations()]


@pytest.fixture
def q(qvm):
    """Twenty fresh qubits."""
    return qvm.qAlloc_many(20)


# ---------------------------------------------------------------- gate helpers

def test_qor_truth_table_and_gates(qvm, q):
    a, b, r = q[0], q[1], q[2]
    c = C._qor(a, b, r)
    assert names(c) == ["X", "X", "X", "TOFFOLI", "X", "X"]
    t = deterministic(run_all(qvm, c, [[a], [b], [r]], [[a], [b], [r]]))
    for (x, y, z), outs in t.items():
        assert outs == (x, y, z ^ (x | y))
    twice = vr.QCircuit() << c << C._qor(a, b, r)
    assert all(ins == outs for ins, outs in deterministic(run_all(qvm, twice, [[a, b, r]], [[a, b, r]])).items())


@pytest.mark.parametrize("kind", ["X", "CNOT", "qor"])
@pytest.mark.parametrize("n_ctr", [1, 2])
def test_zero_control_acts_only_on_all_zero_controls(qvm, q, kind, n_ctr):
    ctr, t = q[:n_ctr], q[n_ctr:n_ctr + 3]
    inner = {"X": lambda: vr.X(t[2]), "CNOT": lambda: vr.CNOT(t[0], t[2]),
             "qor": lambda: C._qor(t[0], t[1], t[2])}[kind]
    ref = deterministic(run_all(qvm, inner(), [t], [t]))
    got = deterministic(run_all(qvm, C._zero_control(ctr if n_ctr > 1 else ctr[0], inner()), [ctr, t], [ctr, t]))
    for (c, x), (c_out, x_out) in got.items():
        assert c_out == c
        assert x_out == (ref[(x,)][0] if c == 0 else x)


# ---------------------------------------------------------------- int_comparator

def prefix(rel, x, v, i):
    m = 1 << (i + 1)
    return int(rel(x % m, v % m))


@pytest.mark.parametrize("n", [1, 2, 3, 4])
@pytest.mark.parametrize("f", list(REL))
def test_int_comparator_every_basis_state(qvm, q, n, f):
    x_reg, anc = q[:n], q[n:2 * n]
    chain = {"g": operator.gt, "seq": operator.gt, "geq": operator.ge, "s": operator.ge,
             "eq": operator.eq, "neq": operator.eq}[f]
    for value in range(-2, 2 ** n + 2):
        for reuse in (False, True):
            t = deterministic(run_all(qvm, C.int_comparator(value, x_reg, anc, f, reuse), [x_reg],
                                      [x_reg, anc[:-1], anc[-1:]]))
            assert len(t) == 2 ** n
            for (x,), (x_out, carries, res) in t.items():
                assert (x_out, res) == (x, int(REL[f](x, value))), (value, reuse, x)
                if reuse or not 0 <= value < 2 ** n:
                    assert carries == 0
                else:
                    assert carries == value_of([prefix(chain, x, value, i) for i in range(n - 1)])


def test_int_comparator_gate_lists(q):
    x, a = q[:3], q[3:6]
    qor = ["X", "X", "X", "TOFFOLI", "X", "X"]
    assert names(C.int_comparator(5, x, a, "geq", True)) == ["CNOT"] + qor + ["TOFFOLI"] + qor + ["CNOT"]
    zc = ["X", "CNOT", "X"]
    assert names(C.int_comparator(5, x, a, "neq", True)) == ["X", "CNOT"] + zc + ["TOFFOLI"] + zc + ["CNOT"]
    assert names(C.int_comparator(2, x[:2], a[:2], "g", True)) == ["CNOT", "TOFFOLI", "CNOT"]
    ops = C.int_comparator(1, x[0], a[0], "s", True).operations()
    assert [(o[0], o[1]) for o in ops] == [("X", [a[0].get_phy_addr()]),
                                         ("CNOT", [x[0].get_phy_addr(), a[0].get_phy_addr()])]
    # Constant answers: one X for "geq", "g", "neq" below range, two for "seq", "s", none for "eq".
    for f, count in [("geq", 1), ("g", 1), ("neq", 1), ("seq", 2), ("s", 2), ("eq", 0)]:
        assert names(C.int_comparator(-1, x, a, f)) == ["X"] * count
    for f, count in [("seq", 1), ("s", 1), ("neq", 1), ("geq", 0), ("g", 0), ("eq", 0)]:
        assert names(C.int_comparator(8, x, a, f)) == ["X"] * count
        assert names(C.int_comparator(2 ** 100, x, a, f)) == ["X"] * count


def test_int_comparator_defaults_bare_qubits_and_value_types(q):
    x, a = q[:3], q[3:6]
    assert C.int_comparator(3, x, a).operations() == C.int_comparator(3, x, a, "geq", False).operations()
    assert (C.int_comparator(1, x[0], a[0], "g").operations()
            == C.int_comparator(1, [x[0]], [a[0]], "g").operations())
    assert C.int_comparator(True, x, a).operations() == C.int_comparator(1, x, a).operations()
    assert C.int_comparator(np.int64(5), x, a).operations() == C.int_comparator(5, x, a).operations()
    # A float takes the constant paths outside the range and fails the binary format inside it.
    assert names(C.int_comparator(-0.5, x, a, "g")) == ["X"]
    assert names(C.int_comparator(7.5, x, a, "s")) == ["X"]
    with pytest.raises(ValueError):
        C.int_comparator(2.0, x, a)
    with pytest.raises(TypeError):
        C.int_comparator("2", x, a)


# ---------------------------------------------------------------- interpolation_comparator

def split(value):
    value_int = round(value + 1e-10)
    return value_int, max(value - value_int + 0.5, 0.0)


VALUES = [0, 0.3, 1.2, 1.3, 2.2, 2.5, 2.49999999995, 3, 3.3, 4.7, 7.2, 7.5, 14.6, 15.5]


@pytest.mark.parametrize("n", [1, 2, 3, 4])
@pytest.mark.parametrize("f", ["g", "s"])
def test_interpolation_comparator_named_relation_and_tie_weight(qvm, q, n, f):
    x_reg, anc = q[:n], q[n:2 * n]
    for value in VALUES:
        value_int, res = split(value)
        for reuse in (False, True):
            t = run_all(qvm, C.interpolation_comparator(value, x_reg, anc, f, reuse), [x_reg],
                        [x_reg, anc[1:-1], anc[-1:]])
            for x in range(2 ** n):
                row = t[(x,)]
                assert all(xo == x for xo, _, _ in row), "register changed"
                if reuse:
                    assert all(mid == 0 for _, mid, _ in row), "middle ancillas not cleared"
                p1 = sum(p for (_, _, r), p in row.items() if r == 1)
                if x == value_int:
                    want = 1 - res if f == "g" else res
                else:
                    want = float(x > value if f == "g" else x < value)
                assert math.isclose(p1, want, abs_tol=1e-9), (value, x, reuse)


def test_interpolation_comparator_examples(qvm, q):
    x, a = q[:3], q[3:6]
    # Three qubits holding 3 against 3.3: the tie reads "g" with 0.2 and "s" with 0.8.
    for f, want in [("g", 0.2), ("s", 0.8)]:
        for reuse in (False, True):
            t = run_all(qvm, C.interpolation_comparator(3.3, x, a, f, reuse), [x], [a[-1:]])
            assert math.isclose(t[(3,)][(1,)], want, abs_tol=1e-9)
    # 1.3: "s" reads 1 only below the value, "g" only above it, 0.2 at the tie.
    t = run_all(qvm, C.interpolation_comparator(1.3, x, a, "s"), [x], [a[-1:]])
    assert [round(t[(v,)].get((1,), 0.0), 9) for v in range(8)] == [1, 0.8, 0, 0, 0, 0, 0, 0]
    # The rotation sits on the first ancilla, which reuse never restores.
    ops = C.interpolation_comparator(0, x[0], a[0], "s").operations()
    assert [o[0] for o in ops] == ["X", "X", "RY", "X", "CNOT"]
    assert math.isclose(ops[2][3][0], math.pi / 2)
    assert [o[0] for o in C.interpolation_comparator(1.2, x[0], a[0]).operations()] == ["RY"]


def test_interpolation_comparator_gate_lists(q):
    x, a = q[:4], q[4:8]
    qor = ["X", "X", "X", "TOFFOLI", "X", "X"]
    # 4.6 -> 5 = 0b0101 on four qubits: controlled RY, qor, Toffoli, qor; reuse replays steps 2, 1.
    assert names(C.interpolation_comparator(4.6, x, a, "g")) == ["RY"] + qor + ["TOFFOLI"] + qor
    assert names(C.interpolation_comparator(4.6, x, a, "g", True)) == ["RY"] + qor + ["TOFFOLI"] + qor + \
        ["TOFFOLI"] + qor
    for n in (1, 2):
        assert (names(C.interpolation_comparator(1.2, x[:n], a[:n], "g", True))
                == names(C.interpolation_comparator(1.2, x[:n], a[:n], "g")))
    # Beyond the register: "g" is never true (no gate), "s" always (one X).
    assert names(C.interpolation_comparator(7.5, x[:3], a[:3], "g")) == []
    assert names(C.interpolation_comparator(7.5, x[:3], a[:3], "s")) == ["X"]
    assert len(names(C.interpolation_comparator(7.4, x[:3], a[:3], "g"))) > 1


# ---------------------------------------------------------------- qubit_comparator

def chain_rel(f, swapped):
    if f in ("eq", "neq"):
        return operator.eq
    strict = f in ("s", "geq") if swapped else f in ("g", "seq")
    return operator.gt if strict else operator.ge


@pytest.mark.parametrize("m", [1, 2, 3])
@pytest.mark.parametrize("n", [1, 2, 3])
def test_qubit_comparator_every_basis_state(qvm, q, m, n):
    r1, r2 = q[:m], q[m:m + n]
    k = min(m, n)
    anc = q[m + n:m + n + k]
    swapped = n < m
    for f in REL:
        t = deterministic(run_all(qvm, C.qubit_comparator(r1, r2, anc, f), [r1, r2], [r1, r2, anc[:-1], anc[-1:]]))
        assert len(t) == 2 ** (m + n)
        for (x1, x2), (o1, o2, carries, res) in t.items():
            assert (o1, o2, res) == (x1, x2, int(REL[f](x1, x2))), (f, x1, x2)
            s, c = (x2, x1) if swapped else (x1, x2)
            want = [prefix(chain_rel(f, swapped), s, c, i) for i in range(k - 1)]
            assert carries == value_of(want)


def test_qubit_comparator_bare_qubits_and_roles(qvm, q):
    a, b, r = q[0], q[1], q[2]
    t = deterministic(run_all(qvm, C.qubit_comparator(a, b, r, "geq"), [[a], [b]], [[r]]))
    assert t[(1, 1)] == (1,) and t[(0, 1)] == (0,)
    x1, x2, anc = q[3:6], q[6:8], q[8:10]
    res = anc[-1].get_phy_addr()

    def leading_x_on_result(c):
        ops = c.operations()
        k = 0
        while k < len(ops) and ops[k][:3] == ("X", [res], []):
            k += 1
        return k
    # q_state_1 not longer: no X for "geq"; longer: one X before the chain, none for "eq".
    assert leading_x_on_result(C.qubit_comparator(x1[:2], x2, anc, "geq")) == 0
    assert leading_x_on_result(C.qubit_comparator(x1, x2, anc, "geq")) == 1
    assert leading_x_on_result(C.qubit_comparator(x1, x2, anc, "eq")) == 0
    assert leading_x_on_result(C.qubit_comparator(x1, x2, anc, "neq")) == 1


# ---------------------------------------------------------------- Fourier comparators

@pytest.mark.parametrize("n", [1, 2, 3, 4])
@pytest.mark.parametrize("f", ORDER)
def test_qft_comparator_every_basis_state(qvm, q, n, f):
    x_reg, c = q[:n], q[n]
    for value in range(-3, 2 ** n + 4):
        t = deterministic(run_all(qvm, C.qft_comparator(value, x_reg, c, f), [x_reg], [x_reg, [c]]))
        assert len(t) == 2 ** n
        for (x,), outs in t.items():
            assert outs == (x, int(REL[f](x, value))), (value, x)


def test_qft_comparator_result_xor_and_wide_result(qvm, q):
    x_reg, c = q[:2], q[2:4]
    for f in ORDER:
        for value in (-1, 0, 2, 4, 5):
            # q_cmp starting at 1 ends complemented.
            t = deterministic(run_all(qvm, C.qft_comparator(value, x_reg, c[0], f), [x_reg], [[c[0]]],
                                      prepare=vr.X(c[0])))
            assert all(o == (1 - int(REL[f](x, value)),) for (x,), o in t.items())
            # Both qubits of a two-qubit q_cmp hold the answer.
            t = deterministic(run_all(qvm, C.qft_comparator(value, x_reg, c, f), [x_reg], [c]))
            assert all(o == (3 * int(REL[f](x, value)),) for (x,), o in t.items())


def test_qft_comparator_matches_reference_simulator(qvm, q):
    x_reg, c = q[:2], q[2]
    for f in ORDER:
        circ = C.qft_comparator(2, x_reg, c, f)
        ref = deterministic(run_all(qvm, circ, [x_reg], [[c]], sim=lambda p, ms: prob_dict(p, ms)))
        assert ref == deterministic(run_all(qvm, circ, [x_reg], [[c]]))


def test_qft_comparator_gates(q):
    x_reg, c = q[:3], q[3]
    addr = [a.get_phy_addr() for a in x_reg + [c]]
    for f, v, final in [("geq", 5, True), ("g", 6, True), ("seq", 6, False), ("s", 5, False)]:
        ops = C.qft_comparator(5, x_reg, c, f).operations()
        u1 = [(o[1][0], o[3][0]) for o in ops if o[0] == "U1"]
        want = [(addr[i], -math.pi * 2 ** (1 - 4) * 2 ** i * v) for i in range(4)]
        want += [(addr[i], math.pi * 2 ** (1 - 3) * 2 ** i * v) for i in range(3)]
        assert len(u1) == 7 and all(a == b and math.isclose(p, w) for (a, p), (b, w) in zip(u1, want))
        assert (ops[-1][0] == "X") == final
    # v = 0 still appends every phase gate.
    assert sum(o[0] == "U1" for o in C.qft_comparator(0, x_reg, c, "geq").operations()) == 7
    # Outside the range only the constant answer is left.
    assert names(C.qft_comparator(9, x_reg, c, "geq")) == []
    assert names(C.qft_comparator(-2, x_reg, c, "g")) == ["X"]
    assert names(C.qft_comparator(10 ** 40, x_reg, c, "s")) == ["X"]
    assert names(C.qft_comparator(-10 ** 40, x_reg, c, "s")) == []


@pytest.mark.parametrize("m,n", [(m, n) for m in range(4) for n in range(4) if m + n])
def test_qft_qubit_comparator_every_basis_state(qvm, q, m, n):
    r1, r2, c = q[:m], q[m:m + n], q[m + n]
    for f in ORDER:
        t = deterministic(run_all(qvm, C.qft_qubit_comparator(r1, r2, c, f), [r1, r2], [r1, r2, [c]]))
        assert len(t) == 2 ** (m + n)
        for (x1, x2), outs in t.items():
            assert outs == (x1, x2, int(REL[f](x1, x2))), (f, x1, x2)


def test_qft_qubit_comparator_gates(q):
    r1, r2, c = q[:2], q[2:5], q[5]
    for f, constant, final in [("g", 0, False), ("seq", 0, True), ("geq", 7, False), ("s", 7, True)]:
        ops = C.qft_qubit_comparator(r1, r2, c, f).operations()
        controlled = [o for o in ops if o[0] == "U1" and o[2]]
        plain = [o for o in ops if o[0] == "U1" and not o[2]]
        assert len(controlled) == 2 * 4 + 2 * 3 and len(plain) == constant
        assert (ops[-1][0] == "X") == final
    # A longer q_state_1 is the widened register; q_state_2 controls the phases.
    ops = C.qft_qubit_comparator(r2, r1, c, "g").operations()
    ctrl = {o[2][0] for o in ops if o[0] == "U1" and o[2]}
    assert ctrl == {a.get_phy_addr() for a in r1}


# ---------------------------------------------------------------- errors

@pytest.mark.parametrize("bad", ["GEQ", "ge", "geq ", "", None, 1])
def test_unknown_relations(q, bad):
    x, a, c = q[:2], q[2:4], q[4]
    for call in (lambda: C.int_comparator(1, x, a, bad), lambda: C.int_comparator(-1, x, a, bad),
                 lambda: C.interpolation_comparator(1.0, x, a, bad),
                 lambda: C.interpolation_comparator(-1, x, a, bad),
                 lambda: C.qft_comparator(1, x, c, bad), lambda: C.qft_qubit_comparator(x, a, c, bad)):
        with pytest.raises(NameError) as e:
            call()
        assert e.value.args == ("method is not recognized",)
    with pytest.raises(NameError) as e:
        C.qubit_comparator(x, a, q[5:7], bad)
    assert e.value.args == ("Distribution is not recognized",)


def test_relations_refused_by_some_comparators(q):
    x, a, c = q[:2], q[2:4], q[4]
    for f in ("eq", "neq", "geq", "seq"):
        with pytest.raises(NameError, match="^method is not recognized$"):
            C.interpolation_comparator(1.0, x, a, f)
    for f in ("eq", "neq"):
        with pytest.raises(NameError, match="^method is not recognized$"):
            C.qft_comparator(1, x, c, f)
        with pytest.raises(NameError, match="^method is not recognized$"):
            C.qft_qubit_comparator(x, a, c, f)


def test_negative_input(q):
    x, a = q[:2], q[2:4]
    for value in (-0.3, -1, -10 ** 30, float("-inf")):
        with pytest.raises(ValueError) as e:
            C.interpolation_comparator(value, x, a, "s")
        assert e.value.args == ("Negative input",)
    with pytest.raises(ValueError, match="NaN"):
        C.interpolation_comparator(float("nan"), x, a)
    with pytest.raises(OverflowError):
        C.interpolation_comparator(float("inf"), x, a)
    with pytest.raises(TypeError):
        C.interpolation_comparator("1", x, a)


def test_ancilla_width_is_checked(q):
    x, a = q[:3], q[3:8]
    for width in (1, 2, 4):
        for call in (lambda: C.int_comparator(1, x, a[:width]), lambda: C.int_comparator(-1, x, a[:width]),
                     lambda: C.interpolation_comparator(1.5, x, a[:width])):
            with pytest.raises(ValueError, match=r"q_anc_cmp must hold 3 qubits \(one per qubit of q_state\), "
                                                 rf"got {width}$"):
                call()
    for width in (1, 3):
        with pytest.raises(ValueError, match=rf"must hold 2 qubits \(one per qubit of the shorter register\), "
                                             rf"got {width}$"):
            C.qubit_comparator(x, q[10:12], a[:width])
    with pytest.raises(ValueError, match="q_anc_cmp must hold 1 qubit "):
        C.int_comparator(1, x[0], a[:2])
    # Errors keep their place: the relation first, then the value, then the width.
    with pytest.raises(NameError):
        C.int_comparator(1, x, a[:1], "x")
    with pytest.raises(ValueError, match="Negative input"):
        C.interpolation_comparator(-1, x, a[:1])


def test_other_argument_errors(q):
    x, a, c = q[:2], q[2:4], q[4]
    for call in (lambda: C.int_comparator(1, x, []), lambda: C.interpolation_comparator(1, x, []),
                 lambda: C.qubit_comparator(x, a, [])):
        with pytest.raises(IndexError):
            call()
    with pytest.raises(ValueError, match="at least one qubit"):
        C.int_comparator(1, [], a[:1])
    with pytest.raises(ValueError, match="at least one qubit"):
        C.qubit_comparator([], a, a[:1])
    with pytest.raises(ValueError, match="q_cmp must hold at least one qubit"):
        C.qft_comparator(1, x, [])
    with pytest.raises(ValueError, match="q_cmp must hold at least one qubit"):
        C.qft_qubit_comparator(x, a, [])
    with pytest.raises(TypeError):
        C.qubit_comparator(x, a, a, "geq", reuse=True)
    with pytest.raises(TypeError):
        C.qft_comparator(1, x[0], c)
    with pytest.raises(TypeError):
        C._qor([x[0]], x[1], c)
    with pytest.raises(TypeError):
        C.int_comparator(1, x)

"""Blocks and gates of the SDK layer against the NumPy reference simulator:
QFT, adders, QOracle, bind_nonnegative_data, U2/U3/CR/Y, init_state."""
import itertools

import numpy as np
import pytest

import pyvelqor as vr
from refsim import controlled, gate_matrix, probabilities, statevector, unitary


def dft(m):
    """2^(-m/2) e^(+2 pi i r y / 2^m), element [y, r]."""
    n = 1 << m
    r = np.arange(n)
    return np.exp(2j * np.pi * np.outer(r, r) / n) / np.sqrt(n)


def random_unitary(dim, rng, real=False):
    a = rng.normal(size=(dim, dim))
    if not real:
        a = a + 1j * rng.normal(size=(dim, dim))
    q, r = np.linalg.qr(a)
    return q * (np.diag(r) / np.abs(np.diag(r)))


def random_state(dim, rng):
    v = rng.normal(size=dim) + 1j * rng.normal(size=dim)
    return v / np.linalg.norm(v)


def mixer(qs, rng):
    """Gates that mix amplitudes and phases, so probabilities after them reveal phases."""
    c = vr.QCircuit()
    for q in qs:
        c << vr.U3(q, *rng.uniform(0, 2 * np.pi, 3))
    for a, b in zip(qs, qs[1:]):
        c << vr.CNOT(a, b)
    for q in qs:
        c << vr.RY(q, rng.uniform(0, 2 * np.pi))
    return c


def assert_acts_as(machine, qs, circuit, ref, seed=7):
    """`circuit` acts on register `qs` (qs[0] least significant) as the matrix `ref`:
    checked from basis and random start states, followed by a phase-revealing mixer."""
    rng = np.random.default_rng(seed)
    dim = 1 << len(qs)
    starts = [np.eye(dim)[i] for i in sorted({0, 1, dim - 1})] + [random_state(dim, rng) for _ in range(2)]
    mix = mixer(qs, rng)
    for x in starts:
        machine.init_state(x, qs)
        got = list(machine.prob_run_dict(vr.QProg() << circuit << mix, qs).values())
        want = probabilities(statevector(mix, qubits=qs, init=ref @ x), list(range(len(qs))))
        np.testing.assert_allclose(got, want, atol=1e-10)


def outcome(machine, prog, qs):
    """The single outcome of a deterministic program, as an integer (qs[0] least significant)."""
    d = machine.prob_run_dict(prog, qs, 1)
    (key, p), = d.items()
    assert p == pytest.approx(1.0)
    return int(key, 2)


# ---------------------------------------------------------------- QFT

@pytest.mark.parametrize("m", [1, 2, 3, 4, 5])
def test_qft_matrix_plain_inverse_controlled(machine, m):
    q = machine.qAlloc_many(m + 2)
    reg = q[1:m + 1][::-1] if m > 2 else q[1:m + 1]  # also a register not in address order
    ctrl = [q[0], q[m + 1]]
    f = dft(m)
    assert_acts_as(machine, reg, vr.QFT(reg), f)
    assert_acts_as(machine, reg, vr.QFT(reg).dagger(), f.conj().T)
    assert_acts_as(machine, reg + ctrl[:1], vr.QFT(reg).control(ctrl[0]), controlled(f, 1))
    assert_acts_as(machine, reg + ctrl, vr.QFT(reg).control(ctrl), controlled(f, 2))
    inv_ctrl = controlled(f.conj().T, 1)
    assert_acts_as(machine, reg + ctrl[:1], vr.QFT(reg).dagger().control(ctrl[0]), inv_ctrl)
    assert_acts_as(machine, reg + ctrl[:1], vr.QFT(reg).control([ctrl[0]]).dagger(), inv_ctrl)


@pytest.mark.parametrize("m", [1, 2, 3, 4, 5])
def test_qft_gate_level_form_equals_block(machine, m):
    q = machine.qAlloc_many(m + 1)
    reg, c = q[:m], q[m]
    f = dft(m)
    np.testing.assert_allclose(unitary(vr.QFT(reg).operations(), qubits=reg), f, atol=1e-12)
    np.testing.assert_allclose(unitary(vr.QFT(reg).dagger().operations(), qubits=reg), f.conj().T, atol=1e-12)
    np.testing.assert_allclose(unitary(vr.QFT(reg).control(c).operations(), qubits=reg + [c]),
                               controlled(f, 1), atol=1e-12)
    assert len(vr.QFT(reg)) == len(vr.QFT(reg).operations())


def test_qft_of_empty_list_is_an_empty_circuit(machine):
    q = machine.qAlloc_many(1)
    c = vr.QFT([])
    assert isinstance(c, vr.QCircuit) and len(c) == 0
    assert len(c.dagger()) == 0 and len(c.control(q[0])) == 0


def test_qft_refuses_a_repeated_qubit(machine):
    q = machine.qAlloc_many(2)
    with pytest.raises(ValueError):
        vr.QFT([q[0], q[1], q[0]])
    with pytest.raises(ValueError):
        vr.QFT(q).control(q[0])


# ---------------------------------------------------------------- adders

def adder_expect(a, b, c, n, subtract, carry):
    r = a - b if subtract else a + b
    flag = r < 0 or r >= 1 << n
    return r % (1 << n), (c ^ flag) if carry else c


@pytest.mark.parametrize("n", [1, 2, 3, 4])
@pytest.mark.parametrize("subtract", [False, True])
@pytest.mark.parametrize("carry", [True, False])
def test_adder_on_every_basis_state(machine, n, subtract, carry):
    q = machine.qAlloc_many(2 * n + 2)
    ra, rb, w, c = q[:n], q[n:2 * n], q[2 * n], q[2 * n + 1]
    block = vr.QAdder(ra, rb, w, c) if carry else vr.QAdderIgnoreCarry(ra, rb, w)
    if subtract:
        block = block.dagger()
    for a, b, c0 in itertools.product(range(1 << n), range(1 << n), (0, 1) if carry else (0,)):
        prog = vr.QProg() << vr.bind_nonnegative_data(a, ra) << vr.bind_nonnegative_data(b, rb)
        if c0:
            prog << vr.X(c)
        prog << block
        r, c1 = adder_expect(a, b, c0, n, subtract, carry)
        # b kept, work qubit back at 0
        assert outcome(machine, prog, q) == r | b << n | c1 << (2 * n + 1), (a, b, c0)


@pytest.mark.parametrize("n", [1, 2, 3])
@pytest.mark.parametrize("subtract", [False, True])
def test_controlled_adder_acts_only_when_controls_are_one(machine, n, subtract):
    q = machine.qAlloc_many(2 * n + 4)
    ra, rb, w, c, k1, k2 = q[:n], q[n:2 * n], q[2 * n], q[2 * n + 1], q[2 * n + 2], q[2 * n + 3]
    block = vr.QAdder(ra, rb, w, c).control([k1, k2])
    if subtract:
        block = block.dagger()
    for a, b, ctl in itertools.product(range(1 << n), range(1 << n), range(4)):
        prog = vr.QProg() << vr.bind_nonnegative_data(a, ra) << vr.bind_nonnegative_data(b, rb)
        prog << vr.bind_nonnegative_data(ctl, [k1, k2]) << block
        r, c1 = adder_expect(a, b, 0, n, subtract, True) if ctl == 3 else (a, 0)
        assert outcome(machine, prog, q) == r | b << n | c1 << (2 * n + 1) | ctl << (2 * n + 2)


def test_adder_keeps_superpositions_coherent(machine):
    n = 2
    q = machine.qAlloc_many(2 * n + 2)
    reg = list(q)
    perm = np.zeros((1 << len(q), 1 << len(q)))
    for i in range(1 << len(q)):
        a, b, w, c = i & 3, i >> 2 & 3, i >> 4 & 1, i >> 5 & 1
        s = a + b
        perm[(s & 3) | b << 2 | w << 4 | (c ^ (s >= 4)) << 5, i] = 1
    assert_acts_as(machine, reg, vr.QAdder(q[:2], q[2:4], q[4], q[5]), perm)


def test_adder_errors(machine):
    q = machine.qAlloc_many(6)
    with pytest.raises(ValueError):
        vr.QAdder(q[:2], q[2:3], q[4], q[5])          # widths differ
    with pytest.raises(ValueError):
        vr.QAdder(q[:2], q[1:3], q[4], q[5])          # registers overlap
    with pytest.raises(ValueError):
        vr.QAdderIgnoreCarry(q[:2], q[2:4], q[0])     # work qubit inside a register
    with pytest.raises(ValueError):
        vr.QAdder([], [], q[4], q[5])
    with pytest.raises(ValueError):
        vr.QAdder(q[:2], q[2:4], q[4], q[5]).control(q[5])


# ---------------------------------------------------------------- QOracle

@pytest.mark.parametrize("s", [1, 2, 3])
@pytest.mark.parametrize("real", [True, False])
@pytest.mark.parametrize("as_list", [False, True])
def test_qoracle_on_random_unitaries(machine, s, real, as_list):
    rng = np.random.default_rng(100 * s + 10 * real + as_list)
    u = random_unitary(1 << s, rng, real=real)
    q = machine.qAlloc_many(s + 1)
    reg = q[:s][::-1]  # basis index = register value, first listed qubit least significant
    mat = u.tolist() if as_list else u
    assert_acts_as(machine, reg, vr.QOracle(reg, mat), u)
    assert_acts_as(machine, reg, vr.QOracle(reg, mat).dagger(), u.conj().T)
    assert_acts_as(machine, reg + [q[s]], vr.QOracle(reg, mat).control(q[s]), controlled(u, 1))


def test_qoracle_basis_convention_matches_gates(machine):
    # CNOT with control q0 and target q1 as a matrix over [q0, q1]
    q = machine.qAlloc_many(2)
    cnot = gate_matrix("CNOT")
    for x in range(4):
        prog = vr.QProg() << vr.bind_nonnegative_data(x, q) << vr.QOracle(q, cnot.real)
        assert outcome(machine, prog, q) == (x ^ 2 if x & 1 else x)


@pytest.mark.parametrize("matrix", [
    np.eye(2),                       # 2x2 for two qubits
    np.eye(8),                       # 8x8 for two qubits
    np.ones((4, 2)),                 # not square
    np.ones(4),                      # 1-D
    np.ones((2, 2, 2)),              # 3-D
    [[1, 0, 0, 0], [0, 1, 0]],       # ragged nested list
    np.ones((4, 4)),                 # not unitary
    2 * np.eye(4),                   # not unitary (norm)
    np.full((4, 4), np.nan),         # NaN
    [["a", "b"], ["c", "d"]],        # not numbers
], ids=["2x2", "8x8", "4x2", "1d", "3d", "ragged", "ones", "2I", "nan", "text"])
def test_qoracle_errors(machine, matrix):
    q = machine.qAlloc_many(2)
    with pytest.raises(ValueError):
        vr.QOracle(q, matrix)


def test_qoracle_tolerates_rounding(machine):
    q = machine.qAlloc_many(1)
    h = np.round(gate_matrix("H").real, 12)
    vr.QOracle(q, h)


# ---------------------------------------------------------------- bind_nonnegative_data

def test_bind_nonnegative_data_loads_every_value(machine):
    q = machine.qAlloc_many(4)
    reg = [q[2], q[0], q[3]]
    for v in range(8):
        prog = vr.QProg() << vr.bind_nonnegative_data(v, reg)
        assert outcome(machine, prog, reg) == v
        assert outcome(machine, prog, [q[1]]) == 0
    assert len(vr.bind_nonnegative_data(0, reg)) == 0
    assert len(vr.bind_nonnegative_data(np.int64(5), reg)) == 2


def test_bind_nonnegative_data_wide_value(machine):
    q = machine.qAlloc_many(72)
    ops = vr.bind_nonnegative_data(2 ** 70 + 1, q).operations()
    assert [op[1] for op in ops] == [[q[0].addr], [q[70].addr]]


@pytest.mark.parametrize("value, err", [
    (-1, ValueError), (8, ValueError), (2 ** 70, ValueError), (1.0, TypeError), ("1", TypeError),
])
def test_bind_nonnegative_data_errors(machine, value, err):
    q = machine.qAlloc_many(3)
    with pytest.raises(err):
        vr.bind_nonnegative_data(value, q)


def test_bind_nonnegative_data_refuses_a_repeated_qubit(machine):
    q = machine.qAlloc_many(2)
    with pytest.raises(ValueError):
        vr.bind_nonnegative_data(3, [q[0], q[0]])


# ---------------------------------------------------------------- init_state

def test_init_state_is_the_start_of_every_run(machine):
    rng = np.random.default_rng(3)
    q = machine.qAlloc_many(4)
    v = random_state(4, rng)
    machine.init_state(v, [q[3], q[1]])
    # the listed qubits hold v (q3 least significant), the others 0
    full = np.zeros(16, dtype=complex)
    for r in range(4):
        full[(r & 1) << 3 | (r >> 1) << 1] = v[r]
    prog = vr.QProg() << vr.H(q[0]) << vr.CNOT(q[1], q[2]) << vr.RX(q[3], 0.4)
    want = probabilities(statevector(prog, qubits=q, init=full), [0, 1, 2, 3])
    for _ in range(2):  # a run does not change the start state
        np.testing.assert_allclose(list(machine.prob_run_dict(prog, q).values()), want, atol=1e-12)
    np.testing.assert_allclose(list(machine.prob_run_dict(vr.QProg(), [q[3], q[1]]).values()),
                               np.abs(v) ** 2, atol=1e-12)


def test_init_state_is_the_start_of_every_shot(machine):
    q = machine.qAlloc_many(3)
    c = machine.cAlloc_many(3)
    machine.init_state([0, 0, 1, 0], [q[0], q[2]])          # q2 = 1
    prog = vr.QProg() << vr.X(q[1]) << vr.measure_all(q, c)
    for _ in range(2):
        assert machine.run_with_configuration(prog, c, 200) == {"110": 200}
    for _ in range(3):
        assert machine.directly_run(prog) == {"c0": False, "c1": True, "c2": True}
    # a superposition: every shot samples from it
    vr.set_random_seed(11)
    machine.init_state(np.array([0.6, 0.8]), q[1])
    counts = machine.run_with_configuration(vr.QProg() << vr.measure_all(q, c), c, 4000)
    assert set(counts) == {"000", "010"}
    assert counts["010"] / 4000 == pytest.approx(0.64, abs=0.03)


def test_init_state_over_many_qubits_listed_in_any_order(machine):
    # past 16 listed qubits, an amplitude's place comes from two tables: low and high bits
    rng = np.random.default_rng(5)
    n = 18
    q = machine.qAlloc_many(n + 1)
    c = machine.cAlloc_many(n)
    listed = [q[int(i)] for i in rng.permutation(n)]
    v = random_state(2**n, rng)
    machine.init_state(v, listed)
    np.testing.assert_allclose(list(machine.prob_run_dict(vr.QProg(), listed).values()), np.abs(v) ** 2, atol=1e-12)
    # shot by shot (a gate after the measurements): a basis state with high and low bits set
    r = 0b10_1100_0000_0000_0101
    machine.init_state(np.where(np.arange(2**n) == r, 1.0, 0.0), listed)
    prog = vr.QProg() << vr.measure_all(listed, c) << vr.X(q[n])
    assert machine.directly_run(prog) == {f"c{j}": bool(r >> j & 1) for j in range(n)}


def test_init_state_is_dropped_by_finalize(machine):
    q = machine.qAlloc_many(1)
    machine.init_state([0, 1], q)
    machine.finalize()
    machine.init_qvm()
    q = machine.qAlloc_many(1)
    assert machine.prob_run_dict(vr.QProg(), q) == {"0": 1.0, "1": 0.0}


@pytest.mark.parametrize("amps", [
    [1, 0],                    # wrong length for two qubits
    [1, 0, 0, 0, 0, 0, 0, 0],  # wrong length
    [1, 1, 0, 0],              # not normalized
    [0, 0, 0, 0],
    [np.nan, 0, 0, 0],
    [[1, 0], [0, 0]],          # not a vector
])
def test_init_state_errors(machine, amps):
    q = machine.qAlloc_many(2)
    with pytest.raises(ValueError):
        machine.init_state(amps, q)


def test_init_state_refuses_repeated_or_foreign_qubits(machine):
    q = machine.qAlloc_many(2)
    other = vr.CPUQVM()
    other.init_qvm()
    far = other.qAlloc_many(5)[4]
    with pytest.raises(ValueError):
        machine.init_state([1, 0, 0, 0], [q[0], q[0]])
    with pytest.raises(ValueError):
        machine.init_state([1, 0], [far])


# ---------------------------------------------------------------- current machine

def test_init_quantum_machine_and_free_functions():
    m = vr.init_quantum_machine(vr.QMachineType.CPU)
    try:
        a = vr.qAlloc_many(3)
        b = vr.qAlloc_many(3)
        w, c = vr.qAlloc_many(2)
        prog = vr.QProg() << vr.bind_nonnegative_data(5, a) << vr.bind_nonnegative_data(6, b)
        prog << vr.QAdder(a, b, w, c)
        assert vr.prob_run_dict(prog, a + [c], 1) == {"1011": pytest.approx(1.0)}
        assert len(vr.prob_run_dict(prog, a)) == 8
        assert isinstance(m, vr.CPUQVM)
    finally:
        vr.destroy_quantum_machine(m)
    with pytest.raises(TypeError):
        vr.init_quantum_machine("CPU")

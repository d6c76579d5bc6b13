import collections
import copy
import itertools
import pickle
import warnings

import numpy as np
import pytest
import sympy as sp

import pyvelqor as vr
from pyvelqor_alg.CASTREL import castrel, hollin, wendry

x0, x1, x2, x3, x10 = sp.symbols("x0 x1 x2 x3 x10")
EXAMPLE = 2 * x0 * x1 + 3 * x2 - 1


def ham(op):
    """List form as {frozenset(qubits): coefficient}."""
    out = {}
    for mapping, c in op.toHamiltonian(True):
        assert all(v == "Z" for v in mapping.values())
        key = frozenset(mapping)
        out[key] = out.get(key, 0.0) + c
    return out


def op_value(op, bits):
    """Operator value on the basis state with qubit i = bits[i]."""
    total = 0.0
    for mapping, c in op.toHamiltonian(True):
        total += c * np.prod([(-1) ** bits[k] for k in mapping])
    return total


def bits_of(key):
    return [int(ch) for ch in reversed(key)]


class Plain(castrel.CASTREL):
    """Forces the general path (Python builders and the SDK machine)."""

    def _init_circuit(self, qlist):
        return super()._init_circuit(qlist)


# ---------------------------------------------------------------- module


def test_module_namespace_and_wendry_reexport():
    assert castrel.vr is vr and castrel.np is np and castrel.sp is sp
    assert castrel.hollin is hollin
    import scipy.interpolate
    import scipy.optimize

    assert castrel.minimize is scipy.optimize.minimize
    assert castrel.b_interp is scipy.interpolate.barycentric_interpolate
    public = [n for n in dir(wendry) if not n.startswith("_")]
    assert {"xy_mixer", "init_d_state", "prepare_dicke_state", "linear_w_state"} <= set(public)
    for name in public:
        assert getattr(castrel, name) is getattr(wendry, name)
    for name in ("p_1", "p_0", "problem_to_z_operator", "parameter_interpolate", "pauli_z_operator_to_circuit"):
        assert getattr(castrel, name).__doc__


# ---------------------------------------------------------------- operators


def test_worked_example_operator_and_normalization():
    h = ham(castrel.problem_to_z_operator(EXAMPLE))
    expect = {frozenset(): 1.0, frozenset({0}): -0.5, frozenset({1}): -0.5, frozenset({2}): -1.5,
              frozenset({0, 1}): 0.5}
    assert h == pytest.approx(expect)
    hn = ham(castrel.problem_to_z_operator(EXAMPLE, norm=True))
    assert hn == pytest.approx({k: v * 4 / 3 for k, v in expect.items()})


def test_p1_p0_and_even_powers():
    assert ham(castrel.p_1(3)) == pytest.approx({frozenset(): 0.5, frozenset({3}): -0.5})
    assert ham(castrel.p_0(3)) == pytest.approx({frozenset(): 0.5, frozenset({3}): 0.5})
    assert ham(castrel.problem_to_z_operator(x0 ** 2)) == ham(castrel.problem_to_z_operator(x0))


def test_variables_sorted_as_text():
    h = ham(castrel.problem_to_z_operator(x0 + 2 * x1 + 3 * x2 + 4 * x10))
    assert h[frozenset({2})] == pytest.approx(-2.0)  # x10
    assert h[frozenset({3})] == pytest.approx(-1.5)  # x2


def test_operator_diagonal_equals_objective_by_brute_force():
    f = 3 * x0 * x1 * x2 - 2 * x1 * x3 + x0 - 5 * x3 ** 3 + sp.Rational(1, 2) * x2 * x3 + 7
    op = castrel.problem_to_z_operator(f)
    syms = [x0, x1, x2, x3]
    for bits in itertools.product([0, 1], repeat=4):
        assert op_value(op, bits) == pytest.approx(float(f.subs(dict(zip(syms, bits)))))


def test_cancelled_variable_keeps_every_variable_on_its_qubit():
    f = (x0 + 1) ** 2 - x0 ** 2 - 2 * x0 + x1
    assert ham(castrel.problem_to_z_operator(f)) == pytest.approx({frozenset(): 1.5, frozenset({1}): -0.5})
    o = castrel.CASTREL(f)
    assert o.problem == x1 + 1 and o.problem_dimension == 2
    assert o.calculate_energy([0, 1]) == 2 and o.calculate_energy([1, 0]) == 1
    np.random.seed(1)
    dist, _, loss = o.run()
    assert set(dist) == {"00", "01", "10", "11"}
    assert np.isfinite(loss)


@pytest.mark.parametrize("problem,constant", [((x0 + 1) ** 2 - x0 ** 2 - 2 * x0 + 3, 4), (x0 ** 2 - x0 + x1 - x1 ** 3 + 2, 2)])
def test_normalizing_without_nonconstant_terms_leaves_problem_unscaled(problem, constant):
    h = ham(castrel.problem_to_z_operator(problem, norm=True))
    assert h.pop(frozenset()) == constant
    assert all(v == 0 for v in h.values())  # zero terms kept, nothing scaled


# ---------------------------------------------------------------- phase circuit


def test_phase_circuit_gate_lists(qvm):
    q = qvm.qAlloc_many(3)
    c, k = castrel.pauli_z_operator_to_circuit([({}, 0.5), ({0: "Z"}, -0.5)], q, 1)
    assert k == 0.5
    assert c.operations() == [("RZ", [0], [], [-1.0], False)] + [("I", [i], [], [], False) for i in range(3)]
    c, _ = castrel.pauli_z_operator_to_circuit([({0: "Z"}, 0.25)], q)
    assert c.operations()[0][3] == pytest.approx([2 * np.pi * 0.25])
    c, _ = castrel.pauli_z_operator_to_circuit([({2: "Z", 0: "Z"}, 0.3)], q, 2.0)
    assert [op[:2] for op in c.operations()[:3]] == [("CNOT", [2, 0]), ("RZ", [0]), ("CNOT", [2, 0])]
    c, _ = castrel.pauli_z_operator_to_circuit([({0: "Z", 1: "Z", 2: "Z"}, 1.0)], q, 1.0)
    assert [op[:2] for op in c.operations()[:5]] == [
        ("CNOT", [0, 1]), ("CNOT", [1, 2]), ("RZ", [2]), ("CNOT", [1, 2]), ("CNOT", [0, 1])]
    c, k = castrel.pauli_z_operator_to_circuit([({}, 0.5), ({}, 0.25)], q, 3.0)
    assert k == 0.75 and [op[0] for op in c.operations()] == ["I"] * 3
    c, k = castrel.pauli_z_operator_to_circuit([], q)
    assert k == 0 and type(k) is int


def test_phase_circuit_matches_operator_diagonal(qvm):
    # H^n . circuit . H^n |0> against the same with exp(-i g (D - const)) in numpy.
    f = 2 * x0 * x1 - 3 * x1 * x2 * x3 + x2 - 0.7 * x3 + 4
    op = castrel.problem_to_z_operator(f)
    lf = op.toHamiltonian(True)
    n, g = 4, 0.37
    q = qvm.qAlloc_many(n)
    circ, const = castrel.pauli_z_operator_to_circuit(lf, q, g)
    prog = vr.QProg() << vr.hadamard_circuit(q) << circ << vr.hadamard_circuit(q)
    got = qvm.prob_run_dict(prog, q, -1)
    dim = 2 ** n
    diag = np.array([op_value(op, [(i >> b) & 1 for b in range(n)]) for i in range(dim)]) - const
    hn = np.ones((1, 1))
    for _ in range(n):
        hn = np.kron(hn, np.array([[1, 1], [1, -1]]) / np.sqrt(2))
    psi = hn @ (np.exp(-1j * g * diag) * (hn @ np.eye(dim)[0]))
    want = np.abs(psi) ** 2
    assert [got[format(i, "04b")] for i in range(dim)] == pytest.approx(want, abs=1e-12)


@pytest.mark.parametrize("letter", ["X", "Y"])
def test_non_z_terms_are_refused(qvm, letter):
    q = qvm.qAlloc_many(2)
    with pytest.raises(ValueError, match=letter):
        castrel.pauli_z_operator_to_circuit([({1: letter}, 1.0)], q, 1.0)
    with pytest.raises(ValueError, match=letter):
        castrel.CASTREL(castrel.p_1(0) + vr.PauliOperator(letter + "1", 0.5))
    o = castrel.CASTREL([({0: letter}, 1.0)])
    with pytest.raises(ValueError, match=letter):
        o.calculate_energy([0])


@pytest.mark.parametrize("gamma,kind", [("1", "str"), (1j, "a complex number"), (None, "NoneType")])
def test_an_angle_of_another_type_is_named(qvm, gamma, kind):
    q = qvm.qAlloc_many(1)
    with pytest.raises(TypeError, match=rf"^gamma must be a real number, got {kind}$"):
        castrel.pauli_z_operator_to_circuit([({0: "Z"}, 1.0)], q, gamma)


# ---------------------------------------------------------------- solver object


def test_symbolic_problem_fields_and_energies():
    o = castrel.CASTREL(EXAMPLE)
    assert list(vars(o)) == ["measure_type", "optimizer", "optimize_option", "shots", "optimize_type",
                             "temperature", "alpha", "loss_type", "problem", "operator", "problem_dimension",
                             "init_circuit", "mixer_circuit", "layer", "iter", "circuit_iter", "energy_dict"]
    assert o.problem_dimension == 3 and o.layer is None
    assert type(o.energy_dict) is dict and o.energy_dict == {}
    assert o.iter == 0 and o.circuit_iter == 0
    assert o.calculate_energy([1, 0, 0]) == -1 and o.calculate_energy([0, 1, 1]) == 2
    with pytest.raises(IndexError):
        o.calculate_energy([0, 0, 0, 0])
    with pytest.raises(TypeError):
        o.calculate_energy([0, 0])
    o2 = castrel.CASTREL(x2 + 10 * x10)
    assert o2.calculate_energy([1, 0]) == 10 and o2.calculate_energy([0, 1]) == 1


def test_operator_problem_fields_and_energies():
    h = 2 * castrel.p_1(0) * castrel.p_1(1) + 3 * castrel.p_1(2) - 1
    o = castrel.CASTREL(h)
    assert o.problem_dimension == 3
    assert o.problem == h.toHamiltonian(True) and o.operator == h.toHamiltonian(True)
    assert o.calculate_energy([1, 0, 0]) == pytest.approx(-1.0)
    on = castrel.CASTREL(h, norm=True)
    assert on.operator == o.operator and on.problem_dimension == 3
    for bits in itertools.product([0, 1], repeat=3):
        assert o.calculate_energy(list(bits)) == pytest.approx(float(EXAMPLE.subs(dict(zip([x0, x1, x2], bits)))))


def test_sparse_operator_indices_use_largest_index():
    o = castrel.CASTREL(castrel.p_1(0) + 2 * castrel.p_1(2))
    assert o.problem_dimension == 3
    dist = o.run_castrel_circuit([0.3], [0.2])
    assert len(dist) == 8
    assert o.calculate_energy([1, 0, 1]) == pytest.approx(3.0)


def test_constant_operator_runs_on_no_qubits():
    o = castrel.CASTREL(vr.PauliOperator(2.5))
    assert o.problem_dimension == 0
    np.random.seed(0)
    dist, _, loss = o.run()
    assert dist == {"": 1.0} and loss == pytest.approx(2.5)


def test_list_and_other_problems():
    lf = [({0: "Z"}, 2.0), ({}, 1.0)]
    o = castrel.CASTREL(lf)
    assert o.problem is lf and o.operator is None and o.problem_dimension == 0
    assert o.calculate_energy([1]) == pytest.approx(-1.0)


@pytest.mark.parametrize("problem", [None, 42, 2.5, "x0 + x1", (({0: "Z"}, 1.0),)])
def test_other_problems_are_refused_by_the_constructor(problem):
    with pytest.raises(TypeError, match="problem must be"):
        castrel.CASTREL(problem)


# ---------------------------------------------------------------- circuit and simulation


def test_uniform_run_sets_layer_counter_and_circuit():
    o = castrel.CASTREL(EXAMPLE)
    d = o.run_castrel_circuit([0, 0], [1, 1], -1)
    assert list(d) == ["000", "001", "010", "011", "100", "101", "110", "111"]
    assert list(d.values()) == pytest.approx([1 / 8] * 8)
    assert o.layer == 2 and o.circuit_iter == 1
    names = [op[0] for op in o.circuit.operations()]
    layer = ["RZ", "RZ", "RZ", "CNOT", "RZ", "CNOT", "I", "I", "I", "RX", "RX", "RX"]
    assert sorted(names[:3]) == ["H"] * 3 and sorted(names[3:15]) == sorted(layer)
    assert names[3:15] == names[15:]
    assert [op[3] for op in o.circuit.operations() if op[0] == "RX"] == [[-2.0]] * 6
    # layer stays fixed: three angles still build two layers, one angle fails.
    o.run_castrel_circuit([0, 0, 0], [1, 1, 1])
    assert len(o.circuit.operations()) == len(names)
    with pytest.raises(IndexError):
        o.run_castrel_circuit([0], [1])
    assert o.circuit_iter == 2


def test_key_order_qubit0_rightmost():
    o = castrel.CASTREL(x0 + 0 * x1 + 0 * x2)
    d = o.run_castrel_circuit([0], [np.pi / 4])  # RX(-pi/2) then nothing: still uniform
    assert sum(d.values()) == pytest.approx(1)
    o = castrel.CASTREL(castrel.p_1(0) + 0 * castrel.p_1(1) + 0 * castrel.p_1(2))
    # Some angles drive qubit 0 to |1> (qubits 1 and 2 stay uniform): keys ending in "1".
    best = 0.0
    for b in np.linspace(-np.pi, np.pi, 81):
        d = o.run_castrel_circuit([np.pi / 2], [b])
        best = max(best, sum(v for k, v in d.items() if k.endswith("1")))
        assert d["001"] == pytest.approx(d["111"])
    assert best > 0.99


@pytest.mark.parametrize("cls", [castrel.CASTREL, Plain])
def test_sampled_runs_and_shots_errors(cls):
    o = cls(EXAMPLE)
    vr.set_random_seed(3)
    d = o.run_castrel_circuit([0.4], [0.3], 500)
    assert sum(d.values()) == pytest.approx(1)
    assert all(abs(v * 500 - round(v * 500)) < 1e-9 for v in d.values())
    assert list(d) == sorted(d)
    for bad, text in [(0, "0"), (-2, "-2")]:
        with pytest.raises(ValueError) as e:
            o.run_castrel_circuit([0.4], [0.3], bad)
        assert str(e.value) == "Invalid shots number: " + text
    assert o.circuit_iter == 1
    assert len(o.run_castrel_circuit([0.4], [0.3], -1.0)) == 8


@pytest.mark.parametrize("f,norm", [
    (3 * x0 * x1 - 2 * x1 * x2 * x3 + x0 - 4 * x3 + x2 * x3, False),
    (sp.Rational(3, 2) * x0 * x1 - 2.5 * x1 * x2 * x3 + x0 ** 2 - 4 * x3 + x2 * x3 - 1, True),
])
def test_fast_and_general_paths_agree(f, norm):
    a, b = castrel.CASTREL(f, norm=norm), Plain(f, norm=norm)
    g, be = [0.3, -1.1, 0.7], [0.9, 0.2, -0.4]
    da, db = a.run_castrel_circuit(g, be), b.run_castrel_circuit(g, be)
    assert list(da) == list(db)
    assert list(da.values()) == pytest.approx(list(db.values()), abs=1e-12)
    assert a.circuit.operations() == b.circuit.operations()
    for loss in ("default", "CVaR", "Gibbs"):
        for o in (a, b):
            o.loss_type, o.alpha, o.temperature, o.shots = loss, 0.3, 0.5, -1
        assert a._loss_function(g + be) == pytest.approx(b._loss_function(g + be), abs=1e-12)
    assert a.energy_dict == b.energy_dict and len(a.energy_dict) == 16
    assert all(a.energy_dict[k] == a.calculate_energy(bits_of(k)) for k in a.energy_dict)
    # Same seed, same samples on both paths.
    vr.set_random_seed(9)
    sa = a.run_castrel_circuit(g, be, 300)
    vr.set_random_seed(9)
    sb = b.run_castrel_circuit(g, be, 300)
    assert sa == sb


@pytest.mark.parametrize("problem", [
    2 ** 62 * x0 + 2 ** 62 * x1,                        # 2**63 at x0 = x1 = 1
    (2 ** 63 - 1) * x0,                                 # rounds to 2**63 as a float
    10 ** 18 * (sum(sp.symbols("y0:5")) - 1) ** 2,      # 1.6e19 with every variable 1
    2 ** 62 * x0 + 2 ** 62 * x1 + 0.5 * x2,             # the integer part wraps before the float joins
    (2 ** 53 + 1) * x0,                                 # whole, but no float64
    (2 ** 53 + 1) * x0 - (2 ** 55 + 7) * x1 + 3 * x2,
], ids=["sum", "largest", "penalty", "float term", "past 2**53", "past 2**53, signs"])
def test_energies_past_64_bits_are_exact(problem):
    # NumPy's 64-bit integers would wrap these energies in a bulk evaluation, and float64
    # would round the whole ones.
    o = castrel.CASTREL(problem)
    o.layer, o.shots, o.loss_type = 1, -1, "default"
    n = o.problem_dimension
    exact = [o.calculate_energy(bits_of(format(i, f"0{n}b"))) for i in range(2 ** n)]
    # Zero angles leave every outcome equally likely: the loss is the mean energy.
    assert o._loss_function([0.0, 0.0]) == pytest.approx(sum(exact) / 2 ** n, rel=1e-12)
    assert len(o.energy_dict) == 2 ** n
    assert all(o.energy_dict[k] == o.calculate_energy(bits_of(k)) for k in o.energy_dict)


def test_builders_are_called_with_qubits_and_minus_two_beta():
    calls = []

    def mixer(qlist, angle):
        calls.append(("mix", len(qlist), angle))
        return vr.RX(qlist, angle)

    def init(qlist):
        calls.append(("init", len(qlist)))
        return vr.hadamard_circuit(qlist)

    o = castrel.CASTREL(EXAMPLE, init_circuit=init, mixer_circuit=mixer)
    d = o.run_castrel_circuit([0.2, 0.1], [0.25, 0.5])
    assert calls == [("init", 3), ("mix", 3, -0.5), ("mix", 3, -1.0)]
    ref = castrel.CASTREL(EXAMPLE).run_castrel_circuit([0.2, 0.1], [0.25, 0.5])
    assert list(d.values()) == pytest.approx(list(ref.values()), abs=1e-12)


@pytest.mark.parametrize("shots", [-1, 0])
def test_machine_is_released_on_error_paths(shots):
    kept = []

    def init(qlist):
        kept.extend(qlist)
        if shots == -1:
            raise RuntimeError("builder failed")
        return vr.hadamard_circuit(qlist)

    o = castrel.CASTREL(EXAMPLE, init_circuit=init)
    with pytest.raises((RuntimeError, ValueError)):
        o.run_castrel_circuit([0.1], [0.2], shots)
    assert len(kept) == 3
    with pytest.raises(RuntimeError, match="released"):
        vr.H(kept[0])


def test_xy_mixer_from_wendry_keeps_hamming_weight():
    o = castrel.CASTREL(x0 + 2 * x1 - x2 + 3 * x3, init_circuit=castrel.init_d_state(None),
                        mixer_circuit=castrel.xy_mixer(1, "CXY"))
    # init_d_state(None): every qubit its own W state -> |1111>; XY keeps weight 4.
    d = o.run_castrel_circuit([0.5], [0.3])
    assert d["1111"] == pytest.approx(1.0)


# ---------------------------------------------------------------- losses


@pytest.fixture
def solver():
    o = castrel.CASTREL(EXAMPLE)
    o.alpha, o.temperature = 1, 1
    return o


TABLE = {"000": 0.3, "001": 0.2, "011": 0.3, "110": 0.2}
ENERGY = {"000": -1, "001": -1, "011": 1, "110": 2}  # keys read with qubit 0 rightmost


def test_default_loss_hand_computed(solver):
    assert solver._loss_function_default(TABLE) == pytest.approx(0.3 * -1 + 0.2 * -1 + 0.3 * 1 + 0.2 * 2)
    assert solver.energy_dict == ENERGY
    assert solver._loss_function_default({}) == 0.0


@pytest.mark.parametrize("alpha,want", [
    (0.5, 0.3 * -1 + 0.2 * 1),              # the two 0.3s, table order first: 000 then 011
    (0, 0.0),
    (1, 0.3 * -1 + 0.3 * 1 + 0.2 * -1 + 0.2 * 2),
    (0.7, 0.3 * -1 + 0.3 * 1 + 0.1 * -1),
    (True, 0.2),
    (np.float64(0.5), 0.3 * -1 + 0.2 * 1),
])
def test_cvar_loss_hand_computed(solver, alpha, want):
    solver.alpha = alpha
    assert solver._loss_function_cvar(TABLE) == pytest.approx(want)
    assert solver.energy_dict == ENERGY  # every outcome cached, also past alpha


def test_gibbs_loss_hand_computed(solver):
    solver.temperature = 0.5
    want = -np.log(sum(p * np.exp(-ENERGY[k] / 0.5) for k, p in TABLE.items()))
    assert solver._loss_function_Gibbs(TABLE) == pytest.approx(want)
    with np.errstate(divide="ignore"):
        assert solver._loss_function_Gibbs({}) == np.inf


@pytest.mark.parametrize("field,value,method,text", [
    ("alpha", 1.5, "_loss_function_cvar", "CVaR method needs parameter alpha"),
    ("alpha", -0.1, "_loss_function_cvar", "CVaR method needs parameter alpha"),
    ("alpha", None, "_loss_function_cvar", "CVaR method needs parameter alpha"),
    ("alpha", np.int64(1), "_loss_function_cvar", "CVaR method needs parameter alpha"),
    ("temperature", 2, "_loss_function_Gibbs", "Gibbs free energy method needs parameter temperature"),
    ("temperature", "0.5", "_loss_function_Gibbs", "Gibbs free energy method needs parameter temperature"),
    ("temperature", 0, "_loss_function_Gibbs", "Gibbs free energy method needs parameter temperature"),
    ("temperature", 0.0, "_loss_function_Gibbs", "Gibbs free energy method needs parameter temperature"),
    ("alpha", float("nan"), "_loss_function_cvar", "CVaR method needs parameter alpha"),
    ("temperature", float("nan"), "_loss_function_Gibbs", "Gibbs free energy method needs parameter temperature"),
])
def test_loss_parameter_errors_leave_cache_alone(solver, field, value, method, text):
    setattr(solver, field, value)
    with pytest.raises(ValueError, match=text):
        getattr(solver, method)(TABLE)
    assert solver.energy_dict == {}


@pytest.mark.parametrize("cls", [castrel.CASTREL, Plain])
def test_loss_function_errors_after_simulation(cls):
    o = cls(EXAMPLE)
    o.layer, o.shots, o.loss_type, o.temperature = 1, -1, "cvar", 0
    with pytest.raises(ValueError) as e:
        o._loss_function([0.1, 0.2])
    assert str(e.value) == "wrong loss types, only support default, CVaR, Gibbs"
    o.loss_type = "Gibbs"
    with pytest.raises(ValueError, match="temperature"):
        o._loss_function([0.1, 0.2])
    assert o.circuit_iter == 2 and o.iter == 0 and o.energy_dict == {}


def test_loss_function_splits_at_layer_and_reads_cached_energies():
    o = castrel.CASTREL(EXAMPLE)
    o.layer, o.shots, o.loss_type = 1, -1, "default"
    probs = o.run_castrel_circuit([0.4], [0.1, 0.9])
    want = sum(p * o.calculate_energy(bits_of(k)) for k, p in probs.items())
    assert o._loss_function([0.4, 0.1, 0.9]) == pytest.approx(want)
    assert o.iter == 1 and o.circuit_iter == 2
    # A cached energy is used as it stands.
    o.energy_dict["000"] = 100
    want += probs["000"] * (100 - -1)
    assert o._loss_function([0.4, 0.1]) == pytest.approx(want)


@pytest.mark.parametrize("edit", [
    lambda d: d.__setitem__("000", 100),
    lambda d: d.update({"000": 100}),
    lambda d: d.update([("000", 100)]),
    lambda d: d.__ior__({"000": 100}),
    lambda d: (d.pop("000"), d.setdefault("000", 100)),
    lambda d: (d.clear(), d.setdefault("000", 100)),
])
def test_every_edit_of_the_energy_cache_is_read_back(edit):
    o = castrel.CASTREL(EXAMPLE)
    o.layer, o.shots, o.loss_type = 1, -1, "default"
    probs = o.run_castrel_circuit([0.4], [0.1])
    before = o._loss_function([0.4, 0.1])
    assert isinstance(o.energy_dict, dict) and len(o.energy_dict) == 8
    edit(o.energy_dict)
    after = o._loss_function([0.4, 0.1])
    # outcomes gone from the cache are computed and stored again
    assert len(o.energy_dict) == 8 and o.energy_dict["000"] == 100
    assert after == pytest.approx(before + probs["000"] * (100 - -1))


@pytest.mark.parametrize("mapping", [dict, collections.OrderedDict, collections.UserDict])
def test_a_replaced_energy_dict_is_read_and_filled(mapping):
    o = castrel.CASTREL(EXAMPLE)
    o.layer, o.shots, o.loss_type = 1, -1, "default"
    probs = o.run_castrel_circuit([0.4], [0.1])
    before = o._loss_function([0.4, 0.1])
    o.energy_dict = mapping({"000": 100})
    assert o._loss_function([0.4, 0.1]) == pytest.approx(before + probs["000"] * (100 - -1))
    assert len(o.energy_dict) == 8 and o.energy_dict["001"] == o.calculate_energy([1, 0, 0])
    o.energy_dict["000"] = -1  # edited after it was read
    assert o._loss_function([0.4, 0.1]) == pytest.approx(before)


def test_replaced_steps_are_looked_up_at_call_time():
    class Doubled(castrel.CASTREL):
        def _loss_function_default(self, measure_result):
            return 2 * super()._loss_function_default(measure_result)

    a, b = castrel.CASTREL(EXAMPLE), Doubled(EXAMPLE)
    for o in (a, b):
        o.layer, o.shots, o.loss_type = 1, -1, "default"
    want = a._loss_function([0.4, 0.1])
    assert b._loss_function([0.4, 0.1]) == pytest.approx(2 * want)
    assert copy.deepcopy(b)._loss_function([0.4, 0.1]) == pytest.approx(2 * want)
    seen = []
    a.run_castrel_circuit = lambda g, be, shots: seen.append((list(g), list(be), shots)) or {"100": 1.0}
    assert a._loss_function([0.4, 0.1]) == 2 and seen == [([0.4], [0.1], -1)]  # x2 = 1: 3 - 1


def test_energies_are_computed_once_per_key_across_runs():
    calls = []

    class Counting(castrel.CASTREL):
        def calculate_energy(self, x):
            calls.append(tuple(x))
            return super().calculate_energy(x)

    o = Counting(EXAMPLE)
    np.random.seed(0)
    o.run(layer=1, optimizer="COBYLA", optimizer_option={"options": {"maxiter": 5}})
    first = (o.iter, o.circuit_iter)
    o.run(layer=1, optimizer="COBYLA", optimizer_option={"options": {"maxiter": 5}}, loss_type="CVaR", alpha=0.5)
    assert len(calls) == 8 and len(set(calls)) == 8
    # Each run: one simulation per evaluation plus the final distribution.
    assert o.iter > first[0] and first[1] - first[0] == 1 and o.circuit_iter - o.iter == 2


# ---------------------------------------------------------------- copies

# SymPy expressions pickle from protocol 2 on.
COPIES = {"copy": copy.copy, "deepcopy": copy.deepcopy,
          **{f"pickle{p}": (lambda o, p=p: pickle.loads(pickle.dumps(o, p)))
             for p in range(2, pickle.HIGHEST_PROTOCOL + 1)}}
CANCELLED = (x0 + 1) ** 2 - x0 ** 2 - 2 * x0 + x1


@pytest.mark.parametrize("problem", [EXAMPLE, CANCELLED, 2 * castrel.p_1(0) * castrel.p_1(2) - castrel.p_1(1)],
                         ids=["symbolic", "cancelled", "operator"])
@pytest.mark.parametrize("how", COPIES)
def test_solver_copies_and_pickles_before_and_after_run(problem, how):
    def run(o):
        np.random.seed(7)
        return o.run(layer=2, optimizer="COBYLA", optimizer_option={"options": {"maxiter": 8}})

    def same(r, s):
        assert list(r[0].items()) == list(s[0].items())
        assert list(r[1]) == list(s[1]) and r[2] == s[2]

    o = castrel.CASTREL(problem)
    fresh = COPIES[how](o)
    assert type(fresh) is castrel.CASTREL and list(vars(fresh)) == list(vars(o))
    assert type(fresh.energy_dict) is dict and fresh.energy_dict == {}
    first = run(o)
    same(run(fresh), first)
    assert fresh.energy_dict == o.energy_dict and fresh.iter == o.iter

    twin = COPIES[how](o)
    assert list(vars(twin)) == list(vars(o)) and list(vars(o))[-1] == "circuit"
    assert twin.energy_dict == o.energy_dict and (twin.iter, twin.circuit_iter) == (o.iter, o.circuit_iter)
    assert twin.circuit.operations() == o.circuit.operations()
    bits = [1, 0] + [0] * (o.problem_dimension - 2)
    assert twin.calculate_energy(bits) == o.calculate_energy(bits)
    same(run(twin), run(o))
    assert twin.energy_dict == o.energy_dict and twin.iter == o.iter


# ---------------------------------------------------------------- bounds and optimization


def test_check_bounds_expansion():
    o = castrel.CASTREL(EXAMPLE)
    inf = np.inf
    g, b = o._check_bounds([0] * 6, None, [(0, np.pi)])
    assert g == [(-inf, inf)] * 3 and b == [(0, np.pi)] * 3
    five = [(i, i + 1) for i in range(5)]
    three = five[:3]
    assert o._check_bounds([0] * 6, five, three) == (three, three)
    assert o._check_bounds([0] * 6, None, three)[1] is three
    for bad in ([(0, 1), (0, 1)], []):
        with pytest.raises(ValueError, match="Shape of parameter bounds should be same with the layer"):
            o._check_bounds([0] * 6, bad, None)


def test_optimizer_dispatch(monkeypatch):
    o = castrel.CASTREL(EXAMPLE)
    seen = {}

    class Result:
        x = np.array([9.0, 9.0])

    def fake_minimize(fun, x0, **kw):
        seen["min"] = (fun, list(x0), kw)
        return Result()

    def fake_hollin(fun, x0, **kw):
        seen["hollin"] = (fun, list(x0), kw)
        return "hollin-result"

    monkeypatch.setattr(castrel, "minimize", fake_minimize)
    monkeypatch.setattr(castrel.hollin, "hollin_minimize", fake_hollin)
    o.optimizer = None
    r = o._optimize_castrel_parameter_default([0.1, 0.2], None, [(0, 1)], tol=1e-3)
    assert list(r) == [9.0, 9.0]
    fun, x, kw = seen["min"]
    assert fun == o._loss_function and x == [0.1, 0.2]
    assert kw == {"bounds": [(-np.inf, np.inf), (0, 1)], "method": None, "tol": 1e-3}
    o.optimizer = "HOLLIN"
    assert o._optimize_castrel_parameter_default([0.1, 0.2], None, None, maxiter=3) == "hollin-result"
    assert seen["hollin"][2] == {"bounds": [(-np.inf, np.inf)] * 2, "maxiter": 3}


def test_a_replaced_phase_circuit_function_builds_every_run(monkeypatch):
    # the phase builder calls the module's pauli_z_operator_to_circuit by name at each call
    gammas = []
    monkeypatch.setattr(castrel, "pauli_z_operator_to_circuit",
                        lambda op, qlist, gamma: gammas.append(gamma) or (vr.QCircuit(), 0))
    o = castrel.CASTREL(2 * x0 * x1 - x0 + x1)
    assert o.run_castrel_circuit([0.3], [0.0]) == pytest.approx({"00": 0.25, "01": 0.25, "10": 0.25, "11": 0.25})
    o.layer, o.shots, o.loss_type = 1, -1, "default"
    assert o._loss_function([0.4, 0.0]) == pytest.approx(0.5)  # the mean of 0, -1, 1, 2
    assert gammas == [0.3, 0.4]


def test_hollin_optimizer_end_to_end():
    o = castrel.CASTREL(EXAMPLE)
    np.random.seed(2)
    dist, angles, loss = o.run(layer=1, optimizer="HOLLIN", optimizer_option={"maxiter": 10})
    assert len(angles) == 2 and o.iter == 21 and o.circuit_iter == 22
    assert loss == pytest.approx(sum(p * o.energy_dict[k] for k, p in dist.items()))


# ---------------------------------------------------------------- interpolation


@pytest.mark.parametrize("pm,want", [
    ([0.1, 0.2, 0.2, 0.1], [0.1, 0.15, 0.25, 0.2, 0.15, 0.05]),
    ([0.1, 0.2, 0.3, 0.3, 0.2, 0.1], [0.1, 0.162623, 0.266667, 0.304044, 0.3, 0.237377, 0.133333, 0.095956]),
])
def test_parameter_interpolate(pm, want):
    assert castrel.parameter_interpolate(pm) == pytest.approx(want, abs=1e-6)


def test_parameter_interpolate_one_layer_warns(capsys):
    assert list(castrel.parameter_interpolate([0.4, 0.8])) == pytest.approx([0.4, 0.2, 0.4, 0.8])
    assert capsys.readouterr().out == "warning of one-element interpolation\n"
    with pytest.raises(ValueError):
        castrel.parameter_interpolate([0.1, 0.2, 0.3])


class Tracing(castrel.CASTREL):
    def _optimize_castrel_parameter_default(self, initial_para, gamma_bounds, beta_bounds, **opts):
        self.trace.append((self.layer, len(initial_para), len(gamma_bounds), dict(opts)))
        return np.asarray(initial_para, dtype=float)


def test_interp_driver_grows_layers(capsys):
    o = Tracing(EXAMPLE)
    o.trace = []
    o.layer = 3
    np.random.seed(0)
    r = o._optimize_castrel_parameter_interp(None, gamma_bounds=[(0, 1)], tag=1)
    assert [t[:3] for t in o.trace] == [(1, 2, 1), (2, 4, 2), (3, 6, 3)]
    assert all(t[3] == {"tag": 1} for t in o.trace)
    assert len(r) == 6 and o.layer == 3
    assert capsys.readouterr().out == "warning of one-element interpolation\n"
    o.trace = []
    o._optimize_castrel_parameter_interp([0.1, 0.2, 0.3, 0.4, 0.5], 2)
    assert [t[:2] for t in o.trace] == [(2, 4), (3, 6)]


@pytest.mark.parametrize("start,text", [
    (2.0, "start layer number should be a positive integer"),
    (3, "start layer number should be a positive integer and less than final layer"),
    (0, "start layer number should be a positive integer and less than final layer"),
])
def test_interp_driver_start_layer_errors(start, text):
    o = Tracing(EXAMPLE)
    o.trace, o.layer = [], 3
    with pytest.raises(ValueError) as e:
        o._optimize_castrel_parameter_interp(None, start)
    assert str(e.value) == text and o.trace == []


# ---------------------------------------------------------------- driver


@pytest.mark.parametrize("layer", [0, -1, 2.0, "2", None, np.int64(2)])
def test_layer_must_be_positive_int(layer):
    o = castrel.CASTREL(EXAMPLE)
    with pytest.raises(ValueError, match="^layer number must be a positive integer$"):
        o.run(layer=layer)
    assert o.circuit_iter == 0


def test_initial_para_shapes():
    o = castrel.CASTREL(EXAMPLE)
    o.optimize_type = "default"
    a = [10.0, 11.0, 12.0, 13.0, 14.0, 15.0]
    assert list(o._check_layer_and_generate_initial_para(2, a)[0]) == [10, 11, 13, 14]
    assert list(o._check_layer_and_generate_initial_para(2, a[:5])[0]) == [10, 11, 12, 13]
    v, s = o._check_layer_and_generate_initial_para(3, [10.0, 11.0])
    assert s is None and len(v) == 6 and (v[0], v[3]) == (10, 11)
    assert all(0 <= t < np.pi for t in (v[1], v[2], v[4], v[5]))
    # Odd length shorter than the layers: the trailing element is dropped.
    v, _ = o._check_layer_and_generate_initial_para(2, [10.0, 11.0, 12.0])
    assert len(v) == 4 and (v[0], v[2]) == (10, 11) and 12 not in list(v)
    assert o.layer == 2
    v, _ = o._check_layer_and_generate_initial_para(True, None)
    assert len(v) == 2 and o.layer is True
    o.optimize_type = "interp"
    assert o._check_layer_and_generate_initial_para(3, a[:4]) == (a[:4], 2)
    with pytest.raises(ValueError, match="Interpolation method initial parameter size should less than final layer."):
        o._check_layer_and_generate_initial_para(2, a[:4])
    with pytest.raises(ValueError, match="Interpolation method requires initial parameters."):
        o._check_layer_and_generate_initial_para(2, None)
    o.optimize_type = "INTERP"
    assert o._check_layer_and_generate_initial_para(2, None) is None


def test_run_with_short_odd_start_vector_optimizes():
    o = castrel.CASTREL(EXAMPLE)
    np.random.seed(4)
    _, angles, _ = o.run(layer=2, initial_para=[0.1, 0.2, 0.3], optimizer="COBYLA",
                         optimizer_option={"options": {"maxiter": 10}})
    assert len(angles) == 4


@pytest.mark.parametrize("kind", ["Default", "INTERP"])
def test_wrong_optimize_type(kind):
    o = castrel.CASTREL(EXAMPLE)
    with pytest.raises(ValueError, match="wrong optimize type, only support default, interp"):
        o.run(optimize_type=kind, initial_para=[0.1, 0.2])
    assert o.circuit_iter == 0 and o.optimize_type == kind


def maxcut(edges):
    return sum(2 * sp.Symbol(f"x{i}") * sp.Symbol(f"x{j}") - sp.Symbol(f"x{i}") - sp.Symbol(f"x{j}") for i, j in edges)


def test_end_to_end_maxcut_finds_optimum():
    # Square with a diagonal: the best cuts 0101 and 1010 (value 4) and two others with value 4.
    edges = [(0, 1), (1, 2), (2, 3), (3, 0)]
    o = castrel.CASTREL(maxcut(edges))
    np.random.seed(0)
    dist, angles, loss = o.run(layer=3, optimizer="L-BFGS-B")
    assert set(list(dist)[:2]) == {"0101", "1010"}
    assert dist["0101"] + dist["1010"] > 0.7
    assert loss < -3.0
    assert list(dist.values()) == sorted(dist.values(), reverse=True)
    assert len(angles) == 6
    assert len(o.energy_dict) == 16 and o.energy_dict["0101"] == -4
    assert o.loss_type == "default" and o.optimize_type == "default" and o.shots == -1


def test_end_to_end_qubo_operator_interp_and_losses():
    # QUBO min at x = (1, 0, 1): built as HASKET does, with p_1.
    A = np.array([[-3, 2, 0], [0, 1, 1], [0, 0, -2]], dtype=float)
    h = castrel.p_1(0) * 0.0
    for i in range(3):
        h += A[i, i] * castrel.p_1(i)
    for j in range(3):
        for k in range(j + 1, 3):
            h += (A[j, k] + A[k, j]) * castrel.p_1(j) * castrel.p_1(k)
    o = castrel.CASTREL(problem=h)
    np.random.seed(1)
    dist, angles, loss = o.run(layer=3, initial_para=[0.5, 0.5], optimize_type="interp", optimizer="COBYLA",
                               loss_type="CVaR", alpha=0.3)
    assert next(iter(dist)) == "101"
    assert o.layer == 3 and len(angles) == 6
    before = o.iter
    np.random.seed(2)
    dist, _, loss = o.run(loss_type="Gibbs", temperature=0.5, optimizer="COBYLA")
    assert o.iter > before and np.isfinite(loss)


def test_sampled_run_returns_frequencies():
    o = castrel.CASTREL(EXAMPLE)
    np.random.seed(3)
    vr.set_random_seed(3)
    dist, angles, loss = o.run(layer=1, shots=400, optimizer="COBYLA", optimizer_option={"options": {"maxiter": 8}})
    assert sum(dist.values()) == pytest.approx(1)
    assert list(dist.values()) == sorted(dist.values(), reverse=True)
    assert len(o.energy_dict) <= 8


# ---------------------------------------------------------------- huge, non-finite and bad inputs


@pytest.mark.parametrize("cls", [castrel.CASTREL, Plain])
def test_gibbs_loss_at_tiny_temperatures_stays_finite(cls):
    o = cls(EXAMPLE)
    o.layer, o.shots, o.loss_type = 1, -1, "Gibbs"
    for t in (1e-300, 1e-5):
        o.temperature = t
        loss = o._loss_function([0.3, 0.2])
        # the lowest energy is -1 ("000" has weight > 0): -log(p e^(1/t)) = -1/t - log p
        assert np.isfinite(loss) and loss == pytest.approx(-1 / t, rel=1e-3)
    tbl = {"000": 0.25, "001": 0.0, "100": 0.75}
    o.temperature = 1e-300
    assert o._loss_function_Gibbs(tbl) == pytest.approx(-1e300)  # weight-0 outcomes add nothing, no NaN


@pytest.mark.parametrize("cls", [castrel.CASTREL, Plain])
def test_huge_counts_are_refused_with_their_names(cls):
    o = cls(EXAMPLE)
    for shots in (2**59, 2**70):
        with pytest.raises(ValueError, match=r"shots must be at most 2\*\*50"):
            o.run_castrel_circuit([0.1], [0.2], shots)
    with pytest.raises(ValueError, match=r"shots must be at most 2\*\*50"):
        cls(EXAMPLE).run(shots=2**70, optimizer="COBYLA", optimizer_option={"options": {"maxiter": 2}})
    with pytest.raises(ValueError, match="layer number"):
        cls(EXAMPLE).run(layer=2**70)
    # A count it takes, but whose start angles and circuits cannot fit: refused at once,
    # made or fitted, before the layer is stored.
    for init in (None, [0.1, 0.2]):
        o = cls(EXAMPLE)
        with pytest.raises(MemoryError, match=r"a run of layer number 2147483647 with problem_dimension 3 needs \d+ "):
            o.run(layer=2**31 - 1, initial_para=init)
        assert o.layer is None


@pytest.mark.parametrize("cls", [castrel.CASTREL, Plain])
def test_non_finite_angles_and_coefficients_are_refused(cls):
    o = cls(EXAMPLE)
    for g, b in (([float("nan")], [0.2]), ([0.1], [float("inf")])):
        with pytest.raises(ValueError, match="finite"):
            o.run_castrel_circuit(g, b)
    for coef in (sp.nan, sp.oo, sp.zoo, -sp.oo):
        with pytest.raises(ValueError, match="not a finite number"):
            cls(coef * x0 + x1)
    with pytest.raises(ValueError, match="finite"):
        cls(vr.PauliOperator("Z0", float("nan")))
    lf = cls([({0: "Z"}, float("nan"))])
    with pytest.raises(ValueError, match="not a finite number"):
        lf.calculate_energy([1])


@pytest.mark.parametrize("call,match", [
    (lambda o: o.run_castrel_circuit(np.array([0.1 + 1j]), [0.2]), "gammas must be real"),
    (lambda o: o.run_castrel_circuit([0.1], np.array([0.2 - 2j])), "betas must be real"),
    (lambda o: o.run(layer=2, initial_para=np.array([0.1j, 0.2]), optimizer="COBYLA"), "initial_para must be real"),
    (lambda o: castrel.parameter_interpolate(np.array([0.1 + 1j, 0.2])), "pm must be real"),
    (lambda o: castrel.CASTREL(x0 * x1 + sp.I * x0).run(optimizer="COBYLA"), "energies of the problem must be real"),
    (lambda o: castrel.parameter_interpolate([float("nan"), 1.0]), "pm must be finite numbers, got nan"),
    (lambda o: castrel.parameter_interpolate([0.1, 0.2, float("-inf"), 0.3]), "pm must be finite numbers, got -inf"),
])
def test_complex_and_non_finite_angles_are_refused_by_name(call, match):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no ComplexWarning on the way
        with pytest.raises(ValueError, match=match):
            call(castrel.CASTREL(EXAMPLE))


def test_angles_with_zero_imaginary_parts_are_taken():
    o = castrel.CASTREL(EXAMPLE)
    assert o.run_castrel_circuit(np.array([0.3 + 0j]), [0.2]) == pytest.approx(o.run_castrel_circuit([0.3], [0.2]))


def test_calculate_energy_with_non_numeric_entries_says_so():
    o = castrel.CASTREL([({0: "Z"}, 1.0)])
    with pytest.raises((TypeError, ValueError), match="float"):
        o.calculate_energy(["a"])

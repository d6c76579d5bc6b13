"""Side-by-side timing of our simulator against qulacs, qiskit-aer, qsim and Lightning.

Run by hand (never from the tests):

    bash bench/setup_peers.sh                     # once: bench/.venv with the peers
    PYTHONPATH=build/<wheel tag>/pkg bench/.venv/bin/python bench/bench_engine.py [--quick] [--max-n 24]
        [--cases 2,3] [--peers qsim,lightning] [--check-only]

Peers: qulacs, qiskit-aer, qsim (qsimcirq; its default options with all the
run's threads, and max_fused_gate_size 3 and 4: the "qsim best" column is the
fastest of the three) and PennyLane's lightning.qubit (final state returned).
qsim is timed on its C++ simulation alone: the circuit is translated
beforehand (QSimCircuit.translate_cirq_to_qsim) and only the simulator
module's qsim_simulate_fullstate is timed; "qsim e2e" is its whole
QSimSimulator.simulate (cirq's translation and the conversion of the state to
NumPy included, default options), shown apart and not counted as a peer.
qsim works in single precision (complex64), the others in double. Before
timing, every peer's final state is checked against ours (state fidelity) on
small circuits of each kind.

The parent process starts one worker per thread setting (OMP_NUM_THREADS=1 and
all cores), each worker times every program of a case in turn, alternating the
simulators (each timed run right after an untimed one of its own), and the
parent writes the medians and the ratio ours / fastest peer to
bench/results.md.

Cases:
 1. single gates (H, RX, RZ, CNOT, doubly controlled RY, SWAP) on the lowest,
    a middle and the highest qubit: time per gate and its ratio to a copy of
    the same bytes (one read and one write of the state);
 2. approximate-optimization layers: dense random ZZ cost (CNOT-RZ-CNOT per
    pair, RZ per qubit) and an RX mixer from |+>^n, time per full circuit;
 3. general circuits: layered random circuits (RX/RY/RZ on every qubit, then
    a brick of CNOTs) of depth 10-40, the far-pairs circuit (H on all,
    CNOT(i, n-1-i), RY on all) and a QFT on all qubits (H, controlled phases,
    swaps), final state computed in full;
 5. families the engine was not tuned on, each with its own seed: layers of
    random dense two-qubit unitaries (QOracle) on random pairs, depth 10; a
    Toffoli ripple-carry adder between layers of RY and RZ; RY and RZ on every
    qubit with CNOT bricks whose direction alternates, depth 20; random
    controlled phases, 12 to 26 qubits; ratios to the fastest double-precision
    peer and to qsim;
 4. the Python path: prob_run_dict (dict included) and run_with_configuration
    with 1024 shots, machine creation included; a program with measurements
    between its layers (run shot by shot) and a small state, each fused and
    gate by gate (ours only).
"""
import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
GATES = ["H", "RX", "RZ", "CNOT", "CCRY", "SWAP"]


# ---------------------------------------------------------------- programs
def gate_spec(name, n, where):
    """(name, qubits) of a case-1 gate with its target on 'low', 'mid' or 'high'."""
    t = {"low": 0, "mid": n // 2, "high": n - 1}[where]
    other = [q for q in (n // 2 - 1, n // 2 + 1, 1, n - 2, 2) if q != t and 0 <= q < n]
    if name in ("H", "RX", "RZ"):
        return name, [t]
    if name in ("CNOT", "SWAP"):
        return name, [other[0], t]
    return name, [other[0], other[1], t]      # CCRY: controls, target


def qaoa_spec(n, p, seed=7):
    rng = np.random.default_rng(seed)
    J = rng.uniform(-1, 1, (n, n))
    h = rng.uniform(-1, 1, n)
    gam = rng.uniform(0, np.pi, p)
    bet = rng.uniform(0, np.pi, p)
    ops = [("H", [q], ()) for q in range(n)]
    for l in range(p):
        for i in range(n):
            for j in range(i + 1, n):
                ops += [("CNOT", [i, j], ()), ("RZ", [j], (2 * gam[l] * J[i, j],)), ("CNOT", [i, j], ())]
        ops += [("RZ", [i], (2 * gam[l] * h[i],)) for i in range(n)]
        ops += [("RX", [i], (2 * bet[l],)) for i in range(n)]
    return ops


def random_spec(n, depth=20, seed=11):
    rng = np.random.default_rng(seed)
    ops = []
    for d in range(depth):
        for q in range(n):
            g = ["RX", "RY", "RZ"][rng.integers(3)]
            ops.append((g, [q], (float(rng.uniform(-np.pi, np.pi)),)))
        for q in range(d % 2, n - 1, 2):
            ops.append(("CNOT", [q, q + 1], ()))
    return ops


def far_pairs_spec(n, seed=5):
    """H on all qubits, CNOT(i, n-1-i) for i < n/2, RY on all."""
    rng = np.random.default_rng(seed)
    ops = [("H", [q], ()) for q in range(n)]
    ops += [("CNOT", [i, n - 1 - i], ()) for i in range(n // 2)]
    ops += [("RY", [q], (float(rng.uniform(-np.pi, np.pi)),)) for q in range(n)]
    return ops


def qft_spec(n):
    """Fourier transform on all qubits (qubit 0 least significant) as H, controlled phases and swaps."""
    ops = []
    for j in range(n - 1, -1, -1):
        ops.append(("H", [j], ()))
        for k in range(j - 1, -1, -1):
            ops.append(("CR", [k, j], (np.pi / (1 << (j - k)),)))
    ops += [("SWAP", [i, n - 1 - i], ()) for i in range(n // 2)]
    return ops


def random_unitary(dim, rng):
    """A Haar-random dim x dim unitary (QR of a complex normal matrix, phases fixed)."""
    z = rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / np.abs(np.diag(r)))


def dense2_spec(n, depth=10, seed=101):
    """Layers of random dense two-qubit unitaries on random disjoint pairs (U2: index bit 0 = first qubit)."""
    rng = np.random.default_rng(seed)
    ops = []
    for _ in range(depth):
        perm = rng.permutation(n)
        for k in range(n // 2):
            ops.append(("U2", [int(perm[2 * k]), int(perm[2 * k + 1])], (random_unitary(4, rng),)))
    return ops


def adder_spec(n, seed=103):
    """RY and RZ on every qubit, a ripple-carry adder (CNOT and Toffoli) of two registers of (n - 2) // 2
    qubits with carry in and out, then RY and RZ again."""
    rng = np.random.default_rng(seed)
    m = (n - 2) // 2
    a = [1 + 2 * i for i in range(m)]
    b = [2 + 2 * i for i in range(m)]
    cin, z = 0, 2 * m + 1

    def rot():
        out = []
        for q in range(n):
            out.append(("RY", [q], (float(rng.uniform(-np.pi, np.pi)),)))
            out.append(("RZ", [q], (float(rng.uniform(-np.pi, np.pi)),)))
        return out

    def maj(c, y, x):
        return [("CNOT", [x, y], ()), ("CNOT", [x, c], ()), ("CCX", [c, y, x], ())]

    def uma(c, y, x):
        return [("CCX", [c, y, x], ()), ("CNOT", [x, c], ()), ("CNOT", [c, y], ())]

    ops = rot()
    carry = [cin] + a[:-1]
    for i in range(m):
        ops += maj(carry[i], b[i], a[i])
    ops.append(("CNOT", [a[m - 1], z], ()))
    for i in reversed(range(m)):
        ops += uma(carry[i], b[i], a[i])
    return ops + rot()


def bricks_spec(n, depth=20, seed=107):
    """RY and RZ on every qubit, then a brick of CNOTs whose direction alternates layer by layer."""
    rng = np.random.default_rng(seed)
    ops = []
    for d in range(depth):
        for q in range(n):
            ops.append(("RY", [q], (float(rng.uniform(-np.pi, np.pi)),)))
            ops.append(("RZ", [q], (float(rng.uniform(-np.pi, np.pi)),)))
        for q in range(d % 2, n - 1, 2):
            ops.append(("CNOT", [q, q + 1] if (d // 2) % 2 == 0 else [q + 1, q], ()))
    return ops


def phases_spec(n, count=None, seed=109):
    """H on every qubit, then 10 n controlled phases on random pairs with random angles."""
    rng = np.random.default_rng(seed)
    ops = [("H", [q], ()) for q in range(n)]
    for _ in range(count or 10 * n):
        c, t = (int(x) for x in rng.choice(n, 2, replace=False))
        ops.append(("CR", [c, t], (float(rng.uniform(-np.pi, np.pi)),)))
    return ops


# (label, n, spec) of the case-5 circuits.
def family_cases():
    rows = []
    # 12-18 qubits: states in cache, where a run's fixed costs weigh most.
    sizes = (12, 14, 16, 18, 20, 22, 24, 26)
    for label, make in (("dense two-qubit layers, depth 10", dense2_spec),
                        ("Toffoli adder", adder_spec),
                        ("RY/RZ + alternating CNOT bricks, depth 20", bricks_spec),
                        ("random controlled phases", phases_spec)):
        for n in sizes:
            rows.append((label, n, lambda n=n, make=make: make(n)))
    return rows


def inverse_spec(ops):
    """The inverse circuit of a spec (gates reversed, angles negated)."""
    inv = []
    for name, qs, ps in reversed(ops):
        if name in ("RX", "RY", "RZ", "CR"):
            ps = tuple(-p for p in ps)
        elif name == "U2":
            ps = (ps[0].conj().T,)
        elif name not in ("H", "CNOT", "SWAP", "CCX"):
            raise ValueError("no inverse for " + name)
        inv.append((name, qs, ps))
    return inv


# (label, n, spec) of the case-3 circuits.
def general_cases(quick=False):
    rows = []
    for n, depth in ((16, 40), (20, 20), (20, 40), (22, 20), (24, 10), (24, 20), (26, 10)):
        if quick and depth == 40:
            continue
        rows.append(("layered random, depth %d" % depth, n, lambda n=n, d=depth: random_spec(n, d)))
    for n in (20, 22, 24, 26):
        rows.append(("far pairs", n, lambda n=n: far_pairs_spec(n)))
    for n in (16, 20, 22, 24, 26):
        rows.append(("QFT", n, lambda n=n: qft_spec(n)))
    return rows


# ---------------------------------------------------------------- simulators
class Ours:
    name = "ours"

    def __init__(self):
        import pyvelqor as vr
        self.vr = vr
        self.fused = True

    def build(self, n, ops):
        vr = self.vr
        m = vr.CPUQVM()
        m.init_qvm()
        m._set_engine_options(fusion=self.fused)
        q = m.qAlloc_many(n)
        prog = vr.QProg()
        table = {"H": vr.H, "RX": vr.RX, "RY": vr.RY, "RZ": vr.RZ, "CNOT": vr.CNOT, "SWAP": vr.SWAP, "CR": vr.CR}
        # A run simulates only the qubits a program touches: touch all of them.
        prog << vr.I(q)
        for name, qs, ps in ops:
            prog << self.gate(q, name, qs, ps)
        return (m, prog, [q[0]])

    def gate(self, q, name, qs, ps):
        vr = self.vr
        if name == "CCRY":
            return vr.RY(q[qs[2]], 0.3).control([q[qs[0]], q[qs[1]]])
        if name == "U2":
            return vr.QOracle([q[qs[0]], q[qs[1]]], ps[0])
        if name == "CCX":
            return vr.Toffoli(q[qs[0]], q[qs[1]], q[qs[2]])
        table = {"H": vr.H, "RX": vr.RX, "RY": vr.RY, "RZ": vr.RZ, "CNOT": vr.CNOT, "SWAP": vr.SWAP, "CR": vr.CR}
        return table[name](*[q[i] for i in qs], *ps)

    def run(self, obj):
        m, prog, qs = obj
        m.prob_run_dict(prog, qs)

    def fusion(self, on):
        """Fusion on or off for the machines built from now on."""
        self.fused = on

    def fidelity(self, n, ops, psi):
        """|<psi|ours>|^2: psi run through the inverse circuit, probability of |0...0>."""
        vr = self.vr
        m = vr.CPUQVM()
        m.init_qvm()
        q = m.qAlloc_many(n)
        psi = np.asarray(psi, dtype=complex)
        m.init_state(psi / np.linalg.norm(psi), q)
        prog2 = vr.QProg()
        prog2 << vr.I(q)
        for name, qs, ps in inverse_spec(ops):
            prog2 << self.gate(q, name, qs, ps)
        return m.prob_run_dict(prog2, q)["0" * n]


class Qulacs:
    name = "qulacs"

    def __init__(self):
        import qulacs
        self.q = qulacs

    def build(self, n, ops):
        from qulacs import QuantumCircuit, gate
        c = QuantumCircuit(n)
        for name, qs, ps in ops:
            if name == "H":
                c.add_H_gate(qs[0])
            elif name in ("RX", "RY", "RZ"):
                # qulacs's RX(a) is exp(+i a X / 2): the angle changes sign.
                getattr(c, "add_" + name + "_gate")(qs[0], -ps[0])
            elif name == "CNOT":
                c.add_CNOT_gate(qs[0], qs[1])
            elif name == "SWAP":
                c.add_SWAP_gate(qs[0], qs[1])
            elif name == "CCRY":
                g = gate.to_matrix_gate(gate.RY(qs[2], 0.3))
                g.add_control_qubit(qs[0], 1)
                g.add_control_qubit(qs[1], 1)
                c.add_gate(g)
            elif name == "CR":
                g = gate.to_matrix_gate(gate.U1(qs[1], ps[0]))
                g.add_control_qubit(qs[0], 1)
                c.add_gate(g)
            elif name == "U2":
                c.add_dense_matrix_gate([qs[0], qs[1]], ps[0])
            elif name == "CCX":
                c.add_gate(gate.TOFFOLI(qs[0], qs[1], qs[2]))
        return (n, c)

    def state(self, n, ops):
        n, c = self.build(n, ops)
        st = self.q.QuantumState(n)
        c.update_quantum_state(st)
        return st.get_vector()

    def run(self, obj):
        n, c = obj
        st = self.q.QuantumState(n)
        c.update_quantum_state(st)
        st.get_zero_probability(0)


class Aer:
    name = "qiskit-aer"

    def __init__(self, threads, fusion=True):
        from qiskit import QuantumCircuit
        from qiskit_aer import AerSimulator
        self.QC = QuantumCircuit
        self.threads = threads
        self.sim = AerSimulator(method="statevector", max_parallel_threads=threads, fusion_enable=fusion,
                                enable_truncation=False)

    def fusion(self, on):
        from qiskit_aer import AerSimulator
        self.sim = AerSimulator(method="statevector", max_parallel_threads=self.threads, fusion_enable=on,
                                enable_truncation=False)

    def build(self, n, ops):
        c = self.QC(n)
        for name, qs, ps in ops:
            if name == "H":
                c.h(qs[0])
            elif name == "RX":
                c.rx(ps[0], qs[0])
            elif name == "RY":
                c.ry(ps[0], qs[0])
            elif name == "RZ":
                c.rz(ps[0], qs[0])
            elif name == "CNOT":
                c.cx(qs[0], qs[1])
            elif name == "SWAP":
                c.swap(qs[0], qs[1])
            elif name == "CCRY":
                from qiskit.circuit.library import RYGate
                g = RYGate(0.3).control(2)
                g.name = "mcry"  # the simulator's native multi-controlled RY
                c.append(g, [qs[0], qs[1], qs[2]])
            elif name == "CR":
                c.cp(ps[0], qs[0], qs[1])
            elif name == "U2":
                c.unitary(ps[0], [qs[0], qs[1]])
            elif name == "CCX":
                c.ccx(qs[0], qs[1], qs[2])
        c.save_probabilities([0])
        return c

    def run(self, obj):
        self.sim.run(obj, shots=1).result()

    def state(self, n, ops):
        c = self.build(n, ops)
        c.data = [d for d in c.data if d.operation.name != "save_probabilities"]
        c.save_statevector()
        return np.asarray(self.sim.run(c, shots=1).result().get_statevector())


class Qsim:
    """qsimcirq: its defaults (max_fused_gate_size 2) with the run's threads, or another fused size.
    Timed on its C++ simulation of a circuit translated beforehand; with end_to_end, on the whole
    QSimSimulator.simulate call instead."""
    always_fuses = True  # no way to run it gate by gate: left out of case 1

    def __init__(self, threads, fused=None, end_to_end=False):
        import cirq
        import qsimcirq
        self.cirq = cirq
        self.qsimcirq = qsimcirq
        self.end_to_end = end_to_end
        opts = {"cpu_threads": threads}
        if fused is not None:
            opts["max_fused_gate_size"] = fused
        self.name = ("qsim" if fused is None else "qsim f%d" % fused) + (" e2e" if end_to_end else "")
        self.sim = qsimcirq.QSimSimulator(qsim_options=qsimcirq.QSimOptions(**opts))

    def build(self, n, ops):
        circuit = self.circuit(n, ops)
        return circuit if self.end_to_end else self.translated(circuit)

    def circuit(self, n, ops):
        cirq = self.cirq
        # cirq's first qubit is the most significant: our qubit q is its n-1-q,
        # so both final states list the amplitudes in the same order.
        lq = cirq.LineQubit.range(n)
        w = lambda i: lq[n - 1 - i]
        gs = [cirq.I(x) for x in lq]  # all qubits in the state
        for name, qs, ps in ops:
            if name == "H":
                gs.append(cirq.H(w(qs[0])))
            elif name == "RX":
                gs.append(cirq.rx(ps[0])(w(qs[0])))
            elif name == "RY":
                gs.append(cirq.ry(ps[0])(w(qs[0])))
            elif name == "RZ":
                gs.append(cirq.rz(ps[0])(w(qs[0])))
            elif name == "CNOT":
                gs.append(cirq.CNOT(w(qs[0]), w(qs[1])))
            elif name == "SWAP":
                gs.append(cirq.SWAP(w(qs[0]), w(qs[1])))
            elif name == "CR":
                gs.append(cirq.CZPowGate(exponent=ps[0] / np.pi)(w(qs[0]), w(qs[1])))
            elif name == "CCRY":
                gs.append(cirq.ry(0.3).controlled(2)(w(qs[0]), w(qs[1]), w(qs[2])))
            elif name == "U2":  # cirq's first qubit is the matrix's most significant
                gs.append(cirq.MatrixGate(ps[0])(w(qs[1]), w(qs[0])))
            elif name == "CCX":
                gs.append(cirq.CCX(w(qs[0]), w(qs[1]), w(qs[2])))
        return cirq.Circuit(gs)

    def translated(self, circuit):
        """The options of the C++ call with the circuit translated to qsim's form."""
        opts = dict(self.sim.qsim_options)
        opts["c"] = self.qsimcirq.QSimCircuit(circuit).translate_cirq_to_qsim(self.cirq.QubitOrder.DEFAULT)[0]
        opts["s"] = 0
        return opts

    def run(self, obj):
        if self.end_to_end:
            self.sim.simulate(obj).final_state_vector
        else:
            self.sim._sim_module.qsim_simulate_fullstate(obj, 0)

    def state(self, n, ops):
        circuit = self.circuit(n, ops)
        full = self.sim.simulate(circuit).final_state_vector
        if not self.end_to_end:  # the timed C++ call gives the same amplitudes (in its own order)
            raw = self.sim._sim_module.qsim_simulate_fullstate(self.translated(circuit), 0).view(np.complex64)
            assert raw.size == full.size and np.allclose(np.sort(np.abs(raw)), np.sort(np.abs(full)), atol=1e-5)
        return full


class Lightning:
    """PennyLane's lightning.qubit, the final state returned (threads from OMP_NUM_THREADS)."""
    name = "lightning"

    def __init__(self):
        import pennylane as qml
        self.qml = qml
        self.devs = {}

    def build(self, n, ops):
        qml = self.qml
        if n not in self.devs:
            self.devs[n] = qml.device("lightning.qubit", wires=n)
        w = lambda i: n - 1 - i  # wire 0 is the most significant, as in cirq
        gs = [qml.Identity(w(q)) for q in range(n)]
        for name, qs, ps in ops:
            if name == "H":
                gs.append(qml.Hadamard(w(qs[0])))
            elif name == "RX":
                gs.append(qml.RX(ps[0], w(qs[0])))
            elif name == "RY":
                gs.append(qml.RY(ps[0], w(qs[0])))
            elif name == "RZ":
                gs.append(qml.RZ(ps[0], w(qs[0])))
            elif name == "CNOT":
                gs.append(qml.CNOT([w(qs[0]), w(qs[1])]))
            elif name == "SWAP":
                gs.append(qml.SWAP([w(qs[0]), w(qs[1])]))
            elif name == "CR":
                gs.append(qml.ControlledPhaseShift(ps[0], [w(qs[0]), w(qs[1])]))
            elif name == "CCRY":
                gs.append(qml.ctrl(qml.RY(0.3, w(qs[2])), control=[w(qs[0]), w(qs[1])]))
            elif name == "U2":  # the first wire is the matrix's most significant
                gs.append(qml.QubitUnitary(ps[0], wires=[w(qs[1]), w(qs[0])]))
            elif name == "CCX":
                gs.append(qml.Toffoli([w(qs[0]), w(qs[1]), w(qs[2])]))
        return (self.devs[n], qml.tape.QuantumScript(gs, [qml.state()]))

    def run(self, obj):
        dev, tape = obj
        dev.execute(tape)

    def state(self, n, ops):
        dev, tape = self.build(n, ops)
        return np.asarray(dev.execute(tape))


# ---------------------------------------------------------------- timing
# Each timed run follows one untimed run of the same simulator, so it finds its
# own code and data in cache as a run timed alone would, whatever ran before it
# (without this, qsim's f3 and f4 settings ran right after its f2 one and the
# others after a different simulator). With threads, each simulator's OpenMP
# runtime (each brings its own) also keeps its idle threads spinning for a few
# milliseconds after a parallel region, and cores left idle are slow to wake:
# a pause first, so the previous simulator's threads park.
SETTLE = 0.0


def median_times(sims, objs, reps):
    """Alternates the simulators rep by rep, each timed right after an untimed
    run of its own; returns the median time of each."""
    times = {s.name: [] for s in sims}
    for _ in range(reps):
        for s in sims:
            if SETTLE:
                time.sleep(SETTLE)
            # A run of a quarter second leaves nothing in cache for the next one: no untimed run.
            if not times[s.name] or times[s.name][-1] < 0.25:
                s.run(objs[s.name])
            t0 = time.perf_counter()
            s.run(objs[s.name])
            times[s.name].append(time.perf_counter() - t0)
    return {k: statistics.median(v) for k, v in times.items()}


def copy_time(n, reps=5):
    src = np.ones(1 << n, dtype=complex)
    dst = np.empty_like(src)
    ts = []
    for _ in range(reps):
        t0 = time.perf_counter()
        np.copyto(dst, src)
        ts.append(time.perf_counter() - t0)
    return statistics.median(ts)


PEERS = ["qulacs", "qiskit-aer", "qsim", "lightning"]


def make_sims(args):
    """Ours and the peers asked for (--peers) that are installed."""
    wanted = PEERS if not args.peers else [p.strip() for p in args.peers.split(",")]
    sims = [Ours()]
    makers = {"qulacs": lambda: [Qulacs()], "qiskit-aer": lambda: [Aer(args.threads)],
              "qsim": lambda: [Qsim(args.threads), Qsim(args.threads, 3), Qsim(args.threads, 4),
                               Qsim(args.threads, end_to_end=True)],
              "lightning": lambda: [Lightning()]}
    for p in wanted:
        try:
            sims += makers[p]()
        except ImportError as e:
            print("peer %s not available: %s" % (p, e), file=sys.stderr, flush=True)
    return sims


def check_states(sims, n=10):
    """State fidelity of every peer's final state with ours on small circuits of each kind."""
    ours = sims[0]
    rows = []
    kinds = [("layered random, depth 8", random_spec(n, 8)), ("far pairs", far_pairs_spec(n)),
             ("QFT", qft_spec(n)), ("approximate optimization, p = 1", qaoa_spec(n, 1)),
             ("dense two-qubit layers", dense2_spec(n, 4)), ("Toffoli adder", adder_spec(n)),
             ("alternating CNOT bricks", bricks_spec(n, 6)), ("controlled phases", phases_spec(n, 40))]
    for label, ops in kinds:
        for s in sims[1:]:
            if not hasattr(s, "state") or s.name.endswith(" e2e"):
                continue
            f = ours.fidelity(n, ops, s.state(n, ops))
            rows.append({"circuit": label, "n": n, "peer": s.name, "fidelity": f})
            print("check %-32s %-10s fidelity %.9f" % (label, s.name, f), file=sys.stderr, flush=True)
    return rows


def worker(args):
    global SETTLE
    threads = args.threads
    SETTLE = 0.02 if threads > 1 else 0.0
    sims = make_sims(args)
    cases = {int(c) for c in args.cases.split(",")}
    out = {"threads": threads, "case1": [], "case2": [], "case3": [], "case4": [], "case5": [], "check": []}
    out["check"] = check_states(sims)
    if args.check_only:
        json.dump(out, sys.stdout)
        return
    def sizes(*ns):
        return [n for n in ns if args.min_n <= n <= args.max_n]

    sizes1 = sizes(16, 20, 24, 26) if 1 in cases else []
    reps = args.reps
    # Case 1: per gate, fusion off everywhere (a repeated gate would otherwise be merged);
    # qsim always fuses and is left out.
    all_sims = sims
    sims = [s for s in all_sims if not getattr(s, "always_fuses", False)]
    for s in sims:
        if hasattr(s, "fusion"):
            s.fusion(False)
    for n in sizes1:
        # Enough gates that the difference stands out of the noise (threads: 8 times as many).
        R = max(20, 1 << max(0, (29 if threads > 1 else 26) - n))
        tc = copy_time(n)
        for g in GATES:
            for where in ("low", "mid", "high"):
                name, qs = gate_spec(g, n, where)
                spec = [(name, qs, (0.3,) if name in ("RX", "RZ") else ())] * R
                objs_full = {s.name: s.build(n, spec) for s in sims}
                objs_empty = {s.name: s.build(n, []) for s in sims}
                tf = median_times(sims, objs_full, reps)
                te = median_times(sims, objs_empty, reps)
                per = {k: max(tf[k] - te[k], 0.0) / R for k in tf}
                out["case1"].append({"n": n, "gate": g, "where": where, "t": per, "copy": tc})
        print("case1 n=%d done" % n, file=sys.stderr, flush=True)
    for s in sims:
        if hasattr(s, "fusion"):
            s.fusion(True)
    sims = all_sims
    if args.case1_only:
        json.dump(out, sys.stdout)
        return
    # Case 2: approximate-optimization circuits.
    for n in (sizes(12, 16, 20, 22, 24) if 2 in cases else []):
        layers = (1, 2, 4) if not args.quick else (1, 4)
        if n >= 24:
            layers = (1,)  # the peers take minutes per run beyond this
        for p in layers:
            spec = qaoa_spec(n, p)
            objs = {s.name: s.build(n, spec) for s in sims}
            out["case2"].append({"n": n, "p": p, "t": median_times(sims, objs, reps)})
        print("case2 n=%d done" % n, file=sys.stderr, flush=True)
    # Case 3: general circuits.
    for label, n, make in (general_cases(args.quick) if 3 in cases else []):
        if not args.min_n <= n <= args.max_n:
            continue
        spec = make()
        objs = {s.name: s.build(n, spec) for s in sims}
        out["case3"].append({"circuit": label, "n": n, "gates": len(spec), "t": median_times(sims, objs, reps)})
        print("case3 %s n=%d done" % (label, n), file=sys.stderr, flush=True)
    # Case 5: families the engine was not tuned on.
    for label, n, make in (family_cases() if 5 in cases else []):
        if not args.min_n <= n <= args.max_n:
            continue
        spec = make()
        objs = {s.name: s.build(n, spec) for s in sims}
        out["case5"].append({"circuit": label, "n": n, "gates": len(spec),
                             "t": median_times(sims, objs, reps if n < 24 else min(reps, 3))})
        print("case5 %s n=%d done" % (label, n), file=sys.stderr, flush=True)
    # Case 4: the Python path (ours only).
    import pyvelqor as vr
    for n in (sizes(16, 18, 20, 22) if 4 in cases else []):
        m = vr.CPUQVM()
        m.init_qvm()
        q = m.qAlloc_many(n)
        prog = vr.QProg()
        prog << vr.hadamard_circuit(q)
        ts = []
        for _ in range(reps):
            t0 = time.perf_counter()
            m.prob_run_dict(prog, q)
            ts.append(time.perf_counter() - t0)
        tsim = []
        for _ in range(reps):
            t0 = time.perf_counter()
            m.prob_run_dict(prog, [q[0]])
            tsim.append(time.perf_counter() - t0)
        t, ts1 = statistics.median(ts), statistics.median(tsim)
        out["case4"].append({"what": "prob_run_dict n=%d" % n, "t": t, "per_entry_ns": (t - ts1) / (1 << n) * 1e9})
    for k in (sizes(3, 10) if 4 in cases else []):
        def once():
            m = vr.CPUQVM()
            m.init_qvm()
            q = m.qAlloc_many(k)
            c = m.cAlloc_many(k)
            prog = vr.QProg()
            prog << vr.hadamard_circuit(q) << vr.measure_all(q, c)
            m.run_with_configuration(prog, c, 1024)
            m.finalize()
        once()
        ts = []
        for _ in range(max(reps, 50)):
            t0 = time.perf_counter()
            once()
            ts.append(time.perf_counter() - t0)
        out["case4"].append({"what": "run_with_configuration %d qubits, 1024 shots" % k, "t": statistics.median(ts)})
    # Mid-circuit measurements (run shot by shot) and a small state, fused and gate by gate.
    rows = []
    for n in (sizes(12, 16) if 4 in cases else []):
        rows.append(("mid-circuit n=%d, 8 layers, 200 shots" % n, mid_circuit_run(vr, n, 8, 200)))
    if 4 in cases:
        rows.append(("mid-circuit n=8, 8 layers, 1000 shots", mid_circuit_run(vr, 8, 8, 1000)))
    for n in (8, 4):
        if 4 in cases:
            rows.append(("prob_run_dict n=%d, layered random depth 20" % n, small_state_run(vr, n, 20)))
    for what, (m, run) in rows:
        for on in (True, False):
            m._set_engine_options(fusion=on)
            run()
            ts = []
            for _ in range(max(reps, 11)):
                t0 = time.perf_counter()
                run()
                ts.append(time.perf_counter() - t0)
            out["case4"].append({"what": "%s (%s)" % (what, "fused" if on else "gate by gate"),
                                 "t": statistics.median(ts)})
    json.dump(out, sys.stdout)


def mid_circuit_run(vr, n, layers, shots, seed=3):
    """The machine and a run of `shots` shots of a program whose layers (rotations, a brick of CNOTs)
    each end by measuring a quarter of the qubits, which the next layer uses again."""
    rng = np.random.default_rng(seed)
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(n)
    c = m.cAlloc_many(n)
    prog = vr.QProg()
    for l in range(layers):
        for i in range(n):
            prog << vr.RY(q[i], float(rng.uniform(-3, 3))) << vr.RZ(q[i], float(rng.uniform(-3, 3)))
        for i in range(l % 2, n - 1, 2):
            prog << vr.CNOT(q[i], q[i + 1])
        for i in range(l % 4, n, 4):
            prog << vr.Measure(q[i], c[i])
    prog << vr.measure_all(q, c)
    return m, lambda: m.run_with_configuration(prog, c, shots)


def small_state_run(vr, n, depth, seed=11):
    """The machine and prob_run_dict of a layered random circuit on a small state (all qubits listed)."""
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(n)
    prog = vr.QProg()
    for name, qs, ps in random_spec(n, depth, seed):
        g = {"RX": vr.RX, "RY": vr.RY, "RZ": vr.RZ}.get(name)
        prog << (g(q[qs[0]], ps[0]) if g else vr.CNOT(q[qs[0]], q[qs[1]]))
    return m, lambda: m.prob_run_dict(prog, q)


# ---------------------------------------------------------------- report
def fmt_t(t):
    if t is None:
        return "-"
    if t < 1e-3:
        return "%.1f µs" % (t * 1e6)
    if t < 1:
        return "%.2f ms" % (t * 1e3)
    return "%.2f s" % t


def ratio(t, among=None):
    """ours / the fastest peer (of `among` when given); qsim's end-to-end time is no peer."""
    peers = [v for k, v in t.items() if k != "ours" and not k.endswith(" e2e") and v > 0 and
             (among is None or k in among)]
    if not peers or t.get("ours") is None:
        return None
    return t["ours"] / min(peers)


QSIM = ("qsim", "qsim f3", "qsim f4")
DOUBLE = ("qulacs", "qiskit-aer", "lightning")


def qsim_best(t):
    """(time, label) of the fastest qsim setting timed, or (None, "")."""
    got = [(t[k], k) for k in QSIM if t.get(k)]
    if not got:
        return None, ""
    v, k = min(got)
    return v, {"qsim": "f2", "qsim f3": "f3", "qsim f4": "f4"}[k]


def report(results, cores, note):
    present = set()
    for res in results:
        for case in ("case1", "case2", "case3", "case5"):
            for r in res.get(case, []):
                present |= set(r["t"])
    names = [k for k in ["ours", "qulacs", "qiskit-aer", "qsim", "lightning", "qsim e2e"] if k in present]
    has_best = any(k in present for k in QSIM[1:])
    lines = ["# Engine benchmark", "",
             "Machine: %s, %d cores (%s). %s" % (platform.processor() or platform.machine(), cores,
                                                  platform.python_version(), note), "",
             "Times are medians; ratio = ours / fastest peer (below 1 is faster; \"qsim best\" is the fastest of "
             "qsim's max_fused_gate_size 2, 3 and 4, and counts as a peer). "
             "Case 1 runs every simulator without gate fusion (a repeated gate would be merged; qsim, "
             "which always fuses, is left out); "
             "the other cases use each simulator's defaults. Case 1 times are (run with R copies of "
             "the gate - run without) / R, R = 1024, 64, 20, 20 for n = 16, 20, 24, 26 (with threads 8192, 512, 32, 20). \"ours / copy\": time per gate over the time NumPy takes "
             "to copy the state (one read and one write of its bytes, one thread); the bound asked for "
             "is 1.5. GB/s: the state's bytes read and written once over the time (for the copy, its "
             "bandwidth).", ""]
    def section(title, head, rows, cells, case):
        """A table of rows (skipped when empty) and the median of its ratios."""
        if not rows:
            return []
        out = ["### " + title, "", "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        rs = []
        for r in rows:
            q = ratio(r["t"])
            if q:
                rs.append(q)
            out.append("| " + " | ".join(cells(r, "-" if q is None else "%.2f" % q)) + " |")
        if rs:
            out += ["", "Median ratio, case %d: %.2f" % (case, statistics.median(rs))]
        return out + [""]

    def times(r):
        cells = [fmt_t(r["t"].get(k)) for k in names]
        if has_best and any(k in r["t"] for k in QSIM):
            v, f = qsim_best(r["t"])
            cells.insert(names.index("qsim") + 1 if "qsim" in names else len(cells),
                         "-" if v is None else "%s (%s)" % (fmt_t(v), f))
        elif has_best:
            cells.insert(names.index("qsim") + 1 if "qsim" in names else len(cells), "-")
        return cells
    heads = list(names)
    if has_best:
        heads.insert(names.index("qsim") + 1 if "qsim" in names else len(heads), "qsim best")
    for res in results:
        if res.get("check"):
            worst = {}
            for c in res["check"]:
                worst[c["peer"]] = min(worst.get(c["peer"], 1.0), c["fidelity"])
            lines += ["State check (%d threads, n = %d, layered random / far pairs / QFT / approximate "
                      "optimization): lowest fidelity |<peer|ours>|^2 per peer: %s." %
                      (res["threads"], res["check"][0]["n"],
                       ", ".join("%s %.7f" % (k, v) for k, v in worst.items())), ""]
            break
    def gbs(n, t):
        """2^n complex doubles read and written once in t seconds, in GB/s."""
        return "-" if t <= 0 else "%.1f" % (32.0 * (1 << n) / t / 1e9)

    for res in results:
        th = res["threads"]
        lines += ["## %d thread%s" % (th, "" if th == 1 else "s"), ""]
        lines += section("Case 1: single gates (time per gate)",
                         ["n", "gate", "target"] + heads + ["ratio", "ours / copy", "ours GB/s", "copy GB/s"],
                         res["case1"],
                         lambda r, q: [str(r["n"]), r["gate"], r["where"]] + times(r) +
                         [q, "%.2f" % (r["t"]["ours"] / r["copy"]), gbs(r["n"], r["t"]["ours"]),
                          gbs(r["n"], r["copy"])], 1)
        lines += section("Case 2: approximate-optimization circuits (full circuit)", ["n", "p"] + heads + ["ratio"],
                         res["case2"], lambda r, q: [str(r["n"]), str(r["p"])] + times(r) + [q], 2)
        lines += section("Case 3: general circuits (final state in full)", ["circuit", "n", "gates"] + heads + ["ratio"],
                         res["case3"],
                         lambda r, q: [r.get("circuit", "layered random, depth 20"), str(r["n"]),
                                       str(r.get("gates", "-"))] + times(r) + [q], 3)

        def two_ratios(r, q):
            d, b = ratio(r["t"], DOUBLE), qsim_best(r["t"])[0]
            return [r["circuit"], str(r["n"]), str(r["gates"])] + times(r) + [
                q, "-" if d is None else "%.2f" % d, "-" if not b else "%.2f" % (r["t"]["ours"] / b)]
        lines += section("Case 5: circuits the engine was not tuned on (final state in full)",
                         ["circuit", "n", "gates"] + heads + ["ratio", "ours / double peers", "ours / qsim best"],
                         res.get("case5", []), two_ratios, 5)
        if res["case4"]:
            lines += ["### Case 4: the Python path (ours)", "", "| call | time | dict cost per entry |",
                      "|---|---|---|"]
            for r in res["case4"]:
                pe = r.get("per_entry_ns")
                lines.append("| %s | %s | %s |" % (r["what"], fmt_t(r["t"]), "-" if pe is None else "%.0f ns" % pe))
            lines.append("")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--max-n", type=int, default=24, help="largest qubit count (default 24)")
    ap.add_argument("--min-n", type=int, default=0, help="smallest qubit count (default: all)")
    ap.add_argument("--reps", type=int, default=5, help="timed repetitions per program")
    ap.add_argument("--case1-only", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--cases", default="1,2,3,4,5", help="cases to run, e.g. 2,3 (default all)")
    ap.add_argument("--peers", default="", help="peers to run, e.g. qsim,lightning (default: %s)" % ",".join(PEERS))
    ap.add_argument("--thread-counts", default="", help="thread settings to run, e.g. 1,4 (default: 1 and all cores)")
    ap.add_argument("--check-only", action="store_true", help="only check the peers' final states against ours")
    ap.add_argument("--quick", action="store_true", help="fewer layer counts in case 2")
    ap.add_argument("--out", default=os.path.join(HERE, "results.md"))
    ap.add_argument("--note", default="")
    ap.add_argument("--json", help="also save the raw results to this file")
    ap.add_argument("--from-json", help="only write the table from saved raw results")
    args = ap.parse_args()
    if args.worker:
        worker(args)
        return
    cores = os.cpu_count() or 1
    if args.from_json:
        with open(args.from_json) as f:
            results = json.load(f)
        text = report(results, cores, args.note)
        with open(args.out, "w") as f:
            f.write(text + "\n")
        print(text)
        return
    results = []
    counts = sorted({1, cores}) if not args.thread_counts else [int(x) for x in args.thread_counts.split(",")]
    for th in counts:
        env = dict(os.environ, OMP_NUM_THREADS=str(th))
        cmd = [sys.executable, os.path.abspath(__file__), "--worker", "--threads", str(th),
               "--max-n", str(args.max_n), "--min-n", str(args.min_n), "--reps", str(args.reps),
               "--cases", args.cases, "--peers", args.peers] + (["--quick"] if args.quick else []) + \
              (["--check-only"] if args.check_only else [])
        print("running with %d thread(s)..." % th, file=sys.stderr, flush=True)
        res = subprocess.run(cmd, env=env, check=True, stdout=subprocess.PIPE)
        results.append(json.loads(res.stdout))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f)
    text = report(results, cores, args.note)
    with open(args.out, "w") as f:
        f.write(text + "\n")
    print(text)


if __name__ == "__main__":
    main()

"""Side-by-side timing of our simulator against qulacs and qiskit-aer.

Run by hand (never from the tests):

    bash bench/setup_peers.sh                     # once: bench/.venv with the peers
    PYTHONPATH=build/<dir>/pkg bench/.venv/bin/python bench/bench_engine.py [--quick] [--max-n 24]

The parent process starts one worker per thread setting (OMP_NUM_THREADS=1 and
all cores), each worker times every program of a case in turn, alternating the
simulators, and the parent writes the medians and the ratio ours / fastest
peer to bench/results.md.

Cases:
 1. single gates (H, RX, RZ, CNOT, doubly controlled RY, SWAP) on the lowest,
    a middle and the highest qubit: time per gate and its ratio to a copy of
    the same bytes (one read and one write of the state);
 2. approximate-optimization layers: dense random ZZ cost (CNOT-RZ-CNOT per
    pair, RZ per qubit) and an RX mixer from |+>^n, time per full circuit;
 3. random circuits of depth 20 (one-qubit rotations and CNOTs);
 4. the Python path: prob_run_dict (dict included) and run_with_configuration
    with 1024 shots, machine creation included (ours only).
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


# ---------------------------------------------------------------- simulators
class Ours:
    name = "ours"

    def __init__(self):
        import pyvelqor as vr
        self.vr = vr

    def build(self, n, ops):
        vr = self.vr
        m = vr.CPUQVM()
        m.init_qvm()
        q = m.qAlloc_many(n)
        prog = vr.QProg()
        table = {"H": vr.H, "RX": vr.RX, "RY": vr.RY, "RZ": vr.RZ, "CNOT": vr.CNOT, "SWAP": vr.SWAP}
        # A run simulates only the qubits a program touches: touch all of them.
        prog << vr.I(q)
        for name, qs, ps in ops:
            if name == "CCRY":
                prog << vr.RY(q[qs[2]], 0.3).control([q[qs[0]], q[qs[1]]])
            else:
                prog << table[name](*[q[i] for i in qs], *ps)
        return (m, prog, [q[0]])

    def run(self, obj):
        m, prog, qs = obj
        m.prob_run_dict(prog, qs)

    def fusion(self, on):
        self.vr.pyVelqor._set_fusion(on)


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
                getattr(c, "add_" + name + "_gate")(qs[0], ps[0])
            elif name == "CNOT":
                c.add_CNOT_gate(qs[0], qs[1])
            elif name == "SWAP":
                c.add_SWAP_gate(qs[0], qs[1])
            elif name == "CCRY":
                g = gate.to_matrix_gate(gate.RY(qs[2], 0.3))
                g.add_control_qubit(qs[0], 1)
                g.add_control_qubit(qs[1], 1)
                c.add_gate(g)
        return (n, c)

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
        c.save_probabilities([0])
        return c

    def run(self, obj):
        self.sim.run(obj, shots=1).result()


# ---------------------------------------------------------------- timing
# With threads, each simulator's OpenMP runtime (each brings its own) keeps its
# idle threads spinning for a few milliseconds after a parallel region, and
# cores left idle are slow to wake. Before each timed run: a pause, so the
# previous simulator's threads park, and one untimed run, so this one's wake.
SETTLE = 0.0


def median_times(sims, objs, reps):
    """Alternates the simulators rep by rep; returns the median time of each."""
    times = {s.name: [] for s in sims}
    for s in sims:  # warm-up
        s.run(objs[s.name])
    for _ in range(reps):
        for s in sims:
            if SETTLE:
                time.sleep(SETTLE)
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


def worker(args):
    global SETTLE
    threads = args.threads
    SETTLE = 0.02 if threads > 1 else 0.0
    sims = [Ours()]
    try:
        sims.append(Qulacs())
    except ImportError:
        pass
    try:
        sims.append(Aer(threads))
    except ImportError:
        pass
    out = {"threads": threads, "case1": [], "case2": [], "case3": [], "case4": []}
    def sizes(*ns):
        return [n for n in ns if args.min_n <= n <= args.max_n]

    sizes1 = sizes(16, 20, 24, 26)
    reps = args.reps
    # Case 1: per gate, fusion off everywhere (a repeated gate would otherwise be merged).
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
    if args.case1_only:
        json.dump(out, sys.stdout)
        return
    # Case 2: approximate-optimization circuits.
    for n in sizes(12, 16, 20, 22, 24):
        layers = (1, 2, 4) if not args.quick else (1, 4)
        if n >= 24:
            layers = (1,)  # the peers take minutes per run beyond this
        for p in layers:
            spec = qaoa_spec(n, p)
            objs = {s.name: s.build(n, spec) for s in sims}
            out["case2"].append({"n": n, "p": p, "t": median_times(sims, objs, reps)})
        print("case2 n=%d done" % n, file=sys.stderr, flush=True)
    # Case 3: random circuits of depth 20.
    for n in sizes(20, 22, 24, 26):
        spec = random_spec(n)
        objs = {s.name: s.build(n, spec) for s in sims}
        out["case3"].append({"n": n, "t": median_times(sims, objs, reps)})
        print("case3 n=%d done" % n, file=sys.stderr, flush=True)
    # Case 4: the Python path (ours only).
    import pyvelqor as vr
    for n in sizes(16, 18, 20, 22):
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
    for k in sizes(3, 10):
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
    json.dump(out, sys.stdout)


# ---------------------------------------------------------------- report
def fmt_t(t):
    if t is None:
        return "-"
    if t < 1e-3:
        return "%.1f µs" % (t * 1e6)
    if t < 1:
        return "%.2f ms" % (t * 1e3)
    return "%.2f s" % t


def ratio(t):
    peers = [v for k, v in t.items() if k != "ours" and v > 0]
    if not peers or t.get("ours") is None:
        return None
    return t["ours"] / min(peers)


def report(results, cores, note):
    names = ["ours", "qulacs", "qiskit-aer"]
    lines = ["# Engine benchmark", "",
             "Machine: %s, %d cores (%s). %s" % (platform.processor() or platform.machine(), cores,
                                                  platform.python_version(), note), "",
             "Times are medians; ratio = ours / fastest peer (below 1 is faster). "
             "Case 1 runs every simulator without gate fusion (a repeated gate would be merged); "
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

    times = lambda r: [fmt_t(r["t"].get(k)) for k in names]
    def gbs(n, t):
        """2^n complex doubles read and written once in t seconds, in GB/s."""
        return "-" if t <= 0 else "%.1f" % (32.0 * (1 << n) / t / 1e9)

    for res in results:
        th = res["threads"]
        lines += ["## %d thread%s" % (th, "" if th == 1 else "s"), ""]
        lines += section("Case 1: single gates (time per gate)",
                         ["n", "gate", "target"] + names + ["ratio", "ours / copy", "ours GB/s", "copy GB/s"],
                         res["case1"],
                         lambda r, q: [str(r["n"]), r["gate"], r["where"]] + times(r) +
                         [q, "%.2f" % (r["t"]["ours"] / r["copy"]), gbs(r["n"], r["t"]["ours"]),
                          gbs(r["n"], r["copy"])], 1)
        lines += section("Case 2: approximate-optimization circuits (full circuit)", ["n", "p"] + names + ["ratio"],
                         res["case2"], lambda r, q: [str(r["n"]), str(r["p"])] + times(r) + [q], 2)
        lines += section("Case 3: random circuits, depth 20", ["n"] + names + ["ratio"], res["case3"],
                         lambda r, q: [str(r["n"])] + times(r) + [q], 3)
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
    for th in sorted({1, cores}):
        env = dict(os.environ, OMP_NUM_THREADS=str(th))
        cmd = [sys.executable, os.path.abspath(__file__), "--worker", "--threads", str(th),
               "--max-n", str(args.max_n), "--min-n", str(args.min_n), "--reps", str(args.reps)] + (["--quick"] if args.quick else [])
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

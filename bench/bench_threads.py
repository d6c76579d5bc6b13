"""Default threads against one thread, on a quiet and on a busy machine.

Run by hand (never from the tests):

    PYTHONPATH=build/<wheel tag>/pkg python bench/bench_threads.py [--quick] [--max-n 24]
        [--max-arith 22] [--sizes 10,14,18] [--only layered,QFT] [--no-busy] [--no-over]

For every circuit (the engine benchmark's layered random circuits, far pairs,
QFT, approximate-optimization layers, dense two-qubit layers, the Toffoli adder
and the CNOT bricks, and the register arithmetic circuits
Fennick, Daltry, Tamsel, Prandel and Solmer) at every size from 10 qubits on,
one process times a machine with the default options and one with
threads=1, alternating, and prints the median of each and their ratio
(default / one thread). This is done on the machine as it is ("quiet") and
again with 8 busy processes beside it, which the script starts and stops
itself. Last, four processes each run a 22-qubit layered circuit at once,
with the default settings and with OMP_NUM_THREADS=2 each (alternating); the
ratio of the total times is printed.

The figures are noisy where the machine is shared: repeat, and read the ratios.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bench_engine import (Ours, adder_spec, bricks_spec, dense2_spec, far_pairs_spec, qaoa_spec,  # noqa: E402
                          qft_spec, random_spec)

ENGINE = {
    "layered": lambda n: random_spec(n, 10),
    "far pairs": far_pairs_spec,
    "QFT": qft_spec,
    "QAOA": lambda n: qaoa_spec(n, 1),
    "dense layers": dense2_spec,
    "adder": adder_spec,
    "bricks": bricks_spec,
}
ARITH = ("Fennick", "Daltry", "Tamsel", "Prandel", "Solmer")


def engine_prog(vr, q, spec):
    ours = Ours()
    prog = vr.QProg()
    prog << vr.I(q)
    for name, qs, ps in spec:
        prog << ours.gate(q, name, qs, ps)
    return prog


def arith_prog(vr, m, name, n):
    """The circuit `name` on about n qubits (None when no layout fits), its input
    registers in equal superposition; (program, qubits used)."""
    from pyvelqor_alg.QDornel import daltry, fennick, prandel, solmer, tamsel
    if name == "Fennick":          # 2w + 2
        w = (n - 2) // 2
        regs = [m.qAlloc_many(w), m.qAlloc_many(w), m.qAlloc(), m.qAlloc_many(1)]
        circ = fennick.Fennick(*regs, (1 << w) - 1)
        ins = regs[0] + regs[1]
    elif name == "Daltry":         # 2w + 3
        w = (n - 3) // 2
        regs = [m.qAlloc_many(w), m.qAlloc_many(w), m.qAlloc(), m.qAlloc_many(1), m.qAlloc()]
        circ = daltry.Daltry(*regs, (1 << w) - 1)
        ins = regs[0]
    elif name == "Tamsel":         # x + 2w + 2
        w = (n - 3) // 3
        x = n - 2 * w - 2
        regs = [m.qAlloc_many(x), m.qAlloc_many(w), m.qAlloc_many(w), m.qAlloc(), m.qAlloc_many(1)]
        circ = tamsel.Tamsel(*regs, (1 << w) - 1)
        ins = regs[0] + regs[1]
    elif name == "Prandel":        # e + 2w + 1
        w = (n - 1) // 3
        e = n - 2 * w - 1
        regs = [m.qAlloc_many(e), m.qAlloc_many(w), m.qAlloc_many(w), m.qAlloc_many(1)]
        circ = prandel.Prandel(2, (1 << w) - 1, *regs)
        ins = regs[0]
    else:                          # Solmer: 2w + 1
        w = (n - 1) // 2
        regs = [m.qAlloc_many(w), m.qAlloc_many(w), m.qAlloc_many(1)]
        circ = solmer.Solmer(2, (1 << w) - 1, *regs)
        ins = regs[0]
    if w < 3:
        return None
    used = [q for r in regs for q in (r if isinstance(r, list) else [r])]
    prog = vr.QProg()
    prog << vr.H(ins) << circ
    return prog, used


def machine(vr, threads):
    m = vr.CPUQVM()
    m.init_qvm()
    if threads is not None:
        m._set_engine_options(threads=threads)
    return m


def build(vr, kind, n, threads):
    """(machine, program, measured qubits, qubits run) or None."""
    m = machine(vr, threads)
    if kind in ENGINE:
        q = m.qAlloc_many(n)
        return m, engine_prog(vr, q, ENGINE[kind](n)), [q[0]], n
    got = arith_prog(vr, m, kind, n)
    if got is None:
        return None
    prog, used = got
    return m, prog, used[:1], len(used)


def timed(obj):
    m, prog, qs, _ = obj
    t = time.perf_counter()
    m.prob_run_dict(prog, qs)
    return time.perf_counter() - t


def pair(vr, kind, n, quick):
    """Median seconds (default, one thread) and the qubits actually run, alternating."""
    d, o = build(vr, kind, n, None), build(vr, kind, n, 1)
    if d is None:
        return None
    timed(d), timed(o)  # warm-up
    first = timed(o)
    reps = 3 if quick else max(5, min(21, int(2.0 / max(first, 1e-4))))
    td, to = [], [first]
    for _ in range(reps):
        td.append(timed(d))
        to.append(timed(o))
    return statistics.median(td), statistics.median(to), d[3]


def table(vr, kinds, sizes, quick, label):
    print("\n## %s" % label)
    print("| circuit | qubits | default ms | one thread ms | default / one |")
    print("|---|---:|---:|---:|---:|")
    rows = {}
    for kind in kinds:
        done = set()
        for n in sizes:
            got = pair(vr, kind, n, quick)
            if got is None or got[2] in done:
                continue
            td, to, nq = got
            done.add(nq)
            rows[(kind, nq)] = td / to
            print("| %s | %d | %.2f | %.2f | %.2f |" % (kind, nq, 1e3 * td, 1e3 * to, td / to), flush=True)
    worst = max(rows.items(), key=lambda kv: kv[1]) if rows else None
    if worst:
        print("\nworst: %s %d qubits, %.2f" % (worst[0][0], worst[0][1], worst[1]))
    return rows


class Busy:
    """count processes spinning on a core each, stopped on exit."""

    def __init__(self, count):
        self.count = count
        self.procs = []

    def __enter__(self):
        code = "while True:\n    pass\n"
        self.procs = [subprocess.Popen([sys.executable, "-c", code]) for _ in range(self.count)]
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


WORKER = r"""
import sys, time
sys.path.insert(0, %r)
import pyvelqor as vr
from bench_threads import build
obj = build(vr, "layered", 22, None)
m, prog, qs, _ = obj
m.prob_run_dict(prog, qs)
print("ready", flush=True)
sys.stdin.readline()
for _ in range(%d):
    m.prob_run_dict(prog, qs)
print(time.time(), flush=True)
"""


def four_at_once(env_extra, reps):
    env = dict(os.environ, **env_extra)
    procs = [subprocess.Popen([sys.executable, "-c", WORKER % (HERE, reps)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True, env=env) for _ in range(4)]
    for p in procs:
        assert p.stdout.readline().strip() == "ready"
    start = time.time()
    for p in procs:
        p.stdin.write("go\n")
        p.stdin.flush()
    ends = [float(p.stdout.readline()) for p in procs]
    for p in procs:
        p.wait()
    return max(ends) - start


def oversubscription(rounds, reps):
    print("\n## Four processes, a 22-qubit layered circuit each (%d runs)" % reps)
    base = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    os.environ.clear()
    os.environ.update(base)
    dflt, two = [], []
    for _ in range(rounds):
        dflt.append(four_at_once({}, reps))
        two.append(four_at_once({"OMP_NUM_THREADS": "2"}, reps))
    d, t = statistics.median(dflt), statistics.median(two)
    print("default %.2f s, OMP_NUM_THREADS=2 each %.2f s: ratio %.2f" % (d, t, d / t))
    return d / t


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="3 repetitions, even sizes only")
    ap.add_argument("--max-n", type=int, default=26, help="largest state (engine circuits)")
    ap.add_argument("--max-arith", type=int, default=22, help="largest state (arithmetic circuits)")
    ap.add_argument("--sizes", help="comma-separated sizes instead of 10..max")
    ap.add_argument("--only", help="comma-separated circuits")
    ap.add_argument("--no-busy", action="store_true")
    ap.add_argument("--no-over", action="store_true")
    a = ap.parse_args()
    os.environ.pop("OMP_NUM_THREADS", None)
    import pyvelqor as vr

    step = 2 if a.quick else 1
    sizes = [int(s) for s in a.sizes.split(",")] if a.sizes else list(range(10, a.max_n + 1, step))
    kinds = list(ENGINE) + list(ARITH)
    if a.only:
        kinds = [k for k in kinds if k in a.only.split(",")]
    eng = [k for k in kinds if k in ENGINE]
    ari = [k for k in kinds if k in ARITH]
    asizes = [n for n in sizes if 12 <= n <= a.max_arith]
    print("cores %d, load %s" % (os.cpu_count(), open("/proc/loadavg").read().split()[:4]))
    for label, busy in (("quiet", 0), ("8 busy processes", 8)):
        if busy and a.no_busy:
            continue
        with Busy(busy):
            table(vr, eng, sizes, a.quick, "Engine circuits, " + label)
            table(vr, ari, asizes, a.quick, "Arithmetic circuits, " + label)
    if not a.no_over:
        oversubscription(3, 2 if a.quick else 4)


if __name__ == "__main__":
    main()

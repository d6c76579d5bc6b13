"""A million shots of a 20-qubit state: our run_with_configuration against qulacs'
sampling plus a counter, simulation included on both sides (RY near pi/2 on every
qubit, then CNOTs: a spread, uneven distribution over most of the 2^n values).

Run by hand (never from the tests), with the peers' interpreter:

    OMP_NUM_THREADS=1 PYTHONPATH=build/<wheel tag>/pkg bench/.venv/bin/python bench/bench_sampling.py [--n 20]
        [--shots 1000000] [--reps 5]

Both sides alternate repetition by repetition; medians are printed, and the
sampling alone (run minus the same program's probabilities) for ours.
"""
import argparse
import collections
import statistics
import time

import numpy as np


def angles(n):
    return np.random.default_rng(5).uniform(1.2, 1.9, n)


def ours(n, shots):
    import pyvelqor as vr
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(n)
    c = m.cAlloc_many(n)
    prog = vr.QProg()
    for i, a in enumerate(angles(n)):
        prog << vr.RY(q[i], float(a))
    for i in range(n - 1):
        prog << vr.CNOT(q[i], q[i + 1])
    probs = vr.QProg()
    probs << prog
    for i in range(n):
        prog << vr.Measure(q[i], c[i])

    def run():
        return m.run_with_configuration(prog, c, shots)

    def simulate():
        return m.prob_run_dict(probs, q[:1])
    return run, simulate


def qulacs_side(n, shots):
    from qulacs import QuantumCircuit, QuantumState
    circ = QuantumCircuit(n)
    for i, a in enumerate(angles(n)):
        circ.add_RY_gate(i, -float(a))
    for i in range(n - 1):
        circ.add_CNOT_gate(i, i + 1)

    def run():
        st = QuantumState(n)
        circ.update_quantum_state(st)
        return collections.Counter(st.sampling(shots))
    return run


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=20)
    ap.add_argument("--shots", type=int, default=1_000_000)
    ap.add_argument("--reps", type=int, default=5)
    a = ap.parse_args()
    run, simulate = ours(a.n, a.shots)
    peer = qulacs_side(a.n, a.shots)
    t = {"ours": [], "ours simulation": [], "qulacs": []}
    for _ in range(a.reps):
        for name, f in (("ours", run), ("ours simulation", simulate), ("qulacs", peer)):
            t0 = time.perf_counter()
            f()
            t[name].append(time.perf_counter() - t0)
    med = {k: statistics.median(v) for k, v in t.items()}
    print("n=%d shots=%d: ours %.3f s (sampling and counts %.3f s), qulacs + Counter %.3f s, ratio %.2f" % (
        a.n, a.shots, med["ours"], med["ours"] - med["ours simulation"], med["qulacs"], med["ours"] / med["qulacs"]))


if __name__ == "__main__":
    main()

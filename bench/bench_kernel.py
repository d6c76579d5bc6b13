"""Kernel-matrix time of QuantumKernel_lumisk.evaluate beside qiskit-machine-learning.

Usage (from the repository root, with the module built in build/<dir>):

    PYTHONPATH=build/<dir>/pkg python bench/bench_kernel.py [--samples 25,50,100] [--features 2]

Both sides compute the symmetric kernel matrix of the same random samples with the same
feature map (two repetitions of H, P(2 x_i) and CX-P(2 (pi - x0)(pi - x1))-CX, that is
qiskit's zz_feature_map with reps=2) and repair it to be positive semidefinite. The
qiskit side runs FidelityQuantumKernel in bench/.venv (made by bench/setup_peers.sh) in
two configurations: its default fidelity (ComputeUncompute on its reference sampler,
exact probabilities) and ComputeUncompute on StatevectorSampler with 1024 shots per
entry, the sampling this package does. Samples travel to the qiskit side as JSON.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
VENV_PY = os.path.join(HERE, ".venv", "bin", "python")


def samples(n, features, seed):
    return np.random.default_rng(seed).uniform(-1, 1, (n, features))


# ---------------------------------------------------------------- qiskit side


def qiskit_worker():
    from qiskit.circuit.library import zz_feature_map
    from qiskit.primitives import StatevectorSampler
    from qiskit_machine_learning.kernels import FidelityQuantumKernel
    from qiskit_machine_learning.state_fidelities import ComputeUncompute

    out = []
    for case in json.load(sys.stdin):
        x = np.array(case["x"])
        fm = zz_feature_map(x.shape[1], reps=2)
        row = {}
        for name, fidelity in (("exact", None),
                               ("shots", ComputeUncompute(sampler=StatevectorSampler(default_shots=1024)))):
            kernel = FidelityQuantumKernel(feature_map=fm, fidelity=fidelity)
            t = time.perf_counter()
            k = kernel.evaluate(x)
            row[name] = time.perf_counter() - t
            if name == "exact":
                row["matrix"] = k.tolist()
        out.append(row)
    json.dump(out, sys.stdout)


def run_qiskit(cases):
    if not os.path.exists(VENV_PY):
        sys.exit("bench/.venv is missing: run bash bench/setup_peers.sh first")
    proc = subprocess.run([VENV_PY, os.path.abspath(__file__), "--worker"], input=json.dumps(cases),
                          capture_output=True, text=True, check=True)
    return json.loads(proc.stdout)


# ---------------------------------------------------------------- our side


def run_ours(x, repeats):
    from pyvelqor_alg.QSVM.ombrel import QuantumKernel_lumisk

    kernel = QuantumKernel_lumisk(n_qbits=x.shape[1])
    times, k = [], None
    for _ in range(repeats):
        t = time.perf_counter()
        k = kernel.evaluate(x)
        times.append(time.perf_counter() - t)
    return statistics.median(times), k


def fmt(s):
    return "%.3f s" % s if s >= 0.01 else "%.2f ms" % (s * 1e3)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--samples", default="25,50,100", help="sample counts, comma separated")
    ap.add_argument("--features", type=int, default=2)
    ap.add_argument("--repeats", type=int, default=5, help="runs of ours per size (median)")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        qiskit_worker()
        return
    sizes = [int(s) for s in args.samples.split(",")]
    data = [samples(n, args.features, seed=n) for n in sizes]
    peers = run_qiskit([{"x": x.tolist()} for x in data])
    print("Kernel matrix, %d features, symmetric (n(n-1)/2 entries, 1024 shots each on our side)\n" % args.features)
    print("| samples | entries | ours | qiskit-ml exact | qiskit-ml 1024 shots | ours / exact | ours / shots "
          "| max |ours - exact| |")
    print("|---|---|---|---|---|---|---|---|")
    for n, x, peer in zip(sizes, data, peers):
        ours, k = run_ours(x, args.repeats)
        diff = float(np.abs(k - np.array(peer["matrix"])).max())
        print("| %d | %d | %s | %s | %s | %.4f | %.4f | %.3f |" % (
            n, n * (n - 1) // 2, fmt(ours), fmt(peer["exact"]), fmt(peer["shots"]),
            ours / peer["exact"], ours / peer["shots"], diff))


if __name__ == "__main__":
    main()

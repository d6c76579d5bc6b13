"""Kernel-matrix time of QuantumKernel_lumisk.evaluate beside qiskit-machine-learning.

Usage (from the repository root, with the module built in build/<dir>):

    PYTHONPATH=build/<wheel tag>/pkg python bench/bench_kernel.py [--samples 25,50,100] [--features 2]
        [--peers statevector|fidelity|both] [--threads 1]

Both sides compute the symmetric kernel matrix of the same random samples with the same
feature map (two repetitions of H, P(2 x_i) and CX-P(2 (pi - x0)(pi - x1))-CX, that is
qiskit's zz_feature_map with reps=2) and repair it to be positive semidefinite. The
qiskit side runs FidelityQuantumKernel in bench/.venv (made by bench/setup_peers.sh) in
two configurations: its default fidelity (ComputeUncompute on its reference sampler,
exact probabilities) and ComputeUncompute on StatevectorSampler with 1024 shots per
entry, the sampling this package does; and FidelityStatevectorKernel, which prepares each
sample's state once, exact and with 1024 shots per entry (--peers picks the kernels).
--threads sets OMP_NUM_THREADS (and the BLAS thread counts) for both sides. Samples travel
to the qiskit side as JSON.

With --replaced-run KEYS (for instance 4,2) it times instead the per-entry path that a
replaced _run_circuit takes: an --replaced-size square matrix of two different sample
sets, every entry's run answered at once with counts of the host's ints over that many
keys, so what is timed is evaluate's own work per entry. --builds PY... runs that under
each interpreter (each with its own build installed) in alternating rounds (bench/builds.py).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

import builds

HERE = os.path.dirname(os.path.abspath(__file__))
VENV_PY = os.path.join(HERE, ".venv", "bin", "python")


def samples(n, features, seed):
    return np.random.default_rng(seed).uniform(-1, 1, (n, features))


# ---------------------------------------------------------------- qiskit side


PEERS = {
    "statevector": (("sv exact", "FidelityStatevectorKernel exact"),
                    ("sv shots", "FidelityStatevectorKernel 1024 shots")),
    "fidelity": (("exact", "FidelityQuantumKernel exact"), ("shots", "FidelityQuantumKernel 1024 shots")),
}


def qiskit_kernels(fm, peers):
    from qiskit.primitives import StatevectorSampler
    from qiskit_machine_learning.kernels import FidelityQuantumKernel, FidelityStatevectorKernel
    from qiskit_machine_learning.state_fidelities import ComputeUncompute

    if peers in ("statevector", "both"):
        yield "sv exact", FidelityStatevectorKernel(feature_map=fm)
        yield "sv shots", FidelityStatevectorKernel(feature_map=fm, shots=1024)
    if peers in ("fidelity", "both"):
        yield "exact", FidelityQuantumKernel(feature_map=fm)
        yield "shots", FidelityQuantumKernel(
            feature_map=fm, fidelity=ComputeUncompute(sampler=StatevectorSampler(default_shots=1024)))


def qiskit_worker(peers):
    from qiskit.circuit.library import zz_feature_map

    out = []
    for case in json.load(sys.stdin):
        x = np.array(case["x"])
        fm = zz_feature_map(x.shape[1], reps=2)
        row = {}
        for name, kernel in qiskit_kernels(fm, peers):
            t = time.perf_counter()
            k = kernel.evaluate(x)
            row[name] = time.perf_counter() - t
            if "exact" in name:
                row["matrix"] = k.tolist()
        out.append(row)
    json.dump(out, sys.stdout)


def run_qiskit(cases, peers):
    if not os.path.exists(VENV_PY):
        sys.exit("bench/.venv is missing: run bash bench/setup_peers.sh first")
    proc = subprocess.run([VENV_PY, os.path.abspath(__file__), "--worker", "--peers", peers],
                          input=json.dumps(cases), capture_output=True, text=True, check=True)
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


def replaced_run(keys, size, repeats):
    """Best time of evaluate(x, y) on size x size entries with _run_circuit replaced, per key count."""
    from pyvelqor_alg.QSVM import ombrel

    x, y = samples(size, 2, seed=1), samples(size, 2, seed=2)
    out = {}
    for k in keys:
        counts = {format(i, "02b"): 1024 // k for i in range(k)}
        ombrel._run_circuit = lambda n, a, b, counts=counts: counts
        kernel = ombrel.QuantumKernel_lumisk(n_qbits=2)
        times = []
        for _ in range(repeats):
            t = time.perf_counter()
            kernel.evaluate(x, y)
            times.append(time.perf_counter() - t)
        out["%dx%d kernel, replaced run, %d keys" % (size, size, k)] = min(times)
    return out


def fmt(s):
    return "%.3f s" % s if s >= 0.01 else "%.2f ms" % (s * 1e3)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--samples", default="25,50,100", help="sample counts, comma separated")
    ap.add_argument("--features", type=int, default=2)
    ap.add_argument("--repeats", type=int, default=5, help="runs of ours per size (median)")
    ap.add_argument("--peers", default="statevector", choices=["statevector", "fidelity", "both"])
    ap.add_argument("--threads", type=int, default=0, help="thread count for both sides (0: all)")
    ap.add_argument("--replaced-run", help="key counts, comma separated: time the replaced-run path only")
    ap.add_argument("--replaced-size", type=int, default=80)
    builds.add_arguments(ap, "with --replaced-run: interpreters to compare")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        qiskit_worker(args.peers)
        return
    if args.replaced_run:
        if args.builds:
            builds.compare(__file__, ["--replaced-run", args.replaced_run, "--replaced-size", str(args.replaced_size),
                               "--repeats", str(args.repeats)], args.builds, args.rounds)
            return
        out = replaced_run([int(k) for k in args.replaced_run.split(",")], args.replaced_size, args.repeats)
        print(json.dumps(out) if args.json else "\n".join("%s: %s" % (k, fmt(v)) for k, v in out.items()))
        return
    if args.threads and os.environ.get("OMP_NUM_THREADS") != str(args.threads):
        # Thread counts are read when NumPy's BLAS and OpenMP start: run again with them set
        # (the peer inherits them).
        env = dict(os.environ)
        for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
            env[var] = str(args.threads)
        os.execve(sys.executable, [sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)
    sizes = [int(s) for s in args.samples.split(",")]
    data = [samples(n, args.features, seed=n) for n in sizes]
    peers = run_qiskit([{"x": x.tolist()} for x in data], args.peers)
    names = [p for key in ("statevector", "fidelity") if args.peers in (key, "both") for p in PEERS[key]]
    print("Kernel matrix, %d features, symmetric (n(n-1)/2 entries, 1024 shots each on our side), threads: %s\n"
          % (args.features, os.environ.get("OMP_NUM_THREADS", "all")))
    print("| samples | entries | ours | " + " | ".join(label for _, label in names) + " | "
          + " | ".join("ours / " + label for _, label in names) + " | max |ours - exact| |")
    print("|" + "---|" * (3 + 2 * len(names) + 1))
    for n, x, peer in zip(sizes, data, peers):
        ours, k = run_ours(x, args.repeats)
        diff = float(np.abs(k - np.array(peer["matrix"])).max())
        print("| %d | %d | %s | " % (n, n * (n - 1) // 2, fmt(ours))
              + " | ".join(fmt(peer[key]) for key, _ in names) + " | "
              + " | ".join("%.3f" % (ours / peer[key]) for key, _ in names) + " | %.3f |" % diff)


if __name__ == "__main__":
    main()

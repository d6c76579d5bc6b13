"""Variational eigensolver (_ardeth_solver) beside numpy.linalg.eigvalsh and qiskit-algorithms' VQE.

Run by hand with the bench environment (it needs the built package on PYTHONPATH):
    PYTHONPATH=build/<wheel tag>/pkg OMP_NUM_THREADS=1 bench/.venv/bin/python bench/bench_ardeth.py
Random symmetric n x n matrices (normal entries, fixed seed) for n = 16 ... 1024, started
from the same random angles. The peer is qiskit-algorithms' VQE with the same ansatz family
(RealAmplitudes: RY layers, CNOT chain between them, as many layers as ours), BFGS, and
adjoint gradients (ReverseEstimatorGradient) on the exact StatevectorEstimator. Errors are
|value - eigvalsh minimum| / |M|_2.
"""
import argparse
import time

import numpy as np


def layers_for(q):
    return max(1, -(-(2 ** q - 1) // q))


def ours(M, theta):
    from pyvelqor_alg.ARDETH._ardeth import _ardeth_solver
    t = time.perf_counter()
    v = float(_ardeth_solver(M, theta))
    return v, time.perf_counter() - t


def peer(M, theta, q, layers):
    from qiskit.circuit.library import real_amplitudes
    from qiskit.primitives import StatevectorEstimator
    from qiskit.quantum_info import Operator, SparsePauliOp
    from qiskit_algorithms import VQE
    from qiskit_algorithms.gradients import ReverseEstimatorGradient
    from qiskit_algorithms.optimizers import SciPyOptimizer

    op = SparsePauliOp.from_operator(Operator(M))
    ansatz = real_amplitudes(q, reps=layers - 1, entanglement="linear")
    vqe = VQE(StatevectorEstimator(), ansatz, SciPyOptimizer("BFGS", options={"gtol": 1e-10, "maxiter": 100000}),
              gradient=ReverseEstimatorGradient(), initial_point=theta)
    t = time.perf_counter()
    r = vqe.compute_minimum_eigenvalue(op)
    return float(np.real(r.eigenvalue)), time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="16,32,64,128,256,512,1024")
    ap.add_argument("--peer-max", type=int, default=64, help="largest n the peer is run for")
    args = ap.parse_args()
    rng = np.random.default_rng(11)
    print("| n | angles | ours | error | eigvalsh | eigvalsh time | VQE (qiskit-algorithms) | VQE error | ours / VQE |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n in (int(s) for s in args.sizes.split(",")):
        q = int(np.log2(n))
        layers = layers_for(q)
        B = rng.normal(size=(n, n))
        M = (B + B.T) / 2
        theta = rng.uniform(-np.pi, np.pi, q * layers)
        t = time.perf_counter()
        w = np.linalg.eigvalsh(M)
        t_eig = time.perf_counter() - t
        norm = max(abs(w[0]), abs(w[-1]))
        v, t_ours = ours(M, theta)
        cells = [str(n), str(len(theta)), f"{t_ours:.3g} s", f"{abs(v - w[0]) / norm:.1e}", f"{w[0]:.6f}",
                 f"{t_eig * 1e3:.2f} ms"]
        if n <= args.peer_max:
            pv, t_peer = peer(M, theta, q, layers)
            cells += [f"{t_peer:.3g} s", f"{abs(pv - w[0]) / norm:.1e}", f"{t_ours / t_peer:.1e}"]
        else:
            cells += ["not run", "", ""]
        print("| " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()

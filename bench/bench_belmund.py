"""Restarted Krylov solver (_belmund) beside scipy.sparse.linalg.gmres and numpy.linalg.solve.

Run by hand with the bench environment (it needs the built package on PYTHONPATH):
    PYTHONPATH=build/<wheel tag>/pkg OMP_NUM_THREADS=1 bench/.venv/bin/python bench/bench_belmund.py
Dense systems of n = 100 ... 2000 with condition number 1e4 and sparse 2-D Poisson systems
of 10^4 ... 10^5 unknowns; GMRES gets restart = maxdim and the same relative tolerance.
Times are medians over alternating repetitions; residuals are |b - A x| / |b|.
"""
import argparse
import statistics
import time

import numpy as np
import scipy
import scipy.sparse as sp
import scipy.sparse.linalg as spla

from pyvelqor_alg.Belmund._belmund import _iter_sparse_mixed_subspace_solver as ours


def dense_system(n, cond, rng):
    """Symmetric positive definite, eigenvalues spread geometrically over [1, cond]."""
    u, _ = np.linalg.qr(rng.normal(size=(n, n)))
    A = (u * np.geomspace(1.0, cond, n)) @ u.T
    return (A + A.T) / 2, rng.normal(size=n)


def poisson(side):
    T = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(side, side))
    I = sp.identity(side)
    return (sp.kron(I, T) + sp.kron(T, I)).tocsr()


def gmres(A, b, m, tol):
    kw = {"rtol": tol} if tuple(int(p) for p in scipy.__version__.split(".")[:2]) >= (1, 12) else {"tol": tol}
    x, info = spla.gmres(A, b, restart=m, maxiter=100000, atol=0.0, **kw)
    return x


def timed(fn, reps):
    times, out = [], None
    for _ in range(reps):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times), out


def resid(A, x, b):
    return float(np.linalg.norm(b - A @ np.asarray(x)) / np.linalg.norm(b))


def row(label, A, b, m, tol, reps, dense):
    runs = {"ours": lambda: ours(A, b, m, tol), "gmres": lambda: gmres(A, b, m, tol)}
    if dense:
        runs["numpy.solve"] = lambda: np.linalg.solve(A, b)
    res = {k: [] for k in runs}
    outs = {}
    for _ in range(reps):  # alternate the solvers so machine noise hits each alike
        for k, fn in runs.items():
            t, outs[k] = timed(fn, 1)
            res[k].append(t)
    med = {k: statistics.median(v) for k, v in res.items()}
    cells = [label, str(m), f"{tol:g}"]
    for k in runs:
        cells += [f"{med[k] * 1e3:.1f} ms", f"{resid(A, outs[k], b):.1e}"]
    if not dense:
        cells += ["", ""]
    cells.append(f"{med['ours'] / med['gmres']:.2f}")
    print("| " + " | ".join(cells) + " |", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--maxdim", type=int, default=30)
    ap.add_argument("--tol", type=float, default=1e-8)
    args = ap.parse_args()
    rng = np.random.default_rng(5)
    print("| system | maxdim | tol | ours | residual | gmres | residual | numpy.solve | residual | ours / gmres |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for n in (100, 200, 500, 1000, 1024, 2000):
        A, b = dense_system(n, 1e4, rng)
        row(f"dense n={n}", A, b, args.maxdim, args.tol, args.reps, True)
    for side in (100, 200, 317):
        A = poisson(side)
        b = rng.normal(size=A.shape[0])
        row(f"Poisson {side}x{side} ({side * side} unknowns)", A, b, args.maxdim, args.tol,
            max(1, args.reps // 2), False)


if __name__ == "__main__":
    main()

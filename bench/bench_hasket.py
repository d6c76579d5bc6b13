"""Exhaustive search of QuadraticBinary (hasketbytraversal) over tables of each number
type: a random table of small integers, cast to the type.

Run by hand (never from the tests):

    PYTHONPATH=build/<wheel tag>/pkg python bench/bench_hasket.py [--n 16 22] [--types int64 int32 float32]
        [--reps 3] [--limit 60]

A type whose search would take longer than --limit seconds (estimated from a run at
n = 12) is reported as that estimate, marked "~", instead of being run.
"""
import argparse
import statistics
import time
from decimal import Decimal
from fractions import Fraction

import numpy as np
import sympy as sp

from pyvelqor_alg.ZIzivedi.hasket import QuadraticBinary

TYPES = {
    "int64": np.int64, "int32": np.int32, "int16": np.int16, "int8": np.int8, "uint8": np.uint8,
    "uint64": np.uint64, "bool": np.bool_, "float64": np.float64, "float32": np.float32,
    "int": int, "float": float, "Fraction": Fraction, "Decimal": Decimal, "float16": np.float16,
    "longdouble": np.longdouble, "int past 2**53": lambda v: v * 2 ** 53 + 1, "sympy": sp.Integer,
}


def table(n, kind, seed=3):
    """quadratic, linear and constant of n variables: integers in [-4, 4] ([0, 1] for bool,
    [0, 4] for unsigned types), as arrays of the NumPy type or lists of the host's."""
    rng = np.random.default_rng(seed)
    lo = 0 if kind in ("bool", "uint8", "uint64") else -4
    hi = 1 if kind == "bool" else 4
    quad = rng.integers(lo, hi + 1, (n, n))
    lin = rng.integers(lo, hi + 1, n)
    t = TYPES[kind]
    if isinstance(t, type) and issubclass(t, np.generic):
        return {"quadratic": quad.astype(t), "linear": lin.astype(t), "constant": t(1)}
    return {"quadratic": [[t(int(v)) for v in row] for row in quad], "linear": [t(int(v)) for v in lin],
            "constant": t(1)}


def seconds(n, kind, reps):
    q = QuadraticBinary(table(n, kind))
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        q.hasketbytraversal()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, nargs="+", default=[16, 22])
    ap.add_argument("--types", nargs="+", default=["int64", "int32", "float32"], choices=sorted(TYPES))
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--limit", type=float, default=60.0)
    a = ap.parse_args()
    print("| type | " + " | ".join("n = %d" % n for n in a.n) + " |")
    print("|---|" + "---|" * len(a.n))
    for kind in a.types:
        probe = seconds(12, kind, 1)
        cells = []
        for n in a.n:
            estimate = probe * 2.0 ** (n - 12) * (n / 12.0) ** 2
            if estimate > a.limit:
                cells.append("~%.3g s" % estimate)
            else:
                cells.append("%.3g s" % seconds(n, kind, a.reps if estimate * a.reps < a.limit else 1))
        print("| %s | %s |" % (kind, " | ".join(cells)))


if __name__ == "__main__":
    main()

"""Call time of the SDK's per-value number readers: Pauli weights (one term, and a dict
of 400 terms) and gate angles, given as the host's float and as other numbers (NumPy
scalars, Fraction, SymPy), each beside the float case of the same run.

Run by hand (never from the tests):

    python bench/bench_weights.py [--reps 7] [--number 20000]
    python bench/bench_weights.py --builds PY_BEFORE PY_AFTER [--rounds 3]

The first form prints each case's time and its ratio to the float case above it; the
second runs the cases under each interpreter (each with its own build installed) in
alternating rounds and prints the best of each.
"""
import argparse
import timeit
from fractions import Fraction

import numpy as np

import builds

WEIGHTS = {
    "float": 0.25,
    "numpy.float64": np.float64(0.25),
    "numpy.float32": np.float32(0.25),
    "numpy.float16": np.float16(0.25),
    "numpy.int64": np.int64(1),
    "numpy.int32": np.int32(1),
    "numpy.complex64": np.complex64(0.25),
    "Fraction": Fraction(1, 4),
}


def cases():
    import sympy
    import pyvelqor as vr

    weights = dict(WEIGHTS, **{"sympy.Rational": sympy.Rational(1, 4), "sympy.Float": sympy.Float(0.25)})
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(1)[0]
    terms = ["Z%d Z%d" % (i, i + 1) for i in range(400)]
    out = {}
    for name, w in weights.items():
        out["PauliOperator('Z0 Z1', %s)" % name] = (lambda w=w: vr.PauliOperator("Z0 Z1", w), 1)
    for name, w in weights.items():
        d = dict.fromkeys(terms, w)
        out["PauliOperator(dict of 400 %s)" % name] = (lambda d=d: vr.PauliOperator(d), 100)
    for name, w in weights.items():
        if "complex" not in name:
            out["RX(q, %s)" % name] = (lambda w=w: vr.RX(q, w), 1)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int, default=7, help="repeats per case (best taken)")
    ap.add_argument("--number", type=int, default=20000, help="calls per repeat (a dict case: number / 100)")
    builds.add_arguments(ap)
    a = ap.parse_args()

    def times():
        out = {}
        for name, (f, cost) in cases().items():
            number = max(1, a.number // cost)
            out[name] = min(timeit.repeat(f, number=number, repeat=a.reps)) / number
        return out

    if a.builds or a.json:
        builds.run(__file__, a, ["--reps", str(a.reps), "--number", str(a.number)], times)
        return
    base = None
    for name, t in times().items():
        if "float)" in name:
            base = t
        print("%-44s %-10s %.2fx" % (name, builds.fmt(t), t / base))


if __name__ == "__main__":
    main()

"""Call time of the number readers of the bindings: Pauli weights (one term, and a dict of
400 terms) and gate angles, given as the host's float and as other numbers (NumPy scalars,
Fraction, SymPy), each beside the float case of the same run; and a call that reads two
small real arrays (a 2 x 2 system solved by _belmund).

Run by hand (never from the tests):

    python bench/bench_readers.py [--reps 7] [--number 20000]
    python bench/bench_readers.py --builds PY_BEFORE PY_AFTER [--rounds 3]
    python bench/bench_readers.py --instructions [--calls 2000] [--jobs 4] [--builds PY ...]

The first form prints each case's time and, for the number cases, its ratio to the float
case above it; the second runs the cases under each interpreter (each with its own build
installed) in alternating rounds and prints the best of each; the third counts the
instructions of one call under callgrind (valgrind must be installed), which do not depend
on the machine's load (a dict case makes --calls / 100 calls).
"""
import argparse
import timeit
from fractions import Fraction

import numpy as np
import sympy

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
    "sympy.Rational": sympy.Rational(1, 4),
    "sympy.Float": sympy.Float(0.25),
}


def cases():
    import pyvelqor as vr
    from pyvelqor_alg.Belmund import _belmund

    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(1)[0]
    terms = ["Z%d Z%d" % (i, i + 1) for i in range(400)]
    out = {}
    for name, w in WEIGHTS.items():
        out["PauliOperator('Z0 Z1', %s)" % name] = (lambda w=w: vr.PauliOperator("Z0 Z1", w), 1)
    for name, w in WEIGHTS.items():
        d = dict.fromkeys(terms, w)
        out["PauliOperator(dict of 400 %s)" % name] = (lambda d=d: vr.PauliOperator(d), 100)
    for name, w in WEIGHTS.items():
        if "complex" not in name:
            out["RX(q, %s)" % name] = (lambda w=w: vr.RX(q, w), 1)
    A, b = np.array([[2.0, 0.0], [0.0, 3.0]]), [1.0, 1.0]
    out["real arrays: 2 x 2 system (_belmund)"] = (
        lambda: _belmund._iter_sparse_mixed_subspace_solver(A, b, 2, 1e-10), 10)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int, default=7, help="repeats per case (best taken)")
    ap.add_argument("--number", type=int, default=20000, help="calls per repeat (a dict case: number / 100)")
    builds.add_arguments(ap)
    builds.add_instruction_arguments(ap, calls=2000)
    a = ap.parse_args()
    if builds.count_instructions(__file__, a, lambda name: cases()[name][0],
                                 lambda: {name: max(1, a.calls // cost) for name, (_, cost) in cases().items()}):
        return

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
        number_case = name.startswith(("PauliOperator", "RX"))
        if number_case and "float)" in name:
            base = t
        print("%-44s %-10s %s" % (name, builds.fmt(t), "%.2fx" % (t / base) if number_case else ""))


if __name__ == "__main__":
    main()

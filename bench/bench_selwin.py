"""Call time of selwin's iteration formulas iter_num and iter_analysis.

Run by hand (never from the tests):

    PYTHONPATH=build/<wheel tag>/pkg python bench/bench_selwin.py [--reps 5] [--number 20000]
    python bench/bench_selwin.py --builds PY_BEFORE PY_AFTER [--rounds 3]

The second form runs the cases under each interpreter (each with its own build installed)
in alternating rounds and prints the best of each. "loop of 234" is iter_num over
q = 1 .. 26 and sol_num = 1 .. 9, timed as a whole.
"""
import argparse
import timeit

import numpy as np

import builds


def cases():
    from pyvelqor_alg.ZIzivedi import selwin

    def loop():
        for q in range(1, 27):
            for m in range(1, 10):
                selwin.iter_num(q, m)

    return {
        "iter_num(10, 1)": lambda: selwin.iter_num(10, 1),
        "iter_num(numpy.int64(40), 3)": lambda: selwin.iter_num(np.int64(40), 3),
        "iter_analysis(10, 1, 3)": lambda: selwin.iter_analysis(10, 1, 3),
        "iter_analysis(numpy.int64(40), 3, 5)": lambda: selwin.iter_analysis(np.int64(40), 3, 5),
        "loop of 234 iter_num calls": loop,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int, default=5, help="repeats per case (best taken)")
    ap.add_argument("--number", type=int, default=20000, help="calls per repeat (the loop: number / 234)")
    builds.add_arguments(ap)
    a = ap.parse_args()

    def times():
        out = {}
        for name, f in cases().items():
            number = max(1, a.number // 234) if name.startswith("loop") else a.number
            out[name] = min(timeit.repeat(f, number=number, repeat=a.reps)) / number
        return out

    builds.run(__file__, a, ["--reps", str(a.reps), "--number", str(a.number)], times)


if __name__ == "__main__":
    main()

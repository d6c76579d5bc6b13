"""Call time of selwin's iteration formulas iter_num and iter_analysis.

Run by hand (never from the tests):

    PYTHONPATH=build/<dir>/pkg python bench/bench_selwin.py [--reps 5] [--number 20000]
    python bench/bench_selwin.py --builds PY_BEFORE PY_AFTER [--rounds 3]

The second form runs the cases under each interpreter (each with its own build installed)
in alternating rounds and prints the best of each. "loop of 234" is iter_num over
q = 1 .. 26 and sol_num = 1 .. 9, timed as a whole.
"""
import argparse
import json
import os
import sys
import timeit

import numpy as np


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
    ap.add_argument("--builds", nargs="+", help="interpreters to compare")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.builds:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from builds import compare

        compare(__file__, ["--reps", str(a.reps), "--number", str(a.number)], a.builds, a.rounds)
        return
    out = {}
    for name, f in cases().items():
        number = max(1, a.number // 234) if name.startswith("loop") else a.number
        out[name] = min(timeit.repeat(f, number=number, repeat=a.reps)) / number
    if a.json:
        print(json.dumps(out))
        return
    for name, t in out.items():
        print("%-40s %8.2f µs" % (name, t * 1e6))


if __name__ == "__main__":
    main()

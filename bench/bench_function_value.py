"""Call time of QuadraticBinary.function_value and of the exhaustive search at small n.

Run by hand (never from the tests):

    PYTHONPATH=build/<wheel tag>/pkg python bench/bench_function_value.py [--reps 7] [--number 2000]
    python bench/bench_function_value.py --builds PY_BEFORE PY_AFTER [--rounds 3]
    python bench/bench_function_value.py --instructions [--calls 3000] [--jobs 4] [--builds PY ...]

The second form runs the cases under each interpreter (each with its own build installed)
in alternating rounds and prints the best of each. The third counts the instructions of one
call under callgrind (valgrind must be installed): a process making --calls calls less one
making none, divided by --calls, so the count does not depend on the machine's load.

Tables are random integers in [-4, 4] (seed 3) as lists of the host's ints or as NumPy
arrays; "int8 wraps" is an int8 table in [-100, 100] whose sums wrap, worked exactly.
"""
import argparse
import timeit

import numpy as np

import builds


def table(n, kind):
    rng = np.random.default_rng(3)
    if kind == "int8 wraps":
        return {"quadratic": rng.integers(-100, 101, (n, n)).astype(np.int8),
                "linear": rng.integers(-100, 101, n).astype(np.int8), "constant": 0.5}
    quad, lin = rng.integers(-4, 5, (n, n)), rng.integers(-4, 5, n)
    if kind == "host ints":
        return {"quadratic": quad.tolist(), "linear": lin.tolist(), "constant": 1}
    t = getattr(np, kind)
    return {"quadratic": quad.astype(t), "linear": lin.astype(t), "constant": t(1)}


CASES = {  # name: (what, n, table kind)
    "function_value n=16, host ints": ("value", 16, "host ints"),
    "function_value n=16, int32 arrays": ("value", 16, "int32"),
    "function_value n=16, float64 arrays": ("value", 16, "float64"),
    "function_value n=12, int8 wraps": ("value", 12, "int8 wraps"),
    "search n=2, host ints": ("search", 2, "host ints"),
    "search n=2, int64 arrays": ("search", 2, "int64"),
    "search n=4, host ints": ("search", 4, "host ints"),
    "search n=4, int64 arrays": ("search", 4, "int64"),
    "search n=4, complex128 arrays": ("search", 4, "complex128"),
}


def call(name):
    from pyvelqor_alg.ZIzivedi.hasket import QuadraticBinary

    what, n, kind = CASES[name]
    q = QuadraticBinary(table(n, kind))
    if what == "search":
        return q.hasketbytraversal
    x = [1, 0] * (n // 2)
    f = q.function_value
    return lambda: f(x)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int, default=7, help="repeats per case (best taken)")
    ap.add_argument("--number", type=int, default=2000, help="calls per repeat")
    builds.add_arguments(ap)
    builds.add_instruction_arguments(ap, calls=3000)
    a = ap.parse_args()
    if builds.count_instructions(__file__, a, call, lambda: dict.fromkeys(CASES, a.calls)):
        return
    builds.run(__file__, a, ["--reps", str(a.reps), "--number", str(a.number)],
               lambda: {name: min(timeit.repeat(call(name), number=a.number, repeat=a.reps)) / a.number
                        for name in CASES})


if __name__ == "__main__":
    main()

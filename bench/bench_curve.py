"""Elliptic-curve point doubling and addition on quantum registers (tarvish, morrant) beside
a classical point-arithmetic loop in Python, and the extended Euclid of cadrel beside
Python's own integers.

Run from a build tree: PYTHONPATH=build/<wheel tag>/pkg python bench/bench_curve.py [--reps 5] [--egcd-bits ...]
Prints one row per case: the median time of our call and of the classical peer.
"""
import argparse
import contextlib
import io
import random
import statistics
import time


def add_points(p, a, P, Q):
    """P + Q on y^2 = x^3 + a x + b over F_p, (0, 0) standing for the point at infinity."""
    (x1, y1), (x2, y2) = P, Q
    if y1 == 0:
        return Q
    if y2 == 0:
        return P
    if x1 == x2 and (y1 + y2) % p == 0:
        return (0, 0)
    if P == Q:
        s = (3 * x1 * x1 + a) * pow(2 * y1, -1, p) % p
    else:
        s = (y1 - y2) * pow(x1 - x2, -1, p) % p
    x3 = (s * s - x1 - x2) % p
    return (x3, (s * (x1 - x3) - y1) % p)


def timed(fn, reps):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--egcd-bits", type=int, nargs="*", default=[16384, 65536])
    args = ap.parse_args()
    from pyvelqor_alg.QDornel import cadrel, morrant, tarvish

    quiet = contextlib.redirect_stdout(io.StringIO())
    cases = [("tarvish", 67, 2, 3, (2, 1), None), ("tarvish", 509, 2, 3, (0, 1), None),
             ("morrant", 509, 2, 3, (0, 1), (1, 2)), ("morrant", 521, 2, 3, (0, 1), (1, 2))]
    print(f"{'call':<34} {'ours s':>10} {'classical s':>12}")
    for name, p, a, b, P, Q in cases:
        if name == "tarvish":
            ours = lambda: tarvish.tarvish(p, a, b, list(P))
            peer = lambda: add_points(p, a, P, P)
            label = f"tarvish({p}, {a}, {b}, {list(P)})"
        else:
            ours = lambda: morrant.morrant(p, a, b, list(P), list(Q))
            peer = lambda: add_points(p, a, P, Q)
            label = f"morrant({p}, {a}, {b}, {list(P)}, {list(Q)})"
        try:
            with quiet:
                t = timed(ours, args.reps)
            ours_s = f"{t:.4f}"
        except MemoryError:
            ours_s = "MemoryError"
        print(f"{label:<34} {ours_s:>10} {timed(peer, args.reps):>12.2e}")
    rnd = random.Random(1)
    for bits in args.egcd_bits:
        x, y = rnd.getrandbits(bits), rnd.getrandbits(bits) | 1
        t = timed(lambda: cadrel.egcd(x, y), max(1, args.reps // 2))
        peer = timed(lambda: pow(x, -1, y) if __import__("math").gcd(x, y) == 1 else None, args.reps)
        print(f"{'egcd, ' + str(bits) + ' bits':<34} {t:>10.4f} {peer:>12.2e}")


if __name__ == "__main__":
    main()

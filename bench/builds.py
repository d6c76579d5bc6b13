"""Runs a bench script under several interpreters (each with its own build installed) in
alternating rounds and prints the best time of each case per build, with the ratio of
each build to the first.

A script that uses it times its cases itself when called with --json (printing a JSON
object, case name -> seconds) and hands --builds to `compare`; one that counts instructions
adds `add_instruction_arguments` and hands its cases to `count_instructions`.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def compare(script, args, pythons, rounds):
    best = [{} for _ in pythons]
    order = []
    # Run outside the source tree, so each interpreter imports its installed package.
    with tempfile.TemporaryDirectory() as cwd:
        for _ in range(rounds):
            for k, py in enumerate(pythons):
                out = subprocess.run([py, os.path.abspath(script), *args, "--json"], cwd=cwd, check=True,
                                     capture_output=True, text=True).stdout
                for name, t in json.loads(out).items():
                    if name not in order:
                        order.append(name)
                    best[k][name] = min(t, best[k].get(name, t))
    head = "| case | " + " | ".join(pythons) + " | " + " | ".join("%s / first" % p for p in pythons[1:]) + " |"
    print(head)
    print("|" + "---|" * (1 + 2 * len(pythons) - 1))
    for name in order:
        times = [b[name] for b in best]
        print("| %s | " % name + " | ".join(fmt(t) for t in times) + " | "
              + " | ".join("%.2f" % (t / times[0]) for t in times[1:]) + " |")


def fmt(s):
    if s >= 1:
        return "%.3f s" % s
    if s >= 1e-3:
        return "%.2f ms" % (s * 1e3)
    return "%.2f µs" % (s * 1e6)


def add_arguments(ap, what="interpreters to compare"):
    """The options of a script that compares builds: --builds, --rounds and the children's --json."""
    ap.add_argument("--builds", nargs="+", help=what)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--json", action="store_true", help=argparse.SUPPRESS)


def run(script, args, forwarded, cases):
    """With --builds, compares the builds on `script` called with `forwarded`; else times
    `cases()` (case name -> seconds) here and prints it, as JSON for a comparing parent."""
    if args.builds:
        compare(script, forwarded, args.builds, args.rounds)
        return
    out = cases()
    if args.json:
        print(json.dumps(out))
        return
    for name, t in out.items():
        print("%-44s %s" % (name, fmt(t)))


def instructions(py, script, name, calls):
    """Instructions of one call of case `name` under callgrind: a process making `calls` calls
    less one making none, divided by `calls`, so the count does not depend on the load."""
    counts = []
    for c in (calls, 0):
        with tempfile.TemporaryDirectory() as cwd:
            out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", py,
                                  os.path.abspath(script), "--child", name, "--calls", str(c)], cwd=cwd,
                                 env=dict(os.environ, PYTHONHASHSEED="0", OMP_NUM_THREADS="1",
                                          OPENBLAS_NUM_THREADS="1"),  # no pool threads spinning
                                 capture_output=True, text=True).stderr
        counts.append(int(next(line for line in out.splitlines() if "Collected" in line).split()[-1]))
    return (counts[0] - counts[1]) / calls


def add_instruction_arguments(ap, calls):
    """The options of a script that counts instructions: --instructions, --calls, --jobs and
    the counted children's --child."""
    ap.add_argument("--instructions", action="store_true", help="count instructions under callgrind")
    ap.add_argument("--calls", type=int, default=calls)
    ap.add_argument("--jobs", type=int, default=4, help="processes counted at once")
    ap.add_argument("--child", help=argparse.SUPPRESS)


def count_instructions(script, args, make, calls):
    """With --child NAME, the body of one counted process: --calls calls of make(NAME), the
    collector off. With --instructions, prints the table of calls() (case name -> calls to
    count) under each of --builds, or this interpreter. Returns whether it did either."""
    if args.child:
        import gc

        f = make(args.child)
        gc.disable()
        for _ in range(args.calls):
            f()
        return True
    if args.instructions:
        instruction_table(script, args.builds or [sys.executable], calls(), args.jobs)
        return True
    return False


def instruction_table(script, pythons, calls, jobs):
    """Prints the instructions of one call of each case (name -> calls to count) under each
    interpreter, a case a row."""
    with ThreadPoolExecutor(jobs) as pool:
        counts = {(py, name): pool.submit(instructions, py, script, name, n)
                  for name, n in calls.items() for py in pythons}
        print("| case | " + " | ".join(pythons) + " |")
        print("|---|" + "---|" * len(pythons))
        for name in calls:
            print("| %s | " % name + " | ".join("{:,.0f}".format(counts[py, name].result()) for py in pythons)
                  + " |")

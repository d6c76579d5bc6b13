"""Instructions per run of the engine's circuit families, counted by callgrind.

Run by hand (never from the tests), with the build to measure on the path:

    python bench/engine_instructions.py [--sizes 14,18] [--runs 3] [--families qaoa,adder]
    python bench/engine_instructions.py --families small --runs 100

Counts do not depend on the machine's load, so two builds can be compared on a busy
machine: run the script once with each build's Python and compare the columns. Each
figure is (instructions of a process that builds the circuit and runs it `runs` times
- those of one that only builds it) / runs, through `prob_run_dict` on one qubit, with
one thread, hash seed 0 (valgrind has no AVX-512: the AVX2 forms are counted). The
small call is a whole Python call on 4 qubits: its fixed costs (arguments, the GIL's
release and retake, the result dict) weigh as much as its gates.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

FAMILIES = {
    "controlled phases": lambda be, n: be.phases_spec(n),
    "approximate optimization, p=1": lambda be, n: be.qaoa_spec(n, 1),
    "Toffoli adder": lambda be, n: be.adder_spec(n),
    "bricks, depth 20": lambda be, n: be.bricks_spec(n, 20),
    "layered random, depth 20": lambda be, n: be.random_spec(n, 20),
    "dense 2q layers": lambda be, n: be.dense2_spec(n, 10),
    "far pairs": lambda be, n: be.far_pairs_spec(n),
    "QFT": lambda be, n: be.qft_spec(n),
}


def small_gate_by_gate(be):
    """prob_run_dict of every qubit of 4 after 20 random layers, gate by gate."""
    import pyvelqor as vr
    m, run = be.small_state_run(vr, 4, 20)
    m._set_engine_options(fusion=False)
    return run


# Whole calls of a fixed size, counted at that size only.
CALLS = {"small state, gate by gate (4 qubits, depth 20, every qubit)": small_gate_by_gate}


def worker(family, n, runs):
    import bench_engine as be
    if family in CALLS:
        run = CALLS[family](be)
    else:
        ours = be.Ours()
        obj = ours.build(n, FAMILIES[family](be, n))
        run = lambda: ours.run(obj)  # noqa: E731
    for _ in range(runs):
        run()


def count(family, n, runs):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "cg.out")
        env = dict(os.environ, OMP_NUM_THREADS="1", PYTHONHASHSEED="0")
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, sys.executable,
                            os.path.abspath(__file__), "--worker", family, str(n), str(runs)],
                           env=env, capture_output=True, text=True, check=True)
        return int(re.search(r"Collected : (\d+)", r.stderr).group(1))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--worker", nargs=3, help=argparse.SUPPRESS)
    ap.add_argument("--sizes", default="14,18")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--families", default="", help="comma-separated prefixes of family names (default all)")
    args = ap.parse_args()
    if args.worker:
        worker(args.worker[0], int(args.worker[1]), int(args.worker[2]))
        return
    wanted = [f.strip() for f in args.families.split(",") if f.strip()]
    print("| circuit | n | instructions per run |\n|---|---|---|")
    for family in [*FAMILIES, *CALLS]:
        if wanted and not any(family.startswith(w) for w in wanted):
            continue
        for n in ([4] if family in CALLS else (int(s) for s in args.sizes.split(","))):
            per_run = (count(family, n, args.runs) - count(family, n, 0)) / args.runs
            shown = "{:,.0f}".format(per_run) if family in CALLS else "%.3f M" % (per_run / 1e6)
            print("| %s | %d | %s |" % (family, n, shown), flush=True)


if __name__ == "__main__":
    main()

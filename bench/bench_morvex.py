"""Association-rules mining on a square transaction table: one search step and a
whole run(), with the relabelling of plain X and SWAP gates on and off.

Run by hand (never from the tests), one thread:

    OMP_NUM_THREADS=1 PYTHONPATH=build/<wheel tag>/pkg python bench/bench_morvex.py [--size 12] [--reps 3]
        [--no-full-off]

A step is timed as a search with one step (_iter_number = 1) minus a search with
none; the whole run() with the relabelling off is estimated from the step time
unless asked for (it takes minutes at size 12).
"""
import argparse
import random
import statistics
import time

from pyvelqor_alg.MORVEX import morvex


def table(size, seed=7):
    """size transactions over size items, each item held with probability 0.4 (each row non-empty)."""
    rng = random.Random(seed)
    items = ["i%02d" % k for k in range(size)]
    rows = []
    for t in range(size):
        row = [x for x in items if rng.random() < 0.4] or [items[t]]
        rows.append(row)
    rows[0] = list(items)  # every item is held somewhere
    return rows


class Timed(morvex.QuantumAssociationRulesMining):
    """The miner with its machine's engine options set at run()."""

    relabel = True

    def _iter_cir(self, qlist, clist, position, locating_number, steps, show, file_name, machine_type):
        self.machine._set_engine_options(relabel=self.relabel)
        return super()._iter_cir(qlist, clist, position, locating_number, steps, show, file_name, machine_type)


def search_seconds(miner, steps, reps):
    qlist = miner.machine.qAlloc_many(miner.number_qubits)
    clist = miner.machine.cAlloc_many(miner.number_qubits)
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        miner._iter_cir(qlist, clist, 0, 1, steps, None, "", "CPU")
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=12)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--full-off", action="store_true", help="also time run() with the relabelling off")
    a = ap.parse_args()
    data = table(a.size)
    m = Timed(data, 0.2, 0.3)
    m.machine = morvex.vr.CPUQVM()
    m.machine.init_qvm()
    steps = m._iter_number()
    print("table %dx%d: %d qubits, %d steps per search, %d gates per step" % (
        a.size, a.size, m.number_qubits, steps, len(m._gk_cir(m.machine.qAlloc_many(m.number_qubits), 0, 1).operations())))
    per_step = {}
    for relabel in (False, True):
        m.relabel = relabel
        one = search_seconds(m, 1, a.reps)
        none = search_seconds(m, 0, a.reps)
        per_step[relabel] = one - none
        print("relabel %-5s: one step %.4f s (search of 0 steps %.4f s)" % (relabel, one - none, none))
    for relabel in ((False, True) if a.full_off else (True,)):
        m.relabel = relabel
        t0 = time.perf_counter()
        rules = m.run()
        print("relabel %-5s: run() %.2f s, %d rules" % (relabel, time.perf_counter() - t0, len(rules)))
    print("run() with the relabelling off, estimated from the step: %.0f s" % (per_step[False] * steps * a.size))


if __name__ == "__main__":
    main()

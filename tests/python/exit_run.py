"""Ends a child interpreter while daemon threads loop over long calls of the package."""
import os
import subprocess
import sys
import textwrap

# Each family: the setup, then the call the daemon thread repeats.
FAMILIES = {
    "engine run": ("""
        import pyvelqor as vr
        m = vr.CPUQVM(); m.init_qvm()
        q = m.qAlloc_many(18)
        p = vr.QProg()
        for layer in range(6):
            for i, x in enumerate(q):
                p << vr.RY(x, 0.1 * (i + layer + 1))
            for a, b in zip(q, q[1:]):
                p << vr.CNOT(a, b)
    """, "m.prob_run_dict(p, q[:3])"),
    "shot sampling": ("""
        import pyvelqor as vr
        m = vr.CPUQVM(); m.init_qvm()
        q = m.qAlloc_many(12); c = m.cAlloc_many(12)
        p = vr.QProg()
        for x in q:
            p << vr.H(x)
        p << vr.measure_all(q, c)
    """, "m.run_with_configuration(p, c, 200000)"),
    "mid-circuit shots": ("""
        import pyvelqor as vr
        m = vr.CPUQVM(); m.init_qvm()
        q = m.qAlloc_many(6); c = m.cAlloc_many(6)
        p = vr.QProg()
        for x in q:
            p << vr.H(x)
        p << vr.Measure(q[0], c[0]) << vr.CNOT(q[0], q[1]) << vr.measure_all(q, c)
    """, "m.run_with_configuration(p, c, 20000)"),
    "CASTREL.run": ("""
        import sympy as sp
        from pyvelqor_alg.CASTREL import castrel
        x = sp.symbols("x0:6")
        f = 2 * x[0] * x[1] + 3 * x[2] - x[3] * x[4] + x[5] - 1
    """, 'castrel.CASTREL(f).run(layer=2, optimizer="COBYLA", optimizer_option={"options": {"maxiter": 30}})'),
    "hollin_minimize": ("""
        from pyvelqor_alg.CASTREL import hollin
        def bowl(x):
            return sum((v - 0.3) ** 2 for v in x)
    """, "hollin.hollin_minimize(bowl, [0.0, 0.0, 0.0], maxiter=300)"),
    "HASKET_GAS_trevane.run": ("""
        import sympy as sp
        from pyvelqor_alg.ZIzivedi import hasket
        x0, x1, x2 = sp.symbols("x0 x1 x2")
        f = -0.5 * x0 * x1 - 0.7 * x0 * x1 + 0.9 * x1 * x2 + 1.3 * x0 - x1 - 0.5 * x2
    """, "hasket.HASKET_GAS_trevane(f).run()"),
    "HASKET_CASTREL.run": ("""
        import sympy as sp
        from pyvelqor_alg.ZIzivedi import hasket
        x0, x1, x2 = sp.symbols("x0 x1 x2")
        f = -0.5 * x0 * x1 - 0.7 * x0 * x1 + 0.9 * x1 * x2 + 1.3 * x0 - x1 - 0.5 * x2
    """, "hasket.HASKET_CASTREL(f).run(2)"),
    "SelwinAdaptiveSearch.run": ("""
        from pyvelqor_alg.ZIzivedi import selwin
    """, "selwin.SelwinAdaptiveSearch(0, 6).run(continue_times=4, n_value_function=lambda t: 0, "
         "value_function=lambda k: -int(k, 2))"),
    "DUNMIR.run": ("""
        import pyvelqor as vr
        from pyvelqor_alg.ZIzivedi import dunmir
        d = dunmir.DUNMIR(lambda q: vr.RY(q[0], .7), 1, [0], .005, "1")
    """, "d.run()"),
    "IDUNMIR.run": ("""
        import pyvelqor as vr
        from pyvelqor_alg.ZIzivedi import dunmir
        d = dunmir.IDUNMIR(lambda q: vr.RY(q[0], 1.0), 1)
    """, "d.run()"),
    "kernel": ("""
        import numpy as np
        from pyvelqor_alg.QSVM.ombrel import QuantumKernel_lumisk
        x = np.random.RandomState(0).uniform(-1, 1, (12, 3))
    """, "QuantumKernel_lumisk(n_qbits=3).evaluate(x)"),
    "_ardeth": ("""
        import numpy as np
        from pyvelqor_alg.ARDETH import _ardeth
        a = np.random.RandomState(1).normal(size=(16, 16)); a = a + a.T
        para = np.random.RandomState(2).uniform(0, 6, 64)
    """, "_ardeth._ardeth_solver(a, para)"),
    "_belmund": ("""
        import numpy as np
        from pyvelqor_alg.Belmund import _belmund
        A = np.diag(np.arange(1.0, 301.0)) + 0.01
        b = np.ones(300)
    """, "_belmund._iter_sparse_mixed_subspace_solver(A, b, 5, 1e-12)"),
    "mining": ("""
        from pyvelqor_alg.MORVEX import morvex
        data = [["a", "b"], ["b", "c"], ["a", "c"], ["b"], ["a", "b", "c"]]
    """, "morvex.QuantumAssociationRulesMining(data, 0.3, 0.3).run()"),
    "k-means": ("""
        import numpy as np
        from pyvelqor_alg.QKmeans.ralvek import Ralvek
        data = np.random.RandomState(3).uniform(-1, 1, (16, 2))
    """, "Ralvek(k=2).fit(data)"),
    "principal components": ("""
        import numpy as np
        from pyvelqor_alg.BRINDLE import brindle as B
        A = np.random.RandomState(0).normal(size=(4, 2))
    """, "B.brindle(A, 1)"),
}

CHILD = """
import random, sys, threading, time
{setup}
done = threading.Event()
def loop():
    while True:
        {call}
        done.set()
threading.Thread(target=loop, daemon=True).start()
done.wait(120)
start = time.perf_counter()
{call}
random.seed({seed})
time.sleep(random.uniform(0, 1.5 * (time.perf_counter() - start)))
{end}
"""

# Scripts with a short finalization (few imports) whose threads are inside long runs that
# ask for Ctrl-C as they go: each thread starts at once, and the program ends after a
# moment, mostly while the threads are inside a run.
SHORT_WORK = """
import pyvelqor as vr
def machine(n, layers, measured):
    m = vr.CPUQVM(); m.init_qvm(); q = m.qAlloc_many(n); c = m.cAlloc_many(n)
    p = vr.QProg()
    for layer in range(layers):
        for i, x in enumerate(q):
            p << vr.RY(x, 0.1 * (i + layer + 1))
        for a, b in zip(q, q[1:]):
            p << vr.CNOT(a, b)
    if measured:
        p << vr.measure_all(q, c)
    return m, p, q, c
def probabilities(n, layers):
    m, p, q, _ = machine(n, layers, False)
    while True:
        m.prob_run_dict(p, q[:3])
def shots(n, layers):
    m, p, _, c = machine(n, layers, True)
    while True:
        m.run_with_configuration(p, c, 100000)
"""
SHORT = {
    "one thread, 23 qubits": "works = [lambda: probabilities(23, 8)]",
    "four threads, probabilities and shots":
        "works = [lambda: probabilities(21, 4), lambda: probabilities(19, 4), lambda: shots(16, 4), lambda: shots(12, 4)]",
}

SHORT_CHILD = """
import sys, threading, time
{setup}
for work in works:
    threading.Thread(target=work, daemon=True).start()
time.sleep({pause})
{end}
"""

ENDS = {"return": ("", 0), "sys.exit": ("sys.exit(3)", 3)}


def family_text(family, end, seed):
    """The child for `family` ending by `end` ("return" or "sys.exit") at a moment drawn
    from `seed`, and the status it asks for."""
    setup, call = FAMILIES[family]
    code, status = ENDS[end]
    return CHILD.format(setup=textwrap.dedent(setup), call=call, seed=seed, end=code), status


def short_text(name, end, seed):
    """The short script `name` ending by `end` after a pause drawn from `seed` (0.05 to
    0.6 s), and the status it asks for."""
    code, status = ENDS[end]
    pause = 0.05 + 0.55 * ((seed * 0.618034) % 1.0)
    return SHORT_CHILD.format(setup=SHORT_WORK + SHORT[name], pause=round(pause, 3), end=code), status


def start_child(text):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.Popen([sys.executable, "-c", text], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env)


def run_tries(family, end, tries, parallel=4, timeout=300, make=family_text):
    """Runs `tries` children made by `make(family, end, seed)`, `parallel` at a time; returns
    the list of (status, expected, stderr) of those that did not end with the script's
    status and an empty stderr."""
    bad = []
    seeds = list(range(tries))
    while seeds:
        batch = []
        for seed in seeds[:parallel]:
            text, status = make(family, end, seed)
            batch.append((start_child(text), status))
        seeds = seeds[parallel:]
        for proc, status in batch:
            try:
                _, err = proc.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                _, err = proc.communicate()
                bad.append(("hang", status, err))
                continue
            if proc.returncode != status or err:
                bad.append((proc.returncode, status, err[-2000:]))
    return bad


if __name__ == "__main__":
    tries = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    names = sys.argv[2:] or [*FAMILIES, *SHORT]
    for name in names:
        for end in ENDS:
            bad = run_tries(name, end, tries, make=short_text if name in SHORT else family_text)
            print(f"{name:28s} {end:9s} {tries - len(bad)}/{tries} clean", flush=True)
            for status, want, err in bad[:2]:
                print(f"    status {status} (want {want}): {err.strip()[-300:]!r}")

"""Basis-state runs of the constant modular arithmetic circuits on the CPU machine."""
import math
import os
import subprocess
import sys

from modarith_run import run


def registers(qvm, *widths):
    """Fresh registers of the given widths from qvm."""
    return [qvm.qAlloc_many(w) if w else [] for w in widths]


def run_basis(qvm, circ, regs, vals):
    """Values of `regs` after `circ` on the basis state with regs[k] holding vals[k].

    Fails when the output is not a single basis state."""
    return run(qvm, circ, zip(regs, vals), regs)


def run_script(module):
    """Lines printed by `python -m <module>` with the tested package on the path."""
    import pyvelqor_alg

    root = os.path.dirname(os.path.dirname(os.path.abspath(pyvelqor_alg.__file__)))
    env = dict(os.environ)
    env["PYTHONPATH"] = root + os.pathsep + env.get("PYTHONPATH", "")
    r = subprocess.run([sys.executable, "-m", module], capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    return r.stdout.splitlines()


def check_demo(module, key, last):
    """The demonstration prints 'key:probability' (probability 1) and then `last`."""
    lines = run_script(module)
    assert len(lines) == 2, lines
    k, _, p = lines[0].partition(":")
    assert k == key
    assert math.isclose(float(p), 1.0, abs_tol=1e-9)
    assert lines[1] == last

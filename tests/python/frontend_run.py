"""Helpers for the native front-end tests: a doctest checker with a float tolerance, and a
fresh interpreter run."""
import doctest
import math
import os
import re
import subprocess
import sys
import textwrap

_FLOAT = re.compile(r"-?\d+\.\d+(?:e-?\d+)?")


class NumberChecker(doctest.OutputChecker):
    """Printed results agree when their text matches with every float within `tol`: the documented
    result is kept as written, and the solver is held to that accuracy around it."""

    def __init__(self, tol):
        super().__init__()
        self.tol = tol

    def check_output(self, want, got, optionflags):
        if super().check_output(want, got, optionflags):
            return True
        w, g = _FLOAT.findall(want), _FLOAT.findall(got)
        return (_FLOAT.sub("#", want) == _FLOAT.sub("#", got) and len(w) == len(g)
                and all(math.isclose(float(a), float(b), rel_tol=0, abs_tol=self.tol) for a, b in zip(w, g)))


def run_python(code):
    """Runs `code` in a new interpreter with this one's import path; the completed process."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env)


def run_interrupted(code, delay=0.5, timeout=30):
    """Runs `code` in a new interpreter and sends it SIGINT `delay` seconds after it prints "go"
    (as its last step before the long call); (return code, stderr). A child that ignores the
    signal is killed after `timeout` seconds and the call fails."""
    import signal
    import time

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), OMP_NUM_THREADS="1")
    p = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert p.stdout.readline().strip() == "go", p.stderr.read()
        time.sleep(delay)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=timeout)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    return p.returncode, err

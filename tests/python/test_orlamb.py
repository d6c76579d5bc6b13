"""Left shift of a register and its script demonstration."""
import os
import subprocess
import sys

import pytest

from modarith_run import run
from pyvelqor_alg.QDornel import orlamb


@pytest.mark.parametrize("m, x, times, want", [(5, 13, 1, 26), (4, 13, 1, 11), (3, 1, 2, 4), (3, 5, 1, 3), (2, 2, 1, 1)])
def test_rotation(qvm, m, x, times, want):
    q = qvm.qAlloc_many(m)
    c = orlamb.orlamb(q)
    for _ in range(times - 1):
        c << orlamb.orlamb(qvec=q)
    assert run(qvm, c, [(q, x)], [q]) == [want]


def test_gate_list(qvm):
    q = qvm.qAlloc_many(4)
    ops = orlamb.orlamb(q).operations()
    addr = [x.get_phy_addr() for x in q]
    assert [(o[0], list(o[1])) for o in ops] == [("SWAP", [addr[3], addr[2]]), ("SWAP", [addr[2], addr[1]]),
                                                   ("SWAP", [addr[1], addr[0]])]
    assert orlamb.orlamb([]).is_empty()
    assert orlamb.orlamb(q[:1]).is_empty()


def test_errors():
    with pytest.raises(TypeError):
        orlamb.orlamb()
    with pytest.raises(TypeError):
        orlamb.orlamb([1, 2])


def test_script_demonstration():
    import pyvelqor
    import pyvelqor_alg

    roots = {os.path.dirname(os.path.dirname(m.__file__)) for m in (pyvelqor, pyvelqor_alg)}
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sorted(roots)))
    out = subprocess.run([sys.executable, "-m", "pyvelqor_alg.QDornel.orlamb"], env=env, capture_output=True,
                         text=True, timeout=60, check=True).stdout.splitlines()
    assert len(out) == 2
    key, prob = out[0].split(":")
    assert key == "11010" and abs(float(prob) - 1.0) < 1e-9
    assert out[1] == "2*13=26"


def test_module_binds_the_sdk_names():
    import pyvelqor
    assert all(getattr(orlamb, n) is getattr(pyvelqor, n) for n in dir(pyvelqor) if not n.startswith("_"))
    assert orlamb.math is __import__("math")

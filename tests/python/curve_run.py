"""Shared pieces of the elliptic-curve point arithmetic tests (doubling, addition)."""
import re
import subprocess
import sys

CURVE = "The elliptic curve\uff1ay^{2}=x^{3}+"


def curve_points(p, a, b):
    """The residue pairs (x, y) on y^2 = x^3 + a x + b modulo p."""
    return [(x, y) for x in range(p) for y in range(p) if (y * y - x ** 3 - a * x - b) % p == 0]


def check_outcome(line, key):
    """'<key> :<probability>', the probability as the host writes a float, 1 up to rounding."""
    m = re.fullmatch(r"([01]+) :(.+)", line)
    assert m and m.group(1) == key, line
    assert repr(float(m.group(2))) == m.group(2)
    assert abs(float(m.group(2)) - 1.0) < 1e-9


def script_lines(module):
    """Lines printed by `python -m <module>`."""
    return subprocess.run([sys.executable, "-m", module], capture_output=True, text=True,
                          encoding="utf-8", timeout=120, check=True).stdout.splitlines()

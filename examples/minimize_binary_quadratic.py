"""Minimize a small quadratic function of binary variables three ways: by exhaustive
search, by adaptive amplitude-amplification search and by the approximate-optimization
solver."""
import numpy as np
import sympy as sp

import pyvelqor as vr
from pyvelqor_alg.ZIzivedi.hasket import HASKET_CASTREL, HASKET_GAS_trevane, QuadraticBinary

# Both generators are seeded, so every run prints the same: NumPy's global generator, from
# which the adaptive search draws its rotation counts and the approximate optimizer its start
# angles, and the SDK's, from which the adaptive search samples its measurements.
np.random.seed(7)
vr.set_random_seed(7)

x0, x1, x2, x3 = sp.symbols("x0 x1 x2 x3")
Q = 3 * x0 * x1 - 2 * x1 * x2 + 2 * x2 * x3 - 4 * x0 * x3 + x0 - 2 * x1 + x2 - x3 + 1
print("Q =", Q)


def bits(x):
    return "".join(str(int(b)) for b in x)


def show(method, keys, value):
    print("%-26s best %-12s value %s" % (method + ":", ", ".join(keys), value))


best, minimum = QuadraticBinary(Q).hasketbytraversal()
show("exhaustive search", [bits(x) for x in best], minimum)

gas = HASKET_GAS_trevane(Q)
best, minimum = gas.run(continue_times=10)
show("adaptive minimum search", [bits(x) for x in best], minimum)

castrel = HASKET_CASTREL(Q)
dist = castrel.run(layer=3, optimizer="SLSQP")
top = next(iter(dist))   # character i of a key is x_i
show("approximate optimization", [top], castrel.function_value([int(c) for c in top]))
print("  (probability of %s: %.3f)" % (top, dist[top]))

"""Programs measured in the middle, run shot by shot: fused and gate by gate give the
same seeded outcomes, and the counts follow the exact distribution of a reference
that follows both outcomes of every measurement."""
import numpy as np
import pytest

import pyvelqor as vr
import refsim


def layered_program(q, c, rng, layers):
    """Layers of rotations and a brick of CNOTs, each ending with measurements
    (two qubits, or one qubit twice) of qubits the next layer uses again."""
    n = len(q)
    prog = vr.QProg()
    for l in range(layers):
        for i in range(n):
            prog << vr.RY(q[i], float(rng.uniform(-3, 3))) << vr.RZ(q[i], float(rng.uniform(-3, 3)))
        for i in range(l % 2, n - 1, 2):
            prog << vr.CNOT(q[i], q[i + 1])
        a, b = (int(x) for x in rng.choice(n, 2, replace=False))
        if l % 3 == 2:
            b = a
        prog << vr.Measure(q[a], c[(2 * l) % len(c)]) << vr.Measure(q[b], c[(2 * l + 1) % len(c)])
    prog << vr.H(q[0]) << vr.Measure(q[0], c[0])
    return prog


def exact_distribution(prog, n, ncbits):
    """{key over the classical bits (bit 0 rightmost): probability}; every branch
    of the run is a column of unnormalized amplitudes."""
    states = np.zeros((1 << n, 1), dtype=complex)
    states[0, 0] = 1
    bits = [(0,) * ncbits]
    for op in prog.operations():
        name, qs, ctr, params, dag = op
        if name != "MEASURE":
            states = refsim.apply(states, refsim.gate_matrix(name, params, dag), qs, ctr)
            continue
        one = (np.arange(1 << n) >> qs[0]) & 1
        cols, new_bits = [], []
        for j, b in enumerate(bits):
            for v in (0, 1):
                col = np.where(one == v, states[:, j], 0)
                if np.vdot(col, col).real > 1e-14:
                    cols.append(col)
                    new_bits.append(b[:params[0]] + (v,) + b[params[0] + 1:])
        states, bits = np.array(cols).T, new_bits
    out = {}
    for j, b in enumerate(bits):
        key = "".join(str(x) for x in reversed(b))
        out[key] = out.get(key, 0.0) + np.vdot(states[:, j], states[:, j]).real
    return out


@pytest.mark.parametrize("n", [5, 12])
def test_counts_follow_reference_and_fused_equals_plain(n):
    rng = np.random.default_rng(40 + n)
    m = vr.CPUQVM()
    m.init_qvm()
    q = m.qAlloc_many(n)
    c = m.cAlloc_many(4)
    prog = layered_program(q, c, rng, 3)
    shots = 2000
    got = {}
    for on in (True, False):
        m._set_engine_options(fusion=on, min_fused_qubits=0)
        vr.set_random_seed(17)
        once = m.directly_run(prog)
        got[on] = (once, m.run_with_configuration(prog, c, shots))
    assert got[True] == got[False]
    counts = got[True][1]
    assert sum(counts.values()) == shots
    exact = exact_distribution(prog, n, 4)
    assert set(counts) <= {k for k, p in exact.items() if p > 1e-12}
    for key, p in exact.items():
        assert abs(counts.get(key, 0) / shots - p) < 5 * np.sqrt(p * (1 - p) / shots) + 1e-3

"""Basis-state runs of register arithmetic circuits on the SDK machine (test helper)."""
import math

import pyvelqor as vr


def run(qvm, circuit, loads, registers):
    """Loads {register: value} (as lists of qubits; registers not listed start at 0),
    runs the circuit and returns the value of every register in `registers`, after
    checking that the outcome is a single basis state."""
    prog = vr.QProg()
    for reg, value in loads:
        prog << vr.bind_nonnegative_data(value, reg)
    prog << circuit
    qubits = [q for reg in registers for q in reg]
    result = qvm.prob_run_dict(prog, qubits, 1)
    ((key, p),) = result.items()
    assert math.isclose(p, 1.0, abs_tol=1e-9), (key, p)
    return register_values(key, registers)


def register_values(key, registers):
    """Values of `registers` in an outcome key over their qubits in order (the key's
    last character is the first qubit)."""
    bits = key[::-1]
    out, pos = [], 0
    for reg in registers:
        out.append(int(bits[pos:pos + len(reg)][::-1] or "0", 2))
        pos += len(reg)
    return out


def width(N):
    """Qubits for values below N with N < 2^n (one more for a power of two)."""
    n = max(1, math.ceil(math.log2(N)))
    return n + 1 if 2 ** n == N else n


def run_superposed(qvm, circuit, in_regs, inputs, registers):
    """Runs the circuit once on the equal superposition of the basis states
    `inputs` (tuples of values of `in_regs`, other qubits at 0) and returns the
    outcome distribution over `registers` as {tuple of register values: probability}.
    For a circuit that maps basis states to basis states, each input contributes
    its own output with weight 1/len(inputs)."""
    import numpy as np

    qubits = [q for reg in in_regs for q in reg]
    amps = np.zeros(2 ** len(qubits), dtype=complex)
    for values in inputs:
        idx, pos = 0, 0
        for reg, v in zip(in_regs, values):
            idx |= v << pos
            pos += len(reg)
        amps[idx] = 1
    amps /= np.sqrt(len(inputs))
    qvm.init_state(amps, qubits)
    try:
        prog = vr.QProg()
        prog << circuit
        measured = [q for reg in registers for q in reg]
        result = qvm.prob_run_dict(prog, measured)
    finally:
        qvm.init_state([1, 0], qubits[:1])
    out = {}
    for key, p in result.items():
        if p < 1e-9:
            continue
        out[tuple(register_values(key, registers))] = p
    return out


def assert_distribution(got, want_keys):
    """got must be the uniform distribution over the distinct keys want_keys."""
    want_keys = list(want_keys)
    assert len(set(want_keys)) == len(want_keys)
    assert set(got) == set(want_keys)
    for p in got.values():
        assert math.isclose(p, 1 / len(want_keys), rel_tol=1e-9)

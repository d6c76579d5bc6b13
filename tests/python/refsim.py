"""Small NumPy reference simulator for the tests, independent of the C++ engine.

Bit convention: qubit k of a register is bit k of the basis index (qubit 0 least
significant), the same as the SDK's result keys (qubit 0 = rightmost character).

An *op* is a tuple (name, qubits, controls, params, dagger), exactly what
``QCircuit.operations()`` / ``QProg.operations()`` return; qubits are physical
addresses. Circuits and programs may be passed directly (their operations() are
read). BARRIER and MEASURE ops are skipped (measurements are taken at the end).

API
---
gate_matrix(name, params=(), dagger=False) -> ndarray
    Matrix of a gate on its own qubits, basis index bit j = qubits[j].
    Names: I H X Y Z S T RX RY RZ U1 U2 U3 CNOT CZ CR SWAP ISWAP TOFFOLI.
controlled(matrix, n_controls) -> ndarray
    The matrix acting only when every control is 1 (controls are the high bits).
apply(state, matrix, targets, controls=())
    New state: matrix on local qubits `targets` (targets[0] = low bit of the
    matrix index), only where every local qubit in `controls` is 1. `state` may
    be a vector (2^n,) or a batch of columns (2^n, m).
statevector(ops, qubits=None, init=None) -> ndarray
    Runs ops from |0...0> (or from `init`). `qubits` lists the addresses that
    form the register (element k = local bit k); default: addresses 0..max.
    Qubit objects with an ``addr`` attribute are accepted in `qubits`.
unitary(ops, qubits=None) -> ndarray
    The full 2^n x 2^n matrix of ops over the same register.
probabilities(state, local_qubits) -> ndarray
    Marginal probabilities of the 2^k values of the listed local qubits.
prob_dict(ops, measured, qubits=None) -> dict
    Like CPUQVM.prob_run_dict: {bit string: probability}, all 2^k keys ascending,
    over the listed addresses (or qubit objects) `measured`.
"""
import numpy as np

__all__ = ["gate_matrix", "controlled", "apply", "statevector", "unitary",
           "probabilities", "prob_dict"]

_S2 = 1 / np.sqrt(2)


def _u3(th, phi, lam):
    c, s = np.cos(th / 2), np.sin(th / 2)
    return np.array([[c, -np.exp(1j * lam) * s],
                     [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]])


def gate_matrix(name, params=(), dagger=False):
    """Matrix of gate `name` on its own qubits (basis bit j = its qubit j)."""
    p = [float(x) for x in params]
    name = name.upper()
    if name == "I":
        m = np.eye(2)
    elif name == "H":
        m = np.array([[1, 1], [1, -1]]) * _S2
    elif name == "X":
        m = np.array([[0, 1], [1, 0]])
    elif name == "Y":
        m = np.array([[0, -1j], [1j, 0]])
    elif name == "Z":
        m = np.diag([1, -1])
    elif name == "S":
        m = np.diag([1, 1j])
    elif name == "T":
        m = np.diag([1, np.exp(1j * np.pi / 4)])
    elif name == "RX":
        c, s = np.cos(p[0] / 2), np.sin(p[0] / 2)
        m = np.array([[c, -1j * s], [-1j * s, c]])
    elif name == "RY":
        c, s = np.cos(p[0] / 2), np.sin(p[0] / 2)
        m = np.array([[c, -s], [s, c]])
    elif name == "RZ":
        m = np.diag([np.exp(-0.5j * p[0]), np.exp(0.5j * p[0])])
    elif name == "U1":
        m = np.diag([1, np.exp(1j * p[0])])
    elif name == "U2":
        m = _u3(np.pi / 2, p[0], p[1])
    elif name == "U3":
        m = _u3(p[0], p[1], p[2])
    elif name == "CNOT":      # qubits (control, target): control is bit 0
        m = np.eye(4)[[0, 3, 2, 1]]
    elif name == "CZ":
        m = np.diag([1, 1, 1, -1])
    elif name == "CR":        # e^{i t} on |11>
        m = np.diag([1, 1, 1, np.exp(1j * p[0])])
    elif name == "SWAP":
        m = np.eye(4)[[0, 2, 1, 3]]
    elif name == "ISWAP":     # rotation on {|01>, |10>}
        c, s = np.cos(p[0] / 2), np.sin(p[0] / 2)
        m = np.array([[1, 0, 0, 0], [0, c, -1j * s, 0], [0, -1j * s, c, 0], [0, 0, 0, 1]])
    elif name == "TOFFOLI":   # qubits (c1, c2, target): target is bit 2
        m = np.eye(8)[[0, 1, 2, 7, 4, 5, 6, 3]]
    else:
        raise ValueError("refsim: no matrix for gate " + name)
    m = np.asarray(m, dtype=complex)
    return m.conj().T if dagger else m


def controlled(matrix, n_controls):
    """`matrix` acting only when all `n_controls` extra high bits are 1."""
    d = matrix.shape[0]
    full = np.eye(d << n_controls, dtype=complex)
    full[-d:, -d:] = matrix
    return full


def apply(state, matrix, targets, controls=()):
    """Applies `matrix` to local qubits `targets` where all `controls` are 1."""
    targets, controls = list(targets), list(controls)
    qs = targets + controls
    if len(set(qs)) != len(qs):
        raise ValueError("refsim: a qubit appears twice in one gate")
    if controls:
        matrix = controlled(matrix, len(controls))
    state = np.asarray(state, dtype=complex)
    batch = state.ndim == 2
    cols = state.shape[1] if batch else 1
    n = int(round(np.log2(state.shape[0])))
    k = len(qs)
    # Tensor axis of local qubit q is n-1-q (C order puts the high bit first).
    t = state.reshape([2] * n + [cols])
    axes = [n - 1 - q for q in reversed(qs)]  # matrix index: qs[0] is its low bit
    g = matrix.reshape([2] * (2 * k))
    out = np.tensordot(g, t, axes=(list(range(k, 2 * k)), axes))
    out = np.moveaxis(out, list(range(k)), axes)
    out = out.reshape(state.shape[0], cols)
    return out if batch else out[:, 0]


def _ops(ops):
    return ops.operations() if hasattr(ops, "operations") else list(ops)


def _addr(q):
    return int(getattr(q, "addr", q))


def _layout(ops, qubits):
    if qubits is None:
        used = [q for op in ops for q in list(op[1]) + list(op[2])]
        return {a: a for a in range((max(used) + 1) if used else 0)}
    return {_addr(q): k for k, q in enumerate(qubits)}


def _add_perm(state, op, local):
    # Adder blocks: qubits a[n], b[n], w[, c]; a := a + b mod 2^n (dagger: a - b).
    name, qs, ctr, _, dag = op
    carry = name == "QADDER"
    n = (len(qs) - (2 if carry else 1)) // 2
    a = [local[q] for q in qs[:n]]
    b = [local[q] for q in qs[n:2 * n]]
    c = local[qs[-1]] if carry else None
    cm = [local[q] for q in ctr]
    out = np.zeros_like(state)
    for i in range(state.shape[0]):
        if not all(i >> q & 1 for q in cm):
            out[i] += state[i]
            continue
        va = sum((i >> q & 1) << j for j, q in enumerate(a))
        vb = sum((i >> q & 1) << j for j, q in enumerate(b))
        r = (va - vb) if dag else (va + vb)
        flag = r < 0 or r >= (1 << n)
        r %= 1 << n
        j = i
        for k, q in enumerate(a):
            j = (j & ~(1 << q)) | ((r >> k & 1) << q)
        if carry and flag:
            j ^= 1 << c
        out[j] += state[i]
    return out


def _run(ops, local, state):
    for op in ops:
        name, qs, ctr, params, dag = op
        if name in ("BARRIER", "MEASURE"):
            continue
        if name in ("QADDER", "QADDER_NC"):
            state = _add_perm(state, op, local)
            continue
        m = gate_matrix(name, params, dag)
        state = apply(state, m, [local[q] for q in qs], [local[q] for q in ctr])
    return state


def statevector(ops, qubits=None, init=None):
    """State after `ops` from |0...0> (or `init`) over the register `qubits`."""
    ops = _ops(ops)
    local = _layout(ops, qubits)
    n = len(local)
    if init is None:
        state = np.zeros(1 << n, dtype=complex)
        state[0] = 1
    else:
        state = np.array(init, dtype=complex)
    return _run(ops, local, state)


def unitary(ops, qubits=None):
    """Full matrix of `ops` over the register `qubits` (default 0..max address)."""
    ops = _ops(ops)
    local = _layout(ops, qubits)
    return _run(ops, local, np.eye(1 << len(local), dtype=complex))


def probabilities(state, local_qubits):
    """Marginal distribution of the listed local qubits (bit j = local_qubits[j])."""
    p = np.abs(np.asarray(state)) ** 2
    out = np.zeros(1 << len(local_qubits))
    idx = np.arange(p.shape[0])
    key = np.zeros_like(idx)
    for j, q in enumerate(local_qubits):
        key |= ((idx >> q) & 1) << j
    np.add.at(out, key, p)
    return out


def prob_dict(ops, measured, qubits=None):
    """{bit string: probability} over `measured`, all keys ascending, first qubit rightmost."""
    ops = _ops(ops)
    measured = [_addr(q) for q in measured]
    if qubits is None:
        used = sorted({q for op in ops for q in list(op[1]) + list(op[2])} | set(measured))
        qubits = used
    local = {_addr(q): k for k, q in enumerate(qubits)}
    p = probabilities(statevector(ops, qubits), [local[q] for q in measured])
    k = len(measured)
    return {format(v, "0%db" % k) if k else "": float(p[v]) for v in range(1 << k)}

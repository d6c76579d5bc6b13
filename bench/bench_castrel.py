"""Loss-evaluation time of CASTREL.run on random dense problems, beside qiskit.

Usage (from the repository root, with the module built in build/<dir>):

    PYTHONPATH=build/<wheel tag>/pkg python bench/bench_castrel.py [--sizes 10,14,18,20] [--layers 1,3]

The same loss (exact expected energy of the layered circuit) is computed with
qiskit in bench/.venv (created by bench/setup_peers.sh): a QAOAAnsatz-style
circuit (H layer; per layer RZZ/RZ phase gates and RX(-2 beta) mixers), bound
per evaluation and evaluated by Statevector.expectation_value. The qiskit side
runs in a subprocess of that interpreter; problems and angles travel as JSON.

With --symbolic it times instead the energies of a SymPy problem (the same dense
problem as a polynomial of 0/1 variables), no peer: the first _loss_function call of
a fresh solver (a copy of one made once, with an empty energy_dict), which forms the
energies of all outcomes in bulk and fills energy_dict, and a later call. Coefficients: the floats J ("float"), 3J rounded ("int"), and 3J rounded times
2^48 ("int past 2^53": whole energies a float64 does not hold). --builds PY... runs
that under each interpreter (each with its own build installed) in alternating rounds
(bench/builds.py).
"""
import argparse
import copy
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

import builds

HERE = os.path.dirname(os.path.abspath(__file__))
VENV_PY = os.path.join(HERE, ".venv", "bin", "python")


def dense_problem(n, seed):
    """Random dense Ising problem: (pairs [(j, k, J)], linear [(j, h)], constant)."""
    rng = np.random.default_rng(seed)
    pairs = [(j, k, float(rng.normal())) for j in range(n) for k in range(j + 1, n)]
    linear = [(j, float(rng.normal())) for j in range(n)]
    return pairs, linear, float(rng.normal())


def angles(layers, seed):
    rng = np.random.default_rng(seed + 1000)
    return [float(v) for v in rng.uniform(0, np.pi, 2 * layers)]


# ---------------------------------------------------------------- qiskit side


def qiskit_worker():
    from qiskit import QuantumCircuit
    from qiskit.circuit import ParameterVector
    from qiskit.quantum_info import SparsePauliOp, Statevector

    out = []
    for case in json.load(sys.stdin):
        n, layers = case["n"], case["layers"]
        pairs, linear, const = case["pairs"], case["linear"], case["constant"]
        terms = [("ZZ", [j, k], J) for j, k, J in pairs] + [("Z", [j], h) for j, h in linear]
        op = SparsePauliOp.from_sparse_list(terms + [("", [], const)], num_qubits=n)
        g, b = ParameterVector("g", layers), ParameterVector("b", layers)
        qc = QuantumCircuit(n)
        qc.h(range(n))
        for layer in range(layers):
            for j, k, J in pairs:
                qc.rzz(2 * J * g[layer], j, k)
            for j, h in linear:
                qc.rz(2 * h * g[layer], j)
            qc.rx(-2 * b[layer], range(n))
        para = case["angles"]
        binding = {g[i]: para[i] for i in range(layers)}
        binding.update({b[i]: para[layers + i] for i in range(layers)})
        times, value = [], None
        for _ in range(case["repeats"]):
            t = time.perf_counter()
            bound = qc.assign_parameters(binding)
            value = float(np.real(Statevector(bound).expectation_value(op)))
            times.append(time.perf_counter() - t)
        out.append({"time": statistics.median(times), "loss": value})
    json.dump(out, sys.stdout)


def run_qiskit(cases):
    if not os.path.exists(VENV_PY):
        return None
    proc = subprocess.run([VENV_PY, os.path.abspath(__file__), "--qiskit-worker"], input=json.dumps(cases),
                          capture_output=True, text=True, env={**os.environ, "PYTHONPATH": ""})
    if proc.returncode != 0:
        print(proc.stderr, file=sys.stderr)
        return None
    return json.loads(proc.stdout)


# ---------------------------------------------------------------- our side


def ours(case, run_evals):
    import pyvelqor as vr
    from pyvelqor_alg.CASTREL import castrel

    n, layers = case["n"], case["layers"]
    h = vr.PauliOperator(case["constant"])
    for j, k, J in case["pairs"]:
        h += vr.PauliOperator(f"Z{j} Z{k}", J)
    for j, c in case["linear"]:
        h += vr.PauliOperator(f"Z{j}", c)
    t = time.perf_counter()
    solver = castrel.CASTREL(h)
    ctor = time.perf_counter() - t
    solver.layer, solver.shots, solver.loss_type = layers, -1, "default"
    para = case["angles"]
    t = time.perf_counter()
    value = solver._loss_function(para)  # first call also fills the energy cache
    first = time.perf_counter() - t
    times = []
    for _ in range(max(3, case["repeats"])):
        t = time.perf_counter()
        value = solver._loss_function(para)
        times.append(time.perf_counter() - t)
    # A whole run (COBYLA, a fixed number of evaluations), timing each loss
    # evaluation that run makes; the subclass keeps the solver's own loss path.
    class Timed(castrel.CASTREL):
        spent = 0.0

        def _loss_function(self, paras):
            t0 = time.perf_counter()
            try:
                return super()._loss_function(paras)
            finally:
                Timed.spent += time.perf_counter() - t0

    np.random.seed(0)
    run_solver = Timed(h)
    t = time.perf_counter()
    run_solver.run(layer=layers, optimizer="COBYLA", optimizer_option={"options": {"maxiter": run_evals}})
    run_total = time.perf_counter() - t
    return {"ctor": ctor, "sym_ctor": symbolic_ctor(case), "first": first, "time": statistics.median(times),
            "loss": value, "run_total": run_total, "run_evals": run_solver.iter, "run_loss_time": Timed.spent}


def symbolic_ctor(case):
    """Constructor time for the problem as a SymPy polynomial of 0/1 variables (coefficients 3J rounded)."""
    import sympy as sp
    from pyvelqor_alg.CASTREL import castrel

    xs = sp.symbols(f"x0:{case['n']}")
    expr = sum(int(round(3 * J)) * xs[j] * xs[k] for j, k, J in case["pairs"])
    expr += sum(int(round(3 * c)) * xs[j] for j, c in case["linear"])
    t = time.perf_counter()
    castrel.CASTREL(expr)
    return time.perf_counter() - t


def symbolic(sizes, repeats):
    """Times of the first and a later loss evaluation of SymPy problems, per coefficient kind."""
    import sympy as sp
    from pyvelqor_alg.CASTREL import castrel

    out = {}
    for n in sizes:
        pairs, linear, _ = dense_problem(n, n)
        xs = sp.symbols(f"x0:{n}")
        kinds = {
            "float": lambda c: sp.Float(c),
            "int": lambda c: int(round(3 * c)),
            "int past 2^53": lambda c: int(round(3 * c)) * 2 ** 48,
        }
        for kind, coef in kinds.items():
            expr = sum(coef(J) * xs[j] * xs[k] for j, k, J in pairs) + sum(coef(c) * xs[j] for j, c in linear)
            solver = castrel.CASTREL(expr)
            solver.layer, solver.shots, solver.loss_type = 1, -1, "default"
            first, later = [], []
            for _ in range(repeats):
                # a copy starts with nothing formed: SymPy's simplify is not timed again
                o = copy.copy(solver)
                o.energy_dict = {}
                t = time.perf_counter()
                o._loss_function([0.3, 0.2])
                first.append(time.perf_counter() - t)
                t = time.perf_counter()
                o._loss_function([0.3, 0.2])
                later.append(time.perf_counter() - t)
            out[f"n={n} {kind}, first"] = min(first)
            out[f"n={n} {kind}, later"] = min(later)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="10,14,18,20")
    ap.add_argument("--layers", default="1,3")
    ap.add_argument("--run-evals", type=int, default=20)
    ap.add_argument("--qiskit-worker", action="store_true")
    ap.add_argument("--symbolic", action="store_true", help="time a SymPy problem's energies only")
    ap.add_argument("--repeats", type=int, default=7, help="with --symbolic: repeats per case (best taken)")
    builds.add_arguments(ap, "with --symbolic: interpreters to compare")
    args = ap.parse_args()
    if args.qiskit_worker:
        qiskit_worker()
        return
    if args.symbolic:
        if args.builds:
            builds.compare(__file__, ["--symbolic", "--sizes", args.sizes, "--repeats", str(args.repeats)], args.builds,
                    args.rounds)
            return
        out = symbolic([int(v) for v in args.sizes.split(",")], args.repeats)
        print(json.dumps(out) if args.json else "\n".join(f"{k}: {1e3 * v:.2f} ms" for k, v in out.items()))
        return
    cases = []
    for n in [int(s) for s in args.sizes.split(",")]:
        pairs, linear, const = dense_problem(n, n)
        for layers in [int(s) for s in args.layers.split(",")]:
            cases.append({"n": n, "layers": layers, "pairs": pairs, "linear": linear, "constant": const,
                          "angles": angles(layers, n), "repeats": 5 if n <= 14 else 1})
    mine = [ours(c, args.run_evals) for c in cases]
    peer = run_qiskit(cases)
    print(f"OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', '(unset)')}")
    print("ctor: CASTREL(PauliOperator) / CASTREL(SymPy polynomial); first: the first _loss_function call (fills")
    print("the energy table and cache); loss ms/eval: one later call (steady state); in-run: mean over the loss")
    print(f"evaluations of a run (COBYLA, {args.run_evals} iterations); run s: the whole run.")
    print(f"{'n':>3} {'p':>2} {'ctor ms':>8} {'sym ctor s':>10} {'first s':>8} {'loss ms/eval':>13} "
          f"{'in-run ms/eval':>15} {'run s':>7} {'qiskit ms/eval':>15} {'ratio':>7}  loss check")
    for c, m, q in zip(cases, mine, peer or [None] * len(cases)):
        in_run = 1e3 * m["run_loss_time"] / max(1, m["run_evals"])
        qs = f"{1e3 * q['time']:15.2f}" if q else f"{'n/a':>15}"
        ratio = f"{q['time'] / m['time']:7.1f}" if q else f"{'n/a':>7}"
        check = f"{abs(q['loss'] - m['loss']):.1e}" if q else "-"
        print(f"{c['n']:>3} {c['layers']:>2} {1e3 * m['ctor']:8.2f} {m['sym_ctor']:10.2f} {m['first']:8.3f} "
              f"{1e3 * m['time']:13.3f} {in_run:15.3f} {m['run_total']:7.2f} {qs} "
              f"{ratio}  |diff|={check}")


if __name__ == "__main__":
    main()

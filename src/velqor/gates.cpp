/*
 * Lowers each operation to a Gate, which records a kernel kind, its targets q0..q2, a control mask
 * and the matrix data that kind reads, and then sends such a Gate to the kernel of its kind. lower
 * fills the Gate from an Op, and apply_gate or apply_gate_where passes it on to run_kernel.
 * run_kernel does nothing for Other, so those blocks must be run elsewhere. An Other gate keeps a
 * pointer to its Op, and a three-qubit oracle that is not daggered shares the Op's matrix, so the
 * Op must outlive the Gate.
 */
#include "gates.hpp"

namespace velqor {

using kernels::bit;

index_t Gate::touch() const {
    // An Other gate asks its op for each qubit it uses. Every other kind is the control mask plus
    // whichever of q0..q2 are set (not -1).
    if (kind == KernelKind::Other) {
        index_t t = 0;
        op->for_each_qubit([&](int q) { t |= bit(q); });
        return t;
    }
    return cmask | (q0 >= 0 ? bit(q0) : 0) | (q1 >= 0 ? bit(q1) : 0) | (q2 >= 0 ? bit(q2) : 0);
}

namespace {

// A dense oracle on one to three qubits as a dense gate (its adjoint when daggered).
void lower_oracle(const Op& op, Gate& g) {
    const auto& q = op.qubits;
    const int k = int(q.size());
    const std::size_t dim = std::size_t(1) << k;
    const std::vector<cplx>& m = *op.data;
    // Entry (r, c) of the row-major dim x dim matrix, or of its conjugate transpose when daggered.
    // For example, with k = 2 and daggered, at(0, 1) reads conj(m[4]).
    auto at = [&](std::size_t r, std::size_t c) { return op.dagger ? std::conj(m[c * dim + r]) : m[r * dim + c]; };
    if (k == 1) {
        g.kind = KernelKind::Dense1, g.q0 = q[0];
        // Row-major order, so i = 2 gives entry (1, 0).
        for (std::size_t i = 0; i < 4; ++i) g.m1[i] = at(i / 2, i % 2);
    } else if (k == 2) {
        g.kind = KernelKind::Dense2, g.q0 = q[0], g.q1 = q[1];
        for (std::size_t i = 0; i < 16; ++i) g.m2[i] = at(i / 4, i % 4);
    } else {
        g.kind = KernelKind::Dense3, g.q0 = q[0], g.q1 = q[1], g.q2 = q[2];
        if (!op.dagger) {
            // Not daggered, so the Op's own matrix is shared rather than rebuilt.
            g.m3 = op.data;
        } else {
            auto adj = std::make_shared<std::vector<cplx>>(64);
            for (std::size_t i = 0; i < 64; ++i) (*adj)[i] = at(i / 8, i % 8);
            g.m3 = std::move(adj);
        }
    }
}

}  // namespace

bool lower(const Op& op, Gate& g) {
    index_t cm = 0;
    for (int c : op.controls) cm |= bit(c);
    const auto& q = op.qubits;
    // Reset first so that matrices or an op left from an earlier lowering into the same g never
    // carry over. Some kinds below add their own control qubits to the op's.
    g = Gate{};
    g.cmask = cm;
    switch (op.kind) {
        case GateKind::I:
        case GateKind::BARRIER:
        case GateKind::MEASURE:
            return false;
        case GateKind::X: g.kind = KernelKind::X1; g.q0 = q[0]; return true;
        // CNOT becomes an X on its second qubit with the first added as a control, and Toffoli
        // does the same with two controls.
        case GateKind::CNOT: g.kind = KernelKind::X1; g.q0 = q[1]; g.cmask |= bit(q[0]); return true;
        case GateKind::TOFFOLI: g.kind = KernelKind::X1; g.q0 = q[2]; g.cmask |= bit(q[0]) | bit(q[1]); return true;
        case GateKind::Z: case GateKind::S: case GateKind::T: case GateKind::RZ: case GateKind::U1:
            g.kind = KernelKind::Diag1; g.q0 = q[0]; g.m1 = matrix1(op.kind, op.params, op.dagger); return true;
        case GateKind::CZ:
            // CZ becomes diag(1, -1) on q[1] under the control q[0].
            g.kind = KernelKind::Diag1; g.q0 = q[1]; g.cmask |= bit(q[0]); g.m1 = {1.0, 0.0, 0.0, -1.0}; return true;
        case GateKind::CR: {
            // Daggered, the angle is negated, so the second diagonal entry becomes e^{-i th}.
            const double th = op.dagger ? -op.params[0] : op.params[0];
            g.kind = KernelKind::Diag1; g.q0 = q[1]; g.cmask |= bit(q[0]); g.m1 = {1.0, 0.0, 0.0, std::polar(1.0, th)};
            return true;
        }
        case GateKind::H: case GateKind::Y: case GateKind::RX: case GateKind::RY: case GateKind::U2: case GateKind::U3:
            g.kind = KernelKind::Dense1; g.q0 = q[0]; g.m1 = matrix1(op.kind, op.params, op.dagger); return true;
        case GateKind::SWAP: g.kind = KernelKind::Swap2; g.q0 = q[0]; g.q1 = q[1]; return true;
        case GateKind::ISWAP:
            g.kind = KernelKind::Dense2; g.q0 = q[0]; g.q1 = q[1]; g.m2 = matrix2(op.kind, op.params, op.dagger); return true;
        case GateKind::ORACLE:
            if (q.size() <= 3 && !op.perm) {  // permutation oracles run as permutations
                lower_oracle(op, g);
                return true;
            }
            // Oracles with more than three qubits, and permutation oracles, stay Other and point
            // at op, so op must stay alive while g is in use.
            g.kind = KernelKind::Other; g.op = &op; return true;
        default:
            g.kind = KernelKind::Other; g.op = &op; return true;
    }
}

namespace {

void run_kernel(cplx* a, int n, const Gate& g, kernels::Controls c, const kernels::Executor& x,
                const kernels::TileRows* rows) {
    switch (g.kind) {
        case KernelKind::Dense1: kernels::dense1(a, n, g.q0, g.m1, c, x, rows); return;
        // Diag1 passes only the diagonal entries, m1[0] and m1[3].
        case KernelKind::Diag1: kernels::diag1(a, n, g.q0, g.m1[0], g.m1[3], c, x, rows); return;
        case KernelKind::X1: kernels::x1(a, n, g.q0, c, x, rows); return;
        case KernelKind::Dense2: kernels::dense2(a, n, g.q0, g.q1, g.m2, c, x, rows); return;
        case KernelKind::Swap2: kernels::swap2(a, n, g.q0, g.q1, c, x, rows); return;
        case KernelKind::Dense3: {
            const int q[3] = {g.q0, g.q1, g.q2};
            kernels::dense3(a, n, q, g.m3->data(), c, x, rows);
            return;
        }
        case KernelKind::Other: return;  // blocks run through StateVector::apply
    }
}

}  // namespace

void apply_gate(cplx* a, int n, const Gate& g, const kernels::Executor& x, const kernels::TileRows* rows) {
    // The controls come from cmask alone, so every control bit must be 1.
    run_kernel(a, n, g, g.cmask, x, rows);
}

void apply_gate_where(cplx* a, int n, const Gate& g, index_t held, const kernels::Executor& x) {
    // The controls must match held's bits at the cmask positions. This form never runs on tile
    // rows.
    run_kernel(a, n, g, kernels::Controls(g.cmask, held), x, nullptr);
}

}  // namespace velqor

#include "gates.hpp"

namespace velqor {

using kern::bit;

index_t Gate::touch() const {
    if (kind == GK::Other) {
        index_t t = 0;
        for (int q : op->all_qubits()) t |= bit(q);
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
    auto at = [&](std::size_t r, std::size_t c) { return op.dagger ? std::conj(m[c * dim + r]) : m[r * dim + c]; };
    if (k == 1) {
        g.kind = GK::Dense1, g.q0 = q[0];
        for (std::size_t i = 0; i < 4; ++i) g.m1[i] = at(i / 2, i % 2);
    } else if (k == 2) {
        g.kind = GK::Dense2, g.q0 = q[0], g.q1 = q[1];
        for (std::size_t i = 0; i < 16; ++i) g.m2[i] = at(i / 4, i % 4);
    } else {
        g.kind = GK::Dense3, g.q0 = q[0], g.q1 = q[1], g.q2 = q[2];
        if (!op.dagger) {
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
    g = Gate{};
    g.cmask = cm;
    switch (op.kind) {
        case GateKind::I:
        case GateKind::BARRIER:
        case GateKind::MEASURE:
            return false;
        case GateKind::X: g.kind = GK::X1; g.q0 = q[0]; return true;
        case GateKind::CNOT: g.kind = GK::X1; g.q0 = q[1]; g.cmask |= bit(q[0]); return true;
        case GateKind::TOFFOLI: g.kind = GK::X1; g.q0 = q[2]; g.cmask |= bit(q[0]) | bit(q[1]); return true;
        case GateKind::Z: case GateKind::S: case GateKind::T: case GateKind::RZ: case GateKind::U1:
            g.kind = GK::Diag1; g.q0 = q[0]; g.m1 = matrix1(op.kind, op.params, op.dagger); return true;
        case GateKind::CZ:
            g.kind = GK::Diag1; g.q0 = q[1]; g.cmask |= bit(q[0]); g.m1 = {1.0, 0.0, 0.0, -1.0}; return true;
        case GateKind::CR: {
            const double th = op.dagger ? -op.params[0] : op.params[0];
            g.kind = GK::Diag1; g.q0 = q[1]; g.cmask |= bit(q[0]); g.m1 = {1.0, 0.0, 0.0, std::polar(1.0, th)};
            return true;
        }
        case GateKind::H: case GateKind::Y: case GateKind::RX: case GateKind::RY: case GateKind::U2: case GateKind::U3:
            g.kind = GK::Dense1; g.q0 = q[0]; g.m1 = matrix1(op.kind, op.params, op.dagger); return true;
        case GateKind::SWAP: g.kind = GK::Swap2; g.q0 = q[0]; g.q1 = q[1]; return true;
        case GateKind::ISWAP:
            g.kind = GK::Dense2; g.q0 = q[0]; g.q1 = q[1]; g.m2 = matrix2(op.kind, op.params, op.dagger); return true;
        case GateKind::ORACLE:
            if (q.size() <= 3 && !op.perm) {  // permutation oracles run as permutations
                lower_oracle(op, g);
                return true;
            }
            g.kind = GK::Other; g.op = &op; return true;
        default:
            g.kind = GK::Other; g.op = &op; return true;
    }
}

void apply_gate(cplx* a, int n, const Gate& g, const kern::Exec& x, const kern::Rows* rows) {
    switch (g.kind) {
        case GK::Dense1: kern::dense1(a, n, g.q0, g.m1, g.cmask, x, rows); return;
        case GK::Diag1: kern::diag1(a, n, g.q0, g.m1[0], g.m1[3], g.cmask, x, rows); return;
        case GK::X1: kern::x1(a, n, g.q0, g.cmask, x, rows); return;
        case GK::Dense2: kern::dense2(a, n, g.q0, g.q1, g.m2, g.cmask, x, rows); return;
        case GK::Swap2: kern::swap2(a, n, g.q0, g.q1, g.cmask, x, rows); return;
        case GK::Dense3: {
            const int q[3] = {g.q0, g.q1, g.q2};
            kern::dense3(a, n, q, g.m3->data(), g.cmask, x, rows);
            return;
        }
        case GK::Other: return;  // blocks run through StateVector::apply
    }
}

}  // namespace velqor

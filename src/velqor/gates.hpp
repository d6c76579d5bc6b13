// Operations lowered to the kernels that run them: one map from gate kind to
// kernel, used by the gate-by-gate and the fused paths.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "kernels.hpp"
#include "op.hpp"

namespace velqor {

// Kernel kinds; Other is a block (oracle, QFT, adders) run by the state itself.
enum class KernelKind : std::uint8_t { Dense1, Diag1, X1, Dense2, Swap2, Dense3, Other };

struct Gate {
    KernelKind kind = KernelKind::Other;
    int q0 = -1, q1 = -1, q2 = -1;  // targets
    index_t cmask = 0;     // controls
    Mat2 m1{};             // Dense1; Diag1 uses m1[0] and m1[3]
    Mat4 m2{};             // Dense2 (basis index bit 0 = q0)
    // Dense3: 8x8 row-major, basis index bit 0 = q0, bit 1 = q1, bit 2 = q2.
    std::shared_ptr<const std::vector<cplx>> m3;
    // Dense2 made of one-qubit matrices pa (on q0) and pb (on q1) and then,
    // when `cnot`, CNOT(q0, q1): m2 is their product, kept for every path.
    bool factored = false, cnot = false;
    Mat2 pa{}, pb{};
    const Op* op = nullptr;  // Other
    // All qubits touched (targets and controls).
    index_t touch() const;
};

// Lowers `op` (local qubit numbers) into g; false for operations without an
// effect on the state (identity, barrier, measurement).
bool lower(const Op& op, Gate& g);

// Runs a kernel gate (not Other) on 2^n amplitudes (or a tile through `rows`).
void apply_gate(cplx* a, int n, const Gate& g, const kernels::Executor& x, const kernels::TileRows* rows = nullptr);
// The same on the amplitudes whose control bits (g.cmask) equal those of
// `held`, rather than all 1.
void apply_gate_where(cplx* a, int n, const Gate& g, index_t held, const kernels::Executor& x);

}  // namespace velqor

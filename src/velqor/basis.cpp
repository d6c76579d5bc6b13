/*
 * Follows one basis state through a list of operations instead of a full state vector.
 * apply_to_basis checks the controls first, then updates the state's index, amplitude or phase
 * according to the gate kind. For matrix gates it uses single_entry to accept the step only when
 * the state's column holds exactly one non-zero entry. basis_probabilities renumbers physical
 * qubits to local numbers, feeds every remaining operation to apply_to_basis, and returns a
 * one-hot probability vector, or nullopt as soon as any step would branch.
 */
#include "basis.hpp"
#include "adders.hpp"

#include <algorithm>
#include <map>

namespace velqor {

namespace {

// get gives bit q of i as 0 or 1; put gives i with bit q set to v.
inline int get(index_t i, int q) { return int((i >> q) & 1); }
inline index_t put(index_t i, int q, int v) { return v ? (i | bit(q)) : (i & ~bit(q)); }

// The one non-zero entry of column `col` of a dim x dim row-major matrix (adjoint
// when `dagger`); false when the column has another number of non-zero entries.
bool single_entry(const cplx* m, index_t dim, index_t col, bool dagger, index_t& row, cplx& entry) {
    int found = 0;
    for (index_t r = 0; r < dim; ++r) {
        // The adjoint's entry (r, col) is conj(M[col][r]), so the row-major lookup swaps its
        // indices; for dim 2 and col 1, row 0 reads conj(m[2]) instead of m[1].
        const cplx e = dagger ? std::conj(m[col * dim + r]) : m[r * dim + col];
        // The comparison is exact, so any non-zero rounding residue counts as a second entry.
        if (e != cplx(0.0)) {
            if (++found > 1) return false;
            row = r;
            entry = e;
        }
    }
    // An all-zero column also gives false.
    return found == 1;
}

}  // namespace

bool apply_to_basis(BasisState& s, const Op& op) {
    index_t cmask = 0;
    for (int c : op.controls) cmask |= bit(c);
    // Every control bit must be 1; otherwise the operation leaves this basis state as it is.
    if ((s.index & cmask) != cmask) return true;  // a control is 0
    const auto& q = op.qubits;
    switch (op.kind) {
        case GateKind::I:
        case GateKind::BARRIER:
        case GateKind::MEASURE:
            return true;
        case GateKind::X: s.index ^= bit(q[0]); return true;
        case GateKind::CNOT:
            if (get(s.index, q[0])) s.index ^= bit(q[1]);
            return true;
        case GateKind::TOFFOLI:
            if (get(s.index, q[0]) && get(s.index, q[1])) s.index ^= bit(q[2]);
            return true;
        case GateKind::SWAP: {
            const int a = get(s.index, q[0]), b = get(s.index, q[1]);
            s.index = put(put(s.index, q[0], b), q[1], a);
            return true;
        }
        case GateKind::Z:
        case GateKind::S:
        case GateKind::T:
        case GateKind::RZ:
        case GateKind::U1: {
            // Diagonal phase gates: the entry's angle.
            const Mat2 m = matrix1(op.kind, op.params, op.dagger);
            // A diagonal gate keeps the index and adds only the angle of the diagonal entry: m[0]
            // for bit 0, m[3] for bit 1.
            s.phase += std::arg(get(s.index, q[0]) ? m[3] : m[0]);
            return true;
        }
        case GateKind::CZ:
            if (get(s.index, q[0]) && get(s.index, q[1])) s.phase += M_PI;
            return true;
        case GateKind::CR:
            // The controlled rotation adds params[0] when both bits are 1, negated for the
            // inverse.
            if (get(s.index, q[0]) && get(s.index, q[1])) s.phase += op.dagger ? -op.params[0] : op.params[0];
            return true;
        case GateKind::H:
        case GateKind::Y:
        case GateKind::RX:
        case GateKind::RY:
        case GateKind::U2:
        case GateKind::U3: {
            const Mat2 m = matrix1(op.kind, op.params, op.dagger);
            index_t row = 0;
            cplx e;
            // A Y matrix has one entry per column, so the bit moves to that row and amp takes the
            // entry; an H matrix has two, so the follower gives up.
            if (!single_entry(m.data(), 2, index_t(get(s.index, q[0])), false, row, e)) return false;
            s.index = put(s.index, q[0], int(row));
            s.amp *= e;
            return true;
        }
        case GateKind::ISWAP: {
            const Mat4 m = matrix2(op.kind, op.params, op.dagger);
            // q[0] is bit 0 and q[1] bit 1 of the column, and the row is unpacked the same way
            // below.
            const index_t col = index_t(get(s.index, q[0])) | index_t(get(s.index, q[1])) << 1;
            index_t row = 0;
            cplx e;
            if (!single_entry(m.data(), 4, col, false, row, e)) return false;
            s.index = put(put(s.index, q[0], int(row & 1)), q[1], int(row >> 1));
            s.amp *= e;
            return true;
        }
        case GateKind::ORACLE: {
            const index_t dim = bit(int(q.size()));
            const index_t col = read_register(s.index, q, 0, q.size());
            if (op.perm) {
                const auto& p = *op.perm;
                index_t to = p[col];
                // The inverse of a permutation maps col to the position where p holds col, found
                // by a linear scan.
                if (op.dagger) to = index_t(std::find(p.begin(), p.end(), col) - p.begin());
                s.index = write_register(s.index, q, 0, q.size(), to);
                return true;
            }
            index_t row = 0;
            cplx e;
            // A matrix oracle without data, or one whose column lacks exactly one non-zero entry,
            // makes the follower give up.
            if (!op.data || !single_entry(op.data->data(), dim, col, op.dagger, row, e)) return false;
            s.index = write_register(s.index, q, 0, q.size(), row);
            s.amp *= e;
            return true;
        }
        case GateKind::QFT:
            // A QFT turns a basis state into a superposition, so only one on no qubits can be
            // followed.
            return q.empty();
        case GateKind::ADDER:
        case GateKind::ADDER_NC: {
            const AdderLayout L = adder_layout(op);
            // a sits in q[0..w) and b in q[w..2w); with w = 2, a = 3, b = 2 the sum 5 leaves a = 1
            // with a carry, and the inverse with a = 1, b = 2 leaves 3 with a borrow.
            const RegisterSum r = add_registers(read_register(s.index, q, 0, L.width),
                                                read_register(s.index, q, L.width, L.width), L.width, op.dagger);
            s.index = write_register(s.index, q, 0, L.width, r.value);
            // Only ADDER has a carry qubit; ADDER_NC drops the carry.
            if (L.carry >= 0 && r.carry) s.index ^= bit(L.carry);
            return true;
        }
        case GateKind::CONST_ADDER: {
            if (q.empty()) return true;
            const ConstShift c = const_shift(op);
            const index_t x = read_register(s.index, q, 0, q.size());
            // With 2 qubits and shift 3, x = 2 becomes 5 & 3 = 1.
            s.index = write_register(s.index, q, 0, q.size(), (x + c.shift) & c.mask);
            s.phase += c.phase;
            return true;
        }
    }
    // Any kind not handled above is treated as not following a basis state.
    return false;
}

std::optional<std::vector<double>> basis_probabilities(const std::vector<Op>& ops, const std::vector<int>& qubits) {
    // Over 30 requested qubits gives nullopt rather than a vector of 2^k probabilities.
    if (qubits.size() > 30) return std::nullopt;
    std::map<int, int> local;
    // Local numbers are handed out in first-use order; numbering the requested qubits first gives
    // them 0..k-1.
    auto number = [&local](int q) {
        auto it = local.find(q);
        if (it != local.end()) return it->second;
        const int k = int(local.size());
        local.emplace(q, k);
        return k;
    };
    for (int q : qubits) number(q);
    BasisState s;
    for (const auto& op : ops) {
        // Skipped operations neither take local numbers nor count toward the 64-qubit limit.
        if (op.is_measure() || op.kind == GateKind::BARRIER || op.kind == GateKind::I) continue;
        Op l = op;
        for (auto& x : l.qubits) x = number(x);
        for (auto& x : l.controls) x = number(x);
        // A local number of 64 or more would not fit in the 64-bit index, so the whole follow is
        // abandoned.
        if (local.size() > 64) return std::nullopt;
        if (!apply_to_basis(s, l)) return std::nullopt;
    }
    std::vector<double> p(std::size_t(1) << qubits.size(), 0.0);
    index_t key = 0;
    // Bit j of the key is requested qubit j; for qubits {5, 2} with q5 = 1 and q2 = 0 the key is
    // 1.
    for (std::size_t j = 0; j < qubits.size(); ++j) key |= index_t(get(s.index, local.at(qubits[j]))) << j;
    // Only one value is possible, and its probability |amp|^2 ignores the accumulated phase.
    p[key] = std::norm(s.amp);
    return p;
}

}  // namespace velqor

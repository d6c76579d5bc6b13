/*
 * Builds the gate lists that prepare W and Dicke states. prepare_dicke_state puts k excitations on
 * the first qubits, or n - k with every qubit flipped at the end. It then walks the layers of
 * grow_wbd_tree. A node with a left size gets a weight_distribution_block that distributes weight
 * between its two parts, and a leaf gets smooth_block, a chain of movement_blocks. Split angles
 * come from generate_ry_angles over exact binomial counts. Most builders that take qubit lists
 * first call check_distinct.
 */
#include "dicke.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "binom.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"
#include "velqor/statevector.hpp"

namespace pellory {

using velqor::GateKind;
using velqor::make_gate;

namespace {

QubitRef at(const Qubits& v, long long i) {
    if (i < 0 || i >= static_cast<long long>(v.size())) velqor::raise(velqor::Err::HostListIndex);
    return v[std::size_t(i)];
}

// v[a:b] with Python's slice rules.
Qubits slice(const Qubits& v, long long a, long long b) {
    // E.g. five qubits, slice(v, -2, 10): a = 3, b = 5, giving the last two; an empty or reversed
    // range gives none.
    const long long len = static_cast<long long>(v.size());
    auto fix = [len](long long x) {
        if (x < 0) x += len;
        return std::clamp(x, 0LL, len);
    };
    a = fix(a);
    b = fix(b);
    if (b <= a) return {};
    return Qubits(v.begin() + a, v.begin() + b);
}

// a // b as the host floors it, in 128 bits (-2**63 // -1 is 2**63).
__int128 floordiv(__int128 a, __int128 b) {
    // C++ truncates toward zero, so an inexact quotient with mixed signs is one too high: -7 // 2
    // gives q = -3, then -4.
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

void check_distinct(const Qubits& q) { check_distinct(q, {}); }

void check_distinct(const Qubits& a, const Qubits& b) {
    velqor::CommonOwner owner;  // two machines are refused as such, not as a repeat
    owner.add(a);
    owner.add(b);
    std::unordered_set<int> seen;
    for (const Qubits* list : {&a, &b})
        for (const QubitRef& r : *list)
            if (!seen.insert(r.address()).second) velqor::raise(velqor::Err::QubitListedTwice, {r.address()});
}

// Uncompressed, the two flips conjugate the middle rotation: X RY(-ang/2) X = RY(ang/2). With the
// controls set the sequence totals RY(ang); with them clear the two halves cancel.
QCircuit control_ry(QubitRef q1, QubitRef q2, double ang, std::optional<QubitRef> ctrl, bool compress) {
    QCircuit c;
    if (compress) {
        auto g = make_gate(GateKind::RY, {q2}, {ang});
        if (ctrl)
            g.add_controls({q1, *ctrl});
        else
            g.add_controls({q1});
        c.append(g);
        return c;
    }
    const GateKind flip = ctrl ? GateKind::TOFFOLI : GateKind::CNOT;
    const Qubits fq = ctrl ? Qubits{q1, *ctrl, q2} : Qubits{q1, q2};
    c.append(make_gate(GateKind::RY, {q2}, {ang / 2}));
    c.append(make_gate(flip, fq));
    c.append(make_gate(GateKind::RY, {q2}, {-ang / 2}));
    c.append(make_gate(flip, fq));
    return c;
}

QCircuit rotation_swap(QubitRef q1, QubitRef q2, double ang, std::optional<QubitRef> ctrl, bool compress) {
    QCircuit c;
    c.append(make_gate(GateKind::CNOT, {q2, q1}));
    c.append(control_ry(q1, q2, ang, ctrl, compress));
    c.append(make_gate(GateKind::CNOT, {q2, q1}));
    return c;
}

// Since (1 + cos ang) / 2 = 1 / (n - i + 1), the controlled RY leaves q[i] at 0 with that
// probability; otherwise the CNOT moves the excitation on to q[i]. For n = 3, 1/3 stays on q[0],
// then half of the rest stays on q[1].
QCircuit linear_w_state(const Qubits& q, bool compress) {
    const long long n = static_cast<long long>(q.size());
    if (n == 0) velqor::raise(velqor::Err::PelloryNoQubit);
    check_distinct(q);
    QCircuit c;
    c.append(make_gate(GateKind::X, {q[0]}));
    for (long long i = 1; i < n; ++i) {
        const double ang = std::acos(2.0 / double(n - i + 1) - 1.0);
        c.append(control_ry(q[i - 1], q[i], ang, std::nullopt, compress));
        c.append(make_gate(GateKind::CNOT, {q[i], q[i - 1]}));
    }
    return c;
}

// Angle i has (1 + cos) / 2 = i / n, so for n = 4 the rotations use 1/4, 2/4 and 3/4. Only the
// first is uncontrolled; later ones also need q[i - 1]. An empty list raises at the lookup of
// q[0], and one qubit gives no gates.
QCircuit movement_block(const Qubits& q, bool compress) {
    const long long n = static_cast<long long>(q.size());
    QCircuit c;
    if (n == 1) return c;
    const QubitRef first = at(q, 0);
    check_distinct(q);
    for (long long i = 1; i < n; ++i) {
        const double ang = std::acos(double(2 * i) / double(n) - 1.0);
        c.append(rotation_swap(first, q[i], ang, i == 1 ? std::nullopt : std::optional<QubitRef>(q[i - 1]), compress));
    }
    return c;
}

// Applies movement blocks to the suffixes q[s:], of sizes n, n - 1, ..., 2.
QCircuit smooth_block(const Qubits& q, bool compress) {
    QCircuit c;
    if (q.size() == 1) return c;
    if (q.empty()) at(q, 0);  // raises like the first lookup of the movement block
    for (std::size_t s = 0; s + 1 < q.size(); ++s) c.append(movement_block(Qubits(q.begin() + s, q.end()), compress));
    return c;
}

// CNOTs onto qb[i] from qb[i + 1], run low to high, turn a prefix of ones into a single one: 110
// becomes 010. The same gates run high to low undo it, so 010 gives 010 and then 110.
QCircuit padded_to_one_hot(const Qubits& qb, bool reverse) {
    check_distinct(qb);
    QCircuit c;
    const long long L = static_cast<long long>(qb.size());
    if (!reverse) {
        for (long long i = 0; i + 1 < L; ++i) c.append(make_gate(GateKind::CNOT, {qb[i + 1], qb[i]}));
    } else {
        for (long long i = L - 2; i >= 0; --i) c.append(make_gate(GateKind::CNOT, {qb[i + 1], qb[i]}));
    }
    return c;
}

// ctrl_size is min(n - m, nl). When n - m overflows it is huge if m < 0, giving nl, and far
// negative otherwise, giving 0. Angle t has (1 + cos) / 2 = pw[t] / acc[t]. E.g. n = 4, m = 2, nl
// = 1 gives ctrl_size 1 and pw = {C(2,1)C(2,0), C(2,0)C(2,1)} = {2, 2}. Then acc[0] = 4, cos = 0
// and the angle is pi/2.
std::vector<double> generate_ry_angles(long long n, long long m, long long nl) {
    long long rest = 0;  // n - m; past 64 bits it is above nl, or below 0
    const long long ctrl_size = __builtin_sub_overflow(n, m, &rest) ? (m < 0 ? nl : 0) : std::min(rest, nl);
    std::vector<double> ang;
    if (ctrl_size <= 0) return ang;
    // Two tables of ctrl_size + 1 products of binomials, each below 2^n.
    velqor::bytes_checked(2.0 * double(ctrl_size + 1) * (32.0 + double(n) / 8.0) + 8.0 * double(ctrl_size), [&] {
        return velqor::message(velqor::Err::PelloryTablesWhat, {ctrl_size, nl, n});
    });
    // pw[t]: outcomes with exactly t of the nl excitations in the lower regime.
    std::vector<BigUint> pw;
    for (long long t = 0; t <= ctrl_size; ++t) pw.push_back(binomial(m, nl - t) * binomial(n - m, t));
    // acc[t] = pw[t] + ... + pw[ctrl_size]: outcomes with at least t.
    std::vector<BigUint> acc(pw.size());
    BigUint run;
    for (std::size_t t = pw.size(); t-- > 0;) {
        run += pw[t];
        acc[t] = run;
    }
    ang.reserve(std::size_t(ctrl_size));
    for (long long t = 0; t < ctrl_size; ++t) {
        if (acc[t].is_zero()) velqor::raise<ZeroDivision>(velqor::Err::HostFloatDivisionByZero);
        BigUint twice = pw[t];
        twice.mul_small(2);
        // Since pw[t] <= acc[t], the exact value lies in [-1, 1]; the clamp absorbs rounding so
        // acos stays defined.
        const double cosv = std::clamp(ratio(twice, acc[t]) - 1.0, -1.0, 1.0);
        ang.push_back(std::acos(cosv));
    }
    return ang;
}

QCircuit distribute_weight(const Qubits& qb1, const Qubits& qb2, long long n, long long m, long long k,
                           std::optional<long long> classic, bool compress) {
    check_distinct(qb1, qb2);
    QCircuit c;
    if (classic) {
        if (*classic > k) velqor::raise(velqor::Err::PelloryClassicAboveK);
        const auto ang = generate_ry_angles(n, m, *classic);
        const long long ctrl_size = std::min(*classic, n - m);
        for (long long i = 0; i < ctrl_size; ++i) {
            if (i == 0)
                c.append(make_gate(GateKind::RY, {at(qb2, 0)}, {ang[0]}));
            else
                c.append(control_ry(at(qb2, i - 1), at(qb2, i), ang[i], std::nullopt, compress));
        }
        return c;
    }
    // Upper qubits are taken highest first, and qubit i controls rotations with the angles for
    // weight i + 1. On qb2 every rotation after the first also needs the previous lower qubit.
    for (long long i = k - 1; i >= 0; --i) {
        const QubitRef qc_u = at(qb1, i);
        const auto ang = generate_ry_angles(n, m, i + 1);
        const long long ctrl_size = std::min(i + 1, n - m);
        for (long long j = 0; j < ctrl_size; ++j) {
            if (j == 0)
                c.append(control_ry(qc_u, at(qb2, 0), ang[0], std::nullopt, compress));
            else
                c.append(control_ry(qc_u, at(qb2, j), ang[j], at(qb2, j - 1), compress));
        }
    }
    return c;
}

// Swapping neighbours in order carries qts[0] to the end and shifts the rest down one, all under
// control of qc: a, b, c becomes b, c, a.
QCircuit ladder_plus(const Qubits& qts, QubitRef qc) {
    check_distinct(qts);  // qc among them is refused by the gate
    QCircuit c;
    for (std::size_t i = 0; i + 1 < qts.size(); ++i) {
        auto g = make_gate(GateKind::SWAP, {qts[i], qts[i + 1]});
        g.add_controls({qc});
        c.append(g);
    }
    return c;
}

QCircuit weight_reduction(const Qubits& qb1, const Qubits& qb2, long long k, std::optional<long long> classic) {
    check_distinct(qb1, qb2);
    QCircuit c;
    const long long size2 = static_cast<long long>(qb2.size());
    if (classic) {
        // The known weight sits on positions 0 .. classic-1 of the upper register;
        // clear its last ctrl_size ones (positions k-1, k-2, ... when classic == k).
        const long long ctrl_size = std::min(size2, *classic);
        for (long long j = 0; j < ctrl_size; ++j)
            c.append(make_gate(GateKind::CNOT, {qb2[j], at(qb1, *classic - 1 - j)}));
        return c;
    }
    // Lower qubits are taken highest first. Each controls a rotation of qb1[i:k] and then flips
    // the last upper qubit.
    for (long long i = std::min(k, size2) - 1; i >= 0; --i) {
        const QubitRef qc = qb2[i];
        const Qubits ql = slice(qb1, i, k);
        if (ql.size() >= 2) c.append(ladder_plus(ql, qc));
        if (qb1.empty()) velqor::raise(velqor::Err::HostListIndex);
        c.append(make_gate(GateKind::CNOT, {qc, qb1.back()}));
    }
    return c;
}

// upper is q[0:k] and lower is q[m:m + k]. Without a known weight, padded_to_one_hot maps a prefix
// of i + 1 ones in upper to a single one at i, which is what distribute_weight's control on qb1[i]
// tests; the reverse call restores it.
QCircuit weight_distribution_block(const Qubits& q, long long n, long long m, long long k, bool classic_given,
                                   std::optional<long long> classic, bool compress) {
    if (m < n - m) velqor::raise(velqor::Err::PelloryUpperRegime);
    check_distinct(q);
    const Qubits upper = slice(q, 0, k);
    const Qubits lower = slice(q, m, m + k);
    QCircuit c;
    if (!classic_given) c.append(padded_to_one_hot(upper, false));
    c.append(distribute_weight(upper, lower, n, m, k, classic, compress));
    if (!classic_given) c.append(padded_to_one_hot(upper, true));
    c.append(weight_reduction(upper, lower, k, classic));
    return c;
}

// size = n // k and r is the floor remainder. A size of 0 makes a leaf. An even size gives k *
// size / 2 + r and an odd one gives k * ceil(size / 2). E.g. n = 7, k = 2: size 3, left 4; n = 9,
// k = 2: size 4, r = 1, left 5.
std::optional<long long> cal_left(long long n, long long k) {
    if (k == 0) velqor::raise<ZeroDivision>(velqor::Err::HostIntegerDivisionByZero);
    // in 128 bits; each result lies within n's and k's range
    const __int128 size = floordiv(n, k);
    const __int128 r = n - size * k;
    if (size == 0) return std::nullopt;
    if (size % 2 == 0) return (long long)(k * (size / 2) + r);
    return (long long)(k * -floordiv(-size, 2));
}

// Each layer splits every node that has a left size at start + left, and a child gets a left size
// only when wider than k. For n = 5, k = 2: the root has left 3, then come [0,3) with left 2 and
// leaf [3,5), then leaves [0,2) and [2,3). The loop stops at an empty layer.
Tree grow_wbd_tree(long long n, long long k) {
    if (k < 0) velqor::raise(velqor::Err::PelloryNegativeK);
    Tree tree{{TreeNode{0, n, cal_left(n, k)}}};
    for (;;) {
        std::vector<TreeNode> layer;
        for (const auto& node : tree.back()) {
            if (!node.left) continue;
            const long long mid = node.start + *node.left;
            const long long lw = *node.left, rw = node.end - mid;
            layer.push_back({node.start, mid, lw > k ? cal_left(lw, k) : std::nullopt});
            layer.push_back({mid, node.end, rw > k ? cal_left(rw, k) : std::nullopt});
        }
        if (layer.empty()) return tree;
        tree.push_back(std::move(layer));
    }
}

void check_dicke_parameters(long long n, long long k) {
    if (k > n) velqor::raise(velqor::Err::PelloryDickeParameter);
    if (k < 0) velqor::raise(velqor::Err::PelloryDickeNegativeK, {k});
    if (n == 0) velqor::raise(velqor::Err::PelloryNoQubit);
}

QCircuit prepare_dicke_state(const Qubits& q, long long k, bool compress) {
    const long long n = static_cast<long long>(q.size());
    QCircuit c;
    check_dicke_parameters(n, k);
    check_distinct(q);
    auto flip_all = [&] {
        for (const QubitRef& a : q) c.append(make_gate(GateKind::X, {a}));
    };
    if (k == n) {
        flip_all();
        return c;
    }
    bool tail_x = false;
    // A weight above (n + 1) / 2 is prepared as its complement: n = 5, k = 4 becomes k = 1, with
    // every qubit flipped at the end.
    if (k > (n + 1) / 2) {
        k = n - k;
        tail_x = true;
    } else if (k == 0) {
        return c;
    }
    for (long long i = 0; i < k; ++i) c.append(make_gate(GateKind::X, {q[i]}));
    for (const auto& layer : grow_wbd_tree(n, k)) {
        for (const auto& node : layer) {
            const Qubits work = slice(q, node.start, node.end);
            if (!node.left) {
                c.append(smooth_block(work, compress));
                continue;
            }
            const long long w_size = static_cast<long long>(work.size());
            // Only the node spanning all n qubits has an exactly known weight, k from the X gates
            // above, so it alone takes the classic path.
            if (w_size == n)
                c.append(weight_distribution_block(work, w_size, *node.left, k, true, k, compress));
            else
                c.append(weight_distribution_block(work, w_size, *node.left, k, false, std::nullopt, compress));
        }
    }
    if (tail_x) flip_all();
    return c;
}

}  // namespace pellory

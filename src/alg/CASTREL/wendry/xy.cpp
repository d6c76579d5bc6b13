/*
 * Lists the qubit positions an XY mixer couples and turns each list into iSWAP gates sharing one
 * angle. The ring list takes even neighbours, odd neighbours, then a wrap-around pair; the
 * complete list takes every unordered pair once, grouped by the XOR of its positions.
 */
#include "xy.hpp"

namespace wendry {

using velqor::GateKind;
using velqor::make_gate;
using velqor::QCircuit;

Pairs parity_partition_pairs(int q) {
    Pairs p;
    // Two qubits would otherwise get (0, 1) from the even loop and the same pair again as (1, 0)
    // from the closing step.
    if (q == 2) return {{0, 1}};
    if (q < 3) return p;
    for (int i = 0; i + 1 < q; i += 2) p.emplace_back(i, i + 1);
    for (int i = 1; i < q; i += 2) {
        if (i + 1 < q)
            p.emplace_back(i, i + 1);
        else
            p.emplace_back(q - 1, 0);
    }
    return p;
}

Pairs complete_pairs(int q) {
    int m = 0;
    // m is the bit length of q - 1, e.g. 3 for q = 5.
    for (long long k1 = 1; k1 < q; k1 *= 2) ++m;
    // Masks from the subsets of {0..m-1}, by size, lexicographic within a size.
    std::vector<int> masks;
    for (int size = 1; size <= m; ++size) {
        std::vector<int> idx(size);
        for (int j = 0; j < size; ++j) idx[j] = j;
        for (;;) {
            int mask = 0;
            for (int j : idx) mask |= 1 << j;
            masks.push_back(mask);
            int j = size - 1;
            while (j >= 0 && idx[j] == m - size + j) --j;
            if (j < 0) break;
            ++idx[j];
            for (int l = j + 1; l < size; ++l) idx[l] = idx[l - 1] + 1;
        }
    }
    // A mask pairs first with first ^ mask; each unordered pair comes once, smaller first.
    Pairs p;
    for (int mask : masks)
        for (int first = 0; first < q; ++first) {
            const int second = first ^ mask;
            if (first < second && second < q) p.emplace_back(first, second);
        }
    return p;
}

QCircuit parity_partition_xy_mixer(const Qubits& q, double t) {
    QCircuit c;
    if (q.size() == 1) {
        c.append(make_gate(GateKind::RX, {q[0]}, {t}));
        return c;
    }
    for (auto [a, b] : parity_partition_pairs(int(q.size()))) c.append(make_gate(GateKind::ISWAP, {q[a], q[b]}, {t}));
    return c;
}

QCircuit complete_xy_mixer(const Qubits& q, double t) {
    QCircuit c;
    for (auto [a, b] : complete_pairs(int(q.size()))) c.append(make_gate(GateKind::ISWAP, {q[a], q[b]}, {t}));
    return c;
}

}  // namespace wendry

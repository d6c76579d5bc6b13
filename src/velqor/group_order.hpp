// The one greedy ordering of the fused path's planning: items (gates, by the
// qubits they touch) pulled together within their dependencies so that those
// fitting one group stand next to each other. Tile groups, the runs of a tile,
// register blocks and split blocks differ only in their rules.
#pragma once
#include <cstddef>
#include <vector>

#include "common.hpp"

namespace velqor {

// What a plan of tile groups costs: for each group, kPass plus its items'
// work, times the share of the state its tiles take (tiles where a qubit
// still |0> is set are skipped; fixed items take the whole state).
struct GroupCost {
    static constexpr double kPass = 16;  // a pass over the state: sixteen one-qubit gates
    // The second plan is kept below this share of the first's cost: the model
    // is rough, and a near tie is left as it was.
    static constexpr double kClearly = 0.95;
    const std::vector<int>* work;  // per item: 1 a gate, 4 a dense two-qubit gate, a diagonal run its factors
    index_t zero_qubits;  // still |0> when the list starts
};

// How items are grouped. A group holds the qubits in `low` and at most `cap`
// others (its high qubits).
struct GroupRules {
    index_t low = 0;
    int cap = 0;
    // Items that stand alone (not grouped; null: none).
    const std::vector<char>* fixed = nullptr;
    // Items looked at per group, its first included (bounds the work on long lists).
    std::size_t lookahead = 4096;
    // The qubits the items touch are among 0..qubits-1 (0: not said).
    int qubits = 0;
    // A group's high qubits are the best of a few choices: those its items pick
    // in their order from the first on, and
    //  - with `qubits`, every span of `cap` neighbouring qubits, all outside
    //    `low` and touched by some item, grown by no item;
    //  - with `seeds`, those of each of the next `seeds` items on two or more
    //    qubits, grown only by such items (one-qubit items fit where they add
    //    none: a chain of CNOT and Toffoli gates takes them along).
    int seeds = 0;
    // The best choice takes the most items; with several_first, the most items
    // on two or more qubits, then the most items.
    bool several_first = false;
    // With a cost (and `qubits`), a second plan too, each group grown by the
    // item (among those free to go next) that adds the fewest high qubits,
    // taking every item that adds none; kept where it costs clearly less
    // (layers of dense gates on random pairs: 8 groups of 16 qubits for 10
    // layers on 24 qubits, against 10).
    const GroupCost* cost = nullptr;
};

// An order of the items (touch = qubit mask) in which every two items sharing
// a qubit keep their order: each group takes the items not placed yet, in
// order, whose qubits lie in `low` and its high qubits and which follow no
// left-out item sharing a qubit; a fixed item is a group of its own.
std::vector<std::size_t> group_order(const std::vector<index_t>& touch, const GroupRules& rules);

}  // namespace velqor

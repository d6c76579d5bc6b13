#include "group_order.hpp"

#include <cmath>

namespace velqor {

namespace {

// Items 0..n-1 of an ordering, some taken: next(i) is the first not taken at
// or after i (n when none), found without stepping over each taken one.
class Untaken {
public:
    explicit Untaken(std::size_t n) : up_(n + 1) { reset(); }
    void reset() {
        for (std::size_t i = 0; i < up_.size(); ++i) up_[i] = i;
    }
    void take(std::size_t i) {
        if (up_[i] == i) up_[i] = i + 1;
    }
    std::size_t next(std::size_t i) {
        while (up_[i] != i) {  // each step halves the path behind it
            up_[i] = up_[up_[i]];
            i = up_[i];
        }
        return i;
    }

private:
    std::vector<std::size_t> up_;  // up_[i] == i: not taken; else an index no further than the next not taken
};

// Which items may add high qubits to a choice: any that fit, only those on
// two or more qubits, or none.
enum class Grow { any, several, none };

class Planner {
public:
    Planner(const std::vector<index_t>& touch, const GroupRules& r)
        : touch_(touch.data()), r_(r), fixed_(r.fixed ? r.fixed->data() : nullptr), count_(touch.size()),
          done_(touch.size()) {
        for (index_t t : touch) all_ |= t;
        for (int s = 0; s + r.cap <= r.qubits; ++s) {
            const index_t w = ((bit(r.cap) - 1) << s) & all_ & ~r.low;
            if (popcount(w) == r.cap && (w & bit(s))) spans_.push_back(w);
        }
    }

    // A whole plan into `order`; returns its cost (see GroupCost; 0 without one).
    double plan(bool fewest, std::vector<std::size_t>& order) {
        groups = 0;
        done_.reset();
        order.clear();
        order.reserve(count_);
        std::size_t first = 0;
        double total = 0.0;
        index_t still = r_.cost ? r_.cost->zero_qubits : 0;  // qubits still |0>
        const int n = r_.qubits;
        while (first < count_) {
            const std::size_t from = order.size();
            ++groups;
            if (fixed(first)) {
                order.push_back(first);
            } else if (!fewest && spans_.empty() && r_.seeds == 0) {  // one choice: straight into the order
                take<Grow::any>(first, 0, order);
            } else {
                if (fewest)
                    take_fewest(first, best_);
                else
                    best_group(first);
                order.insert(order.end(), best_.begin(), best_.end());
            }
            if (order.size() == from) order.push_back(first);  // more high qubits than a group takes
            for (std::size_t k = from; k < order.size(); ++k) done_.take(order[k]);
            first = done_.next(first);
            if (!r_.cost) continue;
            // The group's tiles (low and its high qubits), those holding a
            // qubit still |0> skipped: the share of the state it works.
            index_t t = 0;
            double work = GroupCost::kPass;
            for (std::size_t k = from; k < order.size(); ++k) {
                t |= touch_[order[k]];
                work += (*r_.cost->work)[order[k]];
            }
            const index_t mine = (r_.low | t) & (bit(n) - 1);
            const int worked = fixed(order[from]) ? n : popcount(mine) + popcount(~still & ~mine & (bit(n) - 1));
            total += std::ldexp(work, worked - n);
            still &= ~t;
        }
        return total;
    }

    std::size_t groups = 0;  // of the last plan

private:
    bool fixed(std::size_t i) const { return fixed_ && fixed_[i]; }
    static bool several(index_t t) { return (t & (t - 1)) != 0; }  // two or more qubits

    // The items a group starting at `first` with high qubits `high` takes (grown
    // as G says), added to out; returns its score.
    template <Grow G>
    std::size_t take(std::size_t first, index_t high, std::vector<std::size_t>& out) {
        const index_t* const touch = touch_;
        const char* const fixed = fixed_;
        const index_t low = r_.low, all = all_;
        const int cap = r_.cap;
        const std::size_t count = count_, lookahead = r_.lookahead;
        const std::size_t big = r_.several_first ? 4 * count : 1;
        std::size_t score = 0, seen = 0;
        index_t blocked = 0;
        for (std::size_t i = done_.next(first); i < count && seen < lookahead && (blocked & all) != all;
             i = done_.next(i + 1)) {
            ++seen;
            const index_t t = touch[i], added = t & ~low & ~high;
            bool fits = !(t & blocked) && !(fixed && fixed[i]);
            if (fits && added) {
                if (G == Grow::none || (G == Grow::several && !several(t)))
                    fits = false;
                else
                    fits = popcount(high | added) <= cap;
            }
            if (!fits) {
                blocked |= t;  // later items on these qubits wait for it
                continue;
            }
            out.push_back(i);
            score += several(t) ? big : 1;
            high |= added;
        }
        return score;
    }

    // The best of the choices for the group starting at `first`, into best_.
    void best_group(std::size_t first) {
        best_.clear();
        std::size_t best_score = take<Grow::any>(first, 0, best_);
        for (index_t w : spans_) {
            cur_.clear();
            const std::size_t score = take<Grow::none>(first, w, cur_);
            if (score > best_score) best_score = score, best_.swap(cur_);
        }
        if (r_.seeds == 0) return;
        for (std::size_t i = done_.next(first), seen = 0, seeds = 0;
             i < count_ && seen < r_.lookahead && seeds < std::size_t(r_.seeds); i = done_.next(i + 1)) {
            ++seen;
            const index_t hi = touch_[i] & ~r_.low;
            if (fixed(i) || !several(touch_[i]) || !hi || popcount(hi) > r_.cap) continue;
            ++seeds;
            cur_.clear();
            const std::size_t score = take<Grow::several>(first, hi, cur_);
            if (score > best_score) best_score = score, best_.swap(cur_);
        }
    }

    // The group grown by the fewest new high qubits at a time, into out (its
    // items marked taken).
    void take_fewest(std::size_t first, std::vector<std::size_t>& out) {
        out.clear();
        const index_t* const touch = touch_;
        const index_t low = r_.low, all = all_;
        const int cap = r_.cap;
        const std::size_t count = count_, lookahead = r_.lookahead;
        index_t high = 0;
        for (;;) {
            index_t blocked = 0;
            std::size_t seen = 0, pick = count;
            int fewest = cap + 1;
            for (std::size_t i = done_.next(first); i < count && seen < lookahead && (blocked & all) != all;
                 i = done_.next(i + 1)) {
                ++seen;
                const index_t t = touch[i], hi = t & ~low;
                if (fixed(i) || (t & blocked) || popcount(high | hi) > cap) {
                    blocked |= t;
                    continue;
                }
                const int added = popcount(hi & ~high);
                if (added == 0) {
                    out.push_back(i);
                    done_.take(i);
                    continue;
                }
                if (added < fewest) pick = i, fewest = added;
                blocked |= t;  // items after it sharing a qubit wait for it
            }
            if (pick == count) return;
            out.push_back(pick);
            done_.take(pick);
            high |= touch[pick] & ~low;
        }
    }

    const index_t* touch_;
    const GroupRules& r_;
    const char* fixed_;  // null: no item fixed
    const std::size_t count_;
    Untaken done_;
    index_t all_ = 0;
    std::vector<index_t> spans_;  // spans of cap neighbouring touched qubits
    std::vector<std::size_t> best_, cur_;
};

}  // namespace

std::vector<std::size_t> group_order(const std::vector<index_t>& touch, const GroupRules& rules) {
    Planner p(touch, rules);
    std::vector<std::size_t> order, other;
    const double first_cost = p.plan(false, order);
    if (rules.cost && p.groups > 1 && p.plan(true, other) < GroupCost::kClearly * first_cost) order.swap(other);
    return order;
}

}  // namespace velqor

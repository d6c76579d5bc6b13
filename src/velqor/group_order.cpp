#include "group_order.hpp"

#include <cmath>

namespace velqor {

namespace {

inline index_t bit(int q) { return index_t(1) << q; }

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
        : touch_(touch), r_(r), count_(touch.size()), done_(touch.size()) {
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
                done_.take(first);
            } else {
                if (fewest)
                    take_fewest(first, best_);
                else
                    best_group(first);
                if (best_.empty()) best_.push_back(first);  // more high qubits than a group takes
                for (std::size_t i : best_) {
                    order.push_back(i);
                    done_.take(i);
                }
            }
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
    bool fixed(std::size_t i) const { return r_.fixed && (*r_.fixed)[i]; }
    bool several(std::size_t i) const { return popcount(touch_[i]) >= 2; }

    // The items a group starting at `first` with high qubits `high` takes (grown
    // as `grow` says) into out; returns its score.
    std::size_t take(std::size_t first, index_t high, Grow grow, std::vector<std::size_t>& out) {
        out.clear();
        std::size_t score = 0, seen = 0;
        index_t blocked = 0;
        for (std::size_t i = done_.next(first); i < count_ && seen < r_.lookahead && (blocked & all_) != all_;
             i = done_.next(i + 1)) {
            ++seen;
            const index_t t = touch_[i], added = t & ~r_.low & ~high;
            const bool fits = popcount(high | added) <= r_.cap &&
                              (!added || grow == Grow::any || (grow == Grow::several && several(i)));
            if (fixed(i) || (t & blocked) || !fits) {
                blocked |= t;  // later items on these qubits wait for it
                continue;
            }
            out.push_back(i);
            score += r_.several_first && several(i) ? 4 * count_ : 1;
            high |= added;
        }
        return score;
    }

    // The best of the choices for the group starting at `first`, into best_.
    void best_group(std::size_t first) {
        std::size_t best_score = take(first, 0, Grow::any, best_);
        auto consider = [&](index_t high, Grow grow) {
            const std::size_t score = take(first, high, grow, cur_);
            if (score > best_score) best_score = score, best_.swap(cur_);
        };
        for (index_t w : spans_) consider(w, Grow::none);
        if (r_.seeds == 0) return;
        for (std::size_t i = done_.next(first), seen = 0, seeds = 0;
             i < count_ && seen < r_.lookahead && seeds < std::size_t(r_.seeds); i = done_.next(i + 1)) {
            ++seen;
            const index_t hi = touch_[i] & ~r_.low;
            if (fixed(i) || !several(i) || !hi || popcount(hi) > r_.cap) continue;
            ++seeds;
            consider(hi, Grow::several);
        }
    }

    // The group grown by the fewest new high qubits at a time, into out (its
    // items marked taken).
    void take_fewest(std::size_t first, std::vector<std::size_t>& out) {
        out.clear();
        index_t high = 0;
        for (;;) {
            index_t blocked = 0;
            std::size_t seen = 0, pick = count_;
            int fewest = r_.cap + 1;
            for (std::size_t i = done_.next(first); i < count_ && seen < r_.lookahead && (blocked & all_) != all_;
                 i = done_.next(i + 1)) {
                ++seen;
                const index_t t = touch_[i], hi = t & ~r_.low;
                if (fixed(i) || (t & blocked) || popcount(high | hi) > r_.cap) {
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
            if (pick == count_) return;
            out.push_back(pick);
            done_.take(pick);
            high |= touch_[pick] & ~r_.low;
        }
    }

    const std::vector<index_t>& touch_;
    const GroupRules& r_;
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

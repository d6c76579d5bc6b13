// The solver's drivers over the host's values (V: angle vectors, outcome tables,
// losses as the host holds them): starting angles, one loss evaluation and the
// solve. Every step a caller or subclass may replace is a hook, asked when the
// driver reaches it.
#pragma once
#include <functional>
#include <optional>
#include <utility>

#include "driver.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace castrel {

enum class OptimizeType { Default, Interp, Other };

// The steps of choosing the starting angles of a run of `layer` layers.
template <class V>
struct StartSteps {
    bool layer_ok = false;  // layer is an integer greater than 0
    std::function<OptimizeType()> type;      // the solver's optimize type, read after the layer test
    std::function<long long()> layers;       // layer as a count (refused when too large)
    std::function<long long()> qubits;       // the problem's qubit count (unset: one)
    std::function<void()> set_layer;         // the solver's layer becomes layer
    std::function<bool()> given;             // initial angles were given
    std::function<long long()> given_layers; // their length // 2
    std::function<bool(long long)> below;    // p < layer, by the host's comparison
    std::function<V()> as_given;             // the given angles as they are
    std::function<V(long long)> random;      // that many random angles
    std::function<V(long long)> head;        // the first that many given angles
    std::function<V(long long)> fitted;      // the given angles fitted to that many layers
};

// Starting angles and, for the layer-by-layer type, the start layer.
template <class V>
struct Start {
    V angles;
    std::optional<long long> start_layer;
};

// Checks the layer and prepares the starting angles for the optimize type;
// nothing for a type that is neither.
template <class V>
std::optional<Start<V>> starting_angles(const StartSteps<V>& s) {
    if (!s.layer_ok) velqor::raise(velqor::Err::CastrelLayerNumber);
    const OptimizeType type = s.type();
    if (type == OptimizeType::Default) {
        const long long L = s.layers();
        const bool given = s.given();
        const long long p = given ? s.given_layers() : 0;
        const StartFrom from = start_from(given, p, L);
        if (from != StartFrom::Given) check_layer_room(L, s.qubits ? s.qubits() : 1);  // angles made here
        s.set_layer();
        switch (from) {
            case StartFrom::Random:
                return Start<V>{s.random(2 * L)};
            case StartFrom::Given:
                return Start<V>{s.head(2 * L)};
            case StartFrom::Fitted:
                break;
        }
        return Start<V>{s.fitted(L)};
    }
    if (type == OptimizeType::Interp) {
        if (!s.given()) velqor::raise(velqor::Err::CastrelInterpNeedsInit);
        s.set_layer();
        const long long p = s.given_layers();
        if (!s.below(p)) velqor::raise(velqor::Err::CastrelInterpInitSize);
        return Start<V>{s.as_given(), p};
    }
    return std::nullopt;
}

// The steps of one loss evaluation. The fast path (the solver's own circuit,
// simulation, energies and loss, energies formed in bulk) simulates the
// default circuit and scores it here; otherwise the outcome table and the
// loss come from the solver's (possibly replaced) methods.
template <class V>
struct LossSteps {
    int kind = -1;                           // index of the loss type (Loss), -1 for an unknown name
    std::function<bool()> own_steps;         // no step replaced
    std::function<long long()> qubits;       // the problem's qubit count
    std::function<bool(int)> bulk_energies;  // energies of all outcomes formed (false: not possible)
    std::function<V()> table;                // slow path: one simulation's outcome table
    std::function<V(int, const V&)> score;   // slow path: the loss method of that kind on a table
    std::function<Outcome()> simulate;       // fast path: one simulation of the default circuit
    std::function<double(Loss)> parameter;   // fast path: alpha or the temperature, checked
    std::function<double(const Outcome&, Loss, double)> score_outcome;  // fast path: the loss
    std::function<V(double)> value;          // a fast loss as the host's value
    std::function<void()> counted;           // one more evaluation
};

template <class V>
V evaluate_loss(const LossSteps<V>& s) {
    bool fast = s.own_steps();
    if (fast) {
        const long long n = s.qubits();
        fast = n >= 0 && n <= kMaxTableQubits;
        if (fast) {
            check_energy_tables(int(n));
            fast = s.bulk_energies(int(n));
        }
    }
    V loss;
    if (fast) {
        const Outcome r = s.simulate();
        if (s.kind < 0) velqor::raise(velqor::Err::CastrelBadLossType);
        const Loss kind = Loss(s.kind);
        const double param = kind == Loss::Default ? 0.0 : s.parameter(kind);
        loss = s.value(s.score_outcome(r, kind, param));
    } else {
        V t = s.table();
        if (s.kind < 0) velqor::raise(velqor::Err::CastrelBadLossType);
        loss = s.score(s.kind, t);
    }
    s.counted();
    return loss;
}

// The steps of a solve, in the order it asks them.
template <class V>
struct SolveSteps {
    std::function<void()> record;                         // the run's settings on the solver
    std::function<std::optional<std::pair<V, V>>()> start;  // (angles, start layer); nothing: unknown type
    std::function<bool()> all_at_once;                      // the optimize type is "default"
    std::function<V(const V&)> optimize;                    // all angles at once
    std::function<V(const V&, const V&)> grow;              // layer by layer from the start layer
    std::function<V(const V&)> distribution;              // outcome table at the optimum
    std::function<V(const V&)> loss;                      // loss at the optimum
    std::function<V(const V&)> by_weight;                 // a table by descending weight
};

template <class V>
struct Solution {
    V distribution, angles, loss;
};

// Records the settings, prepares the starting angles, optimizes, then simulates
// and scores the optimum once more.
template <class V>
Solution<V> solve(const SolveSteps<V>& s) {
    s.record();
    const std::optional<std::pair<V, V>> start = s.start();
    if (!start) velqor::raise(velqor::Err::CastrelBadOptimizeType);
    Solution<V> r;
    r.angles = s.all_at_once() ? s.optimize(start->first) : s.grow(start->first, start->second);
    V dist = s.distribution(r.angles);
    r.loss = s.loss(r.angles);
    r.distribution = s.by_weight(dist);
    return r;
}

}  // namespace castrel

// Rules of the optimization driver: layer and shot counts, starting angles,
// bounds per layer, interpolation between layer counts and the layer-growing loop.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "circuits.hpp"
#include "losses.hpp"
#include "velqor/circuit.hpp"
#include "velqor/qubit.hpp"

namespace castrel {

// Largest layer count and shot count the solver takes.
inline constexpr long long kMaxLayers = (1LL << 31) - 1;

// A count given as an integer that may not fit 64 bits (overflow set): the
// layer count or shot count, or ValueError naming `text` (the value as written).
long long layer_count(long long value, bool overflow, const std::string& text);
// MemoryError unless the start angles of `layers` layers and the circuits
// built from them (a mixer operation per qubit and layer) fit the memory
// available now.
void check_layer_room(long long layers, long long qubits);
long long shot_count(long long value, bool overflow, const std::string& text);

// The shots a run takes: -1 (exact probabilities) when `exact`; else, when
// `positive`, the count that `count` reads (checked by shot_count); else
// ValueError naming `text` (the value as written).
long long shots_request(bool exact, bool positive, const std::function<long long()>& count, const std::string& text);

// Runs `work` where the host may run other threads meanwhile; empty: a plain call.
using Detached = std::function<void(const std::function<void()>&)>;

// The steps of a run of a caller's own circuit.
struct CircuitHooks {
    // The program on the machine's qubits (the caller's circuit builder).
    std::function<velqor::QProg(const std::vector<velqor::Qubit>&)> build;
    // Asked once the program is built: -1 for exact probabilities, else a shot count.
    std::function<long long()> shots;
    Detached detached;  // the simulation itself
};
// Runs a caller's circuit on a fresh machine of n qubits, released on every path:
// the probabilities of all n qubits when the shots are -1, else the counts of
// that many shots with qubit i measured into bit i.
Outcome run_circuit(long long n, const CircuitHooks& hooks);

// The largest problem whose energies are formed in bulk.
inline constexpr int kMaxTableQubits = 30;

// The (outcome, weight) table of a run: its probabilities in outcome order, or
// its counts (ascending outcomes) divided by `shots`.
std::vector<std::pair<velqor::index_t, double>> outcome_weights(const Outcome& r, double shots);

// `count` angles drawn by the caller's random source.
using RandomAngles = std::function<std::vector<double>(long long count)>;

// Starting angles for L layers from the given ones (gammas first, then betas;
// p = size / 2 layers): the first L of each when p > L; the missing layers drawn
// at random (gammas first) when p < L, a trailing odd entry dropped.
std::vector<double> fit_angles(const std::vector<double>& given, long long L, const RandomAngles& random);

// The loss of one run: its outcome weights (outcome_weights), the energies brought
// in step by `sync` (given the sampled outcomes, or null for an exact run, which
// uses all), then the named loss over energies.used(), computed detached.
using SyncEnergies = std::function<void(const std::vector<velqor::index_t>* listed)>;
double outcome_loss(const Outcome& r, double shots, Loss kind, double param, const EnergyTable& energies,
                    const SyncEnergies& sync, const Detached& detached = nullptr);

// Where the starting angles of L layers come from, for given angles of p layers
// (given false: none): drawn at random, the given ones as they are (p == L), or
// fitted by fit_angles.
enum class StartFrom { Random, Given, Fitted };
StartFrom start_from(bool given, long long p, long long L);

// How per-layer bounds of length len serve p layers: none given (every layer
// unbounded), one pair repeated, the sequence as it is, or its first p pairs;
// ValueError when too short.
enum class BoundsUse { Unbounded, Repeat, Whole, Prefix };
BoundsUse bounds_use(std::size_t p, std::size_t len, bool given = true);

// The k nodes cos(pi i / k), i = 0..k-1.
std::vector<double> interp_nodes(long long k);
// The interpolating polynomial through (xs[i], ys[i]) at every point of at
// (barycentric form).
std::vector<double> barycentric(const std::vector<double>& xs, const std::vector<double>& ys,
                                const std::vector<double>& at);
// Starting angles for p + 1 layers from the 2p angles of p layers; one layer
// (g, b) gives (g, g/2, b/2, b), after `warn` gets the one-layer warning.
// ValueError unless the size is even and >= 2 and every angle is finite.
std::vector<double> parameter_interpolate(const std::vector<double>& pm,
                                          const std::function<void(const char*)>& warn = nullptr);

// The steps of the layered circuit that a caller or subclass may replace, in the
// order they are asked: the initial state, the layer count, then per layer i the
// phase separation and the mixer.
struct LayerHooks {
    std::function<void()> init;
    std::function<long long()> layers;
    std::function<void(long long)> phase;
    std::function<void(long long)> mixer;
};
// Builds the layered circuit through the hooks (no layer for a count <= 0).
void build_layers(const LayerHooks& hooks);

// Grows the circuit one layer at a time from `start` to `final` layers
// (ValueError unless 0 < start < final): step(l) optimizes l layers and turns
// the optimum into angles for l + 1; then last() optimizes the final count.
void grow_layers(long long start, long long final, const std::function<void(long long)>& step,
                 const std::function<void()>& last);

}  // namespace castrel

// The CPU machine: allocation, runs and sampling.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "circuit.hpp"
#include "qubit.hpp"
#include "statevector.hpp"

namespace velqor {

// The SDK's generator for shots; seed_rng() makes runs reproducible.
std::mt19937_64& rng();
void seed_rng(std::uint64_t seed);

// Outcome counts keyed by value over the listed bits, ascending.
using Counts = std::vector<std::pair<index_t, std::size_t>>;

// Draws `shots` outcomes of the listed local qubits of `sv` with the SDK's
// generator. An outcome's key holds key_bits[j] where qubits[j] is 1 (default:
// bit j); at most 30 qubits.
Counts sample_counts(const StateVector& sv, const std::vector<int>& qubits, long long shots,
                     const std::vector<index_t>& key_bits = {});

// A stretch of a program: its operations, run `reps` times in a row.
struct Stretch {
    const std::vector<Op>* ops;
    std::uint64_t reps;
};

// What a machine holds besides the results of its runs, for a copy with an address space
// of its own: whether it is ready, how many qubits and bits it has allocated, its start
// state and its engine options.
struct MachineImage {
    bool ready = false;
    int qubits = 0;
    int cbits = 0;
    bool started = false;  // init_state() set a start state: amps over start_qubits
    std::vector<cplx> amps;
    std::vector<int> start_qubits;
    EngineOptions options;
};

class QVM {
public:
    QVM();
    void init();
    void finalize();
    bool ready() const { return state_->ready; }

    std::vector<Qubit> alloc_qubits(long long n);
    Qubit alloc_qubit();
    std::vector<CBit> alloc_cbits(long long n);
    int allocated_qubits() const { return state_->qubits; }
    int allocated_cbits() const { return state_->cbits; }
    const std::shared_ptr<MachineState>& state() const { return state_; }
    // This machine at its current generation: what its runs accept as an operation's owner.
    Owner owner() const { return state_->owner(); }

    // Every run refuses an operation touching qubits or bits unless this machine, as it is
    // now, owns it (Err::OtherMachine), and listed qubits or bits of another owner
    // (Err::ListedOtherMachine).

    // Start state: amplitudes over the listed qubits (qubits[0] least significant),
    // kept as they are passed (moved in, no copy, from an rvalue).
    void init_state(std::vector<cplx> amps, const std::vector<QubitRef>& qubits);

    // Largest shot count a run accepts.
    static constexpr long long kMaxShots = 1LL << 50;

    // Exact probabilities of the 2^k values of the listed qubits.
    std::vector<double> prob_run(const QProg& prog, const std::vector<QubitRef>& qubits) const;
    // Samples `shots` runs; counts keyed by the values of the listed bits.
    Counts run_shots(const QProg& prog, const std::vector<CBitRef>& cbits, long long shots) const;
    // run_shots of `head`, then `reps` copies of `body`, then `tail`, without copying
    // `body` out `reps` times; `body` holds no measurement.
    Counts run_shots_repeated(const QCircuit& head, const QCircuit& body, std::uint64_t reps, const QCircuit& tail,
                              const std::vector<CBitRef>& cbits, long long shots) const;
    // One run; the classical bits' values after it.
    std::vector<int> directly_run(const QProg& prog) const;
    // The checks a run makes of its operations: owned by this machine, on allocated addresses.
    void check_ops(const std::vector<Op>& ops) const;

    // The engine options this machine's runs use (checked when set).
    EngineOptions engine_options() const;
    void set_engine_options(const EngineOptions& opt);

    // This machine's image (its start state copied, the memory checked first).
    MachineImage image() const;
    // A new machine takes on an image: ready, allocated, started and set as the imaged
    // machine was, each step checked as its own call checks it. The addresses are this
    // machine's: handles of the imaged one do not run here.
    void restore(MachineImage im);

private:
    // The runs on listed addresses, after the ref forms above have checked their owners.
    void init_state(std::vector<cplx> amps, const std::vector<int>& qubits);
    std::vector<double> prob_run(const QProg& prog, const std::vector<int>& qubits) const;
    Counts run_shots(const QProg& prog, const std::vector<int>& cbits, long long shots) const;
    Counts run_shots_repeated(const QCircuit& head, const QCircuit& body, std::uint64_t reps, const QCircuit& tail,
                              const std::vector<int>& cbits, long long shots) const;

    // The start state set by init_state(); a run works on the one it took at its start.
    struct Start {
        std::vector<cplx> amps;
        std::vector<int> qubits;
    };
    std::shared_ptr<const Start> start() const;
    // One run with collapse from the start state `st` (null: all zeros).
    std::vector<int> run_once(const QProg& prog, const Start* st) const;
    // run_shots of stretches whose measurements all come at the end.
    Counts sample_terminal(const std::vector<Stretch>& prog, const std::vector<int>& cbits, long long shots) const;
    void check_ready() const;
    std::shared_ptr<MachineState> state_;
    mutable std::mutex start_mutex_;
    std::shared_ptr<const Start> start_;
    EngineOptions opt_;  // guarded by start_mutex_
};

struct Marginal;

// simulate() of stretches run one after another.
StateVector simulate(const std::vector<Stretch>& prog, const std::vector<int>& extra, std::map<int, int>& local,
                     const std::vector<cplx>* init_amps = nullptr, const std::vector<int>* init_qubits = nullptr,
                     const EngineOptions& opt = EngineOptions(), Marginal* want = nullptr);

// Runs `ops` (physical addresses) plus the listed extra qubits on a compact state;
// `local` receives the address -> local index map. Measurements are skipped.
// With `want` (its qubits addresses among `extra`, made local here), the last
// run may sum their probabilities as it goes (see run_ops).
StateVector simulate(const std::vector<Op>& ops, const std::vector<int>& extra,
                     std::map<int, int>& local, const std::vector<cplx>* init_amps = nullptr,
                     const std::vector<int>* init_qubits = nullptr, const EngineOptions& opt = EngineOptions(),
                     Marginal* want = nullptr);

}  // namespace velqor

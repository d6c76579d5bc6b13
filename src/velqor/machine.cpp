#include "machine.hpp"
#include "errors.hpp"

#include "fusion.hpp"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <numeric>
#include <set>

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

namespace velqor {

namespace {
// Runs release the GIL, so draws from the shared generator are serialized.
std::mutex g_rng_mu;
std::mt19937_64 g_rng{std::random_device{}()};

std::mutex& rng_mutex() { return g_rng_mu; }

std::uint64_t fresh_seed() {
    std::uint64_t s = 0;
    if (getrandom(&s, sizeof s, GRND_NONBLOCK) == ssize_t(sizeof s)) return s;
    return std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ (std::uint64_t(getpid()) << 32);
}

// A forked child: a thread that held the lock (mid-draw) at the fork does not
// exist there. The lock is made anew and the generator seeded afresh, so
// children do not repeat their parent's draws nor each other's.
void rng_after_fork_in_child() {
    new (&g_rng_mu) std::mutex();
    g_rng.seed(fresh_seed());
}
[[maybe_unused]] const int g_rng_at_fork = pthread_atfork(nullptr, nullptr, rng_after_fork_in_child);
}  // namespace

std::mt19937_64& rng() { return g_rng; }

void seed_rng(std::uint64_t seed) {
    std::lock_guard<std::mutex> lock(rng_mutex());
    rng().seed(seed);
}

namespace {

// The operation on local qubits: a qubit's local number is its place in `used`
// (ascending, holds every qubit of the operation).
Op localize(const Op& op, const std::vector<int>& used) {
    Op r = op;
    const auto place = [&](int& q) { q = int(std::lower_bound(used.begin(), used.end(), q) - used.begin()); };
    for (auto& q : r.qubits) place(q);
    for (auto& q : r.controls) place(q);
    return r;
}

// Caller holds rng_mutex().
double uniform01_unlocked() { return std::generate_canonical<double, 53>(rng()); }

double uniform01() {
    std::lock_guard<std::mutex> lock(rng_mutex());
    return uniform01_unlocked();
}

// The qubits a run's state holds: those its operations touch, the listed ones and
// the start state's.
// Ascending, each once.
std::vector<int> used_qubits(const std::vector<Stretch>& prog, const std::vector<int>& extra,
                             const std::vector<int>& init_q) {
    // Qubit numbers are a machine's addresses, small: marked in a table and read
    // back in order (a run would otherwise sort every operation's qubits).
    int lo = 0, hi = -1;
    auto each = [&](auto&& f) {
        for (int q : extra) f(q);
        for (int q : init_q) f(q);
        for (const auto& part : prog)
            for (const auto& op : *part.ops)
                if (op.kind != GateKind::BARRIER) op.for_each_qubit(f);
    };
    each([&](int q) { lo = std::min(lo, q), hi = std::max(hi, q); });
    std::vector<int> used;
    if (lo < 0 || hi >= (1 << 20)) {  // not addresses: sorted instead
        each([&](int q) { used.push_back(q); });
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        return used;
    }
    std::vector<char> seen(std::size_t(hi) + 1, 0);
    each([&](int q) { seen[std::size_t(q)] = 1; });
    for (int q = 0; q <= hi; ++q)
        if (seen[std::size_t(q)]) used.push_back(q);
    return used;
}

// The place in the state (local qubits) of each start amplitude over the listed
// qubits: the places of its low bits and of its high bits, from two tables of at most
// 2^16 entries each (a table of every place would take 8 bytes an amplitude).
struct StartPlaces {
    static constexpr int kLowBits = 16;
    std::vector<index_t> low, high;
    index_t size = 0;
    StartPlaces() = default;
    StartPlaces(const std::vector<int>& qubits, const std::map<int, int>& local) {
        const int k = int(qubits.size()), lows = std::min(k, kLowBits);
        const auto table = [&](int from, int to) {
            std::vector<index_t> t(index_t(1) << (to - from), 0);
            for (index_t r = 0; r < t.size(); ++r)
                for (int j = from; j < to; ++j)
                    if (r >> (j - from) & 1) t[r] |= index_t(1) << local.at(qubits[j]);
            return t;
        };
        low = table(0, lows);
        high = table(lows, k);
        size = index_t(1) << k;
    }
    index_t operator[](index_t r) const { return low[r & (low.size() - 1)] | high[r >> kLowBits]; }
    // a[place of r] = amps[r] for every r
    void scatter(cplx* a, const std::vector<cplx>& amps) const {
        for (index_t r = 0; r < size; ++r) a[(*this)[r]] = amps[r];
    }
};

// Refuses, before anything is allocated, a state the engine does not take or the
// memory available does not hold.
void check_state_size(const std::vector<Stretch>& prog, const std::vector<int>& extra, const std::vector<int>& init_q) {
    state_bytes_checked(int(used_qubits(prog, extra, init_q).size()));
}

void check_state_size(const std::vector<Op>& ops, const std::vector<int>& extra, const std::vector<int>& init_q) {
    check_state_size(std::vector<Stretch>{{&ops, 1}}, extra, init_q);
}

}  // namespace

StateVector simulate(const std::vector<Stretch>& prog, const std::vector<int>& extra, std::map<int, int>& local,
                     const std::vector<cplx>* init_amps, const std::vector<int>* init_qubits,
                     const EngineOptions& opt, Marginal* want) {
    const std::vector<int> used =
        used_qubits(prog, extra, init_amps && init_qubits ? *init_qubits : std::vector<int>{});
    local.clear();
    int next = 0;
    for (int q : used) local[q] = next++;
    if (want)
        for (int& q : want->qubits) q = local.at(q);
    const bool has_start = init_amps && init_qubits && !init_qubits->empty();
    // Start amplitudes over every qubit of the state (each listed once) write all
    // of it: no zero fill. Only below the size threads share, whose parallel zero
    // fill places a large state's pages where its threads work.
    bool all_set = has_start && int(init_qubits->size()) == next && (index_t(1) << next) < opt.parallel_threshold;
    if (all_set) {
        std::vector<int> listed = *init_qubits;
        std::sort(listed.begin(), listed.end());
        all_set = listed == used;
    }
    // Without start amplitudes, |0...0> is written by the first run that writes the whole state anyway.
    StateVector sv = all_set     ? StateVector(next, opt, StateVector::Unset{})
                     : has_start ? StateVector(next, opt)
                                 : StateVector(next, opt, StateVector::ZeroPending{});
    if (has_start) {
        cplx* a = sv.data();
        a[0] = 0.0;
        StartPlaces(*init_qubits, local).scatter(a, *init_amps);
    }
    // Qubits numbered 0, 1, ... in the program are their own local numbers: a
    // stretch run once then goes to run_ops as it stands (lowering skips what
    // has no effect on the state), without a copy.
    bool same_numbers = true;
    for (std::size_t k = 0; k < used.size(); ++k) same_numbers = same_numbers && used[k] == int(k);
    // Until the first gates run, the state is |0...0> unless start amplitudes were written.
    bool at_zero = !has_start;
    auto run = [&](const std::vector<Op>& ops) {
        run_ops(sv, ops, at_zero, want);
        at_zero = false;
    };
    for (const auto& part : prog) {
        if (part.reps == 0) continue;
        if (part.reps == 1 && same_numbers) {
            run(*part.ops);
            continue;
        }
        std::vector<Op> lops;
        lops.reserve(part.ops->size());
        for (const auto& op : *part.ops)
            if (!op.is_measure() && op.kind != GateKind::BARRIER && op.kind != GateKind::I)
                lops.push_back(localize(op, used));
        if (lops.empty()) continue;
        if (part.reps == 1) {
            run(lops);
            continue;
        }
        // A short stretch repeated often runs as blocks of copies, so each run_ops
        // call has a few thousand gates to plan.
        const std::uint64_t per_block = std::min<std::uint64_t>(part.reps, std::max<std::size_t>(1, 4096 / lops.size()));
        std::vector<Op> block;
        block.reserve(lops.size() * per_block);
        for (std::uint64_t i = 0; i < per_block; ++i) block.insert(block.end(), lops.begin(), lops.end());
        std::uint64_t left = part.reps;
        for (; left >= per_block; left -= per_block) {
            run(block);
            check_interrupt();
        }
        if (left) {
            block.resize(lops.size() * left);
            run(block);
        }
    }
    sv.data();  // |0...0> written if no run wrote it
    return sv;
}

StateVector simulate(const std::vector<Op>& ops, const std::vector<int>& extra, std::map<int, int>& local,
                     const std::vector<cplx>* init_amps, const std::vector<int>* init_qubits,
                     const EngineOptions& opt, Marginal* want) {
    return simulate(std::vector<Stretch>{{&ops, 1}}, extra, local, init_amps, init_qubits, opt, want);
}

namespace {

// A program cut at its measurements, on local qubits: steps of gates, each
// run through run_ops and followed by a group of measurements of distinct
// qubits with no gate between them.
struct ShotPlan {
    struct Measure {
        int q, cbit;
    };
    struct Step {
        std::vector<Op> gates;
        std::vector<Measure> measures;
    };
    int n = 0;
    std::vector<Step> steps;
    // Start amplitudes and their places (null: all zeros).
    const std::vector<cplx>* start_amps = nullptr;
    StartPlaces start_places;
    // The state after the first step's gates, kept when shots repeat it.
    std::unique_ptr<StateVector> prefix;

    // Sets sv (n qubits) to the start state.
    void set_start(StateVector& sv) const {
        sv.set_zero_state();
        if (start_amps) {
            cplx* a = sv.data();
            a[0] = 0.0;
            start_places.scatter(a, *start_amps);
        }
    }

    // One run with collapse in sv (n qubits, overwritten); the measured bits'
    // values go to cvals.
    void run(StateVector& sv, std::vector<int>& cvals) const {
        if (prefix)
            std::copy(prefix->data(), prefix->data() + prefix->size(), sv.data());
        else
            set_start(sv);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (i > 0 || !prefix) run_ops(sv, steps[i].gates, i == 0 && !start_amps);
            measure(sv, steps[i].measures, cvals);
        }
    }

    // Draws the listed qubits' outcomes in order, one uniform number each, and
    // projects the state onto them: one pass for the probabilities, one for the projection.
    static void measure(StateVector& sv, const std::vector<Measure>& ms, std::vector<int>& cvals) {
        if (ms.empty()) return;
        if (ms.size() == 1) {
            const int q = ms[0].q;
            const auto p = sv.probabilities({q});
            const int v = uniform01() < p[1] ? 1 : 0;
            sv.project(index_t(1) << q, index_t(v) << q, p[v]);
            cvals[ms[0].cbit] = v;
            return;
        }
        const int k = int(ms.size());
        // The first measurement is the key's highest bit: the keys that agree with
        // the outcomes drawn so far are one contiguous block, halved at each draw.
        std::vector<int> qs(k);
        for (int j = 0; j < k; ++j) qs[k - 1 - j] = ms[j].q;
        const auto p = sv.probabilities(qs);
        std::vector<double> u(k);
        {
            std::lock_guard<std::mutex> lock(rng_mutex());
            for (auto& x : u) x = uniform01_unlocked();
        }
        index_t key = 0, len = p.size();
        for (int j = 0; j < k; ++j) {
            len /= 2;
            const double p0 = std::accumulate(&p[key], &p[key] + len, 0.0);
            const double p1 = std::accumulate(&p[key] + len, &p[key] + 2 * len, 0.0);
            const int v = p1 <= 0.0 ? 0 : p0 <= 0.0 ? 1 : u[j] < p1 / (p0 + p1) ? 1 : 0;
            if (v) key += len;
            cvals[ms[j].cbit] = v;
        }
        index_t mask = 0, value = 0;
        for (int j = 0; j < k; ++j) {
            mask |= index_t(1) << qs[j];
            value |= (key >> j & 1) << qs[j];
        }
        sv.project(mask, value, p[key]);
    }
};

// Largest group of measurements drawn together (its table has 2^k entries).
constexpr int kMaxMeasureGroup = 12;
// Largest state kept between shots besides the one being run.
constexpr int kMaxPrefixQubits = 24;

// Cuts `ops` at their measurements and lays them out as simulate() does; with
// `keep_prefix`, runs the gates before the first measurement once.
ShotPlan plan_shots(const std::vector<Op>& ops, const std::vector<cplx>* init_amps,
                    const std::vector<int>* init_qubits, bool keep_prefix, const EngineOptions& opt) {
    check_state_size(ops, {}, init_qubits ? *init_qubits : std::vector<int>{});
    const std::vector<int> used =
        used_qubits({{&ops, 1}}, {}, init_amps && init_qubits ? *init_qubits : std::vector<int>{});
    std::map<int, int> local;
    ShotPlan plan;
    for (int q : used) local[q] = plan.n++;
    if (init_amps && init_qubits && !init_qubits->empty()) {
        plan.start_amps = init_amps;
        plan.start_places = StartPlaces(*init_qubits, local);
    }
    plan.steps.emplace_back();
    for (const auto& op : ops) {
        if (op.kind == GateKind::BARRIER || op.kind == GateKind::I) continue;
        auto& cur = plan.steps.back();
        if (op.is_measure()) {
            const int q = local.at(op.qubits[0]);
            bool again = int(cur.measures.size()) >= kMaxMeasureGroup;
            for (const auto& m : cur.measures) again = again || m.q == q;
            if (again) plan.steps.emplace_back();
            plan.steps.back().measures.push_back({q, op.cbit});
            continue;
        }
        if (!cur.measures.empty()) plan.steps.emplace_back();
        plan.steps.back().gates.push_back(localize(op, used));
    }
    if (keep_prefix && plan.n <= kMaxPrefixQubits && !plan.steps[0].gates.empty()) {
        try {
            bytes_checked(std::ldexp(32.0, plan.n), message(Err::TwoStatesWhat), double(reusable_bytes(plan.n)));
            plan.prefix = std::make_unique<StateVector>(plan.n, opt);
            plan.set_start(*plan.prefix);
            run_ops(*plan.prefix, plan.steps[0].gates, !plan.start_amps);
        } catch (const MemoryError&) {
            plan.prefix.reset();  // each shot starts from the start state
        }
    }
    return plan;
}

}  // namespace

namespace {
// Addresses are ints: allocation stops well before they could wrap.
constexpr long long kMaxAddresses = 1LL << 30;
}  // namespace

Counts sample_counts(const StateVector& sv, const std::vector<int>& qubits, long long shots,
                     const std::vector<index_t>& key_bits) {
    if (shots < 0) raise(Err::ShotsNegative);
    if (qubits.size() > 30)
        raise(Err::SampleTableTooLarge, {qubits.size(), pow2_count(int(qubits.size()) + 3)});
    for (int q : qubits)
        if (q < 0 || q >= sv.num_qubits()) raise(Err::SampledQubit, {q, sv.num_qubits()});
    for (std::size_t j = 0; j < qubits.size(); ++j)
        if (std::find(qubits.begin() + j + 1, qubits.end(), qubits[j]) != qubits.end())
            raise(Err::QubitListedTwice, {qubits[j]});
    if (!key_bits.empty() && key_bits.size() != qubits.size())
        raise(Err::SampleKeyMasks, {key_bits.size(), qubits.size()});
    const std::vector<double> p = sv.probabilities(qubits);
    const index_t dim = p.size();
    std::vector<double> cum(dim);
    double s = 0;
    for (index_t r = 0; r < dim; ++r) cum[r] = (s += p[r]);
    Counts by_value;  // (outcome index, count), ascending
    if (shots > 0 && index_t(shots) <= 4 * dim) {
        by_value.reserve(std::min<index_t>(index_t(shots), dim));
        // The shots' uniform numbers drawn already sorted, largest first (the largest
        // of m uniforms is v^(1/m)), and met in one walk down the cumulative sums.
        constexpr long long kChunk = 1 << 16;
        index_t r = dim - 1;
        std::size_t here = 0;
        double top = 1.0;
        for (long long left = shots; left > 0;) {
            if (left != shots) check_interrupt();  // between chunks, never under the generator's lock
            std::lock_guard<std::mutex> lock(rng_mutex());
            for (const long long stop = std::max(0LL, left - kChunk); left > stop; --left) {
                top *= std::pow(uniform01_unlocked(), 1.0 / double(left));
                const double x = top * s;
                while (r > 0 && x < cum[r - 1]) {
                    if (here) by_value.emplace_back(r, here);
                    here = 0;
                    --r;
                }
                ++here;
            }
        }
        by_value.emplace_back(r, here);
        std::reverse(by_value.begin(), by_value.end());
    } else if (shots > 0) {
        std::lock_guard<std::mutex> lock(rng_mutex());
        // Many shots: one multinomial draw as a chain of binomials, so the
        // cost does not grow with the number of shots.
        index_t last = dim - 1;
        while (last > 0 && p[last] <= 0.0) --last;
        by_value.reserve(std::size_t(std::count_if(p.begin(), p.begin() + last + 1, [](double v) { return v > 0.0; })));
        long long left = shots;
        double mass = s;
        for (index_t r = 0; r <= last && left > 0; ++r) {
            if (p[r] <= 0.0) continue;
            long long k = left;
            if (r != last && mass > 0.0) {
                const double pr = std::min(1.0, p[r] / mass);
                k = std::binomial_distribution<long long>(left, pr)(rng());
            }
            mass -= p[r];
            left -= k;
            if (k) by_value.emplace_back(r, std::size_t(k));
        }
    }
    if (key_bits.empty()) return by_value;
    // Outcome index -> key through the masks; equal keys merged.
    for (auto& [r, k] : by_value) {
        index_t key = 0;
        for (index_t b = r; b; b &= b - 1) key |= key_bits[__builtin_ctzll(b)];
        r = key;
    }
    std::sort(by_value.begin(), by_value.end());
    std::size_t kept = 0;  // equal keys merged in place
    for (const auto& entry : by_value) {
        if (kept && by_value[kept - 1].first == entry.first)
            by_value[kept - 1].second += entry.second;
        else
            by_value[kept++] = entry;
    }
    by_value.resize(kept);
    return by_value;
}

QVM::QVM() : state_(std::make_shared<MachineState>()) {}

MachineImage QVM::image() const {
    MachineImage im;
    im.ready = state_->ready;
    im.qubits = state_->qubits;
    im.cbits = state_->cbits;
    im.options = engine_options();
    if (const std::shared_ptr<const Start> st = start()) {
        bytes_checked(double(st->amps.size()) * sizeof(cplx),
                      [&] { return message(Err::StartStateCopyWhat, {st->amps.size()}); });
        im.started = true;
        im.amps = st->amps;
        im.start_qubits = st->qubits;
    }
    return im;
}

void QVM::restore(MachineImage im) {
    if (state_->ready || state_->generation != 0 || state_->qubits != 0 || state_->cbits != 0 || start())
        throw std::logic_error("QVM::restore: only a new machine takes on an image");
    set_engine_options(im.options);
    if (im.ready) init();
    // An image that is not ready holds nothing: any allocation or start state in it is refused
    // as on a machine that was not readied.
    if (im.qubits != 0) alloc_qubits(im.qubits);
    if (im.cbits != 0) alloc_cbits(im.cbits);
    if (im.started) init_state(std::move(im.amps), im.start_qubits);
}

void QVM::init() {
    if (state_->ready) return;
    state_->ready = true;
}

void QVM::finalize() {
    state_->ready = false;
    state_->generation++;
    state_->qubits = 0;
    state_->cbits = 0;
    std::lock_guard<std::mutex> lock(start_mutex_);
    start_.reset();
}

EngineOptions QVM::engine_options() const {
    std::lock_guard<std::mutex> lock(start_mutex_);
    return opt_;
}

void QVM::set_engine_options(const EngineOptions& opt) {
    opt.check();
    std::lock_guard<std::mutex> lock(start_mutex_);
    opt_ = opt;
}

std::shared_ptr<const QVM::Start> QVM::start() const {
    std::lock_guard<std::mutex> lock(start_mutex_);
    return start_;
}

void QVM::check_ready() const {
    if (!state_->ready) raise(Err::NotInitialized);
}

namespace {
// Bytes one handle takes with the object a host wraps it in and its list slot.
constexpr double kHandleBytes = 176;

// The handles of one allocation may take an eighth of the memory available: the
// rest stays for the states the programs on them need.
void check_handles(long long n, const char* what) {
    const double need = kHandleBytes * double(n);
    if (surely_fits(8 * need)) return;
    const double have = room_for(8 * need);
    if (need > have / 8)
        raise(Err::HandlesTooLarge, {n, what, byte_count(need), byte_count(have / 8), byte_count(have)});
}

// n more handles of the machine `st`, numbered on from `count`; the errors name
// the handles' kind.
template <class Handle>
std::vector<Handle> allocate_handles(const std::shared_ptr<MachineState>& st, std::atomic<int>& count, long long n,
                                     Err negative, Err too_many, const char* what) {
    if (n < 0) raise(negative, {n});
    if (n > (1 << 24) || n > kMaxAddresses - count) raise(too_many, {n, kMaxAddresses});
    check_handles(n, what);
    std::vector<Handle> r;
    r.reserve(n);
    for (long long i = 0; i < n; ++i) r.emplace_back(st, count++);
    return r;
}
}  // namespace

std::vector<Qubit> QVM::alloc_qubits(long long n) {
    check_ready();
    return allocate_handles<Qubit>(state_, state_->qubits, n, Err::NegativeQubitCount, Err::TooManyQubits, "qubits");
}

Qubit QVM::alloc_qubit() { return alloc_qubits(1)[0]; }

std::vector<CBit> QVM::alloc_cbits(long long n) {
    check_ready();
    return allocate_handles<CBit>(state_, state_->cbits, n, Err::NegativeCbitCount, Err::TooManyCbits,
                                  "classical bits");
}

void QVM::init_state(std::vector<cplx> amps, const std::vector<int>& qubits) {
    check_ready();
    if (qubits.size() > 40) raise(Err::InitStateTooWide);
    const std::size_t dim = std::size_t(1) << qubits.size();
    if (amps.size() != dim)
        raise(Err::InitStateLength, {dim, qubits.size(), amps.size()});
    double norm = 0;
    for (auto& a : amps) norm += std::norm(a);
    if (!(std::abs(norm - 1.0) <= 1e-6))  // also refuses NaN and infinite amplitudes
        raise(Err::InitStateNotNormalized);
    std::set<int> seen;
    for (int q : qubits) {
        if (q < 0 || q >= state_->qubits) raise(Err::InitState, {message(Err::QubitNotAllocated, {q})});
        if (!seen.insert(q).second) raise(Err::InitState, {message(Err::QubitListedTwice, {q})});
    }
    auto st = std::make_shared<Start>();
    st->amps = std::move(amps);
    st->qubits = qubits;
    std::lock_guard<std::mutex> lock(start_mutex_);
    start_ = std::move(st);
}

namespace {
void check_addresses(const std::vector<Op>& ops, const std::vector<int>& listed, int nq, int nc,
                     const MachineState& owner) {
    const Owner here = owner.owner();
    for (const auto& op : ops) {
        if (op.owner != here && op.touches()) {
            if (op.owner.known()) {
                const std::string what = "qubit " + std::to_string(op.qubits.empty() ? op.controls[0] : op.qubits[0]);
                raise(Err::OtherMachine, {what, gate_name(op.kind)});
            }
            raise(Err::UnownedOperation, {gate_name(op.kind)});
        }
        check_allocated(op, nq, nc);
    }
    std::set<int> seen;
    for (int q : listed)
        if (!seen.insert(q).second) raise(Err::QubitListedTwice, {q});
}

// The checks of every sampling run: the shot count, the operations' addresses and
// the classical bits listed.
void check_sampling(const MachineState& st, std::initializer_list<const std::vector<Op>*> parts,
                    const std::vector<int>& cbits, long long shots) {
    if (shots < 0) raise(Err::ShotsNegative);
    if (shots > QVM::kMaxShots)
        raise(Err::ShotsTooMany, {QVM::kMaxShots});
    for (const auto* part : parts) check_addresses(*part, {}, st.qubits, st.cbits, st);
    for (int c : cbits)
        if (c < 0 || c >= st.cbits) raise(Err::CbitNotAllocated, {c});
    if (cbits.size() > 62) raise(Err::TooManyCbitsListed);
}
}  // namespace

namespace {
// Refuses listed refs that `m`, as it is now, does not own.
template <const char* Prefix>
std::vector<int> listed_addresses(const MachineState& m, const std::vector<BitRef<Prefix>>& refs, const char* what) {
    const Owner here = m.owner();
    for (const auto& r : refs)
        if (r.owner() != here) raise(Err::ListedOtherMachine, {what});
    return addresses(refs);
}
}  // namespace

void QVM::init_state(std::vector<cplx> amps, const std::vector<QubitRef>& qubits) {
    init_state(std::move(amps), listed_addresses(*state_, qubits, "the listed qubits"));
}

std::vector<double> QVM::prob_run(const QProg& prog, const std::vector<QubitRef>& qubits) const {
    return prob_run(prog, listed_addresses(*state_, qubits, "the listed qubits"));
}

Counts QVM::run_shots(const QProg& prog, const std::vector<CBitRef>& cbits, long long shots) const {
    return run_shots(prog, listed_addresses(*state_, cbits, "the listed classical bits"), shots);
}

Counts QVM::run_shots_repeated(const QCircuit& head, const QCircuit& body, std::uint64_t reps, const QCircuit& tail,
                               const std::vector<CBitRef>& cbits, long long shots) const {
    return run_shots_repeated(head, body, reps, tail, listed_addresses(*state_, cbits, "the listed classical bits"),
                              shots);
}

std::vector<double> QVM::prob_run(const QProg& prog, const std::vector<int>& qubits) const {
    check_ready();
    check_addresses(prog.ops(), qubits, state_->qubits, state_->cbits, *state_);
    for (int q : qubits)
        if (q < 0 || q >= state_->qubits) raise(Err::QubitNotAllocated, {q});
    if (!measurements_terminal(prog.ops()))
        raise(Err::ProbsNotTerminal);
    if (qubits.size() > 30)
        raise(Err::ProbTableTooLarge, {qubits.size(), pow2_count(int(qubits.size()) + 3)});
    const auto st = start();
    {
        // the state and the table of probabilities
        const std::vector<int> used =
            used_qubits({{&prog.ops(), 1}}, qubits, st ? st->qubits : std::vector<int>{});
        state_bytes_checked(int(used.size()));
        bytes_checked(std::ldexp(16.0, int(used.size())) + std::ldexp(8.0, int(qubits.size())),
                      [&] { return message(Err::ProbabilitiesWhat, {qubits.size(), used.size()}); },
                      double(reusable_bytes(int(used.size()))));
    }
    std::map<int, int> local;
    // A few distinct qubits: the run's last pass may sum their probabilities.
    Marginal want;
    bool ask = int(qubits.size()) <= Marginal::kMaxQubits;
    for (std::size_t i = 0; ask && i < qubits.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) ask = ask && qubits[i] != qubits[j];
    if (ask) want.qubits = qubits;
    StateVector sv = simulate(prog.ops(), qubits, local, st ? &st->amps : nullptr, st ? &st->qubits : nullptr,
                              engine_options(), ask ? &want : nullptr);
    if (want.made) return std::move(want.sums);
    std::vector<int> lq;
    lq.reserve(qubits.size());
    for (int q : qubits) lq.push_back(local.at(q));
    return sv.probabilities(lq);
}

Counts QVM::sample_terminal(const std::vector<Stretch>& prog, const std::vector<int>& cbits, long long shots) const {
    // One simulation; measured qubits sampled from the final distribution.
    const auto st = start();
    std::vector<int> mq;  // distinct measured qubits
    for (const auto& part : prog)
        for (const auto& op : *part.ops)
            if (op.is_measure() && std::find(mq.begin(), mq.end(), op.qubits[0]) == mq.end()) mq.push_back(op.qubits[0]);
    if (mq.size() > 30)
        raise(Err::SampleTableTooLarge, {mq.size(), pow2_count(int(mq.size()) + 3)});
    {
        // the state, plus the probability and cumulative tables of the sample and its
        // counts (an outcome and a count each)
        const std::vector<int> used = used_qubits(prog, mq, st ? st->qubits : std::vector<int>{});
        state_bytes_checked(int(used.size()));
        bytes_checked(std::ldexp(16.0, int(used.size())) + std::ldexp(32.0, int(mq.size())),
                      [&] { return message(Err::SamplingWhat, {mq.size(), used.size()}); },
                      double(reusable_bytes(int(used.size()))));
    }
    std::map<int, int> local;
    StateVector sv = simulate(prog, mq, local, st ? &st->amps : nullptr, st ? &st->qubits : nullptr,
                              engine_options());
    std::vector<int> lq;
    for (int q : mq) lq.push_back(local.at(q));
    // Bit j of a key is the outcome of the qubit last measured into cbits[j]:
    // mask[pos] holds the key bits that follow measured qubit mq[pos].
    std::map<int, std::size_t> source;  // cbit -> position in mq
    for (const auto& part : prog)
        for (const auto& op : *part.ops)
            if (op.is_measure()) source[op.cbit] = std::find(mq.begin(), mq.end(), op.qubits[0]) - mq.begin();
    std::vector<index_t> mask(mq.size(), 0);
    for (std::size_t j = 0; j < cbits.size(); ++j) {
        auto it = source.find(cbits[j]);
        if (it != source.end()) mask[it->second] |= index_t(1) << j;
    }
    return sample_counts(sv, lq, shots, mask);
}

Counts QVM::run_shots_repeated(const QCircuit& head, const QCircuit& body, std::uint64_t reps, const QCircuit& tail,
                               const std::vector<int>& cbits, long long shots) const {
    check_ready();
    check_sampling(*state_, {&head.ops(), &body.ops(), &tail.ops()}, cbits, shots);
    const std::vector<Stretch> prog{{&head.ops(), 1}, {&body.ops(), reps}, {&tail.ops(), 1}};
    // Measurements only at the end: the head and body measure nothing, the tail is terminal.
    for (const auto* part : {&head.ops(), &body.ops()})
        for (const auto& op : *part)
            if (op.is_measure()) raise(Err::RepeatedMeasured);
    if (!measurements_terminal(tail.ops())) raise(Err::RepeatedMeasured);
    return sample_terminal(prog, cbits, shots);
}

Counts QVM::run_shots(const QProg& prog, const std::vector<int>& cbits, long long shots) const {
    check_ready();
    const auto& ops = prog.ops();
    check_sampling(*state_, {&ops}, cbits, shots);
    std::map<index_t, std::size_t> acc;
    const auto st = start();
    if (measurements_terminal(ops)) {
        return sample_terminal({{&ops, 1}}, cbits, shots);
    } else if (shots > 0) {
        // Shot by shot: the program is cut at its measurements once for all shots.
        const ShotPlan plan = plan_shots(ops, st ? &st->amps : nullptr, st ? &st->qubits : nullptr, shots > 1, engine_options());
        std::vector<int> vals(state_->cbits, 0);
        StateVector sv(plan.n, engine_options());
        for (long long t = 0; t < shots; ++t) {
            if ((t & 255) == 255) check_interrupt();
            std::fill(vals.begin(), vals.end(), 0);
            plan.run(sv, vals);
            index_t k = 0;
            for (std::size_t j = 0; j < cbits.size(); ++j)
                if (vals[cbits[j]]) k |= index_t(1) << j;
            acc[k]++;
        }
    }
    return Counts(acc.begin(), acc.end());
}

void QVM::check_ops(const std::vector<Op>& ops) const {
    check_addresses(ops, {}, state_->qubits, state_->cbits, *state_);
}

std::vector<int> QVM::directly_run(const QProg& prog) const {
    check_ready();
    check_addresses(prog.ops(), {}, state_->qubits, state_->cbits, *state_);
    const auto st = start();
    return run_once(prog, st.get());
}

std::vector<int> QVM::run_once(const QProg& prog, const Start* st) const {
    const ShotPlan plan = plan_shots(prog.ops(), st ? &st->amps : nullptr, st ? &st->qubits : nullptr, false, engine_options());
    std::vector<int> cvals(state_->cbits, 0);
    StateVector sv(plan.n, engine_options());
    plan.run(sv, cvals);
    return cvals;
}

}  // namespace velqor

// Worker threads of kernels::drive and the engine's thread count.
//
// A team shares a range in pieces. Each member first takes the pieces of its
// own share, one at a time, then those left in the others' shares: a worker
// that wakes late or is descheduled by another process holds up at most the
// piece it is on. Members keep their place from team to team (the caller
// first, then the workers in order), so consecutive passes over a state give
// each thread the same part of it, which stays in that core's cache. Idle
// workers spin a short while for the next team, then sleep. The default
// thread count follows OMP_NUM_THREADS and the cores other processes leave
// free.
#include "kernels.hpp"

#include "errors.hpp"
#include "statevector.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace velqor {
namespace kernels {

namespace {

using clock = std::chrono::steady_clock;

// Idle workers wait this long for the next team before they sleep: long
// enough to stay awake while the caller plans a run between two teams. They
// spin for the first kSpinHard of it, then give the processor to any other
// task that wants it between looks (on a busy machine the wait then costs
// the others little).
constexpr auto kSpin = std::chrono::microseconds(2000);
constexpr auto kSpinHard = std::chrono::microseconds(150);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// True on a pool worker and on a caller while it leads a team: a drive from
// inside a share runs on the calling thread alone.
thread_local bool in_team = false;

// Worker starts still to fail (fail_thread_starts).
std::atomic<int> failing_starts{0};

class Pool {
public:
    // w over [0, count) in pieces, by the caller and up to threads - 1 workers.
    void run(index_t count, int threads, ShareFn w) {
        std::unique_lock<std::mutex> lead(lead_, std::try_to_lock);
        if (!lead.owns_lock()) {  // another thread of the process leads a team
            w.call(w.obj, 0, count);
            return;
        }
        const int workers = grow(threads - 1);
        if (workers == 0) {  // no worker could be started
            Member member;
            w.call(w.obj, 0, count);
            return;
        }
        fn_ = w;
        count_ = count;
        pieces_ = std::min<index_t>(count, index_t(workers + 1) * index_t(kPiecesPerThread));
        team_ = workers;
        redo_.clear();
        // Rounds: the first over every piece, the next over the pieces handed
        // back (NoRoom) or left untaken by a caller without room.
        bool room = true;  // the caller's
        for (index_t items = pieces_;;) {
            const index_t done = round(items, room);
            leftovers(left_);
            if (left_.empty()) return;
            // The caller works them where it has room, and also where nobody
            // else could (its NoRoom then reaches its own caller).
            if (room || done == 0) {
                Member member;
                std::size_t k = 0;
                try {
                    for (; k < left_.size(); ++k) run_piece(left_[k]);
                    return;
                } catch (const NoRoom&) {
                    if (!room) throw;
                    left_.erase(left_.begin(), left_.begin() + std::ptrdiff_t(k));
                    room = false;
                }
            }
            redo_.swap(left_);
            items = index_t(redo_.size());
        }
    }

    // Workers awake (spinning or working) at the moment.
    int awake() const { return awake_.load(std::memory_order_relaxed); }

private:
    struct Worker {
        std::mutex m;
        std::condition_variable cv;
        bool sleeping = false;  // under m
    };

    // In a team for as long as it lives: a drive from inside runs on this thread alone.
    struct Member {
        Member() { in_team = true; }
        ~Member() { in_team = false; }
    };

    // Starts workers until there are n; the number there are. Fewer when a
    // thread or its bookkeeping could not be made, or when an address-space
    // limit leaves no room for another worker beside the run's own needs:
    // tried again kRetry later.
    int grow(int n) {
        if (int(workers_.size()) < n && clock::now() >= retry_at_) {
            const int had = int(workers_.size());
            start_workers(std::min(n, had + workers_with_room()));
            if (int(workers_.size()) < n) retry_at_ = clock::now() + kRetry;
        }
        return std::max(0, std::min(n, int(workers_.size())));
    }

    // Workers the address space left has room for (many without a limit).
    static int workers_with_room() {
        const std::size_t left = address_space_left();
        if (left == SIZE_MAX) return 1 << 20;
        return left > kRunRoom ? int((left - kRunRoom) / kWorkerRoom) : 0;
    }

    void start_workers(int n) {
        if (shares_.size() < std::size_t(n) + 1) {  // no worker is in a team now
            try {
                const std::size_t most = (std::size_t(n) + 1) * std::size_t(kPiecesPerThread);
                redo_.reserve(most);
                left_.reserve(most);
                std::vector<Share> more(std::size_t(n) + 1);
                shares_.swap(more);
            } catch (const std::bad_alloc&) {
                return;
            }
        }
        while (int(workers_.size()) < n) {
            try {
                workers_.push_back(std::make_unique<Worker>());
            } catch (const std::bad_alloc&) {
                return;
            }
            const int id = int(workers_.size()) - 1;
            awake_.fetch_add(1);
            try {
                if (failing_starts.load() > 0 && failing_starts.fetch_sub(1) > 0)
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                std::thread(&Pool::work, this, std::ref(*workers_.back()), id, gen_.load()).detach();
            } catch (const std::exception&) {  // system_error (no stack, too many threads) or bad_alloc
                awake_.fetch_sub(1);
                workers_.pop_back();
                return;
            }
        }
    }

    // One team over `items` items (pieces, or those of redo_); the caller takes
    // its share and the others' left only with `room`, which becomes false when
    // it finds none. The items done; the first error of a piece is thrown.
    index_t round(index_t items, bool& room) {
        items_ = items;
        ++team_id_;
        for (int m = 0; m <= team_; ++m) {
            shares_[std::size_t(m)].next.store(first_item(m));
            shares_[std::size_t(m)].returned.store(kNoPiece);
        }
        done_.store(0);
        returned_.store(0);
        joined_.store(0);
        failed_.store(false);
        open_.store(true);
        gen_.fetch_add(1);
        for (int i = 0; i < team_; ++i) {
            Worker& wk = *workers_[std::size_t(i)];
            std::lock_guard<std::mutex> g(wk.m);
            if (wk.sleeping) wk.cv.notify_one();
        }
        if (room) {
            Member member;
            room = take(0);
        }
        // Every item is done or handed back once the caller has been through
        // every share; without room, the caller waits for every worker's turn.
        wait_for([&] {
            return done_.load(std::memory_order_acquire) + returned_.load() == items_ || failed_.load() ||
                   (!room && joined_.load() == team_);
        });
        open_.store(false);
        wait_for([&] { return active_.load() == 0; });
        if (failed_.load()) {  // no member is in the team now: the caller gets the first error
            std::exception_ptr e;
            std::swap(e, error_);
            std::rethrow_exception(e);
        }
        return done_.load();
    }

    // The piece an item of the open team stands for.
    index_t piece_of(index_t i) const { return redo_.empty() ? i : redo_[std::size_t(i)]; }
    void run_piece(index_t p) { fn_.call(fn_.obj, count_ * p / pieces_, count_ * (p + 1) / pieces_); }

    // The pieces of the last team nobody did: handed back, or never taken.
    void leftovers(std::vector<index_t>& out) const {
        out.clear();  // within the capacity reserved when workers were started
        for (int m = 0; m <= team_; ++m) {
            const Share& sh = shares_[std::size_t(m)];
            const index_t back = sh.returned.load();
            if (back != kNoPiece) out.push_back(piece_of(back));
            for (index_t i = sh.next.load(), end = first_item(m + 1); i < end; ++i) out.push_back(piece_of(i));
        }
    }

    // The first item of member m's share of the open team.
    index_t first_item(int m) const { return items_ * index_t(m) / index_t(team_ + 1); }

    // Items of the open team until none is left: member m's own share first,
    // then what is left of the others'. False when a piece found no room for
    // its buffers: its item is handed back and m takes no more.
    bool take(int m) {
        const int members = team_ + 1;
        for (int k = 0; k < members; ++k) {
            const int s = (m + k) % members;
            std::atomic<index_t>& next = shares_[std::size_t(s)].next;
            const index_t end = first_item(s + 1);
            while (!failed_.load(std::memory_order_relaxed) && next.load(std::memory_order_relaxed) < end) {
                const index_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= end) break;
                try {
                    run_piece(piece_of(i));
                } catch (const NoRoom&) {  // nothing written: left to the others
                    shares_[std::size_t(m)].returned.store(i);
                    returned_.fetch_add(1);
                    return false;
                } catch (const ForcedUnwind&) {  // this thread ends: no more pieces are handed out
                    failed_.store(true);
                    throw;
                } catch (...) {  // kept for the caller; no more pieces are handed out
                    std::lock_guard<std::mutex> g(error_m_);
                    if (!failed_.load()) error_ = std::current_exception();
                    failed_.store(true);
                    return true;
                }
                done_.fetch_add(1, std::memory_order_release);
            }
        }
        return true;
    }

    // Spins on ready(), giving the processor away now and then after a while.
    template <class F>
    static void wait_for(F ready) {
        for (unsigned k = 0; !ready(); ++k) {
            if (k < 4096)
                cpu_relax();
            else
                sched_yield();
        }
    }

    // Sleeps until a team newer than `seen` is posted.
    void sleep(Worker& wk, std::uint64_t seen) {
        std::unique_lock<std::mutex> lk(wk.m);
        wk.sleeping = true;
        awake_.fetch_sub(1, std::memory_order_relaxed);
        wk.cv.wait(lk, [&] { return gen_.load() != seen; });
        awake_.fetch_add(1, std::memory_order_relaxed);
        wk.sleeping = false;
    }

    void work(Worker& wk, int id, std::uint64_t seen) {
        in_team = true;
        std::uint64_t last_team = 0;  // the last team joined
        // The next team: wait until kSpin after the last team joined (or the
        // last wake), then sleep. A team too small to want this worker does
        // not put it to sleep: the next may want it.
        auto since = clock::now();
        for (;;) {
            bool yielding = false;
            for (unsigned k = 1; gen_.load(std::memory_order_acquire) == seen; ++k) {
                if (yielding)
                    sched_yield();
                else
                    cpu_relax();
                if (!yielding && (k & 255) != 0) continue;
                const auto waited = clock::now() - since;
                if (waited > kSpin) {
                    sleep(wk, seen);
                    since = clock::now();
                    yielding = false;
                } else {
                    yielding = waited > kSpinHard;
                }
            }
            seen = gen_.load();
            active_.fetch_add(1);
            const bool joined = open_.load() && id < team_ && team_id_ != last_team;
            if (joined) {
                last_team = team_id_;
                take(id + 1);
                joined_.fetch_add(1);
            }
            active_.fetch_sub(1);
            if (joined) since = clock::now();
        }
    }

    static constexpr index_t kNoPiece = ~index_t(0);

    // The next piece of a member's share, and the piece it handed back, on a
    // cache line of their own.
    struct alignas(64) Share {
        std::atomic<index_t> next{0};
        std::atomic<index_t> returned{kNoPiece};
    };

    // Under an address-space limit, a worker takes its stack (8 MiB by default),
    // the heap the allocator keeps for a thread (64 MiB reserved) and its tile
    // buffers (up to 16 MiB); the run keeps kRunRoom for itself.
    static constexpr std::size_t kWorkerRoom = std::size_t(96) << 20;
    static constexpr std::size_t kRunRoom = std::size_t(64) << 20;
    static constexpr auto kRetry = std::chrono::milliseconds(100);

    std::mutex lead_;
    std::vector<std::unique_ptr<Worker>> workers_;  // grown by the leader only
    clock::time_point retry_at_{};                  // the next try to start workers (leader only)
    // The team: written by the leader while it is closed and no worker is in it.
    ShareFn fn_{nullptr, nullptr};
    index_t count_ = 0, pieces_ = 0;  // the range and the pieces it is cut in
    index_t items_ = 0;               // the team's items: pieces, or those of redo_
    int team_ = 0;
    std::uint64_t team_id_ = 0;
    std::vector<index_t> redo_, left_;  // pieces of a later round, of the next (leader only)
    std::vector<Share> shares_;         // per member, the caller first
    std::atomic<index_t> done_{0}, returned_{0};
    std::atomic<int> joined_{0};  // workers through with the open team
    std::atomic<bool> open_{false};
    // The first exception thrown by a piece of the open team, and whether there is one.
    std::mutex error_m_;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
    std::atomic<int> active_{0}, awake_{0};
    std::atomic<std::uint64_t> gen_{0};
};

// The process's pool, made on first use. A forked child has none of its
// parent's workers, and the parent's team may have been mid-way: the child
// starts a pool of its own (the parent's copy is left as it is).
std::atomic<Pool*> g_pool{nullptr};

Pool& pool() {
    Pool* p = g_pool.load(std::memory_order_acquire);
    if (p) return *p;
    Pool* fresh = new Pool();  // never freed: workers may outlive static destructors
    if (g_pool.compare_exchange_strong(p, fresh)) return *fresh;
    delete fresh;  // another thread made it first
    return *p;
}

int affinity_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// Runnable tasks of other processes (and other threads of ours), -1 when unknown.
int others_running() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return -1;
    double l1, l5, l15;
    int running = 0, total = 0;
    const int got = std::fscanf(f, "%lf %lf %lf %d/%d", &l1, &l5, &l15, &running, &total);
    std::fclose(f);
    if (got != 5) return -1;
    return std::max(0, running - 1 - pool().awake());  // not this thread nor our workers
}

// Cores left free by other processes: the fewer of the last two readings
// (taken at least kEvery apart), so a process that runs only for a moment is
// not counted while one that keeps running is.
struct FreeCores {
    std::mutex m;
    clock::time_point last{};
    int prev = 0, now = 0;  // under m
    std::atomic<int> result{0};
};
FreeCores g_free;

int free_cores() {
    constexpr auto kEvery = std::chrono::milliseconds(10);
    static const int cores = affinity_cores();
    FreeCores& f = g_free;
    auto last_reading = [&] { return f.result.load() > 0 ? f.result.load() : cores; };
    std::unique_lock<std::mutex> lk(f.m, std::try_to_lock);
    if (!lk.owns_lock()) return last_reading();
    const auto t = clock::now();
    if (t - f.last < kEvery) return last_reading();
    f.last = t;
    const int o = others_running();
    if (o < 0) return cores;
    f.prev = f.now;
    f.now = o;
    f.result.store(std::max(1, cores - std::min(f.prev, f.now)));
    return f.result.load();
}

// In a forked child, the threads that held these do not exist: the pool and
// the free-core readings are made anew.
void after_fork_in_child() {
    g_pool.store(nullptr);
    new (&g_free) FreeCores();
}
[[maybe_unused]] const int g_at_fork = pthread_atfork(nullptr, nullptr, after_fork_in_child);

}  // namespace

int max_threads() {
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return affinity_cores();
#endif
}

int default_threads() { return std::max(1, std::min(max_threads(), free_cores())); }

int threads_for(index_t work, const Executor& x) {
    const index_t t = x.opt->parallel_threshold;
    if (!x.par || work < t) return 1;
    const int cap = x.opt->threads > 0 ? x.opt->threads : default_threads();
    const index_t grain = std::max<index_t>(1, t / 4);  // each thread's least share
    return int(std::min<index_t>(index_t(cap), std::max<index_t>(1, work / grain)));
}

int threads_for(index_t work) {
    static const EngineOptions defaults;
    return threads_for(work, Executor{&defaults, true});
}

index_t sum_slices(index_t count, index_t work, std::size_t size, const Executor& x) {
    constexpr index_t kSlices = 64;
    constexpr index_t kTables = index_t(1) << 22;  // entries of all slices' tables together
    if (!x.par || work < x.opt->parallel_threshold || count < 2) return 1;
    return std::min({kSlices, count, std::max<index_t>(1, kTables / std::max<index_t>(1, index_t(size)))});
}

void no_room(double bytes, bool piece_start) {
    if (piece_start) raise<NoRoom>(Err::BufferAllocFailed, {byte_count(bytes)});
    raise(Err::BufferAllocFailed, {byte_count(bytes)});
}

void fail_thread_starts(int n) { failing_starts.store(n); }

void drive_threads(index_t count, int threads, ShareFn w) {
    if (in_team) {
        w.call(w.obj, 0, count);
        return;
    }
    pool().run(count, threads, w);
}

}  // namespace kernels
}  // namespace velqor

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
#include <thread>
#include <vector>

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

class Pool {
public:
    // w over [0, count) in pieces, by the caller and up to threads - 1 workers.
    void run(index_t count, int threads, ShareFn w) {
        std::unique_lock<std::mutex> lead(lead_, std::try_to_lock);
        if (!lead.owns_lock()) {  // another thread of the process leads a team
            w.call(w.obj, 0, count);
            return;
        }
        grow(threads - 1);
        fn_ = w;
        count_ = count;
        pieces_ = std::min<index_t>(count, index_t(threads) * index_t(kPiecesPerThread));
        team_ = threads - 1;
        for (int m = 0; m < threads; ++m) shares_[std::size_t(m)].next.store(first_piece(m));
        done_.store(0);
        failed_.store(false);
        open_.store(true);
        gen_.fetch_add(1);
        for (int i = 0; i < team_; ++i) {
            Worker& wk = *workers_[std::size_t(i)];
            std::lock_guard<std::mutex> g(wk.m);
            if (wk.sleeping) wk.cv.notify_one();
        }
        {
            struct Member {  // in_team for as long as the caller works in the team
                Member() { in_team = true; }
                ~Member() { in_team = false; }
            } member;
            take(0);
        }
        wait_for([&] { return done_.load(std::memory_order_acquire) == pieces_ || failed_.load(); });
        open_.store(false);
        wait_for([&] { return active_.load() == 0; });
        if (failed_.load()) {  // no member is in the team now: the caller gets the first error
            std::exception_ptr e;
            std::swap(e, error_);
            std::rethrow_exception(e);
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

    void grow(int n) {
        if (shares_.size() < std::size_t(n) + 1) {  // no worker is in a team now
            std::vector<Share> more(std::size_t(n) + 1);
            shares_.swap(more);
        }
        while (int(workers_.size()) < n) {
            workers_.push_back(std::make_unique<Worker>());
            const int id = int(workers_.size()) - 1;
            awake_.fetch_add(1);
            std::thread(&Pool::work, this, std::ref(*workers_.back()), id, gen_.load()).detach();
        }
    }

    // The first piece of member m's share of the open team.
    index_t first_piece(int m) const { return pieces_ * index_t(m) / index_t(team_ + 1); }

    // Pieces of the open team until none is left: member m's own share first,
    // then what is left of the others'.
    void take(int m) {
        const int members = team_ + 1;
        for (int k = 0; k < members; ++k) {
            const int s = (m + k) % members;
            std::atomic<index_t>& next = shares_[std::size_t(s)].next;
            const index_t end = first_piece(s + 1);
            while (!failed_.load(std::memory_order_relaxed) && next.load(std::memory_order_relaxed) < end) {
                const index_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= end) break;
                try {
                    fn_.call(fn_.obj, count_ * i / pieces_, count_ * (i + 1) / pieces_);
                } catch (...) {  // kept for the caller; no more pieces are handed out
                    std::lock_guard<std::mutex> g(error_m_);
                    if (!failed_.load()) error_ = std::current_exception();
                    failed_.store(true);
                    return;
                }
                done_.fetch_add(1, std::memory_order_release);
            }
        }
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
            const bool joined = open_.load() && id < team_;
            if (joined) take(id + 1);
            active_.fetch_sub(1);
            if (joined) since = clock::now();
        }
    }

    // The next piece of a member's share, on a cache line of its own.
    struct alignas(64) Share {
        std::atomic<index_t> next{0};
    };

    std::mutex lead_;
    std::vector<std::unique_ptr<Worker>> workers_;  // grown by the leader only
    // The team: written by the leader while it is closed and no worker is in it.
    ShareFn fn_{nullptr, nullptr};
    index_t count_ = 0, pieces_ = 0;
    int team_ = 0;
    std::vector<Share> shares_;  // per member, the caller first
    std::atomic<index_t> done_{0};
    std::atomic<bool> open_{false};
    // The first exception thrown by a piece of the open team, and whether there is one.
    std::mutex error_m_;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
    std::atomic<int> active_{0}, awake_{0};
    std::atomic<std::uint64_t> gen_{0};
};

// The process's pool. A forked child has none of its parent's workers: it
// starts a pool of its own (the parent's is left as it is).
Pool& pool() {
    static std::mutex m;
    static Pool* p = nullptr;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> g(m);
    const pid_t pid = getpid();
    if (!p || owner != pid) {
        p = new Pool();  // never freed: workers may outlive static destructors
        owner = pid;
    }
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
int free_cores() {
    constexpr auto kEvery = std::chrono::milliseconds(10);
    static const int cores = affinity_cores();
    static std::mutex m;
    static clock::time_point last{};
    static int prev = 0, now_ = 0;
    static std::atomic<int> result{cores};
    std::unique_lock<std::mutex> lk(m, std::try_to_lock);
    if (!lk.owns_lock()) return result.load();
    const auto t = clock::now();
    if (t - last < kEvery) return result.load();
    last = t;
    const int o = others_running();
    if (o < 0) return cores;
    prev = now_;
    now_ = o;
    result.store(std::max(1, cores - std::min(prev, now_)));
    return result.load();
}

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

void drive_threads(index_t count, int threads, ShareFn w) {
    if (in_team) {
        w.call(w.obj, 0, count);
        return;
    }
    pool().run(count, threads, w);
}

}  // namespace kernels
}  // namespace velqor

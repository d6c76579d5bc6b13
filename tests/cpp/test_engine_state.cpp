// State operations (phases, products), the engine options and the thread pool
// (pieces without room for their buffers, threads that cannot start, fork).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <new>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "engine_fixture.hpp"
#include "random_state.hpp"
#include "velqor/machine.hpp"

using namespace velqor;
using namespace engine_test;

// The thread pool: every index of the range is worked exactly once, for
// uneven ranges and thread counts, when one thread is held up on a piece (the
// others take what is left of its share), from inside a share (the caller
// alone) and from several threads of the process at once.
TEST(EngineThreads, DriveCoversEveryIndexOnce) {
    auto check = [](index_t count, int threads, index_t held = ~index_t(0)) {
        std::vector<std::atomic<int>> seen(count);
        std::atomic<int> inner{0};
        kernels::drive(count, threads, [&](index_t b, index_t e) {
            if (b <= held && held < e) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (index_t i = b; i < e; ++i) seen[i].fetch_add(1);
            kernels::drive(index_t(10), threads, [&](index_t ib, index_t ie) { inner += int(ie - ib); });
        });
        int wrong = 0;
        for (auto& s : seen) wrong += s.load() != 1;
        return wrong == 0 && inner.load() % 10 == 0 && inner.load() > 0;
    };
    for (index_t count : {1, 2, 7, 64, 1001})
        for (int threads : {2, 3, 8, 16}) {
            EXPECT_TRUE(check(count, threads)) << count << " " << threads;
            EXPECT_TRUE(check(count, threads, count / 2)) << count << " " << threads << " held";
        }
    std::vector<std::thread> callers;
    std::atomic<int> bad{0};
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int k = 0; k < 50; ++k) bad += !check(index_t(97 + k), 2 + k % 5);
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

// A piece that throws, on the caller or on a worker: the first exception
// reaches the caller once the team is over, and the pool then works the next
// parallel range as usual (every index once).
TEST(EngineThreads, ExceptionInAPieceReachesTheCaller) {
    for (int threads : {2, 4, 8})
        for (index_t bad : {index_t(0), index_t(37), index_t(63)}) {  // the caller's first piece, others
            const index_t count = 64;
            EXPECT_THROW(kernels::drive(count, threads,
                                        [&](index_t b, index_t e) {
                                            if (b <= bad && bad < e) throw std::bad_alloc();
                                        }),
                         std::bad_alloc)
                << threads << " threads, index " << bad;
            try {
                kernels::drive(count, threads, [&](index_t b, index_t e) {
                    for (index_t i = b; i < e; ++i)
                        if (i % 7 == 3) throw std::runtime_error("piece " + std::to_string(i));
                });
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()).rfind("piece ", 0), 0u);
            }
            // The caller's first piece waits for a worker's: a caller left marked as
            // in a team would work the whole range alone.
            std::vector<std::atomic<int>> seen(count);
            std::atomic<bool> worker{false};
            const auto caller = std::this_thread::get_id();
            kernels::drive(count, threads, [&](index_t b, index_t e) {
                if (std::this_thread::get_id() != caller) worker = true;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (b == 0 && !worker && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                for (index_t i = b; i < e; ++i) seen[i].fetch_add(1);
            });
            int wrong = 0;
            for (auto& s : seen) wrong += s.load() != 1;
            EXPECT_EQ(wrong, 0) << threads << " threads, index " << bad;
            EXPECT_TRUE(worker) << threads << " threads, index " << bad;
        }
}

// A piece whose thread cannot allocate its buffers (NoRoom, thrown before the
// piece writes anything) is worked by a thread that can: when no worker has
// room, when the caller has none, and when one thread runs out on one piece.
// Every index is worked once. Where no thread has room, NoRoom reaches the
// caller with the bytes, and the next range runs as usual.
TEST(EngineThreads, PiecesWithoutRoomGoToThreadsWithRoom) {
    enum class Out { workers, caller, one_piece, everyone };
    const auto caller = std::this_thread::get_id();
    for (int threads : {2, 4, 8})
        for (index_t count : {index_t(7), index_t(64), index_t(1001)})
            for (Out out : {Out::workers, Out::caller, Out::one_piece, Out::everyone}) {
                std::vector<std::atomic<int>> seen(count);
                std::atomic<bool> failed_once{false};
                auto body = [&](index_t b, index_t e) {
                    const bool here = std::this_thread::get_id() == caller;
                    const bool mid = b <= count / 2 && count / 2 < e;
                    if ((out == Out::workers && !here) || (out == Out::caller && here) ||
                        (out == Out::one_piece && mid && !failed_once.exchange(true)) || out == Out::everyone)
                        kernels::no_room(4096);
                    for (index_t i = b; i < e; ++i) seen[i].fetch_add(1);
                };
                const std::string what = std::to_string(threads) + " threads, " + std::to_string(count) +
                                         " indices, case " + std::to_string(int(out));
                if (out == Out::everyone) {
                    try {
                        kernels::drive(count, threads, body);
                        ADD_FAILURE() << "no exception, " << what;
                    } catch (const MemoryError& e) {
                        EXPECT_EQ(std::string(e.what()), "could not allocate 4096 bytes for the working buffers of a run");
                    }
                    continue;
                }
                kernels::drive(count, threads, body);
                int wrong = 0;
                for (auto& s : seen) wrong += s.load() != 1;
                EXPECT_EQ(wrong, 0) << what;
            }
    std::atomic<index_t> total{0};
    kernels::drive(index_t(1000), 8, [&](index_t b, index_t e) { total += e - b; });
    EXPECT_EQ(total.load(), index_t(1000));
}

namespace {

// Runs f in a forked child, which exits with f's result (0: passed). The
// parent waits up to `seconds`, then kills it: the child's exit code, or -1
// when it was killed or died of a signal.
int in_child(const std::function<int()>& f, int seconds) {
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 2;
        try {
            code = f();
        } catch (...) {
        }
        _exit(code);
    }
    if (pid < 0) return -2;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The distinct threads that work a range of 32 pieces of 2 ms each.
std::size_t threads_working(int threads) {
    std::mutex m;
    std::set<std::thread::id> ids;
    kernels::drive(index_t(32), threads, [&](index_t b, index_t e) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * (e - b)));
        std::lock_guard<std::mutex> g(m);
        ids.insert(std::this_thread::get_id());
    });
    return ids.size();
}

// A 16-qubit circuit run fused on 8 threads, against its reference.
bool pooled_run_is_right() {
    std::vector<Op> ops;
    for (int q = 0; q < 16; ++q) ops.push_back(make_gate(GateKind::H, {q}));
    for (int q = 0; q < 8; ++q) ops.push_back(make_gate(GateKind::CNOT, {q, 15 - q}));
    for (int q = 0; q < 16; ++q) ops.push_back(make_gate(GateKind::RY, {q}, {0.1 * (q + 1)}));
    const StateVector sv = run_in(fused().shared_from(1).threads(8), 16, ops);
    return max_diff(sv.data(), reference(16, ops)) < 1e-12;
}

}  // namespace

// Worker threads that cannot be started (as when the system refuses a thread):
// a run goes on with the workers there are, down to the caller alone, with the
// right result; a later run (after a pause) starts them. In a forked child,
// whose pool starts empty.
TEST(EngineThreads, RunsOnTheThreadsThatStarted) {
    const int code = in_child(
        [] {
            kernels::fail_thread_starts(1 << 20);
            if (threads_working(8) != 1) return 10;  // no worker at all
            if (!pooled_run_is_right()) return 11;
            kernels::fail_thread_starts(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (threads_working(3) < 2) return 12;  // two workers now
            kernels::fail_thread_starts(1 << 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const std::size_t used = threads_working(8);  // the caller and those two
            if (used < 2 || used > 3) return 13;
            if (!pooled_run_is_right()) return 14;
            kernels::fail_thread_starts(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (threads_working(8) < 4) return 15;  // the others started now
            return 0;
        },
        60);
    EXPECT_EQ(code, 0);
}

// A child forked while one thread of the parent draws shots (holding the
// generator's lock much of the time) and another leads pooled runs seeds and
// draws the parent's seeded shots, and runs pooled circuits, in every child.
TEST(EngineThreads, ForkedChildSamplesAndRunsWhileParentThreadsWork) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator does not take its locks across fork: a child forked while
    // a parent thread allocates can wait on one of them forever.
    GTEST_SKIP() << "a fork while threads allocate can hang inside AddressSanitizer's allocator";
#endif
    StateVector small(4);
    std::mt19937_64 g(5);
    const auto amps = random_state(4, g);
    std::copy(amps.begin(), amps.end(), small.data());
    seed_rng(7);
    const Counts want = sample_counts(small, {0, 1, 2, 3}, 1000);

    StateVector wide(18);
    for (index_t i = 0; i < wide.size(); ++i) wide.data()[i] = 1.0 / 512.0;
    std::vector<int> all(18);
    std::iota(all.begin(), all.end(), 0);
    std::atomic<bool> stop{false};
    std::thread sampler([&] {
        while (!stop) sample_counts(wide, all, 1000000);
    });
    std::thread runner([&] {
        while (!stop) pooled_run_is_right();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int k = 0; k < 10; ++k) {
        const int code = in_child(
            [&] {
                seed_rng(7);
                if (sample_counts(small, {0, 1, 2, 3}, 1000) != want) return 10;
                if (sample_counts(wide, all, 1000000).empty()) return 11;
                return pooled_run_is_right() ? 0 : 12;
            },
            30);
        EXPECT_EQ(code, 0) << "child " << k;
        if (code != 0) break;
    }
    stop = true;
    sampler.join();
    runner.join();
}

// Phases: one pass equals the diagonal applied amplitude by amplitude, in every
// setting; a wrong count of values is refused.
TEST(EnginePhases, ApplyPhasesMatchesReference) {
    std::mt19937_64 g(41);
    std::uniform_real_distribution<double> val(-4.0, 4.0);
    for (int n : {1, 6, 15})
        for (const Mode& s : settings()) {
            const auto init = random_state(n, g);
            std::vector<double> v(index_t(1) << n);
            for (double& x : v) x = val(g);
            StateVector sv(n, s.options);
            std::copy(init.begin(), init.end(), sv.data());
            sv.apply_phases(v, -0.37);
            auto want = init;
            for (index_t i = 0; i < want.size(); ++i) want[i] *= std::polar(1.0, -0.37 * v[i]);
            EXPECT_LT(max_diff(sv.data(), want), 1e-13) << "n=" << n << " " << s.setting_name();
        }
    StateVector sv(3);
    EXPECT_THROW(sv.apply_phases(std::vector<double>(7, 0.0), 1.0), ValueError);
}

// Options are checked where they are set, and each machine keeps its own.
TEST(EngineOptionsTest, CheckedAndPerMachine) {
    EngineOptions bad;
    bad.stage_distance = 12;
    EXPECT_THROW(StateVector(3, bad), ValueError);
    bad.stage_distance = 8;
    bad.parallel_threshold = 0;
    EXPECT_THROW(bad.check(), ValueError);
    bad.parallel_threshold = 1;
    for (int threads : {-1, kMaxThreads + 1}) {
        bad.threads = threads;
        EXPECT_THROW(bad.check(), ValueError) << threads;
    }
    bad.threads = kMaxThreads;
    EXPECT_NO_THROW(bad.check());
    QVM a, b;
    EngineOptions o;
    o.fusion = false;
    o.stage_distance = 64;
    a.set_engine_options(o);
    EXPECT_FALSE(a.engine_options().fusion);
    EXPECT_EQ(a.engine_options().stage_distance, index_t(64));
    EXPECT_TRUE(b.engine_options().fusion);
    o.stage_distance = 3;
    EXPECT_THROW(a.set_engine_options(o), ValueError);
    EXPECT_EQ(a.engine_options().stage_distance, index_t(64));
}

TEST(EngineProducts, InnerProductsAndRealMatrixMatchDirectSums) {
    // A complex state and a real one (the real-matrix product takes a shorter path for it).
    std::mt19937 g(3);
    std::normal_distribution<double> nd;
    const int n = 5, N = 1 << n;
    for (bool real : {false, true}) {
        velqor::StateVector a(n), b(n);
        for (int i = 0; i < N; ++i) {
            a.data()[i] = {nd(g), real ? 0.0 : nd(g)};
            b.data()[i] = {nd(g), real ? 0.0 : nd(g)};
        }
        velqor::cplx want = 0;
        for (int i = 0; i < N; ++i) want += std::conj(a.data()[i]) * b.data()[i];
        EXPECT_LT(std::abs(a.inner(b) - want), 1e-12);
        // <a| m_t |b> for a complex and a real matrix on every qubit.
        const velqor::Mat2 ms[2] = {{velqor::cplx(0.3, -1.1), {0.7, 0.2}, {-0.4, 0.9}, {1.3, 0.5}},
                                   {velqor::cplx(0), velqor::cplx(-1), velqor::cplx(1), velqor::cplx(0.5)}};
        for (const auto& m : ms)
            for (int t = 0; t < n; ++t) {
                velqor::cplx w = 0;
                for (int i = 0; i < N; ++i) {
                    const int i0 = i & ~(1 << t), r = (i >> t) & 1;
                    const velqor::cplx mb = m[2 * r] * b.data()[i0] + m[2 * r + 1] * b.data()[i0 | (1 << t)];
                    w += std::conj(a.data()[i]) * mb;
                }
                EXPECT_LT(std::abs(b.matrix_element(a, t, m) - w), 1e-12) << t;
            }
        std::vector<double> M(N * N);
        for (auto& v : M) v = nd(g);
        std::vector<velqor::cplx> mb(N, 0.0);
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) mb[i] += M[i * N + j] * b.data()[j];
        b.apply_real_matrix(M);
        for (int i = 0; i < N; ++i) EXPECT_LT(std::abs(b.data()[i] - mb[i]), 1e-12) << i;
    }
}

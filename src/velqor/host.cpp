// What the engine asks of its host: whether to stop (Ctrl-C), and whether the host is
// ending.
#include "common.hpp"

#include <atomic>
#include <chrono>

#include <pthread.h>

namespace velqor {

namespace {
std::atomic<bool (*)()> interrupt_hook{nullptr};
std::atomic<int> interrupt_interval_ms{20};
}  // namespace

void set_interrupt_hook(bool (*hook)(), int min_interval_ms) {
    interrupt_interval_ms = min_interval_ms;
    interrupt_hook = hook;
}

bool interrupt_requested() {
    auto hook = interrupt_hook.load();
    if (!hook) return false;
    // Asking the host takes its lock: not more often than the set interval, per thread.
    using clock = std::chrono::steady_clock;
    thread_local clock::time_point next{};
    const int interval = interrupt_interval_ms.load();
    if (interval > 0) {
        const auto now = clock::now();
        if (now < next) return false;
        next = now + std::chrono::milliseconds(interval);
    }
    return hook();
}

void check_interrupt() {
    if (interrupt_requested()) throw Interrupted();
}

namespace {
std::atomic<bool> host_ending{false};
std::atomic<std::uint64_t> host_main_thread{0};
thread_local bool ends_host = false;

// A forked child's only thread is the one that forked: it is the child's main thread.
void host_thread_after_fork_in_child() { host_main_thread = std::uint64_t(pthread_self()); }
[[maybe_unused]] const int g_host_at_fork = pthread_atfork(nullptr, nullptr, host_thread_after_fork_in_child);
}  // namespace

void mark_host_ending() noexcept { host_ending.store(true); }

bool host_ending_marked() noexcept { return host_ending.load(); }

void set_host_main_thread(std::uint64_t pthread_id) noexcept { host_main_thread = pthread_id; }

void this_thread_ends_host() noexcept { ends_host = true; }

bool on_host_ending_thread() noexcept {
    return ends_host || host_main_thread.load() == std::uint64_t(pthread_self());
}

}  // namespace velqor

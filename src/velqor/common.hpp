// Basic types and error classes shared by the whole SDK core.
#pragma once
#include <atomic>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace velqor {

using cplx = std::complex<double>;
using index_t = std::uint64_t;

// Bits set in x. Without the popcnt instruction the builtin is a library
// call; planning counts bits often, so it is worked out inline.
inline int popcount(index_t x) {
#ifdef __POPCNT__
    return __builtin_popcountll(x);
#else
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return int((x * 0x0101010101010101ULL) >> 56);
#endif
}

// The mask of qubit q.
inline index_t bit(int q) { return index_t(1) << q; }

// f(q) for each set bit q of m, lowest first.
template <class F>
inline void for_each_bit(index_t m, F f) {
    for (; m; m &= m - 1) f(__builtin_ctzll(m));
}

// The Python exception class an error becomes.
enum class ErrorKind { Value, Index, Runtime, Memory, Type, ZeroDivision, Overflow, Key, Name, Import, Exception };

// What every error class below shares: its kind, read by the one translation to Python
// exceptions (bindings/common/errors_py.hpp).
struct Error {
    virtual ~Error() = default;
    virtual ErrorKind kind() const noexcept = 0;
    virtual const char* text() const noexcept = 0;
};

template <ErrorKind K, class Base>
struct ErrorOf : Base, Error {
    using Base::Base;
    ErrorKind kind() const noexcept override { return K; }
    const char* text() const noexcept override { return this->what(); }
};

// Error classes, one per Python exception class; the C++ bases let plain C++ callers
// catch them as standard exceptions.
struct ValueError : ErrorOf<ErrorKind::Value, std::invalid_argument> {
    using ErrorOf::ErrorOf;
};
struct IndexError : ErrorOf<ErrorKind::Index, std::out_of_range> {
    using ErrorOf::ErrorOf;
};
struct RuntimeError : ErrorOf<ErrorKind::Runtime, std::runtime_error> {
    using ErrorOf::ErrorOf;
};
struct MemoryError : ErrorOf<ErrorKind::Memory, std::runtime_error> {
    using ErrorOf::ErrorOf;
};
struct TypeError : ErrorOf<ErrorKind::Type, std::runtime_error> {
    using ErrorOf::ErrorOf;
};
struct ZeroDivisionError : ErrorOf<ErrorKind::ZeroDivision, std::domain_error> {
    using ErrorOf::ErrorOf;
};
struct OverflowError : ErrorOf<ErrorKind::Overflow, std::overflow_error> {
    using ErrorOf::ErrorOf;
};
struct KeyError : ErrorOf<ErrorKind::Key, std::out_of_range> {
    using ErrorOf::ErrorOf;
};
struct NameError : ErrorOf<ErrorKind::Name, std::logic_error> {
    using ErrorOf::ErrorOf;
};
struct ImportError : ErrorOf<ErrorKind::Import, std::runtime_error> {
    using ErrorOf::ErrorOf;
};
// The host's base Exception class, for the few messages raised with no narrower class.
struct Exception : ErrorOf<ErrorKind::Exception, std::runtime_error> {
    using ErrorOf::ErrorOf;
};
// A long loop stopped because the host asked it to (Ctrl-C).
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// The unwinding of a thread that glibc's pthread_exit ends (a finalizing interpreter
// ends its threads so): a `catch (...)` that does not rethrow lets it through first.
#if defined(__GLIBCXX__)
using ForcedUnwind = abi::__forced_unwind;
#else
struct ForcedUnwind {};  // never thrown
#endif

// Long loops call check_interrupt() now and then; the hook, set by the host layer,
// says whether a stop was asked for.
// The hook is asked at most every `min_interval_ms` per thread (it may take a lock).
void set_interrupt_hook(bool (*hook)(), int min_interval_ms = 20);
// Whether the hook, asked now (unless asked within the interval), says stop.
bool interrupt_requested();
// Throws Interrupted where interrupt_requested() says stop.
void check_interrupt();

// The host's end (a Python interpreter finalizing). The host layer marks it as soon as
// it sees it, and the mark stays for the rest of the process: a host torn down may no
// longer say it is ending. From then on only the thread that ends the host calls into
// it: the host's main thread, which the host layer names at its start (in a forked
// child, the thread that forked), or a thread that names itself while the host ends.
void mark_host_ending() noexcept;
bool host_ending_marked() noexcept;
void set_host_main_thread(std::uint64_t pthread_id) noexcept;
void this_thread_ends_host() noexcept;
bool on_host_ending_thread() noexcept;

// check_interrupt() inside a pass that a drive shares among threads (one group of
// gates, or the first write of a large state, can keep it busy for seconds): the
// host is asked on the thread that made this, the one that runs the list and may
// take its signals, never on the drive's workers; once it says stop, the workers
// stop too at their next look, so the pass ends within a look's work.
class InterruptChecks {
public:
    InterruptChecks() : runner_(std::this_thread::get_id()) {}
    void operator()() const {
        if (std::this_thread::get_id() != runner_) {
            if (stop_.load(std::memory_order_relaxed)) throw Interrupted();
            return;
        }
        if (interrupt_requested()) {
            stop_.store(true, std::memory_order_relaxed);  // before the throw, which is slow
            throw Interrupted();
        }
    }

private:
    std::thread::id runner_;
    mutable std::atomic<bool> stop_{false};
};

}  // namespace velqor

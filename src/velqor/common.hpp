// Basic types and error classes shared by the whole SDK core.
#pragma once
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace velqor {

using cplx = std::complex<double>;
using index_t = std::uint64_t;

// Error classes; the Python layer maps them onto ValueError, IndexError,
// RuntimeError and MemoryError.
struct ValueError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};
struct IndexError : std::out_of_range {
    using std::out_of_range::out_of_range;
};
struct RuntimeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct MemoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Raised by the bindings' argument checks; reach Python as TypeError and ZeroDivisionError.
struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct ZeroDivisionError : std::domain_error {
    using std::domain_error::domain_error;
};
// A long loop stopped because the host asked it to (Ctrl-C).
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// Long loops call check_interrupt() now and then; the hook, set by the host layer,
// says whether a stop was asked for.
// The hook is asked at most every `min_interval_ms` per thread (it may take a lock).
void set_interrupt_hook(bool (*hook)(), int min_interval_ms = 20);
void check_interrupt();

}  // namespace velqor

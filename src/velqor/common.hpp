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

}  // namespace velqor

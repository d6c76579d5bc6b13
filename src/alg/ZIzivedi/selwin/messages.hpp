// Error texts of the amplitude-amplification search.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace selwin::msg {

// fixed text
inline constexpr char kMethodNotRecognized[] = "Method not recognized";

inline constexpr char kIternumNotFinite[] = "iternum must be finite";
// A repeated operator that would not fit in memory.
inline std::string whole(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

inline std::string too_large(const char* what, const std::string& count, std::size_t ops, double need, double have) {
    return std::string(what) + ": " + count + " repetitions of an operator of " +
           std::to_string(ops) + " operations need about " + whole(need) +
           " bytes with the copies a run makes, more than the " + whole(have) + " bytes available";
}

}  // namespace selwin::msg

// Error texts of the amplitude-amplification search.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace selwin::msg {

// fixed text
inline constexpr char kMethodNotRecognized[] = "Method not recognized";
// fixed text
inline constexpr char kArgumentType[] = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)";

inline constexpr char kIternumNotFinite[] = "iternum must be finite";
// The host's text for indexing an empty list.
inline constexpr char kIndexOutOfRange[] = "list index out of range";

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

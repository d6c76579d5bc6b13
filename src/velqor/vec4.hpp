// Four doubles as one vector value, for loops compiled for several instruction
// sets (target_clones). The helpers are inlined into those loops, so no vector
// crosses a call boundary (the build turns off GCC's ABI note, -Wpsabi).
#pragma once
#include <cstring>

namespace velqor::vec4 {

using v4 = double __attribute__((vector_size(32)));

inline v4 load4(const double* p) {
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(double* p, v4 v) { std::memcpy(p, &v, sizeof v); }

inline double sum4(v4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

}  // namespace velqor::vec4

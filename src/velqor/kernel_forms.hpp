// How the hot loops of the kernels and the reductions are compiled and run:
// each body in an AVX2/FMA and a generic form, picked per call, shared among
// threads by drive. Private to kernels.cpp and reductions.cpp.
#pragma once
#include "kernels.hpp"

// Hot loops are compiled twice, for AVX2/FMA and for any x86-64, and the form is
// picked per call (the options can ask for the generic one). A native build is
// tuned as a whole instead.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX2__) && !defined(__clang__)
#define VQ_V3 __attribute__((target("arch=x86-64-v3")))
#define VQ_HAS_V3 1
#else
#define VQ_V3
#define VQ_HAS_V3 0
#endif
#define VQ_FLATTEN __attribute__((flatten))
#define VQ_INLINE inline __attribute__((always_inline))

namespace velqor {
namespace kern {

// ---------------------------------------------------------------- instruction set

inline bool cpu_v3() {
#if VQ_HAS_V3
    static const bool ok = __builtin_cpu_supports("x86-64-v3");
    return ok;
#else
    return false;
#endif
}

inline bool use_v3(const Exec& x) { return VQ_HAS_V3 && !x.opt->generic_kernels && cpu_v3(); }

// f(args...) with everything it calls inlined, in the AVX2/FMA or the generic form.
template <class Fn, class... A>
VQ_V3 VQ_FLATTEN void call_v3(const Fn& f, A... a) {
    f(a...);
}
template <class Fn, class... A>
VQ_FLATTEN void call_generic(const Fn& f, A... a) {
    f(a...);
}
template <class Fn, class... A>
inline void call(bool v3, const Fn& f, A... a) {
    if (v3)
        call_v3(f, a...);
    else
        call_generic(f, a...);
}

// Body b(begin, end) over [0, count) split among threads, in the form x asks for.
template <class B>
void run(const B& b, index_t count, int threads, const Exec& x) {
    const bool v3 = use_v3(x);
    drive(count, threads, [&](index_t rb, index_t re) { call(v3, b, rb, re); });
}

// Like run, with a body per form: wide(...) in the AVX2 form, narrow(...) otherwise.
template <class BW, class BN>
void run_forms(const BW& wide, const BN& narrow, index_t count, int threads, const Exec& x) {
    const bool v3 = use_v3(x);
    drive(count, threads, [&](index_t rb, index_t re) {
        if (v3)
            call_v3(wide, rb, re);
        else
            call_generic(narrow, rb, re);
    });
}

}  // namespace kern
}  // namespace velqor

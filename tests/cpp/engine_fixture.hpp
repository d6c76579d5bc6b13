// Fixture of the engine tests: named modes (how the gates reach the state, and
// the setting they run with), the dense reference of a circuit, the run of a
// circuit in a mode, and visible skips where the processor lacks an
// instruction set a case needs.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference.hpp"
#include "velqor/fusion.hpp"
#include "velqor/statevector.hpp"
#include "velqor/vector_tiles.hpp"

namespace engine_test {

using namespace velqor;
using ref::max_diff;

// ---------------------------------------------------------------- instruction sets

enum class Isa { avx2_fma, avx512 };

inline const char* isa_name(Isa isa) { return isa == Isa::avx2_fma ? "AVX2/FMA" : "AVX-512"; }

inline bool cpu_has(Isa isa) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (isa == Isa::avx2_fma) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return __builtin_cpu_supports("avx512f");
#else
    (void)isa;
    return false;
#endif
}

// Ends the test as skipped, with the reason, when the processor lacks `isa`.
#define ENGINE_SKIP_WITHOUT(isa)                                                                        \
    if (!engine_test::cpu_has(isa))                                                                     \
    GTEST_SKIP() << "this processor has no " << engine_test::isa_name(isa) << ": the kernels under test " \
                    "do not run here"

// ---------------------------------------------------------------- modes

// How the gates reach the state: the kernel called directly, gate by gate,
// fused with the vector tiles, fused with the tiles worked in place, or the
// vector kernel on the whole buffer.
enum class Path { kernel, gate_by_gate, fused, fused_in_place, vector };

inline const char* path_name(Path p) {
    switch (p) {
        case Path::kernel: return "kernel";
        case Path::gate_by_gate: return "gate by gate";
        case Path::fused: return "fused";
        case Path::fused_in_place: return "fused in place";
        case Path::vector: return "vector";
    }
    return "?";
}

// A path and a setting (the options changed from the defaults, named after the
// changes). Failures print name(); small states take the fused path too.
struct Mode {
    Path path = Path::fused;
    EngineOptions options;
    std::string setting;  // empty: the defaults

    std::string setting_name() const { return setting.empty() ? "default" : setting; }
    std::string name() const { return std::string(path_name(path)) + " / " + setting_name(); }
    // The setting alone as a test-name part: letters, digits and underscores.
    std::string id() const {
        std::string r;
        for (char ch : setting_name()) {
            const bool word = std::isalnum(static_cast<unsigned char>(ch));
            if (word)
                r += ch;
            else if (!r.empty() && r.back() != '_')
                r += '_';
        }
        return r;
    }

    Mode on(Path p) const {
        Mode m = *this;
        m.path = p;
        return m;
    }
    // Far streams staged from `distance` amplitudes on.
    Mode staged(index_t distance) const {
        return with("staged " + size_text(distance), [&](Mode& m) { m.options.stage_distance = distance; });
    }
    // The generic (non-AVX2) kernels.
    Mode generic() const {
        return with("generic", [](Mode& m) { m.options.generic_kernels = true; });
    }
    // Exactly `count` threads for shared work.
    Mode threads(int count) const {
        return with(std::to_string(count) + (count == 1 ? " thread" : " threads"),
                    [&](Mode& m) { m.options.threads = count; });
    }
    // Work shared among threads from `work` amplitude passes on.
    Mode shared_from(index_t work) const {
        return with("shared from " + size_text(work), [&](Mode& m) { m.options.parallel_threshold = work; });
    }
    // The 256-bit forms of the vector kernels (chunks kept interleaved).
    Mode narrow() const {
        return with("256-bit", [](Mode& m) { m.options.wide = false; });
    }
    // Plain X gates run as gates, not kept as a relabelling.
    Mode no_relabel() const {
        return with("no relabel", [](Mode& m) { m.options.relabel = false; });
    }

    // The options a state runs with in this mode.
    EngineOptions engine_options() const {
        EngineOptions o = options;
        o.fusion = path == Path::fused || path == Path::fused_in_place;
        o.vector_tiles = path != Path::fused_in_place;
        o.min_fused_qubits = 0;
        return o;
    }

private:
    // A copy with `set` applied and `change` added to the setting's name.
    template <class F>
    Mode with(const std::string& change, F set) const {
        Mode m = *this;
        m.setting += (m.setting.empty() ? "" : ", ") + change;
        set(m);
        return m;
    }
    static std::string size_text(index_t v) {
        if (v >= 1024 && (v & (v - 1)) == 0) return "2^" + std::to_string(__builtin_ctzll(v));
        return std::to_string(v);
    }
};

inline void PrintTo(const Mode& m, std::ostream* os) { *os << m.name(); }

inline Mode fused() { return Mode{}; }
inline Mode fused_in_place() { return Mode{}.on(Path::fused_in_place); }
inline Mode gate_by_gate() { return Mode{}.on(Path::gate_by_gate); }

// The settings every kernel case runs with: the defaults; far streams staged
// (distance lowered to 8 amplitudes: staged copies, and the chunked path where a
// low qubit is involved); the generic kernels (also staged); on the smallest
// states, threads (an odd count: uneven pieces) and one thread set explicitly
// (sums in slices, worked in turn).
inline std::vector<Mode> settings() {
    const Mode d;
    return {d, d.staged(8), d.staged(8).generic(), d.generic(), d.shared_from(1).threads(3), d.shared_from(1).threads(1)};
}

// ---------------------------------------------------------------- runs

// The reference state after `ops` from |0...0>; blocks (QFT, ...) are expanded
// into gates first when `expand_blocks`.
inline std::vector<cplx> reference(int n, const std::vector<Op>& ops, bool expand_blocks = false) {
    std::vector<cplx> a(index_t(1) << n, 0.0);
    a[0] = 1.0;
    for (const Op& op : ops) {
        if (!expand_blocks) {
            ref::apply_op(a, op);
            continue;
        }
        for (const Op& e : expand(op)) ref::apply_op(a, e);
    }
    return a;
}

// The state after `ops` run in mode m (a run path: gate by gate or fused), from
// |0...0> (the run told so, as a machine's first run is) or from `init`.
inline StateVector run_in(const Mode& m, int n, const std::vector<Op>& ops, const std::vector<cplx>* init = nullptr) {
    if (m.path == Path::kernel || m.path == Path::vector)
        throw std::logic_error("run_in takes the run paths only, not " + m.name());
    // From |0...0> as a machine runs: the state written by the first run that writes it whole.
    StateVector sv = init ? StateVector(n, m.engine_options()) : StateVector(n, m.engine_options(), StateVector::ZeroPending{});
    if (init) std::copy(init->begin(), init->end(), sv.data());
    run_ops(sv, ops, !init);
    return sv;
}

// `ops` from |0...0> in every mode, each state within tol of `want`; `what`
// names the circuit in failures.
inline void expect_modes_match(int n, const std::vector<Op>& ops, const std::vector<Mode>& modes,
                               const std::vector<cplx>& want, double tol, const std::string& what) {
    for (const Mode& m : modes) {
        const StateVector sv = run_in(m, n, ops);
        EXPECT_LT(max_diff(sv.data(), want), tol) << what << ", mode " << m.name();
    }
}

// ---------------------------------------------------------------- circuits

inline Op controlled(Op op, const std::vector<int>& controls) {
    op.add_controls(controls);
    return op;
}

}  // namespace engine_test

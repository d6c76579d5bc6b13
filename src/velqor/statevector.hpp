// State-vector engine: kernels on a compact register of local qubits.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernels.hpp"
#include "op.hpp"
#include "options.hpp"

namespace velqor {

// Bytes of memory the process may take now: MemAvailable (physical memory where it is
// not known), less where a memory cgroup's limit or an address-space limit leaves less.
std::size_t available_memory();
// Bytes the process may still map under an address-space limit (ulimit -v);
// SIZE_MAX without one.
std::size_t address_space_left();
// What the memory cgroups above the process leave it (file cache counted as free),
// read below the folder `root` ("" for this system); infinite without a limit.
double cgroup_memory_left(const std::string& root);
// True for a request small enough to grant without reading the memory available
// (at most 16 MiB and 1/256 of the memory, no address-space limit set).
bool surely_fits(double bytes);
// A byte count as whole decimal digits.
std::string byte_count(double bytes);
// 2^e in decimal digits (as "2^e" past 2^256).
std::string pow2_count(long long e);
// Bytes of the kept buffer of a freed state that a new state of n qubits would take
// over (0 when no kept buffer has its size).
std::size_t reusable_bytes(long long n);
// Bytes a state of n qubits needs; throws MemoryError when it cannot fit.
std::size_t state_bytes_checked(long long n);
// The memory available now for an allocation of `bytes`, with `reused` bytes of a kept
// state buffer that it takes over (reusable_bytes) counted in. A kept buffer that it
// does not take over is freed when the bytes need its room.
double room_for(double bytes, double reused = 0);
// Throws MemoryError naming `what`, the bytes and the bytes available when `bytes`
// exceed room_for(bytes, reused).
void bytes_checked(double bytes, const std::string& what, double reused = 0);
// The same with `what` made by what() only when the memory available is read.
template <class What, class = decltype(std::string(std::declval<What&>()()))>
void bytes_checked(double bytes, What&& what, double reused = 0) {
    if (!surely_fits(bytes)) bytes_checked(bytes, std::string(what()), reused);
}

// What is known of a state's zeros besides its written amplitudes (or of a
// buffer worked as the state):
//  - the qubits still |0>: every amplitude with one of them set is zero and
//    stays so under gates that do not touch the qubit. A run from |0...0>
//    follows them (run_ops with from_zero) and skips the parts of the state
//    where one is set; outside a run there are none;
//  - the zeros not written yet: all of |0...0> (start_unwritten), or the
//    amplitudes whose index has a bit of unwritten() set. A fused run reading
//    the state through raw_data() makes them as it reads them; data() writes them.
class Zeros {
public:
    // Nothing known: every amplitude written, no qubit known to be |0>.
    Zeros() = default;
    // The qubits of `q` |0>, every amplitude written.
    explicit Zeros(index_t q) : qubits_(q) {}
    // |0...0>, not written yet.
    static Zeros unwritten_start() {
        Zeros z;
        z.start_ = true;
        return z;
    }
    index_t qubits() const { return qubits_; }
    bool start_unwritten() const { return start_; }
    index_t unwritten() const { return unwritten_; }
    bool any_unwritten() const { return start_ || unwritten_; }

    // The qubits still |0> from now on (a run from |0...0>: all; none after it).
    void set_qubits(index_t q) { qubits_ = q; }
    // Gates touched the qubits of `q`: they may hold more than zeros now.
    void touched(index_t q) { qubits_ &= ~q; }
    // Every amplitude written.
    void written() { start_ = false, unwritten_ = 0; }
    // A pass that made the zeros it read has written the parts of the state
    // where no qubit still |0> outside `part` is set, and left the others (all
    // zeros) unwritten. Nothing changes where nothing was unwritten.
    void worked_within(index_t part) {
        if (!any_unwritten()) return;
        start_ = false;
        unwritten_ = qubits_ & ~part;
    }

private:
    index_t qubits_ = 0, unwritten_ = 0;
    bool start_ = false;
};

class StateVector {
public:
    // |0...0>, worked with the engine options `opt`.
    explicit StateVector(int n, const EngineOptions& opt = EngineOptions());
    // Amplitudes left unset, for a caller that writes every one of them.
    struct Unset {};
    StateVector(int n, const EngineOptions& opt, Unset);
    // |0...0>, its amplitudes written on first access (data()) or made by a
    // fused run that reads through `raw_data` (see Zeros). Until then the first
    // access must come from one thread: the engine makes it before it starts
    // threads.
    struct ZeroPending {};
    StateVector(int n, const EngineOptions& opt, ZeroPending);
    StateVector(const StateVector& o);
    StateVector(StateVector&& o) noexcept;
    StateVector& operator=(const StateVector& o);
    StateVector& operator=(StateVector&& o) noexcept;
    int num_qubits() const { return n_; }
    index_t size() const { return index_t(1) << n_; }
    cplx* data() {
        if (zeros_.any_unwritten()) write_zero_state();
        return amp_.get();
    }
    const cplx* data() const {
        if (zeros_.any_unwritten()) write_zero_state();
        return amp_.get();
    }
    // The buffer as it is, its zeros not written where zeros() says, for a run
    // that makes what it reads of those parts.
    cplx* raw_data() { return amp_.get(); }
    // What is known of the state's zeros: kept by the engine (a run from
    // |0...0> follows the qubits still |0>, a run reading through raw_data()
    // records what it leaves unwritten).
    Zeros& zeros() { return zeros_; }
    const Zeros& zeros() const { return zeros_; }
    void set_zero_state();
    // Every amplitude set to v.
    void fill(cplx v);

    const EngineOptions& options() const { return opt_; }
    // The kernels' run settings (threads allowed).
    kernels::Executor exec() const { return kernels::Executor{&opt_, true}; }

    // Kernels; qubit numbers are local (0..n-1), cmask the local control mask.
    void apply_matrix1(int t, const Mat2& m, index_t cmask = 0);
    void apply_diag1(int t, cplx d0, cplx d1, index_t cmask = 0);
    void apply_x(int t, index_t cmask = 0);
    void apply_matrix2(int q0, int q1, const Mat4& m, index_t cmask = 0);
    void apply_swap(int a, int b, index_t cmask = 0);
    // Product of diagonal factors in one pass.
    void apply_diagonal(const std::vector<kernels::DiagTerm>& terms);
    void apply_matrixk(const std::vector<int>& t, const std::vector<cplx>& m, index_t cmask = 0);
    void apply_qft(const std::vector<int>& reg, bool inverse, index_t cmask = 0);
    // a += b (or -=) mod 2^n on registers a, b; carry/borrow XORed into `carry` (-1: none).
    void apply_adder(const std::vector<int>& a, const std::vector<int>& b, int carry, bool subtract,
                     index_t cmask = 0);

    // x := x + v mod 2^k on register reg (k qubits), times `phase`, where the controls are 1.
    void apply_const_add(const std::vector<int>& reg, index_t v, cplx phase, index_t cmask = 0);
    // |x> -> |perm[x]> on the register reg (reg[0] least significant); inverse: |perm[x]> -> |x>.
    void apply_permutation(const std::vector<int>& reg, const std::vector<std::uint64_t>& perm, bool inverse,
                           index_t cmask = 0);

    // state := m state for the real 2^n x 2^n row-major matrix m (n = num_qubits()).
    void apply_real_matrix(const std::vector<double>& m);

    // Multiplies amplitude i by e^{i scale values[i]} (values: one per amplitude), in one pass.
    void apply_phases(const std::vector<double>& values, double scale);

    // Applies an operation whose qubit numbers are local. Measurements are ignored.
    void apply(const Op& op);
    // Applies a block operation (oracle, QFT, adders) whose qubit numbers are local.
    void apply_block(const Op& op);

    // Probabilities of the 2^k values of the listed local qubits (bit i = qubits[i]).
    std::vector<double> probabilities(const std::vector<int>& qubits) const;
    // Full probability array |amp|^2.
    std::vector<double> probabilities() const;
    // <this|o>; o has as many qubits.
    cplx inner(const StateVector& o) const;
    // <bra| m_t |this>: the single-qubit matrix m on local qubit t, the state left as it is.
    cplx matrix_element(const StateVector& bra, int t, const Mat2& m) const;
    // Projects qubit q onto `value` and renormalizes; returns the outcome probability.
    double collapse(int q, int value);
    // Keeps the amplitudes whose bits under `mask` equal those of `value`, divided by
    // the square root of their probability `prob`; zeroes the rest (all of them when
    // prob is 0).
    void project(index_t mask, index_t value, double prob);

private:
    struct Free {
        std::size_t bytes = 0;
        void operator()(cplx* p) const;
    };
    static std::unique_ptr<cplx[], Free> allocate(int n);
    // Writes the zeros not written yet (zeros_).
    void write_zero_state() const;
    int n_;
    std::unique_ptr<cplx[], Free> amp_;
    EngineOptions opt_;
    mutable Zeros zeros_;  // cleared on the source of a move, which no longer holds amplitudes
};

}  // namespace velqor

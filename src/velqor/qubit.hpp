// Qubits and classical bits: handles on a machine's address space, and the light
// references operations are built from.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common.hpp"
#include "errors.hpp"

namespace velqor {

// Who a qubit, bit or operation belongs to: a machine and its generation then.
// Machine 0 is nobody (an unowned operation, or one touching nothing).
struct Owner {
    std::uint64_t machine = 0;
    int generation = 0;

    bool known() const { return machine != 0; }
    friend bool operator==(Owner a, Owner b) { return a.machine == b.machine && a.generation == b.generation; }
    friend bool operator!=(Owner a, Owner b) { return !(a == b); }
};

// A qubit or classical bit as an operation holds it: its owner and its address.
// Trivially copyable, no reference count; never made implicitly from an int.
template <const char* Prefix>
class BitRef {
public:
    constexpr BitRef(Owner owner, int address)
        : machine_(owner.machine), generation_(owner.generation), address_(address) {}
    constexpr Owner owner() const { return {machine_, generation_}; }
    constexpr int address() const { return address_; }
    // "qubit 3", "classical bit c3": its name in messages.
    std::string name() const { return Prefix + std::to_string(address_); }

private:
    std::uint64_t machine_;
    int generation_;
    int address_;
};

inline constexpr char kQubitPrefix[] = "qubit ";
inline constexpr char kCBitPrefix[] = "classical bit c";
using QubitRef = BitRef<kQubitPrefix>;
using CBitRef = BitRef<kCBitPrefix>;
static_assert(sizeof(QubitRef) == 16 && std::is_trivially_copyable_v<QubitRef>);

// The one owner of a group of refs: add() refuses (Err::MixedMachines, naming it) a ref
// owned otherwise than those before it.
class CommonOwner {
public:
    template <const char* Prefix>
    void add(const BitRef<Prefix>& r) {
        if (!set_) {
            owner_ = r.owner();
            set_ = true;
        } else if (r.owner() != owner_) {
            raise(Err::MixedMachines, {r.name()});
        }
    }
    template <const char* Prefix>
    void add(const std::vector<BitRef<Prefix>>& rs) {
        for (const auto& r : rs) add(r);
    }
    Owner owner() const { return owner_; }

private:
    Owner owner_;
    bool set_ = false;
};

// The owner shared by refs (nobody for none); Err::MixedMachines for two.
template <const char* Prefix>
Owner common_owner(const std::vector<BitRef<Prefix>>& rs) {
    CommonOwner o;
    o.add(rs);
    return o.owner();
}

// The addresses of refs, in order.
template <const char* Prefix>
std::vector<int> addresses(const std::vector<BitRef<Prefix>>& rs) {
    std::vector<int> a;
    a.reserve(rs.size());
    for (const auto& r : rs) a.push_back(r.address());
    return a;
}

// Shared by a machine and every handle it gave out; `generation` moves on at
// each finalize(), so handles of an older generation are known to be stale.
// Atomic, since runs read them with the GIL released while another thread allocates.
struct MachineState {
    std::atomic<int> qubits{0};      // qubits allocated so far
    std::atomic<int> cbits{0};       // classical bits allocated so far
    std::atomic<int> generation{0};
    std::atomic<bool> ready{false};  // between init_qvm() and finalize()
    // Unique for the life of the process (addresses of freed states can be reused).
    const std::uint64_t id = next_id();

    // This machine at its current generation.
    Owner owner() const { return {id, generation}; }

private:
    static std::uint64_t next_id() {
        static std::atomic<std::uint64_t> counter{0};
        return ++counter;
    }
};

// A handle on one address of a machine (the Python-visible Qubit and CBit).
template <const char* Prefix>
class Handle {
public:
    Handle(std::shared_ptr<MachineState> m, int addr) : m_(std::move(m)), addr_(addr), gen_(m_->generation) {}
    // A handle of `m` from before its current generation: released from the start (the
    // copy of a handle its own machine had released).
    static Handle released(std::shared_ptr<MachineState> m, int addr) {
        Handle h(std::move(m), addr);
        --h.gen_;
        return h;
    }
    // The ref operations are built from; throws if the owning machine has released it.
    BitRef<Prefix> ref() const {
        if (!alive()) raise(Err::Released, {Prefix, addr_});
        return BitRef<Prefix>(owner(), addr_);
    }
    // The address; throws if the owning machine has released it.
    int address() const { return ref().address(); }
    int raw_address() const { return addr_; }
    bool alive() const { return m_ && m_->ready && m_->generation == gen_; }
    const MachineState* machine() const { return m_.get(); }
    // The owning machine and its generation when the handle was made.
    Owner owner() const { return {m_ ? m_->id : 0, gen_}; }

private:
    std::shared_ptr<MachineState> m_;
    int addr_;
    int gen_;
};

using Qubit = Handle<kQubitPrefix>;
using CBit = Handle<kCBitPrefix>;

// The refs of handles (each checked alive).
template <const char* Prefix>
std::vector<BitRef<Prefix>> refs_of(const std::vector<Handle<Prefix>>& hs) {
    std::vector<BitRef<Prefix>> r;
    r.reserve(hs.size());
    for (const auto& h : hs) r.push_back(h.ref());
    return r;
}

}  // namespace velqor

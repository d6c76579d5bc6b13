// Qubits and classical bits: handles on a machine's address space.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "common.hpp"
#include "errors.hpp"

namespace velqor {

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

private:
    static std::uint64_t next_id() {
        static std::atomic<std::uint64_t> counter{0};
        return ++counter;
    }
};

// A handle on one address of a machine; `Prefix` names it in error messages.
template <const char* Prefix>
class Handle {
public:
    Handle(std::shared_ptr<MachineState> m, int addr) : m_(std::move(m)), addr_(addr), gen_(m_->generation) {}
    // The address; throws if the owning machine has released it.
    int address() const {
        if (!alive()) raise(Err::Released, {Prefix, addr_});
        return addr_;
    }
    int raw_address() const { return addr_; }
    bool alive() const { return m_ && m_->ready && m_->generation == gen_; }
    const MachineState* machine() const { return m_.get(); }
    // Id and generation of the owning machine when the handle was made.
    std::uint64_t machine_id() const { return m_ ? m_->id : 0; }
    int generation() const { return gen_; }

private:
    std::shared_ptr<MachineState> m_;
    int addr_;
    int gen_;
};

inline constexpr char kQubitPrefix[] = "qubit ";
inline constexpr char kCBitPrefix[] = "classical bit c";
using Qubit = Handle<kQubitPrefix>;
using CBit = Handle<kCBitPrefix>;

}  // namespace velqor

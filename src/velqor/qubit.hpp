// Qubits and classical bits: handles on a machine's address space.
#pragma once
#include <memory>

#include "common.hpp"

namespace velqor {

// Shared by a machine and every handle it gave out; `generation` moves on at
// each finalize(), so handles of an older generation are known to be stale.
struct MachineState {
    int qubits = 0;       // qubits allocated so far
    int cbits = 0;        // classical bits allocated so far
    int generation = 0;
    bool ready = false;   // between init_qvm() and finalize()
};

class Qubit {
public:
    Qubit(std::shared_ptr<MachineState> m, int addr) : m_(std::move(m)), addr_(addr), gen_(m_->generation) {}
    // Physical address; throws if the owning machine has released it.
    int address() const {
        if (!alive()) throw RuntimeError("qubit " + std::to_string(addr_) + " was released by its machine (finalize)");
        return addr_;
    }
    int raw_address() const { return addr_; }
    bool alive() const { return m_ && m_->ready && m_->generation == gen_; }
    const MachineState* machine() const { return m_.get(); }

private:
    std::shared_ptr<MachineState> m_;
    int addr_;
    int gen_;
};

class CBit {
public:
    CBit(std::shared_ptr<MachineState> m, int addr) : m_(std::move(m)), addr_(addr), gen_(m_->generation) {}
    int address() const {
        if (!alive()) throw RuntimeError("classical bit c" + std::to_string(addr_) + " was released by its machine (finalize)");
        return addr_;
    }
    int raw_address() const { return addr_; }
    bool alive() const { return m_ && m_->ready && m_->generation == gen_; }
    const MachineState* machine() const { return m_.get(); }

private:
    std::shared_ptr<MachineState> m_;
    int addr_;
    int gen_;
};

}  // namespace velqor

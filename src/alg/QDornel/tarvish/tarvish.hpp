// Elliptic-curve point doubling on quantum registers.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "frame.hpp"

namespace tarvish {

// The registers of the doubling; aux is a one-qubit list, aux1 and fzadd bare qubits.
struct DoublingRegisters {
    Qubits qvec1, qvec2, vx1, vy1;
    velqor::QubitRef aux1{velqor::Owner{}, -1};
    Qubits aux;
    velqor::QubitRef fzadd{velqor::Owner{}, -1};
};

// Called with every qubit a call allocates, in order of allocation.
using QubitSeen = std::function<void(const velqor::Qubit&)>;

// Allocates qubits on vm, telling `seen` of each.
struct RegisterAlloc {
    velqor::QVM& vm;
    const QubitSeen& seen;
    Qubits many(int k) const;      // k new qubits
    velqor::QubitRef one() const;  // one new qubit
};

// The registers allocated on vm, the four coordinate registers n qubits wide.
DoublingRegisters alloc_registers(velqor::QVM& vm, int n, const QubitSeen& seen = {});

// Replacements for the builders the point operations call, in the argument order of
// their Python forms; an empty one uses the C++ builder.
struct Builders {
    std::function<velqor::QCircuit(long long k, long long p, const Qubits& R, const Qubits& aux)> vintor;
    std::function<velqor::QCircuit(long long k, long long p, const Qubits& X, const Qubits& S, const Qubits& aux)>
        solmer;
    std::function<velqor::QCircuit(const Qubits& X, const Qubits& Y, velqor::QubitRef auxadd, const Qubits& aux,
                                   velqor::QubitRef auxsqr, long long p)>
        daltry;
    std::function<velqor::QCircuit(const Qubits& X, const Qubits& Y, const Qubits& Z, velqor::QubitRef auxadd,
                                   const Qubits& aux, long long p)>
        tamsel;
    std::function<velqor::QCircuit(const Qubits& R, long long p)> nuvett, coltrin;
    std::function<velqor::QCircuit(const Qubits& X, const Qubits& Y, velqor::QubitRef auxadd, const Qubits& aux,
                                   long long p)>
        fennick;

    // A copy whose empty members call the C++ builders.
    Builders resolved() const;
};

// The 23 circuits of the doubling below, in order.
std::vector<velqor::QCircuit> doubling_steps(const DoublingRegisters& r, long long p, long long a, long long x1,
                                             long long y1, const Builders& b = {});

// Appends the doubling of (x1, y1), y1 != 0, to `circ`: vx1 = x1, vy1 = y1 and
// every other register 0 become vx1 = x3, vy1 = y3 with 2P = (x3, y3). The
// constants are residues modulo the odd prime p.
void append_doubling(velqor::QCircuit& circ, const DoublingRegisters& r, long long p, long long a, long long x1,
                     long long y1, const Builders& b = {});

// One call: the residues that build the circuits, the caller's values as printed.
struct DoublingCall {
    long long p = 0;
    long long a = 0, x1 = 0, y1 = 0;      // residues modulo p
    bool curve_line = true;                // 4a^3 + 27b^2 != 0
    std::string a_text, b_text, x1_text, y1_text;
    // Called with the stage reached: 0 after the curve line, 2 after the point
    // line(s); it may throw for an argument that fails there (the lines before stay printed).
    std::function<void(int stage)> check;
    Builders builders;  // replaced builders
    QubitSeen seen;     // told of every qubit allocated
};

// Doubles P on a fresh machine, printing the curve line (when shown), the point,
// the infinity line (y1 = 0), the two outcome lines and "2P=(x3,y3)". Returns
// {x3, y3}; (0, 0) stands for the point at infinity.
std::vector<long long> double_point(const DoublingCall& call, const Output& out);

}  // namespace tarvish

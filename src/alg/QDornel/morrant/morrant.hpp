// Elliptic-curve point addition on quantum registers.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "alg/QDornel/tarvish/frame.hpp"
#include "alg/QDornel/tarvish/tarvish.hpp"

namespace morrant {

using tarvish::Output;
using tarvish::Qubits;

// The registers of the addition; aux is a one-qubit list, aux1 and auxadd bare qubits.
struct AdditionRegisters {
    Qubits qvec1, vx1, vy1;
    velqor::QubitRef aux1{velqor::Owner{}, -1}, auxadd{velqor::Owner{}, -1};
    Qubits aux;
};

// The registers allocated on vm, the three value registers n qubits wide.
AdditionRegisters alloc_registers(velqor::QVM& vm, int n, const tarvish::QubitSeen& seen = {});

// The 17 circuits of the addition below, in order.
std::vector<velqor::QCircuit> addition_steps(const AdditionRegisters& r, long long p, long long x2, long long y2,
                                             const tarvish::Builders& b = {});

// Appends the addition of the constant point (x2, y2) to `circ`: vx1 = x1,
// vy1 = y1, qvec1 = 0 become vx1 = x3, vy1 = y3 with P + Q = (x3, y3), for
// x1 != x2. Residues modulo the odd prime p.
void append_addition(velqor::QCircuit& circ, const AdditionRegisters& r, long long p, long long x2, long long y2,
                     const tarvish::Builders& b = {});

// Which branch a call takes.
enum class Case {
    PIdentity = 1,    // y1 = 0: Q as loaded
    QIdentity = 2,    // y2 = 0: P
    Opposite = 3,     // x1 = x2, y1 != y2: (0, y1 + y2)
    General = 4,      // the addition sequence
    Doubling = 5,     // P = Q, y1 != 0: 2P
};
Case classify(long long x1, long long y1, long long x2, long long y2);

// One call: the residues that build the circuits, the caller's values as printed.
struct AdditionCall {
    long long p = 0;
    long long a = 0;                       // residue; used when P = Q
    long long x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // residues modulo p
    bool curve_line = true;                // 4a^3 + 27b^2 != 0
    std::string a_text, b_text, x1_text, y1_text, x2_text, y2_text;
    // Called with the stage reached: 0 after the curve line, 1 after the line of P,
    // 2 after that of Q; it may throw for an argument that fails there.
    std::function<void(int stage)> check;
    tarvish::Builders builders;  // replaced builders
    tarvish::QubitSeen seen;     // told of every qubit allocated
};

// Adds P and Q on a fresh machine, printing the curve line (when shown), the
// two points, the two outcome lines and "P+Q=(x3,y3)". Returns {x3, y3}; a point
// with ordinate 0 stands for the point at infinity.
std::vector<long long> add_points(const AdditionCall& call, const Output& out);

}  // namespace morrant

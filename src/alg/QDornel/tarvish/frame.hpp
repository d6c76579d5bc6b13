// The frame shared by the elliptic-curve point operations: register width,
// printed lines, running a program and reading the likeliest value of a register.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/errors.hpp"
#include "velqor/machine.hpp"

namespace tarvish {

using Qubits = std::vector<velqor::QubitRef>;

// Where the printed lines go and how a probability is written.
struct Output {
    std::function<void(const std::string&)> line;  // one printed line
    std::function<std::string(double)> real;       // text of a float; empty: velqor::float_repr
};

// n = ceil(log2 p) in double precision. ValueError for p <= 0 and for p = 1
// (no register qubits).
int register_width(long long p);

// "P=(x,y)" from the printed texts of the coordinates (`line`: Err::TarvishPointP and the like).
std::string point_line(velqor::Err line, const std::string& x, const std::string& y);

// "The elliptic curve：y^{2}=x^{3}+<a>x+<b>".
std::string curve_line(const std::string& a, const std::string& b);

// Runs `prog` on `vm` for the values of `reg` (followed basis state by basis state when
// every step keeps one, so no state is allocated; the full simulation, which checks
// its own size, otherwise; either way operations `vm` does not own are refused),
// prints the likeliest value's line "<bits> :<probability>" (lowest value on ties)
// and returns that value.
long long run_and_read(const velqor::QVM& vm, const velqor::QProg& prog, const Qubits& reg, const Output& out);

}  // namespace tarvish

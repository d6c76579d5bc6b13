// Fourier constant adder and number theory. Cadrel(a, reg) maps basis state |x> of reg
// (reg[0] least significant, n qubits) to e^(-i*phi) |x + a mod 2^n>, phi = half the sum
// of getAngles(a mod 2^n, n); its gate form is QFT, RZ(angle) per qubit, inverse QFT, and
// it is kept as one engine block, so dagger() and control() stay one block as well.
#pragma once
#include <functional>
#include <stdexcept>
#include <vector>

#include "alg/QDornel/cadrel/bigint.hpp"
#include "velqor/circuit.hpp"
#include "velqor/errors.hpp"

namespace cadrel {

using Qubits = std::vector<velqor::QubitRef>;
using velqor::QCircuit;

// Raised where the host raises ZeroDivisionError (a modulus of 0).
struct ZeroDivision : velqor::ZeroDivisionError {
    using velqor::ZeroDivisionError::ZeroDivisionError;
};
// No inverse modulo N; the host's base Exception (Err::CadrelNoInverse).
struct NoInverse : velqor::Exception {
    using velqor::Exception::Exception;
};

struct Egcd {
    BigInt g, x, y;  // a*x + b*y = g
};

// Extended Euclid by the recurrence egcd(0, b) = (b, 0, 1),
// egcd(a, b) = (g, x - (b // a) * y, y) with (g, y, x) = egcd(b % a, a).
Egcd egcd(const BigInt& a, const BigInt& b);

// Replacement of egcd (a caller's own function); empty: egcd above.
using EgcdFn = std::function<Egcd(const BigInt& a, const BigInt& b)>;

// x % N for (g, x, y) = egcd(a, N): in [0, N) for N > 0, in (N, 0] for N < 0. NoInverse
// when g is not 1 (gcd(a, N) != 1, a < 0, or a = 0 with N != 1); for a = 1 and N = 0,
// g is 1 and x % N raises ZeroDivision.
BigInt modinv(const BigInt& a, const BigInt& N, const EgcdFn& egcd_fn = {});

// Angle table of length n for the constant a (entry k for qubit n-1-k), read from the first n
// characters of bin(a)[2:].zfill(n) as pi times the base-2 fraction starting at each digit.
// ValueError for a negative n.
std::vector<double> getAngles(const BigInt& a, long long n);

// The modular builders' width rule: a register of n qubits holds every residue modulo N
// exactly when 1 <= N <= 2^n (N = 2^n adds nothing back, Cadrel reducing it to 0).
// ValueError (Err::CadrelModulusWidth) naming N and n for any other N.
void check_modulus_fits(const BigInt& N, std::size_t n);

// A register that must be one qubit (a sign qubit, a comparison flag): ValueError
// (Err::CadrelOneQubitRegister) naming the parameter `name`, its `role` and the count held.
void check_one_qubit(const std::vector<velqor::QubitRef>& reg, const char* name, const char* role);

// Replacement of getAngles; empty: getAngles above.
using AnglesFn = std::function<std::vector<double>(const BigInt& a, long long n)>;

// Adds a mod 2^len(qvec) to the register (a reduced first, so negative and wide constants add
// their residue). Empty qvec: an empty circuit. With a replaced angle table the circuit is the
// plain gate form (QFT, RZ, inverse QFT) with those angles (ValueError if it has another length).
QCircuit Cadrel(const BigInt& a, const Qubits& qvec, const AnglesFn& angles_fn = {});

}  // namespace cadrel

// Register adder modulo N: |x>|y> -> |(x + y) mod N>|y>.
#pragma once
#include <functional>
#include <vector>

#include "alg/QDornel/cadrel/bigint.hpp"
#include "velqor/circuit.hpp"

namespace fennick {

using Qubits = std::vector<velqor::QubitRef>;
// Builds the Fourier constant adder Cadrel(a, reg); an empty function uses cadrel::Cadrel.
using CadrelFn = std::function<velqor::QCircuit(const cadrel::BigInt& a, const Qubits& reg)>;

// qvec1 += qvec2 mod N on registers of n qubits with N <= 2^n; auxadd is the
// adders' work qubit, aux a list of one qubit (the comparison flag). Both the
// flag and auxadd come back as they went in. ValueError for an aux of other than one
// qubit (cadrel::check_one_qubit); with the own constant adder, for an N outside
// [1, 2^n] (cadrel::check_modulus_fits).
velqor::QCircuit Fennick(const Qubits& qvec1, const Qubits& qvec2, velqor::QubitRef auxadd, const Qubits& aux,
                         const cadrel::BigInt& N, const CadrelFn& constant_adder = {});

// A replacement for Fennick, as the cores built on it take one.
using FennickFn = std::function<velqor::QCircuit(const Qubits& qvec1, const Qubits& qvec2, velqor::QubitRef auxadd,
                                                 const Qubits& aux, const cadrel::BigInt& N)>;

}  // namespace fennick

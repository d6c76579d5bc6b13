// The cost operator: Z terms, their diagonal (energies of all basis states),
// the list-form energy of one solution, and the operator algebra of a problem.
#pragma once
#include <complex>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "velqor/common.hpp"
#include "velqor/pauli.hpp"

namespace castrel {

using velqor::index_t;

// coef * Z_{idx[0]} Z_{idx[1]} ...; an empty idx is a constant term.
struct ZTerm {
    std::vector<int> idx;
    double coef = 0.0;
};

// The rules of a term in list form: ValueError unless its coefficient is finite,
// and unless the letter of its factor on qubit `key` (both as written) is Z.
void check_coefficient(double coef);
void check_z_factor(bool is_z, const std::string& key, const std::string& letter);

// IndexError unless a solution of `entries` values fits a problem of `vars` variables.
void check_solution_length(std::size_t entries, std::size_t vars);

// ValueError for a negative problem dimension, MemoryError when a state of n
// qubits cannot be held (before any table of 2^n entries is formed).
void check_dimension(long long n);

// Qubit mask of a term (duplicate indices cancel, as Z*Z = 1).
index_t term_mask(const ZTerm& t);

// Value of sum_t coef_t * prod (-1)^{bit}, constants included or not, on all
// 2^n basis states (bit i of the index = qubit i).
std::vector<double> diagonal(const std::vector<ZTerm>& terms, int n, bool with_constant);

// sum_t coef_t * prod_k (-1)^{x_k} for one solution; entry(k) reads x_k (the
// caller's indexing rules apply), in term order.
double solution_energy(const std::vector<ZTerm>& terms, const std::function<double(int)>& entry);

// Term indices made absolute for n qubits (negative ones count from the end);
// IndexError for one outside 0..n-1.
void resolve_indices(std::vector<ZTerm>& terms, int n);
// True when every index of every term lies in 0..n-1.
bool indices_within(const std::vector<ZTerm>& terms, int n);

// Energies of all 2^n outcomes by a caller's evaluation, chunk by chunk (at most
// kEnergyChunk outcomes each, in outcome order): `evaluate(start, count, out)`
// writes the energies of outcomes start .. start+count-1 to out and may refuse
// (false: no bulk energies, E left empty). bit_column gives its arguments: the
// value (0/1) of variable v for each outcome of a chunk.
inline constexpr index_t kEnergyChunk = index_t(1) << 16;
using ChunkEnergies = std::function<bool(index_t start, index_t count, double* out)>;
bool bulk_energies(int n, const ChunkEnergies& evaluate, std::vector<double>& E);
void bit_column(index_t start, index_t count, int v, long long* out);

// MemoryError unless the state of n qubits, the energy arrays and an energy
// cache with one entry per outcome fit.
void check_energy_tables(int n);
// MemoryError unless an exact outcome table of 2^n entries fits in the host
// (per entry: the key string, the float and the dict slot); n > 40 is left to
// the state's own check.
void check_outcome_table(long long n);

// (I - Z_n)/2 and (I + Z_n)/2, n written as text.
velqor::PauliOperator p_1(const std::string& n);
velqor::PauliOperator p_0(const std::string& n);

// One monomial of a polynomial in the z variables: exponent per variable (the
// variable i is Z_i), its coefficient and the coefficient as the caller writes it.
struct Monomial {
    std::vector<long long> powers;
    std::complex<double> coef;
    std::string text;
};
// Sum of the monomials as a Z operator (Z^2 = 1); ValueError naming the first
// coefficient that is not finite.
velqor::PauliOperator monomials_to_operator(const std::vector<Monomial>& monomials);

// Every coefficient of h, the constant included, multiplied by factor.
velqor::PauliOperator scaled(const velqor::PauliOperator& h, double factor);
// h scaled so its non-constant coefficients have mean modulus 1; unchanged when
// there is no such coefficient or all of them are zero.
velqor::PauliOperator normalised(const velqor::PauliOperator& h);

}  // namespace castrel

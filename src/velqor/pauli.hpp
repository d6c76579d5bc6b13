// Weighted sums of Pauli strings.
#pragma once
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common.hpp"

namespace velqor {

class PauliOperator {
public:
    using Term = std::vector<std::pair<int, char>>;  // sorted by qubit; letters 'X', 'Y', 'Z'

    PauliOperator() = default;
    explicit PauliOperator(cplx w);
    // Parses "Z3", "Z0 Z2", "X1 Y2" (spaces optional between factors).
    PauliOperator(const std::string& s, cplx w);

    PauliOperator operator+(const PauliOperator& o) const;
    PauliOperator operator-(const PauliOperator& o) const;
    PauliOperator operator*(const PauliOperator& o) const;
    PauliOperator operator*(cplx w) const;
    PauliOperator operator-() const { return *this * cplx(-1.0); }
    PauliOperator& operator+=(const PauliOperator& o);

    const std::vector<std::pair<Term, cplx>>& terms() const { return terms_; }
    // Largest qubit index used; -1 when no qubit is used.
    int max_index() const;
    // Renumbers the used qubits 0..k-1 in ascending order; fills mapping old -> new.
    PauliOperator remap(std::map<int, int>& mapping) const;
    std::string to_string() const;
    static std::string term_string(const Term& t);

private:
    void add_term(const Term& t, cplx w);
    std::vector<std::pair<Term, cplx>> terms_;
    std::map<Term, std::size_t> where_;
};

}  // namespace velqor

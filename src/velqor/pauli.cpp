/*
 * Builds and combines weighted sums of Pauli strings. A term is a qubit-sorted list of (qubit,
 * letter) pairs. terms_ keeps the terms in first-seen order with their weights, and where_ maps
 * each term to its slot. Parsing, sums and products all pass their results through add_term, which
 * merges equal terms by adding their weights. Products multiply factor by factor with mul_letter,
 * gathering the phase. Terms whose weights cancel stay in the list with weight zero.
 */
#include "pauli.hpp"
#include "errors.hpp"

#include <cctype>
#include <sstream>

namespace velqor {

namespace {
// a * b for single Pauli letters: (phase, letter); letter 0 stands for identity.
std::pair<cplx, char> mul_letter(char a, char b) {
    // P * P is the identity, returned as letter 0 with phase 1.
    if (a == b) return {1.0, 0};
    const cplx i(0, 1);
    if (a == 'X' && b == 'Y') return {i, 'Z'};
    if (a == 'Y' && b == 'X') return {-i, 'Z'};
    if (a == 'Y' && b == 'Z') return {i, 'X'};
    if (a == 'Z' && b == 'Y') return {-i, 'X'};
    if (a == 'Z' && b == 'X') return {i, 'Y'};
    // With both letters among X, Y, Z and unequal, only X * Z reaches here: XZ = -iY.
    return {-i, 'Y'};  // X * Z
}
}  // namespace

// The empty term is the identity, so this is w times the identity.
PauliOperator::PauliOperator(cplx w) { add_term({}, w); }

PauliOperator::PauliOperator(const std::string& s, cplx w) {
    // A map ordered by qubit, so "Z2 X0" yields the sorted term [(0,'X'), (2,'Z')].
    std::map<int, char> factors;
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
            continue;
        }
        char c = char(std::toupper(static_cast<unsigned char>(s[i])));
        if (c != 'X' && c != 'Y' && c != 'Z')
            raise(Err::PauliExpectedLetter, {s});
        ++i;
        std::size_t j = i;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        if (j == i) raise(Err::PauliNoIndex, {s});
        // Nine digits at most (up to 999999999) keep stoi within int range.
        if (j - i > 9) raise(Err::PauliIndexTooLarge, {s});
        int q = std::stoi(s.substr(i, j - i));
        // A qubit named twice is rejected, not multiplied out.
        if (factors.count(q)) raise(Err::PauliQubitTwice, {s, q});
        factors[q] = c;
        i = j;
    }
    // A blank string leaves no factors: w times the identity.
    Term t(factors.begin(), factors.end());
    add_term(t, w);
}

void PauliOperator::add_term(const Term& t, cplx w) {
    auto it = where_.find(t);
    if (it != where_.end()) {
        // A duplicate term keeps the slot where it first appeared and adds to its weight.
        terms_[it->second].second += w;
        return;
    }
    where_[t] = terms_.size();
    terms_.emplace_back(t, w);
}

PauliOperator& PauliOperator::operator+=(const PauliOperator& o) {
    for (const auto& [t, w] : o.terms_) add_term(t, w);
    return *this;
}

PauliOperator PauliOperator::operator+(const PauliOperator& o) const {
    PauliOperator r = *this;
    r += o;
    return r;
}

PauliOperator PauliOperator::operator-(const PauliOperator& o) const { return *this + o * cplx(-1.0); }

PauliOperator PauliOperator::operator*(cplx w) const {
    PauliOperator r = *this;
    for (auto& tw : r.terms_) tw.second *= w;
    return r;
}

PauliOperator PauliOperator::operator*(const PauliOperator& o) const {
    PauliOperator r;
    for (const auto& [ta, wa] : terms_)
        for (const auto& [tb, wb] : o.terms_) {
            std::map<int, char> f(ta.begin(), ta.end());
            cplx phase = 1.0;
            for (const auto& [q, c] : tb) {
                auto it = f.find(q);
                if (it == f.end()) {
                    f[q] = c;
                } else {
                    // Same qubit: the letters multiply. For example, X then Y gives iZ, while X
                    // then X gives the identity, so that factor is erased.
                    auto [ph, l] = mul_letter(it->second, c);
                    phase *= ph;
                    if (l)
                        it->second = l;
                    else
                        f.erase(it);
                }
            }
            // Distinct pairs can give the same product, such as X0*X0 and Y0*Y0, and add_term
            // merges them.
            r.add_term(Term(f.begin(), f.end()), wa * wb * phase);
        }
    return r;
}

int PauliOperator::max_index() const {
    // Stays -1 for an empty operator or one with only identity terms.
    int m = -1;
    for (const auto& tw : terms_)
        for (const auto& f : tw.first) m = std::max(m, f.first);
    return m;
}

// Used qubits {2,5,9} become {0,1,2}. The renumbering keeps order, so each term stays sorted.
// mapping is overwritten.
PauliOperator PauliOperator::remap(std::map<int, int>& mapping) const {
    std::map<int, int> order;
    for (const auto& tw : terms_)
        for (const auto& f : tw.first) order[f.first] = 0;
    int next = 0;
    for (auto& kv : order) kv.second = next++;
    mapping = order;
    PauliOperator r;
    for (const auto& [t, w] : terms_) {
        Term nt;
        for (const auto& [q, c] : t) nt.emplace_back(order[q], c);
        r.add_term(nt, w);
    }
    return r;
}

std::string PauliOperator::term_string(const Term& t) {
    std::string s;
    for (const auto& [q, c] : t) {
        if (!s.empty()) s += ' ';
        s += c;
        s += std::to_string(q);
    }
    return s;
}

std::string PauliOperator::to_string() const {
    std::ostringstream os;
    os.precision(12);
    os << "{";
    bool first = true;
    for (const auto& [t, w] : terms_) {
        os << (first ? "\n" : "\n") << "\"" << term_string(t) << "\" : ";
        // A real weight prints alone; otherwise the real part, sign, |imag| and j follow, as in
        // 1-0.5j.
        if (w.imag() == 0)
            os << w.real();
        else
            os << w.real() << (w.imag() < 0 ? "-" : "+") << std::abs(w.imag()) << "j";
        first = false;
    }
    os << "\n}";
    return os.str();
}

}  // namespace velqor

#include "frame.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "velqor/basis.hpp"
#include "velqor/common.hpp"
#include "velqor/statevector.hpp"

namespace tarvish {

std::string float_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // Shortest round-trip digits in scientific form: d[.ddd]e<exp>.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    std::string sign;
    if (s[0] == '-') {
        sign = "-";
        s.erase(0, 1);
    }
    const auto e = s.find('e');
    const int exp = std::atoi(s.c_str() + e + 1);
    std::string digits;
    for (std::size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits.push_back(s[i]);
    const int decpt = exp + 1;  // position of the decimal point after the first digit
    std::string r;
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            r = "0." + std::string(-decpt, '0') + digits;
        } else if (decpt >= int(digits.size())) {
            r = digits + std::string(decpt - digits.size(), '0') + ".0";
        } else {
            r = digits.substr(0, decpt) + "." + digits.substr(decpt);
        }
    } else {
        r = digits.substr(0, 1);
        if (digits.size() > 1) r += "." + digits.substr(1);
        const int ae = std::abs(exp);
        r += exp < 0 ? "e-" : "e+";
        if (ae < 10) r += "0";
        r += std::to_string(ae);
    }
    return sign + r;
}

int register_width(long long p) {
    if (p <= 0) velqor::raise(velqor::Err::HostMathDomain);
    if (p == 1) velqor::raise(velqor::Err::TarvishPTooSmall);
    return int(std::ceil(std::log2(double(p))));
}

Qubits addresses(const std::vector<velqor::Qubit>& reg) {
    Qubits r;
    r.reserve(reg.size());
    for (const auto& q : reg) r.push_back(q.address());
    return r;
}

std::string point_line(velqor::Err line, const std::string& x, const std::string& y) {
    return velqor::message(line, {x, y});
}

std::string curve_line(const std::string& a, const std::string& b) {
    return velqor::message(velqor::Err::TarvishCurveLine, {a, b});
}

long long run_and_read(const velqor::QVM& vm, const velqor::QProg& prog, const Qubits& reg, const Output& out) {
    // The program keeps a basis state a basis state: followed op by op; the
    // machine's full simulation otherwise.
    auto fast = velqor::basis_probabilities(prog.ops(), reg);
    const std::vector<double> probs = fast ? std::move(*fast) : vm.prob_run(prog, reg);
    std::size_t best = 0;
    for (std::size_t i = 1; i < probs.size(); ++i)
        if (probs[i] > probs[best]) best = i;
    const int w = int(reg.size());
    std::string key(w, '0');
    for (int j = 0; j < w; ++j)
        if ((best >> j) & 1) key[w - 1 - j] = '1';
    const double pr = probs[best];
    out.line(velqor::message(velqor::Err::TarvishOutcomeLine, {key, out.real ? out.real(pr) : float_text(pr)}));
    return static_cast<long long>(best);
}

}  // namespace tarvish

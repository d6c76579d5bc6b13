#include "frame.hpp"

#include <cmath>

#include "velqor/basis.hpp"
#include "velqor/common.hpp"
#include "velqor/statevector.hpp"

namespace tarvish {

int register_width(long long p) {
    if (p <= 0) velqor::raise(velqor::Err::HostMathDomain);
    if (p == 1) velqor::raise(velqor::Err::TarvishPTooSmall);
    return int(std::ceil(std::log2(double(p))));
}

std::string point_line(velqor::Err line, const std::string& x, const std::string& y) {
    return velqor::message(line, {x, y});
}

std::string curve_line(const std::string& a, const std::string& b) {
    return velqor::message(velqor::Err::TarvishCurveLine, {a, b});
}

long long run_and_read(const velqor::QVM& vm, const velqor::QProg& prog, const Qubits& reg, const Output& out) {
    // The program keeps a basis state a basis state: followed op by op; the
    // machine's full simulation otherwise. The basis path runs no machine, so the
    // machine's checks come first.
    vm.check_ops(prog.ops());
    auto fast = velqor::basis_probabilities(prog.ops(), velqor::addresses(reg));
    const std::vector<double> probs = fast ? std::move(*fast) : vm.prob_run(prog, reg);
    std::size_t best = 0;
    for (std::size_t i = 1; i < probs.size(); ++i)
        if (probs[i] > probs[best]) best = i;
    const int w = int(reg.size());
    std::string key(w, '0');
    for (int j = 0; j < w; ++j)
        if ((best >> j) & 1) key[w - 1 - j] = '1';
    const double pr = probs[best];
    out.line(velqor::message(velqor::Err::TarvishOutcomeLine, {key, out.real ? out.real(pr) : velqor::float_repr(pr)}));
    return static_cast<long long>(best);
}

}  // namespace tarvish

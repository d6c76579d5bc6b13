/*
 * Builds the cyclic one-place shift from adjacent SWAPs; the demonstration loads a value and
 * shifts it.
 */
#include "alg/QDornel/orlamb/orlamb.hpp"

#include <cmath>

#include "velqor/blocks.hpp"

namespace orlamb {

velqor::QCircuit orlamb(const Qubits& qvec) {
    velqor::QCircuit c;
    for (std::size_t i = qvec.size(); i-- > 1;) c.append(velqor::make_gate(velqor::GateKind::SWAP, {qvec[i], qvec[i - 1]}));
    return c;
}

// Example x = 13: log2 13 is about 3.70, ceil gives 4, plus 1 gives 5 qubits.
int doubling_width(long long x) { return int(std::ceil(std::log(double(x)) / std::log(2.0))) + 1; }

velqor::QCircuit doubling_circuit(long long x, const Qubits& qvec) {
    velqor::QCircuit c = velqor::bind_nonnegative_data(x, qvec);
    c.append(orlamb(qvec));
    return c;
}

}  // namespace orlamb

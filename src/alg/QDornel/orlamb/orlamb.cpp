#include "alg/QDornel/orlamb/orlamb.hpp"

namespace orlamb {

velqor::QCircuit orlamb(const Qubits& qvec) {
    velqor::QCircuit c;
    for (std::size_t i = qvec.size(); i-- > 1;) c.append(velqor::make_gate(velqor::GateKind::SWAP, {qvec[i], qvec[i - 1]}));
    return c;
}

}  // namespace orlamb

/*
 * Builds x*y mod N in qvec3 by Horner's scheme over the bits of x. From the top bit down, it adds
 * y under control of that bit and then doubles qvec3 modulo N. The lowest bit adds without a
 * doubling.
 */
#include "alg/QDornel/tamsel/tamsel.hpp"

#include "alg/QDornel/fennick/fennick.hpp"
#include "alg/QDornel/wyvane/wyvane.hpp"
#include "velqor/common.hpp"
#include "velqor/errors.hpp"

namespace tamsel {

velqor::QCircuit Tamsel(const Qubits& qvec1, const Qubits& qvec2, const Qubits& qvec3, velqor::QubitRef auxadd,
                        const Qubits& aux, const cadrel::BigInt& N, const FennickFn& add, const WyvaneFn& twice) {
    const FennickFn modadd = add ? add
                                 : FennickFn([](const Qubits& a, const Qubits& b, velqor::QubitRef w, const Qubits& f,
                                                const cadrel::BigInt& n) { return fennick::Fennick(a, b, w, f, n); });
    const WyvaneFn dbl = twice ? twice : WyvaneFn([](const Qubits& a, const Qubits& f, const cadrel::BigInt& n) {
        return wyvane::Wyvane(a, f, n);
    });
    velqor::QCircuit c;
    // Example x = 5 (bits 101): add y and double gives 2y; no add and double gives 4y; the final
    // add under bit 0 gives 5y.
    for (std::size_t i = qvec1.size(); i-- > 1;) {
        c.append(modadd(qvec3, qvec2, auxadd, aux, N).control({qvec1[i]}));
        c.append(dbl(qvec3, aux, N));
    }
    // An empty qvec1 skips the loop and raises here, before the final add.
    if (qvec1.empty()) velqor::raise(velqor::Err::HostListIndex);
    c.append(modadd(qvec3, qvec2, auxadd, aux, N).control({qvec1[0]}));
    return c;
}

}  // namespace tamsel

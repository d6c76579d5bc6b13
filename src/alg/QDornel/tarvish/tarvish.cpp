#include "tarvish.hpp"

#include "alg/QDornel/coltrin/coltrin.hpp"
#include "alg/QDornel/daltry/daltry.hpp"
#include "alg/QDornel/fennick/fennick.hpp"
#include "alg/QDornel/nuvett/nuvett.hpp"
#include "alg/QDornel/solmer/solmer.hpp"
#include "alg/QDornel/tamsel/tamsel.hpp"
#include "alg/QDornel/vintor/vintor.hpp"
#include "velqor/blocks.hpp"

namespace tarvish {

namespace {
using coltrin::Coltrin;
using daltry::Daltry;
using nuvett::Nuvett;
using solmer::Solmer;
using tamsel::Tamsel;
using vintor::Vintor;

velqor::QCircuit inv(const velqor::QCircuit& c) { return c.dagger(); }
}  // namespace

Builders Builders::resolved() const {
    Builders b = *this;
    if (!b.vintor) b.vintor = [](long long k, long long p, const Qubits& R, const Qubits& aux) { return Vintor(k, p, R, aux); };
    if (!b.solmer)
        b.solmer = [](long long k, long long p, const Qubits& X, const Qubits& S, const Qubits& aux) {
            return Solmer(k, p, X, S, aux);
        };
    if (!b.daltry)
        b.daltry = [](const Qubits& X, const Qubits& Y, velqor::QubitRef w, const Qubits& aux, velqor::QubitRef sq,
                      long long p) {
            return Daltry(X, Y, w, aux, sq, p);
        };
    if (!b.tamsel)
        b.tamsel = [](const Qubits& X, const Qubits& Y, const Qubits& Z, velqor::QubitRef w, const Qubits& aux,
                      long long p) {
            return Tamsel(X, Y, Z, w, aux, p);
        };
    if (!b.nuvett) b.nuvett = [](const Qubits& R, long long p) { return Nuvett(R, p); };
    if (!b.coltrin) b.coltrin = [](const Qubits& R, long long p) { return Coltrin(R, p); };
    if (!b.fennick)
        b.fennick = [](const Qubits& X, const Qubits& Y, velqor::QubitRef w, const Qubits& aux, long long p) {
            return fennick::Fennick(X, Y, w, aux, p);
        };
    return b;
}

std::vector<velqor::QCircuit> doubling_steps(const DoublingRegisters& r, long long p, long long a, long long x1,
                                             long long y1, const Builders& builders) {
    const Builders b = builders.resolved();
    const auto& Vintor = b.vintor;
    const auto& Solmer = b.solmer;
    const auto& Daltry = b.daltry;
    const auto& Tamsel = b.tamsel;
    const auto& Nuvett = b.nuvett;
    const auto& Coltrin = b.coltrin;
    std::vector<velqor::QCircuit> steps;
    steps.reserve(23);
    const Qubits &q1 = r.qvec1, &q2 = r.qvec2, &vx = r.vx1, &vy = r.vy1, &aux = r.aux;
    const velqor::QubitRef fz = r.fzadd, sq = r.aux1;
    // Slope L = (3 x1^2 + a) / (2 y1) into qvec2.
    steps.push_back(Daltry(vx, q1, fz, aux, sq, p));            // D1  qvec1 = x1^2
    steps.push_back(Solmer(3, p, q1, q2, aux));                 // D2  qvec1 = 3 x1^2
    steps.push_back(Vintor(a, p, q1, aux));                     // D3  qvec1 = 3 x1^2 + a
    steps.push_back(Solmer(2, p, vy, q2, aux));                 // D4  vy1 = 2 y1
    steps.push_back(Nuvett(vy, p));                             // D5  vy1 = (2 y1)^-1
    steps.push_back(Tamsel(vy, q1, q2, fz, aux, p));            // D6  qvec2 = L
    // Clear everything but L.
    steps.push_back(inv(Vintor(x1, p, vx, aux)));               // D7  vx1 = 0
    steps.push_back(inv(Vintor(a, p, q1, aux)));                // D8  qvec1 = 3 x1^2
    steps.push_back(inv(Solmer(3, p, q1, vx, aux)));            // D9  qvec1 = x1^2
    steps.push_back(Vintor(x1, p, vx, aux));                    // D10 vx1 = x1
    steps.push_back(inv(Daltry(vx, q1, fz, aux, sq, p)));       // D11 qvec1 = 0
    steps.push_back(Nuvett(vy, p));                             // D12 vy1 = 2 y1
    steps.push_back(inv(Vintor((2 * y1) % p, p, vy, aux)));     // D13 vy1 = 0
    steps.push_back(inv(Vintor(x1, p, vx, aux)));               // D14 vx1 = 0
    // The results from L alone.
    steps.push_back(Daltry(q2, vx, fz, aux, sq, p));            // D15 vx1 = L^2
    steps.push_back(inv(Vintor((3 * x1) % p, p, vx, aux)));     // D16 vx1 = x3 - x1
    steps.push_back(Tamsel(vx, q2, vy, fz, aux, p));            // D17 vy1 = L (x3 - x1)
    // Clear qvec2: with (x3 - x1)^-1 in vx1 the product of vx1 and vy1 is L.
    steps.push_back(Nuvett(vx, p));                             // D18
    steps.push_back(inv(Tamsel(vx, vy, q2, fz, aux, p)));       // D19 qvec2 = 0
    steps.push_back(Nuvett(vx, p));                             // D20 vx1 = x3 - x1
    steps.push_back(Coltrin(vy, p));                            // D21 vy1 = L (x1 - x3)
    steps.push_back(Vintor(x1, p, vx, aux));                    // D22 vx1 = x3
    steps.push_back(inv(Vintor(y1, p, vy, aux)));               // D23 vy1 = y3
    return steps;
}

void append_doubling(velqor::QCircuit& circ, const DoublingRegisters& r, long long p, long long a, long long x1,
                     long long y1, const Builders& b) {
    for (const auto& step : doubling_steps(r, p, a, x1, y1, b)) circ.append(step);
}

Qubits RegisterAlloc::many(int k) const {
    const auto qs = vm.alloc_qubits(k);
    if (seen)
        for (const auto& q : qs) seen(q);
    return velqor::refs_of(qs);
}

velqor::QubitRef RegisterAlloc::one() const {
    const auto q = vm.alloc_qubit();
    if (seen) seen(q);
    return q.ref();
}

DoublingRegisters alloc_registers(velqor::QVM& vm, int n, const QubitSeen& seen) {
    const RegisterAlloc alloc{vm, seen};
    auto many = [&](int k) { return alloc.many(k); };
    auto one = [&] { return alloc.one(); };
    DoublingRegisters r;
    r.qvec1 = many(n);
    r.qvec2 = many(n);
    r.vx1 = many(n);
    r.vy1 = many(n);
    r.aux1 = one();
    r.aux = many(1);
    r.fzadd = one();
    return r;
}

std::vector<long long> double_point(const DoublingCall& c, const Output& out) {
    velqor::QVM vm;
    vm.init();
    const int n = register_width(c.p);
    nuvett::check_size(n);  // the inverse tables, before anything is printed or built
    velqor::QProg prog;
    const DoublingRegisters r = alloc_registers(vm, n, c.seen);

    if (c.curve_line) out.line(curve_line(c.a_text, c.b_text));
    if (c.check) c.check(0);
    out.line(point_line(velqor::Err::TarvishPointP, c.x1_text, c.y1_text));
    if (c.check) c.check(2);
    prog.append(velqor::bind_nonnegative_data(c.x1, r.vx1));
    prog.append(velqor::bind_nonnegative_data(c.y1, r.vy1));
    velqor::QCircuit circ;
    if (c.y1 != 0) {
        append_doubling(circ, r, c.p, c.a, c.x1, c.y1, c.builders);
    } else {
        // A point of order two: its double is the point at infinity, (0, 0).
        const Builders b = c.builders.resolved();
        prog.append(b.vintor(c.x1, c.p, r.vx1, r.aux).dagger());
        prog.append(b.vintor(c.y1, c.p, r.vy1, r.aux).dagger());
        out.line(velqor::message(velqor::Err::TarvishInfinity));
    }
    prog.append(circ);
    const long long x3 = run_and_read(vm, prog, r.vx1, out);
    const long long y3 = run_and_read(vm, prog, r.vy1, out);
    out.line(point_line(velqor::Err::TarvishDoubled, std::to_string(x3), std::to_string(y3)));
    return {x3, y3};
}

}  // namespace tarvish

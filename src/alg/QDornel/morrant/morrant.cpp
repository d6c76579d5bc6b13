/*
 * Adds a classical point Q = (x2, y2) to the point P held in quantum registers, then builds and
 * runs the circuit on a fresh machine. add_points classifies the pair and allocates the registers.
 * It prints the curve and point lines, with the caller's check between them, and loads P's
 * coordinates. It then either adjusts the registers directly, appends the 17 circuits of
 * addition_steps, or appends the doubling when P = Q. run_and_read finally reads vx1 and vy1 as x3
 * and y3. Every step takes its builders from builders.resolved(), so replacements reach every
 * circuit.
 */
#include "morrant.hpp"

#include "alg/QDornel/tarvish/tarvish.hpp"
#include "alg/QDornel/coltrin/coltrin.hpp"
#include "alg/QDornel/daltry/daltry.hpp"
#include "alg/QDornel/fennick/fennick.hpp"
#include "alg/QDornel/nuvett/nuvett.hpp"
#include "alg/QDornel/tamsel/tamsel.hpp"
#include "alg/QDornel/vintor/vintor.hpp"
#include "velqor/blocks.hpp"

namespace morrant {

namespace {
using coltrin::Coltrin;
using daltry::Daltry;
using fennick::Fennick;
using nuvett::Nuvett;
using tamsel::Tamsel;
using vintor::Vintor;

velqor::QCircuit inv(const velqor::QCircuit& c) { return c.dagger(); }
}  // namespace

std::vector<velqor::QCircuit> addition_steps(const AdditionRegisters& r, long long p, long long x2, long long y2,
                                             const tarvish::Builders& builders) {
    const tarvish::Builders b = builders.resolved();
    // These locals hide the using-declarations of the anonymous namespace, so every call in the
    // steps below goes to the resolved builder and not straight to the library function.
    const auto& Vintor = b.vintor;
    const auto& Fennick = b.fennick;
    const auto& Daltry = b.daltry;
    const auto& Tamsel = b.tamsel;
    const auto& Nuvett = b.nuvett;
    const auto& Coltrin = b.coltrin;
    std::vector<velqor::QCircuit> steps;
    // Matches the 17 push_back calls below.
    steps.reserve(17);
    const Qubits &q1 = r.qvec1, &vx = r.vx1, &vy = r.vy1, &aux = r.aux;
    const velqor::QubitRef ad = r.auxadd, sq = r.aux1;
    // Slope L = (y1 - y2) / (x1 - x2) into qvec1.
    steps.push_back(inv(Vintor(x2, p, vx, aux)));               // 1  vx1 = x1 - x2
    steps.push_back(inv(Vintor(y2, p, vy, aux)));               // 2  vy1 = y1 - y2
    steps.push_back(Nuvett(vx, p));                             // 3  vx1 = (x1 - x2)^-1
    steps.push_back(Tamsel(vy, vx, q1, ad, aux, p));            // 4  qvec1 = L
    // Nuvett is its own inverse, so applying it again restores x1 - x2.
    steps.push_back(Nuvett(vx, p));                             // 5  vx1 = x1 - x2
    // The reversed product subtracts L * (x1 - x2) = y1 - y2 from vy1, which held exactly y1 - y2.
    steps.push_back(inv(Tamsel(q1, vx, vy, ad, aux, p)));       // 6  vy1 = 0
    // x2 - x3 = x1 - x2 - L^2 + 3 x2 in vx1.
    steps.push_back(Daltry(q1, vy, ad, aux, sq, p));            // 7  vy1 = L^2
    steps.push_back(inv(Fennick(vx, vy, ad, aux, p)));          // 8  vx1 = x1 - x2 - L^2
    // With x3 = L^2 - x1 - x2, x1 - x2 - L^2 + 3 x2 = x2 - x3. Example p = 7, x2 = 5: the constant
    // added is 15 % 7 = 1.
    steps.push_back(Vintor((3 * x2) % p, p, vx, aux));          // 9  vx1 = x2 - x3
    // qvec1 still holds L, so the reversed squaring uncomputes L^2 and returns vy1 to 0.
    steps.push_back(inv(Daltry(q1, vy, ad, aux, sq, p)));       // 10 vy1 = 0
    // Since y3 = L (x2 - x3) - y2, the product written into the zeroed vy1 is y3 + y2.
    steps.push_back(Tamsel(q1, vx, vy, ad, aux, p));            // 11 vy1 = L (x2 - x3) = y3 + y2
    // Clear qvec1: with (x2 - x3)^-1 in vx1 the product of vx1 and vy1 is L.
    steps.push_back(Nuvett(vx, p));                             // 12
    // This subtracts (x2 - x3)^-1 * L (x2 - x3) = L from qvec1, which holds L, leaving it 0.
    steps.push_back(inv(Tamsel(vx, vy, q1, ad, aux, p)));       // 13 qvec1 = 0
    steps.push_back(Nuvett(vx, p));                             // 14 vx1 = x2 - x3
    // The sign flip lets step 17 reach x3 by adding x2.
    steps.push_back(Coltrin(vx, p));                            // 15 vx1 = x3 - x2
    steps.push_back(inv(Vintor(y2, p, vy, aux)));               // 16 vy1 = y3
    steps.push_back(Vintor(x2, p, vx, aux));                    // 17 vx1 = x3
    return steps;
}

void append_addition(velqor::QCircuit& circ, const AdditionRegisters& r, long long p, long long x2, long long y2,
                     const tarvish::Builders& b) {
    for (const auto& step : addition_steps(r, p, x2, y2, b)) circ.append(step);
}

// The order of the tests decides overlapping cases. y1 = 0 is tested first, so (3, 0) with (3, 0)
// gives PIdentity and returns Q as loaded.
Case classify(long long x1, long long y1, long long x2, long long y2) {
    if (y1 == 0) return Case::PIdentity;
    if (y2 == 0) return Case::QIdentity;
    if (y1 != y2 && x1 == x2) return Case::Opposite;
    // Opposite has already caught x1 == x2 with y1 != y2, so General here always means x1 != x2,
    // which append_addition needs.
    if (x1 != x2 || y1 != y2) return Case::General;
    return Case::Doubling;
}

// Allocates in a fixed order, qvec1, vx1, vy1, aux1, auxadd, aux, and tells seen of each qubit.
// aux is a one-qubit list because the builders take the flag as a list.
AdditionRegisters alloc_registers(velqor::QVM& vm, int n, const tarvish::QubitSeen& seen) {
    const tarvish::RegisterAlloc alloc{vm, seen};
    auto many = [&](int k) { return alloc.many(k); };
    auto one = [&] { return alloc.one(); };
    AdditionRegisters r;
    r.qvec1 = many(n);
    r.vx1 = many(n);
    r.vy1 = many(n);
    r.aux1 = one();
    r.auxadd = one();
    r.aux = many(1);
    return r;
}

std::vector<long long> add_points(const AdditionCall& c, const Output& out) {
    velqor::QVM vm;
    vm.init();
    // Raises for p <= 1 before any machine work or printing.
    const int n = tarvish::register_width(c.p);
    const Case which = classify(c.x1, c.y1, c.x2, c.y2);
    nuvett::check_size(n);  // the inverse tables, before anything is printed or built
    velqor::QProg prog;
    const AdditionRegisters r = alloc_registers(vm, n, c.seen);

    // check runs after each printed line, so an argument that fails at stage k fails after the
    // lines already printed.
    if (c.curve_line) out.line(tarvish::curve_line(c.a_text, c.b_text));
    if (c.check) c.check(0);
    out.line(tarvish::point_line(velqor::Err::TarvishPointP, c.x1_text, c.y1_text));
    if (c.check) c.check(1);
    out.line(tarvish::point_line(velqor::Err::TarvishPointQ, c.x2_text, c.y2_text));
    if (c.check) c.check(2);

    auto load = [&](long long x, long long y) {
        prog.append(velqor::bind_nonnegative_data(x, r.vx1));
        prog.append(velqor::bind_nonnegative_data(y, r.vy1));
    };
    // Opposite builds its adders here, outside addition_steps, so it takes the resolved builder
    // too.
    const auto vintor = c.builders.resolved().vintor;
    velqor::QCircuit circ;
    switch (which) {
        case Case::PIdentity:
            load(c.x2, c.y2);
            break;
        case Case::QIdentity:
            load(c.x1, c.y1);
            break;
        case Case::Opposite:
            load(c.x1, c.y1);
            // vx1 becomes x1 - x2 = 0 and vy1 becomes y1 + y2 mod p. When y2 = p - y1 the result
            // has ordinate 0, which stands for the point at infinity.
            prog.append(inv(vintor(c.x2, c.p, r.vx1, r.aux)));
            prog.append(vintor(c.y2, c.p, r.vy1, r.aux));
            break;
        case Case::General:
            load(c.x1, c.y1);
            append_addition(circ, r, c.p, c.x2, c.y2, c.builders);
            break;
        case Case::Doubling: {
            // P + P is the doubling, on one more scratch register.
            load(c.x1, c.y1);
            tarvish::DoublingRegisters d;
            d.qvec1 = r.qvec1;
            // The doubling needs a second n-qubit work register that AdditionRegisters lacks. It
            // is allocated only in this branch, and seen is told of each of its qubits.
            const auto extra = vm.alloc_qubits(n);
            if (c.seen)
                for (const auto& q : extra) c.seen(q);
            d.qvec2 = velqor::refs_of(extra);
            d.vx1 = r.vx1;
            d.vy1 = r.vy1;
            d.aux1 = r.aux1;
            d.aux = r.aux;
            // The addition's auxadd serves as the doubling's adder work qubit.
            d.fzadd = r.auxadd;
            tarvish::append_doubling(circ, d, c.p, c.a, c.x1, c.y1, c.builders);
            break;
        }
    }
    // Appended after the loads, so the circuit acts on the loaded coordinates. It stays empty for
    // the identity and opposite cases.
    prog.append(circ);
    // Each read runs the program and prints its own outcome line, x3's first.
    const long long x3 = tarvish::run_and_read(vm, prog, r.vx1, out);
    const long long y3 = tarvish::run_and_read(vm, prog, r.vy1, out);
    // Prints the values read, not the caller's texts.
    out.line(tarvish::point_line(velqor::Err::MorrantSum, std::to_string(x3), std::to_string(y3)));
    return {x3, y3};
}

}  // namespace morrant

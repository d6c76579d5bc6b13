// The constant-adder block: its kernel against its own gate-level form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "velqor/blocks.hpp"
#include "velqor/fusion.hpp"
#include "velqor/statevector.hpp"
#include "velqor/text.hpp"
#include "random_state.hpp"

using namespace velqor;

namespace {

// Angle of reg[i] for the constant v on n qubits: 2 pi (v mod 2^(n-i)) / 2^(n-i).
std::vector<double> table(std::uint64_t v, int n) {
    // Worked example: v = 5 with n = 3 gives 2 pi·5/8, 2 pi·1/4 and 2 pi·1/2, that is 5 pi/4, pi/2
    // and pi.
    std::vector<double> a(n);
    for (int i = 0; i < n; ++i) {
        const std::uint64_t m = std::uint64_t(1) << (n - i);
        a[i] = 2 * M_PI * double(v % m) / double(m);
    }
    return a;
}

// init must hold 2^n amplitudes, because it is copied straight into the state buffer. fused only
// switches the engine's fusion option.
StateVector run(const std::vector<Op>& ops, const std::vector<cplx>& init, int n, bool fused) {
    EngineOptions opt;
    opt.fusion = fused;
    StateVector sv(n, opt);
    std::copy(init.begin(), init.end(), sv.data());
    run_ops(sv, ops);
    return sv;
}

void expect_same(const StateVector& a, const StateVector& b) {
    for (index_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a.data()[i].real(), b.data()[i].real(), 1e-10) << i;
        ASSERT_NEAR(a.data()[i].imag(), b.data()[i].imag(), 1e-10) << i;
    }
}

}  // namespace

TEST(ConstAdder, BlockEqualsGateFormPlainDaggerControlled) {
    std::mt19937_64 g(7);
    const int n = 7;
    // The registers come in orders that are not sorted, and widths run from 1 to 5. Entry r of
    // ctrls is used for register r only when mode bit 1 is clear.
    const std::vector<std::vector<int>> regs = {{3}, {0, 5}, {6, 1, 4}, {2, 0, 6, 3}, {1, 2, 3, 4, 5}};
    const std::vector<std::vector<int>> ctrls = {{}, {}, {0}, {}, {6}};
    for (std::size_t r = 0; r < regs.size(); ++r) {
        const auto& reg = regs[r];
        const int w = int(reg.size());
        // Every constant the register can hold is tried, from 0 to 2^w - 1.
        for (std::uint64_t v = 0; v < (std::uint64_t(1) << w); ++v) {
            QCircuit c = make_const_adder(reg, {v}, table(v, w));
            // Mode bit 0 picks the dagger and bit 1 picks controls. Those controls are the first
            // two qubits of the 7 that lie outside the register.
            for (int mode = 0; mode < 4; ++mode) {
                QCircuit x = (mode & 1) ? c.dagger() : c;
                if (mode & 2) {
                    std::vector<int> ctl;
                    for (int q = 0; q < n && ctl.size() < 2; ++q)
                        if (std::find(reg.begin(), reg.end(), q) == reg.end()) ctl.push_back(q);
                    x = x.control(ctl);
                } else if (!ctrls[r].empty()) {
                    x = x.control(ctrls[r]);
                }
                // Controlling or inverting must keep the block as a single operation.
                ASSERT_EQ(x.size(), 1u);
                const auto init = random_state(n, g);
                const auto gates = x.gate_list();
                // The gate-level expansion has w + 2(w + w(w-1)/2 + w/2) gates. For example, w = 3
                // gives 3 + 2·(3 + 3 + 1) = 17, and w = 1 gives 3.
                ASSERT_EQ(gates.size(), std::size_t(w + 2 * (w + w * (w - 1) / 2 + w / 2)));
                // The gate list, run without fusion, is the reference. The block kernel must match
                // it both with and without fusion.
                const StateVector ref = run(gates, init, n, false);
                expect_same(run(x.ops(), init, n, false), ref);
                expect_same(run(x.ops(), init, n, true), ref);
            }
        }
    }
}

TEST(ConstAdder, MapsBasisStatesWithItsPhase) {
    const std::vector<int> reg = {0, 1, 2};
    for (std::uint64_t v = 0; v < 8; ++v) {
        const auto ang = table(v, 3);
        // The block's phase on each basis state is expected to be e^{-i phi}, with phi half the
        // sum of the angles. For v = 1, the angles pi/4, pi/2 and pi give phi = 7 pi/8.
        double phi = 0;
        for (double a : ang) phi += a / 2;
        const QCircuit c = make_const_adder(reg, {v}, ang);
        for (std::uint64_t x = 0; x < 8; ++x) {
            StateVector sv(3);
            // Clearing index 0 before setting index x prepares |x>; for x = 0 it is set back to 1.
            sv.data()[0] = 0;
            sv.data()[x] = 1;
            sv.apply(c.ops()[0]);
            // The addition wraps modulo 2^3.
            const cplx got = sv.data()[(x + v) % 8];
            EXPECT_NEAR(got.real(), std::cos(-phi), 1e-12);
            EXPECT_NEAR(got.imag(), std::sin(-phi), 1e-12);
        }
    }
}

TEST(ConstAdder, WideConstantsAndChecks) {
    // Only the register's low bits of the value count.
    std::vector<int> reg = {0, 1, 2};
    // 13 mod 8 = 5, so the stored value is 5 and the angles must be those of 5.
    const QCircuit c = make_const_adder(reg, {13}, table(5, 3));
    EXPECT_EQ((*c.ops()[0].value)[0], 5u);
    // The calls below throw on angles of another value, on the wrong number of angles, and on a
    // repeated qubit. An empty register gives an empty circuit.
    EXPECT_THROW(make_const_adder(reg, {5}, table(4, 3)), ValueError);
    EXPECT_THROW(make_const_adder(reg, {5}, {0.0}), ValueError);
    EXPECT_THROW(make_const_adder({1, 1}, {1}, table(1, 2)), ValueError);
    EXPECT_EQ(make_const_adder({}, {}, {}).size(), 0u);
    // A register wider than 64 qubits keeps every word of the constant.
    std::vector<int> wide(70);
    for (int i = 0; i < 70; ++i) wide[i] = i;
    std::vector<double> ang(70);
    // Word 0 holds the low 64 bits and word 1 the bits above them.
    const std::vector<std::uint64_t> val = {0x8000000000000001ull, 0x25};
    for (int i = 0; i < 70; ++i) {
        // Bit b of the value sits in word b / 64 at bit b % 64. Weights 1/2, 1/4, ... go to the
        // bits from b = m-1 downward, with at most 64 of them. For i = 0, m = 70, bit 69 is bit 5
        // of 0x25, which is set and adds 0.5.
        const int m = 70 - i;  // v mod 2^m over 2^m, from its top bits
        double f = 0, wgt = 0.5;
        for (int k = 0; k < m && k < 64; ++k, wgt /= 2) {
            const int b = m - 1 - k;
            if ((val[b / 64] >> (b % 64)) & 1) f += wgt;
        }
        ang[i] = 2 * M_PI * f;
    }
    const QCircuit wc = make_const_adder(wide, val, ang);
    EXPECT_EQ(*wc.ops()[0].value, val);
    const std::string text = program_text(wc.ops(), 70, 0);
    // In the text the high word comes first, followed by the low word as 16 hex digits.
    EXPECT_NE(text.find("CONST_ADDER VALUE 0x258000000000000001 q[0]"), std::string::npos) << text;
}

// Quadratic-binary core: term folding (order and weights), the encoding terms, the
// exhaustive search (values, exact ties, NaN never the minimum), the register width, and
// the value-encoding circuit writing Q(x) mod 2^m on every key.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alg/ZIzivedi/hasket/core.hpp"
#include "velqor/common.hpp"
#include "velqor/machine.hpp"

using namespace hasket;

namespace {

// The refs of n qubits of a ready machine.
std::vector<velqor::QubitRef> qubits(velqor::QVM& vm, int n) {
    vm.init();
    return velqor::refs_of(vm.alloc_qubits(n));
}

Coeffs make(int n, std::vector<double> A, std::vector<double> b, double c) {
    Coeffs q;
    q.n = n;
    q.A = std::move(A);
    q.b = std::move(b);
    q.c = c;
    return q;
}

// Q(x) from the full table, x_0 the most significant bit of i.
double value(const Coeffs& q, std::uint64_t i) {
    const std::vector<int> x = assignment_bits(i, q.n);
    double v = q.c;
    for (int k = 0; k < q.n; ++k) v += q.b[k] * x[k];
    for (int r = 0; r < q.n; ++r)
        for (int s = 0; s < q.n; ++s) v += q.A[r * q.n + s] * x[r] * x[s];
    return v;
}

}  // namespace

TEST(HasketFold, OrderAndWeights) {
    const Coeffs q = make(3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 20, 30}, 0);
    auto lin = [&](int i) { return q.b[i]; };
    auto quad = [&](int i, int j) { return q.A[i * 3 + j]; };
    auto add = [](double a, double b) { return a + b; };
    const auto t = fold_terms<double>(3, lin, quad, add);
    ASSERT_EQ(t.size(), 6u);
    const int ij[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
    const double w[6] = {11, 25, 39, 2 + 4, 3 + 7, 6 + 8};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(t[k].i, ij[k][0]);
        EXPECT_EQ(t[k].j, ij[k][1]);
        EXPECT_EQ(t[k].weight, w[k]);
    }
    EXPECT_EQ(fold_terms<double>(3, lin, quad, add, false).size(), 3u);
    // folding keeps Q: constant + sum of the active folded weights
    for (std::uint64_t i = 0; i < 8; ++i) {
        const std::vector<int> x = assignment_bits(i, 3);
        double v = q.c;
        for (const auto& f : t) v += f.weight * x[f.i] * x[f.j];
        EXPECT_EQ(v, value(q, i));
    }
}

TEST(HasketFold, EncodingTermsSkipZeros) {
    const Coeffs q = make(3, {0, 1, 0, -1, 2, 0, 0, 0, 0}, {0, -2, 0.5}, 3);
    velqor::QVM vm;
    const auto r = qubits(vm, 10);
    const std::vector<Term> t = encoding_terms(q, {r[7], r[8], r[9]});
    // constant; x1: -2 + 2 = 0 dropped; x2; pair (0,1): 1 - 1 = 0 dropped
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(t[0].controls.empty());
    EXPECT_EQ(t[0].weight, 3);
    EXPECT_EQ(velqor::addresses(t[1].controls), std::vector<int>{9});
    EXPECT_EQ(t[1].weight, 0.5);
}

TEST(HasketFold, AbsentPartsReadAsZero) {
    auto lin = [](int i) { return double(i + 1); };
    auto quad = [](int i, int j) { return double(10 * i + j + 1); };
    velqor::QVM vm;
    const auto r = qubits(vm, 6);
    const std::vector<velqor::QubitRef> key = {r[4], r[5]};
    // no quadratic part: the variables alone, weights b_i
    const auto no_quad = encoding_terms<double, DoubleOps>(2.0, true, lin, false, quad, 0.0, key);
    ASSERT_EQ(no_quad.size(), 3u);
    EXPECT_EQ(velqor::addresses(no_quad[2].controls), std::vector<int>{5});
    EXPECT_EQ(no_quad[2].weight, 2);
    // no linear part: A_ii for the variables, A_01 + A_10 for the pair
    const auto no_lin = encoding_terms<double, DoubleOps>(0.0, false, lin, true, quad, 0.0, key);
    ASSERT_EQ(no_lin.size(), 3u);
    EXPECT_EQ(no_lin[0].weight, 1);
    EXPECT_EQ(no_lin[1].weight, 12);
    EXPECT_EQ(velqor::addresses(no_lin[2].controls), (std::vector<int>{4, 5}));
    EXPECT_EQ(no_lin[2].weight, 2 + 11);
}

TEST(HasketTraverse, MatchesFormulaWithExactTies) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pick(-2, 2);
    for (int round = 0; round < 5; ++round) {
        const int n = 4;
        Coeffs q = make(n, std::vector<double>(n * n), std::vector<double>(n), 0.5);
        for (double& a : q.A) a = 0.5 * pick(rng);
        for (double& b : q.b) b = pick(rng);
        const Traversal st = traverse_all(q);
        double best = INFINITY;
        std::vector<std::uint64_t> hits;
        for (std::uint64_t i = 0; i < 16; ++i) {
            const double v = value(q, i);
            if (v < best) {
                best = v;
                hits = {i};
            } else if (v == best) {
                hits.push_back(i);
            }
        }
        EXPECT_EQ(st.best, best);
        EXPECT_EQ(st.hits, hits);
    }
}

TEST(HasketTraverse, SingleTableSumsItsQuadraticPartAsFloats) {
    // 2^24 + 1 is 2^24 in a float: with the quadratic part summed as floats every assignment
    // ties at 0; summed in doubles, x0 with x1 or x2 lies above.
    Coeffs q = make(3, {16777216.0, 1, 1, 0, 0, 0, 0, 0, 0}, {-16777216.0, 0, 0}, 0.0);
    Traversal st = traverse_all(q);
    EXPECT_EQ(st.hits, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    q.single = true;
    st = traverse_all(q);
    EXPECT_EQ(st.best, 0.0);
    EXPECT_EQ(st.hits, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // with the total a float's too, 0.5 - 2^24 rounds to -2^24 before the float sum meets it:
    // x0 = 1 gives 0, below the 0.5 of x0 = 0
    Coeffs h = make(1, {16777216.0}, {-16777216.0}, 0.5);
    h.single = true;
    EXPECT_EQ(traverse_all(h).hits, (std::vector<std::uint64_t>{0, 1}));
    h.single_total = true;
    st = traverse_all(h);
    EXPECT_EQ(st.best, 0.0);
    EXPECT_EQ(st.hits, (std::vector<std::uint64_t>{1}));
}

TEST(HasketTraverse, SearchInAnyNumberTypeValuesEveryAssignmentInOrder) {
    // Values in tenths as exact integers: 1 + 2 ties 3 where doubles 0.1 + 0.2 do not;
    // a value that is not a number (here -1 by `less`/`equal`) is never the minimum.
    const std::vector<long long> tenths = {3, -7, -1, -7, -7, 5, -1, -7};
    const auto less = [](long long a, long long b) { return a != -1 && a < b; };
    const auto equal = [](long long a, long long b) { return a != -1 && a == b; };
    std::vector<std::uint64_t> asked;
    long long best = 1000;
    const auto value = [&](std::uint64_t i) {
        asked.push_back(i);
        return tenths[i];
    };
    const auto hits = minimise_all(3, best, value, less, equal);
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(best, -7);
    EXPECT_EQ(hits, (std::vector<std::uint64_t>{1, 3, 4, 7}));
    best = 1000;
    EXPECT_THROW(minimise_all(kMaxTraversalVariables + 1, best, [](std::uint64_t) { return 0LL; }, less, equal),
                 velqor::ValueError);
    velqor::set_interrupt_hook([] { return true; }, 0);
    EXPECT_THROW(minimise_all(2, best, [](std::uint64_t) { return 0LL; }, less, equal), velqor::Interrupted);
    velqor::set_interrupt_hook(nullptr);
}

TEST(HasketTraverse, TableWithACoefficientThatIsNotFiniteIsRefusedByName) {
    // One coefficient of a two-variable table replaced: (constant, linear, quadratic) index.
    struct Case {
        int where;  // 0 constant, 1 linear[1], 2 quadratic[1][0]
        double v;
        const char* text;
    };
    for (const Case& k : {Case{0, NAN, "constant = nan"}, Case{1, INFINITY, "linear[1] = inf"},
                          Case{2, -INFINITY, "quadratic[1][0] = -inf"}}) {
        auto pick = [&](int where, double fine) { return k.where == where ? k.v : fine; };
        try {
            traversal_table(
                2, [&] { return pick(0, 1.0); }, [&](int i) { return i == 1 ? pick(1, 2.0) : 2.0; },
                [&](int i, int j) { return i == 1 && j == 0 ? pick(2, 3.0) : 3.0; });
            ADD_FAILURE() << k.text << " was read";
        } catch (const velqor::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("coefficients must be finite numbers, got ") + k.text);
        }
    }
    const Coeffs q = traversal_table(
        1, [] { return -1.5; }, [](int) { return 2.0; }, [](int, int) { return 0.0; });
    EXPECT_EQ(traverse_all(q).best, -1.5);
}

TEST(HasketWidth, HoldsEveryValue) {
    EXPECT_EQ(signed_register_width(0, 0), 2);
    EXPECT_EQ(signed_register_width(2.2, 0), 3);
    EXPECT_EQ(signed_register_width(3, 7), 4);
    EXPECT_THROW(signed_register_width(INFINITY, 0), velqor::ValueError);
    EXPECT_THROW(signed_register_width(NAN, 0), velqor::ValueError);
}

TEST(HasketCircuit, WritesValueModTwoToTheM) {
    const Coeffs q = make(3, {0, -1, 2, 0, 1, 0, 1, 0, 0}, {1, -2, 3}, -1);
    velqor::QVM vm;
    const auto r = qubits(vm, 7);
    const std::vector<velqor::QubitRef> key(r.begin(), r.begin() + 3), res(r.begin() + 3, r.end());
    const velqor::QCircuit enc = value_encoding_circuit(res, encoding_terms(q, key));
    for (std::uint64_t i = 0; i < 8; ++i) {
        velqor::QProg p;
        const std::vector<int> x = assignment_bits(i, 3);
        for (int k = 0; k < 3; ++k)
            if (x[k]) p.append(velqor::make_gate(velqor::GateKind::X, {key[k]}));
        p.append(enc);
        const std::vector<double> probs = vm.prob_run(p, res);
        const long long v = std::llround(value(q, i));
        const std::size_t expect = std::size_t(((v % 16) + 16) % 16);  // m = 4 value qubits
        EXPECT_NEAR(probs[expect], 1.0, 1e-9) << i << " value " << v;
    }
}

TEST(HasketTraverse, Interruptible) {
    velqor::set_interrupt_hook([] { return true; });
    EXPECT_THROW(traverse_all(make(2, {0, 0, 0, 0}, {1, 1}, 0)), velqor::Interrupted);
    velqor::set_interrupt_hook(nullptr);
}

TEST(HasketRead, MonomialsToTableWithTheDegreeRule) {
    // x0^2*x1 -> A[0][1]; x2^3 -> b[2]; constant; x0*x1 again adds up
    const std::vector<std::vector<long long>> exps = {{2, 1, 0}, {0, 0, 3}, {0, 0, 0}, {1, 1, 0}};
    const std::vector<double> w = {1.5, -2, 4, 0.5};
    std::vector<std::size_t> read_order;
    MonomialReader r;
    r.coeff = [&](std::size_t t) { read_order.push_back(t); return w[t]; };
    r.term_text = [](std::size_t t) { return "t" + std::to_string(t); };
    r.coeff_text = [](std::size_t) { return std::string("c"); };
    const Coeffs q = coeffs_from_monomials(3, exps, r);
    EXPECT_EQ(q.A, (std::vector<double>{0, 2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(q.b, (std::vector<double>{0, 0, -2}));
    EXPECT_EQ(q.c, 4);
    EXPECT_EQ(read_order, (std::vector<std::size_t>{0, 1, 2, 3}));
    // three variables: refused before the coefficient is read, naming the term and degree
    read_order.clear();
    try {
        coeffs_from_monomials(3, {{0, 1, 0}, {1, 1, 1}}, r);
        FAIL();
    } catch (const velqor::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("term t1 has degree 3"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_order, (std::vector<std::size_t>{0}));
    r.coeff = [](std::size_t) { return INFINITY; };
    EXPECT_THROW(coeffs_from_monomials(1, {{1}}, r), velqor::ValueError);
}

TEST(HasketValue, EvaluateStartValueAndSizes) {
    const Coeffs q = make(3, {0, -1, 2, 0, 1, 0, 1, 0, 0}, {1, -2, 3}, -1);
    for (std::uint64_t i = 0; i < 8; ++i) {
        const std::vector<int> x = assignment_bits(i, 3);
        double lin = 0;
        for (int k = 0; k < 3; ++k) lin += q.b[k] * x[k];
        const double v = evaluate<double, DoubleOps>(3, q.c, lin, [&](int k) { return double(x[k]); },
                                                     [&](int a, int b) { return q.A[a * 3 + b]; }, 0.0);
        EXPECT_EQ(v, value(q, i));
    }
    // c + m*sum(b) + m*sum(diag) + m^2*sum(upper), m = 1/3
    const double m = 1.0 / 3;
    const double s = start_value<double, DoubleOps>(q.c, q.b, 3, [&](int a, int b) { return q.A[a * 3 + b]; });
    EXPECT_NEAR(s, -1 + m * 2 + m * 1 + m * m * 1, 1e-15);
    EXPECT_THROW((start_value<double, DoubleOps>(0.0, {}, 0, [](int, int) { return 0.0; })), velqor::ZeroDivisionError);
    // values in [-3, 6]: magnitude 6 needs 3 bits plus the sign
    EXPECT_EQ(register_sizes(2, 0, {4, -3, 2, 0}), (std::pair<long long, int>{2, 4}));
    EXPECT_EQ(register_sizes(0, 0, {}).first, 1);
    EXPECT_THROW(register_sizes(1, 1, {NAN, 1}), velqor::ValueError);
    EXPECT_THROW(register_sizes(1, 1, {1, -INFINITY}), velqor::ValueError);
}

TEST(HasketCircuit, SignOracleFlipsTheNegativeValues) {
    const Coeffs q = make(2, {0, 3, 0, 0}, {-2, 1}, -0.0);  // values 0, 1, -2, 2
    velqor::QVM vm;
    const auto r = qubits(vm, 5);
    const std::vector<velqor::QubitRef> key(r.begin(), r.begin() + 2), res(r.begin() + 2, r.end());
    int encodings = 0;
    const velqor::QCircuit oracle = sign_flip_oracle(res, [&] {
        ++encodings;
        return value_encoding_circuit(res, encoding_terms(q, key));
    });
    EXPECT_EQ(encodings, 2);
    velqor::QProg p;
    for (const auto& k : key) p.append(velqor::make_gate(velqor::GateKind::H, {k}));
    p.append(oracle);
    for (const auto& k : key) p.append(velqor::make_gate(velqor::GateKind::H, {k}));
    // phases (+,+,-,+) on |x0 x1>: H.H gives amplitude 1/2 on every key, the value register back at 0
    const std::vector<double> probs = vm.prob_run(p, r);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(probs[i], 0.25, 1e-9) << i;
    // a key register of another machine: the oracle's controlled phases refuse it
    velqor::QVM other;
    const auto foreign = qubits(other, 2);
    EXPECT_THROW(sign_flip_oracle(res, [&] { return value_encoding_circuit(res, encoding_terms(q, foreign)); }),
                 velqor::ValueError);
}

TEST(HasketCost, FoldedCostOfScalarVariables) {
    // with var(k) = 10^k the parts are sums of weight * key digits
    const Coeffs q = make(2, {1, 2, 3, 4}, {5, 6}, 0);
    const auto folded = fold_terms<double>(
        2, [&](int i) { return q.b[i]; }, [&](int i, int j) { return q.A[i * 2 + j]; }, DoubleOps::add);
    const auto parts = folded_cost<double, DoubleOps>(2, folded, 0.0, 0.0, [](int k) { return std::pow(10.0, k); });
    EXPECT_EQ(parts.first, 10 * 6 + 1 * 10);  // x0 (var 1, weight 6), x1 (var 0, weight 10)
    EXPECT_EQ(parts.second, 10 * 5 * 1);      // pair (0,1): var(1) * (2 + 3) * var(0)

    // the whole operator adds the constant, read once, after the parts
    int reads = 0;
    const double cost = cost_operator<double, DoubleOps>(
        2, [&](int i) { return q.b[i]; }, [&](int i, int j) { return q.A[i * 2 + j]; }, 0.0, 0.0,
        [](int k) { return std::pow(10.0, k); }, [&] { return ++reads, 7.0; });
    EXPECT_EQ(cost, parts.first + parts.second + 7);
    EXPECT_EQ(reads, 1);
}

TEST(HasketTable, MinimisersPositionsAndLengths) {
    // -x0 - x1 + x0 x1: -1 at 01, 10 and 11
    const Traversal st = traverse_all(make(2, {0, 1, 0, 0}, {-1, -1}, 0));
    EXPECT_EQ(st.hits, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(assignment_bits(2, 2), (std::vector<int>{1, 0}));
    const std::vector<double> v = {1, NAN, 2, 1};
    EXPECT_EQ(positions_where(v, [](double x) { return x == 1; }), (std::vector<long long>{0, 3}));
    EXPECT_TRUE(positions_where(v, [](double x) { return x == 3; }).empty());
    check_assignment_length(3, 3);
    EXPECT_THROW(check_assignment_length(1, 2), velqor::ValueError);
    try {
        check_assignment_length(1, 2);
    } catch (const velqor::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "var_array must hold 1 value (one per variable), got 2");
    }
}

TEST(HasketTable, DigitsAndMissingParts) {
    struct LL {
        static bool nonzero(long long t) { return t != 0; }
        static long long mod2(long long t) { return t % 2; }
        static long long shift(long long t) { return t >> 1; }
    };
    EXPECT_EQ((binary_digits<long long, LL>(6, 4, 0)), (std::vector<long long>{0, 1, 1, 0}));
    EXPECT_EQ((binary_digits<long long, LL>(0, 2, 0)), (std::vector<long long>{0, 0}));
    EXPECT_TRUE((binary_digits<long long, LL>(0, -3, 0)).empty());
    EXPECT_THROW((binary_digits<long long, LL>(4, 2, 0)), velqor::IndexError);
    // (quadratic, linear) lengths, -1 left out -> sizes of the zero parts made for them
    const long long cases[][4] = {{3, 3, -1, -1}, {-1, 2, 2, -1}, {2, -1, -1, 2}, {-1, -1, 1, 1}};
    for (const auto& c : cases) {
        const MissingParts m = missing_parts(c[0], c[1]);
        EXPECT_EQ(m.quadratic, c[2]);
        EXPECT_EQ(m.linear, c[3]);
    }
    EXPECT_THROW(missing_parts(2, 3), velqor::ValueError);
}

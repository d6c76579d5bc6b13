// Association-rules mining core: widths, circuits, step counts, readout, itemsets and rules.
#include <gtest/gtest.h>

#include <cmath>

#include "alg/MORVEX/morvex/core.hpp"
#include "velqor/machine.hpp"

using namespace morvex;

namespace {

// Transactions as code lists -> table with n items.
Matrix table_of(const std::vector<std::vector<int>>& rows, int n) {
    // Codes are 1-based: code c sets holds[c - 1], and table_row stores c in that column and 0 in
    // the others. Example: {false, true, true} becomes {0, 2, 3}.
    Matrix m;
    for (const auto& r : rows) {
        std::vector<bool> holds(n, false);
        for (int c : r) holds[c - 1] = true;
        m.push_back(table_row(holds));
    }
    return m;
}

// A ready machine and the refs of its first n qubits.
struct Machine {
    velqor::QVM vm;
    Qubits q;
    // init must precede alloc_qubits. The returned refs tie every circuit built here to this
    // machine.
    explicit Machine(long long n) {
        vm.init();
        q = velqor::refs_of(vm.alloc_qubits(n));
    }
};

Widths widths_for(long long t, long long n) {
    // The item count is passed as a closure returning n, and bits serves as the width function.
    return table_widths(t, n, [n] { return n; }, bits);
}

// Probabilities of the search register after `steps` search steps for `code`, all steps native.
std::vector<double> search(const Matrix& table, long long code, long long steps) {
    const long long t = (long long)table.size(), n = (long long)table[0].size();
    const Widths w = widths_for(t, n);
    Machine m(qubit_count(w));
    const Qubits& q = m.q;
    // Every hook captures q, w and table by reference, so they are valid only while this call
    // runs. The oracle is built from encode, query and transfer-to-phase; the coin is built from
    // the same qubits.
    NumberHook number = [&](long long p, long long v, long long) { return number_circuit(q, p, bits_of(v)); };
    OracleHooks h;
    h.encode = [&](long long p, long long i, long long nn, long long tt) {
        return encode_circuit(q, p, i, nn, tt, w, table, number);
    };
    h.query = [&](long long p, long long c) { return query_circuit(q, p, c, w.digit, number); };
    h.transfer = [&](long long p) { return transfer_to_phase(q, p); };
    const velqor::QCircuit step = gk_cir(
        0, code, w, [&](long long p, long long c) { return oracle_cir(p, c, w, n, t, h); },
        [&](long long p) { return coin_cir(q, p, w); });
    // The search register is the first w.index qubits. Its 2^w.index probabilities are what the
    // search returns.
    const Qubits reg(q.begin(), q.begin() + w.index);
    return m.vm.prob_run(search_program(q, 0, w, steps, step), reg);
}

}  // namespace

TEST(MorvexWidths, BitsAndRealBits) {
    // bits gives the bit length of n, e.g. 3 → 2 and 8 → 4. bits_of_real gives floor(log2 x) + 1,
    // e.g. 2.5 → 2 and 0.5 → 0. Zero, negatives, NaN and infinity are rejected.
    EXPECT_EQ(bits(1), 1);
    EXPECT_EQ(bits(2), 2);
    EXPECT_EQ(bits(3), 2);
    EXPECT_EQ(bits(4), 3);
    EXPECT_EQ(bits(8), 4);
    EXPECT_EQ(bits_of_real(2.5), 2);
    EXPECT_EQ(bits_of_real(0.5), 0);
    for (long long bad : {0LL, -1LL}) EXPECT_THROW(bits(bad), velqor::ValueError);
    for (double bad : {0.0, -2.0, double(NAN), double(INFINITY)}) EXPECT_THROW(bits_of_real(bad), velqor::ValueError);
    // The widths table: (T, N) -> number of qubits.
    const long long cases[][3] = {{2, 2, 8}, {3, 3, 12}, {5, 4, 15}, {4, 5, 15}, {9, 8, 20}, {17, 16, 25}};
    for (const auto& c : cases) {
        const Widths w = widths_for(c[0], c[1]);
        // Total qubits = 2 × index width + digit width + 2. For T = 2, N = 2 that total is 8.
        EXPECT_EQ(2 * w.index + w.digit + 2, c[2]) << c[0] << " " << c[1];
    }
}

TEST(MorvexTable, RowsAndSeparators) {
    EXPECT_EQ(table_row({false, true, true}), (Row{0, 2, 3}));
    EXPECT_TRUE(has_separator("a,b"));
    EXPECT_TRUE(has_separator("a->b"));
    // Only the contiguous "->" or a comma counts as a separator. "a-b>" has both characters, but
    // not adjacent.
    EXPECT_FALSE(has_separator("a-b>"));
    EXPECT_FALSE(has_separator("milk"));
}

TEST(MorvexCircuits, NumberPatternAndCoinPairs) {
    Machine m(12);
    const Qubits& q = m.q;
    // A value of 0 needs no gates. 5 is 101 in binary, so starting at qubit 1 it touches qubits 1
    // and 3.
    EXPECT_EQ(number_circuit(q, 0, bits_of(0)).size(), 0u);
    const velqor::QCircuit c5 = number_circuit(q, 1, bits_of(5));
    const auto& five = c5.ops();
    ASSERT_EQ(five.size(), 2u);
    EXPECT_EQ(five[0].qubits, std::vector<int>{1});
    EXPECT_EQ(five[1].qubits, std::vector<int>{3});
    EXPECT_THROW(bits_of(-1), velqor::ValueError);
    // Starting at qubit 11, the set bit of 2 lands on qubit 12, beyond the 12 allocated.
    EXPECT_THROW(number_circuit(q, 11, bits_of(2)), velqor::IndexError);

    Widths w{2, 2, 4, 2};
    std::vector<std::vector<int>> swaps;
    const velqor::QCircuit coin = coin_cir(q, 0, w);
    for (const auto& op : coin.ops())
        if (op.kind == velqor::GateKind::SWAP) swaps.push_back(op.qubits);
    // The coin swaps qubit i with qubit i + 4 for each of the first four qubits.
    EXPECT_EQ(swaps, (std::vector<std::vector<int>>{{0, 4}, {1, 5}, {2, 6}, {3, 7}}));
    for (const auto& op : coin.ops()) EXPECT_EQ(op.owner, m.vm.owner()) << velqor::gate_name(op.kind);
}

TEST(MorvexCircuits, CloudListingChecksTheProgramsOwner) {
    const Widths w{1, 1, 2, 1};
    Machine m(qubit_count(w)), other(qubit_count(w));
    const velqor::QProg prog = search_program(m.q, 0, w, 0, velqor::QCircuit());
    // Addresses come back in the order the refs are listed. Every ref must belong to the program's
    // machine, and an empty program has no owner to compare against.
    EXPECT_EQ(listed_addresses(prog, {m.q[1], m.q[0]}), (std::vector<int>{1, 0}));
    EXPECT_THROW(listed_addresses(prog, {m.q[0], other.q[1]}), velqor::ValueError);
    EXPECT_THROW(listed_addresses(search_program(other.q, 0, w, 0, velqor::QCircuit()), {m.q[0]}),
                 velqor::ValueError);
    EXPECT_THROW(listed_addresses(velqor::QProg(), {m.q[0]}), velqor::ValueError);  // no owner to match
    // the program of a finalized machine's qubits, listed with its new qubits
    m.vm.finalize();
    m.vm.init();
    EXPECT_THROW(listed_addresses(prog, velqor::refs_of(m.vm.alloc_qubits(1))), velqor::ValueError);
}

TEST(MorvexSearch, FixedCountMatchesDocumentedProbabilities) {
    // (a, b), (b, c), (a, c), (b): 7 fixed steps.
    const Matrix t = table_of({{1, 2}, {2, 3}, {1, 3}, {2}}, 3);
    const auto p = search(t, 1, iter_number(4));
    // 4 rows × 4 item slots give 16 search values, and item a sits at values 0 and 8. The check
    // adds up: 2 × 0.1650390625 + 14 × 0.0478515625 = 1.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(p[i], (i == 0 || i == 8) ? 0.1650390625 : 0.0478515625, 1e-12) << i;
    // Code 2: the fixed count all but erases the three marked values.
    const auto p2 = search(t, 2, iter_number(4));
    for (int i : {1, 5, 13}) EXPECT_LT(p2[i], 1e-4);
}

TEST(MorvexSearch, OracleMarksEveryHolderAndNothingElse) {
    // With the step count for the real number of marked values, the likeliest outcomes are
    // exactly the places of the item: (t, code - 1) for every transaction t that holds it.
    const Matrix t = table_of({{1, 2}, {2, 3}, {1, 3}, {2}}, 3);
    // The search value is 4 × row + (code - 1). Item b sits in rows 0, 1 and 3, giving 1, 5 and
    // 13; item c sits in rows 1 and 2, giving 6 and 10.
    const std::vector<std::vector<long long>> marked = {{0, 8}, {1, 5, 13}, {6, 10}};
    for (long long code = 1; code <= 3; ++code) {
        const auto p = search(t, code, iter_number_marked(4, marked_count(t, code)));
        EXPECT_EQ(likeliest(p), marked[code - 1]) << code;
    }
    // An absent code leaves the register uniform.
    const auto u = search(table_of({{1}, {1}}, 2), 2, 3);
    for (double v : u) EXPECT_NEAR(v, 0.25, 1e-12);
}

TEST(MorvexSteps, FixedTableAndMarkedCounts) {
    const long long counts[] = {3, 5, 7, 5, 9, 13, 21, 31, 47, 67, 97};
    // These are the fixed step counts for index widths 2 through 12.
    for (int i = 2; i <= 12; ++i) EXPECT_EQ(iter_number(i), counts[i - 2]) << i;
    EXPECT_EQ(iter_number_marked(4, 3), 3);
    EXPECT_EQ(iter_number_marked(4, 2), 5);
    EXPECT_EQ(iter_number_marked(4, 1), 7);
    // No marked value needs a single step. More marked values than the 16 the width holds, or a
    // negative count, is rejected.
    EXPECT_EQ(iter_number_marked(4, 0), 1);
    EXPECT_EQ(iter_number_marked(4, 8) % 2, 1);
    EXPECT_THROW(iter_number_marked(4, 17), velqor::ValueError);
    EXPECT_THROW(iter_number_marked(4, -1), velqor::ValueError);
    // Whatever the share of marked values, the marked ones end at least as likely as the rest.
    for (long long index = 2; index <= 10; ++index)
        for (long long m = 1; m <= (1LL << index) / 2; ++m) {
            // θ = asin(sqrt(m / 2^index)), and sin²(kθ) is the marked share after k steps.
            // Example: index 4, m = 3 gives θ ≈ 0.448 and k = 3, so sin²(1.343) ≈ 0.95 ≥ 0.1875.
            const double th = std::asin(std::sqrt(double(m) / double(1LL << index)));
            const double s = std::sin(double(iter_number_marked(index, m)) * th);
            EXPECT_GE(s * s + 1e-12, double(m) / double(1LL << index)) << index << " " << m;
        }
}

TEST(MorvexReadout, RoundingAsPython) {
    const std::pair<double, double> two[] = {{0.125, 0.12}, {0.375, 0.38}, {0.625, 0.62},
                                             {0.875, 0.88}, {2.0 / 3, 0.67}, {1.0, 1.0}};
    // Exact binary halves round to the even last digit: 0.125 → 0.12 but 0.375 → 0.38.
    for (auto [x, want] : two) EXPECT_EQ(round_digits(x, 2), want) << x;
    EXPECT_EQ(round_digits(0.03125, 4), 0.0312);
    EXPECT_EQ(round_digits(0.165039, 4), 0.165);
    EXPECT_EQ(round_digits(2.675, 2), 2.67);  // the double lies below 2.675
    EXPECT_TRUE(std::isnan(round_digits(NAN, 2)));
}

TEST(MorvexReadout, LikeliestKeepsTies) {
    // Values that differ only past the readout precision, here 0.30001 and 0.30004, count as a
    // tie. Every tied index is returned in ascending order.
    EXPECT_EQ(likeliest({0.1, 0.30001, 0.30004, 0.2}), (std::vector<long long>{1, 2}));
    // Noise across a rounding boundary does not split a tie.
    EXPECT_EQ(likeliest({0.03125, 0.031250000000000007, 0.01}), (std::vector<long long>{0, 1}));
    EXPECT_EQ(likeliest({0.25, 0.25, 0.25, 0.25}), (std::vector<long long>{0, 1, 2, 3}));
    EXPECT_TRUE(likeliest({}).empty());
}

TEST(MorvexReadout, SplitAndCheck) {
    // The value splits into a high part (the row) and a low part (the item) of the given low
    // width. Example: 9 = 10|01 in binary gives (2, 1).
    EXPECT_EQ(split_index(9, 4, 2), (Pair{2, 1}));
    EXPECT_EQ(split_index(1, 3, 1), (Pair{0, 1}));
    EXPECT_EQ(split_index(0, 4, 2), (Pair{0, 0}));
    EXPECT_THROW(split_index(-1, 4, 2), velqor::ValueError);
    const Matrix t = table_of({{1, 2}, {2, 3}, {1, 3}, {2}}, 3);
    // Wrong item, out-of-table item index 3, repeats and an out-of-table transaction are dropped.
    const std::vector<Pair> in = {{0, 1}, {0, 0}, {1, 1}, {0, 3}, {1, 1}, {3, 1}, {5, 1}, {2, 1}};
    // Pair {2, 1} is also dropped, because row 2 lacks item 2. The kept pairs stay in input order.
    EXPECT_EQ(holding_pairs(in, t, 4, 3, 2), (std::vector<Pair>{{0, 1}, {1, 1}, {3, 1}}));
}

TEST(MorvexItemsets, CandidatesJoinAndLevels) {
    // {milk, bread}, {beer, bread}, {eggs}: beer 1, bread 2, eggs 3, milk 4.
    const Matrix t = table_of({{4, 2}, {1, 2}, {3}}, 4);
    // Single-item candidates appear in first-seen order, scanning rows and then columns: row 0
    // yields 2 and 4, row 1 adds 1, row 2 adds 3.
    EXPECT_EQ(create_c1(t), (std::vector<Itemset>{{2}, {4}, {1}, {3}}));
    auto exact = [&](long long code) {
        std::vector<Pair> r;
        for (long long i = 0; i < (long long)t.size(); ++i)
            if (t[i][code - 1] == code) r.push_back({i, code - 1});
        return r;
    };
    // Support is holders / transactions, so bread (code 2), held by 2 of 3 rows, has 2/3. Every
    // single item reaches at least 1/3, above 0.2.
    const Level f1 = find_f1(create_c1(t), exact, 3, 0.2);
    EXPECT_EQ(f1.sets, (std::vector<Itemset>{{2}, {4}, {1}, {3}}));
    EXPECT_NEAR(f1.table.at({2}).support, 2.0 / 3, 1e-15);
    const Level f2 = find_fk(2, f1.sets, f1.table, 3, 0.2);
    // Only the two pairs seen together in a row survive, each with support 1/3.
    EXPECT_EQ(f2.sets, (std::vector<Itemset>{{2, 4}, {1, 2}}));
    EXPECT_TRUE(find_fk(3, f2.sets, f2.table, 3, 0.2).sets.empty());
    // Repeats in a search result count twice.
    const Level dup = find_f1({{1}}, [](long long) { return std::vector<Pair>{{0, 0}, {0, 0}}; }, 4, 0.5);
    EXPECT_EQ(dup.table.at({1}).transactions, (std::vector<long long>{0, 0}));
}

TEST(MorvexRules, NineRulesOfTheWorkedExample) {
    // Supports here are a, b, c and ab at 3/4, and ac, bc and abc at 2/4. All meet 0.5, so there
    // are three levels. Example confidences: a->c = 0.5 / 0.75 ≈ 0.67 and a,c->b = 0.5 / 0.5 = 1.
    const Matrix t = table_of({{1, 2, 3}, {1, 2, 3}, {1, 2}, {3}}, 3);
    auto exact = [&](long long code) {
        std::vector<Pair> r;
        for (long long i = 0; i < 4; ++i)
            if (t[i][code - 1] == code) r.push_back({i, code - 1});
        return r;
    };
    const Levels lv = fk_result([&] { return find_f1(create_c1(t), exact, 4, 0.5); },
                                [&](long long k, const Level& cur) { return find_fk(k, cur.sets, cur.table, 4, 0.5); });
    ASSERT_EQ(lv.levels.size(), 3u);
    EXPECT_EQ(lv.levels[2], (std::vector<Itemset>{{1, 2, 3}}));
    const char* names = "abc";
    auto key = [&](const Itemset& c, const Itemset& e) {
        return conf_key(c, e, [&](long long v) { return std::string(1, names[v - 1]); });
    };
    const auto rules = all_conf(lv, 0.3, conf_x_y, key);
    ASSERT_TRUE(rules);
    const std::vector<std::pair<std::string, double>> want = {
        {"a->b", 1.0}, {"b->a", 1.0}, {"a->c", 0.67}, {"c->a", 0.67}, {"b->c", 0.67},
        {"c->b", 0.67}, {"a,b->c", 0.67}, {"a,c->b", 1.0}, {"b,c->a", 1.0}};
    ASSERT_EQ(rules->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*rules)[i].key, want[i].first);
        EXPECT_EQ((*rules)[i].confidence, want[i].second);
    }
    // At 0.7 only the four rules at 1.0 remain. At 0.67 all nine pass, so the threshold is met by
    // the rounded 0.67 confidences.
    EXPECT_EQ(all_conf(lv, 0.7, conf_x_y, key)->size(), 4u);
    EXPECT_EQ(all_conf(lv, 0.67, conf_x_y, key)->size(), 9u);
    Levels one;
    one.levels.push_back({{1}});
    // A single level cannot form a rule, and the result is then empty rather than an empty list.
    EXPECT_FALSE(all_conf(one, 0.3, conf_x_y, key));
}

TEST(MorvexRules, ZeroSupportCauseGivesNoRule) {
    Levels lv;
    lv.levels = {{{1}, {2}, {3}}, {{1, 2}, {1, 3}}};
    lv.merged.put({1}, {{0}, 0.5});
    lv.merged.put({2}, {{0}, 0.5});
    // Item 3 and {1, 3} have support 0. 1->3 still yields a rule with confidence 0 / 0.5 = 0, but
    // 3->1 would divide by item 3's zero support and is left out.
    lv.merged.put({3}, {{}, 0.0});
    lv.merged.put({1, 2}, {{0}, 0.5});
    lv.merged.put({1, 3}, {{}, 0.0});
    auto key = [](const Itemset& c, const Itemset& e) {
        return conf_key(c, e, [](long long v) { return std::to_string(v); });
    };
    const auto rules = all_conf(lv, 0.0, conf_x_y, key);
    ASSERT_TRUE(rules);
    std::vector<std::string> keys;
    for (const auto& r : *rules) keys.push_back(r.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"1->2", "2->1", "1->3"}));
    // conf_x_y takes the joint support first and the cause support second, and it refuses a zero
    // cause.
    EXPECT_THROW(conf_x_y(0.5, 0.0), ZeroDivision);
    EXPECT_THROW(lv.merged.at({9}), MissingKey);
}

// A step count that misses an item's holders: searched again with the fitted count;
// a search that still misses them is an error, never a smaller support.
TEST(MorvexSearch, MissedHoldersAreSearchedAgainOrRefused) {
    const Matrix t = table_of({{1, 2}, {2, 3}, {1, 3}, {2}}, 3);  // item 2 in rows 0, 1, 3
    const Widths w = widths_for(4, 3);
    std::vector<long long> asked;
    // Each call records its step count. The again flag must be true only on the second call, the
    // retry.
    const SearchHook real = [&](long long code, long long steps, bool again) {
        asked.push_back(steps);
        EXPECT_EQ(again, asked.size() == 2);
        const auto p = search(t, code, steps);
        std::vector<Pair> pairs;
        for (long long i : likeliest(p)) pairs.push_back(split_index(i, w.index, w.transactions));
        return pairs;
    };
    // Item 2 has three holders, which the fixed 7 steps almost erase. search_item therefore
    // searches again with the count fitted to 3 marked values.
    const auto found = search_item(t, w.index, 2, iter_number(w.index), real);
    EXPECT_EQ(asked, (std::vector<long long>{7, iter_number_marked(w.index, 3)}));
    EXPECT_EQ(holding_pairs(found, t, 4, 3, 2), (std::vector<Pair>{{0, 1}, {1, 1}, {3, 1}}));
    asked.clear();
    // Item 1's two holders are found with the fixed count, so no second search is made.
    search_item(t, w.index, 1, iter_number(w.index), real);  // the fixed count suits item 1
    EXPECT_EQ(asked.size(), 1u);
    // The hook always reports only row 0, missing rows 1 and 3. The refusal is a RuntimeError, not
    // a support of 1/4.
    const SearchHook blind = [](long long, long long, bool) { return std::vector<Pair>{{0, 1}}; };
    EXPECT_THROW(search_item(t, w.index, 2, 7, blind), velqor::RuntimeError);
}

// Tables whose search state or program cannot fit are refused before anything is built.
TEST(MorvexSearch, SizeRefusedBeforeBuilding) {
    Matrix big(65537, Row{1, 0});
    const Widths w = widths_for(65537, 2);
    // 65537 rows × 2 items give a 40-qubit state. At 21 steps the refusal message must mention
    // bytes.
    EXPECT_EQ(qubit_count(w), 40);
    try {
        check_search_size(w, big, 21);
        FAIL() << "accepted";
    } catch (const velqor::MemoryError& e) {
        EXPECT_NE(std::string(e.what()).find("bytes"), std::string::npos) << e.what();
    }
    // 64 x 8: the state of 24 qubits fits, 2^26 copies of its step do not.
    const Matrix wide(64, Row{1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_NO_THROW(check_search_size(widths_for(64, 8), wide, 1));
    EXPECT_THROW(check_search_size(widths_for(64, 8), wide, 1LL << 26), velqor::MemoryError);
    EXPECT_NO_THROW(check_search_size(widths_for(4, 3), table_of({{1, 2}, {2, 3}, {1, 3}, {2}}, 3), 7));
    // The table of 2^40 rows by 1000 items is refused on its own size.
    EXPECT_THROW(check_table_size(1LL << 40, 1000), velqor::MemoryError);
}

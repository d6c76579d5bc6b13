// Adaptive-search core: the iteration-count schedule of a cycle, the stop rules and the
// record of minimum keys, the growth cap, key bits, the zero reflection's gates, and the
// memory check of repeated operators.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "alg/ZIzivedi/selwin/core.hpp"
#include "velqor/common.hpp"
#include "velqor/machine.hpp"

using namespace selwin;

namespace {

// A ready machine and the refs of its first n qubits.
struct Machine {
    velqor::QVM vm;
    Qubits q;
    explicit Machine(int n) {
        // The machine is initialised before its qubits are allocated.
        vm.init();
        q = velqor::refs_of(vm.alloc_qubits(n));
    }
    // Every operation of c touching a qubit belongs to this machine.
    void expect_owns(const velqor::QCircuit& c) const {
        // Only operations that touch qubits are checked for their owner.
        for (const auto& op : c.ops())
            if (op.touches()) {
                EXPECT_EQ(op.owner, vm.owner()) << velqor::gate_name(op.kind);
            }
    }
};

// Scripted searches: keys measured in turn and the value of each key against a threshold
// that drops on every improvement.
struct Script {
    // measure returns these one by one; at() throws if the search asks for more keys than were
    // scripted.
    std::vector<std::string> keys;
    std::map<std::string, double> value;
    // The current best value; judge lowers it on each improvement.
    double threshold = 0;
    long long limit = 3;
    std::size_t next = 0;
    // counts records the iteration count of each measure. draws_at records each m passed to draw,
    // times 1000 and truncated.
    std::vector<long long> counts, draws_at;
    int prepared = 0;

    SearchHooks hooks() {
        SearchHooks h;
        h.prepare = [this] { ++prepared; };
        h.draw = [this](double m) {
            draws_at.push_back((long long)(m * 1000));
            // Returns the truncated m minus 1.
            return (long long)m - 1;
        };
        h.measure = [this](long long count) {
            counts.push_back(count);
            return keys.at(next++);
        };
        // Returns -1 and moves the threshold down when the key's value is below it, 0 on a tie,
        // and 1 when above.
        h.judge = [this](const std::string& k) {
            const double v = value.at(k) - threshold;
            if (v < 0) {
                threshold = value.at(k);
                return -1;
            }
            return v == 0 ? 0 : 1;
        };
        // The run stops once limit loops are done.
        h.enough = [this](long long loops) { return loops >= limit; };
        return h;
    }
};

}  // namespace

TEST(SelwinSearch, IncreaseScheduleGrowsByFactorAndCap) {
    Script s;
    // Every key is worse than the threshold 0, so nothing improves and only enough ends the run.
    // That takes 12 rotations, each prepared once.
    s.keys.assign(12, "11");
    s.value["11"] = 5;
    s.limit = 12;
    // n = 10: cap 32, counts int(1.34^j)
    SearchResult r = adaptive_search(10, 0, Rotation::increase, s.hooks());
    // m grows by 1.34 per loop: 1.34^3 = 2.41 gives 2, 1.34^4 = 3.22 gives 3, and 1.34^11 = 25.01
    // gives 25.
    EXPECT_EQ(s.counts, (std::vector<long long>{1, 1, 1, 2, 3, 4, 5, 7, 10, 13, 18, 25}));
    EXPECT_EQ(r.rotations, 12);
    EXPECT_EQ(s.prepared, 12);
    EXPECT_TRUE(r.minimum_keys.empty());
    // n = 4: m stops at 2^(4/2) = 4
    Script c;
    c.keys.assign(9, "0");
    c.value["0"] = 1;
    c.limit = 9;
    adaptive_search(4, 0, Rotation::increase, c.hooks());
    // 1.34^5 = 4.32 exceeds the cap of 4, so the count stays at 4 from then on.
    EXPECT_EQ(c.counts, (std::vector<long long>{1, 1, 1, 2, 3, 4, 4, 4, 4}));
    // 3.5 * 1.34 = 4.69 is capped at 4.
    EXPECT_DOUBLE_EQ(next_growth(3.5, 4), 4.0);
    EXPECT_DOUBLE_EQ(next_growth(1.0, 4), 1.34);
}

TEST(SelwinSearch, RandomDrawsOnlyFromTwoUp) {
    Script s;
    s.keys.assign(6, "1");
    s.value["1"] = 0;
    s.limit = 6;
    adaptive_search(8, 0, Rotation::random, s.hooks());
    // m = 1, 1.34, 1.7956 give 1 without a draw; 2.406104 on draw
    EXPECT_EQ(s.counts[0], 1);
    EXPECT_EQ(s.counts[2], 1);
    // Of six loops, the first three have m below 2 and the last three draw, the first of them at m
    // = 1.34^3 = 2.406104.
    ASSERT_EQ(s.draws_at.size(), 3u);
    EXPECT_EQ(s.draws_at[0], 2406);
}

TEST(SelwinSearch, ImprovementStartsACycleAndTiesAreKept) {
    Script s;
    s.threshold = 3;
    s.keys = {"01", "10", "01", "11", "10", "10"};
    s.value = {{"01", 3}, {"10", 1}, {"11", 1}};
    s.limit = 3;
    // Starts from threshold 3 with two key bits, so m is capped at 2^(2/2) = 2.
    SearchResult r = adaptive_search(2, 0, Rotation::increase, s.hooks());
    // "01" ties 3, "10" improves to 1 (new cycle: m back to 1), then "01" worse, "11" ties,
    // "10" ties: three loops without improvement end the run
    EXPECT_EQ(r.rotations, 5);
    // The tie "01" at the old threshold is not kept after the improvement, and "10" tying again is
    // listed only once.
    EXPECT_EQ(r.minimum_keys, (std::vector<std::string>{"10", "11"}));
    // Each count is int(m) with m at most 1.7956 here, because the improvement on the second loop
    // sets m back to 1.
    EXPECT_EQ(s.counts, (std::vector<long long>{1, 1, 1, 1, 1}));
}

TEST(SelwinSearch, StopsOnceEveryKeyWasMeasured) {
    Script s;
    s.keys = {"0", "1", "0", "1"};
    s.value = {{"0", 2}, {"1", 2}};
    s.limit = 100;
    // One key bit gives two keys. Once both have been measured the run ends after 2 rotations,
    // well before the limit of 100.
    SearchResult r = adaptive_search(1, 2, Rotation::increase, s.hooks());
    EXPECT_EQ(r.rotations, 2);
}

TEST(SelwinSearch, UnknownMethodAfterPrepareAndInterrupt) {
    Script s;
    s.keys = {"0"};
    s.value = {{"0", 0}};
    // prepare runs once before the unknown schedule is refused, and nothing is measured.
    EXPECT_THROW(adaptive_search(1, 2, Rotation::unknown, s.hooks()), MethodNotRecognized);
    EXPECT_EQ(s.prepared, 1);
    EXPECT_TRUE(s.counts.empty());

    // The hook makes every interrupt check report an interrupt. It is cleared afterwards so later
    // tests run uninterrupted.
    velqor::set_interrupt_hook([] { return true; });
    Script t;
    t.keys = {"0"};
    t.value = {{"0", 0}};
    EXPECT_THROW(adaptive_search(1, 2, Rotation::increase, t.hooks()), velqor::Interrupted);
    velqor::set_interrupt_hook(nullptr);
}

TEST(SelwinPieces, KeyBitsAndReflection) {
    // The bits come out last character first, so "110" gives 0, 1, 1.
    EXPECT_EQ(key_to_bits("110", 0), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(key_to_bits("1", 3), (std::vector<int>{0, 0, 1}));  // padded on the right
    Machine m(5);
    // One qubit gives three operations, with Z in the middle.
    velqor::QCircuit one = zero_reflection({m.q[4]});
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one.ops()[1].kind, velqor::GateKind::Z);
    velqor::QCircuit three = zero_reflection({m.q[0], m.q[1], m.q[2]});
    ASSERT_EQ(three.size(), 7u);
    // With three qubits, the middle one of the seven operations acts on qubit 2, controlled by
    // qubits 0 and 1.
    EXPECT_EQ(three.ops()[3].qubits, std::vector<int>{2});
    EXPECT_EQ(three.ops()[3].controls, (std::vector<int>{0, 1}));
    m.expect_owns(one);
    m.expect_owns(three);
    // qubits of two machines in one reflection
    Machine other(3);
    // Qubits from two machines are refused in one reflection.
    EXPECT_THROW(zero_reflection({m.q[0], other.q[1]}), velqor::ValueError);
}

TEST(SelwinRepeat, PassesAndMemoryCheck) {
    // passes rounds a positive count up: 2.5 and 3.0 both give 3, and 1e-9 gives 1. Zero,
    // negatives and NaN give 0.
    EXPECT_EQ(passes(2.5), 3u);
    EXPECT_EQ(passes(3.0), 3u);
    EXPECT_EQ(passes(1e-9), 1u);
    EXPECT_EQ(passes(0.0), 0u);
    EXPECT_EQ(passes(-2), 0u);
    EXPECT_EQ(passes(NAN), 0u);

    Machine m(2);
    velqor::QCircuit op = zero_reflection(m.q);
    velqor::QCircuit c;
    repeat(c, op, 4, "test");
    EXPECT_EQ(c.size(), 4 * op.size());
    // The source is read as it stood before appending, so 4 copies become 8.
    repeat(c, c, 1, "test");  // a circuit repeated into itself
    EXPECT_EQ(c.size(), 8 * op.size());
    // An empty operator adds nothing even at the largest count, and no memory error is raised.
    repeat(c, velqor::QCircuit(), UINT64_MAX, "test");  // empty operator: nothing to add
    EXPECT_EQ(c.size(), 8 * op.size());
    try {
        // 2^50 = 1125899906842624 copies are refused with a MemoryError that names the label and
        // the count.
        repeat(c, op, std::uint64_t(1) << 50, "test");
        FAIL();
    } catch (const velqor::MemoryError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("test: 1125899906842624 repetitions"), std::string::npos) << text;
        EXPECT_NE(text.find(" bytes available"), std::string::npos) << text;
    }
    EXPECT_EQ(c.size(), 8 * op.size());  // refused before growing
}

TEST(SelwinRepeat, CountsAsTheCallerGaveThem) {
    Machine m(1);
    const velqor::QCircuit op = zero_reflection(m.q);
    struct Case {
        Count n;
        std::size_t copies;
    };
    // A Count is read as a float value, as a whole number, or, with fits false, as a value too
    // large for 64 bits that is described by text.
    Count f2_5, w3, neg, big_empty;
    f2_5.is_float = true;
    f2_5.value = 2.5;
    w3.whole = 3;
    big_empty.fits = false;
    big_empty.value = 1e30;
    big_empty.text = "1000000000000000000000000000000";
    // 2.5 as a float rounds up to 3 copies, whole 3 gives 3, and a default Count gives none.
    for (const Case& c : {Case{f2_5, 3}, Case{w3, 3}, Case{neg, 0}}) {
        velqor::QCircuit out;
        repeat_count(out, op, c.n, "test");
        EXPECT_EQ(out.size(), c.copies * op.size());
    }
    velqor::QCircuit out;
    // An empty operator needs no memory, so even a count past 64 bits adds nothing.
    repeat_count(out, velqor::QCircuit(), big_empty, "test");  // an empty operator past 64 bits
    EXPECT_EQ(out.size(), 0u);
    try {
        repeat_count(out, op, big_empty, "test");
        FAIL();
    } catch (const velqor::MemoryError& e) {
        // The error quotes the count's text.
        EXPECT_NE(std::string(e.what()).find(big_empty.text + " repetitions"), std::string::npos) << e.what();
    }
}

// A circuit as a list of piece names, a count as a double.
struct TextOps {
    // Minimal circuit and count operations over lists of names and doubles, so the templates can
    // be checked as text.
    static void append(std::vector<std::string>& c, const std::vector<std::string>& p) { c.insert(c.end(), p.begin(), p.end()); }
    static std::vector<std::string> dagger(std::vector<std::string> p) {
        // The adjoint marks each name with a trailing '+'.
        for (auto& s : p) s += "+";
        return p;
    }
    static bool positive(double n) { return n > 0; }
    static double decrement(double n) { return n - 1; }
    static double sub(double a, double b) { return a - b; }
    static bool negative(double d) { return d < 0; }
    static bool is_zero(double d) { return d == 0; }
    // NaN is the only double that is unequal to itself.
    static bool is_number(double v) { return v == v; }
    static std::string text(double v) { return velqor::float_repr(v); }
};

TEST(SelwinPieces, IterationCountLoopAndJudgement) {
    using Text = std::vector<std::string>;
    // The pieces come out in this order: first, second, the third's adjoint, fourth, then the
    // third again.
    EXPECT_EQ((amplification<Text, TextOps>({"in"}, {"f"}, {"a"}, {"z"})), (Text{"in", "f", "a+", "z", "a"}));
    Text c;
    // The count is decremented while positive: 2.5, 1.5 and 0.5 each add a copy, and -0.5 stops
    // the loop.
    repeat_while_positive<Text, double, TextOps>(c, {"q"}, 2.5);
    EXPECT_EQ(c, (Text{"q", "q", "q"}));
    // value - minimum: -1 improved, 0 again, 1 neither; a value that is not a number is refused
    std::string seen;
    auto improved = [&] { seen += "i"; };
    auto again = [&] { seen += "a"; };
    // judge compares value minus minimum: -1 calls improved, 0 calls again, and a positive
    // difference calls neither.
    EXPECT_EQ((judge<double, TextOps>("00", 1.0, 2.0, improved, again)), -1);
    EXPECT_EQ((judge<double, TextOps>("01", 2.0, 2.0, improved, again)), 0);
    EXPECT_EQ((judge<double, TextOps>("10", 3.0, 2.0, improved, again)), 1);
    // Infinity is simply judged worse.
    EXPECT_EQ((judge<double, TextOps>("10", INFINITY, 2.0, improved, again)), 1);
    try {
        // NaN throws before either callback runs, so seen stays "ia".
        judge<double, TextOps>("11", NAN, 2.0, improved, again);
        ADD_FAILURE() << "a NaN value was judged";
    } catch (const velqor::ValueError& e) {
        EXPECT_STREQ(e.what(), "value_function returned nan for the key '11', not a number");
    }
    EXPECT_EQ(seen, "ia");
    EXPECT_THROW((check_threshold<double, TextOps>(NAN)), velqor::ValueError);
    // A NaN threshold is refused, while minus infinity is accepted.
    EXPECT_NO_THROW((check_threshold<double, TextOps>(-INFINITY)));
}

TEST(SelwinPieces, FormulasAndMarkedFlip) {
    // The factors 4 and 16 match sqrt(2^n / solutions): sqrt(16 / 1) and sqrt(1024 / 4).
    EXPECT_EQ((iteration_number<double, DoubleOps>(4, 1)), 3);   // floor(pi * 4 / 4)
    EXPECT_EQ((iteration_number<double, DoubleOps>(10, 4)), 12);  // floor(pi * 16 / 4)
    // one solution in four states: theta = pi/3, one iteration finds it for sure
    const auto pr = success_probability<double, DoubleOps>(2, 1, 1);
    // The pair holds the success probability first and the angle theta second.
    EXPECT_NEAR(pr.second, M_PI / 3, 1e-15);
    EXPECT_NEAR(pr.first, 1.0, 1e-15);
    Machine m(7);
    velqor::QCircuit c;
    // Two qubits with one flag each; the controlled operation sits on qubit 5's control, between X
    // gates and barriers.
    append_marked_flip(c, {m.q[5], m.q[6]}, {true, false});
    ASSERT_EQ(c.size(), 5u);  // X, barrier, controlled Z, X, barrier
    EXPECT_EQ(c.ops()[0].kind, velqor::GateKind::X);
    EXPECT_EQ(c.ops()[1].kind, velqor::GateKind::BARRIER);
    EXPECT_EQ(c.ops()[1].qubits, std::vector<int>{6});
    EXPECT_EQ(c.ops()[2].controls, std::vector<int>{5});
    m.expect_owns(c);
    // An empty qubit list is refused.
    EXPECT_THROW(append_marked_flip(c, {}, {}), velqor::IndexError);
}

TEST(SelwinPieces, MarkedFlipsReadCharactersFromTheEnd) {
    const std::vector<std::string> marked = {"10", "01"};
    Machine m(9);
    std::size_t next_k = 0, reads = 0;
    // Yields each marked string once, then returns false.
    auto next = [&](std::string& s) {
        if (next_k == marked.size()) return false;
        s = marked[next_k++];
        return true;
    };
    // The predicate reads character j counted from the end, so qubit 7 + j holds the j-th
    // character from the right. The accessor counts how often a qubit is fetched.
    const velqor::QCircuit c = marked_flips<std::string>(
        2, next, [](const std::string& s, std::size_t j) { return s[s.size() - 1 - j] == '0'; },
        [&](std::size_t j) { return ++reads, m.q[7 + j]; });
    EXPECT_EQ(reads, 2u);  // each qubit read once
    ASSERT_EQ(c.size(), 10u);
    EXPECT_EQ(c.ops()[0].kind, velqor::GateKind::X);  // "10": qubit 7 holds the last character, '0'
    EXPECT_EQ(c.ops()[0].qubits, std::vector<int>{7});
    EXPECT_EQ(c.ops()[6].kind, velqor::GateKind::X);  // "01": qubit 8 holds '0'
    EXPECT_EQ(c.ops()[6].qubits, std::vector<int>{8});
    m.expect_owns(c);
}

TEST(SelwinSearch, ScheduleNamesAndMinimumBitLists) {
    EXPECT_EQ(rotation_named("random"), Rotation::random);
    EXPECT_EQ(rotation_named("increase"), Rotation::increase);
    // Names are matched exactly, so "Random" is unknown.
    EXPECT_EQ(rotation_named("Random"), Rotation::unknown);
    SearchResult r;
    r.minimum_keys = {"011", "1"};
    // Each key becomes its bits last character first, padded to three: "011" gives 1, 1, 0, and
    // "1" gives 0, 0, 1.
    EXPECT_EQ(minimum_bit_lists(r, 3), (std::vector<std::vector<int>>{{1, 1, 0}, {0, 0, 1}}));
}

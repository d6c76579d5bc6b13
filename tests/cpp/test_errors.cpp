// The message table: placeholders, exception classes, and one wording per fact.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "velqor/circuit.hpp"
#include "velqor/errors.hpp"
#include "velqor/machine.hpp"
#include "velqor/text.hpp"

using namespace velqor;

namespace {
// Runs f and returns the what() text of the E it throws; if f returns normally, a non-fatal
// failure is recorded and the empty string is returned, so the caller's comparison fails as well.
// An exception of any other type escapes and fails the test.
template <class E, class F>
std::string thrown(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}
}  // namespace

TEST(Errors, PlaceholdersAndClasses) {
    // Arguments fill the placeholders in order and may be strings, ints or sizes; each is written
    // as plain text, so 2 and size_t 3 both read as digits.
    EXPECT_EQ(message(Err::GateArity, {"CNOT", 2, std::size_t(3)}), "gate CNOT acts on 2 qubit(s), got 3");
    // A finished message can itself be the argument of another entry, which nests one wording
    // inside another.
    EXPECT_EQ(message(Err::InitState, {message(Err::QubitListedTwice, {4})}), "init_state: qubit 4 is listed twice");
    EXPECT_EQ(message(Err::GateAngleNotFinite, {"RX", 0.5}), "gate RX: an angle must be a finite number, got 0.5");
    // Each raise throws the exception class tied to the entry's kind: value, runtime, memory and
    // type errors here.
    EXPECT_THROW(raise(Err::OracleNotUnitary), ValueError);
    EXPECT_THROW(raise(Err::NotInitialized), RuntimeError);
    EXPECT_THROW(raise(Err::AllocFailed, {1, 2}), MemoryError);
    EXPECT_THROW(raise(Err::AppendType, {"int"}), TypeError);
    // The table is indexed by Err, so entry i must carry id Err(i); any entry out of order breaks
    // this.
    for (int i = 0; i < int(Err::Count_); ++i) EXPECT_EQ(error_entry(Err(i)).id, Err(i));
}

// Floating-point arguments read as Python's repr writes them (expected texts from repr).
TEST(Errors, FloatArgumentsAsTheHostWritesThem) {
    // The expected texts are shortest round-trip digits: integral values keep ".0", the sign of
    // -0.0 stays, 1/3 needs 16 digits and 0.1+0.2 needs 17, NaN loses its sign.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1.0"}, {100.0, "100.0"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {-0.1, "-0.1"}, {-1.5, "-1.5"},
        {1.0 / 3, "0.3333333333333333"}, {0.1 + 0.2, "0.30000000000000004"},
        {0.9999999999999996, "0.9999999999999996"}, {123456789.125, "123456789.125"},
        // the switch to exponents: below 1e-4 and from 1e16 on
        {0.0001, "0.0001"}, {1.5e-4, "0.00015"}, {1e-4 * 1.5, "0.00015000000000000001"}, {1e-05, "1e-05"}, {-1e-07, "-1e-07"},
        {1e15, "1000000000000000.0"}, {1234567890123456.0, "1234567890123456.0"}, {1e16, "1e+16"},
        {12345678901234567.0, "1.2345678901234568e+16"}, {1e22, "1e+22"}, {1e100, "1e+100"},
        {2.5e-300, "2.5e-300"}, {5e-324, "5e-324"}, {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "nan"}, {-NAN, "nan"}};
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(float_repr(v), text);
        // The same text must appear when the double is passed as a message argument.
        EXPECT_EQ(message(Err::HollinObjectiveNotFinite, {v}), "func must return a finite number, got " + text);
    }
    // A float argument is widened to double first, so 0.1f shows the digits of that double, not
    // "0.1".
    EXPECT_EQ(message(Err::HollinObjectiveNotFinite, {0.1f}), "func must return a finite number, got 0.10000000149011612");
}

// Every entry raises the class of its kind, with the text message() gives; the
// bindings' one translation reads the kind back from the caught error.
TEST(Errors, EveryEntryRaisesTheClassOfItsKind) {
    for (int i = 0; i < int(Err::Count_); ++i) {
        const ErrorEntry& entry = error_entry(Err(i));
        std::vector<ErrorArg> args;
        // Counts placeholders by erasing the text up to and past each "{}" found; three
        // placeholders give the arguments "<0>", "<1>", "<2>".
        for (std::string t = entry.text; t.find("{}") != std::string::npos; t.erase(0, t.find("{}") + 2))
            args.emplace_back("<" + std::to_string(args.size()) + ">");
        const std::string want = message(Err(i), args);
        // Every placeholder must be consumed by the arguments.
        EXPECT_EQ(want.find("{}"), std::string::npos) << entry.text;
        // Entries marked text_only only supply wording; raising one is refused with
        // std::logic_error.
        if (entry.text_only) {
            EXPECT_THROW(raise(Err(i), args), std::logic_error) << entry.text;
            continue;
        }
        try {
            raise(Err(i), args);
            ADD_FAILURE() << "nothing thrown for " << entry.text;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), entry.kind) << entry.text;
            EXPECT_EQ(std::string(e.text()), want);
            // Cross-casting to std::exception must give the same text as the error's own text().
            EXPECT_EQ(std::string(dynamic_cast<const std::exception&>(e).what()), want);
        }
    }
    // The C++ bases stay usable by plain C++ callers.
    EXPECT_THROW(raise(Err::HostListIndex), std::out_of_range);
    // These host errors also derive from the standard exception classes, so plain C++ catch
    // clauses still catch them.
    EXPECT_THROW(raise(Err::HostUnpackTooMany, {2}), std::invalid_argument);
    EXPECT_THROW(throw KeyError("k"), std::out_of_range);
    // Five arguments fill five placeholders; the empty third one adds nothing, leaving "argument"
    // singular.
    EXPECT_EQ(message(Err::HostTooManyPositional, {"f", 1, "", 2, "were"}), "f() takes 1 positional argument but 2 were given");
}

// One fact, one entry: no two entries share a text.
TEST(Errors, NoTwoEntriesShareAText) {
    std::map<std::string, int> first;
    for (int i = 0; i < int(Err::Count_); ++i) {
        // emplace fails on a text already present, and its iterator then names the earlier entry
        // for the failure message.
        const auto [at, fresh] = first.emplace(error_entry(Err(i)).text, i);
        EXPECT_TRUE(fresh) << "entries " << at->second << " and " << i << " share \"" << at->first << "\"";
    }
}

// A caller passing more or fewer arguments than the text has placeholders is refused,
// as is a module class of another kind than its entry's.
TEST(Errors, ArgumentsMatchThePlaceholders) {
    EXPECT_EQ(placeholder_count(Err::GateArity), 3u);
    // Only "{}" counts as a placeholder, so braces around digits stay literal text.
    EXPECT_EQ(placeholder_count(Err::TarvishCurveLine), 2u);  // "{2}" and "{3}" are text
    // Too few arguments are refused; too many are refused the same way.
    EXPECT_THROW(message(Err::GateArity, {"CNOT", 2}), std::logic_error);
    EXPECT_THROW(raise(Err::OracleNotUnitary, {1}), std::logic_error);
    // Naming a class other than the entry's kind is refused; the matching class is thrown as
    // asked.
    EXPECT_THROW(raise<ValueError>(Err::HostListIndex), std::logic_error);
    EXPECT_THROW(raise<IndexError>(Err::HostListIndex), IndexError);
    EXPECT_EQ(message(Err::TarvishCurveLine, {"7", "9"}), "The elliptic curve\uFF1Ay^{2}=x^{3}+7x+9");
    try {
        // error_ptr builds the exception without throwing it; rethrowing yields the class of its
        // kind.
        std::rethrow_exception(error_ptr(Err::TarvishNotInteger, {"a", "float"}));
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "a must be an integer, not float");
    }
}

TEST(Errors, OneWordingForAnUnallocatedQubit) {
    QVM vm;
    vm.init();
    const auto q = refs_of(vm.alloc_qubits(2));
    vm.alloc_cbits(1);
    // This machine's own qubit 5 and bit 3, never allocated.
    const QubitRef q5(vm.owner(), 5);
    const CBitRef c3(vm.owner(), 3);
    QProg far;
    far.append(make_gate(GateKind::H, {q5}));
    const std::string want = "qubit 5 is not allocated on this machine";
    // The unallocated qubit gets the same wording whether it is measured, used inside the program,
    // passed to init_state (which adds its prefix) or written out by program_text.
    EXPECT_EQ(thrown<ValueError>([&] { vm.prob_run(QProg{}, {q5}); }), want);
    EXPECT_EQ(thrown<ValueError>([&] { vm.prob_run(far, {q[0]}); }), want);
    EXPECT_EQ(thrown<ValueError>([&] { vm.init_state({1, 0}, {q5}); }), "init_state: " + want);
    EXPECT_EQ(thrown<ValueError>([&] { program_text(far.ops(), 2, 1); }), want);
    QProg bit;
    bit.append(make_measure(q[0], c3));
    EXPECT_EQ(thrown<ValueError>([&] { program_text(bit.ops(), 2, 1); }), "classical bit c3 is not allocated on this machine");
    EXPECT_EQ(thrown<ValueError>([&] { vm.run_shots(QProg{}, {c3}, 1); }), "classical bit c3 is not allocated on this machine");
}

TEST(Errors, HostTextsAsTheHostsVersionWordsThem) {
    using velqor::Err;
    EXPECT_EQ(velqor::message(Err::HostIntegerModuloByZero), "integer modulo by zero");
    // The host version is global state that selects the wording of host texts.
    velqor::set_host_version(0x030A07F0);  // 3.10.7: % by zero worded as // by zero
    EXPECT_EQ(velqor::message(Err::HostIntegerModuloByZero), "integer division or modulo by zero");
    velqor::set_host_version(0x030B0000);
    EXPECT_EQ(velqor::message(Err::HostIntegerModuloByZero), "integer modulo by zero");
    // Set back to 0 so the version does not carry over into later tests.
    velqor::set_host_version(0);
}

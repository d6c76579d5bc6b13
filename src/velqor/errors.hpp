// The SDK's error messages in one table: each entry names the exception class and
// a text with "{}" placeholders, filled in order by the arguments of raise()/message().
#pragma once
#include <string>
#include <type_traits>
#include <vector>

#include "common.hpp"

namespace velqor {

enum class Err {
    // circuits and gates
    NegativeAddress,
    QubitTwiceInGate,
    ControlOfGateClash,
    ControlIsTarget,
    MeasureNoInverse,
    MeasureNoControl,
    NotOneQubitGate,
    NotTwoQubitGate,
    GateArity,
    GateParamCount,
    GateAngleNotFinite,
    OracleEmpty,
    OracleTooWide,
    OracleShape,
    OracleNotUnitary,
    OracleNotNumeric,
    OracleNotSquare,
    AdderWidths,
    AdderEmpty,
    ConstAdderAngles,
    ConstAdderMismatch,
    BindQubitTwice,
    BindNegative,
    BindTooLarge,
    BindBitsTooLarge,
    SwapLengths,
    MeasureAllLengths,
    OneQubitArgument,
    CircuitMeasure,
    CircuitMeasureInQProg,
    AppendType,
    // machines and runs
    NotInitialized,
    NotInitializedApiKey,
    NoCurrentMachine,
    CpuOnly,
    DestroyNotCpu,
    MachineType,
    NoComputeAddress,
    NegativeQubitCount,
    TooManyQubits,
    NegativeCbitCount,
    TooManyCbits,
    StateNegativeQubits,
    QubitNotAllocated,
    CbitNotAllocated,
    QubitListedTwice,
    OtherMachine,
    Released,
    InitState,
    InitStateTooWide,
    InitStateLength,
    InitStateNotNormalized,
    InitStateAmplitudeTooLarge,
    InitStateNot1D,
    ProbsNotTerminal,
    RepeatedMeasured,
    ShotsNegative,
    ShotsTooMany,
    TooManyCbitsListed,
    // engine
    StageDistance,
    ParallelThreshold,
    MinFusedQubits,
    EngineThreads,
    OptionFlagType,
    PhaseCount,
    SampledQubit,
    SampleKeyMasks,
    // memory
    StateTooLarge,
    BytesTooLarge,
    AllocFailed,
    ProbTableTooLarge,
    ProbTableTooLargeAbout,
    SampleTableTooLarge,
    OutOfMemory,
    HandlesTooLarge,
    // Pauli operators
    PauliExpectedLetter,
    PauliNoIndex,
    PauliIndexTooLarge,
    PauliQubitTwice,
    PauliDictKey,
    // argument conversion
    NotRealComplex,
    AngleText,
    NotRealType,
    AngleTooLarge,
    AngleNotFinite,
    NumberNotFinite,
    NumberTooLarge,
    NumberText,
    NumberType,
    IntegerType,
    IntegerRange,
    SeedRange,
    TextType,
    TextEmpty,
    TaskNameType,
    AddressListType,
    LineLength,
    ExpectedQubit,
    ExpectedQubitList,
    ExpectedCbit,
    MixedMachines,
    ListedOtherMachine,
    RealComplex,
    RealDtype,
    RealNot2D,
    RealNot1D,
    RealNone,
    // the host's own texts, for checks that stand in for the host's
    HostRelativeImport,
    HostCannotImport,
    HostTooManyPositional,
    HostUnexpectedKeyword,
    HostMultipleValues,
    HostMissingPositional,
    HostNameNotDefined,
    HostNotInteger,
    HostUnpackTooMany,
    HostUnpackTooFew,
    HostListIndex,
    HostTupleIndex,
    HostRangeStepZero,
    HostArgumentType,
    HostListIndexType,
    HostSequenceRepeat,
    Count_  // the number of entries
};

struct ErrorEntry {
    Err id;
    ErrorKind kind;
    const char* text;  // "{}" marks a placeholder
    bool fixed;        // fixed text: Python callers and tests match it; keep it byte-identical
};

// The entry of `e`.
const ErrorEntry& error_entry(Err e);

// One placeholder's text: integers in decimal, doubles as std::to_string, text as is.
struct ErrorArg {
    std::string text;
    ErrorArg(const std::string& s) : text(s) {}
    ErrorArg(const char* s) : text(s) {}
    template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
    ErrorArg(T v) : text(std::to_string(v)) {}
};

// The text of `e` with its placeholders filled.
std::string message(Err e, const std::vector<ErrorArg>& args = {});

// Throws the class of `e`'s kind (ValueError, IndexError, ... as in ErrorKind) with the
// filled text.
[[noreturn]] void raise(Err e, const std::vector<ErrorArg>& args = {});

}  // namespace velqor

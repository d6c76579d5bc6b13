// The messages of the SDK and of every algorithm module in one table: each entry names
// the exception class and a text with "{}" placeholders, filled in order by the
// arguments of raise()/message(). A few entries are printed lines or parts of other
// messages (text_only): message() gives them, raise() refuses them.
#pragma once
#include <cstddef>
#include <exception>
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
    OracleCopyWhat,
    PermutationMatrixWhat,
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
    CircuitStateKind,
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
    UnownedOperation,
    Released,
    InitState,
    StartStateCopyWhat,
    MachineCopyType,
    MachineStateDamaged,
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
    StateWhat,
    TwoStatesWhat,
    ProbabilitiesWhat,
    SamplingWhat,
    AllocFailed,
    BufferAllocFailed,
    ProbTableTooLarge,
    ProbTableTooLargeAbout,
    LikeliestWhat,
    CountsTableWhat,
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
    RealTooLarge,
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
    CallableType,
    DictType,
    TaskNameType,
    AddressListType,
    LineLength,
    ExpectedQubit,
    ExpectedQubitList,
    ExpectedCbit,
    MixedMachines,
    TheOperation,
    ListedOtherMachine,
    RealComplex,
    RealDtype,
    RealNot2D,
    RealNot1D,
    RealNone,
    ArrayCopyWhat,
    // the host's own texts, for checks that stand in for the host's
    HostRelativeImport,
    HostCannotImport,
    HostTooManyPositional,
    HostUnexpectedKeyword,
    HostUnexpectedKeywordSuggested,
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
    HostIndexOutOfBounds,
    HostListAssignmentIndex,
    HostNegativeDimensions,
    HostCannotReshape,
    HostMathDomain,
    HostFloatDivision,
    HostFloatDivisionByZero,
    HostIntegerModuloByZero,
    HostIntegerDivisionByZero,
    HostNanToInteger,
    HostInfinityToInteger,
    // texts shared by several modules
    TolNan,
    // ralvek: swap-test k-means
    RalvekRedraw,
    RalvekDataNot2D,
    RalvekBadK,
    RalvekFewSamples,
    RalvekNegativeTol,
    RalvekDataNotFinite,
    RalvekTooManyRedraws,
    RalvekTooManyPasses,
    RalvekOnlyCentres,
    RalvekDrawShape,
    RalvekSampleDistances,
    RalvekDistanceCount,
    // cadrel: constant adder and number theory
    CadrelNoInverse,
    CadrelTableLength,
    CadrelEgcdResult,
    CadrelAnglesTable,
    CadrelNotHex,
    CadrelNotInt64,
    CadrelModulusWidth,
    CadrelOneQubitRegister,
    CadrelAngleTableWhat,
    // tarvish, morrant: elliptic-curve points
    TarvishCurveLine,
    TarvishPointP,
    TarvishPointQ,
    TarvishDoubled,
    MorrantSum,
    TarvishOutcomeLine,
    TarvishInfinity,
    TarvishNotInteger,
    TarvishNotReal,
    TarvishPTooSmall,
    // nuvett: modular inverse oracle
    NuvettTableTooLarge,
    NuvettTableTooLargeBecause,
    NuvettTableWhat,
    // ombrel: kernel matrices
    OmbrelXShape,
    OmbrelYShape,
    OmbrelColumnsDiffer,
    OmbrelNotReal,
    OmbrelBatchSize,
    OmbrelNoQubit,
    OmbrelNoSampleX,
    OmbrelNoSampleY,
    OmbrelFeatureStatesWhat,
    OmbrelMatrixWhat,
    OmbrelRepairWhat,
    // belmund: restarted Krylov-subspace solver
    BelmundEmpty,
    BelmundNotSquare,
    BelmundBadCsr,
    BelmundNotFinite,
    BelmundSizeB,
    BelmundMaxdim,
    BelmundTol,
    BelmundNoConvergence,
    BelmundStalled,
    BelmundWorkSpaceWhat,
    // brindle: principal components
    BrindleKError,
    BrindleNotFinite,
    BrindleOverflow,
    BrindleStepNotFinite,
    BrindleStepShapes,
    BrindleZeroScatter,
    BrindleFourFeatures,
    BrindleWrapperMachine,
    BrindleNoDirection,
    BrindleScatterWhat,
    // morvex: association rules
    MorvexMinSupport,
    MorvexMinConf,
    MorvexOutOfFormat,
    MorvexUnknownShow,
    MorvexUnknownMode,
    MorvexNoRules,
    MorvexSeparatorInName,
    MorvexNegativeNumber,
    MorvexMarkedRange,
    MorvexNegativeIndex,
    MorvexWidthRange,
    MorvexSearchMissed,
    MorvexMissingItemset,
    MorvexTableWhat,
    MorvexSearchWhat,
    // ardeth: eigensolver and hardware-efficient circuit
    ArdethEmpty,
    ArdethNotSquare,
    ArdethNotFinite,
    ArdethNotSymmetric,
    ArdethTooLarge,
    ArdethParaNotFinite,
    ArdethParaCount,
    ArdethQubitNum,
    ArdethAllocated,
    ArdethParaListSize,
    ArdethOptimizerWhat,
    // hollin: perturbation minimizer
    HollinTooSmall,
    HollinEmptyBounds,
    HollinInvertedBounds,
    HollinBoundsDimension,
    HollinBoundsShape,
    HollinBoundsNan,
    HollinX0Shape,
    HollinX0NotFinite,
    HollinMaxiterEndless,
    HollinGainNotFinite,
    HollinObjectiveNotReal,
    HollinObjectiveNotFinite,
    HollinBoundsTableWhat,
    // wendry: XY mixers
    WendryNoDomains,
    // pellory: Dicke states
    PelloryDickeParameter,
    PelloryDickeNegativeK,
    PelloryNoQubit,
    PelloryClassicAboveK,
    PelloryUpperRegime,
    PelloryNegativeK,
    PelloryBinomialTooLarge,
    PelloryRatioByZero,
    PelloryTablesWhat,
    // castrel: approximate optimization
    CastrelBadLossType,
    CastrelBadOptimizeType,
    CastrelBadAlpha,
    CastrelBadTemperature,
    CastrelBadShots,
    CastrelBoundsShape,
    CastrelLayerNumber,
    CastrelStartLayer,
    CastrelStartLayerRange,
    CastrelInterpNeedsInit,
    CastrelInterpInitSize,
    CastrelOneElementInterp,
    CastrelInterpSize,
    CastrelLayerTooLarge,
    CastrelShotsTooMany,
    CastrelNegativeDimension,
    CastrelAngleTooLarge,
    CastrelNotFinite,
    CastrelCoefNotFinite,
    CastrelOnlyZ,
    CastrelProblemNotFinite,
    CastrelSolutionTooLong,
    CastrelBadProblem,
    CastrelSamplingWhat,
    CastrelEnergiesWhat,
    CastrelOutcomeTableWhat,
    CastrelLayerRoomWhat,
    // selwin: amplitude-amplification search
    SelwinMethodNotRecognized,
    SelwinIternumNotFinite,
    SelwinRepeatTooLarge,
    SelwinThresholdNotANumber,
    SelwinValueNotANumber,
    // hasket: quadratic binary functions
    HasketInputError,
    HasketSizeMismatch,
    HasketEmptyValueRegister,
    HasketNotFiniteWidth,
    HasketDegreeTooHigh,
    HasketTooManyVariables,
    HasketNotFinite,
    HasketNotAFloat,
    HasketStartNotFinite,
    HasketWrongLength,
    HasketHitsWhat,
    // comparator: comparator circuits
    ComparatorCircuitInput,
    ComparatorMethodNotRecognized,
    ComparatorDistributionNotRecognized,
    ComparatorNegativeInput,
    ComparatorEmptyState,
    ComparatorEmptyStates,
    ComparatorEmptyResult,
    ComparatorNanValue,
    ComparatorAncillaWidth,
    // dunmir: amplitude estimators
    DunmirRatio,
    DunmirRequireLowerEpsilon,
    DunmirLengthsDiffer,
    DunmirUnfinished,
    DunmirEpsilonPositive,
    DunmirEpsilonRange,
    DunmirEpsilonCounts,
    DunmirEpsilonTooSmall,
    DunmirAlphaCounts,
    DunmirFloatTooLarge,
    DunmirPowerTooLarge,
    Count_  // the number of entries

};

struct ErrorEntry {
    Err id;
    ErrorKind kind;
    const char* text;  // "{}" marks a placeholder
    bool fixed;        // fixed text: Python callers and tests match it; keep it byte-identical
    bool text_only = false;  // a printed line or a part of another message: never raised
};

// The entry of `e`.
const ErrorEntry& error_entry(Err e);

// v as Python's repr writes a float: the shortest digits that read back as v, in
// positional form for exponents -5 < e < 16 ("1.0", "0.0001", "-0.0") and as d.ddde+XX
// otherwise ("1e-05", "1e+16"); "inf", "-inf", "nan".
std::string float_repr(double v);

// One placeholder's text: integers in decimal, floating-point values as float_repr,
// text as is.
struct ErrorArg {
    std::string text;
    ErrorArg(const std::string& s) : text(s) {}
    ErrorArg(const char* s) : text(s) {}
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    ErrorArg(T v) : text(std::to_string(v)) {}
    template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    ErrorArg(T v) : text(float_repr(double(v))) {}
};

// The host's version, as the host writes it (0x030B0000 for 3.11), for the few host texts
// whose wording changed between versions; set by the SDK's module at import (0: the newest).
void set_host_version(unsigned long hex) noexcept;

// The number of "{}" placeholders of `e`'s text.
std::size_t placeholder_count(Err e);

// The text of `e` with its placeholders filled; std::logic_error when the number of
// arguments differs from the number of placeholders (a caller's fault).
std::string message(Err e, const std::vector<ErrorArg>& args = {});

// Throws the class of `e`'s kind (ValueError, IndexError, ... as in ErrorKind) with the
// filled text; std::logic_error for a text_only entry.
[[noreturn]] void raise(Err e, const std::vector<ErrorArg>& args = {});

// The error raise(e, args) throws, for a caller that throws it later.
std::exception_ptr error_ptr(Err e, const std::vector<ErrorArg>& args = {});

// std::logic_error unless `e` may be raised as an error of kind `k`.
void check_raised_as(Err e, ErrorKind k);

// Throws a module's own error class E (derived from one of the classes of common.hpp,
// so of the entry's kind), as raise(), e.g. raise<cadrel::NoInverse>(Err::CadrelNoInverse).
template <class E>
[[noreturn]] void raise(Err e, const std::vector<ErrorArg>& args = {}) {
    E error(message(e, args));
    check_raised_as(e, error.kind());
    throw error;
}

}  // namespace velqor

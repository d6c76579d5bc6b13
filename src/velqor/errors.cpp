/*
 * Maps each Err value to its message and to the exception Python sees. A constant table, indexed
 * by the enumerator's value, gives every Err a kind, a template whose `{}` marks are filled in
 * order, a fixed-wording flag, and a flag for text that is only printed or embedded in other
 * messages. message() checks the argument count and fills the marks. raise() builds the text,
 * refuses text-only entries and throws the class of the entry's kind; error_ptr() captures that
 * throw. set_host_version() lets one entry follow the host's older wording, and float_repr()
 * prints doubles in the host's layout for use as arguments.
 */
#include "errors.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace velqor {

namespace {
using K = ErrorKind;
// Goes into the fixed field of an entry, its fourth. text_only() passes its own flag through,
// marks the entry as text only, and fills the kind with Value; raise() refuses such entries
// whatever their kind.
constexpr bool kFixed = true;  // fixed text: Python callers and tests match it

// A printed line or a part of another message.
constexpr ErrorEntry text_only(Err id, const char* text, bool fixed) { return {id, K::Value, text, fixed, true}; }

// In the order of Err.
constexpr ErrorEntry kTable[] = {
    {Err::NegativeAddress, K::Value, "negative qubit address {}", false},
    {Err::QubitTwiceInGate, K::Value, "qubit {} appears twice in gate {}", false},
    {Err::ControlOfGateClash, K::Value, "control qubit {} of gate {} is also one of its targets or controls", false},
    {Err::ControlIsTarget, K::Value, "control qubit {} is also a target of gate {}", false},
    {Err::MeasureNoInverse, K::Value, "a measurement has no inverse", false},
    {Err::MeasureNoControl, K::Value, "a measurement cannot be controlled", false},
    {Err::NotOneQubitGate, K::Value, "not a one-qubit gate: {}", false},
    {Err::NotTwoQubitGate, K::Value, "not a two-qubit gate: {}", false},
    {Err::GateArity, K::Value, "gate {} acts on {} qubit(s), got {}", false},
    {Err::GateParamCount, K::Value, "gate {} takes {} angle(s), got {}", false},
    {Err::GateAngleNotFinite, K::Value, "gate {}: an angle must be a finite number, got {}", false},
    {Err::OracleEmpty, K::Value, "an oracle needs at least one qubit", false},
    {Err::OracleTooWide, K::Value, "an oracle acts on at most {} qubits, got {}", kFixed},
    {Err::OracleShape, K::Value, "oracle matrix must be {} x {} for {} qubits", false},
    {Err::OracleNotUnitary, K::Value, "oracle matrix is not unitary", kFixed},
    {Err::OracleNotNumeric, K::Value, "oracle matrix must be a numeric square array", false},
    {Err::OracleNotSquare, K::Value, "oracle matrix must be a square 2-D array", false},
    text_only(Err::OracleCopyWhat, "a copy of the {} x {} oracle matrix", false),
    text_only(Err::PermutationMatrixWhat, "the {} x {} matrix of a permutation oracle", false),
    {Err::AdderWidths, K::Value, "adder registers differ in width ({} and {})", false},
    {Err::AdderEmpty, K::Value, "adder registers must not be empty", false},
    {Err::ConstAdderAngles, K::Value, "constant adder: {} angles for {} qubits", false},
    {Err::ConstAdderMismatch, K::Value, "constant adder: angle {} does not match the constant", false},
    {Err::BindQubitTwice, K::Value, "bind_nonnegative_data: qubit {} is listed twice", false},
    {Err::BindNegative, K::Value, "bind_nonnegative_data: the value {} is negative", false},
    {Err::BindTooLarge, K::Value, "bind_nonnegative_data: {} does not fit in {} qubits", false},
    {Err::BindBitsTooLarge, K::Value, "bind_nonnegative_data: the value needs {} bits and does not fit in {} qubits",
     false},
    {Err::SwapLengths, K::Value, "SWAP: the two registers differ in length", false},
    {Err::MeasureAllLengths, K::Value, "measure_all: qubits and bits differ in number", false},
    {Err::OneQubitArgument, K::Value, "{} must be one qubit or a one-qubit list", false},
    {Err::CircuitMeasure, K::Type, "a circuit cannot hold a measurement", false},
    {Err::CircuitMeasureInQProg, K::Type, "a circuit cannot hold a measurement; append it to a QProg", false},
    {Err::AppendType, K::Type, "cannot append an object of type {}", false},
    {Err::CircuitStateKind, K::Value, "a circuit's saved state holds an operation of unknown kind {}", false},

    {Err::NotInitialized, K::Runtime, "the machine is not initialized; call init_qvm() first", false},
    {Err::NotInitializedApiKey, K::Runtime, "the machine is not initialized; call init_qvm(api_key) first", false},
    {Err::NoCurrentMachine, K::Value, "no current machine; call init_quantum_machine first", false},
    {Err::CpuOnly, K::Value, "only the CPU machine type is available", false},
    {Err::DestroyNotCpu, K::Type, "destroy_quantum_machine: machine must be a CPUQVM, got {}", kFixed},
    {Err::MachineType, K::Type, "expected a CPUQVM or Nimbrel machine, got {}", false},
    {Err::NoComputeAddress, K::Runtime, "no compute address set; call set_nimbrel_api(ip_compute) first", false},
    {Err::NegativeQubitCount, K::Value, "cannot allocate a negative number of qubits ({})", kFixed},
    {Err::TooManyQubits, K::Value, "cannot allocate {} more qubits (at most {} in all)", kFixed},
    {Err::NegativeCbitCount, K::Value, "cannot allocate a negative number of classical bits ({})", kFixed},
    {Err::TooManyCbits, K::Value, "cannot allocate {} more classical bits (at most {} in all)", kFixed},
    {Err::StateNegativeQubits, K::Value, "qubit count must not be negative", false},
    {Err::QubitNotAllocated, K::Value, "qubit {} is not allocated on this machine", false},
    {Err::CbitNotAllocated, K::Value, "classical bit c{} is not allocated on this machine", false},
    {Err::QubitListedTwice, K::Value, "qubit {} is listed twice", kFixed},
    {Err::OtherMachine, K::Value, "{} of the {} operation belongs to another machine (or to this one before finalize)",
     kFixed},
    {Err::UnownedOperation, K::Value, "the {} operation belongs to no machine (built from bare addresses, or saved in another process)",
     false},
    {Err::Released, K::Runtime, "{}{} was released by its machine (finalize)", kFixed},
    {Err::InitState, K::Value, "init_state: {}", false},
    text_only(Err::StartStateCopyWhat, "a copy of the start state of {} amplitudes", false),
    {Err::MachineCopyType, K::Type,
     "cannot copy this {} object: its machine is a {}, and a copy gets a CPUQVM of its own", false},
    {Err::MachineStateDamaged, K::Value, "this saved {} state is damaged", false},
    {Err::InitStateTooWide, K::Value, "init_state: too many qubits", false},
    {Err::InitStateLength, K::Value, "init_state: expected {} amplitudes for {} qubits, got {}", false},
    {Err::InitStateNotNormalized, K::Value, "init_state: the amplitudes are not normalized", false},
    {Err::InitStateAmplitudeTooLarge, K::Value, "init_state: an amplitude is too large for a float", false},
    {Err::InitStateNot1D, K::Value, "init_state: amplitudes must be a 1-D vector", false},
    {Err::ProbsNotTerminal, K::Value, "exact probabilities need every measurement at the end of its qubit's gates", false},
    {Err::RepeatedMeasured, K::Value, "a repeated run measures only in its tail, after every gate of its measured qubits", false},
    {Err::ShotsNegative, K::Value, "the number of shots must not be negative", false},
    {Err::ShotsTooMany, K::Value, "the number of shots must be at most 2**50 ({})", kFixed},
    {Err::TooManyCbitsListed, K::Value, "too many classical bits listed", false},

    {Err::StageDistance, K::Value, "stage distance must be a power of two", false},
    {Err::ParallelThreshold, K::Value, "parallel threshold must be at least 1", false},
    {Err::MinFusedQubits, K::Value, "min_fused_qubits must be between 0 and 64, got {}", false},
    {Err::EngineThreads, K::Value, "threads must be between 0 (the default) and {}, got {}", false},
    {Err::OptionFlagType, K::Type, "{} must be True or False, got {}", false},
    {Err::PhaseCount, K::Value, "phases: {} values for {} amplitudes", false},
    {Err::SampledQubit, K::Index, "sampled qubit {} is not one of the state's {} qubits", false},
    {Err::SampleKeyMasks, K::Value, "sampling: {} key masks for {} qubits", false},

    {Err::StateTooLarge, K::Memory, "a state of {} qubits needs {} bytes, more than this machine has", false},
    {Err::BytesTooLarge, K::Memory, "{} needs {} bytes, more than the {} bytes available", kFixed},
    text_only(Err::StateWhat, "a state of {} qubits", false),
    text_only(Err::TwoStatesWhat, "two states", false),
    text_only(Err::ProbabilitiesWhat, "the probabilities of {} qubits of a {}-qubit state", false),
    text_only(Err::SamplingWhat, "sampling {} measured qubits of a {}-qubit state", false),
    {Err::AllocFailed, K::Memory, "could not allocate {} bytes for a state of {} qubits", false},
    {Err::BufferAllocFailed, K::Memory, "could not allocate {} bytes for the working buffers of a run", false},
    {Err::ProbTableTooLarge, K::Memory, "a table of the probabilities of {} qubits needs {} bytes; list at most 30 qubits",
     false},
    {Err::ProbTableTooLargeAbout, K::Memory,
     "a table of the probabilities of {} qubits needs about {} bytes, more than the {} bytes available", false},
    text_only(Err::LikeliestWhat, "picking the {} likeliest values of {} qubits", false),
    text_only(Err::CountsTableWhat, "a table of {} counts keyed by {} bits", false),
    {Err::SampleTableTooLarge, K::Memory,
     "sampling {} measured qubits needs a table of {} bytes; measure at most 30 qubits", false},
    {Err::OutOfMemory, K::Memory, "out of memory: an allocation failed (std::bad_alloc)", false},
    {Err::HandlesTooLarge, K::Memory,
     "{} {} need {} bytes for their objects, more than the {} bytes allowed (an eighth of the {} bytes available)",
     false},

    {Err::PauliExpectedLetter, K::Value, "bad Pauli string '{}': expected X, Y or Z followed by a qubit index", false},
    {Err::PauliNoIndex, K::Value, "bad Pauli string '{}': a letter without a qubit index", false},
    {Err::PauliIndexTooLarge, K::Value, "bad Pauli string '{}': qubit index too large", false},
    {Err::PauliQubitTwice, K::Value, "bad Pauli string '{}': qubit {} twice", false},
    {Err::PauliDictKey, K::Type, "PauliOperator: the keys of a dict must be Pauli strings such as 'Z0 Z1', got {}",
     kFixed},

    {Err::NotRealComplex, K::Type, "{} must be a real number, got a complex number", false},
    {Err::AngleText, K::Type, "an angle must be a real number, got text", false},
    {Err::NotRealType, K::Type, "{} must be a real number, got {}", false},
    {Err::RealTooLarge, K::Value, "{} must be a finite real number; this number is too large for a float", kFixed},
    {Err::AngleNotFinite, K::Value, "an angle must be a finite real number, got {}", kFixed},
    {Err::NumberNotFinite, K::Value, "a weight or coefficient must be a finite number, got {}", kFixed},
    {Err::NumberTooLarge, K::Value,
     "a weight or coefficient must be a finite number; this number is too large for a float", kFixed},
    {Err::NumberText, K::Type, "expected a number, got text", false},
    {Err::NumberType, K::Type, "expected a number, got {}", false},
    {Err::IntegerType, K::Type, "{} must be an integer, got {}", false},
    {Err::IntegerRange, K::Value, "{} {} is out of range", kFixed},
    {Err::SeedRange, K::Value, "seed must be an integer from 0 to 2**64 - 1, got {}", false},
    {Err::TextType, K::Type, "{} must be a str, got {}", false},
    {Err::TextEmpty, K::Value, "{} must not be empty", false},
    {Err::CallableType, K::Type, "{} must be callable, got {}", false},
    {Err::DictType, K::Type, "{} must be a dict, got {}", false},
    {Err::TaskNameType, K::Type, "task_name must be a str, got {}", false},
    {Err::AddressListType, K::Type, "qubit addresses must be a list of integers, got {}", false},
    {Err::LineLength, K::Value, "line_length must be at least 1, got {}", false},
    {Err::ExpectedQubit, K::Type, "expected a qubit, got {}", false},
    {Err::ExpectedQubitList, K::Type, "expected a qubit or a list of qubits, got {}", false},
    {Err::ExpectedCbit, K::Type, "expected a classical bit, got {}", false},
    {Err::MixedMachines, K::Value, "{} belongs to another machine than the other qubits and bits used with it", false},
    text_only(Err::TheOperation, "the {} operation", false),
    {Err::ListedOtherMachine, K::Value, "{} belong to another machine (or to this one before finalize)", false},
    {Err::RealComplex, K::Value, "{} must be real, got complex values", false},
    {Err::RealDtype, K::Type, "{} must hold real numbers, got dtype {}", false},
    {Err::RealNot2D, K::Value, "{} must be a two-dimensional array, got {} dimensions", false},
    {Err::RealNot1D, K::Value, "{} must be a one-dimensional list of numbers", false},
    {Err::RealNone, K::Type, "{} must hold real numbers, got None", false},
    text_only(Err::ArrayCopyWhat, "a copy of {} ({} values)", false),

    {Err::HostRelativeImport, K::Import, "attempted relative import with no known parent package", kFixed},
    {Err::HostCannotImport, K::Import, "cannot import name '{}' from '{}' ({})", kFixed},
    {Err::HostTooManyPositional, K::Type, "{}() takes {} positional argument{} but {} {} given", kFixed},
    {Err::HostUnexpectedKeyword, K::Type, "{}() got an unexpected keyword argument '{}'", kFixed},
    {Err::HostUnexpectedKeywordSuggested, K::Type, "{}() got an unexpected keyword argument '{}'. Did you mean '{}'?",
     kFixed},
    {Err::HostMultipleValues, K::Type, "{}() got multiple values for argument '{}'", kFixed},
    {Err::HostMissingPositional, K::Type, "{}() missing {} required positional argument{}: {}", kFixed},
    {Err::HostNameNotDefined, K::Name, "name '{}' is not defined", kFixed},
    {Err::HostNotInteger, K::Type, "'{}' object cannot be interpreted as an integer", kFixed},
    {Err::HostUnpackTooMany, K::Value, "too many values to unpack (expected {})", kFixed},
    {Err::HostUnpackTooFew, K::Value, "not enough values to unpack (expected {}, got {})", kFixed},
    {Err::HostListIndex, K::Index, "list index out of range", kFixed},
    {Err::HostTupleIndex, K::Index, "tuple index out of range", kFixed},
    {Err::HostRangeStepZero, K::Value, "range() arg 3 must not be zero", kFixed},
    {Err::HostArgumentType, K::Type, "Argument '{}' has incorrect type (expected {}, got {})", kFixed},
    {Err::HostListIndexType, K::Type, "list indices must be integers or slices, not {}", kFixed},
    {Err::HostSequenceRepeat, K::Type, "can't multiply sequence by non-int of type '{}'", kFixed},
    {Err::HostIndexOutOfBounds, K::Index, "index {} is out of bounds for axis 0 with size {}", kFixed},
    {Err::HostListAssignmentIndex, K::Index, "list assignment index out of range", kFixed},
    {Err::HostNegativeDimensions, K::Value, "negative dimensions are not allowed", kFixed},
    {Err::HostCannotReshape, K::Value, "cannot reshape array of size {} into shape (1,{})", kFixed},
    {Err::HostMathDomain, K::Value, "math domain error", kFixed},
    {Err::HostFloatDivision, K::ZeroDivision, "float division", kFixed},
    {Err::HostFloatDivisionByZero, K::ZeroDivision, "float division by zero", kFixed},
    {Err::HostIntegerModuloByZero, K::ZeroDivision, "integer modulo by zero", kFixed},
    {Err::HostIntegerDivisionByZero, K::ZeroDivision, "integer division or modulo by zero", kFixed},
    {Err::HostNanToInteger, K::Value, "cannot convert float NaN to integer", kFixed},
    {Err::HostInfinityToInteger, K::Overflow, "cannot convert float infinity to integer", kFixed},

    {Err::TolNan, K::Value, "tol must be a number, got nan", false},

    text_only(Err::RalvekRedraw, "CALCULATE ERROR!RECALCULATE!", kFixed),
    {Err::RalvekDataNot2D, K::Value, "data must be a two-dimensional array", false},
    {Err::RalvekBadK, K::Value, "the number of clusters K must be at least 1, got {}", false},
    {Err::RalvekFewSamples, K::Value, "fit: {} samples cannot fill {} clusters", false},
    {Err::RalvekNegativeTol, K::Value, "tol must not be negative, got {}", false},
    {Err::RalvekDataNotFinite, K::Value, "data must hold finite numbers", false},
    {Err::RalvekTooManyRedraws, K::Runtime,
     "fit: some cluster stayed empty in {} passes in a row, with fresh random centres each time; the first "
     "two columns may not separate the samples into {} clusters", false},
    {Err::RalvekTooManyPasses, K::Runtime, "fit: the centres did not settle within {} passes (tol {})", false},
    {Err::RalvekOnlyCentres, K::Index, "there are only {} centres", false},
    {Err::RalvekDrawShape, K::Runtime, "the normal draw has the wrong shape", false},
    {Err::RalvekSampleDistances, K::Runtime, "expected distances for {} samples", false},
    {Err::RalvekDistanceCount, K::Value, "_point_centroid_distances returned {} distances for {} centres", false},

    {Err::CadrelNoInverse, K::Exception, "Waring: Modulo inverse is not exist.", kFixed},
    {Err::CadrelTableLength, K::Value, "the angle table has {} entries for {} qubits", false},
    {Err::CadrelEgcdResult, K::Type, "egcd must return three integers (g, x, y)", false},
    {Err::CadrelAnglesTable, K::Value, "getAngles must return a one-dimensional table", false},
    {Err::CadrelNotHex, K::Value, "not a hexadecimal integer: '{}'", false},
    {Err::CadrelNotInt64, K::Value, "the integer {} does not fit in 64 bits", false},
    {Err::CadrelModulusWidth, K::Value,
     "a register of {} qubits cannot hold every residue modulo N = {}: N must lie between 1 and 2**{}", false},
    {Err::CadrelOneQubitRegister, K::Value, "{} must hold exactly one qubit, the {}; it holds {}", false},
    text_only(Err::CadrelAngleTableWhat, "an angle table of n = {} entries", false),

    text_only(Err::TarvishCurveLine, "The elliptic curve\uFF1Ay^{2}=x^{3}+{}x+{}", kFixed),
    text_only(Err::TarvishPointP, "P=({},{})", kFixed),
    text_only(Err::TarvishPointQ, "Q=({},{})", kFixed),
    text_only(Err::TarvishDoubled, "2P=({},{})", kFixed),
    text_only(Err::MorrantSum, "P+Q=({},{})", kFixed),
    text_only(Err::TarvishOutcomeLine, "{} :{}", kFixed),
    text_only(Err::TarvishInfinity, "For this case, the infinity point is (0,0)", kFixed),
    {Err::TarvishNotInteger, K::Type, "{} must be an integer, not {}", false},
    {Err::TarvishNotReal, K::Type, "{} must be an integer or a float, not {}", false},
    {Err::TarvishPTooSmall, K::Value, "p must be at least 2: a register for p = 1 has no qubits", false},

    {Err::NuvettTableTooLarge, K::Memory, "the permutation table of 2^s entries does not fit in memory, s = {}", false},
    {Err::NuvettTableTooLargeBecause, K::Memory,
     "the permutation table of 2^s entries does not fit in memory, s = {}: {}", false},
    text_only(Err::NuvettTableWhat, "a table of 2^{} values and its oracle", false),

    {Err::OmbrelXShape, K::Value, "x_vec must be a 1D or 2D array", kFixed},
    {Err::OmbrelYShape, K::Value, "y_vec must be a 1D or 2D array", kFixed},
    {Err::OmbrelColumnsDiffer, K::Value,
     "x_vec and y_vec have incompatible dimensions.\n"
     "x_vec has {} dimensions, but y_vec has {}.", kFixed},
    {Err::OmbrelNotReal, K::Type, "{} must hold real numbers", false},
    {Err::OmbrelBatchSize, K::Value, "batch_size must be a positive integer", false},
    {Err::OmbrelNoQubit, K::Index, "the register has no qubit {}", false},
    {Err::OmbrelNoSampleX, K::Index, "weights_x has no element {}", false},
    {Err::OmbrelNoSampleY, K::Index, "weights_y has no element {}", false},
    text_only(Err::OmbrelFeatureStatesWhat, "the feature states", false),
    text_only(Err::OmbrelMatrixWhat, "the {} x {} kernel matrix with a batch of {} entries", false),
    text_only(Err::OmbrelRepairWhat, "the {} x {} kernel matrix and its eigen-decomposition", false),

    {Err::BelmundEmpty, K::Value, "A must not be empty", false},
    {Err::BelmundNotSquare, K::Value, "A must be a square matrix, got shape ({}, {})", false},
    {Err::BelmundBadCsr, K::Value, "A: malformed sparse structure", false},
    {Err::BelmundNotFinite, K::Value, "A and b must hold finite numbers", false},
    {Err::BelmundSizeB, K::Value, "b must hold as many values as A has rows: {}, got {}", false},
    {Err::BelmundMaxdim, K::Value, "maxdim must be at least 1, got {}", false},
    {Err::BelmundTol, K::Value, "iter_Kyrlov_subspace_pre must be a positive finite number, got {}", false},
    {Err::BelmundNoConvergence, K::Runtime,
     "no convergence: residual {} after {} restart cycles (the limit), target {} (|b| * "
     "iter_Kyrlov_subspace_pre)", false},
    {Err::BelmundStalled, K::Runtime,
     "the iteration stalled (the restart did not lower the residual): residual {} after {} restart cycles, "
     "target {} (|b| * iter_Kyrlov_subspace_pre)", false},
    text_only(Err::BelmundWorkSpaceWhat, "the solver's work space for maxdim = {} vectors of {} values", false),

    text_only(Err::BrindleKError, "The K Error!", kFixed),
    {Err::BrindleNotFinite, K::Value, "sample_A must hold finite numbers", false},
    {Err::BrindleOverflow, K::Value,
     "the scatter matrix of sample_A overflows the float range (entries beyond 1.8e308); scale sample_A "
     "down", false},
    {Err::BrindleStepNotFinite, K::Value, "_preprocessing must return finite numbers", false},
    {Err::BrindleStepShapes, K::Value,
     "_preprocessing must return the centred data (one column per feature) and a square scatter matrix", false},
    {Err::BrindleZeroScatter, K::Value,
     "the scatter matrix of sample_A is zero (all samples equal, a single sample or none): no principal "
     "direction can be estimated", false},
    {Err::BrindleFourFeatures, K::Value, "brindle handles data with two features; sample_A has four", false},
    {Err::BrindleWrapperMachine, K::Type, "the wrapper's machine must be a CPUQVM, got {}", false},
    {Err::BrindleNoDirection, K::Value,
     "no principal direction could be estimated: no sampled outcome has the flag bit set", false},
    text_only(Err::BrindleScatterWhat, "the centred data and scatter matrix of {} samples of {} features", false),

    {Err::MorvexMinSupport, K::Value, "min_support must be between 0 and 1", kFixed},
    {Err::MorvexMinConf, K::Value, "min_conf must be between 0 and 1", kFixed},
    {Err::MorvexOutOfFormat, K::Value,
     "The data in the file is out of format, please change the data and then try again!", kFixed},
    {Err::MorvexUnknownShow, K::Name,
     "Method is not recognized! Choose one method from 'Picture','TrevaneIR'.", kFixed},
    {Err::MorvexUnknownMode, K::Type, "No such mode! Choose one mode from 'CPU','Nimbrel'.", kFixed},
    {Err::MorvexNoRules, K::Value,
     "The data in the file could not mine any rules to satisfy\n"
     "the conditions of supporting greater than the min_support {}\n"
     "and confidence greater than the min_conf {}!\n"
     "You can change the data in the file or decrease the min_support and the min_conf,\n"
     "then try again!", kFixed},
    {Err::MorvexSeparatorInName, K::Value,
     "an item name must not contain ',' or '->', which separate the items of a rule key; item: {}", false},
    {Err::MorvexNegativeNumber, K::Value, "_get_number_circuit: number must be a non-negative integer", false},
    {Err::MorvexMarkedRange, K::Value,
     "the number of marked values must lie between 0 and 2**index_qubit_number", false},
    {Err::MorvexNegativeIndex, K::Value, "an outcome index must be a non-negative integer", false},
    {Err::MorvexWidthRange, K::Value, "register width out of range: {}", false},
    {Err::MorvexSearchMissed, K::Runtime,
     "the search did not find every transaction that holds an item (fitted step count too); item code {}: "
     "{} of {}", false},
    {Err::MorvexMissingItemset, K::Key, "itemset not in the table", false},
    text_only(Err::MorvexTableWhat, "a transaction table of {} rows of {} items", false),
    text_only(Err::MorvexSearchWhat, "a search of {} steps of {} gates on {} qubits", false),

    {Err::ArdethEmpty, K::Value, "matrix must not be empty", false},
    {Err::ArdethNotSquare, K::Value, "matrix must be square, got shape ({}, {})", false},
    {Err::ArdethNotFinite, K::Value, "matrix entries must be finite numbers", false},
    {Err::ArdethNotSymmetric, K::Value,
     "matrix must be symmetric: entries (i, j) and (j, i) differ at ({}, {}): {} != {}", false},
    {Err::ArdethTooLarge, K::Value, "matrix is too large for the eigensolver: {} x {}, at most {} x {}", false},
    {Err::ArdethParaNotFinite, K::Value, "para values must be finite numbers", false},
    {Err::ArdethParaCount, K::Value,
     "para must hold a multiple of {}, at least {}, values for a {} x {} matrix ({} qubit{}), got {}", false},
    {Err::ArdethQubitNum, K::Value, "qubit_num must be more than 1, got {}", false},
    {Err::ArdethAllocated, K::Value, "quantum_machine allocated {} qubits, not {}", false},
    {Err::ArdethParaListSize, K::Value, "para_list must hold 4 * qubit_num = {} values, got {}", false},
    text_only(Err::ArdethOptimizerWhat, "the optimizer's estimate of the inverse Hessian for {} angles", false),

    {Err::HollinTooSmall, K::Value, "Parameter is too small or is less than 0: {}", kFixed},
    text_only(Err::HollinEmptyBounds, "Warning: empty bounds are treated as no bounds.", kFixed),
    {Err::HollinInvertedBounds, K::Value, "One of the lower bounds is greater than an upper bound.", kFixed},
    {Err::HollinBoundsDimension, K::Index,
     "Dimension of ``bounds`` does not match the dimension of variable ``x``.", kFixed},
    {Err::HollinBoundsShape, K::Value, "bounds must be a sequence of (lower, upper) pairs", false},
    {Err::HollinBoundsNan, K::Value, "bounds must not hold NaN", false},
    {Err::HollinX0Shape, K::Value, "x0 must be a one-dimensional sequence of numbers", false},
    {Err::HollinX0NotFinite, K::Value,
     "x0 must hold finite numbers (an infinite one only where bounds clip it), got {}", false},
    {Err::HollinMaxiterEndless, K::Value, "maxiter must be a finite number unless tol is given, got {}", false},
    {Err::HollinGainNotFinite, K::Value, "{} must be a finite number, got {}", false},
    {Err::HollinObjectiveNotReal, K::Type, "func must return a real number, got {}", false},
    {Err::HollinObjectiveNotFinite, K::Value, "func must return a finite number, got {}", false},
    text_only(Err::HollinBoundsTableWhat, "a bounds table of {} rows", false),

    {Err::WendryNoDomains, K::Value, "domains: the number of domains must not be 0", false},

    {Err::PelloryDickeParameter, K::Value, "Invalid Dicke state parameter: k > n", kFixed},
    {Err::PelloryDickeNegativeK, K::Value, "Invalid Dicke state parameter: k must not be negative, got {}", false},
    {Err::PelloryNoQubit, K::Value, "Apply on at least one qubit.", kFixed},
    {Err::PelloryClassicAboveK, K::Value, "The given classic assumption should less than k.", kFixed},
    {Err::PelloryUpperRegime, K::Value, "Expect the upper regime is bigger.", kFixed},
    {Err::PelloryNegativeK, K::Value, "k must be a positive integer", false},
    {Err::PelloryBinomialTooLarge, K::Value, "binomial coefficient: too many qubits", false},
    {Err::PelloryRatioByZero, K::Value, "division by zero", false},
    text_only(Err::PelloryTablesWhat, "the binomial tables of {} of {} excitations over {} qubits", false),

    {Err::CastrelBadLossType, K::Value, "wrong loss types, only support default, CVaR, Gibbs", kFixed},
    {Err::CastrelBadOptimizeType, K::Value, "wrong optimize type, only support default, interp", kFixed},
    {Err::CastrelBadAlpha, K::Value, "CVaR method needs parameter alpha to be a number between 0~1", kFixed},
    {Err::CastrelBadTemperature, K::Value,
     "Gibbs free energy method needs parameter temperature to be a number between 0~1", kFixed},
    {Err::CastrelBadShots, K::Value, "Invalid shots number: {}", kFixed},
    {Err::CastrelBoundsShape, K::Value, "Shape of parameter bounds should be same with the layer", kFixed},
    {Err::CastrelLayerNumber, K::Value, "layer number must be a positive integer", kFixed},
    {Err::CastrelStartLayer, K::Value, "start layer number should be a positive integer", kFixed},
    {Err::CastrelStartLayerRange, K::Value,
     "start layer number should be a positive integer and less than final layer", kFixed},
    {Err::CastrelInterpNeedsInit, K::Value, "Interpolation method requires initial parameters.", kFixed},
    {Err::CastrelInterpInitSize, K::Value,
     "Interpolation method initial parameter size should less than final layer.", kFixed},
    text_only(Err::CastrelOneElementInterp, "warning of one-element interpolation", kFixed),
    {Err::CastrelInterpSize, K::Value, "parameter_interpolate needs an even number of angles, at least two", false},
    {Err::CastrelLayerTooLarge, K::Value,
     "layer number must be a positive integer of at most 2**31 - 1, got {}", false},
    {Err::CastrelShotsTooMany, K::Value, "shots must be at most 2**50 ({}), got {}", false},
    {Err::CastrelNegativeDimension, K::Value, "problem_dimension must not be negative", false},
    {Err::CastrelAngleTooLarge, K::Value, "an angle is too large for a float", false},
    {Err::CastrelNotFinite, K::Value, "{} must be finite numbers, got {}", false},
    {Err::CastrelCoefNotFinite, K::Value,
     "the cost operator has a coefficient that is not a finite number ({})", false},
    {Err::CastrelOnlyZ, K::Value,
     "only Pauli-Z operators can be used as cost operators; the term on qubit {} holds the letter {}", false},
    {Err::CastrelProblemNotFinite, K::Value, "the problem has a coefficient that is not a finite number: {}", false},
    {Err::CastrelSolutionTooLong, K::Index, "the solution has {} entries for a problem of {} variables", false},
    {Err::CastrelBadProblem, K::Type,
     "CASTREL: problem must be a SymPy expression, a PauliOperator or a list of (mapping, coefficient) "
     "pairs, got {}", false},
    text_only(Err::CastrelSamplingWhat, "sampling a {}-qubit state", false),
    text_only(Err::CastrelEnergiesWhat, "the energies of the {}-qubit outcomes", false),
    text_only(Err::CastrelOutcomeTableWhat, "a table of the probabilities of {} qubits", false),
    text_only(Err::CastrelLayerRoomWhat, "a run of layer number {} with problem_dimension {}", false),

    {Err::SelwinMethodNotRecognized, K::Name, "Method not recognized", kFixed},
    {Err::SelwinIternumNotFinite, K::Value, "iternum must be finite", false},
    {Err::SelwinRepeatTooLarge, K::Memory,
     "{}: {} repetitions of an operator of {} operations need about {} bytes with the copies a run makes, "
     "more than the {} bytes available", false},
    {Err::SelwinThresholdNotANumber, K::Value, "init_value must be a number, got {}", false},
    {Err::SelwinValueNotANumber, K::Value, "value_function returned {} for the key '{}', not a number", false},

    {Err::HasketInputError, K::Value, "Input error.", kFixed},
    {Err::HasketSizeMismatch, K::Value, "Quadratic size should be eqaul to linear size", kFixed},
    {Err::HasketEmptyValueRegister, K::Index, "the value register is empty", false},
    {Err::HasketNotFiniteWidth, K::Value, "the coefficients are too large to size the value register", false},
    {Err::HasketDegreeTooHigh, K::Value,
     "term {} has degree {} after reducing powers of binary variables; only terms of degree two or less "
     "are allowed", false},
    {Err::HasketTooManyVariables, K::Value, "exhaustive search supports at most {} variables, got {}", false},
    {Err::HasketNotFinite, K::Value, "coefficients must be finite numbers, got {}", false},
    {Err::HasketNotAFloat, K::Value, "coefficient {} cannot be read as a number: {}", false},
    {Err::HasketStartNotFinite, K::Value, "init_value must be a finite number, got {}", false},
    {Err::HasketWrongLength, K::Value, "var_array must hold {} value{} (one per variable), got {}", false},
    text_only(Err::HasketHitsWhat, "the lists of {} minimising assignments of {} variables", false),

    {Err::ComparatorCircuitInput, K::Type, "circuit_input must be a gate or a circuit, got {}", false},
    {Err::ComparatorMethodNotRecognized, K::Name, "method is not recognized", kFixed},
    {Err::ComparatorDistributionNotRecognized, K::Name, "Distribution is not recognized", kFixed},
    {Err::ComparatorNegativeInput, K::Value, "Negative input", kFixed},
    {Err::ComparatorEmptyState, K::Value, "the compared register q_state must hold at least one qubit", false},
    {Err::ComparatorEmptyStates, K::Value,
     "the registers q_state_1 and q_state_2 must hold at least one qubit each", false},
    {Err::ComparatorEmptyResult, K::Value, "q_cmp must hold at least one qubit", false},
    {Err::ComparatorNanValue, K::Value, "value must be a number, got nan", false},
    {Err::ComparatorAncillaWidth, K::Value, "q_anc_cmp must hold {} qubit{} (one per qubit of {}), got {}", false},

    {Err::DunmirRatio, K::Value, "ratio must be larger than 1", kFixed},
    {Err::DunmirRequireLowerEpsilon, K::Value, "Require lower epsilon", kFixed},
    {Err::DunmirLengthsDiffer, K::Value, "the length of res_index and target_state not equal", kFixed},
    text_only(Err::DunmirUnfinished, "\u672a\u5b8c\u6210", kFixed),
    {Err::DunmirEpsilonPositive, K::Value, "epsilon must be a positive number (0 divides by zero), got {}", false},
    {Err::DunmirEpsilonRange, K::Value, "epsilon must be larger than 0 and smaller than 1, got {}", false},
    {Err::DunmirEpsilonCounts, K::Value, "epsilon {} gives a run no finite whole number of rounds and shots", false},
    {Err::DunmirEpsilonTooSmall, K::Value,
     "epsilon {} is below 1e-15: a run would search powers past what a double counts exactly", false},
    {Err::DunmirAlphaCounts, K::Value, "alpha {} gives a run no finite whole number of rounds and shots", false},
    {Err::DunmirFloatTooLarge, K::Overflow, "cannot convert float {} to integer: it does not fit in 64 bits", false},
    {Err::DunmirPowerTooLarge, K::Overflow, "the power k = {} is too large: K = 4k + 2 does not fit in 64 bits", false},
};
// The count is the numeric value of Err::Count_. Adding an Err enumerator without a table entry,
// or an entry without an enumerator, stops the build here instead of shifting every later lookup.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == std::size_t(Err::Count_), "one entry per Err");
// Evaluated at compile time. Entry i must carry the Err whose value is i, so two entries written
// in swapped places fail the build. Without this, one error would silently get another's text and
// kind.
constexpr bool in_order() {
    // Walks every index below Count_. The size check above guarantees the table has that many
    // entries, so kTable[i] is always inside it.
    for (std::size_t i = 0; i < std::size_t(Err::Count_); ++i)
        if (kTable[i].id != Err(i)) return false;
    return true;
}
// Together with the size check, this lets error_entry() index the table by the enumerator's value
// with no search and no id comparison.
static_assert(in_order(), "the table follows the order of Err");
}  // namespace

// A direct index with no check at run time. e must be one of the enumerators below Err::Count_;
// the table's order is what makes kTable[e].id equal e.
const ErrorEntry& error_entry(Err e) { return kTable[std::size_t(e)]; }

namespace {

// The host's version as set_host_version() last stored it. 0 means none was set, and then every
// entry keeps its own text. It is atomic so a store on one thread and reads on others need no
// lock; relaxed order is enough because this single value is all that is read.
std::atomic<unsigned long> host_version{0};

// The entry whose text the host gives for `e`: before 3.11 its modulo by zero is worded as
// its division's.
Err as_the_host_words_it(Err e) {
    const unsigned long v = host_version.load(std::memory_order_relaxed);
    // Only the integer modulo entry is swapped, and only when a version is known and lies below
    // the 3.11 mark named above. Both entries have no placeholders and the same ZeroDivision kind,
    // so the swap changes the words and nothing else.
    if (e == Err::HostIntegerModuloByZero && v != 0 && v < 0x030B0000) return Err::HostIntegerDivisionByZero;
    return e;
}

}  // namespace

// A later call replaces the value, and 0 turns the rewording off again. Messages built before a
// call keep the wording they were built with.
void set_host_version(unsigned long hex) noexcept { host_version = hex; }

// Formats v as the host prints a float, for use in message arguments. NaN and infinities print by
// name. Any other value prints with the fewest digits that read back to v: plain when its decimal
// exponent is from -4 to 15, scientific outside that range.
std::string float_repr(double v) {
    // Every NaN, whatever its sign bit, prints as plain nan.
    if (std::isnan(v)) return "nan";
    // Handled before to_chars because the split below looks for an 'e' in the text, and non-finite
    // values print without one.
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Shortest round-trip digits, d[.ddd]e<exp>, rewritten in the host's layout.
    char buf[64];
    // With no precision given, to_chars in scientific form writes the fewest digits that parse
    // back to exactly v. For example, 1234.5 gives 1.2345e+03 and 2.0 gives 2e+00. Such text is
    // far shorter than 64 bytes.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // Copied into a std::string, which ends in a null, before atoi reads from it; to_chars writes
    // no terminator.
    const std::string s(buf, res.ptr);
    // A negative value, negative zero included (-0e+00), starts with '-'. The sign is kept apart
    // and put back in front of the rebuilt text, so -0.0 prints as -0.0.
    const bool neg = s[0] == '-';
    const std::size_t e = s.find('e');
    // The exponent follows the 'e' with its own sign, as in +03 or -05, and atoi reads either.
    const int exp = std::atoi(s.c_str() + e + 1);
    // Holds the mantissa's digits with the sign and the point removed: 1.2345e+03 gives 12345, and
    // 2e+00 gives 2.
    std::string digits;
    for (std::size_t i = neg ? 1 : 0; i < e; ++i)
        if (s[i] != '.') digits.push_back(s[i]);
    // For 1.2345e+03, exp 3 gives point 4, so four digits stand before the decimal point. A point
    // of zero or less means that many zeros after "0." before the digits.
    const int point = exp + 1;  // digits before the decimal point
    std::string r = neg ? "-" : "";
    // Plain notation covers exponents -4 through 15, scientific notation the rest. So 1e-04 prints
    // 0.0001 while 1e-05 prints 1e-05, and 1e15 prints 1000000000000000.0 while 1e16 prints 1e+16.
    if (point > -4 && point <= 16) {
        // Three plain layouts. Leading zeros: 1.5e-03 has point -2 and gives 0.0015. Point at or
        // past the last digit: the digits are padded with zeros and .0 is added, so 1.2e+03 gives
        // 1200.0 and 2e+00 gives 2.0. Point inside the digits: they are split there, giving
        // 1234.5.
        if (point <= 0)
            r += "0." + std::string(std::size_t(-point), '0') + digits;
        else if (point >= int(digits.size()))
            r += digits + std::string(std::size_t(point) - digits.size(), '0') + ".0";
        else
            r += digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
    } else {
        // Scientific form puts one digit before the point, and the rest after a point only when
        // there are more digits. So 1e+16 has no point, while 1.5e-07 keeps one.
        r += digits.substr(0, 1);
        if (digits.size() > 1) r += "." + digits.substr(1);
        r += exp < 0 ? "e-" : "e+";
        // Exponents below 10 are padded to two digits, giving 1e-05 rather than 1e-5. Longer
        // exponents such as 1e+300 pass as they are.
        if (std::abs(exp) < 10) r += "0";
        r += std::to_string(std::abs(exp));
    }
    return r;
}

// Counts the `{}` marks in e's own template, never in the entry the host may use instead. A brace
// pair with something inside is not a mark: the curve-line template holds {2} and {3} but takes
// two arguments.
std::size_t placeholder_count(Err e) {
    const std::string text = error_entry(e).text;
    std::size_t n = 0;
    // Each search starts at i + 2, past the whole match. For "{}{} was released..." the second
    // search starts at index 2 and finds the second mark, giving a count of 2.
    for (std::size_t i = text.find("{}"); i != std::string::npos; i = text.find("{}", i + 2)) ++n;
    return n;
}

// Fills the template's marks with the arguments' texts, in order. The words may come from the
// entry the host uses instead of e, while the count check uses e's own entry. This holds only
// while such a pair of entries has the same number of marks, as the two zero-division entries do
// (none).
std::string message(Err e, const std::vector<ErrorArg>& args) {
    const std::string text = error_entry(as_the_host_words_it(e)).text;
    // A wrong count throws std::logic_error, which is not an Error and carries no ErrorKind. Its
    // text names e's numeric value, the template, and both counts, to point at the calling site.
    if (placeholder_count(e) != args.size())
        throw std::logic_error("message " + std::to_string(int(e)) + " (\"" + text + "\") takes " +
                               std::to_string(placeholder_count(e)) + " argument(s), got " +
                               std::to_string(args.size()));
    std::string r;
    // next walks args and i walks the template. The count check above keeps next below args.size()
    // for every mark found.
    std::size_t next = 0, i = 0;
    while (i < text.size()) {
        // Only an exact `{}` is replaced; any other brace, as in {2}, is copied as it is. Argument
        // text is appended and never scanned again, so an argument that itself holds {} appears
        // literally.
        if (text.compare(i, 2, "{}") == 0) {
            r += args[next++].text;
            i += 2;
        } else {
            r += text[i++];
        }
    }
    return r;
}

// Builds the exception raise() would throw and returns it captured, for callers that store it or
// rethrow it later. raise() always throws, so for a well-formed call the handler always runs. A
// std::logic_error from a wrong argument count or a text-only entry is not an Error, so it is not
// caught here and passes out of this function.
std::exception_ptr error_ptr(Err e, const std::vector<ErrorArg>& args) {
    try {
        raise(e, args);
    } catch (const Error&) {
        // Taken inside the handler, so the captured object keeps its most derived class.
        // Rethrowing it later gives, for example, the ValueError itself and not just its Error
        // base.
        return std::current_exception();
    }
}

// Throws std::logic_error unless e names a raisable error of kind k. A text-only entry fails
// whatever k is, and so does an entry whose listed kind is not k.
void check_raised_as(Err e, ErrorKind k) {
    const ErrorEntry& entry = error_entry(e);
    if (entry.text_only || entry.kind != k)
        throw std::logic_error("message " + std::to_string(int(e)) + " (\"" + entry.text +
                               "\") is not an error of this class");
}

// Throws the error for e with its filled text. The text is built first, so a wrong argument count
// is reported before the text-only check. Then the entry's kind picks one of the classes from
// common.hpp, each both an Error and a standard exception.
void raise(Err e, const std::vector<ErrorArg>& args) {
    std::string text = message(e, args);
    // Called with the entry's own kind, so only the text-only test can fail here. Printed lines
    // and message parts are never thrown as errors.
    check_raised_as(e, error_entry(e).kind);
    // Each case throws the class bound to that kind, so the thrown object's kind() returns the
    // same kind the table lists for e.
    switch (error_entry(e).kind) {
        // ValueError also derives from std::invalid_argument, so plain C++ code can catch it as
        // that.
        case ErrorKind::Value: throw ValueError(text);
        case ErrorKind::Index: throw IndexError(text);
        case ErrorKind::Runtime: throw RuntimeError(text);
        // Memory entries become MemoryError, a std::runtime_error and not std::bad_alloc, so a
        // handler for std::bad_alloc does not catch them.
        case ErrorKind::Memory: throw MemoryError(text);
        case ErrorKind::Type: throw TypeError(text);
        case ErrorKind::ZeroDivision: throw ZeroDivisionError(text);
        case ErrorKind::Overflow: throw OverflowError(text);
        // KeyError and IndexError both derive from std::out_of_range, so a plain C++ catch of that
        // class takes both kinds.
        case ErrorKind::Key: throw KeyError(text);
        case ErrorKind::Name: throw NameError(text);
        case ErrorKind::Import: throw ImportError(text);
        case ErrorKind::Exception: throw Exception(text);
    }
    // Reached only for a kind value that matches none of the cases above, since each of those
    // cases throws.
    throw RuntimeError(text);
}

}  // namespace velqor

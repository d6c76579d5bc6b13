#include "errors.hpp"

namespace velqor {

namespace {
using K = ErrorKind;
constexpr bool kFixed = true;  // fixed text: Python callers and tests match it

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
    {Err::Released, K::Runtime, "{}{} was released by its machine (finalize)", kFixed},
    {Err::InitState, K::Value, "init_state: {}", false},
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
    {Err::AllocFailed, K::Memory, "could not allocate {} bytes for a state of {} qubits", false},
    {Err::ProbTableTooLarge, K::Memory, "a table of the probabilities of {} qubits needs {} bytes; list at most 30 qubits",
     false},
    {Err::ProbTableTooLargeAbout, K::Memory,
     "a table of the probabilities of {} qubits needs about {} bytes, more than the {} bytes available", false},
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
    {Err::AngleTooLarge, K::Value, "an angle must be a finite real number; this number is too large for a float", kFixed},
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
    {Err::TaskNameType, K::Type, "task_name must be a str, got {}", false},
    {Err::AddressListType, K::Type, "qubit addresses must be a list of integers, got {}", false},
    {Err::LineLength, K::Value, "line_length must be at least 1, got {}", false},
    {Err::ExpectedQubit, K::Type, "expected a qubit, got {}", false},
    {Err::ExpectedQubitList, K::Type, "expected a qubit or a list of qubits, got {}", false},
    {Err::ExpectedCbit, K::Type, "expected a classical bit, got {}", false},
    {Err::MixedMachines, K::Value, "{} belongs to another machine than the other qubits and bits used with it", false},
    {Err::ListedOtherMachine, K::Value, "{} belong to another machine (or to this one before finalize)", false},
    {Err::RealComplex, K::Value, "{} must be real, got complex values", false},
    {Err::RealDtype, K::Type, "{} must hold real numbers, got dtype {}", false},
    {Err::RealNot2D, K::Value, "{} must be a two-dimensional array, got {} dimensions", false},
    {Err::RealNot1D, K::Value, "{} must be a one-dimensional list of numbers", false},
    {Err::RealNone, K::Type, "{} must hold real numbers, got None", false},

    {Err::HostRelativeImport, K::Import, "attempted relative import with no known parent package", kFixed},
    {Err::HostCannotImport, K::Import, "cannot import name '{}' from '{}' ({})", kFixed},
    {Err::HostTooManyPositional, K::Type, "{}() takes {} positional argument{} but {} {} given", kFixed},
    {Err::HostUnexpectedKeyword, K::Type, "{}() got an unexpected keyword argument '{}'", kFixed},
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
};
static_assert(sizeof(kTable) / sizeof(kTable[0]) == std::size_t(Err::Count_), "one entry per Err");
constexpr bool in_order() {
    for (std::size_t i = 0; i < std::size_t(Err::Count_); ++i)
        if (kTable[i].id != Err(i)) return false;
    return true;
}
static_assert(in_order(), "the table follows the order of Err");
}  // namespace

const ErrorEntry& error_entry(Err e) { return kTable[std::size_t(e)]; }

std::string message(Err e, const std::vector<ErrorArg>& args) {
    const std::string text = error_entry(e).text;
    std::string r;
    std::size_t next = 0, i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "{}") == 0 && next < args.size()) {
            r += args[next++].text;
            i += 2;
        } else {
            r += text[i++];
        }
    }
    return r;
}

void raise(Err e, const std::vector<ErrorArg>& args) {
    std::string text = message(e, args);
    switch (error_entry(e).kind) {
        case ErrorKind::Value: throw ValueError(text);
        case ErrorKind::Index: throw IndexError(text);
        case ErrorKind::Runtime: throw RuntimeError(text);
        case ErrorKind::Memory: throw MemoryError(text);
        case ErrorKind::Type: throw TypeError(text);
        case ErrorKind::ZeroDivision: throw ZeroDivisionError(text);
        case ErrorKind::Overflow: throw OverflowError(text);
        case ErrorKind::Key: throw KeyError(text);
        case ErrorKind::Name: throw NameError(text);
        case ErrorKind::Import: throw ImportError(text);
        case ErrorKind::Exception: throw Exception(text);
    }
    throw RuntimeError(text);
}

}  // namespace velqor

// Dicke and W state circuits on a machine's qubits.
#pragma once
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "velqor/circuit.hpp"

namespace pellory {

using velqor::QCircuit;
using velqor::QubitRef;
using Qubits = std::vector<QubitRef>;

// Raised where Python raises ZeroDivisionError.
struct ZeroDivision : velqor::ZeroDivisionError {
    using velqor::ZeroDivisionError::ZeroDivisionError;
};

// ValueError (qubit listed twice) for a qubit the lists hold twice, taken together; the
// circuits below map states of distinct qubits and would silently act on fewer.
void check_distinct(const Qubits& q);
void check_distinct(const Qubits& a, const Qubits& b);

// RY(q2, ang) when q1 (and ctrl, when given) is 1.
QCircuit control_ry(QubitRef q1, QubitRef q2, double ang, std::optional<QubitRef> ctrl, bool compress);
// Partial swap of one excitation from q1 to q2 by the angle ang.
QCircuit rotation_swap(QubitRef q1, QubitRef q2, double ang, std::optional<QubitRef> ctrl, bool compress);
// W state over a chain of neighbours.
QCircuit linear_w_state(const Qubits& q, bool compress);

QCircuit movement_block(const Qubits& q, bool compress);
QCircuit smooth_block(const Qubits& q, bool compress);

QCircuit padded_to_one_hot(const Qubits& qb, bool reverse);
std::vector<double> generate_ry_angles(long long n, long long m, long long nl);
// `classic` holds the known weight when the caller gave an exact int.
QCircuit distribute_weight(const Qubits& qb1, const Qubits& qb2, long long n, long long m, long long k,
                           std::optional<long long> classic, bool compress);
QCircuit ladder_plus(const Qubits& qts, QubitRef qc);
QCircuit weight_reduction(const Qubits& qb1, const Qubits& qb2, long long k, std::optional<long long> classic);
// `classic_given` is the None test of the block; `classic` the exact-int value.
QCircuit weight_distribution_block(const Qubits& q, long long n, long long m, long long k, bool classic_given,
                                   std::optional<long long> classic, bool compress);

// Left size of a node of n qubits for weight k (nullopt: leaf).
std::optional<long long> cal_left(long long n, long long k);

struct TreeNode {
    long long start, end;
    std::optional<long long> left;
};
using Tree = std::vector<std::vector<TreeNode>>;
Tree grow_wbd_tree(long long n, long long k);

// The parameter checks of prepare_dicke_state, in its order: k > n, k < 0, no qubit.
void check_dicke_parameters(long long n, long long k);
QCircuit prepare_dicke_state(const Qubits& q, long long k, bool compress);

}  // namespace pellory

/*
 * Builds and checks the operations a circuit is made of: gate names and parameter counts,
 * constructors for gates, oracles, measurements and barriers, the matrices of one- and two-qubit
 * kinds, and the gate-level expansion of QFT and constant-adder blocks. Each constructor taking
 * refs first collects the refs' common owner and addresses, then hands the addresses to the
 * matching bare-address constructor, which does every shape and value check, and finally stamps
 * the owner on the result. Oracles given as dense matrices are checked for unitarity, exactly for
 * small ones and by random probes for large ones. The dagger flag is only recorded on an op;
 * matrix1, matrix2 and expand are where it takes effect.
 */
#include "op.hpp"
#include "errors.hpp"
#include "statevector.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_set>

namespace velqor {

namespace {
constexpr double kInvSqrt2 = 0.70710678118654752440;
const cplx I1(0.0, 1.0);

// Conjugate transpose of a row-major 2x2: the diagonal stays in place and the two off-diagonal
// entries swap places, each conjugated.
Mat2 adjoint(const Mat2& m) { return {std::conj(m[0]), std::conj(m[2]), std::conj(m[1]), std::conj(m[3])}; }

// Conjugate transpose of a row-major 4x4: entry (i, j) of the result is the conjugate of entry (j,
// i).
Mat4 adjoint(const Mat4& m) {
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i * 4 + j] = std::conj(m[j * 4 + i]);
    return r;
}
}  // namespace

// ADDER's name is "QADDER". A value outside the enum falls out of the switch and gets "?".
const char* gate_name(GateKind k) {
    switch (k) {
        case GateKind::I: return "I";
        case GateKind::H: return "H";
        case GateKind::X: return "X";
        case GateKind::Y: return "Y";
        case GateKind::Z: return "Z";
        case GateKind::S: return "S";
        case GateKind::T: return "T";
        case GateKind::RX: return "RX";
        case GateKind::RY: return "RY";
        case GateKind::RZ: return "RZ";
        case GateKind::U1: return "U1";
        case GateKind::U2: return "U2";
        case GateKind::U3: return "U3";
        case GateKind::CNOT: return "CNOT";
        case GateKind::CZ: return "CZ";
        case GateKind::CR: return "CR";
        case GateKind::SWAP: return "SWAP";
        case GateKind::ISWAP: return "ISWAP";
        case GateKind::TOFFOLI: return "TOFFOLI";
        case GateKind::ORACLE: return "ORACLE";
        case GateKind::QFT: return "QFT";
        case GateKind::ADDER: return "QADDER";
        case GateKind::ADDER_NC: return "QADDER_NC";
        case GateKind::BARRIER: return "BARRIER";
        case GateKind::MEASURE: return "MEASURE";
        case GateKind::CONST_ADDER: return "CONST_ADDER";
    }
    return "?";
}

// make_gate requires exactly this many params. ISWAP takes one angle, which matrix2 uses as the
// rotation of its middle block.
int gate_param_count(GateKind k) {
    switch (k) {
        case GateKind::RX: case GateKind::RY: case GateKind::RZ: case GateKind::U1:
        case GateKind::CR: case GateKind::ISWAP:
            return 1;
        case GateKind::U2: return 2;
        case GateKind::U3: return 3;
        default: return 0;
    }
}

// Same order as for_each_qubit: own qubits first, then controls.
std::vector<int> Op::all_qubits() const {
    std::vector<int> r = qubits;
    r.insert(r.end(), controls.begin(), controls.end());
    return r;
}

// One set holds both lists, so a control that repeats a target, or repeats another control, is
// reported as ControlOfGateClash. A repeat within the gate's own qubits is reported as
// QubitTwiceInGate.
void Op::validate() const {
    std::unordered_set<int> seen;
    for (int q : qubits)
        if (!seen.insert(q).second)
            raise(Err::QubitTwiceInGate, {q, gate_name(kind)});
    for (int q : controls)
        if (!seen.insert(q).second)
            raise(Err::ControlOfGateClash, {q, gate_name(kind)});
}

// Only the flag flips; inverting twice gives the original op back. matrix1 and matrix2 apply the
// adjoint, and expand reverses blocks.
Op Op::inverse() const {
    if (kind == GateKind::MEASURE) raise(Err::MeasureNoInverse);
    Op r = *this;
    r.dagger = !dagger;
    return r;
}

namespace {
// A barrier silently ignores controls. A control already present is skipped, so adding {3, 3}
// yields one control. A control that is one of the gate's own qubits is refused.
void push_controls(Op& op, const std::vector<int>& c) {
    if (op.kind == GateKind::MEASURE) raise(Err::MeasureNoControl);
    if (op.kind == GateKind::BARRIER) return;
    for (int q : c) {
        if (std::find(op.controls.begin(), op.controls.end(), q) != op.controls.end()) continue;  // already a control
        if (std::find(op.qubits.begin(), op.qubits.end(), q) != op.qubits.end())
            raise(Err::ControlIsTarget, {q, gate_name(op.kind)});
        op.controls.push_back(q);
    }
}

// The owner of the refs in [b, e) (Err::MixedMachines for two) and their addresses.
Owner owner_and_addresses(const QubitRef* b, const QubitRef* e, std::vector<int>& addr) {
    // CommonOwner gathers the refs' owners; per the contract above, a second distinct owner raises
    // MixedMachines.
    CommonOwner o;
    addr.reserve(std::size_t(e - b));
    for (; b != e; ++b) {
        o.add(*b);
        addr.push_back(b->address());
    }
    return o.owner();
}

// build(addresses of [b, e)), owned by their owner.
template <class Build>
Op built_on(const QubitRef* b, const QubitRef* e, Build&& build) {
    // The owner is resolved before build runs, so a mixed-owner list is refused before any arity
    // or parameter check.
    std::vector<int> addr;
    const Owner o = owner_and_addresses(b, e, addr);
    Op op = build(std::move(addr));
    op.owner = o;
    return op;
}

// An empty list returns early and leaves the op's owner untouched. All owner checks run before
// push_controls, so a refused call never changes the op's owner.
void add_ref_controls(Op& op, const QubitRef* b, const QubitRef* e) {
    if (op.kind == GateKind::MEASURE) raise(Err::MeasureNoControl);
    if (op.kind == GateKind::BARRIER || b == e) return;
    std::vector<int> addr;
    const Owner o = owner_and_addresses(b, e, addr);
    // An owned op must match the controls' owner. An unowned op touching qubits is refused. An
    // unowned op touching nothing adopts the controls' owner.
    if (op.owner.known()) {
        if (o != op.owner) raise(Err::MixedMachines, {message(Err::TheOperation, {gate_name(op.kind)})});
    } else if (op.touches()) {
        raise(Err::UnownedOperation, {gate_name(op.kind)});
    }
    push_controls(op, addr);
    op.owner = o;
}
}  // namespace

void Op::add_controls(const std::vector<QubitRef>& c) { add_ref_controls(*this, c.data(), c.data() + c.size()); }

void Op::add_controls(std::initializer_list<QubitRef> c) { add_ref_controls(*this, c.begin(), c.end()); }

// An unowned op accepts any addresses. An owned op takes none, and the message names the first one
// given.
void Op::add_controls(const std::vector<int>& c) {
    // Bare addresses never join a machine's operation: they would run as its qubits.
    if (owner.known() && !c.empty()) raise(Err::MixedMachines, {"qubit " + std::to_string(c[0])});
    push_controls(*this, c);
}

// Reads p[0], p[1] and p[2] without a size check; make_gate is what holds params to
// gate_param_count. With dagger, the adjoint is taken after the case is built; for example, S
// dagger becomes diag(1, -i).
Mat2 matrix1(GateKind k, const std::vector<double>& p, bool dagger) {
    Mat2 m{};
    switch (k) {
        case GateKind::I: m = {1, 0, 0, 1}; break;
        case GateKind::H: m = {kInvSqrt2, kInvSqrt2, kInvSqrt2, -kInvSqrt2}; break;
        case GateKind::X: m = {0, 1, 1, 0}; break;
        case GateKind::Y: m = {0, -I1, I1, 0}; break;
        case GateKind::Z: m = {1, 0, 0, -1}; break;
        case GateKind::S: m = {1, 0, 0, I1}; break;
        case GateKind::T: m = {1, 0, 0, std::polar(1.0, M_PI / 4)}; break;
        case GateKind::RX: {
            double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
            m = {c, -I1 * s, -I1 * s, c};
            break;
        }
        case GateKind::RY: {
            double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
            m = {c, -s, s, c};
            break;
        }
        // Phases -theta/2 and +theta/2 on |0> and |1>, so RZ differs from U1(theta) only by a
        // global phase.
        case GateKind::RZ: m = {std::polar(1.0, -p[0] / 2), 0, 0, std::polar(1.0, p[0] / 2)}; break;
        case GateKind::U1: m = {1, 0, 0, std::polar(1.0, p[0])}; break;
        case GateKind::U2: {
            double phi = p[0], lam = p[1];
            // e^(i(phi+lam)) as a product: phi + lam rounded would break unitarity for large angles
            m = {kInvSqrt2, -std::polar(kInvSqrt2, lam), std::polar(kInvSqrt2, phi),
                 std::polar(kInvSqrt2, phi) * std::polar(1.0, lam)};
            break;
        }
        case GateKind::U3: {
            double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2), phi = p[1], lam = p[2];
            // The last entry is a product of two polar values for the same reason as in U2.
            m = {c, -std::polar(s, lam), std::polar(s, phi), std::polar(c, phi) * std::polar(1.0, lam)};
            break;
        }
        default: raise(Err::NotOneQubitGate, {gate_name(k)});
    }
    return dagger ? adjoint(m) : m;
}

// Basis index = bit of qubits[0] + 2 * bit of qubits[1]. For CNOT, entries (1,3) and (3,1)
// exchange indices 1 and 3, the states where qubits[0] is 1, so qubits[0] is the control and
// qubits[1] the target. SWAP exchanges indices 1 and 2.
Mat4 matrix2(GateKind k, const std::vector<double>& p, bool dagger) {
    Mat4 m{};
    auto diag = [&m](cplx a, cplx b, cplx c, cplx d) { m[0] = a; m[5] = b; m[10] = c; m[15] = d; };
    switch (k) {
        case GateKind::CNOT: m[0] = 1; m[10] = 1; m[1 * 4 + 3] = 1; m[3 * 4 + 1] = 1; break;
        case GateKind::CZ: diag(1, 1, 1, -1); break;
        case GateKind::CR: diag(1, 1, 1, std::polar(1.0, p[0])); break;
        case GateKind::SWAP: m[0] = 1; m[15] = 1; m[1 * 4 + 2] = 1; m[2 * 4 + 1] = 1; break;
        // The middle block mixes |01> and |10> by the angle. With p[0] = pi, c is about 0 and s =
        // 1, so both off-diagonal entries become -i.
        case GateKind::ISWAP: {
            double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
            m[0] = 1; m[15] = 1;
            m[1 * 4 + 1] = c; m[2 * 4 + 2] = c;
            m[1 * 4 + 2] = -I1 * s; m[2 * 4 + 1] = -I1 * s;
            break;
        }
        default: raise(Err::NotTwoQubitGate, {gate_name(k)});
    }
    return dagger ? adjoint(m) : m;
}

namespace {
// Qubits a gate kind acts on; 0 for blocks of any width.
int gate_arity(GateKind k) {
    // Block kinds report 0, and make_gate then accepts any qubit count for them, including none.
    switch (k) {
        case GateKind::CNOT: case GateKind::CZ: case GateKind::CR: case GateKind::SWAP: case GateKind::ISWAP:
            return 2;
        case GateKind::TOFFOLI: return 3;
        case GateKind::ORACLE: case GateKind::QFT: case GateKind::ADDER: case GateKind::ADDER_NC:
        case GateKind::BARRIER: case GateKind::MEASURE: case GateKind::CONST_ADDER:
            return 0;
        default: return 1;
    }
}
}  // namespace

// Checks run in this order: arity, parameter count, negative addresses, non-finite angles, then
// duplicates. For example, CNOT on {2, 2} passes the arity check and fails in validate with
// QubitTwiceInGate.
Op make_gate(GateKind k, std::vector<int> qubits, std::vector<double> params) {
    const int arity = gate_arity(k);
    if (arity && int(qubits.size()) != arity)
        raise(Err::GateArity, {gate_name(k), arity, qubits.size()});
    if (int(params.size()) != gate_param_count(k))
        raise(Err::GateParamCount, {gate_name(k), gate_param_count(k), params.size()});
    for (int q : qubits)
        if (q < 0) raise(Err::NegativeAddress, {q});
    for (double p : params)
        if (!std::isfinite(p))
            raise(Err::GateAngleNotFinite, {gate_name(k), p});
    Op op;
    op.kind = k;
    op.qubits = std::move(qubits);
    op.params = std::move(params);
    op.validate();
    return op;
}

Op make_gate(GateKind k, const std::vector<QubitRef>& qubits, std::vector<double> params) {
    return built_on(qubits.data(), qubits.data() + qubits.size(),
                    [&](std::vector<int> addr) { return make_gate(k, std::move(addr), std::move(params)); });
}

Op make_gate(GateKind k, std::initializer_list<QubitRef> qubits, std::vector<double> params) {
    return built_on(qubits.begin(), qubits.end(),
                    [&](std::vector<int> addr) { return make_gate(k, std::move(addr), std::move(params)); });
}

// No validate call here, so a qubit may be listed twice. An empty list gives a barrier that
// touches nothing.
Op make_barrier(const std::vector<QubitRef>& qubits) {
    return built_on(qubits.data(), qubits.data() + qubits.size(), [](std::vector<int> addr) {
        Op op;
        op.kind = GateKind::BARRIER;
        op.qubits = std::move(addr);
        return op;
    });
}

namespace {

// Largest oracle checked by the full product U^dagger U; larger ones by probes.
constexpr std::size_t kExactUnitaryDim = 512;

// Full check |(U^dagger U)_ij - delta_ij| <= tol, by tiles of the upper triangle.
bool unitary_exact(const std::vector<cplx>& u, std::size_t dim, double tol) {
    // G = U^dagger U is Hermitian, so only tiles with j0 >= i0 are formed. Each tile holds g[i][j]
    // = sum over r of conj(u[r][i0+i]) * u[r][j0+j]. With dim 512 and B 64 there are 8 tile rows
    // and 36 tiles.
    constexpr std::size_t B = 64;
    std::vector<cplx> g(B * B);
    for (std::size_t i0 = 0; i0 < dim; i0 += B) {
        check_interrupt();
        const std::size_t bi = std::min(B, dim - i0);
        for (std::size_t j0 = i0; j0 < dim; j0 += B) {
            const std::size_t bj = std::min(B, dim - j0);
            std::fill(g.begin(), g.end(), cplx(0));
            for (std::size_t r = 0; r < dim; ++r) {
                const cplx* row = u.data() + r * dim;
                for (std::size_t i = 0; i < bi; ++i) {
                    const cplx a = std::conj(row[i0 + i]);
                    cplx* gi = g.data() + i * B;
                    const cplx* rj = row + j0;
                    for (std::size_t j = 0; j < bj; ++j) gi[j] += a * rj[j];
                }
            }
            for (std::size_t i = 0; i < bi; ++i)
                for (std::size_t j = 0; j < bj; ++j) {
                    const cplx want = (i0 + i == j0 + j) ? cplx(1) : cplx(0);
                    // Within a tile, g is indexed with stride B even when bj < B; only the first
                    // bj columns are filled and read.
                    if (!(std::abs(g[i * B + j] - want) <= tol)) return false;  // NaN fails too
                }
        }
    }
    return true;
}

// Checks of cost O(dim^2): every column has norm 1, and (U^dagger U - I) x is
// small for a few random unit vectors x (fixed seed, so a matrix is always judged
// the same). A matrix with an entry of U^dagger U off by clearly more than `tol`
// fails a probe with overwhelming probability.
bool unitary_probed(const std::vector<cplx>& u, std::size_t dim, double tol) {
    // Eight probes are stored interleaved (x[c*M + k]), so the innermost loops over k run along
    // contiguous memory. Normalised complex Gaussian vectors are uniformly random unit vectors.
    constexpr std::size_t M = 8;
    std::mt19937_64 gen(0x5eed1234abcdULL);
    std::normal_distribution<double> nd;
    std::vector<cplx> x(dim * M), y(dim * M, cplx(0)), z(dim * M, cplx(0));
    for (std::size_t k = 0; k < M; ++k) {
        double norm = 0;
        for (std::size_t c = 0; c < dim; ++c) {
            x[c * M + k] = cplx(nd(gen), nd(gen));
            norm += std::norm(x[c * M + k]);
        }
        const double s = 1.0 / std::sqrt(norm);
        for (std::size_t c = 0; c < dim; ++c) x[c * M + k] *= s;
    }
    std::vector<double> colnorm(dim, 0.0);
    for (std::size_t r = 0; r < dim; ++r) {  // y = U x
        if ((r & 63) == 0) check_interrupt();
        const cplx* row = u.data() + r * dim;
        cplx* yr = y.data() + r * M;
        for (std::size_t c = 0; c < dim; ++c) {
            const cplx a = row[c];
            colnorm[c] += std::norm(a);
            const cplx* xc = x.data() + c * M;
            for (std::size_t k = 0; k < M; ++k) yr[k] += a * xc[k];
        }
    }
    // Column norms are the diagonal of U^dagger U, so they are checked exactly, while the probes
    // cover the off-diagonal part.
    for (std::size_t c = 0; c < dim; ++c)
        if (!(std::abs(colnorm[c] - 1.0) <= tol)) return false;
    for (std::size_t r = 0; r < dim; ++r) {  // z = U^dagger y
        if ((r & 63) == 0) check_interrupt();
        const cplx* row = u.data() + r * dim;
        const cplx* yr = y.data() + r * M;
        for (std::size_t c = 0; c < dim; ++c) {
            const cplx a = std::conj(row[c]);
            cplx* zc = z.data() + c * M;
            for (std::size_t k = 0; k < M; ++k) zc[k] += a * yr[k];
        }
    }
    // For example, with dim 1024 the tolerance is 1e-8 * 1024 = 1.02e-5, and the limit is 1.02e-5
    // / 32, about 3.2e-7 per probe.
    const double limit = tol / std::sqrt(double(dim));
    for (std::size_t k = 0; k < M; ++k) {
        double err = 0;
        for (std::size_t c = 0; c < dim; ++c) err += std::norm(z[c * M + k] - x[c * M + k]);
        if (!(std::sqrt(err) <= limit)) return false;
    }
    return true;
}

}  // namespace

// s must be between 1 and kMaxOracleQubits (20). The matrix must have dim * dim entries, with dim
// = 2^s.
Op make_oracle(std::vector<int> qubits, std::vector<cplx> matrix) {
    const std::size_t s = qubits.size();
    if (s == 0) raise(Err::OracleEmpty);
    if (s > kMaxOracleQubits)
        raise(Err::OracleTooWide, {kMaxOracleQubits, s});
    const std::size_t dim = std::size_t(1) << s;
    if (matrix.size() != dim * dim)
        raise(Err::OracleShape, {dim, dim, s});
    // U^dagger U = I within tolerance.
    const double tol = 1e-8 * double(dim);
    // The exact check applies to dim <= 512, that is s <= 9; wider oracles use the O(dim^2)
    // probes.
    const bool ok = dim <= kExactUnitaryDim ? unitary_exact(matrix, dim, tol) : unitary_probed(matrix, dim, tol);
    if (!ok) raise(Err::OracleNotUnitary);
    Op op;
    op.kind = GateKind::ORACLE;
    op.qubits = std::move(qubits);
    // The matrix is moved into a shared const vector, so copies of the op share one matrix.
    op.data = std::make_shared<const std::vector<cplx>>(std::move(matrix));
    op.validate();
    return op;
}

// The s < 64 guard keeps the shift defined, and dim = 0 forces the shape error. The s <= 20 limit
// of dense oracles does not apply here.
Op make_permutation_oracle(std::vector<int> qubits, std::vector<std::uint64_t> perm) {
    const std::size_t s = qubits.size();
    if (s == 0) raise(Err::OracleEmpty);
    const std::size_t dim = s < 64 ? std::size_t(1) << s : 0;
    if (s >= 64 || perm.size() != dim) raise(Err::OracleShape, {dim, dim, s});
    std::vector<bool> hit(dim, false);
    // Each of the dim entries must be below dim and unseen, which makes perm a bijection. For s =
    // 2, {1,0,3,2} passes, while {0,0,2,3} fails at x = 1.
    for (std::size_t x = 0; x < dim; ++x) {
        if ((x & 0xffff) == 0) check_interrupt();
        if (perm[x] >= dim || hit[perm[x]]) raise(Err::OracleNotUnitary);
        hit[perm[x]] = true;
    }
    Op op;
    op.kind = GateKind::ORACLE;
    op.qubits = std::move(qubits);
    op.perm = std::make_shared<const std::vector<std::uint64_t>>(std::move(perm));
    op.validate();
    return op;
}

Op make_oracle(const std::vector<QubitRef>& qubits, std::vector<cplx> matrix) {
    return built_on(qubits.data(), qubits.data() + qubits.size(),
                    [&](std::vector<int> addr) { return make_oracle(std::move(addr), std::move(matrix)); });
}

Op make_permutation_oracle(const std::vector<QubitRef>& qubits, std::vector<std::uint64_t> perm) {
    return built_on(qubits.data(), qubits.data() + qubits.size(), [&](std::vector<int> addr) {
        return make_permutation_oracle(std::move(addr), std::move(perm));
    });
}

// A dense oracle returns a copy of its matrix, and an op with neither table gets an empty vector.
// For a permutation, column x has its 1 in row perm[x], so the matrix maps e_x to e_perm[x]. The
// size check counts 16 bytes per entry.
std::vector<cplx> oracle_matrix(const Op& op) {
    if (op.data) return *op.data;
    if (!op.perm) return {};
    const std::size_t dim = op.perm->size();
    bytes_checked(16.0 * double(dim) * double(dim), message(Err::PermutationMatrixWhat, {dim, dim}));
    std::vector<cplx> m(dim * dim, 0.0);
    for (std::size_t x = 0; x < dim; ++x) m[(*op.perm)[x] * dim + x] = 1.0;
    return m;
}

// Unowned and unvalidated: only the qubit and the bit index are set.
Op make_measure(int q, int c) {
    Op op;
    op.kind = GateKind::MEASURE;
    op.qubits = {q};
    op.cbit = c;
    return op;
}

// The qubit and the bit must share one owner, which the op takes.
Op make_measure(QubitRef q, CBitRef c) {
    CommonOwner o;
    o.add(q);
    o.add(c);
    Op op = make_measure(q.address(), c.address());
    op.owner = o.owner();
    return op;
}

std::vector<Op> expand(const Op& op) {
    // Uses std::vector::at, so fewer params than qubits throws std::out_of_range. Each RZ is built
    // unowned; its controls and owner are overwritten below along with those of the QFT gates.
    if (op.kind == GateKind::CONST_ADDER) {
        // QFT, one RZ per qubit, inverse QFT.
        Op f;
        f.kind = GateKind::QFT;
        f.qubits = op.qubits;
        std::vector<Op> g = expand(f);
        for (std::size_t i = 0; i < op.qubits.size(); ++i)
            g.push_back(make_gate(GateKind::RZ, {op.qubits[i]}, {op.params.at(i)}));
        f.dagger = true;
        const std::vector<Op> back = expand(f);
        g.insert(g.end(), back.begin(), back.end());
        // The inverse reverses the sequence and flips each gate's dagger, which also undoes the
        // inverse QFT's own flags.
        if (op.dagger) {
            std::reverse(g.begin(), g.end());
            for (auto& x : g) x.dagger = !x.dagger;
        }
        for (auto& x : g) {
            x.controls = op.controls;
            x.owner = op.owner;
        }
        return g;
    }
    // ADDER, ADDER_NC, ORACLE and all other kinds come back as a single unchanged op.
    if (op.kind != GateKind::QFT) return {op};
    // Gate-level Fourier transform (positive sign, no bit reversal in the result).
    const auto& q = op.qubits;
    const int m = int(q.size());
    std::vector<Op> g;
    // For m = 3 the sequence is H q2, CR(pi/2) q1,q2, CR(pi/4) q0,q2, H q1, CR(pi/2) q0,q1, H q0,
    // then SWAP q0,q2. That is m + m(m-1)/2 + floor(m/2) = 7 gates.
    for (int j = m - 1; j >= 0; --j) {
        g.push_back(make_gate(GateKind::H, {q[j]}));
        for (int k = j - 1; k >= 0; --k)
            g.push_back(make_gate(GateKind::CR, {q[k], q[j]}, {M_PI / double(index_t(1) << (j - k))}));
    }
    for (int i = 0; i < m / 2; ++i) g.push_back(make_gate(GateKind::SWAP, {q[i], q[m - 1 - i]}));
    if (op.dagger) {
        std::reverse(g.begin(), g.end());
        for (auto& x : g) x.dagger = !x.dagger;
    }
    // The block's controls replace those of every gate, so a controlled block becomes a run of
    // equally controlled gates, all with the block's owner.
    for (auto& x : g) {
        x.controls = op.controls;
        x.owner = op.owner;
    }
    return g;
}

}  // namespace velqor

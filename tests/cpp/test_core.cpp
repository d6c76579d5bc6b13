// Engine core: the k-qubit kernel against dense matrices, gate matrices, compact
// mapping, machine runs and Pauli algebra.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include "velqor/blocks.hpp"
#include "velqor/circuit.hpp"
#include "velqor/machine.hpp"
#include "velqor/pauli.hpp"
#include "velqor/statevector.hpp"
#include "reference.hpp"

using namespace velqor;

namespace {

// The imaginary unit, used in the hand-written matrices.
const cplx I1(0, 1);
using ref::CVec;

// Each call seeds its own generator, so the same seed always gives the same state.
CVec random_state(int n, unsigned seed) {
    std::mt19937 gen(seed);
    return ::random_state(n, gen);
}

CVec random_matrix(int dim, unsigned seed) {
    std::mt19937 gen(seed);
    return ref::random_matrix(dim, gen);
}

using ref::full_matrix;
using ref::matvec;

// v must hold 2^n amplitudes.
StateVector load(const CVec& v, int n) {
    StateVector sv(n);
    std::copy(v.begin(), v.end(), sv.data());
    return sv;
}

void expect_state(const StateVector& sv, const CVec& want, double tol = 1e-12) {
    ASSERT_EQ(sv.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(sv.data()[i].real(), want[i].real(), tol) << "amplitude " << i;
        EXPECT_NEAR(sv.data()[i].imag(), want[i].imag(), tol) << "amplitude " << i;
    }
}

// Bit q is set for every listed qubit q.
index_t mask_of(const std::vector<int>& qs) {
    index_t m = 0;
    for (int q : qs) m |= index_t(1) << q;
    return m;
}

using ref::vec;


}  // namespace

// --- kernels against dense matrices --------------------------------------------

TEST(Kernels, DenseKQubit) {
    const int n = 5;
    // An 8 x 8 matrix of random entries that is not unitary. The kernel therefore has to apply a
    // general linear map, not lean on unitarity.
    const CVec m = random_matrix(8, 9);
    for (const auto& ctrl : std::vector<std::vector<int>>{{}, {1}}) {
        // The targets are out of order, so target j is index bit j of the matrix, whatever the
        // qubit's position.
        const std::vector<int> t = {4, 0, 2};
        const CVec v = random_state(n, 21);
        StateVector a = load(v, n);
        a.apply_matrixk(t, m, mask_of(ctrl));
        expect_state(a, matvec(full_matrix(n, t, m, ctrl), v));
    }
}

// --- gate matrices -----------------------------------------------------------------

TEST(Gates, HandMatrices) {
    // c and s are the cosine and sine of the half angle, as they appear in RX, RY, U3 and ISWAP.
    const double a = 0.73, c = std::cos(a / 2), s = std::sin(a / 2);
    auto near = [](const CVec& x, const CVec& y) {
        ASSERT_EQ(x.size(), y.size());
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(std::abs(x[i] - y[i]), 0.0, 1e-14) << i;
    };
    const double h = 1 / std::sqrt(2.0);
    near(vec(matrix1(GateKind::H, {}, false)), {h, h, h, -h});
    near(vec(matrix1(GateKind::RX, {a}, false)), {c, -I1 * s, -I1 * s, c});
    near(vec(matrix1(GateKind::RY, {a}, false)), {c, -s, s, c});
    near(vec(matrix1(GateKind::RZ, {a}, false)), {std::exp(-I1 * a / 2.0), 0, 0, std::exp(I1 * a / 2.0)});
    near(vec(matrix1(GateKind::U1, {a}, false)), {1, 0, 0, std::exp(I1 * a)});
    near(vec(matrix1(GateKind::U1, {a}, true)), {1, 0, 0, std::exp(-I1 * a)});
    near(vec(matrix1(GateKind::S, {}, true)), {1, 0, 0, -I1});
    // With theta = a, phi = 0.2 and lambda = -0.5, the bottom-right entry is e^{i(phi+lambda)}·c =
    // e^{-0.3i}·c.
    near(vec(matrix1(GateKind::U3, {a, 0.2, -0.5}, false)),
         {c, -std::exp(-0.5 * I1) * s, std::exp(0.2 * I1) * s, std::exp(-0.3 * I1) * c});
    // Two-qubit basis index: bit 0 = qubits[0].
    near(vec(matrix2(GateKind::CNOT, {}, false)), {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0});
    // CR puts its phase on |11> only.
    near(vec(matrix2(GateKind::CR, {a}, false)), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, std::exp(I1 * a)});
    near(vec(matrix2(GateKind::ISWAP, {a}, false)),
         {1, 0, 0, 0, 0, c, -I1 * s, 0, 0, -I1 * s, c, 0, 0, 0, 0, 1});
    // The dagger of ISWAP must equal ISWAP at the negated angle.
    near(vec(matrix2(GateKind::ISWAP, {a}, true)), vec(matrix2(GateKind::ISWAP, {-a}, false)));
}

// apply(Op) of every plain gate kind, with controls and dagger, against the gate's matrix.
TEST(Gates, ApplyMatchesMatrix) {
    // The cases use only qubits 0 to 2, so qubits 3 and 4 are free to serve as controls.
    const int n = 5;
    struct Case {
        GateKind k;
        std::vector<int> q;
        std::vector<double> p;
    };
    const std::vector<Case> cases = {
        {GateKind::H, {2}, {}},           {GateKind::X, {0}, {}},         {GateKind::Y, {1}, {}},
        {GateKind::Z, {2}, {}},           {GateKind::S, {1}, {}},         {GateKind::T, {0}, {}},
        {GateKind::RX, {1}, {0.4}},       {GateKind::RY, {2}, {-1.3}},    {GateKind::RZ, {0}, {2.2}},
        {GateKind::U1, {1}, {0.9}},       {GateKind::U2, {2}, {0.1, 0.7}}, {GateKind::U3, {0}, {1.0, -0.3, 0.8}},
        {GateKind::CNOT, {2, 0}, {}},     {GateKind::CZ, {0, 1}, {}},     {GateKind::CR, {1, 2}, {-0.6}},
        {GateKind::SWAP, {0, 2}, {}},     {GateKind::ISWAP, {2, 1}, {1.1}}, {GateKind::TOFFOLI, {2, 0, 1}, {}},
    };
    for (const auto& cs : cases)
        for (bool dag : {false, true})
            for (const auto& ctrl : std::vector<std::vector<int>>{{}, {3}, {4, 3}}) {
                Op op = make_gate(cs.k, cs.q, cs.p);
                op.dagger = dag;
                op.add_controls(ctrl);
                CVec m;
                std::vector<int> t = cs.q;
                std::vector<int> c = ctrl;
                // The reference matrix is built by hand. One-qubit kinds use matrix1 and two-qubit
                // kinds use matrix2, while TOFFOLI is an X on its last qubit with the first two
                // added to the controls.
                if (cs.q.size() == 1) {
                    m = vec(matrix1(cs.k, cs.p, dag));
                } else if (cs.k == GateKind::TOFFOLI) {
                    // NOT on the last qubit, the first two as controls
                    t = {cs.q[2]};
                    c.insert(c.end(), {cs.q[0], cs.q[1]});
                    m = {0, 1, 1, 0};
                } else {
                    m = vec(matrix2(cs.k, cs.p, dag));
                }
                // The seed depends only on the kind, so the dagger and control variants of one
                // kind start from the same state.
                const CVec v = random_state(n, 100 + int(cs.k));
                StateVector sv = load(v, n);
                sv.apply(op);
                SCOPED_TRACE(std::string(gate_name(cs.k)) + (dag ? " dagger" : "") + " controls " +
                             std::to_string(ctrl.size()));
                expect_state(sv, matvec(full_matrix(n, t, m, c), v));
            }
}

TEST(Gates, ValidationRefusesRepeatedQubits) {
    EXPECT_THROW(make_gate(GateKind::CNOT, {1, 1}), ValueError);
    EXPECT_THROW(make_gate(GateKind::TOFFOLI, {0, 2, 2}), ValueError);
    // RX without an angle and CNOT with one qubit are refused, and so is a negative address.
    EXPECT_THROW(make_gate(GateKind::RX, {0}), ValueError);          // missing angle
    EXPECT_THROW(make_gate(GateKind::CNOT, {0}), ValueError);        // missing target
    EXPECT_THROW(make_gate(GateKind::H, {-1}), ValueError);
    Op x = make_gate(GateKind::X, {0});
    // A control cannot also be a qubit of the operation.
    EXPECT_THROW(x.add_controls({0}), ValueError);
    x.add_controls({1});
    x.add_controls({1, 2});  // an existing control is not added twice
    EXPECT_EQ(x.controls, (std::vector<int>{1, 2}));
    // A measurement cannot be inverted.
    EXPECT_THROW(make_measure(0, 0).inverse(), ValueError);
}

TEST(Circuit, DaggerControlAndSelfAppend) {
    QCircuit c;
    c.append(make_gate(GateKind::H, {0}));
    c.append(make_gate(GateKind::RX, {1}, {0.5}));
    // Appending a circuit to itself doubles it, from 2 to 4 operations, with the copy placed after
    // the original.
    c.append(c);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c.ops()[3].kind, GateKind::RX);
    // The dagger reverses the order and sets the dagger flag on each copy. The original's
    // operations keep their flags.
    const QCircuit d = c.dagger();
    EXPECT_EQ(d.ops()[0].kind, GateKind::RX);
    EXPECT_TRUE(d.ops()[0].dagger);
    EXPECT_FALSE(c.ops()[3].dagger);
    // control returns controlled copies and leaves c without controls.
    const QCircuit k = c.control({2, 3});
    for (const auto& op : k.ops()) EXPECT_EQ(op.controls, (std::vector<int>{2, 3}));
    EXPECT_TRUE(c.ops()[0].controls.empty());
    // Qubit 1 is already used by the RX, so it cannot control the circuit.
    EXPECT_THROW(c.control({1}), ValueError);
}

// --- state operations -------------------------------------------------------------

TEST(State, MarginalProbabilitiesAndProjections) {
    // Ten qubits: more than one block of the key tables, listed next to each other,
    // apart, and out of order.
    const int n = 10;
    const CVec v = random_state(n, 4);
    const std::vector<std::vector<int>> lists = {{2, 0}, {3, 4, 5}, {9, 1, 4}, {6}, {7, 8, 9}, {9, 8}, {0, 9, 3, 6}};
    for (const auto& qs : lists) {
        StateVector sv = load(v, n);
        std::vector<double> want(std::size_t(1) << qs.size(), 0.0);
        // Bit j of the key is qubit qs[j]. For qs = {2, 0} and i = 5, where bits 0 and 2 are set,
        // the key is 3.
        auto key_of = [&](index_t i) {
            index_t key = 0;
            for (std::size_t j = 0; j < qs.size(); ++j) key |= ((i >> qs[j]) & 1) << j;
            return key;
        };
        for (index_t i = 0; i < v.size(); ++i) want[key_of(i)] += std::norm(v[i]);
        const auto p = sv.probabilities(qs);
        ASSERT_EQ(p.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(p[k], want[k], 1e-14) << qs[0] << " key " << k;

        // Project onto the last key: every listed qubit set where the key says.
        const index_t key = want.size() - 1 - (want.size() > 2 ? 1 : 0);
        index_t value = 0;
        // Spreads the key bits onto the listed qubits' positions, giving the value that project
        // compares under the mask.
        for (std::size_t j = 0; j < qs.size(); ++j) value |= ((key >> j) & 1) << qs[j];
        // The kept amplitudes are expected to be divided by the square root of the probability
        // passed in.
        sv.project(mask_of(qs), value, p[key]);
        for (index_t i = 0; i < v.size(); ++i)
            EXPECT_NEAR(std::abs(sv.data()[i] - (key_of(i) == key ? v[i] / std::sqrt(want[key]) : 0.0)), 0.0, 1e-12)
                << qs[0] << " amplitude " << i;
    }
    StateVector sv = load(v, n);
    double p1 = 0;
    for (index_t i = 0; i < v.size(); ++i)
        if (i & 2) p1 += std::norm(v[i]);
    // collapse of qubit 1 to 1 must return that outcome's probability and renormalize the kept
    // half.
    EXPECT_NEAR(sv.collapse(1, 1), p1, 1e-14);
    for (index_t i = 0; i < v.size(); ++i)
        EXPECT_NEAR(std::abs(sv.data()[i] - ((i & 2) ? v[i] / std::sqrt(p1) : 0.0)), 0.0, 1e-12);
    // Index 1 has qubit 0 set and qubit 5 clear. After the earlier collapse, projecting with
    // probability 0 must zero every amplitude instead of dividing by zero.
    sv.project(mask_of({0, 5}), 1, 0.0);  // an outcome of probability 0 leaves no amplitude
    for (index_t i = 0; i < v.size(); ++i) EXPECT_EQ(sv.data()[i], cplx(0.0));
}

TEST(State, SizeChecks) {
    EXPECT_THROW(state_bytes_checked(-1), ValueError);
    // 3 qubits give 8 amplitudes of 16 bytes each, 128 bytes in all.
    EXPECT_EQ(state_bytes_checked(3), 16u * 8u);
    try {
        // 16 << 45 bytes is too much, and the message must name the exact byte count.
        state_bytes_checked(45);
        FAIL() << "no MemoryError";
    } catch (const MemoryError& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(std::size_t(16) << 45)), std::string::npos) << e.what();
    }
    // Past the engine's size the bytes are named exactly, as "2^k" when very large.
    for (const auto& [qubits, bytes] : std::vector<std::pair<int, std::string>>{
             {60, "18446744073709551616"}, {3000000, "2^3000004"}}) {
        try {
            state_bytes_checked(qubits);
            FAIL() << "no MemoryError";
        } catch (const MemoryError& e) {
            EXPECT_NE(std::string(e.what()).find(" " + bytes + " bytes"), std::string::npos) << e.what();
        }
    }
}

TEST(State, KeptBufferIsTakenOverOrFreedForRoom) {
    { StateVector sv(16); }  // its 1 MiB buffer is kept for the next state of 16 qubits
    EXPECT_EQ(reusable_bytes(16), std::size_t(16) << 16);
    EXPECT_EQ(reusable_bytes(15), 0u);
    // a state that takes it over counts it as room; a request it cannot serve lets it go
    room_for(1e30, double(reusable_bytes(16)));
    EXPECT_EQ(reusable_bytes(16), std::size_t(16) << 16);
    room_for(1e30);
    EXPECT_EQ(reusable_bytes(16), 0u);
}

TEST(State, CgroupLimitsAreReadAtEveryLevel) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        double left;
    };
    // Worked cases. First, the parent's limit of 1000000 minus its 600000 use, where 50000 + 30000
    // of file cache counts as free, leaves 480000. Second, the v1 limit of 2000000 minus 500000
    // use, less the 100000 counted from total_inactive_file and total_active_file, leaves 1600000.
    // An unlimited limit or no cgroup files gives HUGE_VAL.
    const std::vector<Case> cases = {
        {"v2: the cgroup above the process's sets the limit; its file cache counts as free",
         {{"proc/self/cgroup", "0::/a/b\n"},
          {"proc/self/mountinfo", "30 20 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n"},
          {"sys/fs/cgroup/a/b/memory.max", "max\n"},
          {"sys/fs/cgroup/a/b/memory.current", "100\n"},
          {"sys/fs/cgroup/a/memory.max", "1000000\n"},
          {"sys/fs/cgroup/a/memory.current", "600000\n"},
          {"sys/fs/cgroup/a/memory.stat", "anon 520000\nactive_file 50000\ninactive_file 30000\n"}},
         480000},
        {"v1 memory hierarchy mounted at the process's cgroup, beside a v2 mount without a memory controller",
         {{"proc/self/cgroup", "4:cpu,memory:/docker/x\n0::/docker/x\n"},
          {"proc/self/mountinfo",
           "36 32 0:33 /docker/x /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
           "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "2000000\n"},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", "500000\n"},
          {"sys/fs/cgroup/memory/memory.stat", "inactive_file 999\ntotal_inactive_file 100000\ntotal_active_file 0\n"},
          {"sys/fs/cgroup/unified/docker/x/cgroup.procs", "1\n"}},
         1600000},
        {"v1 without a limit",
         {{"proc/self/cgroup", "4:memory:/\n"},
          {"proc/self/mountinfo", "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", "500000\n"}},
         HUGE_VAL},
        {"no cgroup files", {}, HUGE_VAL},
    };
    // The fake root is under the temp directory and named with the process id. Each case gets its
    // own subdirectory, and cgroup_memory_left reads every file relative to it.
    const fs::path base = fs::temp_directory_path() / ("velqor_cgroups_" + std::to_string(::getpid()));
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const fs::path root = base / std::to_string(k);
        fs::create_directories(root);
        for (const auto& [file, text] : cases[k].files) {
            fs::create_directories((root / file).parent_path());
            std::ofstream(root / file) << text;
        }
        // The results are compared exactly, including the HUGE_VAL cases.
        EXPECT_EQ(cgroup_memory_left(root.string()), cases[k].left) << cases[k].what;
    }
    fs::remove_all(base);
}

// --- compact mapping ----------------------------------------------------------------

TEST(Mapping, SimulateUsesOnlyTouchedQubits) {
    // The program touches qubits 7, 1000000 and 42. The barrier's qubits 5, 6 and 500 must not get
    // state positions.
    std::vector<Op> ops = {make_gate(GateKind::H, {7}), make_gate(GateKind::CNOT, {7, 1000000})};
    Op cx = make_gate(GateKind::X, {42});
    cx.add_controls({7});
    ops.push_back(cx);
    Op barrier;
    barrier.kind = GateKind::BARRIER;
    barrier.qubits = {5, 6, 500};
    ops.push_back(barrier);
    std::map<int, int> local;
    StateVector sv = simulate(ops, {3}, local);
    EXPECT_EQ(sv.num_qubits(), 4);
    // The listed qubit 3 comes first. The touched qubits follow in ascending address order, not in
    // the order the program meets them.
    EXPECT_EQ(local, (std::map<int, int>{{3, 0}, {7, 1}, {42, 2}, {1000000, 3}}));
    // H, then CNOT, then the controlled X on 7 leave 7, 1000000 and 42 all 0 or all 1, each half
    // the time. Keys 0 and 7 therefore each get 0.5.
    const auto p = sv.probabilities({local[7], local[1000000], local[42], local[3]});
    EXPECT_NEAR(p[0], 0.5, 1e-12);
    EXPECT_NEAR(p[7], 0.5, 1e-12);
}

// A program on qubits 0, 1, ... runs as it stands, any other through local
// numbers: the two give the same state, identities, barriers and an adder block
// included, and a state of the size just freed starts from |0...0> again.
TEST(Mapping, OwnNumbersAndRenumberedProgramsAgree) {
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    for (int n : {4, 12}) {
        std::vector<Op> ops;
        for (int layer = 0; layer < 3; ++layer) {
            for (int q = 0; q < n; ++q) ops.push_back(make_gate(GateKind::RY, {q}, {ang(gen)}));
            for (int q = layer % 2; q + 1 < n; q += 2) ops.push_back(make_gate(GateKind::CNOT, {q, q + 1}));
            ops.push_back(make_gate(GateKind::I, {n - 1}));
            Op barrier;
            barrier.kind = GateKind::BARRIER;
            barrier.qubits = {0, n - 1};
            ops.push_back(barrier);
            const QCircuit add = make_adder({0}, {1}, 2, 3);
            ops.insert(ops.end(), add.ops().begin(), add.ops().end());
        }
        // Both renumberings keep the order of the addresses, so every qubit gets the same local
        // position as in the original program.
        std::vector<Op> moved = ops, far = ops;  // qubit q as 2q + 5, or 2^20 + q: the same local numbers
        for (auto& op : moved) {
            for (auto& q : op.qubits) q = 2 * q + 5;
            for (auto& q : op.controls) q = 2 * q + 5;
        }
        for (auto& op : far) {
            for (auto& q : op.qubits) q += 1 << 20;
            for (auto& q : op.controls) q += 1 << 20;
        }
        std::map<int, int> local;
        std::vector<cplx> first;
        // The second round runs on the buffer freed by the first. Exact equality with the first
        // round shows that the reused buffer starts from |0...0>.
        for (int round = 0; round < 2; ++round) {
            const StateVector own = simulate(ops, {}, local);
            if (first.empty()) first.assign(own.data(), own.data() + own.size());
            const StateVector far_off = simulate(far, {}, local);
            // The smallest address is the first key of the map, so local holds the mapping of the
            // latest run.
            EXPECT_EQ(local.begin()->first, 1 << 20);
            const StateVector renumbered = simulate(moved, {}, local);
            EXPECT_EQ(local.begin()->first, 5);
            ASSERT_EQ(own.num_qubits(), n);
            ASSERT_EQ(renumbered.num_qubits(), n);
            ASSERT_EQ(far_off.num_qubits(), n);
            for (index_t i = 0; i < own.size(); ++i) {
                ASSERT_EQ(own.data()[i], renumbered.data()[i]) << n << " " << i;
                ASSERT_EQ(own.data()[i], far_off.data()[i]) << n << " " << i;
                ASSERT_EQ(own.data()[i], first[i]) << n << " " << i;
            }
        }
    }
}

TEST(Mapping, MachineRunsWithManyIdleQubits) {
    QVM vm;
    vm.init();
    // Of 5000 allocated qubits only two are touched. Listing q[4999] first makes it key bit 0, so
    // the outcomes are keys 1 and 3.
    const auto q = refs_of(vm.alloc_qubits(5000));
    QProg p;
    p.append(make_gate(GateKind::X, {q[4999]}));
    p.append(make_gate(GateKind::H, {q[0]}));
    const auto probs = vm.prob_run(p, {q[4999], q[0]});
    ASSERT_EQ(probs.size(), 4u);
    EXPECT_NEAR(probs[1], 0.5, 1e-12);
    EXPECT_NEAR(probs[3], 0.5, 1e-12);
}

// --- machine -------------------------------------------------------------------------

// A start state over every qubit is the whole state, also on a buffer that held
// another run's amplitudes; over some of them, the other qubits start at 0.
TEST(Machine, StartStateOverAllOrSomeQubits) {
    QVM vm;
    vm.init();
    const auto all = refs_of(vm.alloc_qubits(12));
    std::mt19937_64 gen(9);
    std::normal_distribution<double> nd;
    for (int k : {12, 5}) {
        QProg spread;
        for (const auto& q : all) spread.append(make_gate(GateKind::H, {q}));
        // This run leaves nonzero amplitudes everywhere in the buffer that the next state may take
        // over.
        vm.prob_run(spread, {all[0]});  // its freed state is the next run's buffer
        std::vector<cplx> amps(std::size_t(1) << k);
        double norm = 0;
        for (auto& a : amps) norm += std::norm(a = cplx(nd(gen), nd(gen)));
        for (auto& a : amps) a /= std::sqrt(norm);
        std::vector<int> qs(k);
        for (int j = 0; j < k; ++j) qs[j] = 11 - 2 * j % 12;  // 11, 9, 7, ... in no sorted order
        // 7 and 12 share no factor, so (7j + 3) mod 12 places all 12 qubits, starting 3, 10, 5, 0,
        // and so on.
        if (k == 12)
            for (int j = 0; j < 12; ++j) qs[j] = (7 * j + 3) % 12;
        std::vector<QubitRef> listed;
        for (int a : qs) listed.push_back(all[a]);
        vm.init_state(amps, listed);
        const auto p = vm.prob_run(QProg(), all);
        std::vector<double> want(std::size_t(1) << 12, 0.0);
        for (std::size_t r = 0; r < amps.size(); ++r) {
            std::size_t i = 0;
            // Bit j of amplitude r lands on qubit qs[j]. Unlisted qubits stay at 0, which leaves
            // the other entries of want zero.
            for (int j = 0; j < k; ++j) i |= (r >> j & 1) << qs[j];
            want[i] = std::norm(amps[r]);
        }
        for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(p[i], want[i], 1e-14) << k << " " << i;
    }
}

TEST(Machine, ErrorsAndLifecycle) {
    QVM vm;
    // Allocation before init is a runtime error, while a negative count after init is a value
    // error.
    EXPECT_THROW(vm.alloc_qubits(1), RuntimeError);
    vm.init();
    EXPECT_THROW(vm.alloc_qubits(-1), ValueError);
    EXPECT_TRUE(vm.alloc_qubits(0).empty());
    auto q = vm.alloc_qubits(2);
    auto c = vm.alloc_cbits(1);
    EXPECT_EQ(q[1].address(), 1);
    const QubitRef q0 = q[0].ref(), q1 = q[1].ref();
    QProg p;
    p.append(make_gate(GateKind::H, {q0}));
    // A qubit listed twice is refused, and so is address 2, which has not been allocated.
    EXPECT_THROW(vm.prob_run(p, {q0, q1, q0}), ValueError);
    EXPECT_THROW(vm.prob_run(p, {QubitRef(vm.owner(), 2)}), ValueError);  // not allocated
    p.append(make_measure(q0, c[0].ref()));
    p.append(make_gate(GateKind::H, {q0}));
    EXPECT_THROW(vm.prob_run(p, {q0}), ValueError);  // gate after a measurement of its qubit
    // finalize turns the handles stale, and they stay stale after the next init, whose addresses
    // start again at 0.
    vm.finalize();
    EXPECT_FALSE(q[0].alive());
    EXPECT_THROW(q[0].address(), RuntimeError);
    EXPECT_THROW(q[0].ref(), RuntimeError);
    EXPECT_THROW(c[0].ref(), RuntimeError);
    vm.init();
    EXPECT_EQ(vm.alloc_qubits(1)[0].address(), 0);
    EXPECT_THROW(q[0].address(), RuntimeError);  // stale after re-init too
}

// A new machine that takes on an image holds what the imaged one held, on addresses of its
// own: the original's operations do not run on it, and neither changes the other.
TEST(Machine, ImageRestoredOnANewMachine) {
    QVM vm;
    vm.init();
    const auto q = refs_of(vm.alloc_qubits(3));
    vm.alloc_cbits(2);
    // Qubit 2 is set to 0.6|0> + 0.8i|1>, so its probability of 1 is 0.64.
    vm.init_state({cplx(0.6), cplx(0, 0.8)}, {q[2]});
    EngineOptions opt;
    opt.fusion = false;
    opt.threads = 2;
    vm.set_engine_options(opt);

    QVM twin;
    twin.restore(vm.image());
    EXPECT_TRUE(twin.ready());
    EXPECT_EQ(twin.allocated_qubits(), 3);
    EXPECT_EQ(twin.allocated_cbits(), 2);
    EXPECT_FALSE(twin.engine_options().fusion);
    EXPECT_EQ(twin.engine_options().threads, 2);
    // A handle built on the twin's state at address 2 is alive. The one made with released at
    // address 1 is not.
    const Qubit mine(twin.state(), 2), gone = Qubit::released(twin.state(), 1);
    EXPECT_TRUE(mine.alive());
    EXPECT_FALSE(gone.alive());
    QProg h;
    h.append(make_gate(GateKind::H, {mine.ref()}));
    QProg hv;
    hv.append(make_gate(GateKind::H, {q[2]}));
    // The same program on each machine's own qubit must give the same probabilities, because the
    // image carries the start state.
    EXPECT_EQ(twin.prob_run(h, {mine.ref()}), vm.prob_run(hv, {q[2]}));  // the same start state
    EXPECT_THROW(twin.prob_run(hv, {mine.ref()}), ValueError);          // the original's gate
    vm.finalize();
    // Finalizing the original leaves the twin's state untouched.
    EXPECT_NEAR(twin.prob_run(QProg(), {mine.ref()})[1], 0.64, 1e-15);

    QVM used;
    used.init();
    // restore only accepts a machine that has never been initialized.
    EXPECT_THROW(used.restore(vm.image()), std::logic_error);  // only a new machine
    // What the imaged machine could not hold is refused, as its own calls refuse it.
    MachineImage idle;
    idle.qubits = 1;  // allocated on a machine not ready
    EXPECT_THROW(QVM().restore(idle), RuntimeError);
    MachineImage bad = twin.image();
    bad.amps.push_back(0);
    EXPECT_THROW(QVM().restore(bad), ValueError);
    bad = twin.image();
    bad.options.threads = -1;
    EXPECT_THROW(QVM().restore(bad), ValueError);
}

TEST(Machine, SampledCountsAreSeededAndKeyedByBits) {
    QVM vm;
    vm.init();
    const auto q = refs_of(vm.alloc_qubits(2));
    const auto c = refs_of(vm.alloc_cbits(2));
    QProg p;
    p.append(make_gate(GateKind::X, {q[1]}));
    p.append(make_gate(GateKind::H, {q[0]}));
    // Measuring q[1] into c[0] first makes key bit 0 always set, so the keys are 1 and 3.
    p.append(make_measure(q[1], c[0]));  // qubit 1 (always 1) into bit 0
    p.append(make_measure(q[0], c[1]));
    // Reseeding with the same value must reproduce the counts exactly.
    seed_rng(99);
    const Counts a = vm.run_shots(p, c, 4000);
    seed_rng(99);
    EXPECT_EQ(vm.run_shots(p, c, 4000), a);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].first, 1u);  // bit 0 set, bit 1 clear
    EXPECT_EQ(a[1].first, 3u);
    EXPECT_EQ(a[0].second + a[1].second, 4000u);
    EXPECT_NEAR(double(a[0].second) / 4000, 0.5, 0.05);
    // With only c[1] listed, each key has a single bit.
    const Counts b = vm.run_shots(p, {c[1]}, 10);  // only bit 1 listed
    for (const auto& [k, n] : b) EXPECT_LE(k, 1u);
}

TEST(Machine, RepeatedStretchSamplesAsTheWrittenOutProgram) {
    QVM vm;
    vm.init();
    const auto q = refs_of(vm.alloc_qubits(3));
    const auto c = refs_of(vm.alloc_cbits(2));
    QProg head, tail;
    QCircuit body;
    head.append(make_gate(GateKind::H, {q[0]}));
    body.append(make_gate(GateKind::RY, {q[1]}, {0.3}));
    body.append(make_gate(GateKind::CNOT, {q[1], q[2]}));
    body.append(make_gate(GateKind::RX, {q[2]}, {0.7}));
    tail.append(make_measure(q[2], c[0]));
    tail.append(make_measure(q[0], c[1]));
    // Zero repetitions, one, several and 5000 repetitions must each sample exactly as the
    // written-out program does under the same seed.
    for (std::uint64_t reps : {0u, 1u, 3u, 5000u}) {
        QProg whole = head;
        for (std::uint64_t i = 0; i < reps; ++i) whole.append(body);
        whole.append(tail);
        seed_rng(5);
        const Counts a = vm.run_shots(whole, c, 3000);
        seed_rng(5);
        EXPECT_EQ(vm.run_shots_repeated(head, body, reps, tail, c, 3000), a) << reps;
    }
    QProg early;
    early.append(make_measure(q[0], c[0]));
    // A head that measures before the repeated body is refused.
    EXPECT_THROW(vm.run_shots_repeated(early, body, 2, tail, {c[0]}, 10), ValueError);
}

// --- owners --------------------------------------------------------------------------

namespace {

// Two machines with n qubits and n bits each.
struct TwoMachines {
    QVM a, b;
    std::vector<QubitRef> qa, qb;
    std::vector<CBitRef> ca, cb;
    explicit TwoMachines(int n) {
        a.init();
        b.init();
        qa = refs_of(a.alloc_qubits(n));
        qb = refs_of(b.alloc_qubits(n));
        ca = refs_of(a.alloc_cbits(n));
        cb = refs_of(b.alloc_cbits(n));
    }
};

// The message of the ValueError f throws; empty if it throws none.
template <class F>
std::string refusal(F f) {
    // Only ValueError is caught, so any other exception escapes and fails the test.
    try {
        f();
    } catch (const ValueError& e) {
        return e.what();
    }
    return "";
}

QProg prog_of(const Op& op) {
    QProg p;
    p.append(op);
    return p;
}

}  // namespace

// Every constructor refuses qubits (and a measurement's bit) of two owners, naming the
// first that differs, also where nothing would be built from them.
TEST(Owners, ConstructionRefusesMixedOwners) {
    TwoMachines m(4);
    const auto &a = m.qa, &b = m.qb;
    // A 4 x 4 identity with its ones at flat indexes 0, 5, 10 and 15.
    std::vector<cplx> id4(16, 0.0);
    for (int i = 0; i < 4; ++i) id4[5 * i] = 1.0;
    // Each label is the start of the expected message. Where a control's owner differs from the
    // operation's, the operation is named instead of a qubit.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"qubit 1", [&] { make_gate(GateKind::CNOT, {a[0], b[1]}); }},
        {"qubit 2", [&] { make_gate(GateKind::TOFFOLI, {a[0], a[1], b[2]}); }},
        {"qubit 2", [&] { make_gate(GateKind::TOFFOLI, std::vector<QubitRef>{a[0], a[1], b[2]}); }},
        {"qubit 1", [&] { make_barrier({a[0], b[1]}); }},
        {"the X operation", [&] { make_gate(GateKind::X, {a[0]}).add_controls({b[3]}); }},
        {"qubit 1", [&] { make_gate(GateKind::X, {a[0]}).add_controls({a[2], b[1]}); }},
        {"the QFT operation", [&] { make_qft_circuit({a[0], a[1]}).control({b[3]}); }},
        {"qubit 3", [&] { QCircuit().control({a[2], b[3]}); }},
        {"qubit 7", [&] { make_gate(GateKind::X, {a[0]}).add_controls(std::vector<int>{7}); }},
        {"qubit 6", [&] { make_qft_circuit({a[0], a[1]}).control(std::vector<int>{6}); }},
        {"qubit 1", [&] { make_oracle({a[0], b[1]}, id4); }},
        {"qubit 1", [&] { make_permutation_oracle({a[0], b[1]}, {0, 1, 2, 3}); }},
        {"qubit 2", [&] { make_qft_circuit({a[0], a[1], b[2]}); }},
        {"qubit 1", [&] { make_adder({a[0]}, {b[1]}, a[2], a[3]); }},
        {"qubit 3", [&] { make_adder({a[0]}, {a[1]}, a[2], b[3]); }},
        {"qubit 2", [&] { make_adder_ignore_carry({a[0]}, {a[1]}, b[2]); }},
        {"qubit 1", [&] { make_const_adder({a[0], b[1]}, {1}, {M_PI / 2, M_PI}); }},
        {"qubit 1", [&] { bind_nonnegative_data(0, {a[0], b[1]}); }},
        {"qubit 1", [&] { bind_nonnegative_bits({true}, {a[0], b[1]}); }},
        {"classical bit c2", [&] { make_measure(a[0], m.cb[2]); }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(refusal(cases[i].second),
                  cases[i].first + " belongs to another machine than the other qubits and bits used with it")
            << "case " << i;
    // One machine before and after finalize is two owners.
    m.a.finalize();
    m.a.init();
    const QubitRef now = m.a.alloc_qubits(2)[1].ref();
    EXPECT_THROW(make_gate(GateKind::CNOT, {a[0], now}), ValueError);
}

// Inverses, controlled copies, copies and the gate forms of blocks keep the owner.
TEST(Owners, DerivedOperationsKeepTheOwner) {
    TwoMachines m(5);
    const auto& a = m.qa;
    QCircuit c;
    c.append(make_gate(GateKind::RX, {a[0]}, {0.3}));
    c.append(make_qft_circuit({a[0], a[1], a[2]}));
    c.append(make_const_adder({a[0], a[1]}, {1}, {M_PI / 2, M_PI}));
    c.append(make_adder({a[0]}, {a[1]}, a[2], a[3]));
    c.append(make_permutation_oracle({a[1], a[2]}, {1, 2, 3, 0}));
    c.append(bind_nonnegative_data(3, {a[2], a[3]}));
    const QCircuit ctrl = c.control({a[4]});
    const std::vector<std::vector<Op>> forms = {c.ops(), c.dagger().ops(), ctrl.ops(), ctrl.dagger().gate_list(),
                                                c.gate_list()};
    // The adder, QFT, constant adder, oracle and data-binding blocks expand into more than ten
    // extra gates. The owner check below therefore covers the expanded gates too.
    EXPECT_GT(c.gate_list().size(), c.size() + 10);  // the blocks were expanded
    for (const auto& ops : forms)
        for (const auto& op : ops) EXPECT_TRUE(op.owner == m.a.owner()) << gate_name(op.kind);
    EXPECT_TRUE(make_measure(a[0], m.ca[0]).owner == m.a.owner());
    EXPECT_TRUE(make_gate(GateKind::CR, {a[0], a[1]}, {0.2}).inverse().owner == m.a.owner());
}

// A run refuses operations of another machine or of this one before finalize, and listed
// qubits or bits of another machine; an operation touching nothing runs anywhere.
TEST(Owners, MachinesRunOnlyTheirOwnOperations) {
    TwoMachines m(2);
    const QProg own = prog_of(make_gate(GateKind::X, {m.qa[0]}));
    const QProg foreign = prog_of(make_gate(GateKind::X, {m.qb[0]}));
    EXPECT_NEAR(m.a.prob_run(own, {m.qa[0]})[1], 1.0, 1e-12);
    // Foreign operations meet the same message from each kind of run call and from check_ops.
    const std::string other = "qubit 0 of the X operation belongs to another machine (or to this one before finalize)";
    EXPECT_EQ(refusal([&] { m.a.prob_run(foreign, {m.qa[0]}); }), other);
    EXPECT_EQ(refusal([&] { m.a.run_shots(foreign, {m.ca[0]}, 10); }), other);
    EXPECT_EQ(refusal([&] { m.a.run_shots_repeated(QProg(), foreign, 3, QProg(), {m.ca[0]}, 10); }), other);
    EXPECT_EQ(refusal([&] { m.a.directly_run(foreign); }), other);
    EXPECT_EQ(refusal([&] { m.a.check_ops(foreign.ops()); }), other);
    EXPECT_THROW(m.a.directly_run(prog_of(make_measure(m.qb[0], m.cb[0]))), ValueError);

    const std::string qubits = "the listed qubits belong to another machine (or to this one before finalize)";
    const std::string bits = "the listed classical bits belong to another machine (or to this one before finalize)";
    EXPECT_EQ(refusal([&] { m.a.prob_run(own, {m.qa[1], m.qb[0]}); }), qubits);
    EXPECT_EQ(refusal([&] { m.a.init_state({0.0, 1.0}, {m.qb[0]}); }), qubits);
    EXPECT_EQ(refusal([&] { m.a.run_shots(own, {m.cb[0]}, 10); }), bits);
    EXPECT_EQ(refusal([&] { m.a.run_shots_repeated(QProg(), own, 1, QProg(), {m.cb[0]}, 10); }), bits);

    // A barrier on no qubits belongs to no machine and runs on b.
    EXPECT_NEAR(m.b.prob_run(prog_of(make_barrier({})), {m.qb[0]})[0], 1.0, 1e-12);

    m.a.finalize();
    m.a.init();
    const auto again = refs_of(m.a.alloc_qubits(1));
    // Operations built before finalize are refused after re-init. Old qubit handles are refused
    // when listed.
    EXPECT_EQ(refusal([&] { m.a.prob_run(own, again); }), other);
    EXPECT_EQ(refusal([&] { m.a.prob_run(QProg(), {m.qa[0]}); }), qubits);
    EXPECT_NEAR(m.a.prob_run(prog_of(make_gate(GateKind::X, again)), again)[1], 1.0, 1e-12);

    // Operations built from bare addresses run on no machine, and take no owner's controls.
    const QProg unowned = prog_of(make_gate(GateKind::X, {0}));
    Op controlled = make_gate(GateKind::X, {1});
    EXPECT_THROW(m.b.prob_run(unowned, {m.qb[0]}), ValueError);
    EXPECT_THROW(controlled.add_controls({m.qb[0]}), ValueError);
}

// --- Pauli operators ---------------------------------------------------------------------

namespace {
using Mat = std::vector<cplx>;

// Entry (i·db + k, j·db + l) of the result is a[i,j]·b[k,l]. Both factors are square and
// row-major.
Mat kron(const Mat& a, int da, const Mat& b, int db) {
    Mat r(std::size_t(da * db) * (da * db));
    for (int i = 0; i < da; ++i)
        for (int j = 0; j < da; ++j)
            for (int k = 0; k < db; ++k)
                for (int l = 0; l < db; ++l) r[(i * db + k) * (da * db) + j * db + l] = a[i * da + j] * b[k * db + l];
    return r;
}

Mat letter(char c) {
    switch (c) {
        case 'X': return {0, 1, 1, 0};
        case 'Y': return {0, -I1, I1, 0};
        case 'Z': return {1, 0, 0, -1};
        default: return {1, 0, 0, 1};
    }
}

// Dense matrix over n qubits, qubit k = bit k.
Mat dense(const PauliOperator& op, int n) {
    // Factors are taken from qubit n-1 down to qubit 0, so qubit k ends up as index bit k. For n =
    // 2 and the term X0 the matrix is I ⊗ X.
    const int N = 1 << n;
    Mat r(std::size_t(N) * N, 0.0);
    for (const auto& [t, w] : op.terms()) {
        Mat m = {1};
        int d = 1;
        for (int k = n - 1; k >= 0; --k) {
            char c = 'I';
            for (const auto& f : t)
                if (f.first == k) c = f.second;
            m = kron(m, d, letter(c), 2);
            d *= 2;
        }
        for (std::size_t i = 0; i < r.size(); ++i) r[i] += w * m[i];
    }
    return r;
}

Mat matmul(const Mat& a, const Mat& b, int N) {
    Mat r(std::size_t(N) * N, 0.0);
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < N; ++k)
            for (int j = 0; j < N; ++j) r[i * N + j] += a[i * N + k] * b[k * N + j];
    return r;
}

void expect_mat(const Mat& a, const Mat& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(std::abs(a[i] - b[i]), 0.0, 1e-12) << i;
}
}  // namespace

TEST(Pauli, ProductsFollowPauliAlgebra) {
    const char* L = "XYZ";
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            // All nine single-letter products are checked, which covers the i and -i phases of the
            // mixed pairs.
            PauliOperator pa(std::string(1, L[a]) + "0", 1.0), pb(std::string(1, L[b]) + "0", 1.0);
            expect_mat(dense(pa * pb, 1), matmul(letter(L[a]), letter(L[b]), 2));
        }
    // a includes a constant term, and b has a term whose letters are written out of qubit order.
    PauliOperator a = PauliOperator("X0 Z2", 0.5) + PauliOperator("Y1", -1.5) + PauliOperator(cplx(0.25));
    PauliOperator b = PauliOperator("Z0 Y2", 2.0) + PauliOperator("X1 X0", 1.0);
    expect_mat(dense(a * b, 3), matmul(dense(a, 3), dense(b, 3), 8));
    expect_mat(dense(a - b, 3), [&] {
        Mat r = dense(a, 3), s = dense(b, 3);
        for (std::size_t i = 0; i < r.size(); ++i) r[i] -= s[i];
        return r;
    }());
}

TEST(Pauli, ZeroTermsKeptOrderAndRemap) {
    PauliOperator a = PauliOperator("Z5", 1.0) + PauliOperator("Z2 Z9", 2.0);
    a += PauliOperator("Z5", -1.0);
    // The cancelled Z5 term stays in first place with weight 0 instead of being dropped.
    ASSERT_EQ(a.terms().size(), 2u);
    EXPECT_EQ(a.terms()[0].second, cplx(0.0));
    EXPECT_EQ(a.max_index(), 9);
    // An operator with no qubits has max_index -1, whether it is empty or constant.
    EXPECT_EQ(PauliOperator().max_index(), -1);
    EXPECT_EQ(PauliOperator(cplx(2.0)).max_index(), -1);
    std::map<int, int> mp;
    PauliOperator r = a.remap(mp);
    // remap numbers the used qubits 0, 1, 2 in ascending address order.
    EXPECT_EQ(mp, (std::map<int, int>{{2, 0}, {5, 1}, {9, 2}}));
    EXPECT_EQ(r.max_index(), 2);
    EXPECT_EQ(PauliOperator::term_string(r.terms()[1].first), "Z0 Z2");
    // A qubit repeated in one term and an unknown letter are both refused.
    EXPECT_THROW(PauliOperator("Z1 Z1", 1.0), ValueError);
    EXPECT_THROW(PauliOperator("W1", 1.0), ValueError);
}

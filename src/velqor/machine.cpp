#include "machine.hpp"

#include <algorithm>
#include <set>

namespace velqor {

std::mt19937_64& rng() {
    static std::mt19937_64 gen{std::random_device{}()};
    return gen;
}

void seed_rng(std::uint64_t seed) { rng().seed(seed); }

namespace {

// True when no gate after a measurement touches the measured qubit.
bool measurements_terminal(const std::vector<Op>& ops) {
    std::set<int> measured;
    for (const auto& op : ops) {
        if (op.is_measure()) {
            measured.insert(op.qubits[0]);
            continue;
        }
        if (op.kind == GateKind::BARRIER) continue;
        for (int q : op.all_qubits())
            if (measured.count(q)) return false;
    }
    return true;
}

Op localize(const Op& op, const std::map<int, int>& local) {
    Op r = op;
    for (auto& q : r.qubits) q = local.at(q);
    for (auto& q : r.controls) q = local.at(q);
    return r;
}

double uniform01() { return std::generate_canonical<double, 53>(rng()); }

}  // namespace

StateVector simulate(const std::vector<Op>& ops, const std::vector<int>& extra, std::map<int, int>& local,
                     const std::vector<cplx>* init_amps, const std::vector<int>* init_qubits) {
    std::set<int> used(extra.begin(), extra.end());
    for (const auto& op : ops)
        if (op.kind != GateKind::BARRIER)
            for (int q : op.all_qubits()) used.insert(q);
    if (init_amps && init_qubits) used.insert(init_qubits->begin(), init_qubits->end());
    local.clear();
    int next = 0;
    for (int q : used) local[q] = next++;
    StateVector sv(next);
    if (init_amps && init_qubits && !init_qubits->empty()) {
        cplx* a = sv.data();
        a[0] = 0.0;
        const index_t dim = index_t(1) << init_qubits->size();
        for (index_t r = 0; r < dim; ++r) {
            index_t idx = 0;
            for (std::size_t j = 0; j < init_qubits->size(); ++j)
                if (r >> j & 1) idx |= index_t(1) << local.at((*init_qubits)[j]);
            a[idx] = (*init_amps)[r];
        }
    }
    for (const auto& op : ops)
        if (!op.is_measure() && op.kind != GateKind::BARRIER) sv.apply(localize(op, local));
    return sv;
}

QVM::QVM() : state_(std::make_shared<MachineState>()) {}

void QVM::init() {
    if (state_->ready) return;
    state_->ready = true;
}

void QVM::finalize() {
    state_->ready = false;
    state_->generation++;
    state_->qubits = 0;
    state_->cbits = 0;
    init_amps_.clear();
    init_qubits_.clear();
}

void QVM::check_ready() const {
    if (!state_->ready) throw RuntimeError("the machine is not initialized; call init_qvm() first");
}

std::vector<Qubit> QVM::alloc_qubits(long long n) {
    check_ready();
    if (n < 0) throw ValueError("cannot allocate a negative number of qubits (" + std::to_string(n) + ")");
    if (n > (1 << 24)) throw ValueError("cannot allocate " + std::to_string(n) + " qubits");
    std::vector<Qubit> r;
    r.reserve(n);
    for (long long i = 0; i < n; ++i) r.emplace_back(state_, state_->qubits++);
    return r;
}

Qubit QVM::alloc_qubit() { return alloc_qubits(1)[0]; }

std::vector<CBit> QVM::alloc_cbits(long long n) {
    check_ready();
    if (n < 0) throw ValueError("cannot allocate a negative number of classical bits (" + std::to_string(n) + ")");
    if (n > (1 << 24)) throw ValueError("cannot allocate " + std::to_string(n) + " classical bits");
    std::vector<CBit> r;
    r.reserve(n);
    for (long long i = 0; i < n; ++i) r.emplace_back(state_, state_->cbits++);
    return r;
}

void QVM::init_state(const std::vector<cplx>& amps, const std::vector<int>& qubits) {
    check_ready();
    if (qubits.size() > 40) throw ValueError("init_state: too many qubits");
    const std::size_t dim = std::size_t(1) << qubits.size();
    if (amps.size() != dim)
        throw ValueError("init_state: expected " + std::to_string(dim) + " amplitudes for " +
                         std::to_string(qubits.size()) + " qubits, got " + std::to_string(amps.size()));
    double norm = 0;
    for (auto& a : amps) norm += std::norm(a);
    if (std::abs(norm - 1.0) > 1e-6) throw ValueError("init_state: the amplitudes are not normalized");
    std::set<int> seen;
    for (int q : qubits) {
        if (q < 0 || q >= state_->qubits) throw ValueError("init_state: qubit " + std::to_string(q) + " is not allocated");
        if (!seen.insert(q).second) throw ValueError("init_state: qubit " + std::to_string(q) + " is listed twice");
    }
    init_amps_ = amps;
    init_qubits_ = qubits;
}

namespace {
void check_addresses(const std::vector<Op>& ops, const std::vector<int>& listed, int nq, int nc) {
    for (const auto& op : ops) {
        for (int q : op.all_qubits())
            if (q < 0 || q >= nq) throw ValueError("qubit " + std::to_string(q) + " is not allocated on this machine");
        if (op.is_measure() && (op.cbit < 0 || op.cbit >= nc))
            throw ValueError("classical bit c" + std::to_string(op.cbit) + " is not allocated on this machine");
    }
    std::set<int> seen;
    for (int q : listed)
        if (!seen.insert(q).second) throw ValueError("qubit " + std::to_string(q) + " is listed twice");
}
}  // namespace

std::vector<double> QVM::prob_run(const QProg& prog, const std::vector<int>& qubits) const {
    check_ready();
    check_addresses(prog.ops(), qubits, state_->qubits, state_->cbits);
    for (int q : qubits)
        if (q < 0 || q >= state_->qubits) throw ValueError("qubit " + std::to_string(q) + " is not allocated on this machine");
    if (!measurements_terminal(prog.ops()))
        throw ValueError("exact probabilities need every measurement at the end of its qubit's gates");
    if (qubits.size() > 30) throw MemoryError("too many qubits listed for a table of probabilities");
    std::map<int, int> local;
    StateVector sv = simulate(prog.ops(), qubits, local, init_amps_.empty() ? nullptr : &init_amps_, &init_qubits_);
    std::vector<int> lq;
    lq.reserve(qubits.size());
    for (int q : qubits) lq.push_back(local.at(q));
    return sv.probabilities(lq);
}

Counts QVM::run_shots(const QProg& prog, const std::vector<int>& cbits, long long shots) const {
    check_ready();
    if (shots < 0) throw ValueError("the number of shots must not be negative");
    const auto& ops = prog.ops();
    check_addresses(ops, {}, state_->qubits, state_->cbits);
    for (int c : cbits)
        if (c < 0 || c >= state_->cbits) throw ValueError("classical bit c" + std::to_string(c) + " is not allocated");
    if (cbits.size() > 62) throw ValueError("too many classical bits listed");
    std::map<index_t, std::size_t> acc;
    const std::vector<cplx>* ia = init_amps_.empty() ? nullptr : &init_amps_;
    if (measurements_terminal(ops)) {
        // One simulation; measured qubits sampled from the final distribution.
        std::vector<int> mq;  // distinct measured qubits
        for (const auto& op : ops)
            if (op.is_measure() && std::find(mq.begin(), mq.end(), op.qubits[0]) == mq.end()) mq.push_back(op.qubits[0]);
        std::map<int, int> local;
        StateVector sv = simulate(ops, mq, local, ia, &init_qubits_);
        std::vector<int> lq;
        for (int q : mq) lq.push_back(local.at(q));
        if (mq.size() > 30) throw MemoryError("too many measured qubits to sample");
        std::vector<double> p = sv.probabilities(lq);
        // Outcome of the measured qubits -> key over the listed bits.
        std::vector<int> cval_of_bit(cbits.size());
        const index_t dim = p.size();
        std::vector<index_t> key(dim, 0);
        for (index_t r = 0; r < dim; ++r) {
            std::map<int, int> cv;
            for (const auto& op : ops)
                if (op.is_measure()) {
                    auto pos = std::find(mq.begin(), mq.end(), op.qubits[0]) - mq.begin();
                    cv[op.cbit] = int((r >> pos) & 1);
                }
            index_t k = 0;
            for (std::size_t j = 0; j < cbits.size(); ++j) {
                auto it = cv.find(cbits[j]);
                if (it != cv.end() && it->second) k |= index_t(1) << j;
            }
            key[r] = k;
        }
        std::vector<double> cum(dim);
        double s = 0;
        for (index_t r = 0; r < dim; ++r) cum[r] = (s += p[r]);
        for (long long t = 0; t < shots; ++t) {
            const double u = uniform01() * s;
            index_t r = std::upper_bound(cum.begin(), cum.end(), u) - cum.begin();
            if (r >= dim) r = dim - 1;
            while (p[r] == 0.0 && r > 0) --r;
            acc[key[r]]++;
        }
    } else {
        for (long long t = 0; t < shots; ++t) {
            std::vector<int> vals = directly_run(prog);
            index_t k = 0;
            for (std::size_t j = 0; j < cbits.size(); ++j)
                if (vals[cbits[j]]) k |= index_t(1) << j;
            acc[k]++;
        }
    }
    return Counts(acc.begin(), acc.end());
}

std::vector<int> QVM::directly_run(const QProg& prog) const {
    check_ready();
    const auto& ops = prog.ops();
    check_addresses(ops, {}, state_->qubits, state_->cbits);
    std::vector<int> cvals(state_->cbits, 0);
    std::map<int, int> local;
    // Simulate an empty program to get the layout, then run op by op with collapse.
    StateVector sv = simulate({}, [&] {
        std::vector<int> all;
        for (const auto& op : ops)
            if (op.kind != GateKind::BARRIER)
                for (int q : op.all_qubits()) all.push_back(q);
        return all;
    }(), local, init_amps_.empty() ? nullptr : &init_amps_, &init_qubits_);
    for (const auto& op : ops) {
        if (op.kind == GateKind::BARRIER) continue;
        if (op.is_measure()) {
            const int lq = local.at(op.qubits[0]);
            const auto p = sv.probabilities({lq});
            const int v = uniform01() < p[1] ? 1 : 0;
            sv.collapse(lq, v);
            cvals[op.cbit] = v;
        } else {
            sv.apply(localize(op, local));
        }
    }
    return cvals;
}

}  // namespace velqor

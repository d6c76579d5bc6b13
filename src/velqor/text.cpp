#include "text.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace velqor {

namespace {

std::string fmt6(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", x);
    return buf;
}

std::string fmt17(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

std::string label(const Op& op) {
    std::string s = gate_name(op.kind);
    if (op.kind == GateKind::MEASURE) return "M->c" + std::to_string(op.cbit);
    if (!op.params.empty()) {
        s += "(";
        for (std::size_t i = 0; i < op.params.size(); ++i) s += (i ? "," : "") + fmt6(op.params[i]);
        s += ")";
    }
    if (op.dagger) s += ".dag";
    return s;
}

}  // namespace

std::string draw_text(const std::vector<Op>& ops, int line_length) {
    std::set<int> used;
    for (const auto& op : ops)
        for (int q : op.all_qubits()) used.insert(q);
    if (used.empty()) return "";
    std::map<int, int> row;
    int r = 0;
    for (int q : used) row[q] = r++;
    const int nrows = r;
    // One column of cells per operation.
    std::vector<std::vector<std::string>> cols;
    for (const auto& op : ops) {
        std::vector<std::string> cell(nrows);
        int lo = nrows, hi = -1;
        for (int q : op.all_qubits()) lo = std::min(lo, row[q]), hi = std::max(hi, row[q]);
        std::string lab = label(op);
        const bool block = op.qubits.size() > 2 || op.kind == GateKind::ORACLE || op.kind == GateKind::ADDER ||
                           op.kind == GateKind::ADDER_NC || op.kind == GateKind::QFT;
        for (std::size_t k = 0; k < op.qubits.size(); ++k) {
            std::string t = lab;
            if (op.kind == GateKind::CNOT || op.kind == GateKind::CZ || op.kind == GateKind::CR)
                t = k == 0 ? "*" : (op.kind == GateKind::CNOT ? "X" : op.kind == GateKind::CZ ? "Z" : lab);
            else if (op.kind == GateKind::TOFFOLI)
                t = k < 2 ? "*" : "X";
            else if (op.kind == GateKind::SWAP)
                t = "x";
            else if (block || op.qubits.size() > 1)
                t = lab + "[" + std::to_string(k) + "]";
            cell[row[op.qubits[k]]] = t;
        }
        for (int c : op.controls) cell[row[c]] = "*";
        for (int i = lo + 1; i < hi; ++i)
            if (cell[i].empty()) cell[i] = "|";
        cols.push_back(cell);
    }
    std::vector<std::string> prefix(nrows);
    std::size_t pw = 0;
    for (auto [q, i] : row) {
        prefix[i] = "q_" + std::to_string(q) + ": ";
        pw = std::max(pw, prefix[i].size());
    }
    for (auto& p : prefix) p.resize(pw, ' ');
    std::vector<std::string> lines(nrows);
    std::ostringstream out;
    std::size_t width = pw;
    auto flush = [&] {
        for (int i = 0; i < nrows; ++i) out << prefix[i] << lines[i] << "\n";
        for (auto& l : lines) l.clear();
        width = pw;
    };
    bool any = false;
    for (const auto& cell : cols) {
        std::size_t w = 0;
        for (const auto& c : cell) w = std::max(w, c.size());
        w += 2;
        if (line_length > 0 && any && width + w > std::size_t(line_length)) {
            flush();
            out << "\n";
            any = false;
        }
        for (int i = 0; i < nrows; ++i) {
            const std::string& c = cell[i];
            std::string fill = c.empty() ? std::string(w, '-') : "-" + c + std::string(w - 1 - c.size(), '-');
            if (c == "|") fill = std::string((w - 1) / 2, '-') + "|" + std::string(w - 1 - (w - 1) / 2, '-');
            lines[i] += fill;
        }
        width += w;
        any = true;
    }
    flush();
    return out.str();
}

std::string program_text(const QProg& prog, int qubits, int cbits) {
    std::ostringstream os;
    os << "QINIT " << qubits << "\nCREG " << cbits << "\n";
    std::vector<Op> measures;
    for (const auto& op : prog.ops()) {
        if (op.is_measure()) {
            measures.push_back(op);
            continue;
        }
        os << gate_name(op.kind);
        if (op.dagger) os << " DAGGER";
        for (int q : op.qubits) os << " q[" << q << "]";
        if (op.kind == GateKind::ADDER || op.kind == GateKind::ADDER_NC)
            os << " WIDTH " << (op.qubits.size() - (op.kind == GateKind::ADDER ? 2 : 1)) / 2;
        for (double p : op.params) os << " " << fmt17(p);
        if (!op.controls.empty()) {
            os << " CONTROL";
            for (int c : op.controls) os << " q[" << c << "]";
        }
        if (op.kind == GateKind::ORACLE) {
            os << " MATRIX";
            for (const auto& z : *op.data) os << " " << fmt17(z.real()) << "," << fmt17(z.imag());
        }
        os << "\n";
    }
    for (const auto& op : measures) os << "MEASURE q[" << op.qubits[0] << "] c[" << op.cbit << "]\n";
    return os.str();
}

}  // namespace velqor

/*
 * Turns a list of operations into two texts. draw_text builds an ASCII picture with one row per
 * used qubit and one fixed-width column per operation, then wraps it into blocks at column
 * boundaries. program_text writes a header and one instruction per operation, with measurements
 * moved to the end when measurements_terminal allows it. The helpers in the anonymous namespace
 * format numbers and build gate labels and per-qubit cell text for both outputs; no state is
 * shared between calls.
 */
#include "text.hpp"
#include "errors.hpp"
#include "adders.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace velqor {

namespace {

std::string fmt6(double x) {
    // The comparison also holds for -0.0, so assigning 0.0 replaces negative zero with positive
    // zero before printing.
    if (x == 0.0) x = 0.0;  // no "-0.000000"
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", x);
    return buf;
}

// Shortest text that reads back to the same double.
std::string fmt_full(double x) {
    char buf[64];
    // Tries 15, 16 and then 17 significant digits and stops at the first that reads back equal;
    // 0.1 stops at 15 as "0.1". If none matches, buf keeps the 17-digit text.
    for (int prec = 15; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, x);
        if (std::strtod(buf, nullptr) == x) break;
    }
    return buf;
}

bool self_inverse(GateKind k) {
    switch (k) {
        case GateKind::I: case GateKind::H: case GateKind::X: case GateKind::Y: case GateKind::Z:
        case GateKind::CNOT: case GateKind::CZ: case GateKind::SWAP: case GateKind::TOFFOLI:
        case GateKind::BARRIER:
            return true;
        default:
            return false;
    }
}

// Gate name, angles and inverse mark, e.g. "RX(0.500000).dag".
std::string label(const Op& op) {
    std::string s = gate_name(op.kind);
    if (!op.params.empty()) {
        s += "(";
        for (std::size_t i = 0; i < op.params.size(); ++i) s += (i ? "," : "") + fmt6(op.params[i]);
        s += ")";
    }
    // A self-inverse gate equals its inverse, so its dagger flag adds no mark.
    if (op.dagger && !self_inverse(op.kind)) s += ".dag";
    return s;
}

// Text of the cell of the operation's k-th own qubit.
std::string cell_text(const Op& op, std::size_t k) {
    switch (op.kind) {
        case GateKind::MEASURE: return "M->c" + std::to_string(op.cbit);
        case GateKind::BARRIER: return "#";
        case GateKind::CNOT: return k == 0 ? "*" : "X";
        case GateKind::CZ: return k == 0 ? "*" : "Z";
        case GateKind::CR: return k == 0 ? "*" : label(op);
        case GateKind::TOFFOLI: return k < 2 ? "*" : "X";
        case GateKind::SWAP: return "x";
        case GateKind::ISWAP: return label(op);
        case GateKind::ADDER:
        case GateKind::ADDER_NC: {
            // For width n the own qubits run a0..a(n-1), then b0..b(n-1); index 2n is "w" and any
            // later index is "c". With width 3, k=6 gives "w" and k=7 gives "c".
            const std::size_t n = adder_layout(op).width;
            std::string role = k < n ? "a" + std::to_string(k)
                             : k < 2 * n ? "b" + std::to_string(k - n)
                             : k == 2 * n ? std::string("w") : std::string("c");
            return label(op) + ":" + role;
        }
        default:
            if (op.qubits.size() == 1) return label(op);
            return label(op) + "[" + std::to_string(k) + "]";
    }
}

}  // namespace

std::string draw_text(const std::vector<Op>& ops, int line_length) {
    std::set<int> used;
    for (const auto& op : ops)
        for (int q : op.all_qubits()) used.insert(q);
    if (used.empty()) return "";
    std::map<int, int> row;
    int nrows = 0;
    // std::set iterates in ascending order, so rows follow qubit numbers; row indices are dense,
    // from 0 to nrows-1.
    for (int q : used) row[q] = nrows++;

    // Body of each row, one column per operation; every cell starts one character
    // into its column, so control dots, connectors and labels line up.
    std::vector<std::string> body(nrows);
    std::vector<std::size_t> bounds{0};  // column boundaries in the body text
    for (const auto& op : ops) {
        std::vector<std::string> cell(nrows);
        // The span covers controls as well as targets, so the "|" connectors join every qubit of
        // the operation; a row that already has a cell keeps it.
        int lo = nrows, hi = -1;
        for (int q : op.all_qubits()) lo = std::min(lo, row[q]), hi = std::max(hi, row[q]);
        for (std::size_t k = 0; k < op.qubits.size(); ++k) cell[row[op.qubits[k]]] = cell_text(op, k);
        for (int c : op.controls) cell[row[c]] = "*";
        for (int i = lo + 1; i < hi; ++i)
            if (cell[i].empty()) cell[i] = "|";
        std::size_t w = 0;
        for (const auto& c : cell) w = std::max(w, c.size());
        // Width is the widest cell plus a leading dash and at least one trailing dash. For a cell
        // "RX(0.500000)" of 12 characters, w=14, and an empty row in that column becomes 14
        // dashes.
        w += 2;
        // Every row gains exactly w characters, so the boundaries in bounds hold for all rows.
        for (int i = 0; i < nrows; ++i) body[i] += "-" + cell[i] + std::string(w - 1 - cell[i].size(), '-');
        bounds.push_back(bounds.back() + w);
    }

    std::vector<std::string> prefix(nrows);
    std::size_t pw = 0;
    for (auto [q, i] : row) {
        prefix[i] = "q_" + std::to_string(q) + ": ";
        pw = std::max(pw, prefix[i].size());
    }
    for (auto& p : prefix) p.resize(pw, ' ');

    const std::size_t total = bounds.back();
    const std::size_t avail =
        line_length > 0 ? std::max<std::size_t>(1, std::size_t(line_length) > pw ? line_length - pw : 1) : total;
    std::ostringstream out;
    std::size_t pos = 0;
    while (pos < total) {
        // Break at the last column boundary that fits; cut a column only when it
        // alone is wider than the room left.
        std::size_t end = std::min(total, pos + avail);
        if (end < total) {
            // upper_bound finds the first boundary past end; the one before it is the last
            // boundary that fits. If that boundary is pos itself, the column alone is too wide and
            // is cut at end.
            auto it = std::upper_bound(bounds.begin(), bounds.end(), end);
            std::size_t b = *(it - 1);
            if (b > pos) end = b;
        }
        // Blocks are separated by one blank line.
        if (pos > 0) out << "\n\n";
        for (int i = 0; i < nrows; ++i) {
            if (i) out << "\n";
            out << prefix[i] << body[i].substr(pos, end - pos);
        }
        pos = end;
    }
    return out.str();
}

std::string program_text(const std::vector<Op>& ops, int qubits, int cbits) {
    // All operations are checked before any text is produced, so a failing program yields no
    // partial output.
    for (const auto& op : ops) check_allocated(op, qubits, cbits);
    // Measurements go last unless a later gate acts on a measured qubit; then
    // moving them would change the program, so everything keeps its place.
    const bool terminal = measurements_terminal(ops);
    std::ostringstream os;
    os << "QINIT " << qubits << "\nCREG " << cbits << "\n";
    auto emit = [&os](const Op& op) {
        if (op.is_measure()) {
            os << "MEASURE q[" << op.qubits[0] << "] c[" << op.cbit << "]\n";
            return;
        }
        os << gate_name(op.kind);
        if (op.dagger) os << " DAGGER";
        if (op.kind == GateKind::ADDER || op.kind == GateKind::ADDER_NC)
            os << " WIDTH " << adder_layout(op).width;
        if (op.kind == GateKind::CONST_ADDER && op.value) {
            // The constant in hexadecimal, most significant word first.
            std::string hex;
            char buf[20];
            // Words are taken most significant first. Leading zero words are skipped, the first
            // nonzero word is printed unpadded, and later words are padded to 16 digits. Words {5,
            // 1} (least significant first) give 0x10000000000000005; a value with only zero words
            // gives 0x0.
            for (auto it = op.value->rbegin(); it != op.value->rend(); ++it) {
                std::snprintf(buf, sizeof buf, hex.empty() ? "%llx" : "%016llx", static_cast<unsigned long long>(*it));
                if (!(hex.empty() && *it == 0)) hex += buf;
            }
            os << " VALUE 0x" << (hex.empty() ? "0" : hex);
        }
        for (int q : op.qubits) os << " q[" << q << "]";
        for (double p : op.params) os << " " << fmt_full(p);
        if (!op.controls.empty()) {
            os << " CONTROL";
            for (int c : op.controls) os << " q[" << c << "]";
        }
        if (op.kind == GateKind::ORACLE && (op.data || op.perm)) {
            os << " MATRIX";
            for (const auto& z : oracle_matrix(op)) os << " " << fmt_full(z.real()) << "," << fmt_full(z.imag());
        }
        os << "\n";
    };
    // When measurements are terminal, the first pass emits every other operation in order and the
    // second emits the measurements in their original order.
    for (const auto& op : ops)
        if (!terminal || !op.is_measure()) emit(op);
    if (terminal)
        for (const auto& op : ops)
            if (op.is_measure()) emit(op);
    return os.str();
}

}  // namespace velqor

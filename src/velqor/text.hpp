// Text outputs: circuit picture and program text.
#pragma once
#include <string>

#include "circuit.hpp"

namespace velqor {

// One line per qubit used; wrapped into blocks of at most line_length columns (0: no wrap).
std::string draw_text(const std::vector<Op>& ops, int line_length = 0);
// Line-based instruction text with a header of qubit and bit counts.
std::string program_text(const QProg& prog, int qubits, int cbits);

}  // namespace velqor

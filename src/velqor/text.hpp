// Text outputs: circuit picture and program text.
#pragma once
#include <string>
#include <vector>

#include "circuit.hpp"

namespace velqor {

// Picture with one line per qubit used, one column per operation, angles with six
// decimals. line_length > 0 wraps it into blocks of at most that many columns
// (a block always holds at least one character of the circuit); 0 means no wrap.
// No trailing newline.
std::string draw_text(const std::vector<Op>& ops, int line_length = 0);

// Line-based program text: a header with the qubit and bit counts, then one
// instruction per line (blocks as one named instruction), measurements last.
// Throws ValueError if the program uses a qubit >= qubits or a bit >= cbits.
std::string program_text(const std::vector<Op>& ops, int qubits, int cbits);

}  // namespace velqor

// Text outputs: circuit picture and program text.
#include "common/text_file.hpp"
#include "convert.hpp"
#include "velqor/text.hpp"

namespace vqbind {

namespace {

// Gathers the ops of a program or circuit through ops_of, always with true as its second argument;
// both bindings below take their ops from here.
std::vector<velqor::Op> program_ops(py::handle prog) { return ops_of(prog, true); }

// True for None and for a str or bytes of length zero, so the default "" writes nothing; any other
// object, such as a path-like, counts as a file name.
bool no_file(py::handle filename) {
    if (filename.is_none()) return true;
    if (py::isinstance<py::str>(filename) || py::isinstance<py::bytes>(filename)) return py::len(filename) == 0;
    return false;
}

}  // namespace

void bind_text(py::module_& m) {
    def(m, "draw_qprog", [](py::handle prog, py::handle filename, py::handle line_length) {
        const long long width = to_count(line_length, "line_length");
        // Checked after conversion, so 0 or a negative line_length raises with that value before
        // any circuit is built.
        if (width < 1) velqor::raise(velqor::Err::LineLength, {width});
        velqor::QCircuit c;
        for (const auto& op : program_ops(prog)) c.append(op);
        // The width is clamped to 2^30 so it fits an int: line_length 10^12 reaches draw_text as
        // 1073741824.
        const std::string pic = velqor::draw_text(c.gate_list(), int(std::min<long long>(width, 1 << 30)));
        // The file receives exactly the text that is returned.
        if (!no_file(filename)) pyglue::write_text_file(filename, pic);
        return pic;
    }, py::arg("prog"), py::arg("filename") = "", py::arg("line_length") = 100,
       "Text picture of a program or circuit: one line per qubit, one column per gate, angles\n"
       "with six decimals, wrapped into blocks at most line_length columns wide.\n"
       "When filename is given (str or path-like, not empty) the picture is also written to\n"
       "that file, which is created or replaced; its folder must exist (OSError otherwise).\n"
       "Returns the picture.");

    def(m, "convert_qprog_to_trevaneir", [](py::handle prog, py::handle machine) {
        const velqor::QVM& vm = machine_engine(machine);
        const auto ops = program_ops(prog);
        // Validates the ops against this machine before any text is built, so an error leaves no
        // partial output.
        vm.check_ops(ops);
        // The header counts come from what the machine allocated, not from the qubits and bits the
        // program touches.
        return velqor::program_text(ops, vm.allocated_qubits(), vm.allocated_cbits());
    }, py::arg("prog"), py::arg("machine"),
       "Program text of a program built on `machine` (a CPUQVM or Nimbrel): a header\n"
       "'QINIT <qubits>' and 'CREG <bits>' with the machine's allocated counts, then one\n"
       "instruction per line, e.g. 'RX q[2] 0.5 CONTROL q[0]', 'QFT DAGGER q[0] q[1]',\n"
       "'QADDER WIDTH 2 q[0] q[1] q[2] q[3] q[4] q[5]', 'ORACLE q[0] MATRIX 0,0 1,0 1,0 0,0';\n"
       "angles at full precision, measurements last ('MEASURE q[0] c[0]').\n"
       "ValueError if the program uses a qubit or bit the machine has not allocated, or one of another\n"
       "machine.");
}

}  // namespace vqbind

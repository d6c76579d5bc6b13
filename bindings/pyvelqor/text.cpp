// Text outputs.
#include <fstream>

#include "convert.hpp"
#include "velqor/text.hpp"

namespace vqbind {

void bind_text(py::module_& m) {
    m.def("draw_qprog", [](py::handle prog, py::object filename, int line_length) {
        velqor::QProg p;
        for (const auto& op : ops_of(prog, true)) p.append(op);
        std::string s = velqor::draw_text(p.gate_list(), line_length);
        if (!filename.is_none()) {
            std::string path = py::str(filename);
            if (!path.empty()) {
                std::ofstream f(path);
                if (!f) throw py::value_error("cannot write " + path);
                f << s;
            }
        }
        return s;
    }, py::arg("prog"), py::arg("filename") = "", py::arg("line_length") = 100,
       "Text picture of the program; written to filename when one is given.");
}

}  // namespace vqbind

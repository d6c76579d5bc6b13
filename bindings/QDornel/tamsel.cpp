// Modular product by Horner's scheme.
#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/tamsel/tamsel.hpp"

namespace py = pybind11;
using pyglue::names::def;

// The SDK is set up before its names are copied into the module, and the HornerSteps built here
// from the module is captured by value, so every Tamsel call shares it.
PYBIND11_MODULE(tamsel, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);
    m.doc() = "Modular product: Tamsel(qvec1, qvec2, qvec3, auxadd, aux, N) writes x*y mod N into qvec3.";
    const modarith::HornerSteps steps(m);

    def(m, "Tamsel",
        [steps](py::handle qvec1, py::handle qvec2, py::handle qvec3, py::handle auxadd, py::handle aux,
                py::handle N) {
            const auto x = modarith::reg(qvec1), y = modarith::reg(qvec2), acc = modarith::reg(qvec3);
            // auxadd is read as the single work qubit handed to the circuit builder.
            const velqor::QubitRef w = modarith::work_qubit(auxadd);
            // bind gets the raw handles for qvec2, qvec3, auxadd, aux and N, plus whether qvec1 is
            // empty. It returns the flag, modulus, add and twice pieces Tamsel needs, so N and the
            // helper registers are checked before the product is built.
            const auto call = steps.bind(qvec2, qvec3, x.empty(), auxadd, aux, N);
            // x steers the loop, y is kept, and acc receives x*y mod N.
            return tamsel::Tamsel(x, y, acc, w, call.flag, call.N, call.add, call.twice);
        },
        py::arg("qvec1"), py::arg("qvec2"), py::arg("qvec3"), py::arg("auxadd"), py::arg("aux"), py::arg("N"),
        "Circuit mapping |x>|y>|0> to |x>|y>|x*y mod N> for y in [0, N): qvec1 (any width) steers the loop\n"
        "and is kept, qvec2 holds y and is kept, qvec3 (width of qvec2, N < 2^n, N odd) receives the\n"
        "product; auxadd and aux (a list of one qubit) enter and leave at 0. dagger() clears qvec3 again.\n"
        "An auxadd or aux of other than one qubit is refused with ValueError naming it; an N outside\n"
        "[1, 2**n] with ValueError by the register adder it calls; an even N is not checked.");
}

// Modular square by Horner's scheme.
#include "common/names.hpp"
#include "QDornel/modarith_py.hpp"
#include "alg/QDornel/daltry/daltry.hpp"

namespace py = pybind11;
using pyglue::names::def;

PYBIND11_MODULE(daltry, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);
    m.doc() = "Modular square: Daltry(qvec1, qvec2, auxadd, aux, auxsqr, N) writes x^2 mod N into qvec2.";
    // The Horner helpers are built once from the module when it is imported, and the lambda
    // captures them by value.
    const modarith::HornerSteps steps(m);

    def(m, "Daltry",
        [steps](py::handle qvec1, py::handle qvec2, py::handle auxadd, py::handle aux, py::handle auxsqr,
                py::handle N) {
            const auto x = modarith::reg(qvec1), acc = modarith::reg(qvec2);
            const velqor::QubitRef w = modarith::work_qubit(auxadd);
            // auxsqr must be exactly one qubit; otherwise one_qubit refuses it with a ValueError
            // naming "auxsqr".
            const velqor::QubitRef copy = modarith::one_qubit(auxsqr, "auxsqr", "copy of the steering bit");
            // bind receives the original host objects and whether qvec1 is empty, and it supplies
            // the flag qubit, N and the add and doubling steps passed on to Daltry.
            const auto call = steps.bind(qvec1, qvec2, x.empty(), auxadd, aux, N);
            return daltry::Daltry(x, acc, w, call.flag, copy, call.N, call.add, call.twice);
        },
        py::arg("qvec1"), py::arg("qvec2"), py::arg("auxadd"), py::arg("aux"), py::arg("auxsqr"), py::arg("N"),
        "Circuit mapping |x>|0> to |x>|x^2 mod N> for x in [0, N): qvec1 holds x and is kept, qvec2 (same\n"
        "width n, N < 2^n, N odd) receives the square; auxadd, aux (a list of one qubit) and auxsqr enter\n"
        "and leave at 0. dagger() clears qvec2 again. An auxadd, aux or auxsqr of other than one qubit is\n"
        "refused with ValueError naming it; an N outside [1, 2**n] with ValueError by the register adder it\n"
        "calls; an even N is not checked.");
}

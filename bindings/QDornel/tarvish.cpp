// Elliptic-curve point doubling on quantum registers.
#include <Python.h>

#include "common/names.hpp"
#include "common/pyops.hpp"
#include "common/velqor_py.hpp"
#include "alg/QDornel/tarvish/tarvish.hpp"
#include "point_args.hpp"

namespace py = pybind11;
using pyglue::names::def;

namespace {

// Reads the curve and point, keeps some argument errors aside in d instead of raising them, links
// the sibling builders to the call, then doubles the point and returns it as a list.
py::object tarvish_call(const py::module_& self, const py::dict& own, py::handle p, py::handle a, py::handle b,
                        py::handle P) {
    point_args::Deferred d;
    bool a_integral = true;
    // curve_call fills the call from p, a, b and P and records errors in d. It clears a_integral
    // when a is not a whole number, which the test below uses.
    auto call = point_args::curve_call<tarvish::DoublingCall>(p, a, b, P, d, a_integral);
    // The slope takes a only when the ordinate is not 0.
    if (!a_integral && !d.at[0] && !d.at[2] && call.y1 != 0)
        d.at[2] = velqor::error_ptr(velqor::Err::TarvishNotInteger, {"a", "float"});
    // The stored errors go along with the call, so double_point decides when they are raised.
    call.check = d;
    // py_builders turns the module and the imported sibling functions into the builders and seen
    // sets. These are moved into the call and not copied.
    auto hooks = point_args::py_builders(self, own);
    call.builders = std::move(hooks.builders);
    call.seen = std::move(hooks.seen);
    // output() is the destination for the printed steps, and point_list turns the doubled point
    // into the [x3, y3] list.
    return point_args::point_list(tarvish::double_point(call, point_args::output()));
}

}  // namespace

PYBIND11_MODULE(tarvish, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);
    m.doc() = "Elliptic-curve point doubling over a prime field on quantum registers.";
    // vr exposes pyvelqor on the module.
    m.attr("vr") = py::module_::import("pyvelqor");
    // own holds the six sibling builders as imported and is captured by the tarvish lambda
    // together with the module.
    const py::dict own = point_args::import_siblings(
        m, {{"tamsel", "Tamsel"}, {"nuvett", "Nuvett"}, {"vintor", "Vintor"}, {"coltrin", "Coltrin"},
            {"daltry", "Daltry"}, {"solmer", "Solmer"}});
    const py::module_ self_mod = m;

    def(m, "tarvish",
        [self_mod, own](py::handle p, py::handle a, py::handle b, py::handle P) {
            return tarvish_call(self_mod, own, p, a, b, P);
        },
        py::arg("p"), py::arg("a"), py::arg("b"), py::arg("P"),
        "Doubles the point P = (x1, y1) of y^2 = x^3 + a*x + b over the field of the odd prime p on\n"
        "quantum registers and returns 2P as [x3, y3]. Prints the curve line (when 4a^3 + 27b^2 != 0),\n"
        "the point, the likeliest outcome of each coordinate register and the result. a and the\n"
        "coordinates are taken modulo p; a point with ordinate 0 has order two and its double, the point\n"
        "at infinity, is written (0, 0). Raises Exception when p is even or a multiple of 3.");
    const std::string self = py::str(m.attr("__name__"));
    // _demo imports the module by name at call time, so it calls whatever tarvish is bound there
    // at that moment.
    def(m, "_demo", [self]() {
        py::list P;
        P.append(5);
        P.append(2);
        // By the tangent rule the expected result is [6, 5]. The slope is (3*25+7)/(2*2) = 82/4 =
        // 5*3 = 4 mod 11, x3 = 16-10 = 6 and y3 = 4*(5-6)-2 = 5 mod 11.
        py::module_::import(self.c_str()).attr("tarvish")(11, 7, 9, P);
    }, "Doubles P = (5, 2) on y^2 = x^3 + 7x + 9 over the field of 11, printing the steps.");
}

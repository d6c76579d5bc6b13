// Elliptic-curve point addition on quantum registers.
#include <Python.h>

#include "common/names.hpp"
#include "common/pyops.hpp"
#include "common/velqor_py.hpp"
#include "alg/QDornel/morrant/morrant.hpp"
#include "point_args.hpp"

namespace py = pybind11;
using pyglue::names::def;

namespace {

// Arguments are converted in the host's order. Conversion errors are parked in a Deferred, so each
// one surfaces only after the output lines the host would have printed before it; then the
// replaced builders are attached and the core runs.
py::object morrant_call(const py::module_& self, const py::dict& own, py::handle p, py::handle a, py::handle b,
                        py::handle P, py::handle Q) {
    point_args::Deferred d;
    bool a_integral = true;
    // Here p, a, b and P are filled in. A P that cannot be read is deferred to stage 0, and a
    // float coordinate of P to stage 2. a_integral reports whether a was an integer.
    auto call = point_args::curve_call<morrant::AdditionCall>(p, a, b, P, d, a_integral);
    // Q is reduced modulo the converted prime, and a read error on it is deferred to stage 1,
    // after the line of P.
    const point_args::Point q = point_args::deferred_point(Q, call.p, "Q", d, 1);
    call.x2 = q.x.residue;
    call.y2 = q.y.residue;
    call.x2_text = q.x.text;
    call.y2_text = q.y.text;
    // Float checks run only when no earlier error is pending, so the first failing stage wins. A
    // float coordinate of P already set stage 2 and keeps precedence; after that come Q[0], Q[1],
    // then a.
    if (!d.at[0] && !d.at[1] && !d.at[2]) {
        if (!q.x.integral) d.at[2] = point_args::not_integer(q.x, "Q[0]");
        else if (!q.y.integral) d.at[2] = point_args::not_integer(q.y, "Q[1]");
        // a enters only the doubling of P = Q.
        else if (!a_integral && morrant::classify(call.x1, call.y1, call.x2, call.y2) == morrant::Case::Doubling)
            d.at[2] = velqor::error_ptr(velqor::Err::TarvishNotInteger, {"a", "float"});
    }
    // The core calls the Deferred at each output stage, rethrowing the error stored for it.
    call.check = d;
    auto hooks = point_args::py_builders(self, own);
    call.builders = std::move(hooks.builders);
    call.seen = std::move(hooks.seen);
    // The core's result vector becomes the host list [x3, y3].
    return point_args::point_list(morrant::add_points(call, point_args::output()));
}

}  // namespace

PYBIND11_MODULE(morrant, m) {
    pyglue::sdk();
    bigint_py::import_sdk_names(m);
    m.doc() = "Elliptic-curve point addition over a prime field on quantum registers.";
    m.attr("vr") = py::module_::import("pyvelqor");
    m.attr("math") = py::module_::import("math");
    // The sibling builders are bound into this module, and own records the originals so replaced
    // ones can be detected per call.
    const py::dict own = point_args::import_siblings(
        m, {{"fennick", "Fennick"}, {"tamsel", "Tamsel"}, {"nuvett", "Nuvett"}, {"daltry", "Daltry"},
            {"vintor", "Vintor"}, {"coltrin", "Coltrin"}});
    const py::module_ self_mod = m;

    def(m, "morrant",
        [self_mod, own](py::handle p, py::handle a, py::handle b, py::handle P, py::handle Q) {
            return morrant_call(self_mod, own, p, a, b, P, Q);
        },
        py::arg("p"), py::arg("a"), py::arg("b"), py::arg("P"), py::arg("Q"),
        "Adds the points P = (x1, y1) and Q = (x2, y2) of y^2 = x^3 + a*x + b over the field of the odd\n"
        "prime p on quantum registers and returns P + Q as [x3, y3]. Prints the curve line (when\n"
        "4a^3 + 27b^2 != 0), both points, the likeliest outcome of each coordinate register and the\n"
        "result. a and the coordinates are taken modulo p. A point with ordinate 0 stands for the point\n"
        "at infinity: P + Q is then the other point as given; Q = -P gives (0, 0); P = Q gives the\n"
        "doubling 2P.");
    // The demo imports the module by name when it runs, so a reassigned morrant attribute is the
    // one called.
    const std::string self = py::str(m.attr("__name__"));
    def(m, "_demo", [self]() {
        py::list P, Q;
        P.append(0);
        P.append(3);
        Q.append(6);
        Q.append(5);
        // Both points lie on the curve: 3^2 = 9, and 5^2 = 25 ≡ 3 ≡ 216+42+9 mod 11. The chord
        // slope is 2/6 = 2*2 = 4 mod 11, giving x3 = 16-0-6 = 10 and y3 = 4*(0-10)-3 ≡ 1, so P + Q
        // = (10, 1).
        py::module_::import(self.c_str()).attr("morrant")(11, 7, 9, P, Q);
    }, "Adds P = (0, 3) and Q = (6, 5) on y^2 = x^3 + 7x + 9 over the field of 11, printing the steps.");
}

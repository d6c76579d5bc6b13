// K-means clustering with sample-to-centre distances counted from a swap test.
#include <Python.h>
#include <pybind11/numpy.h>

#include <string>
#include <vector>

#include "alg/QKmeans/ralvek/kmeans.hpp"
#include "velqor/errors.hpp"
#include "common/gil.hpp"
#include "common/names.hpp"
#include "common/pyops.hpp"
#include "common/real_array.hpp"
#include "common/velqor_py.hpp"

namespace py = pybind11;
using pyglue::names::def;
using namespace pyglue::pyobj;

namespace {

// Process-wide slots keyed by tag types. They are filled in module init and read by every later
// call.
py::object& this_module() { return process_slot<struct ModSlot>(); }
py::object& numpy() { return process_slot<struct NpSlot>(); }
// The module's own functions; fit counts distances natively while neither was replaced.
py::object& own_distances() { return process_slot<struct DistSlot>(); }
py::object& own_circuit() { return process_slot<struct CircuitSlot>(); }

// A whole number as the host's range() and NumPy's shapes take it.
Py_ssize_t whole_number(py::handle h) {
    if (PyFloat_Check(h.ptr()) || !PyIndex_Check(h.ptr()))
        velqor::raise(velqor::Err::HostNotInteger, {type_name(h)});
    py::object i = steal_or_throw(PyNumber_Index(h.ptr()));
    const Py_ssize_t v = PyNumber_AsSsize_t(i.ptr(), PyExc_OverflowError);
    // A result of -1 is an error only when an exception is pending, because -1 is a valid value.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

py::dict counts_dict(const velqor::Counts& counts) {
    py::dict d;
    // Keys are one bit wide, so the dict holds at most '0' and '1', and only for outcomes that
    // were observed.
    for (const auto& [key, n] : counts) d[py::str(pyglue::bit_string(key, 1))] = py::int_(n);
    return d;
}

py::dict ralvek_circuit(py::handle theta0, py::handle phi0, py::handle theta, py::handle phi) {
    const double a = pyglue::real_angle(theta0), b = pyglue::real_angle(phi0), c = pyglue::real_angle(theta),
                 d = pyglue::real_angle(phi);
    velqor::Counts counts;
    {
        // The angles are read while the GIL is held and the simulation runs without it. The counts
        // are converted to Python objects only after it is taken back.
        pyglue::released unlocked;
        counts = ralvek::swap_test(a, b, c, d);
    }
    return counts_dict(counts);
}

py::list point_centroid_distances(py::handle point, py::handle centroids, py::handle k) {
    // centroids must have at least k rows. Item j < k of each row is read, and extra rows are
    // ignored.
    const Py_ssize_t n = whole_number(k);
    // First coordinates (the point's, then each centre's), then second coordinates.
    std::vector<double> c0, c1;
    const double p0 = pyglue::real_arg(item(point, 0), "a coordinate");
    for (Py_ssize_t j = 0; j < n; ++j) c0.push_back(pyglue::real_arg(item(item(centroids, j), 0), "a coordinate"));
    const double p1 = pyglue::real_arg(item(point, 1), "a coordinate");
    for (Py_ssize_t j = 0; j < n; ++j) c1.push_back(pyglue::real_arg(item(item(centroids, j), 1), "a coordinate"));
    std::vector<long long> d;
    py::object circuit = this_module().attr("_RalvekCircuit");
    // The native swap test runs without the GIL only while _RalvekCircuit is still the module's
    // own function.
    if (circuit.is(own_circuit())) {
        pyglue::released unlocked;
        d = ralvek::point_centroid_distances(p0, p1, c0, c1, ralvek::swap_test_ones);
    } else {
        py::str one("1");
        // A replaced circuit is called once per centre with the GIL held. A missing '1' key counts
        // as 0, and any other count must be a whole number.
        d = ralvek::point_centroid_distances(p0, p1, c0, c1, [&](double t0, double f0, double t, double f) {
            py::object counts = circuit(t0, f0, t, f);
            const int has = PySequence_Contains(counts.ptr(), one.ptr());
            if (has < 0) throw py::error_already_set();
            return has ? static_cast<long long>(whole_number(item(counts, one))) : 0LL;
        });
    }
    py::list out;
    for (long long v : d) out.append(py::int_(v));
    return out;
}

ralvek::Matrix matrix_of(py::handle h, const char* name) {
    const auto a = pyglue::real::as_real(h, name);
    ralvek::Matrix m;
    // A 0-d array gives 0 rows and 1 column, and a 1-D array of length 5 gives 5 rows and 1
    // column. Values are copied row by row.
    m.rows = a.ndim() > 0 ? std::size_t(a.shape(0)) : 0;
    m.cols = a.ndim() > 1 ? std::size_t(a.shape(1)) : 1;
    m.v.assign(a.data(), a.data() + a.size());
    return m;
}

py::object array_of(const ralvek::Matrix& m) {
    // The result is always a 2-D rows x cols array, filled by copying m.v.
    py::array_t<double> a({py::ssize_t(m.rows), py::ssize_t(m.cols)});
    std::copy(m.v.begin(), m.v.end(), a.mutable_data());
    return std::move(a);
}

py::object ralvek_init(py::object self, py::object k, py::object tol) {
    // k and tol are stored unchecked and are validated only when fit reads them.
    self.attr("K") = k;
    self.attr("tol") = tol;
    return py::none();
}

py::tuple fit(py::object self, py::object data) {
    py::object np = numpy();
    // The column count is read from shape[1] before the ndim test, so 1-D data already fails at
    // that index. K and tol are then checked before the data is converted.
    const std::size_t c = whole_number(item(data.attr("shape"), 1));
    py::object K_obj = self.attr("K");
    const Py_ssize_t K = whole_number(K_obj);
    const double tol = pyglue::real_arg(self.attr("tol"), "tol");
    if (data.attr("ndim").cast<long long>() != 2) velqor::raise(velqor::Err::RalvekDataNot2D);
    const ralvek::Matrix x = matrix_of(data, "data");
    // The converted matrix must have the same column count as the shape reported by the array.
    if (x.cols != c) velqor::raise(velqor::Err::RalvekDataNot2D);

    ralvek::Hooks hooks;
    // Centres come from numpy.random.randn, so numpy's global random state, for example after
    // np.random.seed, decides them.
    hooks.normal = [&](std::size_t rows, std::size_t cols) {
        return matrix_of(np.attr("random").attr("randn")(rows, cols), "numpy.random.randn");
    };
    // Each pass checks both functions again, so a reassignment made during fit takes effect on the
    // next pass. The native swap distances run only while both are the module's own.
    hooks.distances = [&](const ralvek::Matrix& centres) {
        py::object fn = this_module().attr("_point_centroid_distances");
        if (fn.is(own_distances()) && py::object(this_module().attr("_RalvekCircuit")).is(own_circuit())) {
            pyglue::released unlocked;
            return ralvek::swap_distances(x, centres, std::size_t(K));
        }
        py::object arr = array_of(centres);
        std::vector<std::vector<double>> out;
        for (std::size_t i = 0; i < x.rows; ++i) {
            // The replaced function gets each original data row, the current centres as an array
            // and the K object as stored on the instance.
            py::object d = fn(item(data, Py_ssize_t(i)), arr, K_obj);
            std::vector<double> row;
            for (auto v : py::reinterpret_borrow<py::iterable>(d)) row.push_back(pyglue::real_arg(v, "a distance"));
            out.push_back(std::move(row));
            // The function is looked up again after each row, so a reassignment made from within
            // it applies to the rows that follow.
            fn = this_module().attr("_point_centroid_distances");
        }
        return out;
    };
    // The redraw notice goes through Python's print, so it follows sys.stdout.
    hooks.redrawn = [] { pyprint(py::make_tuple(velqor::message(velqor::Err::RalvekRedraw))); };

    // The centres come back as a float array, and the labels are copied into a new int64 array of
    // one entry per sample.
    ralvek::Result r = ralvek::fit(x, K, tol, hooks);
    py::array_t<long long> labels(py::ssize_t(r.labels.size()));
    std::copy(r.labels.begin(), r.labels.end(), labels.mutable_data());
    return py::make_tuple(array_of(r.centres), labels);
}

constexpr const char* kClassDoc =
    "Clusters data into k clusters, k chosen by the user, by k-means whose sample-to-centre distances\n"
    "are counted from a swap test (1024 shots) on the first two columns.\n"
    "\n"
    "Parameters\n"
    "    k: the number of clusters (default 2).\n"
    "    tol: the tolerance on the shift of the centres (default 0.01, not negative).";

constexpr const char* kFitDoc =
    "Clusters the rows of data.\n"
    "\n"
    "Parameters\n"
    "    data: a two-dimensional numpy array, one sample per row, at least two columns, scaled to [-1, 1].\n"
    "\n"
    "Returns\n"
    "    (centers_new, clusters): the cluster centres (K rows, one column per data column) and the\n"
    "    category number of each sample.\n"
    "\n"
    "A pass that leaves a cluster empty prints 'CALCULATE ERROR!RECALCULATE!' and draws new centres.\n"
    "ValueError for fewer samples than clusters or a negative tol; RuntimeError when 100 passes in a\n"
    "row leave a cluster empty or 1000 passes do not settle.\n"
    "\n"
    "Example\n"
    "    data = np.random.rand(30, 2) * 2 - 1\n"
    "    centers_new, clusters = Ralvek(k=3).fit(data)";

}  // namespace

PYBIND11_MODULE(ralvek, m) {
    pyglue::sdk();
    m.doc() = "K-means clustering with swap-test distances.";
    // The module and numpy are stored before the functions are defined, because the calls read
    // them back from these slots.
    this_module() = m;
    numpy() = py::module_::import("numpy");
    m.attr("np") = numpy();
    m.attr("deepcopy") = py::module_::import("copy").attr("deepcopy");
    m.attr("pi") = numpy().attr("pi");
    py::module_ vr = py::module_::import("pyvelqor");
    pyglue::bind_public_names(m, vr);
    m.attr("vr") = vr;

    def(m, "_RalvekCircuit", &ralvek_circuit, py::arg("theta0"), py::arg("phi0"), py::arg("theta"), py::arg("phi"),
        "Swap test between U3(theta0, phi0, 0)|0> and U3(theta, phi, 0)|0>, 1024 shots on a fresh\n"
        "simulator: counts of the control qubit's outcomes, keyed '0' and '1' (observed ones only).");
    // The function object is recorded right after it is defined. Assigning another object to the
    // module attribute breaks the identity test and switches to the Python path.
    own_circuit() = m.attr("_RalvekCircuit");
    def(m, "_point_centroid_distances", &point_centroid_distances, py::arg("point"), py::arg("centroids"),
        py::arg("k"),
        "Swap-test counts of '1' between a point and each of the first k centroids, from the first two\n"
        "coordinates mapped to angles (v + 1) * pi / 2.");
    own_distances() = m.attr("_point_centroid_distances");

    // Ralvek is built as a class with Python methods, so its instances keep K and tol as ordinary
    // attributes.
    py::object cls = make_class(m, "Ralvek", kClassDoc);
    add_method(cls, "__init__", &ralvek_init, py::arg("k") = 2, py::arg("tol") = 0.01,
               "Stores k as K and tol.");
    add_method(cls, "fit", &fit, py::arg("data"), kFitDoc);
}

// How the host's and NumPy's numbers take part in a quadratic function of binary
// variables: their kinds, a bound on the sums NumPy forms in fixed-width integers, the
// value in NumPy's own arithmetic (exact where such a sum wraps), and the coefficients
// read for the exhaustive search and the register widths. Used by the hasket module only.
#pragma once
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "alg/ZIzivedi/hasket/core.hpp"
#include "common/pyops.hpp"
#include "velqor/errors.hpp"

namespace hasket_numbers {

namespace py = pybind11;
using pyglue::pyobj::compare;
using pyglue::pyobj::steal_or_throw;

using u128 = unsigned __int128;
constexpr u128 kHuge = u128(1) << 100;  // saturation of magnitudes, beyond every limit
constexpr std::uint64_t kInt64Max = std::uint64_t(INT64_MAX);
constexpr std::uint64_t kNoLimit = ~std::uint64_t(0);

inline u128 sat_add(u128 a, u128 b) { return a + b >= kHuge ? kHuge : a + b; }
inline u128 sat_mul(u128 a, u128 b) { return (a == 0 || b == 0) ? 0 : (a >= kHuge / b ? kHuge : a * b); }

// ---- what NumPy and the host do with numbers, read once at import ---------------------

struct IntType {
    PyTypeObject* type;
    std::uint64_t max;  // its largest value
    int bytes;
    bool is_unsigned;
    bool is_bool;       // bool_: logical among its own kind, an int64 beside the host's ints
};

struct NumberTypes {
    std::vector<IntType> integers;  // NumPy's integers and bool_
    bool direct = false;            // their scalars' values read from the scalar itself
    PyTypeObject* float64 = nullptr;
    PyTypeObject* float32 = nullptr;
    PyTypeObject* complexfloating = nullptr;
    bool single_sums = false;       // float32 * int is a float32 (NumPy 2): float32 terms sum as floats
    bool single_as_double = false;  // float32 * int is a float64 (NumPy 1)
    bool compensated_sum = false;   // the host's sum adds its floats with compensation (3.12 on)
    py::object np, array, asarray, sum, object_dtype, inexact, broadcast_arrays;
};

inline NumberTypes& number_types() {
    static NumberTypes* t = new NumberTypes();  // lives for the interpreter's lifetime
    return *t;
}

// One of NumPy's integer types (bool_ among them), or null.
inline const IntType* numpy_int(PyTypeObject* type) {
    for (const IntType& it : number_types().integers)
        if (it.type == type) return &it;
    return nullptr;
}

inline bool host_int(PyObject* v) { return PyLong_CheckExact(v) || PyBool_Check(v); }

// ---- exact integers ------------------------------------------------------------------

using i128 = __int128;
constexpr i128 kSmall = i128(1) << 120;  // beyond it, the host's int holds the value

// An integer, exactly: in `v`, or as the host's int `big` past 2**120 (and, as read, past
// the range of NumPy's 64-bit integers), so that `big` holds none that NumPy can.
struct Exact {
    i128 v = 0;
    py::object big;
};

inline Exact exact_of_long(PyObject* v) {
    int overflow = 0;
    const long long k = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (k == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (!overflow) return {k, {}};
    if (overflow > 0) {
        const unsigned long long u = PyLong_AsUnsignedLongLong(v);
        if (!(u == (unsigned long long)-1 && PyErr_Occurred())) return {i128(u), {}};
        PyErr_Clear();
    }
    return {0, py::reinterpret_borrow<py::object>(v)};
}

inline py::object long_of(const Exact& e) {
    if (e.big) return e.big;
    if (e.v >= INT64_MIN && e.v <= INT64_MAX) return steal_or_throw(PyLong_FromLongLong((long long)e.v));
    const bool neg = e.v < 0;
    const unsigned __int128 m = neg ? (unsigned __int128)0 - (unsigned __int128)e.v : (unsigned __int128)e.v;
    py::object hi = steal_or_throw(PyLong_FromUnsignedLongLong((unsigned long long)(m >> 64)));
    py::object lo = steal_or_throw(PyLong_FromUnsignedLongLong((unsigned long long)m));
    py::object r = pyglue::pyobj::add(pyglue::pyobj::lshift(hi, py::int_(64)), lo);
    return neg ? steal_or_throw(PyNumber_Negative(r.ptr())) : r;
}

inline Exact small_or_big(i128 v) {
    if (v > -kSmall && v < kSmall) return {v, {}};
    return {0, long_of({v, {}})};
}

inline Exact exact_add(const Exact& a, const Exact& b) {
    if (!a.big && !b.big) return small_or_big(a.v + b.v);
    return exact_of_long(pyglue::pyobj::add(long_of(a), long_of(b)).ptr());
}

inline Exact exact_mul(const Exact& a, const Exact& b) {
    i128 r;
    if (!a.big && !b.big && !__builtin_mul_overflow(a.v, b.v, &r)) return small_or_big(r);
    return exact_of_long(pyglue::pyobj::mul(long_of(a), long_of(b)).ptr());
}

// The value of a scalar of NumPy's integer type `it`.
inline i128 numpy_int_value(PyObject* v, const IntType& it) {
    if (number_types().direct) {
        // the scalar's value follows its object header (NumPy's integer scalar objects)
        const char* p = reinterpret_cast<const char*>(v) + sizeof(PyObject);
        switch (it.bytes * (it.is_unsigned ? -1 : 1)) {
            case 1: return *reinterpret_cast<const std::int8_t*>(p);
            case -1: return *reinterpret_cast<const std::uint8_t*>(p);
            case 2: return *reinterpret_cast<const std::int16_t*>(p);
            case -2: return *reinterpret_cast<const std::uint16_t*>(p);
            case 4: return *reinterpret_cast<const std::int32_t*>(p);
            case -4: return *reinterpret_cast<const std::uint32_t*>(p);
            case 8: return *reinterpret_cast<const std::int64_t*>(p);
            case -8: return *reinterpret_cast<const std::uint64_t*>(p);
            default: break;
        }
    }
    py::object whole = steal_or_throw(PyNumber_Long(v));
    int overflow = 0;
    const long long k = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (!overflow) return k;
    return i128(PyLong_AsUnsignedLongLong(whole.ptr()));
}

// Whether e lies in the range of NumPy's integer type it.
inline bool fits(const Exact& e, const IntType& it) {
    if (e.big) return false;
    if (it.is_unsigned) return e.v >= 0 && e.v <= i128(it.max);
    return e.v >= -i128(it.max) - 1 && e.v <= i128(it.max);
}

inline void read_number_types(const py::object& np) {
    using pyglue::pyobj::add;
    using pyglue::pyobj::mul;
    NumberTypes& t = number_types();
    for (const char* code : {"b", "B", "h", "H", "i", "I", "l", "L", "q", "Q", "?"}) {
        py::object dtype = np.attr("dtype")(code);
        const int bytes = dtype.attr("itemsize").cast<int>();
        const std::string kind = py::str(dtype.attr("kind"));
        auto* type = reinterpret_cast<PyTypeObject*>(dtype.attr("type").ptr());
        if (numpy_int(type)) continue;  // "l" and "q" may name one type
        const int bits = 8 * bytes;
        if (kind == "b")  // bool_ meets the host's 0 before anything else, and becomes an int64 there
            t.integers.push_back({type, kNoLimit, 1, true, true});
        else
            t.integers.push_back({type,
                                  kind == "u" ? (bits == 64 ? kNoLimit : (std::uint64_t(1) << bits) - 1)
                                              : (std::uint64_t(1) << (bits - 1)) - 1,
                                  bytes, kind == "u", false});
    }
    // The values read from the scalars themselves where that gives what int() gives.
    t.direct = true;
    for (const IntType& it : t.integers)
        for (long long v : {0LL, 1LL, 5LL, 100LL, -3LL, -100LL}) {
            if ((it.is_unsigned || it.is_bool) && v < 0) continue;
            if (it.is_bool && v > 1) continue;
            py::object s = py::reinterpret_borrow<py::object>((PyObject*)it.type)(py::int_(v));
            if (numpy_int_value(s.ptr(), it) != v) t.direct = false;
        }
    t.float64 = reinterpret_cast<PyTypeObject*>(np.attr("float64").ptr());
    t.float32 = reinterpret_cast<PyTypeObject*>(np.attr("float32").ptr());
    t.complexfloating = reinterpret_cast<PyTypeObject*>(np.attr("complexfloating").ptr());
    t.np = np;
    t.array = np.attr("array");
    t.asarray = np.attr("asarray");
    t.object_dtype = np.attr("dtype")("O");
    t.inexact = np.attr("inexact");
    t.broadcast_arrays = np.attr("broadcast_arrays");
    py::object builtins = py::module_::import("builtins");
    t.sum = builtins.attr("sum");
    py::object one = np.attr("float32")(1.5);
    py::handle product = py::type::handle_of(mul(one, py::int_(1)));
    py::handle sum = py::type::handle_of(add(py::int_(0), one));
    t.single_sums = product.ptr() == np.attr("float32").ptr() && sum.ptr() == np.attr("float32").ptr();
    t.single_as_double = product.ptr() == np.attr("float64").ptr();
    py::list probe;
    for (double v : {1e16, 1.0, 1.0}) probe.append(py::float_(v));
    t.compensated_sum = t.sum(probe).cast<double>() != 1e16;
}

// ---- number kinds and the integer bound ----------------------------------------------

// How a value takes part in function_value's arithmetic.
enum class Kind {
    Double,   // the host's float, NumPy's float64
    Single,   // NumPy's float32
    Integer,  // the host's int and bool, NumPy's integers and bool_
    Other,    // the rest (Fraction, Decimal, SymPy's numbers, NumPy's other floats, ...)
};

struct Number {
    Kind kind = Kind::Other;
    u128 magnitude = 0;              // |v| of an integer (saturated)
    std::uint64_t limit = kNoLimit;  // the largest value of its NumPy integer type
    bool is_unsigned = false;        // of an unsigned NumPy type
    bool negative = false;
};

// |v| and its sign of an integer read exactly; past 2**120 saturated.
inline u128 magnitude_of(const Exact& e, bool& negative) {
    if (e.big) {
        negative = compare(e.big, py::int_(0), Py_LT);
        return kHuge;
    }
    negative = e.v < 0;
    return negative ? u128(-e.v) : u128(e.v);
}

inline Number classify(py::handle v) {
    const NumberTypes& t = number_types();
    PyTypeObject* type = Py_TYPE(v.ptr());
    Number r;
    if (type == &PyLong_Type || type == &PyBool_Type) {
        r.kind = Kind::Integer;
        r.magnitude = magnitude_of(exact_of_long(v.ptr()), r.negative);
    } else if (type == &PyFloat_Type || type == t.float64) {
        r.kind = Kind::Double;
    } else if (type == t.float32) {
        r.kind = Kind::Single;
    } else if (const IntType* it = numpy_int(type)) {
        r.kind = Kind::Integer;
        r.limit = it->max;
        r.is_unsigned = it->is_unsigned;
        r.magnitude = magnitude_of({numpy_int_value(v.ptr(), *it), {}}, r.negative);
    }
    return r;
}

// The integers of one evaluation of Q: the magnitudes of its integer terms summed (|c|,
// |b_i x_i|, |A_ij x_i| max(1, |x_j|)) against the smallest NumPy integer type met. Each sum
// that NumPy forms in an integer type adds some of those terms and holds every value up to
// that limit, so while the total stays within it nothing wraps.
struct Integers {
    u128 sum = 0;
    std::uint64_t limit = kInt64Max;  // NumPy holds the host's ints as int64
    bool floats = false;              // a float takes part
    bool singles = false;             // a float32 among them
    bool other = false;               // a number of another kind takes part
    bool is_unsigned = false, negative = false;

    void meet(const Number& v) {
        if (v.kind == Kind::Integer) {
            limit = std::min(limit, v.limit);
            is_unsigned = is_unsigned || v.is_unsigned;
            negative = negative || v.negative;
        } else if (v.kind == Kind::Other) {
            other = true;
        } else {
            floats = true;
            singles = singles || v.kind == Kind::Single;
        }
    }
    // Term v * x1 * x2 (x1, x2 the magnitudes of integer factors; 0 for a factor of another kind).
    void term(const Number& v, u128 factor) {
        meet(v);
        if (v.kind == Kind::Integer) sum = sat_add(sum, sat_mul(v.magnitude, factor));
    }
    bool fit() const { return sum <= limit; }
};

// The factor |x| of an integer x_i in a term; 0 for another kind (the term is then no
// integer's).
inline u128 factor_of(const Number& x) { return x.kind == Kind::Integer ? x.magnitude : 0; }

// ---- the value in NumPy's arithmetic, exact where an integer sum wraps ---------------

// A value of that arithmetic. An integer (the host's int or bool, NumPy's integers and bool_)
// is held exactly, with the type NumPy's arithmetic gives it, and made an object only where
// it meets another kind of number or ends the sum: then it is NumPy's own value where its
// type holds it. The rest are the objects themselves.
struct Tracked {
    py::object value;              // the object; null for an integer not made one yet
    PyTypeObject* type = nullptr;  // an integer's type, else null
    Exact exact;                   // an integer's value
};

enum class Op { Add, Mul };

inline py::object apply(Op op, py::handle a, py::handle b) {
    return steal_or_throw(op == Op::Add ? PyNumber_Add(a.ptr(), b.ptr()) : PyNumber_Multiply(a.ptr(), b.ptr()));
}

inline Tracked tracked(py::object v) {
    PyObject* p = v.ptr();
    if (PyLong_CheckExact(p) || PyBool_Check(p)) return {std::move(v), Py_TYPE(p), exact_of_long(p)};
    if (const IntType* it = numpy_int(Py_TYPE(p))) return {std::move(v), it->type, {numpy_int_value(p, *it), {}}};
    return {std::move(v), nullptr, {}};
}

// Whether an integer's type holds its value (the host's ints hold every one).
inline bool holds(const Tracked& v) {
    const IntType* it = numpy_int(v.type);
    return !it || it->is_bool || fits(v.exact, *it);
}

// An integer whose type holds it as that type's object (NumPy's own value); one whose type
// cannot hold it as the host's int.
inline py::object object_of(const Tracked& v) {
    if (v.value) return v.value;
    if (v.type == &PyBool_Type) return py::bool_(v.exact.v != 0);
    py::object e = long_of(v.exact);
    if (v.type == &PyLong_Type || !holds(v)) return e;
    return py::reinterpret_borrow<py::object>((PyObject*)v.type)(e);
}

// The type NumPy gives two integers' a op b, found once for each pair of types (the host's
// ints by the range they fall in, which can decide it) on stand-ins of those types.
inline PyTypeObject* integer_result_type(const Tracked& a, const Tracked& b, Op op) {
    const auto band = [](const Tracked& v) {
        if (v.type != &PyLong_Type) return 0;
        if (!v.exact.big) return v.exact.v < INT64_MIN ? 3 : v.exact.v <= INT64_MAX ? 0 : v.exact.v <= i128(kNoLimit) ? 1 : 2;
        return compare(v.exact.big, py::int_(0), Py_LT) ? 3 : 2;
    };
    const auto stand_in = [](PyTypeObject* type, int band) -> py::object {
        if (type == &PyLong_Type) {
            static const char* const reps[] = {"0", "9223372036854775808", "18446744073709551616", "-9223372036854775809"};
            return steal_or_throw(PyLong_FromString(reps[band], nullptr, 10));
        }
        if (type == &PyBool_Type) return py::bool_(false);
        return py::reinterpret_borrow<py::object>((PyObject*)type)(py::int_(0));
    };
    using Key = std::tuple<PyTypeObject*, int, PyTypeObject*, int, int>;
    static auto* known = new std::map<Key, PyTypeObject*>();  // static types only: ints and NumPy's
    const int ba = band(a), bb = band(b);
    const Key key{a.type, ba, b.type, bb, int(op)};
    if (auto it = known->find(key); it != known->end()) return it->second;
    py::object ca = stand_in(a.type, ba), cb = stand_in(b.type, bb);
    PyObject* r = op == Op::Add ? PyNumber_Add(ca.ptr(), cb.ptr()) : PyNumber_Multiply(ca.ptr(), cb.ptr());
    if (!r && PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();  // an int NumPy cannot hold: the type it gives the ints it can
        ca = stand_in(a.type, 0);
        cb = stand_in(b.type, 0);
        r = op == Op::Add ? PyNumber_Add(ca.ptr(), cb.ptr()) : PyNumber_Multiply(ca.ptr(), cb.ptr());
    }
    PyTypeObject* type = Py_TYPE(steal_or_throw(r).ptr());
    Py_INCREF(type);  // kept with the table
    known->emplace(key, type);
    return type;
}

// The magnitude from which a double becomes inf in NumPy's inexact type `type` (a float16,
// a float32 and their complex kin): its largest value and half a unit in its last place, a tie
// rounding away. Infinity for the types as wide as a double or wider.
inline double overflow_bound(PyObject* type) {
    static auto* known = new std::map<PyObject*, double>();  // NumPy's static types
    if (auto it = known->find(type); it != known->end()) return it->second;
    py::object info = number_types().np.attr("finfo")(py::handle(type));
    const int maxexp = info.attr("maxexp").cast<int>(), nmant = info.attr("nmant").cast<int>();
    const double bound = maxexp < 1024 ? std::ldexp(1.0, maxexp) - std::ldexp(1.0, maxexp - nmant - 2) : HUGE_VAL;
    Py_INCREF(type);  // kept with the bound
    known->emplace(type, bound);
    return bound;
}

// An operand meeting a number of another kind (or, as NumPy gives it, a float): its own
// object where its type holds it; else, beside a float or complex of NumPy's, its exact value
// in that type (in double precision where that type cannot hold it), beside anything else the
// host's int. NumPy makes a float of an int through a double: one past the type's range is
// taken in double precision before the cast, which would give inf and NumPy's overflow warning.
inline py::object operand(const Tracked& v, PyObject* result_type) {
    if (!v.type || holds(v)) return object_of(v);
    py::object e = long_of(v.exact);
    if (!result_type || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(result_type),
                                          reinterpret_cast<PyTypeObject*>(number_types().inexact.ptr())))
        return e;
    const double d = PyLong_AsDouble(e.ptr());
    if (d == -1.0 && PyErr_Occurred())
        pyglue::pyobj::clear_error_if({PyExc_OverflowError});  // past a double: the cast says so
    else if (std::fabs(d) >= overflow_bound(result_type))
        return number_types().np.attr("float64")(e);
    return py::reinterpret_borrow<py::object>(result_type)(e);
}

// The type NumPy gives a op b where one of them is an integer its type cannot hold: worked on
// a zero of that type.
inline PyObject* result_type(const Tracked& a, const Tracked& b, Op op) {
    const auto stand_in = [](const Tracked& v) {
        return v.type && !holds(v) ? py::reinterpret_borrow<py::object>((PyObject*)v.type)(py::int_(0)) : object_of(v);
    };
    PyObject* r = op == Op::Add ? PyNumber_Add(stand_in(a).ptr(), stand_in(b).ptr())
                                : PyNumber_Multiply(stand_in(a).ptr(), stand_in(b).ptr());
    if (!r) {
        PyErr_Clear();  // the exact values meet as the host's
        return nullptr;
    }
    PyObject* type = (PyObject*)Py_TYPE(r);
    Py_DECREF(r);
    return type;
}

inline Tracked combine(const Tracked& a, const Tracked& b, Op op) {
    if (a.type && b.type) {
        PyTypeObject* type = integer_result_type(a, b, op);
        const IntType* it = numpy_int(type);
        if (it && it->is_bool) {  // bool_ with bool_: or, and
            const bool x = a.exact.v != 0, y = b.exact.v != 0;
            return {{}, type, {i128(op == Op::Add ? (x || y) : (x && y)), {}}};
        }
        if (it || type == &PyLong_Type)
            return {{}, type, op == Op::Add ? exact_add(a.exact, b.exact) : exact_mul(a.exact, b.exact)};
    }
    // another kind of number takes part (or two integers make one, a float of NumPy's)
    const bool held = (!a.type || holds(a)) && (!b.type || holds(b));
    PyObject* type = held ? nullptr : result_type(a, b, op);
    return tracked(apply(op, operand(a, type), operand(b, type)));
}

struct TrackedOps {
    static Tracked add(const Tracked& a, const Tracked& b) { return combine(a, b, Op::Add); }
    static Tracked mul(const Tracked& a, const Tracked& b) { return combine(a, b, Op::Mul); }
};

// sum(items) as the host adds them: a run of the host's ints and floats at the front is the
// host's own sum (exact for ints); from the first other number on it adds one at a time.
inline Tracked tracked_sum(const std::vector<Tracked>& items) {
    std::size_t k = 0;
    bool floats = false;
    for (; k < items.size(); ++k) {
        const Tracked& v = items[k];
        if (v.type == &PyLong_Type || v.type == &PyBool_Type) continue;
        if (v.type || !(PyFloat_CheckExact(v.value.ptr()) || PyComplex_CheckExact(v.value.ptr()))) break;
        floats = true;
    }
    Tracked acc = tracked(py::int_(0));
    if (floats) {
        py::list front;
        for (std::size_t i = 0; i < k; ++i) front.append(object_of(items[i]));
        acc = tracked(number_types().sum(front));
    } else {
        for (std::size_t i = 0; i < k; ++i) acc.exact = exact_add(acc.exact, items[i].exact);
        acc.value = py::object();
    }
    for (; k < items.size(); ++k) acc = combine(acc, items[k], Op::Add);
    return acc;
}

// The products linear * x (a NumPy array of x), summed as function_value sums them: the
// host's sum of NumPy's products, each tracked. An array of objects is multiplied entry by
// entry as NumPy does (each entry's own product); an array of NumPy's integers holds each
// product exactly, in the array's type. With `linear_array`, linear is made an array first.
inline Tracked tracked_linear_sum(py::handle linear, py::handle x, bool linear_array) {
    const NumberTypes& t = number_types();
    using pyglue::pyobj::item;
    py::object lin = linear_array ? t.array(linear) : py::reinterpret_borrow<py::object>(linear);
    py::object xs = t.array(x);
    std::vector<Tracked> items;
    // Both factors as NumPy multiplies them, entry by entry, as arrays of objects where
    // `objects` (else of their own types); false where they are not two vectors.
    const auto factors = [&](const py::object& l, bool objects, auto each) {
        if (l.attr("ndim").cast<int>() > 1 || xs.attr("ndim").cast<int>() != 1) return false;
        py::tuple pair = objects ? t.broadcast_arrays(l.attr("astype")(t.object_dtype), xs.attr("astype")(t.object_dtype))
                                 : t.broadcast_arrays(l, xs);
        const Py_ssize_t n = py::len(pair[0]);
        items.reserve(std::size_t(n));
        for (Py_ssize_t i = 0; i < n; ++i) items.push_back(each(tracked(item(pair[0], i)), tracked(item(pair[1], i))));
        return true;
    };
    const auto product = [](const Tracked& l, const Tracked& v) { return combine(l, v, Op::Mul); };
    PyObject* as_array = PyObject_CallOneArg(t.asarray.ptr(), lin.ptr());
    if (!as_array) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();  // an int NumPy cannot hold: the host's ints, as objects
        if (!factors(t.array(lin, py::arg("dtype") = t.object_dtype), true, product)) throw py::error_already_set();
        return tracked_sum(items);
    }
    py::object lin_array = py::reinterpret_steal<py::object>(as_array);
    const auto kind_of = [](const py::object& a) { return py::str(a.attr("dtype").attr("kind")).cast<std::string>(); };
    if ((kind_of(lin_array) == "O" || kind_of(xs) == "O") && factors(lin_array, true, product)) return tracked_sum(items);
    py::object products = pyglue::pyobj::mul(lin, xs);
    if (!py::isinstance<py::array>(products) || products.attr("ndim").cast<int>() != 1) return tracked(t.sum(products));
    const std::string kind = kind_of(products);
    if (kind != "i" && kind != "u") return tracked(t.sum(products));
    // NumPy's integer products, in the products' type
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(products.attr("dtype").attr("type").ptr());
    if (!factors(lin_array, false, [&](const Tracked& l, const Tracked& v) {
            return Tracked{{}, type, exact_mul(l.exact, v.exact)};
        }))
        return tracked(t.sum(products));
    return tracked_sum(items);
}

// Q at the assignment x: constant + sum(linear * numpy.array(x)) + sum_ij quadratic[i][j] *
// x[i] * x[j], in the order and the types of NumPy's and the host's arithmetic, entries
// `entry(i, j)`. Where a sum or product NumPy forms in a fixed-width integer type wraps (or
// NumPy refuses an int it cannot hold), that integer is worked exactly instead, and meets
// what follows as NumPy would meet it in its type (a float of NumPy's, at least a double).
// The result is NumPy's own value where nothing wraps; an integer its type cannot hold is
// the host's int.
template <class X, class Entry>
py::object tracked_value(py::handle linear, py::handle constant, py::handle x, int n, X x_at, Entry entry,
                         bool linear_array) {
    Tracked lin = tracked_linear_sum(linear, x, linear_array);
    Tracked r = hasket::evaluate<Tracked, TrackedOps>(
        n, tracked(py::reinterpret_borrow<py::object>(constant)), lin, [&](int i) { return tracked(x_at(i)); },
        [&](int i, int j) { return tracked(entry(i, j)); }, tracked(py::int_(0)));
    return object_of(r);
}

// ---- function_value ----------------------------------------------------------------

// seq[i] for the sequences a table is made of (lists, tuples, arrays), as indexing gives it.
inline py::object at(py::handle seq, Py_ssize_t i) {
    static const auto& api = py::detail::npy_api::get();
    PyObject* s = seq.ptr();
    if (PyList_CheckExact(s) && i < PyList_GET_SIZE(s)) return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(s, i));
    if (PyTuple_CheckExact(s) && i < PyTuple_GET_SIZE(s))
        return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(s, i));
    if (api.PyArray_Check_(s)) return steal_or_throw(PySequence_GetItem(s, i));
    return pyglue::pyobj::item(seq, i);
}

struct NumPyOps {
    static py::object add(const py::object& a, const py::object& b) { return pyglue::pyobj::add(a, b); }
    static py::object mul(const py::object& a, const py::object& b) { return pyglue::pyobj::mul(a, b); }
};

// Q at the assignment x (a sequence of n numbers), as function_value gives it: NumPy's and
// the host's own arithmetic (tracked_value) where a bound shows that no sum NumPy forms in a
// fixed-width integer type can wrap, worked directly; else tracked step by step. With
// `linear_array`, linear is made an array first (numpy.array(linear) * numpy.array(x)).
inline py::object value_at(py::handle quadratic, py::handle linear, py::handle constant, py::handle x,
                           bool linear_array) {
    const NumberTypes& t = number_types();
    const Py_ssize_t n = py::len(x);
    std::vector<py::object> xs, entries;
    xs.reserve(std::size_t(n));
    for (Py_ssize_t i = 0; i < n; ++i) xs.push_back(at(x, i));
    entries.reserve(std::size_t(n) * std::size_t(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object row = at(quadratic, i);
        for (Py_ssize_t j = 0; j < n; ++j) entries.push_back(at(row, j));
    }
    const auto x_at = [&](int i) { return xs[std::size_t(i)]; };
    const auto entry = [&](int i, int j) { return entries[std::size_t(i) * std::size_t(n) + std::size_t(j)]; };
    // The integers' bound; a linear part of another length is NumPy's to broadcast or refuse.
    Py_ssize_t n_linear = PySequence_Check(linear.ptr()) ? PySequence_Size(linear.ptr()) : -1;
    if (n_linear < 0 && PyErr_Occurred()) pyglue::pyobj::clear_error_if({PyExc_Exception});
    bool typed = n_linear == n;
    if (typed) {
        Integers ints;
        std::vector<u128> factor(static_cast<std::size_t>(n)), factor_or_one(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            const Number v = classify(xs[std::size_t(i)]);
            ints.meet(v);
            factor[std::size_t(i)] = factor_of(v);
            factor_or_one[std::size_t(i)] = v.kind == Kind::Integer ? std::max<u128>(1, v.magnitude) : 1;
        }
        ints.term(classify(constant), 1);
        for (Py_ssize_t i = 0; i < n; ++i) ints.term(classify(at(linear, i)), factor[std::size_t(i)]);
        // a term of x_i = 0 still gives its type to the sum
        for (Py_ssize_t i = 0; i < n; ++i)
            for (Py_ssize_t j = 0; j < n; ++j)
                ints.term(classify(entry(int(i), int(j))), sat_mul(factor[std::size_t(i)], factor_or_one[std::size_t(j)]));
        typed = ints.fit();
    }
    if (typed) {
        try {
            py::object lin = linear_array ? t.array(linear) : py::reinterpret_borrow<py::object>(linear);
            py::object lin_sum = t.sum(pyglue::pyobj::mul(lin, t.array(x)));
            return hasket::evaluate<py::object, NumPyOps>(int(n), py::reinterpret_borrow<py::object>(constant), lin_sum,
                                                          x_at, entry, py::int_(0));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OverflowError)) throw;  // an int NumPy cannot hold: tracked below
        }
    }
    return tracked_value(linear, constant, x, int(n), x_at, entry, linear_array);
}

// ---- coefficients for the search and the register widths ------------------------------

// float(v) of the coefficient named by where(): TypeError naming it for a value that is no
// number (text, None), ValueError naming it, with the host's reason, for one that cannot
// become a float (a signalling NaN). A finite number beyond a double's range (an int, a
// Decimal, a SymPy integer) sets `huge`. Any other error of the value's own conversion
// (KeyboardInterrupt) passes unchanged.
template <class Where>
double coefficient(py::handle v, Where where, bool& huge) {
    huge = false;
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        py::error_already_set e;
        if (e.matches(PyExc_OverflowError)) {
            huge = true;
            return HUGE_VAL;
        }
        if (e.matches(PyExc_TypeError))
            velqor::raise(velqor::Err::NotRealType, {where(), pyglue::pyobj::type_name(v)});
        if (e.matches(PyExc_ValueError))
            velqor::raise(velqor::Err::HasketNotAFloat, {where(), std::string(py::str(e.value()))});
        throw e;
    }
    if (std::isinf(d) && !pyglue::pyobj::compare(v, py::float_(d), Py_EQ)) huge = true;
    return d;
}

inline std::string entry_name(const char* part, Py_ssize_t i) { return std::string(part) + "[" + std::to_string(i) + "]"; }
inline std::string entry_name(Py_ssize_t i, Py_ssize_t j) {
    return entry_name("quadratic", i) + "[" + std::to_string(j) + "]";
}

// Every coefficient of a table as a double: the rows of quadratic, then linear, then the
// constant; one that is not finite is refused, named (hasket::finite_coefficient), and so is
// one too large for a double.
inline std::vector<double> finite_coefficients(py::handle quadratic, py::handle linear, py::handle constant) {
    std::vector<double> values;
    const auto read = [&](py::handle v, auto where) {
        bool huge = false;
        const double d = coefficient(v, where, huge);
        if (huge) velqor::raise(velqor::Err::NumberTooLarge);
        values.push_back(hasket::finite_coefficient(d, where));
    };
    Py_ssize_t r = 0;
    for (py::handle row : quadratic) {
        Py_ssize_t c = 0;
        for (py::handle v : row) {
            read(v, [&] { return entry_name(r, c); });
            ++c;
        }
        ++r;
    }
    Py_ssize_t i = 0;
    for (py::handle v : linear) {
        read(v, [&] { return entry_name("linear", i); });
        ++i;
    }
    read(constant, [] { return std::string("constant"); });
    return values;
}

// The linear part of a table as NumPy multiplies it by an array of ints, when that gives
// every entry's own value as a double: an array of integers, bools, float64 or float32, or
// a list or tuple of the host's ints, bools and floats (an array of int64 or float64).
inline bool linear_kept_by_numpy(py::handle linear) {
    PyObject* l = linear.ptr();
    if (PyList_CheckExact(l) || PyTuple_CheckExact(l)) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(l);
        PyObject** v = PySequence_Fast_ITEMS(l);
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!(host_int(v[i]) || PyFloat_CheckExact(v[i]))) return false;
        return true;
    }
    if (!py::isinstance<py::array>(linear)) return false;
    auto a = py::reinterpret_borrow<py::array>(linear);
    const char kind = a.dtype().kind();
    const auto size = a.dtype().itemsize();
    return a.ndim() == 1 && (kind == 'b' || kind == 'i' || kind == 'u' || (kind == 'f' && (size == 8 || size == 4)));
}

// The table in doubles for the search, when the search in doubles gives exactly what
// function_value gives at every assignment; else nothing. Every coefficient is read first, in
// the search's order (traversal_table), and one that is not finite, or no number, is refused by
// name. The table is taken when its numbers are floats (the host's, NumPy's float64 and
// float32) and integers (the host's and NumPy's, bool_ among them) whose magnitudes sum to at
// most 2**53, so that every sum holding integers is exact in a double, and
//  - either no NumPy integer sum can wrap at any assignment, so that function_value keeps
//    NumPy's types throughout: the linear terms are then read as NumPy forms them;
//  - or every number is an integer, whose value function_value then gives exactly;
// and the sums NumPy forms in float32 (a quadratic part of float32 entries, under NumPy 2) are
// followed in single precision, up to the total where that is a float32's too. A linear part
// that NumPy keeps as objects is the host's sum's: taken where that adds floats one by one
// (before Python 3.12), or holds no float.
inline std::optional<hasket::Coeffs> search_table(py::handle quadratic, py::handle linear, py::handle constant,
                                                  std::size_t n) {
    using pyglue::pyobj::item;
    const NumberTypes& types = number_types();
    Integers ints;  // at the assignment of all ones: every coefficient's magnitude
    bool single = false, not_single = false;  // quadratic entries of float32, and others but zeros
    // the host's 0, False or 0.0, which leave a float32 sum a float32's
    const auto host_zero = [](py::handle v) {
        return (host_int(v.ptr()) || PyFloat_CheckExact(v.ptr())) && !PyObject_IsTrue(v.ptr());
    };
    const auto read = [&](py::handle v, const Number& k, auto where) {
        ints.term(k, 1);
        py::object part;  // a NumPy complex number's real part, where it is read again
        if (k.kind == Kind::Other && PyObject_TypeCheck(v.ptr(), types.complexfloating)) {
            // a NumPy complex number, which keeps the table from the search, is checked by its
            // real part, read as complex (not cast to a float with NumPy's ComplexWarning); one
            // infinite as a double is read again from its real part, which may only be too
            // large for a double
            const Py_complex z = PyComplex_AsCComplex(v.ptr());
            if (z.real == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            if (!std::isinf(z.real)) return z.real;
            part = v.attr("real");
        }
        bool huge = false;
        const double d = coefficient(part ? part : v, where, huge);
        return huge ? 0.0 : d;  // finite in its own arithmetic
    };
    py::object row;
    Py_ssize_t row_index = -1;
    hasket::Coeffs q = hasket::traversal_table(
        n,
        [&] { return read(constant, classify(constant), [] { return std::string("constant"); }); },
        [&](int i) {
            py::object v = at(linear, i);
            return read(v, classify(v), [&] { return entry_name("linear", i); });
        },
        [&](int i, int j) {
            if (row_index != i) {
                row = at(quadratic, i);
                row_index = i;
            }
            py::object v = at(row, j);
            const Number k = classify(v);
            if (k.kind == Kind::Single)
                single = true;
            else if (!host_zero(v))
                not_single = true;
            return read(v, k, [&] { return entry_name(i, j); });
        });
    constexpr u128 kExact = u128(1) << 53;
    if (ints.other || ints.sum > kExact) return std::nullopt;
    if (ints.singles && !types.single_sums && !types.single_as_double) return std::nullopt;
    if (single && types.single_sums) {
        if (not_single) return std::nullopt;
        q.single = true;
    }
    // NumPy's types at every assignment; else function_value's exact ints somewhere (a negative
    // int beside an unsigned type may be refused by NumPy and so worked there too)
    const bool typed = ints.fit() && !(ints.is_unsigned && ints.negative);
    if (!typed) return ints.floats ? std::nullopt : std::optional<hasket::Coeffs>(q);
    // a linear sum of NumPy's 64-bit types: the rest (constant and linear sum) and the total are
    // doubles' then
    if (linear_kept_by_numpy(linear)) return q;
    // The linear terms as NumPy forms them, at x_i = 1.
    py::list ones;
    for (std::size_t i = 0; i < n; ++i) ones.append(py::int_(1));
    py::object products = pyglue::pyobj::mul(linear, types.array(ones));
    if (!py::isinstance<py::array>(products) || products.attr("ndim").cast<int>() != 1 ||
        products.attr("size").cast<std::size_t>() != n)
        return std::nullopt;
    const std::string kind = py::str(products.attr("dtype").attr("kind"));
    const int size = products.attr("dtype").attr("itemsize").cast<int>();
    if (kind == "b" || kind == "i" || kind == "u" || (kind == "f" && size == 8)) {
        py::array_t<double> values = types.asarray(products, py::arg("dtype") = types.np.attr("float64"));
        for (std::size_t i = 0; i < n; ++i) q.b[i] = values.at(Py_ssize_t(i));
    } else if (kind == "O") {
        for (std::size_t i = 0; i < n; ++i) {
            py::object v = item(products, Py_ssize_t(i));
            const Kind k = classify(v).kind;
            if (!(k == Kind::Integer || (k == Kind::Double && !(types.compensated_sum && PyFloat_CheckExact(v.ptr())))))
                return std::nullopt;
            q.b[i] = PyFloat_AsDouble(v.ptr());
            if (q.b[i] == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        }
    } else {
        return std::nullopt;
    }
    // The rest as function_value forms it: rounded to a float32 (a float32 constant beside the
    // host's sum), it is not the search's sum in doubles.
    py::object rest = pyglue::pyobj::add(constant, types.sum(products));
    const Kind rest_kind = classify(rest).kind;
    if (rest_kind == Kind::Single || rest_kind == Kind::Other) return std::nullopt;
    if (q.single) {
        // The type the float32 quadratic sum meets.
        PyTypeObject* total = Py_TYPE(pyglue::pyobj::add(rest, types.np.attr("float32")(0)).ptr());
        if (total == types.float32)
            q.single_total = true;
        else if (total != types.float64)
            return std::nullopt;
    }
    return q;
}

}  // namespace hasket_numbers

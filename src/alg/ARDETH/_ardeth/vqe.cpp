#include "vqe.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "messages.hpp"
#include "velqor/common.hpp"
#include "velqor/machine.hpp"
#include "velqor/op.hpp"

namespace ardeth_native {

using velqor::cplx;
using velqor::GateKind;
using velqor::ValueError;

namespace {

std::string num(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

}  // namespace

int qubits_for(long long n) {
    int q = 1;
    while ((1LL << q) < n) ++q;
    return q;
}

int min_layers(int q) {
    const long long free_coords = (1LL << q) - 1;
    return int(std::max<long long>(1, (free_coords + q - 1) / q));
}

void check_symmetric(const std::vector<double>& a, long long rows, long long cols) {
    if (rows == 0 || cols == 0) throw ValueError(msg::kEmpty);
    if (rows != cols)
        throw ValueError(std::string(msg::kNotSquare) + "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")");
    for (double x : a)
        if (!std::isfinite(x)) throw ValueError(msg::kNotFinite);
    const double tol = 1e-12 * std::max(1.0, max_abs(a));
    const long long n = rows;
    for (long long i = 0; i < n; ++i)
        for (long long j = i + 1; j < n; ++j)
            if (std::fabs(a[i * n + j] - a[j * n + i]) > tol)
                throw ValueError(std::string(msg::kNotSymmetric) + "(" + std::to_string(i) + ", " + std::to_string(j) +
                                 "): " + num(a[i * n + j]) + " != " + num(a[j * n + i]));
}

std::vector<double> pad(const std::vector<double>& a, int n, int q) {
    const int N = 1 << q;
    double bound = -HUGE_VAL;
    for (int i = 0; i < n; ++i) {
        double r = a[i * n + i];
        for (int j = 0; j < n; ++j)
            if (j != i) r += std::fabs(a[i * n + j]);
        bound = std::max(bound, r);
    }
    std::vector<double> H(std::size_t(N) * N, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) H[std::size_t(i) * N + j] = a[i * n + j];
    for (int i = n; i < N; ++i) H[std::size_t(i) * N + i] = bound;
    return H;
}

velqor::QCircuit real_ansatz(const std::vector<int>& qubits, const std::vector<double>& theta) {
    const std::size_t q = qubits.size();
    const std::size_t layers = theta.size() / q;
    velqor::QCircuit c;
    for (std::size_t l = 0; l < layers; ++l) {
        for (std::size_t k = 0; k < q; ++k) c.append(velqor::make_gate(GateKind::RY, {qubits[k]}, {theta[l * q + k]}));
        if (l + 1 < layers)
            for (std::size_t k = 0; k + 1 < q; ++k) c.append(velqor::make_gate(GateKind::CNOT, {qubits[k], qubits[k + 1]}));
    }
    return c;
}

double energy(const std::vector<double>& H, int q, const std::vector<double>& theta) {
    std::vector<int> qubits(q);
    for (int k = 0; k < q; ++k) qubits[k] = k;
    std::map<int, int> local;
    const velqor::StateVector sv = velqor::simulate(real_ansatz(qubits, theta).ops(), qubits, local);
    const cplx* psi = sv.data();
    const std::size_t N = std::size_t(1) << q;
    double e = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        cplx hpsi = 0.0;
        const double* row = &H[i * N];
        for (std::size_t j = 0; j < N; ++j) hpsi += row[j] * psi[j];
        e += (std::conj(psi[i]) * hpsi).real();
    }
    return e;
}

std::vector<double> gradient(const std::vector<double>& H, int q, const std::vector<double>& theta) {
    // RY(t) = exp(-i t Y / 2): dE/dt = (E(t + pi/2) - E(t - pi/2)) / 2.
    const double shift = M_PI / 2;
    std::vector<double> g(theta.size());
    std::vector<double> t = theta;
    for (std::size_t k = 0; k < theta.size(); ++k) {
        t[k] = theta[k] + shift;
        const double ep = energy(H, q, t);
        t[k] = theta[k] - shift;
        const double em = energy(H, q, t);
        t[k] = theta[k];
        g[k] = 0.5 * (ep - em);
    }
    return g;
}

Result minimize(const std::vector<double>& H, int q, std::vector<double> x, double gtol, int max_iter) {
    const std::size_t d = x.size();
    double f = energy(H, q, x);
    std::vector<double> g = gradient(H, q, x);
    // Inverse Hessian estimate, row-major d x d.
    std::vector<double> B(d * d, 0.0);
    auto reset = [&](double scale) {
        std::fill(B.begin(), B.end(), 0.0);
        for (std::size_t i = 0; i < d; ++i) B[i * d + i] = scale;
    };
    reset(1.0);
    bool fresh = true;  // B is a multiple of the identity
    Result r;
    int it = 0, flat = 0;
    for (; it < max_iter; ++it) {
        if (max_abs(g) <= gtol) {
            r.converged = true;
            break;
        }
        std::vector<double> p(d, 0.0);
        for (std::size_t i = 0; i < d; ++i)
            for (std::size_t j = 0; j < d; ++j) p[i] -= B[i * d + j] * g[j];
        double slope = dot(g, p);
        if (!(slope < 0.0)) {
            reset(1.0);
            fresh = true;
            for (std::size_t i = 0; i < d; ++i) p[i] = -g[i];
            slope = dot(g, p);
        }
        // Backtracking until the Armijo condition holds.
        double step = 1.0, fn = f;
        std::vector<double> xn(d);
        bool moved = false;
        for (int tries = 0; tries < 60; ++tries) {
            for (std::size_t i = 0; i < d; ++i) xn[i] = x[i] + step * p[i];
            fn = energy(H, q, xn);
            if (fn <= f + 1e-4 * step * slope) {
                moved = true;
                break;
            }
            step *= 0.5;
        }
        if (!moved) {
            if (fresh) break;  // no descent along the gradient either: at the precision floor
            reset(1.0);
            fresh = true;
            continue;
        }
        std::vector<double> gn = gradient(H, q, xn);
        std::vector<double> s(d), y(d);
        for (std::size_t i = 0; i < d; ++i) {
            s[i] = xn[i] - x[i];
            y[i] = gn[i] - g[i];
        }
        const double sy = dot(s, y);
        if (sy > 1e-12 * std::sqrt(dot(s, s) * dot(y, y))) {
            if (fresh) reset(sy / dot(y, y));
            // B <- (I - rho s y^T) B (I - rho y s^T) + rho s s^T
            const double rho = 1.0 / sy;
            std::vector<double> By(d, 0.0);
            for (std::size_t i = 0; i < d; ++i)
                for (std::size_t j = 0; j < d; ++j) By[i] += B[i * d + j] * y[j];
            const double yBy = dot(y, By);
            for (std::size_t i = 0; i < d; ++i)
                for (std::size_t j = 0; j < d; ++j)
                    B[i * d + j] += rho * ((1.0 + rho * yBy) * s[i] * s[j] - By[i] * s[j] - s[i] * By[j]);
            fresh = false;
        }
        // Energy at its precision floor: steps that no longer lower it are not worth taking.
        flat = (f - fn <= 1e-14 * std::max(1.0, std::fabs(f))) ? flat + 1 : 0;
        x.swap(xn);
        g.swap(gn);
        f = fn;
        if (flat >= 20) {
            r.converged = true;
            break;
        }
    }
    r.value = f;
    r.theta = std::move(x);
    r.iterations = it;
    return r;
}

Result min_eigenvalue(const std::vector<double>& a, long long rows, long long cols, const std::vector<double>& para) {
    check_symmetric(a, rows, cols);
    if (rows > (1LL << kMaxQubits))
        throw ValueError(std::string(msg::kTooLarge) + std::to_string(rows) + " x " + std::to_string(cols) +
                         ", at most " + std::to_string(1LL << kMaxQubits) + " x " + std::to_string(1LL << kMaxQubits));
    const int n = int(rows);
    const int q = qubits_for(n);
    const std::size_t least = std::size_t(q) * min_layers(q);
    if (para.empty() || para.size() % q != 0 || para.size() < least)
        throw ValueError(std::string(msg::kParaCount) + std::to_string(q) + ", at least " + std::to_string(least) +
                         ", values for a " + std::to_string(n) + " x " + std::to_string(n) + " matrix (" +
                         std::to_string(q) + (q == 1 ? " qubit" : " qubits") + "), got " + std::to_string(para.size()));
    for (double v : para)
        if (!std::isfinite(v)) throw ValueError(msg::kParaNotFinite);
    const std::vector<double> H = pad(a, n, q);
    const double gtol = 1e-10 * std::max(1.0, max_abs(a));
    return minimize(H, q, para, gtol, 5000);
}

void check_hea_sizes(long long qubit_num, std::size_t params) {
    if (qubit_num <= 1) throw ValueError(std::string(msg::kQubitNum) + std::to_string(qubit_num));
    const std::string want = qubit_num > (1LL << 40) ? "4 * " + std::to_string(qubit_num)
                                                     : std::to_string(4 * qubit_num);
    if (qubit_num > (1LL << 40) || params != std::size_t(4 * qubit_num))
        throw ValueError(std::string(msg::kParaListSize) + want + " values, got " + std::to_string(params));
}

velqor::QCircuit hardware_efficient_circuit(const std::vector<int>& qubits, const std::vector<double>& params) {
    const std::size_t n = qubits.size();
    check_hea_sizes((long long)n, params.size());
    velqor::QCircuit c;
    for (std::size_t k = 0; k < n; ++k) {
        c.append(velqor::make_gate(GateKind::RZ, {qubits[k]}, {params[3 * k]}));
        c.append(velqor::make_gate(GateKind::RX, {qubits[k]}, {params[3 * k + 1]}));
        c.append(velqor::make_gate(GateKind::RZ, {qubits[k]}, {params[3 * k + 2]}));
    }
    for (std::size_t k = 0; k < n; ++k) {
        velqor::Op ry = velqor::make_gate(GateKind::RY, {qubits[(k + 1) % n]}, {params[3 * n + k]});
        ry.add_controls({qubits[k]});
        c.append(ry);
    }
    return c;
}

}  // namespace ardeth_native

/*
 * Computes the smallest eigenvalue of a real symmetric matrix by simulating a variational circuit,
 * and builds the matching ansatz circuits. min_eigenvalue validates the input, divides the matrix
 * by its largest absolute row sum, pads it to 2^q x 2^q with pad, and hands it to minimize.
 * minimize is a BFGS search whose energy and gradient come from energy_gradient, which simulates
 * layers of RY gates and CNOT chains on a state vector. When the result has a direction of
 * negative curvature, found by lowest_curvature through Lanczos steps on finite-difference Hessian
 * products, it steps along that direction, restarts minimize, and finally scales the energy back.
 * real_ansatz builds the same RY/CNOT layout as a circuit, and hardware_efficient_circuit builds
 * an RZ/RX/RZ layer followed by a ring of controlled RY.
 */
#include "vqe.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "velqor/common.hpp"
#include "velqor/errors.hpp"
#include "velqor/statevector.hpp"
#include "velqor/op.hpp"
#include "velqor/vec4.hpp"

namespace ardeth_native {

using velqor::cplx;
using velqor::GateKind;

namespace {

// Sums over a.size() entries, so b must be at least as long as a.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// Largest magnitude, 0 for an empty vector; a NaN entry is skipped, because std::max keeps m when
// the comparison with NaN is false.
double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

}  // namespace

// Smallest q >= 1 with 2^q >= n: n = 5 tests 2 and 4, then stops at q = 3 since 8 >= 5; n = 1 and
// n = 2 both give 1.
int qubits_for(long long n) {
    int q = 1;
    while ((1LL << q) < n) ++q;
    return q;
}

// Rounds up by integer division: q = 3 has 7 free coordinates and (7 + 2) / 3 = 3 layers; q = 1
// gives 1.
int min_layers(int q) {
    const long long free_coords = (1LL << q) - 1;
    return int(std::max<long long>(1, (free_coords + q - 1) / q));
}

// Checks run in the order empty, shape, finiteness, symmetry, so the first failure decides the
// error; a is read as rows * cols entries, row-major.
void check_symmetric(const std::vector<double>& a, long long rows, long long cols) {
    if (rows == 0 || cols == 0) velqor::raise(velqor::Err::ArdethEmpty);
    if (rows != cols)
        velqor::raise(velqor::Err::ArdethNotSquare, {rows, cols});
    for (double x : a)
        if (!std::isfinite(x)) velqor::raise(velqor::Err::ArdethNotFinite);
    // The tolerance scales with the largest entry but never drops below 1e-12: a largest entry of
    // 5000 gives 5e-9.
    const double tol = 1e-12 * std::max(1.0, max_abs(a));
    const long long n = rows;
    // Only pairs above the diagonal are compared, row by row, and the first pair over the
    // tolerance is reported with both of its values.
    for (long long i = 0; i < n; ++i)
        for (long long j = i + 1; j < n; ++j)
            if (std::fabs(a[i * n + j] - a[j * n + i]) > tol)
                velqor::raise(velqor::Err::ArdethNotSymmetric, {i, j, a[i * n + j], a[j * n + i]});
}

// Needs n >= 1 and 2^q >= n, which min_eigenvalue ensures through check_symmetric and qubits_for.
std::vector<double> pad(const std::vector<double>& a, int n, int q) {
    const int N = 1 << q;
    double bound = -HUGE_VAL;
    for (int i = 0; i < n; ++i) {
        // Row bound: a_ii plus the off-diagonal magnitudes; the maximum over rows bounds every
        // eigenvalue from above. For [[1, 2], [2, -3]] the rows give 3 and -1, so bound = 3.
        double r = a[i * n + i];
        for (int j = 0; j < n; ++j)
            if (j != i) r += std::fabs(a[i * n + j]);
        bound = std::max(bound, r);
    }
    std::vector<double> H(std::size_t(N) * N, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) H[std::size_t(i) * N + j] = a[i * n + j];
    // The padded rows and columns are zero off the diagonal, so each adds an eigenvalue equal to
    // bound, which is at least the largest original eigenvalue; the minimum of H is then the
    // minimum of a. When n is already 2^q nothing is added.
    for (int i = n; i < N; ++i) H[std::size_t(i) * N + i] = bound;
    return H;
}

velqor::QCircuit real_ansatz(const std::vector<velqor::QubitRef>& qubits, const std::vector<double>& theta) {
    const std::size_t q = qubits.size();
    // Entries past the last full multiple of q are ignored, as in prepare.
    const std::size_t layers = theta.size() / q;
    velqor::QCircuit c;
    for (std::size_t l = 0; l < layers; ++l) {
        for (std::size_t k = 0; k < q; ++k) c.append(velqor::make_gate(GateKind::RY, {qubits[k]}, {theta[l * q + k]}));
        // No CNOT chain follows the last layer: q = 3 with six angles gives three RY, CNOT 0->1,
        // CNOT 1->2, then three RY.
        if (l + 1 < layers)
            for (std::size_t k = 0; k + 1 < q; ++k) c.append(velqor::make_gate(GateKind::CNOT, {qubits[k], qubits[k + 1]}));
    }
    return c;
}

namespace {

// Real rotation, row-major [[cos t/2, -sin t/2], [sin t/2, cos t/2]]; ry(-t) is its inverse, which
// energy_gradient uses to step back.
velqor::Mat2 ry(double t) {
    const double c = std::cos(0.5 * t), s = std::sin(0.5 * t);
    return {cplx(c), cplx(-s), cplx(s), cplx(c)};
}

// The ansatz state from |0...0>: per layer an RY on every qubit, CNOT chain between layers.
void prepare(velqor::StateVector& sv, int q, const std::vector<double>& theta) {
    // Must apply the same gates in the same order as real_ansatz, since energy and its gradient
    // stand for that circuit.
    const std::size_t layers = theta.size() / q;
    for (std::size_t l = 0; l < layers; ++l) {
        for (int k = 0; k < q; ++k) sv.apply_matrix1(k, ry(theta[l * q + k]));
        if (l + 1 < layers)
            for (int k = 0; k + 1 < q; ++k) sv.apply_x(k + 1, velqor::index_t(1) << k);
    }
}

// Polled once per BFGS step and once per Lanczos step, so a long solve can be interrupted.
void check_stop() { velqor::check_interrupt(); }

using velqor::vec4::load4;
using velqor::vec4::store4;
using velqor::vec4::v4;

// out = B v for the row-major d x d B.
__attribute__((target_clones("arch=x86-64-v3", "default")))
void times_matrix(const double* B, std::size_t d, const double* v, double* out) {
    // Blocks of 8 columns go into two four-wide accumulators and the rest is added one by one: d =
    // 13 runs one block and five scalar terms. The summation order differs from a plain loop, so
    // the last bits may differ.
    const std::size_t d8 = d / 8 * 8;
    for (std::size_t i = 0; i < d; ++i) {
        const double* b = B + i * d;
        v4 s0 = {0, 0, 0, 0}, s1 = s0;
        for (std::size_t j = 0; j < d8; j += 8) {
            s0 += load4(b + j) * load4(v + j);
            s1 += load4(b + j + 4) * load4(v + j + 4);
        }
        const v4 t = s0 + s1;
        double acc = (t[0] + t[1]) + (t[2] + t[3]);
        for (std::size_t j = d8; j < d; ++j) acc += b[j] * v[j];
        out[i] = acc;
    }
}

// B += a s^T - c u^T.
__attribute__((target_clones("arch=x86-64-v3", "default")))
void rank2_update(double* B, std::size_t d, const double* a, const double* s, const double* c, const double* u) {
    // Columns are processed in blocks of four and the remainder one by one: d = 6 runs one block
    // and two single columns. Row i gains a[i] s - c[i] u.
    const std::size_t d4 = d / 4 * 4;
    for (std::size_t i = 0; i < d; ++i) {
        double* b = B + i * d;
        const double ai = a[i], ci = c[i];
        for (std::size_t j = 0; j < d4; j += 4) store4(b + j, load4(b + j) + ai * load4(s + j) - ci * load4(u + j));
        for (std::size_t j = d4; j < d; ++j) b[j] += ai * s[j] - ci * u[j];
    }
}

}  // namespace

double energy(const std::vector<double>& H, int q, const std::vector<double>& theta) {
    // The copy keeps psi intact while hpsi becomes H psi; the state and H are real, so the inner
    // product is real up to rounding and only its real part is kept.
    velqor::StateVector psi(q);
    prepare(psi, q, theta);
    velqor::StateVector hpsi(psi);
    hpsi.apply_real_matrix(H);
    return psi.inner(hpsi).real();
}

// Costs one state preparation, one product with H and one backward sweep over psi and lam
// together, whatever the number of angles; g is resized to theta.size().
double energy_gradient(const std::vector<double>& H, int q, const std::vector<double>& theta, std::vector<double>& g) {
    velqor::StateVector psi(q);
    prepare(psi, q, theta);
    velqor::StateVector lam(psi);
    lam.apply_real_matrix(H);
    const double e = psi.inner(lam).real();
    // Backwards through the circuit: psi is the state after the current gate, lam is
    // H psi carried back to the same point; dE/dt of RY(t) = Re <lam| -iY |psi>.
    const velqor::Mat2 minus_iy = {cplx(0), cplx(-1), cplx(1), cplx(0)};
    const std::size_t layers = theta.size() / q;
    g.assign(theta.size(), 0.0);
    // Layers run from last to first. Before a layer's angles are read, the CNOT chain that
    // followed it (none after the last layer) is undone on both states in reverse order, k = q - 2
    // down to 0, each CNOT being its own inverse.
    for (std::size_t l = layers; l-- > 0;) {
        if (l + 1 < layers)
            for (int k = q - 1; k-- > 0;) {
                psi.apply_x(k + 1, velqor::index_t(1) << k);
                lam.apply_x(k + 1, velqor::index_t(1) << k);
            }
        for (int k = 0; k < q; ++k) {
            const double t = theta[l * q + k];
            // The RYs of one layer act on different qubits and commute, so this element is valid
            // even though the RYs of lower k in the same layer were already undone.
            g[l * q + k] = psi.matrix_element(lam, k, minus_iy).real();
            // Layer 0 has nothing before it, so its gates need not be undone.
            if (l == 0) continue;
            // psi and lam step back together so they stay at the same point of the circuit; H is
            // never applied again.
            psi.apply_matrix1(k, ry(-t));
            lam.apply_matrix1(k, ry(-t));
        }
    }
    return e;
}

// Discards the energy that energy_gradient returns.
std::vector<double> gradient(const std::vector<double>& H, int q, const std::vector<double>& theta) {
    std::vector<double> g;
    energy_gradient(H, q, theta, g);
    return g;
}

// theta0 is taken by value and becomes the iterate; with max_iter <= 0 the loop never runs and the
// start comes back with converged false.
Result minimize(const std::vector<double>& H, int q, std::vector<double> x, double gtol, int max_iter) {
    const std::size_t d = x.size();
    std::vector<double> g;
    double f = energy_gradient(H, q, x, g);
    // Inverse Hessian estimate, row-major d x d (symmetric).
    std::vector<double> B(d * d, 0.0);
    // Sets B to scale times the identity.
    auto reset = [&](double scale) {
        std::fill(B.begin(), B.end(), 0.0);
        for (std::size_t i = 0; i < d; ++i) B[i * d + i] = scale;
    };
    auto times_B = [&](const std::vector<double>& v, std::vector<double>& out) {
        times_matrix(B.data(), d, v.data(), out.data());
    };
    reset(1.0);
    bool fresh = true;  // B is a multiple of the identity
    Result r;
    int it = 0, flat = 0;
    std::vector<double> p(d), xn(d), gn, s(d), y(d), By(d), Bg(d), ra(d), rc(d);
    for (std::size_t i = 0; i < d; ++i) p[i] = -g[i];  // -B g for B = I
    for (; it < max_iter; ++it) {
        check_stop();
        // Tested before each step, so a start already within gtol returns with zero iterations.
        if (max_abs(g) <= gtol) {
            r.converged = true;
            break;
        }
        double slope = dot(g, p);
        // Also true for a NaN slope. A direction that does not descend restarts BFGS from steepest
        // descent.
        if (!(slope < 0.0)) {
            reset(1.0);
            fresh = true;
            for (std::size_t i = 0; i < d; ++i) p[i] = -g[i];
            slope = dot(g, p);
        }
        // Backtracking until the Armijo condition holds; each trial brings its gradient.
        double step = 1.0, fn = f;
        bool moved = false;
        // Up to 60 halvings, down to a step of 2^-59. Only the full step computes the gradient
        // together with the energy; a shorter step is tried on energy alone and gets its gradient
        // once accepted.
        for (int tries = 0; tries < 60; ++tries) {
            for (std::size_t i = 0; i < d; ++i) xn[i] = x[i] + step * p[i];
            fn = step == 1.0 ? energy_gradient(H, q, xn, gn) : energy(H, q, xn);
            // Armijo condition with constant 1e-4: step 0.5 and slope -2 need fn <= f - 1e-4.
            if (fn <= f + 1e-4 * step * slope) {
                moved = true;
                break;
            }
            step *= 0.5;
        }
        // If B was not fresh, the step is retried along -g with B reset; the failed attempt still
        // counts as an iteration.
        if (!moved) {
            if (fresh) break;  // no descent along the gradient either: at the precision floor
            reset(1.0);
            fresh = true;
            for (std::size_t i = 0; i < d; ++i) p[i] = -g[i];
            continue;
        }
        if (step != 1.0) fn = energy_gradient(H, q, xn, gn);
        for (std::size_t i = 0; i < d; ++i) {
            s[i] = xn[i] - x[i];
            y[i] = gn[i] - g[i];
        }
        // B y = B gn - B g = B gn + p (p = -B g, B unchanged since).
        times_B(gn, Bg);
        // The update runs only when s^T y is clearly positive relative to |s| |y|; otherwise B is
        // kept and the next direction is just -B gn.
        const double sy = dot(s, y);
        if (sy > 1e-12 * std::sqrt(dot(s, s) * dot(y, y))) {
            // On the first update B is rescaled from the identity to sy / yy times it; Bg and p
            // are rescaled as well, so they still equal B gn and -B g for the new B.
            if (fresh) {
                const double c = sy / dot(y, y);
                reset(c);
                for (std::size_t i = 0; i < d; ++i) Bg[i] = c * gn[i];
                for (std::size_t i = 0; i < d; ++i) p[i] = -c * g[i];
            }
            for (std::size_t i = 0; i < d; ++i) By[i] = Bg[i] + p[i];
            // B <- (I - rho s y^T) B (I - rho y s^T) + rho s s^T
            //    = B + a s^T - rho s By^T with a = rho ((1 + rho yBy) s - By).
            const double rho = 1.0 / sy;
            const double yBy = dot(y, By), sg = dot(s, gn), Byg = dot(By, gn);
            for (std::size_t i = 0; i < d; ++i) {
                // The next direction is -B_new gn from the rank-2 formula: B_new gn = Bg + ra (s .
                // gn) - rc (By . gn), with no second matrix product.
                ra[i] = rho * ((1.0 + rho * yBy) * s[i] - By[i]);
                rc[i] = rho * s[i];
                p[i] = -(Bg[i] + ra[i] * sg - rc[i] * Byg);
            }
            // B itself changes only after p is formed, since Bg, By and p all refer to the old B.
            rank2_update(B.data(), d, ra.data(), s.data(), rc.data(), By.data());
            fresh = false;
        } else {
            for (std::size_t i = 0; i < d; ++i) p[i] = -Bg[i];
        }
        // Energy at its precision floor: steps that no longer lower it are not worth taking.
        flat = (f - fn <= 1e-14 * std::max(1.0, std::fabs(f))) ? flat + 1 : 0;
        // Swapping turns the old iterate and gradient into the scratch buffers of the next step.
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
    // After a break this is the index of the step that stopped, so a start already within gtol
    // reports 0.
    r.iterations = it;
    return r;
}

namespace {

// Smallest eigenvalue and its unit eigenvector of the k x k symmetric row-major T (Jacobi).
double smallest_eigen(std::vector<double> T, int k, std::vector<double>& vec) {
    std::vector<double> V(std::size_t(k) * k, 0.0);
    for (int i = 0; i < k; ++i) V[std::size_t(i) * k + i] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (int i = 0; i < k; ++i) {
            diag += T[std::size_t(i) * k + i] * T[std::size_t(i) * k + i];
            for (int j = i + 1; j < k; ++j) off += T[std::size_t(i) * k + j] * T[std::size_t(i) * k + j];
        }
        // Stops after 100 sweeps or when the off-diagonal squares fall to 1e-30 of the diagonal
        // squares; k = 1 stops at once.
        if (off <= 1e-30 * diag || off == 0.0) break;
        for (int p = 0; p < k; ++p)
            for (int r = p + 1; r < k; ++r) {
                const double apr = T[std::size_t(p) * k + r];
                if (apr == 0.0) continue;
                const double zeta = (T[std::size_t(r) * k + r] - T[std::size_t(p) * k + p]) / (2.0 * apr);
                // Picks the smaller root for the rotation's tangent, so the angle stays within
                // pi/4: equal diagonal entries give zeta = 0, t = 1, c = s = 1/sqrt(2).
                const double t = std::copysign(1.0, zeta) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t), s = c * t;
                for (int i = 0; i < k; ++i) {  // columns p, r
                    const double a = T[std::size_t(i) * k + p], b = T[std::size_t(i) * k + r];
                    T[std::size_t(i) * k + p] = c * a - s * b;
                    T[std::size_t(i) * k + r] = s * a + c * b;
                }
                for (int i = 0; i < k; ++i) {  // rows p, r
                    const double a = T[std::size_t(p) * k + i], b = T[std::size_t(r) * k + i];
                    T[std::size_t(p) * k + i] = c * a - s * b;
                    T[std::size_t(r) * k + i] = s * a + c * b;
                }
                for (int i = 0; i < k; ++i) {
                    const double a = V[std::size_t(i) * k + p], b = V[std::size_t(i) * k + r];
                    V[std::size_t(i) * k + p] = c * a - s * b;
                    V[std::size_t(i) * k + r] = s * a + c * b;
                }
            }
    }
    // The eigenvalues sit on the diagonal in no particular order, so the smallest is searched for;
    // its eigenvector is column best of V.
    int best = 0;
    for (int i = 1; i < k; ++i)
        if (T[std::size_t(i) * k + i] < T[std::size_t(best) * k + best]) best = i;
    vec.assign(k, 0.0);
    for (int i = 0; i < k; ++i) vec[i] = V[std::size_t(i) * k + best];
    return T[std::size_t(best) * k + best];
}

}  // namespace

double lowest_curvature(const std::vector<double>& H, int q, const std::vector<double>& theta,
                        std::vector<double>& dir) {
    const std::size_t d = theta.size();
    // At most kCurvatureSteps Lanczos steps, and fewer when there are fewer angles.
    const int k = int(std::min<std::size_t>(d, kCurvatureSteps));
    // Finite-difference step; each Hessian-vector product costs two calls to energy_gradient.
    const double h = 1e-4;
    // Hessian times v by central differences of the gradient.
    std::vector<double> xp(d), gp, gm;
    auto hess = [&](const std::vector<double>& v, std::vector<double>& out) {
        for (std::size_t i = 0; i < d; ++i) xp[i] = theta[i] + h * v[i];
        energy_gradient(H, q, xp, gp);
        for (std::size_t i = 0; i < d; ++i) xp[i] = theta[i] - h * v[i];
        energy_gradient(H, q, xp, gm);
        out.resize(d);
        for (std::size_t i = 0; i < d; ++i) out[i] = (gp[i] - gm[i]) / (2 * h);
    };
    // Lanczos with full reorthogonalization from a fixed pseudo-random start.
    std::vector<std::vector<double>> Q;
    std::vector<double> v(d), w;
    // Fixed seed and a fixed linear congruential step, so the start vector and the result are
    // reproducible; each entry takes the top 53 bits as a value in [0, 1), shifted to [-0.5, 0.5).
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < d; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        v[i] = double(seed >> 11) * 0x1.0p-53 - 0.5;
    }
    double nv = std::sqrt(dot(v, v));
    for (double& x : v) x /= nv;
    std::vector<double> T(std::size_t(k) * k, 0.0);
    int m = 0;
    for (int j = 0; j < k; ++j) {
        check_stop();
        Q.push_back(v);
        m = j + 1;
        hess(v, w);
        // Orthogonalizes w against all earlier vectors twice. Only the first pass stores
        // coefficients, for i = j - 1 and i = j; the one for j - 1 overwrites the beta stored in
        // the step before with its measured value.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i <= j; ++i) {
                const double c = dot(Q[i], w);
                if (pass == 0 && i >= j - 1) T[std::size_t(i) * k + j] = T[std::size_t(j) * k + i] = c;
                for (std::size_t t = 0; t < d; ++t) w[t] -= c * Q[i][t];
            }
        const double beta = std::sqrt(dot(w, w));
        // Stops after k steps or when w vanishes because the Krylov space is exhausted; m counts
        // the steps taken.
        if (j + 1 == k || beta <= 1e-12) break;
        T[std::size_t(j + 1) * k + j] = T[std::size_t(j) * k + j + 1] = beta;
        for (std::size_t t = 0; t < d; ++t) v[t] = w[t] / beta;
    }
    // Copies the leading m x m block, since T was sized for k steps.
    std::vector<double> Tm(std::size_t(m) * m), y;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) Tm[std::size_t(i) * m + j] = T[std::size_t(i) * k + j];
    const double lowest = smallest_eigen(Tm, m, y);
    dir.assign(d, 0.0);
    // dir = Q y maps the small eigenvector back to d angles; it is normalized unless it is zero.
    for (int i = 0; i < m; ++i)
        for (std::size_t t = 0; t < d; ++t) dir[t] += y[i] * Q[i][t];
    const double nd = std::sqrt(dot(dir, dir));
    if (nd > 0)
        for (double& x : dir) x /= nd;
    return lowest;
}

// Validation order: matrix shape and contents, size limit, para count, para finiteness, then
// memory estimate.
Result min_eigenvalue(const std::vector<double>& a, long long rows, long long cols, const std::vector<double>& para) {
    check_symmetric(a, rows, cols);
    // The limit applies to the unpadded dimension, 2^kMaxQubits = 1024 rows.
    if (rows > (1LL << kMaxQubits))
        velqor::raise(velqor::Err::ArdethTooLarge, {rows, cols, 1LL << kMaxQubits, 1LL << kMaxQubits});
    const int n = int(rows);
    const int q = qubits_for(n);
    // n = 3 gives q = 2 and min_layers(2) = 2, so para needs a multiple of 2 entries and at least
    // 4.
    const std::size_t least = std::size_t(q) * min_layers(q);
    if (para.empty() || para.size() % q != 0 || para.size() < least)
        velqor::raise(velqor::Err::ArdethParaCount, {q, least, n, n, q, q == 1 ? "" : "s", para.size()});
    for (double v : para)
        if (!std::isfinite(v)) velqor::raise(velqor::Err::ArdethParaNotFinite);
    // The d x d inverse Hessian and a few dozen vectors of d angles.
    const double d = double(para.size());
    // 8 bytes per double, for the d x d matrix B plus 64 vectors of d entries: d = 1000 asks for
    // 8.512e6 bytes.
    velqor::bytes_checked(8.0 * d * (d + 64.0),
                          [&] { return velqor::message(velqor::Err::ArdethOptimizerWhat, {para.size()}); });
    // Worked on M / |M| (largest row sum of magnitudes), so no threshold depends on the units.
    double scale = 0.0;
    // scale is the largest absolute row sum, which bounds the magnitude of every eigenvalue, so
    // the scaled matrix has eigenvalues in [-1, 1] and the fixed tolerances apply to it.
    for (int i = 0; i < n; ++i) {
        double r = 0.0;
        for (int j = 0; j < n; ++j) r += std::fabs(a[std::size_t(i) * n + j]);
        scale = std::max(scale, r);
    }
    Result r;
    // A zero matrix has only the eigenvalue 0: para comes back unchanged with value 0, no
    // iterations and converged set.
    if (scale == 0.0) {
        r.theta = para;
        r.converged = true;
        return r;
    }
    std::vector<double> unit(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) unit[i] = a[i] / scale;
    const std::vector<double> H = pad(unit, n, q);
    r = minimize(H, q, para, kGradTol, kMaxIter);
    // A stationary point that is no minimum (a higher eigenvector, a saddle) is left
    // along the direction of most negative curvature, and the descent resumes.
    std::vector<double> dir, x(r.theta.size());
    for (int escape = 0; escape < kMaxEscapes; ++escape) {
        const double curv = lowest_curvature(H, q, r.theta, dir);
        // Stops on curvature at or above -kCurvatureTol, and also on NaN.
        if (!(curv < -kCurvatureTol)) break;
        double best = r.value, step = 1.0;
        std::vector<double> at;
        // Halves from step 1 over up to 30 levels and tries both signs at each level; the first
        // level with any energy below r.value ends the search and keeps the lower of its two
        // points.
        for (int tries = 0; tries < 30 && at.empty(); ++tries, step *= 0.5)
            for (double sign : {1.0, -1.0}) {
                for (std::size_t i = 0; i < x.size(); ++i) x[i] = r.theta[i] + sign * step * dir[i];
                const double e = energy(H, q, x);
                if (e < best) {
                    best = e;
                    at = x;
                }
            }
        // Neither sign lowered the energy at any level: r stays as it is.
        if (at.empty()) break;
        const int done = r.iterations;
        r = minimize(H, q, at, kGradTol, kMaxIter);
        // Iterations add up over restarts, while converged and value come from the last run.
        r.iterations += done;
    }
    // Only the value is scaled back; the angles are the same for the scaled matrix.
    r.value *= scale;
    return r;
}

void check_hea_sizes(long long qubit_num, std::size_t params) {
    if (qubit_num <= 1) velqor::raise(velqor::Err::ArdethQubitNum, {qubit_num});
    // For qubit_num above 2^40 the count is shown as text, and since || stops before 4 * qubit_num
    // is evaluated, the product is never computed and cannot overflow.
    const std::string want = qubit_num > (1LL << 40) ? "4 * " + std::to_string(qubit_num)
                                                     : std::to_string(4 * qubit_num);
    if (qubit_num > (1LL << 40) || params != std::size_t(4 * qubit_num))
        velqor::raise(velqor::Err::ArdethParaListSize, {want, params});
}

velqor::QCircuit hardware_efficient_circuit(const std::vector<velqor::QubitRef>& qubits,
                                            const std::vector<double>& params) {
    const std::size_t n = qubits.size();
    // Checked before any indexing, so params holds exactly 4n angles: 3n for the single-qubit
    // rotations and n for the ring.
    check_hea_sizes((long long)n, params.size());
    velqor::QCircuit c;
    for (std::size_t k = 0; k < n; ++k) {
        c.append(velqor::make_gate(GateKind::RZ, {qubits[k]}, {params[3 * k]}));
        c.append(velqor::make_gate(GateKind::RX, {qubits[k]}, {params[3 * k + 1]}));
        c.append(velqor::make_gate(GateKind::RZ, {qubits[k]}, {params[3 * k + 2]}));
    }
    for (std::size_t k = 0; k < n; ++k) {
        // (k + 1) % n closes the ring: n = 3 places RY(p[9]) on qubit 1 controlled by 0, RY(p[10])
        // on 2 controlled by 1, and RY(p[11]) on 0 controlled by 2.
        velqor::Op ry = velqor::make_gate(GateKind::RY, {qubits[(k + 1) % n]}, {params[3 * n + k]});
        ry.add_controls({qubits[k]});
        c.append(ry);
    }
    return c;
}

}  // namespace ardeth_native

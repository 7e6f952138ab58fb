// nnls.cpp - Lawson and Hanson's active-set method on the normal equations.
#include "nnls.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

namespace velmarin::analysis {
namespace {

// The solution's optimality (Karush-Kuhn-Tucker) conditions, checked in debug
// builds: every amplitude non-negative; where one is positive the gradient
// vanishes (to the rounding of the passive subproblem's solve, STATIONARITY);
// where one is held at zero the gradient does not point into the feasible
// side beyond the method's own TOLERANCE. W is the negative gradient b - Gx.
bool satisfiesOptimality(const double* w, const double* x, std::size_t n, double tolerance,
                                          double stationarity) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!(x[i] >= 0.0)) return false;
        if (x[i] > 0.0 ? std::abs(w[i]) > stationarity : w[i] > tolerance) return false;
    }
    return true;
}

// How far from zero rounding leaves the gradient of a passive amplitude.
double stationarityBound(double gramMax, double rhsMax, double xMax, std::size_t n) {
    return 1e-7 * (rhsMax + gramMax * xMax * static_cast<double>(n)) + 1e-300;
}

// The unconstrained solution over the passive set P into Z, zero elsewhere.
// Its buffers are kept from one solve to the next of the same problem.
struct PassiveSolver {
    std::vector<Eigen::Index> idx;
    Eigen::MatrixXd gp;
    Eigen::VectorXd bp, zp;
    Eigen::LDLT<Eigen::MatrixXd> ldlt;

    void solve(const Eigen::MatrixXd& g, const Eigen::VectorXd& b, const std::vector<bool>& passive, Eigen::VectorXd& z) {
        idx.clear();
        for (Eigen::Index i = 0; i < g.rows(); ++i)
            if (passive[static_cast<std::size_t>(i)]) idx.push_back(i);
        z.setZero(g.rows());
        if (idx.empty()) return;
        const Eigen::Index n = static_cast<Eigen::Index>(idx.size());
        gp.resize(n, n);
        bp.resize(n);
        for (Eigen::Index r = 0; r < n; ++r) {
            bp(r) = b(idx[static_cast<std::size_t>(r)]);
            for (Eigen::Index c = 0; c < n; ++c) gp(r, c) = g(idx[static_cast<std::size_t>(r)], idx[static_cast<std::size_t>(c)]);
        }
        ldlt.compute(gp);
        zp = ldlt.solve(bp);
        for (Eigen::Index r = 0; r < n; ++r) z(idx[static_cast<std::size_t>(r)]) = zp(r);
    }
};

}  // namespace

namespace {

// SELFSTART (see nonNegativeLeastSquares): x is the last passive solve, the
// search ended because no amplitude held at zero would enter, and every
// positive amplitude lies above the warm start's drop tolerance. Started
// from those amplitudes, the first passive solve is then that same solve,
// kept whole, and the same gradient ends the search at once.
Eigen::VectorXd activeSet(const Eigen::MatrixXd& gram, const Eigen::VectorXd& rhs, const std::vector<bool>* start,
                          bool* selfStart = nullptr) {
    const Eigen::Index n = gram.rows();
    Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
    std::vector<bool> passive(static_cast<std::size_t>(n), false);
    if (selfStart) *selfStart = false;
    if (n == 0) return x;
    bool solved = true;  // x is zero or the last passive solve, as it is
    bool ended = false;  // no amplitude held at zero would enter
    PassiveSolver solver;
    solver.idx.reserve(static_cast<std::size_t>(n));
    Eigen::VectorXd z, w(n);
    const double scale = gram.diagonal().cwiseAbs().maxCoeff() + 1e-300;
    const double tolerance = 1e-12 * scale * (rhs.cwiseAbs().maxCoeff() / scale + 1.0);
    if (start && start->size() == static_cast<std::size_t>(n)) {
        // The unconstrained solution on the flagged amplitudes, dropping those
        // it makes non-positive until none is: a feasible point to go on from.
        passive = *start;
        for (Eigen::Index round = 0; round <= n; ++round) {
            solver.solve(gram, rhs, passive, z);
            bool feasible = true;
            for (Eigen::Index i = 0; i < n; ++i)
                if (passive[static_cast<std::size_t>(i)] && z(i) <= tolerance / scale) {
                    passive[static_cast<std::size_t>(i)] = false;
                    feasible = false;
                }
            if (feasible) {
                x = z;
                break;
            }
        }
        // Without a feasible point the warm start leaves x at zero, with
        // PASSIVE as its rounds left it: x is then no passive solve.
        solved = std::none_of(passive.begin(), passive.end(), [](bool p) { return p; }) || x == z;
    }
    for (int outer = 0; outer < 3 * static_cast<int>(n) + 10; ++outer) {
        w = rhs - gram * x;  // the negative gradient
        Eigen::Index best = -1;
        for (Eigen::Index i = 0; i < n; ++i)
            if (!passive[static_cast<std::size_t>(i)] && w(i) > tolerance && (best < 0 || w(i) > w(best))) best = i;
        if (best < 0) {
            ended = true;
            break;
        }
        passive[static_cast<std::size_t>(best)] = true;
        solved = false;
        for (int inner = 0; inner < 3 * static_cast<int>(n) + 10; ++inner) {
            solver.solve(gram, rhs, passive, z);
            bool feasible = true;
            for (Eigen::Index i = 0; i < n; ++i)
                if (passive[static_cast<std::size_t>(i)] && z(i) <= 0.0) feasible = false;
            if (feasible) {
                x = z;
                solved = true;
                break;
            }
            // Step from x towards z as far as all amplitudes stay non-negative.
            double alpha = 1.0;
            for (Eigen::Index i = 0; i < n; ++i)
                if (passive[static_cast<std::size_t>(i)] && z(i) <= 0.0) alpha = std::min(alpha, x(i) / (x(i) - z(i)));
            x += alpha * (z - x);
            for (Eigen::Index i = 0; i < n; ++i)
                if (passive[static_cast<std::size_t>(i)] && x(i) <= tolerance / scale) {
                    passive[static_cast<std::size_t>(i)] = false;
                    x(i) = 0.0;
                }
        }
    }
    if (selfStart && ended && solved) {
        // The positive amplitudes are the passive set, each above the warm start's tolerance.
        bool clear = true;
        for (Eigen::Index i = 0; i < n; ++i)
            if (passive[static_cast<std::size_t>(i)] != (x(i) > 0.0) || (x(i) > 0.0 && x(i) <= tolerance / scale))
                clear = false;
        *selfStart = clear;
    }
    return x;
}

// Whether X meets the optimality conditions of the problem (GRAM, RHS).
bool optimal(const Eigen::MatrixXd& gram, const Eigen::VectorXd& rhs, const Eigen::VectorXd& x) {
    const Eigen::Index n = gram.rows();
    const double scale = gram.diagonal().cwiseAbs().maxCoeff() + 1e-300;
    const double tolerance = 1e-12 * scale * (rhs.cwiseAbs().maxCoeff() / scale + 1.0);
    const Eigen::VectorXd w = rhs - gram * x;
    const double bound =
        stationarityBound(scale, rhs.cwiseAbs().maxCoeff(), x.cwiseAbs().maxCoeff(), static_cast<std::size_t>(n));
    return satisfiesOptimality(w.data(), x.data(), static_cast<std::size_t>(n), tolerance, bound);
}

// Relative ridge added to the diagonal when columns are so nearly dependent
// that the passive solves lose the optimality conditions to rounding (two
// families with the same lines under a wrong calibration): far below any
// amplitude's statistical uncertainty, it makes the problem well posed.
constexpr double kRidge = 1e-9;

}  // namespace

Eigen::VectorXd nonNegativeLeastSquares(const Eigen::MatrixXd& gram, const Eigen::VectorXd& rhs,
                                        const std::vector<bool>* start, bool* selfStart) {
    Eigen::VectorXd x = activeSet(gram, rhs, start, selfStart);
    if (gram.rows() == 0 || optimal(gram, rhs, x)) {
#ifndef NDEBUG
        if (selfStart && *selfStart) {
            std::vector<bool> own(static_cast<std::size_t>(x.size()));
            for (Eigen::Index i = 0; i < x.size(); ++i) own[static_cast<std::size_t>(i)] = x(i) > 0.0;
            const Eigen::VectorXd again = activeSet(gram, rhs, &own);
            assert(again.size() == x.size() && std::memcmp(again.data(), x.data(), sizeof(double) * static_cast<std::size_t>(x.size())) == 0 &&
                   "started from its own positive amplitudes the search returns the same solution");
        }
#endif
        return x;
    }
    if (selfStart) *selfStart = false;
    Eigen::MatrixXd ridged = gram;
    for (Eigen::Index i = 0; i < ridged.rows(); ++i) ridged(i, i) += kRidge * std::abs(gram(i, i));
    x = activeSet(ridged, rhs, start);
    assert(optimal(ridged, rhs, x) && "the non-negative least-squares solution meets its optimality conditions");
    return x;
}

}  // namespace velmarin::analysis

namespace velmarin::analysis {

NnlsWorkspace::NnlsWorkspace(std::size_t n)
    : m_n(n), m_factor(n * n), m_z(n), m_w(n), m_index(n), m_passive(n) {}

// z = the unconstrained solution over the passive set (zero elsewhere), by a
// Cholesky factorisation of the passive rows and columns of GRAM. False when
// the subproblem is not positive definite.
bool NnlsWorkspace::solvePassive(const double* gram, const double* rhs) {
    std::size_t m = 0;
    for (std::size_t i = 0; i < m_n; ++i)
        if (m_passive[i]) m_index[m++] = i;
    std::fill(m_z.begin(), m_z.end(), 0.0);
    double* l = m_factor.data();
    for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t c = 0; c <= r; ++c) {
            double s = gram[m_index[r] * m_n + m_index[c]];
            for (std::size_t k = 0; k < c; ++k) s -= l[r * m + k] * l[c * m + k];
            if (r == c) {
                if (!(s > 0.0)) return false;
                l[r * m + r] = std::sqrt(s);
            } else {
                l[r * m + c] = s / l[c * m + c];
            }
        }
    }
    double* y = m_w.data();  // forward then back substitution
    for (std::size_t r = 0; r < m; ++r) {
        double s = rhs[m_index[r]];
        for (std::size_t k = 0; k < r; ++k) s -= l[r * m + k] * y[k];
        y[r] = s / l[r * m + r];
    }
    for (std::size_t r = m; r-- > 0;) {
        double s = y[r];
        for (std::size_t k = r + 1; k < m; ++k) s -= l[k * m + r] * y[k];
        y[r] = s / l[r * m + r];
    }
    for (std::size_t r = 0; r < m; ++r) m_z[m_index[r]] = y[r];
    return true;
}

void NnlsWorkspace::solve(const double* gram, const double* rhs, double* x) {
    const std::size_t n = m_n;
    std::fill(x, x + n, 0.0);
    std::fill(m_passive.begin(), m_passive.end(), 0);
    if (n == 0) return;
    double scale = 1e-300, rhsMax = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        scale = std::max(scale, std::abs(gram[i * n + i]));
        rhsMax = std::max(rhsMax, std::abs(rhs[i]));
    }
    const double tolerance = 1e-12 * scale * (rhsMax / scale + 1.0);
    const int limit = 3 * static_cast<int>(n) + 10;
    for (int outer = 0; outer < limit; ++outer) {
        // The negative gradient; the most promising component held at zero enters.
        std::size_t best = n;
        double bestW = tolerance;
        for (std::size_t i = 0; i < n; ++i) {
            if (m_passive[i]) continue;
            double w = rhs[i];
            for (std::size_t j = 0; j < n; ++j) w -= gram[i * n + j] * x[j];
            if (w > bestW) {
                bestW = w;
                best = i;
            }
        }
        if (best == n) break;
        m_passive[best] = 1;
        for (int inner = 0; inner < limit; ++inner) {
            if (!solvePassive(gram, rhs)) {
                m_passive[best] = 0;  // a column dependent on the passive ones adds nothing
                return;
            }
            bool feasible = true;
            for (std::size_t i = 0; i < n; ++i)
                if (m_passive[i] && m_z[i] <= 0.0) feasible = false;
            if (feasible) {
                std::copy(m_z.begin(), m_z.end(), x);
                break;
            }
            // Step from x towards z as far as all amplitudes stay non-negative.
            double alpha = 1.0;
            for (std::size_t i = 0; i < n; ++i)
                if (m_passive[i] && m_z[i] <= 0.0) alpha = std::min(alpha, x[i] / (x[i] - m_z[i]));
            for (std::size_t i = 0; i < n; ++i) {
                x[i] += alpha * (m_z[i] - x[i]);
                if (m_passive[i] && x[i] <= tolerance / scale) {
                    m_passive[i] = 0;
                    x[i] = 0.0;
                }
            }
        }
    }
#ifndef NDEBUG
    // (A search ended early by a dependent column returns above, unchecked.)
    double xMax = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double w = rhs[i];
        for (std::size_t j = 0; j < n; ++j) w -= gram[i * n + j] * x[j];
        m_w[i] = w;
        xMax = std::max(xMax, std::abs(x[i]));
    }
    assert(satisfiesOptimality(m_w.data(), x, n, tolerance, stationarityBound(scale, rhsMax, xMax, n)) &&
           "the non-negative least-squares solution meets its optimality conditions");
#endif
}

}  // namespace velmarin::analysis

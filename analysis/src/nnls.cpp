// nnls.cpp - Lawson and Hanson's active-set method on the normal equations.
#include "nnls.h"

#include <vector>

namespace velmarin::analysis {
namespace {

// The unconstrained solution over the passive set P, zero elsewhere.
Eigen::VectorXd solvePassive(const Eigen::MatrixXd& g, const Eigen::VectorXd& b, const std::vector<bool>& passive) {
    std::vector<Eigen::Index> idx;
    for (Eigen::Index i = 0; i < g.rows(); ++i)
        if (passive[static_cast<std::size_t>(i)]) idx.push_back(i);
    Eigen::VectorXd z = Eigen::VectorXd::Zero(g.rows());
    if (idx.empty()) return z;
    const Eigen::Index n = static_cast<Eigen::Index>(idx.size());
    Eigen::MatrixXd gp(n, n);
    Eigen::VectorXd bp(n);
    for (Eigen::Index r = 0; r < n; ++r) {
        bp(r) = b(idx[static_cast<std::size_t>(r)]);
        for (Eigen::Index c = 0; c < n; ++c) gp(r, c) = g(idx[static_cast<std::size_t>(r)], idx[static_cast<std::size_t>(c)]);
    }
    const Eigen::VectorXd zp = gp.ldlt().solve(bp);
    for (Eigen::Index r = 0; r < n; ++r) z(idx[static_cast<std::size_t>(r)]) = zp(r);
    return z;
}

}  // namespace

Eigen::VectorXd nonNegativeLeastSquares(const Eigen::MatrixXd& gram, const Eigen::VectorXd& rhs,
                                        const std::vector<bool>* start) {
    const Eigen::Index n = gram.rows();
    Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
    std::vector<bool> passive(static_cast<std::size_t>(n), false);
    if (n == 0) return x;
    const double scale = gram.diagonal().cwiseAbs().maxCoeff() + 1e-300;
    const double tolerance = 1e-12 * scale * (rhs.cwiseAbs().maxCoeff() / scale + 1.0);
    if (start && start->size() == static_cast<std::size_t>(n)) {
        // The unconstrained solution on the flagged amplitudes, dropping those
        // it makes non-positive until none is: a feasible point to go on from.
        passive = *start;
        for (Eigen::Index round = 0; round <= n; ++round) {
            const Eigen::VectorXd z = solvePassive(gram, rhs, passive);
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
    }
    for (int outer = 0; outer < 3 * static_cast<int>(n) + 10; ++outer) {
        const Eigen::VectorXd w = rhs - gram * x;  // the negative gradient
        Eigen::Index best = -1;
        for (Eigen::Index i = 0; i < n; ++i)
            if (!passive[static_cast<std::size_t>(i)] && w(i) > tolerance && (best < 0 || w(i) > w(best))) best = i;
        if (best < 0) break;
        passive[static_cast<std::size_t>(best)] = true;
        for (int inner = 0; inner < 3 * static_cast<int>(n) + 10; ++inner) {
            const Eigen::VectorXd z = solvePassive(gram, rhs, passive);
            bool feasible = true;
            for (Eigen::Index i = 0; i < n; ++i)
                if (passive[static_cast<std::size_t>(i)] && z(i) <= 0.0) feasible = false;
            if (feasible) {
                x = z;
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
    return x;
}

}  // namespace velmarin::analysis

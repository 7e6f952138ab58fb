// nnls_reference.cpp - solves the non-negative least-squares problems read
// from standard input with the analysis's two solvers, for the comparison with
// scipy.optimize.nnls in nnls_reference_test.py. Input: the number of
// problems, then for each m, n, the m x n matrix A row by row and the m values
// y. Output: one line per problem and solver, "dense" or "workspace" and the
// n amplitudes, in shortest round-trip form.
#include <cstdio>
#include <iostream>
#include <vector>

#include "nnls.h"

int main() {
    std::size_t problems = 0;
    if (!(std::cin >> problems)) return 2;
    for (std::size_t p = 0; p < problems; ++p) {
        std::size_t m = 0, n = 0;
        if (!(std::cin >> m >> n)) return 2;
        Eigen::MatrixXd a(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(n));
        Eigen::VectorXd y(static_cast<Eigen::Index>(m));
        for (Eigen::Index r = 0; r < a.rows(); ++r)
            for (Eigen::Index c = 0; c < a.cols(); ++c) std::cin >> a(r, c);
        for (Eigen::Index r = 0; r < y.size(); ++r) std::cin >> y(r);
        if (!std::cin) return 2;
        const Eigen::MatrixXd gram = a.transpose() * a;
        const Eigen::VectorXd rhs = a.transpose() * y;
        const Eigen::VectorXd dense = velmarin::analysis::nonNegativeLeastSquares(gram, rhs);
        std::vector<double> rowMajor(n * n), x(n);
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t c = 0; c < n; ++c)
                rowMajor[r * n + c] = gram(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
        velmarin::analysis::NnlsWorkspace workspace(n);
        workspace.solve(rowMajor.data(), rhs.data(), x.data());
        std::printf("dense");
        for (Eigen::Index i = 0; i < dense.size(); ++i) std::printf(" %.17g", dense(i));
        std::printf("\nworkspace");
        for (const double v : x) std::printf(" %.17g", v);
        std::printf("\n");
    }
    return 0;
}

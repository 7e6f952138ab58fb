// nnls.h - linear least squares with non-negative amplitudes, on the normal
// equations of a small dense problem.
#ifndef VELMARIN_ANALYSIS_NNLS_H
#define VELMARIN_ANALYSIS_NNLS_H

#include <vector>

#include <Eigen/Dense>

#include <cstddef>
#include <vector>

namespace velmarin::analysis {

// Minimises x'Gx - 2x'b subject to x >= 0 (Lawson and Hanson's active-set
// method; G = A'WA and b = A'Wy of the weighted problem), with Eigen's LDLT
// for the unconstrained subproblems. G must be symmetric positive semi-definite.
// START, when given (one flag per amplitude), names the amplitudes expected
// positive, e.g. those of a neighbouring problem already solved: the search
// begins from the best feasible point on them instead of from zero, which
// saves most of the steps when few change. The minimum is the same.
// SELFSTART, when given, is set to whether the search started from the
// solution's own positive amplitudes (START their flags) returns this very
// solution, bit for bit: it ended on the unconstrained solve over exactly
// those amplitudes, each clear of the drop tolerance, without the ridge.
Eigen::VectorXd nonNegativeLeastSquares(const Eigen::MatrixXd& gram, const Eigen::VectorXd& rhs,
                                        const std::vector<bool>* start = nullptr, bool* selfStart = nullptr);

// The same method for many small problems that share nothing but their size:
// the caller keeps the workspace, so that a solve allocates nothing. GRAM is
// N x N row-major; the unconstrained subproblems are solved by Cholesky.
class NnlsWorkspace {
public:
    explicit NnlsWorkspace(std::size_t n);
    // X receives the solution.
    void solve(const double* gram, const double* rhs, double* x);

private:
    bool solvePassive(const double* gram, const double* rhs);
    std::size_t m_n;
    std::vector<double> m_factor, m_z, m_w;
    std::vector<std::size_t> m_index;
    std::vector<char> m_passive;
};

}  // namespace velmarin::analysis

#endif

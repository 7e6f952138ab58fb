#!/usr/bin/python3
"""nnls_reference_test.py: the analysis's non-negative least-squares solvers
against scipy.optimize.nnls (Debian's python3-scipy) on random problems, and
the solutions' optimality (Karush-Kuhn-Tucker) conditions asserted on their
own. Usage: nnls_reference_test.py SOLVER_PROGRAM. Exit 77 (skipped) without
numpy and scipy."""

import subprocess
import sys

try:
    import numpy as np
    from scipy.optimize import nnls
except ImportError as e:
    print("skipped: numpy and scipy are needed (python3-numpy, python3-scipy):", e)
    sys.exit(77)


def problems(rng):
    """Dense problems of the sizes a fit has, many of them with bounds active:
    columns with mixed signs (as filtered peak shapes have), some nearly
    collinear (overlapping lines), targets from amplitudes of both signs."""
    out = []
    for k in range(300):
        n = int(rng.integers(1, 16))
        m = int(rng.integers(n, 3 * n + 8))
        a = rng.normal(size=(m, n))
        if k % 3 == 1 and n > 1:  # overlapping columns
            base = rng.normal(size=m)
            a = base[:, None] + 0.05 * rng.normal(size=(m, n))
        if k % 3 == 2:  # non-negative shapes, as unfiltered peaks
            a = np.abs(a)
        x = rng.normal(size=n)
        y = a @ x + 0.1 * rng.normal(size=m)
        out.append((a, y))
    # Small problems with about as many rows as columns and targets unrelated
    # to the columns: here the active set often drops an amplitude and takes
    # it back, so that the solution needs more passes than there are columns
    # (about one problem in 2000).
    for k in range(20000):
        n = int(rng.integers(2, 6))
        m = int(rng.integers(n, n + 4))
        out.append((rng.normal(size=(m, n)), 3 * rng.normal(size=m)))
    return out


def solve(program, cases):
    text = [str(len(cases))]
    for a, y in cases:
        text.append("%d %d" % a.shape)
        text.append(" ".join(repr(float(v)) for v in a.ravel()))
        text.append(" ".join(repr(float(v)) for v in y))
    done = subprocess.run([program], input="\n".join(text) + "\n", capture_output=True, text=True, check=True)
    lines = done.stdout.split("\n")
    out = []
    for i in range(len(cases)):
        dense, workspace = lines[2 * i].split(), lines[2 * i + 1].split()
        assert dense[0] == "dense" and workspace[0] == "workspace"
        out.append((np.array(dense[1:], float), np.array(workspace[1:], float)))
    return out


def main():
    program = sys.argv[1]
    rng = np.random.default_rng(20240917)
    cases = problems(rng)
    failures = []
    for k, ((a, y), solutions) in enumerate(zip(cases, solve(program, cases))):
        reference, _ = nnls(a, y, maxiter=50 * a.shape[1])
        best = np.sum((a @ reference - y) ** 2)
        scale = np.max(np.abs(a.T @ y)) + 1.0
        for name, x in zip(("dense", "workspace"), solutions):
            gradient = a.T @ (a @ x - y)  # of 0.5 |Ax - y|^2
            tol = 1e-8 * scale
            problems_here = []
            if np.any(x < 0):
                problems_here.append("a negative amplitude")
            if np.any(np.abs(gradient[x > 0]) > tol):
                problems_here.append("the gradient is not zero where amplitudes are positive")
            if np.any(gradient[x == 0] < -tol):
                problems_here.append("an amplitude held at zero would lower the residual")
            residual = np.sum((a @ x - y) ** 2)
            if residual > best * (1 + 1e-9) + 1e-12 * scale:
                problems_here.append("residual %.17g above scipy's %.17g" % (residual, best))
            for p in problems_here:
                failures.append("problem %d (%d x %d), %s solver: %s" % (k, a.shape[0], a.shape[1], name, p))
    for f in failures:
        print("FAIL", f)
    print("nnls_reference: %d problems, %d failures" % (len(cases), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

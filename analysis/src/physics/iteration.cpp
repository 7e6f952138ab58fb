// iteration.cpp - the composition that measured k-ratios stand for: Wegstein's iteration on the matrix
// correction, oxygen measured or by stoichiometry, the analytical total, and sigma from the k-ratios.
#include <algorithm>
#include <cmath>
#include <set>

#include <Eigen/Dense>

#include "physics/atomic.h"

namespace velmarin::physics {
namespace {

constexpr int kOxygen = 8;

// Default valences for oxygen by stoichiometry: the table of common oxidation states NIST's tools
// use for glasses and minerals (Fe and Cr +2, F +1 so that it takes no oxygen; noble gases 0).
constexpr signed char kValence[] = {
    0,                                                      // (no Z 0)
    1,  0,  1,  2,  3,  4,  5,  -2, 1,  0,                  // H .. Ne
    1,  2,  3,  4,  5,  6,  5,  0,                          // Na .. Ar
    1,  2,  3,  4,  5,  2,  2,  2,  2,  2,  2,  2,  3,  4,  3,  6,  5,  0,  // K .. Kr
    1,  2,  3,  4,  5,  6,  2,  4,  4,  2,  1,  2,  3,  2,  3,  4,  5,  0,  // Rb .. Xe
    1,  2,  3,  4,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,      // Cs .. Lu
    4,  5,  6,  4,  4,  4,  4,  3,  2,  1,  2,  3,  4,  5,  0,              // Hf .. Rn
    1,  2,  3,  4,  5,  4,  4,  4,  3,  3,  3,  3,  3,                      // Fr .. Es
};
// Z indexes the table directly, with slot 0 as filler, so one entry dropped or added would shift
// the valence of each heavier element. The size in bytes equals the count because the entries are
// signed char.
static_assert(sizeof(kValence) == detail::kMaxZ + 1, "one valence per element");

// measured, index and, by stoichiometry, oxygenPerCation run in parallel. zs follows the same
// order, with the derived oxygen as one extra entry at index measured.size(); mass vectors are
// laid out like zs.
struct Problem {
    std::vector<KRatioMeasurement> measured;  // the k-ratios iterated on
    std::vector<std::size_t> index;           // their places among the k-ratios given
    // Counts a measured oxygen that was dropped too, since solve() takes its values in the
    // caller's order.
    std::size_t given = 0;
    std::vector<int> zs;                      // measured elements, then oxygen by stoichiometry
    bool oxygenByStoichiometry = false;
    std::vector<double> oxygenPerCation;      // O mass per mass of each measured element
};

// A valence in the options wins over the table, even one of 0.
int valenceOf(int z, const IterationOptions& o) {
    const auto it = o.valences.find(z);
    return it != o.valences.end() ? it->second : defaultValence(z);
}

Problem problemOf(const std::vector<KRatioMeasurement>& kratios, const IterationOptions& o) {
    if (kratios.empty()) throw PhysicsError("no k-ratio to quantify");
    Problem p;
    p.oxygenByStoichiometry = o.oxygen == Oxygen::Stoichiometry;
    std::set<int> seen;
    p.given = kratios.size();
    for (std::size_t i = 0; i < kratios.size(); ++i) {
        const KRatioMeasurement& m = kratios[i];
        // Checked before oxygen is skipped, so two oxygen k-ratios are refused even when oxygen
        // goes by stoichiometry.
        if (!seen.insert(m.line.z).second) throw PhysicsError(m.line.label() + ": the element is measured twice");
        // The dropped oxygen leaves a gap that index records: for O, Si, Fe given, index becomes
        // {1, 2}.
        if (p.oxygenByStoichiometry && m.line.z == kOxygen) continue;
        p.measured.push_back(m);
        p.index.push_back(i);
        p.zs.push_back(m.line.z);
    }
    if (p.oxygenByStoichiometry) {
        const double ao = atomicWeight(kOxygen);
        // Oxygen is -2, so each unit of valence binds half an oxygen atom. Al at +3 gives 0.5 * 3
        // * 15.999 / 26.982 = 0.889 g of O per g of Al. Oxygen joins zs after this loop, so that
        // it gets no factor of its own.
        for (int z : p.zs) p.oxygenPerCation.push_back(0.5 * valenceOf(z, o) * ao / atomicWeight(z));
        p.zs.push_back(kOxygen);
    }
    if (p.measured.empty()) throw PhysicsError("no k-ratio of an element other than oxygen by stoichiometry");
    return p;
}

// An empty standard stands for the pure element. A standard that lists other elements but not this
// one gives 0.
double standardFraction(const KRatioMeasurement& m) {
    if (m.standard.empty()) return 1.0;
    const auto it = m.standard.find(m.line.z);
    return it == m.standard.end() ? 0.0 : it->second;
}

}  // namespace

// checkZ has to come first, as the table lookup has no bounds check.
int defaultValence(int z) {
    detail::checkZ(z);
    return kValence[z];
}

// Oxygen already among the cations is ignored, not added to. A Si fraction of 0.4674 at valence 4
// gives 0.4674 * 1.139 = 0.5325 of oxygen, which is SiO2.
double oxygenByStoichiometry(const Composition& cations, const std::map<int, int>& valences) {
    IterationOptions o;
    o.valences = valences;
    double oxygen = 0.0;
    for (const auto& [z, c] : cations)
        if (z != kOxygen) oxygen += c * 0.5 * valenceOf(z, o) * atomicWeight(kOxygen) / atomicWeight(z);
    return oxygen;
}

// These are the fractions as computed, not normalized to 1. No element overwrites another, because
// problemOf() refuses duplicates.
Composition CompositionResult::massFractions() const {
    Composition c;
    for (const ElementResult& e : elements) c[e.z] = e.massFraction;
    return c;
}

// Worked out once in the constructor and just read by solve(), so one solver can serve many sets
// of k-ratios from the same lines and conditions.
struct CompositionSolver::Impl {
    Problem p;
    std::vector<double> cStd;
    MatrixCorrection correction;
    IterationOptions options;
};

namespace {

// The lines go in the order of p.measured and the elements in the order of p.zs; iterate() and
// solve() rely on this when they pair zaf[i] with kv[i] and mass[i].
MatrixCorrection correctionOf(const Problem& p, const Conditions& unknownConditions) {
    std::vector<XrayLine> lines;
    std::vector<Composition> standards;
    std::vector<Conditions> standardConditions;
    for (const KRatioMeasurement& m : p.measured) {
        lines.push_back(m.line);
        standards.push_back(m.standard);
        standardConditions.push_back(m.standardConditions);
    }
    return MatrixCorrection(lines, p.zs, unknownConditions, standards, standardConditions);
}

}  // namespace

CompositionSolver::CompositionSolver(const std::vector<KRatioMeasurement>& kratios, const Conditions& unknownConditions,
                                     const IterationOptions& options) {
    // Written as a negated comparison so that a NaN tolerance is refused as well.
    if (!(options.tolerance > 0.0) || options.maxIterations < 1) throw PhysicsError("a tolerance > 0 and at least one step");
    Problem p = problemOf(kratios, options);
    std::vector<double> cStd;
    for (const KRatioMeasurement& m : p.measured) cStd.push_back(standardFraction(m));
    MatrixCorrection correction = correctionOf(p, unknownConditions);
    // p is moved from here, so cStd and the correction must be built from it beforehand.
    m_impl = std::make_unique<Impl>(Impl{std::move(p), std::move(cStd), std::move(correction), options});
}

// Defaulted here because destroying or moving the unique_ptr needs the complete Impl.
CompositionSolver::~CompositionSolver() = default;
CompositionSolver::CompositionSolver(CompositionSolver&&) noexcept = default;
CompositionSolver& CompositionSolver::operator=(CompositionSolver&&) noexcept = default;

CompositionResult compositionFromKRatios(const std::vector<KRatioMeasurement>& kratios,
                                         const Conditions& unknownConditions, const IterationOptions& options) {
    const CompositionSolver solver(kratios, unknownConditions, options);
    std::vector<double> k, sigma;
    for (const KRatioMeasurement& m : kratios) {
        k.push_back(m.k);
        sigma.push_back(m.kSigma);
    }
    return solver.solve(k, sigma);
}

namespace {

struct Run {
    std::vector<double> mass;
    int iterations = 0;
    bool converged = false;
};

// Wegstein's iteration (Reed & Mason 1967) from START to the mass fractions whose k-ratios are KV.
Run iterate(const Problem& p, const std::vector<double>& cStd, const MatrixCorrection& correction,
            const std::vector<double>& kv, std::vector<double> mass, double tolerance, int maxIterations) {
    const std::size_t n = p.measured.size();
    // Oxygen is never iterated on itself; it follows from the cations, so this must run after each
    // change of mass and before the next correction.
    auto setOxygen = [&] {
        if (!p.oxygenByStoichiometry) return;
        double o = 0.0;
        for (std::size_t i = 0; i < n; ++i) o += mass[i] * p.oxygenPerCation[i];
        mass[n] = o;
    };
    setOxygen();
    std::vector<Zaf> zaf;
    std::vector<double> prevC(n, 0.0), prevF(n, 0.0), f(n, 0.0);
    std::vector<double> best = mass;
    double bestResidual = INFINITY;
    Run r;
    for (int step = 1; step <= maxIterations; ++step) {
        correction.corrections(mass, zaf);
        double residual = 0.0;
        for (std::size_t i = 0; i < n; ++i) residual += (kv[i] - zaf[i].k) * (kv[i] - zaf[i].k);
        // mass is still the composition this residual was computed from, so best and bestResidual
        // belong together.
        if (residual < bestResidual) bestResidual = residual, best = mass;
        double change = 0.0;
        std::vector<double> next = mass;
        for (std::size_t i = 0; i < n; ++i) {
            const double k = kv[i];
            f[i] = cStd[i] / zaf[i].zaf();  // the simple step is C = k f
            double c = k * f[i];
            // The secant of f(C) through the last two steps, used when it is tame (|f'| < 10 and the
            // denominator > 0.2, as NIST's tools do).
            if (step > 1 && mass[i] != prevC[i]) {
                // Takes f as a straight line near the current C and solves C = k f(C) for it. With
                // k = 0.5, C = 0.40, f = 1.2 and slope 0.5, the simple step gives 0.60, while den
                // = 0.75 gives 0.40 + 0.20 / 0.75 = 0.667.
                const double slope = (f[i] - prevF[i]) / (mass[i] - prevC[i]);
                const double den = 1.0 - k * slope;
                if (std::fabs(slope) < 10.0 && std::fabs(den) > 0.2) c = mass[i] + (k * f[i] - mass[i]) / den;
            }
            // The secant can overshoot below zero, which is no mass fraction.
            next[i] = std::fmax(0.0, c);
            change = std::fmax(change, std::fabs(next[i] - mass[i]));
        }
        // Saved before mass is replaced, so that prevC and prevF describe the same step. Oxygen is
        // left out, having no f.
        prevC.assign(mass.begin(), mass.begin() + static_cast<std::ptrdiff_t>(n));
        prevF = f;
        const double oldOxygen = p.oxygenByStoichiometry ? mass[n] : 0.0;
        mass = next;
        setOxygen();
        // Oxygen can move further than the cations do: 0.0010 more Si brings 0.00114 more O, so it
        // has to settle too.
        if (p.oxygenByStoichiometry) change = std::fmax(change, std::fabs(mass[n] - oldOxygen));
        r.iterations = step;
        if (change < tolerance) {
            r.converged = true;
            break;
        }
    }
    // Without convergence the last step may be worse than an earlier one, so the composition with
    // the smallest k-ratio residual is returned.
    r.mass = r.converged ? mass : best;
    return r;
}

}  // namespace

// Both vectors follow the order of the k-ratios given to the constructor, including an oxygen that
// stoichiometry replaces; that oxygen's values are neither used nor checked.
CompositionResult CompositionSolver::solve(const std::vector<double>& kGiven, const std::vector<double>& sigmaGiven) const {
    const Problem& p = m_impl->p;
    const std::vector<double>& cStd = m_impl->cStd;
    const MatrixCorrection& correction = m_impl->correction;
    const IterationOptions& options = m_impl->options;
    if (kGiven.size() != p.given || sigmaGiven.size() != p.given)
        throw PhysicsError("one k-ratio and one sigma per line the solver was made for");
    const std::size_t n = p.measured.size();
    std::vector<double> kv(n), sv(n);
    for (std::size_t i = 0; i < n; ++i) {
        kv[i] = kGiven[p.index[i]];
        sv[i] = sigmaGiven[p.index[i]];
        const std::string what = p.measured[i].line.label();
        if (!std::isfinite(kv[i]) || kv[i] < 0.0) throw PhysicsError(what + ": a k-ratio must be finite and >= 0");
        if (!std::isfinite(sv[i]) || sv[i] < 0.0) throw PhysicsError(what + ": a k-ratio's sigma must be finite and >= 0");
    }
    std::vector<double> start(p.zs.size(), 0.0);
    double first = 0.0;
    // The first guess ignores matrix effects: k = 0.5 against a standard holding 0.8 starts at
    // 0.4. The oxygen slot stays 0 until iterate() fills it.
    for (std::size_t i = 0; i < n; ++i) first += start[i] = kv[i] * cStd[i];
    if (!(first > 0.0)) throw PhysicsError("every k-ratio is zero: nothing to quantify");

    const Run run = iterate(p, cStd, correction, kv, start, options.tolerance, options.maxIterations);
    CompositionResult r;
    r.iterations = run.iterations;
    r.converged = run.converged;
    const std::vector<double>& mass = run.mass;
    std::vector<Zaf> zaf;
    // Evaluated again because the last step of the iteration changed the composition after its
    // correction; the Jacobian differences and the reported factors need values at the final one.
    correction.corrections(mass, zaf);

    // sigma: each k-ratio's sigma through the whole correction. The correction depends on the
    // composition, so C_j moves with every k_i (and oxygen by stoichiometry with every cation):
    // d C / d k is the inverse of the Jacobian d k / d C of the correction at the result, each column
    // from the correction at C_j moved a little. Where that matrix is singular, C sigma_k / k with
    // the correction held fixed.
    std::vector<double> variance(mass.size(), 0.0);
    Eigen::MatrixXd jacobian(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    std::vector<Zaf> moved;
    for (std::size_t j = 0; j < n; ++j) {
        std::vector<double> m = mass;
        // The fixed part keeps the step above zero for an element at 0; at C = 0.25 the step is
        // 2.51e-5.
        const double h = 1e-7 + 1e-4 * mass[j];
        m[j] += h;
        // Oxygen moves along with its cation, so the column holds the full response of the
        // k-ratios.
        if (p.oxygenByStoichiometry) m[n] += h * p.oxygenPerCation[j];
        correction.corrections(m, moved);
        for (std::size_t i = 0; i < n; ++i)
            jacobian(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = (moved[i].k - zaf[i].k) / h;
    }
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(jacobian);
    if (lu.isInvertible()) {
        const Eigen::MatrixXd dcdk = lu.inverse();
        for (std::size_t i = 0; i < n; ++i) {
            double oxygen = 0.0;  // d C_O / d k_i
            for (std::size_t j = 0; j < n; ++j) {
                const double d = dcdk(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(i));
                // The k-ratios count as independent, so their contributions add as squares.
                variance[j] += d * d * sv[i] * sv[i];
                // Summed with sign before squaring, because one k-ratio moves several cations
                // together and their oxygen can partly cancel.
                if (p.oxygenByStoichiometry) oxygen += p.oxygenPerCation[j] * d;
            }
            if (p.oxygenByStoichiometry) variance[n] += oxygen * oxygen * sv[i] * sv[i];
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            // With k = 0 the ratio C / k is undefined, so the factor f = cStd / ZAF takes its
            // place. Otherwise C = 0.30, k = 0.25 and sigma 0.005 give 0.006.
            const double s = kv[i] > 0.0 ? mass[i] * sv[i] / kv[i] : cStd[i] / zaf[i].zaf() * sv[i];
            variance[i] = s * s;
            if (p.oxygenByStoichiometry) variance[n] += std::pow(p.oxygenPerCation[i] * s, 2.0);
        }
    }

    double total = 0.0, atoms = 0.0;
    for (std::size_t i = 0; i < mass.size(); ++i) {
        total += mass[i];
        atoms += mass[i] / atomicWeight(p.zs[i]);
    }
    // Includes oxygen by stoichiometry and is not forced to 1, so a departure from 1 stays
    // visible.
    r.analyticalTotal = total;
    for (std::size_t i = 0; i < mass.size(); ++i) {
        ElementResult e;
        e.z = p.zs[i];
        e.symbol = elementSymbol(e.z);
        e.massFraction = mass[i];
        e.massFractionSigma = std::sqrt(variance[i]);
        e.normalizedMassFraction = total > 0.0 ? mass[i] / total : 0.0;
        // For SiO2, 0.4674 / 28.085 = 0.01664 and 0.5325 / 15.999 = 0.03328, so Si comes to 0.333.
        e.atomicFraction = atoms > 0.0 ? mass[i] / atomicWeight(e.z) / atoms : 0.0;
        if (i < n) {
            e.line = p.measured[i].line.name;
            e.kRatio = kv[i];
            e.kRatioSigma = sv[i];
            e.zaf = zaf[i];
        } else {
            // The entry past the measured ones is the derived oxygen, which has no line, k-ratio
            // or correction to report.
            e.byStoichiometry = true;
        }
        r.elements.push_back(std::move(e));
    }
    return r;
}

}  // namespace velmarin::physics

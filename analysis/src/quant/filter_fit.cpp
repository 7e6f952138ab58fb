// filter_fit.cpp - regions of interest, filtered references and the weighted
// linear fit of filtered spectra with its covariance.
#include "quant/filter_fit.h"

#include <algorithm>
#include <cmath>

#include "model.h"

namespace velmarin::analysis::quant {
namespace {

// A line's counts reach this many detector widths (FWHM) from its centre in
// the filtered spectrum: the Gaussian's reach and the top-hat's centre and
// negative sides (half a FWHM each). A reference cut shorter would leave its
// filtered flanks unmodelled where they overlap a neighbour's region.
constexpr double kRoiFwhm = kGaussianReach / kFwhmPerSigma + 1.0;
// Lines (and escape peaks) below this share of their family's counts are
// left out of its regions where no other element's region lies: there they
// change no scale measurably.
constexpr double kMinLineShare = 0.01;
// Under another element's region a line's counts are that reference's to
// explain unless its own reference holds them: from this share on the line
// (or escape peak) gets its region there too. A per cent of the Mo L family
// (its L-alpha escape peak) under S K-alpha's escape peak moves S in MoS2 by
// a per cent, its L-alpha being 14 eV from S K-alpha.
constexpr double kMinSharedLineShare = 1e-4;

struct Place {
    double energyEv, share;
};

// The lines of the family and their escape peaks, with their shares.
std::vector<Place> places(const Catalogue& catalogue, const CatalogueElement& e, int shell, double beamEv,
                          Detector detector) {
    double total = 0.0;
    for (const CatalogueLine& l : e.lines)
        if (l.shell == shell && l.excitationEv > 0.0 && l.excitationEv <= beamEv) total += l.intensity;
    std::vector<Place> out;
    if (total <= 0.0) return out;
    for (const CatalogueLine& l : e.lines) {
        if (l.shell != shell || l.excitationEv <= 0.0 || l.excitationEv > beamEv || l.intensity <= 0) continue;
        const double share = l.intensity / total;
        out.push_back({static_cast<double>(l.energyEv), share});
        for (const EscapeLine& esc : escapeLines(catalogue, detector, l.energyEv))
            out.push_back({l.energyEv - esc.shiftEv, share * esc.fraction});
    }
    return out;
}

}  // namespace

namespace {

// The channels a place's counts reach in the filtered spectrum; empty (lo == hi) where none analysed.
Roi spanOf(const Axis& axis, const Place& p) {
    if (p.energyEv <= 0.0) return {};
    const double w = kRoiFwhm * axis.fwhm(p.energyEv);
    const double lo = std::max(axis.channelOf(p.energyEv - w), static_cast<double>(axis.first));
    const double hi = std::min(axis.channelOf(p.energyEv + w), static_cast<double>(axis.channels) - 1.0);
    if (!(hi >= lo)) return {};
    const double a = std::ceil(lo), b = std::floor(hi) + 1.0;
    if (!(b > a)) return {};
    return {static_cast<std::size_t>(a), static_cast<std::size_t>(b)};
}

// SPANS sorted and overlapping ones merged.
std::vector<Roi> merged(std::vector<Roi> spans) {
    std::sort(spans.begin(), spans.end(), [](const Roi& a, const Roi& b) { return a.lo < b.lo || (a.lo == b.lo && a.hi < b.hi); });
    std::vector<Roi> out;
    for (const Roi& r : spans) {
        if (!out.empty() && r.lo <= out.back().hi) out.back().hi = std::max(out.back().hi, r.hi);
        else out.push_back(r);
    }
    return out;
}

bool meets(const Roi& a, const std::vector<Roi>& rois) {
    for (const Roi& r : rois)
        if (a.lo < r.hi && r.lo < a.hi) return true;
    return false;
}

// The parts of A outside every one of ROIS (merged, sorted).
std::vector<Roi> outside(const Roi& a, const std::vector<Roi>& rois) {
    std::vector<Roi> out;
    std::size_t from = a.lo;
    for (const Roi& r : rois) {
        if (r.hi <= from || r.lo >= a.hi) continue;
        if (r.lo > from) out.push_back({from, r.lo});
        from = std::max(from, r.hi);
    }
    if (from < a.hi) out.push_back({from, a.hi});
    return out;
}

}  // namespace

std::vector<Roi> familyRois(const Axis& axis, const Catalogue& catalogue, const CatalogueElement& e, int shell,
                            double beamEv, Detector detector) {
    std::vector<Roi> spans;
    for (const Place& p : places(catalogue, e, shell, beamEv, detector)) {
        if (p.share < kMinLineShare) continue;
        const Roi r = spanOf(axis, p);
        if (r.hi > r.lo) spans.push_back(r);
    }
    return merged(std::move(spans));
}

void shareRegions(const Axis& axis, const Catalogue& catalogue, std::vector<FamilyRegions>& families, double beamEv,
                  Detector detector) {
    std::vector<std::vector<Place>> minor(families.size());
    for (std::size_t i = 0; i < families.size(); ++i)
        for (const Place& p : places(catalogue, *families[i].element, families[i].shell, beamEv, detector))
            if (p.share >= kMinSharedLineShare && p.share < kMinLineShare) minor[i].push_back(p);
    // A region added may lie under a third element's: the regions grow until none does (each
    // place is added once, so this ends).
    for (bool grown = true; grown;) {
        grown = false;
        for (std::size_t i = 0; i < families.size(); ++i) {
            // The element's other families' regions: its standard's reference there holds these counts already.
            std::vector<Roi> own;
            for (std::size_t j = 0; j < families.size(); ++j)
                if (j != i && families[j].element->z == families[i].element->z)
                    own.insert(own.end(), families[j].rois.begin(), families[j].rois.end());
            own = merged(std::move(own));
            std::vector<Roi> spans = families[i].rois;
            for (auto p = minor[i].begin(); p != minor[i].end();) {
                bool under = false;
                const std::vector<Roi> free = outside(spanOf(axis, *p), own);
                for (std::size_t j = 0; j < families.size() && !under; ++j)
                    if (families[j].element->z != families[i].element->z)
                        for (const Roi& r : free) under = under || meets(r, families[j].rois);
                if (!under) {
                    ++p;
                    continue;
                }
                spans.insert(spans.end(), free.begin(), free.end());
                p = minor[i].erase(p);
                grown = true;
            }
            families[i].rois = merged(std::move(spans));
        }
    }
}

double overlap(const Axis& axis, const Catalogue& catalogue, const std::vector<Roi>& rois, const CatalogueElement& e2,
               int shell2, double beamEv, Detector detector) {
    double share = 0.0;
    for (const Place& p : places(catalogue, e2, shell2, beamEv, detector)) {
        const double sigma = axis.sigma(p.energyEv) * std::sqrt(2.0);
        for (const Roi& roi : rois) {
            const double lo = axis.energy(roi.lo) - 0.5 * axis.evPerChannel;
            const double hi = axis.energy(roi.hi - 1) + 0.5 * axis.evPerChannel;
            share += p.share * 0.5 * (std::erf((hi - p.energyEv) / sigma) - std::erf((lo - p.energyEv) / sigma));
        }
    }
    return share;
}

Filtered filterSpectrum(const TopHat& filter, const std::vector<double>& counts) {
    Filtered f;
    f.counts = counts;
    f.filtered = filter.apply(counts);
    std::vector<double> variance(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) variance[i] = std::max(counts[i], 1.0);
    f.variance = filter.applyVariance(variance);
    return f;
}

Shape restrictTo(const std::vector<double>& filtered, const std::vector<Roi>& rois) {
    Shape s;
    if (rois.empty()) return s;
    s.start = rois.front().lo;
    s.values.assign(rois.back().hi - s.start, 0.0);
    for (const Roi& r : rois)
        for (std::size_t i = r.lo; i < r.hi && i < filtered.size(); ++i) s.values[i - s.start] = filtered[i];
    return s;
}

namespace {

// The fit's weights: 1 / variance over the analysed channels (axis.first up to the beam energy).
std::vector<double> fitWeights(const Axis& axis, const Filtered& unknown, double beamEv) {
    std::vector<double> w(axis.channels, 0.0);
    for (std::size_t i = axis.first; i < axis.channels && axis.energy(i) <= beamEv; ++i)
        if (unknown.variance[i] > 0.0) w[i] = 1.0 / unknown.variance[i];
    return w;
}

// The inverse of the normal matrix of COLUMNS under FIT's weights; a column
// that reaches no analysed channel has no information (its scale comes out 0).
Eigen::MatrixXd normalInverse(const Fit& fit, const std::vector<Shape>& columns) {
    const Eigen::Index m = static_cast<Eigen::Index>(columns.size());
    Eigen::MatrixXd g(m, m);
    for (Eigen::Index j = 0; j < m; ++j)
        for (Eigen::Index l = 0; l <= j; ++l)
            g(j, l) = g(l, j) = fit.dot(columns[static_cast<std::size_t>(j)], columns[static_cast<std::size_t>(l)]);
    for (Eigen::Index j = 0; j < m; ++j)
        if (!(g(j, j) > 0.0)) g(j, j) = 1.0;
    return g.ldlt().solve(Eigen::MatrixXd::Identity(m, m));
}

}  // namespace

Eigen::MatrixXd fitResponse(const Axis& axis, const Filtered& unknown, double beamEv, const std::vector<Shape>& columns,
                            const std::vector<Shape>& deviations) {
    const std::vector<double> w = fitWeights(axis, unknown, beamEv);
    const Fit fit(axis, unknown.filtered, w);
    const Eigen::Index m = static_cast<Eigen::Index>(columns.size());
    Eigen::MatrixXd b(m, static_cast<Eigen::Index>(deviations.size()));
    for (Eigen::Index j = 0; j < m; ++j)
        for (std::size_t d = 0; d < deviations.size(); ++d)
            b(j, static_cast<Eigen::Index>(d)) = fit.dot(columns[static_cast<std::size_t>(j)], deviations[d]);
    return normalInverse(fit, columns) * b;
}

Eigen::MatrixXd referenceCovariance(const Axis& axis, const TopHat& filter, const Filtered& unknown, double beamEv,
                                    const std::vector<Shape>& columns, const Eigen::VectorXd& scale,
                                    const std::vector<std::vector<double>>& standardCounts,
                                    const std::vector<MeasuredColumn>& measured) {
    const std::size_t n = axis.channels;
    const Eigen::Index m = static_cast<Eigen::Index>(columns.size());
    Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(m, m);
    // The scales asked for: the measured references' (the k-ratios rest on those alone).
    std::vector<Eigen::Index> asked;
    for (const MeasuredColumn& c : measured)
        if (c.column < static_cast<std::size_t>(m)) asked.push_back(static_cast<Eigen::Index>(c.column));
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    if (asked.empty()) return covariance;
    const Eigen::Index na = static_cast<Eigen::Index>(asked.size());
    const std::vector<double> w = fitWeights(axis, unknown, beamEv);
    const Fit fit(axis, unknown.filtered, w);
    const Eigen::MatrixXd inverse = normalInverse(fit, columns);
    // The estimator's rows over the channels: scale j = sum_i rows[j][i] filtered[i].
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(na), std::vector<double>(n, 0.0));
    for (Eigen::Index a = 0; a < na; ++a)
        for (Eigen::Index l = 0; l < m; ++l) {
            const double g = inverse(asked[static_cast<std::size_t>(a)], l);
            if (g == 0.0) continue;
            const Shape& cl = columns[static_cast<std::size_t>(l)];
            std::vector<double>& row = rows[static_cast<std::size_t>(a)];
            for (std::size_t k = 0; k < cl.values.size(); ++k) {
                const std::size_t i = cl.start + k;
                if (i < n) row[i] += g * w[i] * cl.values[k];
            }
        }
    Eigen::MatrixXd asks = Eigen::MatrixXd::Zero(na, na);
    std::vector<double> q(n), x(n);
    for (std::size_t s = 0; s < standardCounts.size(); ++s) {
        // Q: each channel's sum of the scales of the references it is measured in.
        std::fill(q.begin(), q.end(), 0.0);
        std::size_t lo = n, hi = 0;
        for (const MeasuredColumn& c : measured) {
            if (c.standard != s || c.column >= static_cast<std::size_t>(m)) continue;
            const double a = scale(static_cast<Eigen::Index>(c.column));
            for (const Roi& r : c.rois)
                for (std::size_t i = r.lo; i < r.hi && i < n; ++i) {
                    q[i] += a;
                    lo = std::min(lo, i);
                    hi = std::max(hi, i + 1);
                }
        }
        if (lo >= hi) continue;
        // The standard's channels that reach those regions through the filter.
        std::fill(x.begin(), x.end(), 0.0);
        std::fill(x.begin() + static_cast<std::ptrdiff_t>(lo), x.begin() + static_cast<std::ptrdiff_t>(hi), 1.0);
        const std::vector<double> reach = filter.applyTransposed(x);
        std::size_t from = 0, to = reach.size();
        while (from < to && reach[from] == 0.0) ++from;
        while (to > from && reach[to - 1] == 0.0) --to;
        if (from >= to) continue;
        // Each asked scale's response to the standard's channels, F' (Q row), and their covariance.
        const std::vector<double>& counts = standardCounts[s];
        const Eigen::Index width = static_cast<Eigen::Index>(to - from);
        Eigen::MatrixXd b(na, width), weighted(na, width);
        for (Eigen::Index a = 0; a < na; ++a) {
            const std::vector<double>& row = rows[static_cast<std::size_t>(a)];
            std::fill(x.begin(), x.end(), 0.0);
            for (std::size_t i = lo; i < hi; ++i) x[i] = row[i] * q[i];
            const std::vector<double> back = filter.applyTransposed(x);
            for (Eigen::Index k = 0; k < width; ++k) {
                const std::size_t i = from + static_cast<std::size_t>(k);
                b(a, k) = back[i];
                weighted(a, k) = back[i] * (i < counts.size() ? std::max(counts[i], 0.0) : 0.0);
            }
        }
        asks += weighted * b.transpose();
    }
    for (Eigen::Index a = 0; a < na; ++a)
        for (Eigen::Index c = 0; c < na; ++c)
            covariance(asked[static_cast<std::size_t>(a)], asked[static_cast<std::size_t>(c)]) = asks(a, c);
    return covariance;
}

FitScales filterFit(const Axis& axis, const TopHat& filter, const Filtered& unknown, double beamEv,
                    const std::vector<Shape>& columns, std::size_t covarianceFrom) {
    const std::size_t n = axis.channels;
    const std::vector<double> w = fitWeights(axis, unknown, beamEv);
    const Eigen::Index m = static_cast<Eigen::Index>(columns.size());
    // The normal equations of the analysis's weighted fit of filtered data.
    const Fit fit(axis, unknown.filtered, w);
    Eigen::VectorXd b(m);
    for (Eigen::Index j = 0; j < m; ++j) b(j) = fit.project(columns[static_cast<std::size_t>(j)]);
    FitScales r;
    const Eigen::MatrixXd inverse = normalInverse(fit, columns);
    r.scale = inverse * b;
    // The estimator's rows over the channels, carried back through the filter.
    std::vector<std::vector<double>> back(static_cast<std::size_t>(m));
    const Eigen::Index from = std::min(static_cast<Eigen::Index>(covarianceFrom), m);
    for (Eigen::Index j = from; j < m; ++j) {
        std::vector<double> row(n, 0.0);
        for (Eigen::Index l = 0; l < m; ++l) {
            const Shape& cl = columns[static_cast<std::size_t>(l)];
            for (std::size_t k = 0; k < cl.values.size(); ++k) {
                const std::size_t i = cl.start + k;
                if (i < n) row[i] += inverse(j, l) * w[i] * cl.values[k];
            }
        }
        back[static_cast<std::size_t>(j)] = filter.applyTransposed(row);
    }
    r.covariance = Eigen::MatrixXd::Zero(m, m);
    for (Eigen::Index j = from; j < m; ++j)
        for (Eigen::Index l = from; l <= j; ++l) {
            double s = 0.0;
            const std::vector<double>& a = back[static_cast<std::size_t>(j)];
            const std::vector<double>& c = back[static_cast<std::size_t>(l)];
            for (std::size_t i = 0; i < n; ++i) s += a[i] * c[i] * std::max(unknown.counts[i], 0.0);
            r.covariance(j, l) = r.covariance(l, j) = s;
        }
    // The residual over the channels the columns reach.
    std::vector<double> model(n, 0.0);
    std::vector<bool> reached(n, false);
    for (Eigen::Index j = 0; j < m; ++j) {
        const Shape& cj = columns[static_cast<std::size_t>(j)];
        for (std::size_t k = 0; k < cj.values.size(); ++k) {
            const std::size_t i = cj.start + k;
            if (i >= n) continue;
            model[i] += r.scale(j) * cj.values[k];
            if (cj.values[k] != 0.0) reached[i] = true;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!reached[i] || w[i] == 0.0) continue;
        const double d = unknown.filtered[i] - model[i];
        r.chiSquare += w[i] * d * d;
        ++r.channels;
    }
    return r;
}

}  // namespace velmarin::analysis::quant

// model.cpp - the map's components and their shared factorisation, built
// once from the sum spectrum: the families of the elements, the detector's
// fluorescence and the continuum, filtered and weighted as the
// single-spectrum fit does, reduced to the two tables a pixel is fitted with.
#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "../catalogue.h"
#include "../model.h"
#include "../spectral.h"
#include "map_model.h"

namespace velmarin::analysis {
namespace {

constexpr double kDefaultFwhmEv = kTypicalFwhmMnKaEv;
constexpr int kSilicon = 14;
const char* const kShellNames[] = {"K", "L", "M"};

// Background by SNIP, the spectrum mirrored below the cut-off channel FIRST
// so that the noise peak neither lifts it nor makes a step.
std::vector<double> continuumOf(const Spectrum& sum, const Axis& axis) {
    const std::size_t n = sum.size(), first = axis.first;
    std::vector<double> clipped(sum.counts);
    for (std::size_t i = 0; i < first && first < n; ++i) clipped[i] = sum.counts[std::min(n - 1, 2 * first - i)];
    std::vector<double> b = snipBackground(clipped, snipHalfWidths(axis));
    for (std::size_t i = 0; i < first; ++i) b[i] = std::min(b[i], sum.counts[i]);
    return b;
}

// The strongest line of a component that lies in the analysed channels, or 0.
double principalLineEv(const Component& c, const Axis& axis, double beamEv) {
    double best = 0.0, share = 0.0;
    const double lo = axis.energy(axis.first), hi = std::min(beamEv, axis.energy(axis.channels - 1));
    for (const ComponentPeak& p : c.peaks)
        if (!p.escape && p.lineEv >= lo && p.lineEv <= hi && p.share > share) {
            share = p.share;
            best = p.lineEv;
        }
    return best;
}

}  // namespace

void MapModel::Impl::build(const Spectrum& sum, std::size_t pixelCount, const MapOptions& o) {
    if (sum.size() == 0 || !(sum.evPerChannel > 0.0))
        throw AnalysisError("a map needs channels and an energy calibration with a channel width above 0");
    if (pixelCount == 0) throw AnalysisError("a map needs at least one pixel");
    double total = 0.0;
    for (double c : sum.counts) {
        if (!std::isfinite(c)) throw AnalysisError("the map's sum spectrum is not finite: a sample is NaN or infinite");
        total += c;
    }
    if (!(total > 0.0)) throw AnalysisError("the map has no counts to fit");
    const std::optional<double> beam = o.beamEv ? o.beamEv : sum.beamEv;
    if (!beam || !(*beam > 0.0) || !std::isfinite(*beam)) throw AnalysisError("no beam energy: give it (beam kV) for the map");
    pixels = pixelCount;
    channelCount = sum.size();
    offset = sum.offsetEv;
    width = sum.evPerChannel;
    beamEv = *beam;
    detector = o.detector;
    const Catalogue& cat = catalogue();
    if (o.elements.empty()) {
        IdentifyOptions io;
        io.beamEv = beamEv;
        io.resolutionEv = o.resolutionEv;
        io.detector = o.detector;
        io.exclude = o.exclude;
        io.thresholdSigma = o.thresholdSigma;
        io.lowCutoffEv = o.lowCutoffEv;
        identification = identify(sum, io);
        // Traces too: an element of a small share of the whole map may be most of a few pixels.
        for (const ElementFound& e : identification->elements) elements.push_back(e.z);
        if (o.includeTraces)
            for (const ElementFound& e : identification->traces) elements.push_back(e.z);
        std::sort(elements.begin(), elements.end());
        fwhmMnKaEv = identification->resolution.fwhmMnKaEv;
        lowCutoffEv = identification->lowCutoffEv;
    } else {
        for (int z : o.elements)
            if (!cat.element(z)) throw AnalysisError("element " + std::to_string(z) + " is not in the catalogue");
        elements = o.elements;
        std::sort(elements.begin(), elements.end());
        elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
        lowCutoffEv = o.lowCutoffEv ? *o.lowCutoffEv : findLowCutoff(sum);
        const double firstChannel = std::max(0.0, std::ceil(sum.channelOf(lowCutoffEv)));
        const std::size_t first = std::min(sum.size(), static_cast<std::size_t>(firstChannel));
        if (o.resolutionEv) {
            fwhmMnKaEv = *o.resolutionEv;
        } else if (const std::optional<Resolution> r = estimateResolution(sum, first)) {
            fwhmMnKaEv = r->fwhmMnKaEv;
        } else {
            fwhmMnKaEv = kDefaultFwhmEv;
        }
    }
    if (!(fwhmMnKaEv > 0.0) || !std::isfinite(fwhmMnKaEv)) throw AnalysisError("the resolution gives no peak width");
    const double firstChannel = std::max(0.0, std::ceil(sum.channelOf(lowCutoffEv)));
    const Axis axis = makeAxis(sum, fwhmMnKaEv, std::min(sum.size(), static_cast<std::size_t>(firstChannel)));
    background = continuumOf(sum, axis);

    // The components, in the order they are reported.
    std::vector<Component> columns;
    for (int z : elements) {
        const CatalogueElement& e = *cat.element(z);
        for (int shell = 0; shell < 3; ++shell) {
            Component c = familyComponent(axis, cat, e, shell, beamEv, detector);
            const double lineEv = principalLineEv(c, axis, beamEv);
            if (lineEv <= 0.0) continue;
            components.push_back({MapComponentKind::Family, z, shell, e.symbol + " " + kShellNames[shell], lineEv});
            columns.push_back(std::move(c));
        }
    }
    if (detector == Detector::Si && std::find(elements.begin(), elements.end(), kSilicon) == elements.end()) {
        Component c = fluorescenceComponent(axis, cat, detector);
        const double lineEv = principalLineEv(c, axis, beamEv);
        if (lineEv > 0.0) {
            components.push_back({MapComponentKind::Fluorescence, kSilicon, 0, "Si Ka (detector)", lineEv});
            columns.push_back(std::move(c));
        }
    }
    // Pile-up where asked for, or where the sum spectrum shows sum peaks.
    bool sums = false;
    if (identification)
        for (const Artefact& a : identification->artefacts) sums = sums || (a.kind == ArtefactKind::Sum && a.detected);
    pileUp = o.pileUp.value_or(sums);
    if (pileUp) {
        Component c = pileUpComponent(sum, axis, columns);
        double lineEv = 0.0, share = 0.0;  // where its strongest sum shows
        for (const ComponentPeak& p : c.peaks)
            if (p.share > share && p.apparentEv <= axis.energy(axis.channels - 1)) share = p.share, lineEv = p.apparentEv;
        if (!c.column.values.empty() && lineEv > 0.0) {
            components.push_back({MapComponentKind::PileUp, 0, 0, "pile-up", lineEv});
            columns.push_back(std::move(c));
        } else {
            pileUp = false;
        }
    }
    // The continuum, unless SNIP finds none (a map of peaks on nothing).
    if (std::any_of(background.begin() + static_cast<std::ptrdiff_t>(axis.first), background.end(),
                    [](double b) { return b > 0.0; })) {
        Component c;
        c.kind = ComponentKind::Probe;
        c.column.start = 0;
        c.column.values = background;
        for (double& v : c.column.values) v /= static_cast<double>(pixels);
        components.push_back({MapComponentKind::Continuum, 0, 0, "continuum", 0.0});
        columns.push_back(std::move(c));
    }
    if (columns.size() > kMaxComponents)
        throw AnalysisError("the map needs " + std::to_string(columns.size()) + " components, more than " +
                            std::to_string(kMaxComponents));
    factorise(sum, axis, columns);
}

// The sums of the families' lines, in proportion to the products of their
// counts in the mean pixel: the families (and the continuum) are fitted to
// the mean pixel first, without the bound, amplitudes below zero taken as zero.
Component MapModel::Impl::pileUpComponent(const Spectrum& sum, const Axis& axis, const std::vector<Component>& families) {
    Impl first;
    first.pixels = pixels;
    first.beamEv = beamEv;
    first.components = components;
    std::vector<Component> columns(families);
    Component continuum;
    continuum.kind = ComponentKind::Probe;
    continuum.column.values = background;
    for (double& v : continuum.column.values) v /= static_cast<double>(pixels);
    if (std::any_of(background.begin(), background.end(), [](double v) { return v > 0.0; })) {
        first.components.push_back({MapComponentKind::Continuum, 0, 0, "continuum", 0.0});
        columns.push_back(std::move(continuum));
    }
    first.factorise(sum, axis, columns);
    const std::size_t k = first.kCount;
    std::vector<double> b(k, 0.0);
    for (std::size_t i = first.lo; i < first.hi; ++i)
        for (std::size_t a = 0; a < k; ++a) b[a] += sum.counts[i] / static_cast<double>(pixels) * first.projection[(i - first.lo) * first.kPadded + a];
    std::vector<ComponentPeak> lines;
    std::vector<double> counts;
    for (std::size_t a = 0; a < families.size(); ++a) {
        if (components[a].kind != MapComponentKind::Family) continue;
        double x = 0.0;
        for (std::size_t j = 0; j < k; ++j) x += first.inverse[a * k + j] * b[j];
        if (!(x > 0.0)) continue;
        for (const ComponentPeak& p : families[a].peaks)
            if (!p.escape && p.share > 0.0) {
                lines.push_back(p);
                counts.push_back(x * p.share);
            }
    }
    return sumComponent(axis, lines, counts);
}

// Weights from the mean pixel (the top-hat filtered Poisson variance), the
// Gram matrix G = A'WA of the filtered columns A, the projection table
// P = F'WA that takes a pixel's raw counts y to A'W(Fy), and the rows of
// G^-1 P' whose squares weight the counts into each amplitude's variance.
void MapModel::Impl::factorise(const Spectrum& sum, const Axis& axis, std::vector<Component>& columns) {
    const std::size_t n = axis.channels, k = columns.size();
    const TopHat filter(axis);
    for (Component& c : columns) c.filtered = filter.apply(c.column);
    std::vector<double> variance(n);
    const double floor = 1.0 / static_cast<double>(pixels);  // one count in the whole map
    for (std::size_t i = 0; i < n; ++i) variance[i] = std::max(sum.counts[i] / static_cast<double>(pixels), floor);
    const std::vector<double> varianceF = filter.applyVariance(variance);
    std::vector<double> weights(n, 0.0);
    for (std::size_t i = axis.first; i < n && axis.energy(i) <= beamEv; ++i)
        if (varianceF[i] > 0.0) weights[i] = 1.0 / varianceF[i];
    const std::vector<double> none(n, 0.0);
    const Fit fit(axis, none, weights);

    Eigen::MatrixXd g(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = 0; b <= a; ++b)
            g(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) =
                g(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(a)) = fit.dot(columns[a].filtered, columns[b].filtered);
    for (std::size_t a = 0; a < k; ++a) {
        const double d = g(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(a));
        if (!(d > 0.0)) throw AnalysisError("component " + components[a].name + " has no channel in the fitted range");
    }
    // P, channel by channel: the filter's response to the channel alone, against each column.
    Eigen::MatrixXd p = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(k));
    for (std::size_t i = 0; i < n; ++i) {
        const Shape unit = filter.apply(Shape{i, {1.0}});
        for (std::size_t a = 0; a < k; ++a)
            p(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(a)) = fit.dot(unit, columns[a].filtered);
    }
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(g);
    if (ldlt.info() != Eigen::Success || !ldlt.isPositive())
        throw AnalysisError("the map's components cannot be told apart in the fitted range");
    const Eigen::MatrixXd inv = ldlt.solve(Eigen::MatrixXd::Identity(g.rows(), g.cols()));
    const Eigen::MatrixXd r = p * inv;  // row i: channel i's share in each amplitude

    lo = n;
    hi = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (p.row(static_cast<Eigen::Index>(i)).cwiseAbs().maxCoeff() > 0.0) {
            lo = std::min(lo, i);
            hi = i + 1;
        }
    if (hi <= lo) lo = hi = 0;
    kCount = k;
    kPadded = (k + kLanes - 1) / kLanes * kLanes;
    projection.assign((hi - lo) * kPadded, 0.0);
    varianceShare.assign((hi - lo) * kPadded, 0.0);
    for (std::size_t i = lo; i < hi; ++i)
        for (std::size_t a = 0; a < k; ++a) {
            projection[(i - lo) * kPadded + a] = p(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(a));
            const double s = r(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(a));
            varianceShare[(i - lo) * kPadded + a] = s * s;
        }
    gram.assign(k * k, 0.0);
    inverse.assign(k * k, 0.0);
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = 0; b < k; ++b) {
            gram[a * k + b] = g(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
            inverse[a * k + b] = inv(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
        }
}

MapModel::MapModel(const Spectrum& sum, std::size_t pixels, const MapOptions& options)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->build(sum, pixels, options);
}
MapModel::~MapModel() = default;
MapModel::MapModel(MapModel&&) noexcept = default;
MapModel& MapModel::operator=(MapModel&&) noexcept = default;

const std::vector<MapComponent>& MapModel::components() const { return m_impl->components; }
std::size_t MapModel::channels() const { return m_impl->channelCount; }
double MapModel::offsetEv() const { return m_impl->offset; }
double MapModel::evPerChannel() const { return m_impl->width; }
const std::vector<int>& MapModel::elements() const { return m_impl->elements; }
double MapModel::beamEv() const { return m_impl->beamEv; }
double MapModel::fwhmMnKaEv() const { return m_impl->fwhmMnKaEv; }
double MapModel::lowCutoffEv() const { return m_impl->lowCutoffEv; }
Detector MapModel::detector() const { return m_impl->detector; }
bool MapModel::pileUp() const { return m_impl->pileUp; }
const std::optional<Identification>& MapModel::identification() const { return m_impl->identification; }
const std::vector<double>& MapModel::background() const { return m_impl->background; }

}  // namespace velmarin::analysis

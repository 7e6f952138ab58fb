// calibrate.cpp - the calibration refined on the spectrum's strong peaks:
// where the fitted model puts each strong peak against where the data has
// it, through the same filter; a straight line through the differences is the
// offset and gain correction, within stated bounds.
#include <algorithm>
#include <cmath>
#include <vector>

#include <Eigen/Dense>

#include "identify/stages.h"
#include "velmarin/constants.h"

namespace velmarin::analysis::stages {
namespace {

// Peaks used: at least this significant in the data, and modelled with
// counts within this factor of the data's (a peak the model does not carry
// says nothing of where the model puts it).
constexpr double kStrongSigma = 30.0;
constexpr double kCountsAgreement = 1.5;
// Soft peaks say little of the calibration: incomplete charge collection
// moves them down by a fraction of their width, the continuum's curvature
// under them moves their filtered centroid; only peaks above this are used.
constexpr double kLowestEv = 1000.0;
// A model peak answers a data peak within this many FWHM.
constexpr double kPairFwhm = 0.4;
// A peak with an unmatched strong peak within this many FWHM is not used.
constexpr double kBlendFwhm = 1.0;
// The centroid of a peak is uncertain by at least this share of its FWHM
// (line energies, blends, the shape of soft lines): no peak dominates the fit.
constexpr double kCentroidFloorFwhm = 0.02;

// The coarse search: the strong peaks above this energy (soft peaks sit
// 10 to 20 eV low by incomplete charge collection), at most this many of
// them, most significant first.
constexpr double kCoarseLowestEv = 800.0;
constexpr std::size_t kCoarsePeaks = 12;
// A peak sits on a line group when within this share of its FWHM (the
// centroid of a strong peak through the filter, blends of a family's lines
// merged): the score of a peak falls as a Gaussian of this width.
constexpr double kCoarseToleranceFwhm = 0.1;
// Lines of one family within this share of a FWHM make one peak.
constexpr double kCoarseMergeFwhm = 0.5;
// Offsets tried, eV apart, and the gain steps: at the highest peak a step
// moves it by a third of the tolerance.
constexpr double kCoarseOffsetStepEv = 1.0;
// The best few corrections are tried by identifying the spectrum on each.
constexpr std::size_t kCoarseCandidates = 4, kCoarseOffsets = 3;
// Offsets tried besides, nearest first, up to this many trials in all.
constexpr double kCoarseLadderEv[] = {20.0, -20.0};
constexpr std::size_t kCoarseMaxTrials = 5;
// Candidates are this many FWHM apart over the peaks' range: nearer, the
// fine refinement after the search reaches the same.
constexpr double kCoarseApartFwhm = 0.15;
// A family's other strong line predicted this significant must show.
constexpr double kCoarseCompanionSigma = 10.0;

// Where a family shows its peaks: its lines the beam excites, merged where
// the detector cannot separate them, intensity-weighted; the groups with a
// tenth of the strongest group's intensity and more.
struct LineGroup {
    double energyEv;
    double intensity;
    std::size_t family;  // groups of one family share it
};
void addFamilyPeaks(const Prepared& pr, const CatalogueElement& e, int shell, std::size_t family,
                    std::vector<LineGroup>& out) {
    std::vector<std::pair<double, double>> lines;  // energy, intensity
    for (const CatalogueLine& l : e.lines)
        if (l.shell == shell && l.intensity > 0 && l.excitationEv > 0.0 && l.excitationEv <= pr.beamEv)
            lines.emplace_back(static_cast<double>(l.energyEv), static_cast<double>(l.intensity));
    if (lines.empty()) return;
    std::sort(lines.begin(), lines.end());
    std::vector<std::pair<double, double>> groups;  // centroid, intensity
    double first = -1.0, sum = 0.0, moment = 0.0;
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i == lines.size() || (first >= 0.0 && lines[i].first - first > kCoarseMergeFwhm * pr.axis.fwhm(first))) {
            if (sum > 0.0) groups.emplace_back(moment / sum, sum);
            if (i == lines.size()) break;
            first = -1.0;
            sum = moment = 0.0;
        }
        if (first < 0.0) first = lines[i].first;
        sum += lines[i].second;
        moment += lines[i].second * lines[i].first;
    }
    double strongest = 0.0;
    for (const auto& g : groups) strongest = std::max(strongest, g.second);
    for (const auto& g : groups)
        if (kStrongLineRatio * g.second >= strongest) out.push_back({g.first, g.second, family});
}

// A peak P read as group G under the correction (GAIN, OFFSET) needs G's
// family's other strong groups, a FWHM or more away, where P's counts
// predict them well above the threshold: a peak of the spectrum near each
// (W M-alpha with no M-beta beside it is not W).
bool companionsShow(const Prepared& pr, const std::vector<LineGroup>& groups, const std::vector<std::size_t>& family,
                    const LineGroup& g, const Peak& p, double gain, double offset) {
    for (std::size_t k : family) {
        const LineGroup& c = groups[k];
        if (std::abs(c.energyEv - g.energyEv) < pr.axis.fwhm(g.energyEv)) continue;
        if (p.significance * c.intensity / g.intensity < kCoarseCompanionSigma) continue;
        const double fileEv = (c.energyEv - offset) / gain;
        if (fileEv < pr.axis.energy(pr.axis.first) || fileEv > pr.beamEv) continue;
        const double window = kMatchFwhm * pr.axis.fwhm(fileEv);
        const bool seen = std::any_of(pr.peaks.begin(), pr.peaks.end(),
                                      [&](const Peak& q) { return std::abs(q.energyEv - fileEv) <= window; });
        if (!seen) return false;
    }
    return true;
}

// A peak's shift from where the model puts it, and its weight.
struct ShiftPoint {
    double energyEv, shiftEv, weight;
};
// The weighted straight line through POINTS but the one at SKIP: an
// offset and gain where the peaks span a keV or more, else an offset.
CalibrationShift shiftThrough(const std::vector<ShiftPoint>& points, std::size_t skip) {
    CalibrationShift out;
    Eigen::Matrix2d a = Eigen::Matrix2d::Zero();
    Eigen::Vector2d b = Eigen::Vector2d::Zero();
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (k == skip) continue;
        const ShiftPoint& q = points[k];
        const Eigen::Vector2d v(1.0, q.energyEv);
        a += q.weight * v * v.transpose();
        b += q.weight * q.shiftEv * v;
        out.lowEv = out.peaksUsed == 0 ? q.energyEv : std::min(out.lowEv, q.energyEv);
        out.highEv = out.peaksUsed == 0 ? q.energyEv : std::max(out.highEv, q.energyEv);
        ++out.peaksUsed;
    }
    if (out.peaksUsed == 0) return out;
    if (out.peaksUsed >= 2 && out.highEv - out.lowEv >= 1000.0) {
        const Eigen::Vector2d p = a.ldlt().solve(b);
        out.offsetEv = p(0);
        out.gain = p(1);
    } else {
        out.offsetEv = b(0) / a(0, 0);
    }
    return out;
}

}  // namespace

CoarseCalibration coarseCalibration(const Prepared& pr) {
    CoarseCalibration none;
    std::vector<const Peak*> strong;
    for (const Peak& p : pr.peaks)
        if (p.significance >= kStrongSigma && p.energyEv >= kCoarseLowestEv) strong.push_back(&p);
    if (strong.empty()) return none;
    std::sort(strong.begin(), strong.end(), [](const Peak* a, const Peak* b) { return a->significance > b->significance; });
    if (strong.size() > kCoarsePeaks) strong.resize(kCoarsePeaks);
    std::vector<LineGroup> groups;
    std::size_t families = 0;
    for (const CatalogueElement& e : pr.catalogue.elements) {
        if (!pr.proposable(e.z)) continue;
        for (int shell = 0; shell < 3; ++shell) addFamilyPeaks(pr, e, shell, families++, groups);
    }
    if (groups.empty()) return none;
    std::vector<std::vector<std::size_t>> members(families);
    for (std::size_t k = 0; k < groups.size(); ++k) members[groups[k].family].push_back(k);
    // The groups by energy, so that each peak visits only those within its
    // reach (a bin's score is the largest over them, whatever their order).
    std::vector<std::size_t> byEnergy(groups.size());
    for (std::size_t k = 0; k < byEnergy.size(); ++k) byEnergy[k] = k;
    std::stable_sort(byEnergy.begin(), byEnergy.end(),
                     [&](std::size_t a, std::size_t b) { return groups[a].energyEv < groups[b].energyEv; });
    double top = 0.0, low = strong.front()->energyEv;
    for (const Peak* p : strong) {
        top = std::max(top, p->energyEv);
        low = std::min(low, p->energyEv);
    }
    // A gain needs peaks a keV or more apart; else only offsets are tried.
    const double topTolerance = kCoarseToleranceFwhm * pr.axis.fwhm(top);
    const int gainSteps = top - low >= 1000.0
                              ? static_cast<int>(std::ceil(kMaxCalibrationGain * top / (0.5 * topTolerance)))
                              : 0;
    // Without a gain the offsets reach as far as offset and gain together
    // move the peaks (with one family's peaks the two are not told apart).
    const double offsetRange = kMaxCalibrationOffsetEv + (gainSteps > 0 ? 0.0 : kMaxCalibrationGain * top);
    const int offsetSteps = static_cast<int>(std::ceil(offsetRange / kCoarseOffsetStepEv));
    const std::size_t bins = static_cast<std::size_t>(2 * offsetSteps + 1);
    // Score of a correction (true energy = gain x file energy + offset): the
    // strong peaks on a line group, each by its nearness, at most one each.
    std::vector<double> score(bins), best(bins);
    struct Trial {
        double score, gain, offset;
        double moved(double lo, double hi) const {
            return std::max(std::abs((gain - 1.0) * lo + offset), std::abs((gain - 1.0) * hi + offset));
        }
    };
    std::vector<Trial> trials;
    trials.reserve(static_cast<std::size_t>(2 * gainSteps + 1) * bins);
    double identityScore = 0.0;
    for (int gi = -gainSteps; gi <= gainSteps; ++gi) {
        const double gain = 1.0 + (gainSteps > 0 ? kMaxCalibrationGain * gi / gainSteps : 0.0);
        std::fill(score.begin(), score.end(), 0.0);
        for (const Peak* p : strong) {
            std::fill(best.begin(), best.end(), 0.0);
            const double at = gain * p->energyEv;
            const double tolerance = kCoarseToleranceFwhm * pr.axis.fwhm(p->energyEv);
            const double reach = offsetRange + 3.0 * tolerance;
            // (An eV wider than the reach, which the test below keeps exact.)
            auto k = std::lower_bound(byEnergy.begin(), byEnergy.end(), at - reach - 1.0,
                                      [&](std::size_t i, double ev) { return groups[i].energyEv < ev; });
            for (; k != byEnergy.end() && groups[*k].energyEv <= at + reach + 1.0; ++k) {
                const LineGroup& g = groups[*k];
                if (std::abs(g.energyEv - at) > reach) continue;
                // This group puts the peak on it at offset g - at.
                if (!companionsShow(pr, groups, members[g.family], g, *p, gain, g.energyEv - at)) continue;
                const double centre = (g.energyEv - at) / kCoarseOffsetStepEv + offsetSteps;
                const double half = 3.0 * tolerance / kCoarseOffsetStepEv;
                const std::size_t from = static_cast<std::size_t>(std::clamp(std::ceil(centre - half), 0.0, static_cast<double>(bins)));
                const std::size_t to = static_cast<std::size_t>(std::clamp(std::floor(centre + half) + 1.0, 0.0, static_cast<double>(bins)));
                for (std::size_t b = from; b < to; ++b) {
                    const double offset = (static_cast<double>(b) - offsetSteps) * kCoarseOffsetStepEv;
                    const double d = (at + offset - g.energyEv) / tolerance;
                    if (d * d < 9.0) best[b] = std::max(best[b], std::exp(-0.5 * d * d));
                }
            }
            const double weight = std::sqrt(p->significance / kStrongSigma);
            for (std::size_t b = 0; b < bins; ++b) score[b] += weight * best[b];
        }
        for (std::size_t b = 0; b < bins; ++b) {
            const double offset = (static_cast<double>(b) - offsetSteps) * kCoarseOffsetStepEv;
            if (gi == 0 && b == static_cast<std::size_t>(offsetSteps)) identityScore = score[b];
            trials.push_back({score[b], gain, offset});
        }
    }
    // The best corrections, each at least a tolerance from the file's and
    // from every better one (over the peaks' range), that put more peaks on
    // lines than the file's calibration does; of equal scores the smaller.
    // Only those scoring above the file's can be taken: the others are not
    // ordered (the best score is kept apart).
    double bestScore = identityScore;
    for (const Trial& t : trials) bestScore = std::max(bestScore, t.score);
    trials.erase(std::remove_if(trials.begin(), trials.end(), [&](const Trial& t) { return !(t.score > identityScore); }),
                 trials.end());
    std::stable_sort(trials.begin(), trials.end(), [&](const Trial& x, const Trial& y) {
        if (x.score != y.score) return x.score > y.score;
        return x.moved(low, top) < y.moved(low, top);
    });
    const auto apart = [&](const Trial& x, double gain, double offset) {
        const double tolerance = kCoarseApartFwhm * pr.axis.fwhm(low);
        return std::abs((x.gain - gain) * low + x.offset - offset) > tolerance ||
               std::abs((x.gain - gain) * top + x.offset - offset) > tolerance;
    };
    CoarseCalibration result;
    result.fileScore = identityScore;
    result.bestScore = bestScore;
    std::vector<CalibrationShift>& out = result.candidates;
    std::vector<Trial> taken;
    const auto take = [&](bool offsetOnly, std::size_t count) {
        std::size_t added = 0;
        for (const Trial& t : trials) {
            if (added >= count || !(t.score > identityScore)) break;
            if ((offsetOnly && t.gain != 1.0) || !apart(t, 1.0, 0.0)) continue;
            if (!std::all_of(taken.begin(), taken.end(), [&](const Trial& k) { return apart(t, k.gain, k.offset); }))
                continue;
            // The shift convention: file - true = offsetEv + gain x file. An
            // offset beyond its bound is the bound and a gain that moves the
            // peaks' middle the rest of the way, where that gain is within its own.
            const double offset = std::clamp(t.offset, -kMaxCalibrationOffsetEv, kMaxCalibrationOffsetEv);
            const double gain = t.gain + (t.offset - offset) / (0.5 * (low + top));
            if (std::abs(gain - 1.0) > kMaxCalibrationGain) continue;
            taken.push_back(t);
            CalibrationShift c;
            c.offsetEv = -offset;
            c.gain = 1.0 - gain;
            c.peaksUsed = static_cast<int>(strong.size());
            c.lowEv = low;
            c.highEv = top;
            out.push_back(c);
            ++added;
        }
    };
    // Offsets first (a file's zero drifts more than its gain), then offset and gain.
    take(true, kCoarseOffsets);
    take(false, kCoarseCandidates - out.size());
    // Strong peaks within a keV of each other tell only the shift at their
    // energy, not how much of it is offset and how much gain; the soft lines
    // below them (Fe L beside Fe K) do. The best shift is tried as a gain
    // alone as well, next after itself.
    if (gainSteps == 0 && !out.empty()) {
        const double middle = 0.5 * (low + top);
        const double shiftEv = -(out.front().offsetEv + out.front().gain * middle);  // true - file there
        const double gain = 1.0 + shiftEv / middle;
        const Trial t{0.0, gain, 0.0};
        if (std::abs(gain - 1.0) <= kMaxCalibrationGain && std::abs(out.front().offsetEv) > 0.0 &&
            std::all_of(taken.begin() + 1, taken.end(), [&](const Trial& k) { return apart(t, k.gain, k.offset); })) {
            CalibrationShift c = out.front();
            c.offsetEv = 0.0;
            c.gain = 1.0 - gain;
            out.insert(out.begin() + 1, c);
            taken.insert(taken.begin() + 1, t);
        }
    }
    // Peaks that sit off their lines by a few eV each (blends, the filter's
    // centroid beside a large neighbour) can leave the truth without a
    // score of its own: a ladder of offsets covers the bounds as well.
    for (const double offset : kCoarseLadderEv) {
        if (out.size() >= kCoarseMaxTrials) break;
        const Trial t{0.0, 1.0, offset};
        if (!apart(t, 1.0, 0.0) ||
            !std::all_of(taken.begin(), taken.end(), [&](const Trial& k) { return apart(t, k.gain, k.offset); }))
            continue;
        taken.push_back(t);
        CalibrationShift c;
        c.offsetEv = -offset;
        c.gain = 0.0;
        c.peaksUsed = static_cast<int>(strong.size());
        c.lowEv = low;
        c.highEv = top;
        out.push_back(c);
    }
    return result;
}

CalibrationShift measureCalibration(const Prepared& pr, const Model& model) {
    CalibrationShift out;
    // The model with every family's amount on its catalogue column alone:
    // its shape columns (soft lines moved by a fraction of a FWHM) would
    // otherwise follow the data's shift.
    const std::size_t n = pr.netF.size();
    std::vector<double> modelF(n, 0.0);
    const std::vector<Component>& cs = model.components();
    for (std::size_t k = 0; k < cs.size() && k < model.amplitudes().size(); ++k) {
        if (cs[k].kind == ComponentKind::Shape) continue;
        addFilteredTo(modelF, cs[k], cs[k].kind == ComponentKind::Family ? model.familyAmplitude(k) : model.amplitudes()[k]);
    }
    // The model's peaks down to where one within the counts' agreement of a
    // strong data peak may lie: a data peak just above the threshold pairs
    // with a model peak just below it.
    const std::vector<Peak> modelled = pr.filter->peaks(modelF, pr.varianceF, kStrongSigma / (2.0 * kCountsAgreement));
    // Each strong data peak with the model peak nearest it, where their
    // counts agree.
    struct Pair {
        const Peak* data;
        const Peak* model;  // null: unmatched
    };
    std::vector<Pair> pairs;
    for (const Peak& d : pr.peaks) {
        if (d.significance < kStrongSigma || d.energyEv < kLowestEv) continue;
        const Peak* m = nullptr;
        for (const Peak& q : modelled)
            if (std::abs(q.energyEv - d.energyEv) <= kPairFwhm * d.fwhmEv &&
                (!m || std::abs(q.energyEv - d.energyEv) < std::abs(m->energyEv - d.energyEv)))
                m = &q;
        const double ratio = m && m->netCounts > 0.0 && d.netCounts > 0.0 ? d.netCounts / m->netCounts : 0.0;
        out.strongSignificance += d.significance;
        if (ratio > kCountsAgreement || ratio < 1.0 / kCountsAgreement) {
            ++out.peaksUnmatched;
            out.unmatchedSignificance += d.significance;
            m = nullptr;
        }
        pairs.push_back({&d, m});
    }
    // The matched peaks with no unmatched one within a FWHM: the model's
    // blend there is not the data's (an M family's ratios), and its filtered
    // maximum is pulled off the line by the misfit, not by the calibration.
    std::vector<ShiftPoint> points;
    for (const Pair& pair : pairs) {
        if (!pair.model) continue;
        const Peak& d = *pair.data;
        const bool blended = std::any_of(pairs.begin(), pairs.end(), [&](const Pair& q) {
            return !q.model && std::abs(q.data->energyEv - d.energyEv) < kBlendFwhm * d.fwhmEv;
        });
        if (blended) continue;
        const double sd = d.fwhmEv * std::max(1.0 / d.significance, kCentroidFloorFwhm);
        points.push_back({d.energyEv, d.energyEv - pair.model->energyEv, 1.0 / (sd * sd)});
    }
    // The shift no single peak makes: of the lines through all the peaks
    // and through all but each one in turn, the one that moves the peaks
    // least (one weak line of a blend the model does not make right, alone
    // at one end of the range, would otherwise set the gain).
    CalibrationShift fitted = shiftThrough(points, points.size());
    if (points.size() >= 3)
        for (std::size_t skip = 0; skip < points.size(); ++skip) {
            const CalibrationShift without = shiftThrough(points, skip);
            if (without.largestFwhm(pr.axis) < fitted.largestFwhm(pr.axis)) fitted = without;
        }
    fitted.peaksUnmatched = out.peaksUnmatched;
    fitted.strongSignificance = out.strongSignificance;
    fitted.unmatchedSignificance = out.unmatchedSignificance;
    return fitted;
}

namespace {

// Peaks the width law is measured on: this significant, no other peak of
// this share of its counts within this many FWHM (two lines closer than that
// make one wider peak).
constexpr double kWidthSigma = 50.0;
constexpr double kWidthIsolationFwhm = 1.5;
constexpr double kWidthNeighbourShare = 0.05;
// A width is uncertain by at least this share (the shape of the top, the
// background under it, lines the catalogue lacks): no peak dominates.
constexpr double kWidthFloor = 0.01;
// The Fano factor is fitted only over peaks this far apart; nearer, the
// slope is not told from the noise and the typical factor is taken.
constexpr double kFanoSpanEv = 2000.0;
// Energy per electron-hole pair: silicon 3.65 eV, germanium 2.96 eV
// (Knoll, Radiation Detection and Measurement, 4th ed., table 11.1, near
// the crystals' operating temperatures).
double pairEnergyEv(Detector d) { return d == Detector::Ge ? 2.96 : 3.65; }

}  // namespace

WidthLaw measureWidthLaw(const Prepared& pr, const Model& model) {
    WidthLaw law;
    if (model.empty()) return law;
    const std::size_t n = pr.net.size();
    const std::vector<double>& modelled = model.values();
    std::vector<double> modelCounts(n);
    for (std::size_t i = 0; i < n; ++i) modelCounts[i] = std::max(modelled[i], 1.0);
    const std::vector<Peak> modelPeaks = pr.filter->peaks(model.filteredValues(), pr.varianceF, kWidthSigma);
    const double eps = pairEnergyEv(pr.options.detector);
    const double slopePerFano = kFwhmPerSigma * kFwhmPerSigma * eps;
    std::vector<double> energies, squares, weights;
    for (const Peak& d : pr.peaks) {
        if (d.significance < kWidthSigma || d.energyEv < kLowestEv) continue;
        // A small neighbour (Mg K-beta beside Mg K-alpha) widens the top
        // little, and the model's own width there takes it into account.
        const bool isolated = std::none_of(pr.peaks.begin(), pr.peaks.end(), [&](const Peak& q) {
            return &q != &d && std::abs(q.energyEv - d.energyEv) < kWidthIsolationFwhm * d.fwhmEv &&
                   q.netCounts > kWidthNeighbourShare * d.netCounts;
        });
        if (!isolated) continue;
        const auto m = std::find_if(modelPeaks.begin(), modelPeaks.end(), [&](const Peak& q) {
            return std::abs(q.energyEv - d.energyEv) <= kPairFwhm * d.fwhmEv;
        });
        if (m == modelPeaks.end() || !(m->netCounts > 0.0)) continue;
        const double ratio = d.netCounts / m->netCounts;
        if (ratio > kCountsAgreement || ratio < 1.0 / kCountsAgreement) continue;
        const double seen = measuredFwhm(pr.axis, pr.net, pr.spectrum.counts, d.energyEv);
        const double made = measuredFwhm(pr.axis, modelled, modelCounts, d.energyEv);
        if (!std::isfinite(seen) || !std::isfinite(made)) continue;
        const double law2 = pr.axis.fwhm(d.energyEv) * pr.axis.fwhm(d.energyEv);
        const double square = law2 + seen * seen - made * made;
        if (!(square > 0.0)) continue;
        const double sd = 2.0 * square * std::max(1.0 / d.significance, kWidthFloor);
        energies.push_back(d.energyEv);
        squares.push_back(square);
        weights.push_back(1.0 / (sd * sd));
    }
    if (energies.empty()) return law;
    const double low = *std::min_element(energies.begin(), energies.end());
    const double high = *std::max_element(energies.begin(), energies.end());
    // The noise alone for a given slope: the weighted mean of FWHM^2 - slope E.
    const auto noiseSquared = [&](double slope) {
        double sw = 0.0, swy = 0.0;
        for (std::size_t k = 0; k < energies.size(); ++k) {
            sw += weights[k];
            swy += weights[k] * (squares[k] - slope * energies[k]);
        }
        return swy / sw;
    };
    double fano = kFanoSlopeEv / slopePerFano;  // the typical factor, that of the detector's default law
    if (energies.size() >= 2 && high - low >= kFanoSpanEv) {
        Eigen::Matrix2d a = Eigen::Matrix2d::Zero();
        Eigen::Vector2d b = Eigen::Vector2d::Zero();
        for (std::size_t k = 0; k < energies.size(); ++k) {
            const Eigen::Vector2d v(1.0, energies[k]);
            a += weights[k] * v * v.transpose();
            b += weights[k] * squares[k] * v;
        }
        const Eigen::Vector2d p = a.ldlt().solve(b);
        fano = std::clamp(p(1) / slopePerFano, kMinFano, kMaxFano);
        law.fanoFitted = true;
    }
    const double noise2 = noiseSquared(fano * slopePerFano);
    law.noiseEv = std::sqrt(std::max(noise2, 0.0));
    law.fano = fano;
    law.fwhmMnKaEv = std::sqrt(std::max(noise2, 0.0) + fano * slopePerFano * kMnKaEv);
    law.peaksUsed = static_cast<int>(energies.size());
    law.fitted = true;
    return law;
}

}  // namespace velmarin::analysis::stages

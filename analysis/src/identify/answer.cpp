// answer.cpp - the last stage: the fitted model as the result the user
// reads (elements and traces with their families and lines, artefacts,
// unexplained peaks with the candidates refused for each, plot markers).
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <map>

#include "identify/stages.h"
#include "velmarin/constants.h"

namespace velmarin::analysis::stages {
namespace {

// Candidates listed for an unexplained peak.
constexpr std::size_t kCandidatesListed = 3;
// The metals of a microscope's chamber, stage and stub.
constexpr int kAluminiumZ = 13, kChromiumZ = 24, kIronZ = 26, kNickelZ = 28;

// An artefact whose fitted counts reach the threshold.
Artefact detectedArtefact(ArtefactKind kind, const std::string& name, int parentZ, const std::string& parentLine,
                          int partnerZ, const std::string& partnerLine, double energyEv, double counts,
                          double significance) {
    Artefact art;
    art.kind = kind;
    art.name = name;
    art.parentZ = parentZ;
    art.parentLine = parentLine;
    art.partnerZ = partnerZ;
    art.partnerLine = partnerLine;
    art.energyEv = energyEv;
    art.counts = counts;
    art.significance = significance;
    art.detected = true;
    return art;
}

// Traces that stray excitation outside the specimen gives on any
// microscope: the electrons the specimen backscatters, and its X-rays, strike
// the pole piece, the stage, the chamber's walls and the stub, and their K
// lines reach the detector at a fraction of a per cent of the specimen's
// counts. Those parts are iron and steel (stainless: iron with chromium and
// nickel, iron the largest of the three) and aluminium. So a trace seen by
// its K family (its L family may show beside it) is marked as possibly stray
// when it is iron or aluminium, or chromium or nickel beside such an iron
// trace with fewer counts than the iron: the steel's signature. An impurity
// of the specimen looks the same; it stays among the traces, with this said
// of it.
void markStray(std::vector<ElementFound>& traces) {
    const auto kSeen = [](const ElementFound& e) {
        return !e.support &&
               std::any_of(e.families.begin(), e.families.end(), [](const FamilyFound& f) { return f.shell == 0; });
    };
    const auto counts = [](const ElementFound& e) {
        double c = 0.0;
        for (const FamilyFound& f : e.families)
            if (f.shell == 0) c += f.netCounts;
        return c;
    };
    const ElementFound* iron = nullptr;
    for (ElementFound& e : traces) {
        if (!kSeen(e)) continue;
        if (e.z == kIronZ) {
            e.stray = true;
            e.strayReason = "iron of the pole piece, stage or chamber";
            iron = &e;
        } else if (e.z == kAluminiumZ) {
            e.stray = true;
            e.strayReason = "aluminium of the stub or stage";
        }
    }
    if (!iron) return;
    for (ElementFound& e : traces)
        if ((e.z == kChromiumZ || e.z == kNickelZ) && kSeen(e) && counts(e) < counts(*iron)) {
            e.stray = true;
            e.strayReason = "with the iron trace, the chamber's stainless steel";
        }
}

// The spectrum's own part of the result: what it was analysed with.
Identification frame(const Prepared& pr) {
    Identification r;
    const std::size_t n = pr.spectrum.size();
    r.beamEv = pr.beamEv;
    r.detector = pr.options.detector;
    r.thresholdSigma = pr.options.thresholdSigma;
    r.resolution = pr.resolution;
    r.lowCutoffEv = pr.lowCutoffEv;
    r.peaks = pr.peaks;
    r.counts = pr.spectrum.counts;
    r.energyEv.resize(n);
    for (std::size_t i = 0; i < n; ++i) r.energyEv[i] = pr.spectrum.energyEv(static_cast<double>(i));
    r.background = pr.background;
    return r;
}

}  // namespace

Identification answer(const Prepared& pr, const Model& model) {
    Identification r = frame(pr);
    r.model = r.background;
    const std::vector<double>& values = model.values();
    for (std::size_t i = 0; i < values.size() && i < r.model.size(); ++i) r.model[i] += values[i];
    if (model.empty() && values.empty()) return r;
    const Catalogue& cat = pr.catalogue;
    const double threshold = pr.options.thresholdSigma;
    const std::vector<Component>& accepted = model.components();
    const std::vector<double>& amplitudes = model.amplitudes();
    // Elements
    std::map<int, ElementFound> elements;
    for (std::size_t k = 0; k < accepted.size() && k < amplitudes.size(); ++k) {
        const Component& c = accepted[k];
        const double a = c.kind == ComponentKind::Family ? model.familyAmplitude(k) : amplitudes[k];
        if (c.kind == ComponentKind::Family) {
            FamilyFound f;
            f.shell = c.shell;
            f.name = std::string(1, "KLM"[c.shell]);
            f.netCounts = a;
            f.evidenceSigma = model.evidence(c.z, c.shell);
            f.admittedFor = model.admittedFor(c.z, c.shell);
            // The fit's amplitudes are non-negative and so are the peaks' shares.
            assert(a >= 0.0 && "a family's modelled counts are non-negative");
            for (const ComponentPeak& p : c.peaks) {
                const double counts = a * p.share;
                assert(counts >= 0.0 && "a line's modelled counts are non-negative");
                const double sig = pr.lineSignificance(counts, p.apparentEv);
                if (p.escape) {
                    if (sig < threshold) continue;
                    r.artefacts.push_back(detectedArtefact(ArtefactKind::Escape, cat.lineName(p.escapeCode), p.z,
                                                           p.line, 0, "", p.apparentEv, counts, sig));
                    continue;
                }
                LineFound l;
                l.name = p.line;
                l.code = p.code;
                l.energyEv = static_cast<int>(p.lineEv);
                l.intensity = p.intensity;
                l.netCounts = counts;
                l.significance = sig;
                l.detected = sig >= threshold;
                l.modelLine = p.model;
                f.significance = std::max(f.significance, sig);
                f.lines.push_back(l);
            }
            ElementFound& e = elements[c.z];
            e.z = c.z;
            e.symbol = cat.element(c.z)->symbol;
            e.support = std::find(pr.options.support.begin(), pr.options.support.end(), c.z) != pr.options.support.end();
            // The subshell groups of one family make one family.
            auto same = std::find_if(e.families.begin(), e.families.end(),
                                     [&](const FamilyFound& g) { return g.shell == f.shell; });
            if (same == e.families.end()) {
                e.families.push_back(f);
                same = e.families.end() - 1;
            } else {
                same->netCounts += f.netCounts;
                same->significance = std::max(same->significance, f.significance);
                same->lines.insert(same->lines.end(), f.lines.begin(), f.lines.end());
            }
            std::sort(same->lines.begin(), same->lines.end(),
                      [](const LineFound& x, const LineFound& y) { return x.energyEv < y.energyEv; });
        } else if (c.kind == ComponentKind::Sum || c.kind == ComponentKind::Fluorescence) {
            for (const ComponentPeak& p : c.peaks) {
                const double counts = a * p.share;
                const double sig = pr.lineSignificance(counts, p.apparentEv);
                if (sig < threshold) continue;
                const bool sum = c.kind == ComponentKind::Sum;
                r.artefacts.push_back(detectedArtefact(sum ? ArtefactKind::Sum : ArtefactKind::InternalFluorescence,
                                                       sum ? cat.lineName(p.code) : elementSymbol(p.z) + " " + p.line,
                                                       sum ? p.z : 0,
                                                       sum ? p.line : "", p.partnerZ, p.partnerLine, p.apparentEv,
                                                       counts, sig));
            }
        }
    }
    double characteristic = 0.0;
    for (const auto& [z, e] : elements)
        for (const FamilyFound& f : e.families) characteristic += f.netCounts;
    for (auto& [z, e] : elements) {
        std::sort(e.families.begin(), e.families.end(),
                  [](const FamilyFound& a, const FamilyFound& b) { return a.shell < b.shell; });
        double best = 0.0, counts = 0.0;
        for (const FamilyFound& f : e.families) {
            best = std::max(best, f.significance);
            counts += f.netCounts;
        }
        e.confidence = best * best / (best * best + threshold * threshold);
        if (best < threshold) continue;
        const bool trace = counts < pr.options.traceShare * characteristic && !e.support;
        (trace ? r.traces : r.elements).push_back(e);
    }
    markStray(r.traces);
    std::sort(r.artefacts.begin(), r.artefacts.end(),
              [](const Artefact& a, const Artefact& b) { return a.energyEv < b.energyEv; });
    // Noise alone reaches the ordinary threshold somewhere among the
    // spectrum's resolution elements: a residual peak is reported as
    // unexplained from the look-elsewhere threshold on, with the candidates
    // that were under it and why each was refused.
    const std::vector<Peak> residual = model.residualPeaks();
    for (const Peak& p : residual) {
        if (p.significance < pr.newElementSigma) continue;
        Peak u = p;
        const double tolerance = kMatchFwhm * p.fwhmEv;
        const auto under = [&](const Component& c) {
            return std::any_of(c.peaks.begin(), c.peaks.end(), [&](const ComponentPeak& l) {
                return !l.escape && lineUnder(pr, l.lineEv, p.energyEv, tolerance);
            });
        };
        // A family taken out for want of evidence first, with why.
        bool leftByWithdrawn = false;
        for (const Model::Withdrawn& w : model.withdrawn()) {
            if (!under(w.family)) continue;
            leftByWithdrawn = true;
            if (u.candidates.size() >= kCandidatesListed) continue;
            RefusedCandidate c = describe(pr, w.family, p);
            c.reason = "no evidence beyond the fit's bounded shapes: " + w.reason;
            u.candidates.push_back(std::move(c));
        }
        // Every family with a catalogue line under the peak, fitted and judged.
        // (propose leaves out the withdrawn families.)
        const std::vector<Candidate> candidates = propose(pr, model, p, Reach::EveryLine);
        Verdict v = judge(pr, model, p, candidates, Occasion{&residual, true});
        if (v.chosen && u.candidates.size() < kCandidatesListed) {
            RefusedCandidate c = describe(pr, v.chosen->component, p);
            c.reason = leftByWithdrawn
                           ? "passes the rules against the final fit; the search gave the peak to a family since withdrawn"
                           : "explains the peak alone, but not beside the components kept";
            u.candidates.push_back(std::move(c));
        }
        // Those with a strong line under the peak, the nearest strong line
        // beyond the match window (within one FWHM: the reader sees what is
        // near and how far), then the rest of both, then those under it by a
        // weak line only.
        std::vector<RefusedCandidate> near;
        for (const auto& [z, shell] : pr.familiesNear(p.energyEv, p.fwhmEv)) {
            if (model.isAccepted(z, shell)) continue;
            const Component& family = pr.family(z, shell);
            if (family.peaks.empty() || under(family)) continue;
            RefusedCandidate c = describe(pr, family, p);
            char text[96];
            std::snprintf(text, sizeof text, "its line lies %.0f eV from the peak, more than half a FWHM (%.0f eV)",
                          std::abs(c.energyEv - p.energyEv), tolerance);
            c.reason = text;
            near.push_back(std::move(c));
        }
        std::stable_sort(near.begin(), near.end(), [&](const RefusedCandidate& a, const RefusedCandidate& b) {
            return std::abs(a.energyEv - p.energyEv) < std::abs(b.energyEv - p.energyEv);
        });
        const std::size_t strong = std::min(v.strongRefused, v.refused.size());
        const auto add = [&](const RefusedCandidate& c) {
            if (u.candidates.size() < kCandidatesListed) u.candidates.push_back(c);
        };
        const std::size_t lead = near.empty() ? strong : std::min<std::size_t>(strong, kCandidatesListed - 1);
        for (std::size_t i = 0; i < lead; ++i) add(v.refused[i]);
        if (!near.empty()) add(near.front());
        for (std::size_t i = lead; i < strong; ++i) add(v.refused[i]);
        for (std::size_t i = 1; i < near.size(); ++i) add(near[i]);
        for (std::size_t i = strong; i < v.refused.size(); ++i) add(v.refused[i]);
        r.unexplained.push_back(std::move(u));
    }
    std::sort(r.unexplained.begin(), r.unexplained.end(),
              [](const Peak& a, const Peak& b) { return a.energyEv < b.energyEv; });
    // Markers: every line of the elements found, every artefact found.
    const Axis& axis = pr.axis;
    const double perChannel = 1.0 / std::sqrt(2.0 * kPi);
    for (const ElementFound& e : r.elements) {
        for (const FamilyFound& f : e.families) {
            int strongest = 0;
            for (const LineFound& l : f.lines) strongest = std::max(strongest, l.intensity);
            for (const LineFound& l : f.lines) {
                if (kMarkedLineRatio * l.intensity < strongest && !l.detected) continue;
                Marker m;
                m.z = e.z;
                m.symbol = e.symbol;
                m.line = l.name;
                m.label = e.symbol + " " + l.name;
                m.energyEv = l.energyEv;
                m.heightCounts = l.netCounts * perChannel * axis.evPerChannel / axis.sigma(l.energyEv);
                m.major = l.intensity == strongest;
                r.markers.push_back(m);
            }
        }
    }
    for (const Artefact& a : r.artefacts) {
        Marker m;
        m.z = a.parentZ;
        m.symbol = a.name;
        const std::string parent = a.parentZ > 0 ? cat.element(a.parentZ)->symbol + " " + a.parentLine : "detector";
        m.line = a.partnerZ > 0 ? parent + " + " + cat.element(a.partnerZ)->symbol + " " + a.partnerLine : parent;
        m.label = a.name + " " + m.line;
        m.energyEv = a.energyEv;
        m.heightCounts = a.counts * perChannel * axis.evPerChannel / axis.sigma(a.energyEv);
        m.artefact = true;
        m.major = true;
        r.markers.push_back(m);
    }
    std::sort(r.markers.begin(), r.markers.end(),
              [](const Marker& a, const Marker& b) { return a.energyEv < b.energyEv; });
    return r;
}

}  // namespace velmarin::analysis::stages

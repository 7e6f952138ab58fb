// widths.cpp - the final fit with the detector's fitted width law: the
// components the search kept, made again with the law's widths and refitted.
#include <cmath>

#include "identify/stages.h"

namespace velmarin::analysis::stages {
namespace {

// The fitted law is used only where it is constrained by more than one
// peak and stays near the resolution estimate: its FWHM at Mn K-alpha within
// this share of the estimate's (a law further off is the measurement's
// failure, a blend taken for one peak, not the detector's).
constexpr int kLawPeaks = 2;
constexpr double kLawShare = 0.1;

}  // namespace

bool widthLawUsable(const WidthLaw& law, const Resolution& resolution) {
    if (!law.fitted || law.peaksUsed < kLawPeaks || !(law.noiseEv > 0.0) || !(law.fwhmMnKaEv > law.noiseEv)) return false;
    return std::abs(law.fwhmMnKaEv / resolution.fwhmMnKaEv - 1.0) <= kLawShare;
}

void refitWith(const Model& from, const Prepared& to, Model& into) {
    // The search's components on the new widths (the composition estimate stays).
    bool sum = false;
    for (const Component& c : from.components()) {
        if (c.kind == ComponentKind::Family) {
            const Component& family = to.family(c.z, c.shell);
            if (!family.peaks.empty()) into.accept(family);
        } else if (c.kind == ComponentKind::Fluorescence) {
            into.accept(to.filtered(fluorescenceComponent(to.axis, to.catalogue, to.options.detector)));
        } else if (c.kind == ComponentKind::Sum) {
            sum = true;
        }
    }
    into.refit();
    // The pile-up from the parents as they are now fitted.
    if (sum && !into.hasKind(ComponentKind::Sum)) {
        into.accept(into.sumOfFound());
        into.refit();
    }
    for (const Model::Withdrawn& w : from.withdrawn()) into.withdraw(to.family(w.family.z, w.family.shell), w.reason);
    for (const Component& c : from.components())
        if (c.kind == ComponentKind::Family) {
            if (from.evidence(c.z, c.shell) > 0.0) into.setEvidence(c.z, c.shell, from.evidence(c.z, c.shell));
            if (!from.admittedFor(c.z, c.shell).empty()) into.admit(c.z, c.shell, from.admittedFor(c.z, c.shell));
        }
}

}  // namespace velmarin::analysis::stages

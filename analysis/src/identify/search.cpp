// search.cpp - the rounds of identification: the named support first, then
// the residual's most significant peak explained, round after round; each
// family reconsidered once the others are known; the set pruned to the
// smallest that leaves no significant residual peak.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "identify/stages.h"

namespace velmarin::analysis::stages {
namespace {

constexpr int kMaxRounds = 60;

struct Masked {
    double energyEv;
    double fwhmEv;
};

bool nearAny(const std::vector<Component>& removed, const Peak& p, bool withEscapes) {
    for (const Component& r : removed)
        for (const ComponentPeak& c : r.peaks)
            if ((withEscapes || !c.escape) && std::abs(c.apparentEv - p.energyEv) <= kMatchFwhm * p.fwhmEv) return true;
    return false;
}

// Explains the residual's peaks, most significant first; a peak no
// candidate explains is set aside until a new family is accepted.
void explainAll(const Prepared& pr, Model& model) {
    std::vector<Masked> masked;
    const int rounds = pr.roundLimit > 0 ? std::min(pr.roundLimit, kMaxRounds) : kMaxRounds;
    // A round whose peak was set aside leaves the fit as it was: the next
    // one finds the same residual peaks (just after a fit the residual is a
    // function of the fitted state alone).
    Model::State found;
    std::vector<Peak> peaks;
    for (int round = 0; round < rounds; ++round) {
        if (pr.options.checkpoint) pr.options.checkpoint();
        model.refit();
        if (!found.matches(model)) {
            peaks = model.residualPeaks();
            found.take(model);
        }
        const Peak* next = nullptr;
        for (const Peak& p : peaks) {
            const bool set = std::any_of(masked.begin(), masked.end(), [&](const Masked& m) {
                return std::abs(m.energyEv - p.energyEv) < 0.5 * m.fwhmEv;
            });
            if (!set) {
                next = &p;
                break;
            }
        }
        if (!next) break;
        const std::size_t before = model.components().size();
        if (explain(pr, model, *next, Occasion{&peaks, true})) {
            // A new family can make a peak set aside explicable (an L family waits for its K).
            if (model.components().size() > before) masked.clear();
        } else {
            masked.push_back({next->energyEv, next->fwhmEv});
        }
    }
    model.refit();
}

// A family accepted early may have taken a peak that a family found later
// explains better (an M peak taken by another element's L family before the
// element's own L family was found): each family is taken out in turn and
// its strongest peak explained afresh.
void reconsider(const Prepared& pr, Model& model) {
    std::vector<std::pair<int, int>> families;
    for (const Component& c : model.components())
        if (c.kind == ComponentKind::Family &&
            std::find(families.begin(), families.end(), std::make_pair(c.z, c.shell)) == families.end())
            families.emplace_back(c.z, c.shell);
    for (const auto& [z, shell] : families) {
        if (!model.isAccepted(z, shell)) continue;
        Component key;
        key.kind = ComponentKind::Family;
        key.z = z;
        key.shell = shell;
        std::vector<Component> removed = model.takeOut(key);
        model.refit();
        const Peak* strongest = nullptr;
        const std::vector<Peak> peaks = model.residualPeaks();
        for (const Peak& p : peaks)
            if (nearAny(removed, p, false) && (!strongest || p.significance > strongest->significance)) strongest = &p;
        if (!strongest || !explain(pr, model, *strongest, Occasion{})) model.putBack(std::move(removed));
        model.refit();
    }
}

// The smallest set: drop each family or artefact without which no
// significant residual peak shows at any of its peaks.
void prune(Model& model) {
    std::vector<Component> units;
    for (const Component& c : model.components()) {
        if (c.kind == ComponentKind::Tail || c.kind == ComponentKind::Shape) continue;
        const bool seen = std::any_of(units.begin(), units.end(), [&](const Component& u) {
            return u.kind == c.kind && (u.kind != ComponentKind::Family || (u.z == c.z && u.shell == c.shell));
        });
        if (!seen) units.push_back(c);
    }
    for (std::size_t k = units.size(); k-- > 0;) {
        const Component& unit = units[k];
        // A family that another of its element's families depends on stays.
        if (unit.kind == ComponentKind::Family && model.isAccepted(unit.z, unit.shell + 1)) continue;
        std::vector<Component> removed = model.takeOut(unit);
        model.refit();
        const std::vector<Peak> peaks = model.residualPeaks();
        const bool missed = std::any_of(peaks.begin(), peaks.end(), [&](const Peak& p) { return nearAny(removed, p, true); });
        if (missed) {
            model.putBack(std::move(removed));
            model.refit();
        }
    }
}

// Where MODEL's fitted FAMILY (its lines, tail and shape columns) is
// highest near its principal line: a soft line sits as low as charge loss
// moves it. 0 when the family has nothing there.
double fittedPrincipalEv(const Prepared& pr, const Model& model, const Component& family) {
    const ComponentPeak* principal = nullptr;
    for (const ComponentPeak& p : family.peaks)
        if (!p.escape && (!principal || p.intensity > principal->intensity)) principal = &p;
    if (!principal) return 0.0;
    std::vector<double> own(pr.netF.size(), 0.0);
    const std::vector<Component>& accepted = model.components();
    for (std::size_t k = 0; k < accepted.size() && k < model.amplitudes().size(); ++k) {
        const Component& c = accepted[k];
        if ((c.kind == ComponentKind::Family || c.kind == ComponentKind::Tail || c.kind == ComponentKind::Shape) &&
            c.z == family.z && c.shell == family.shell)
            addFilteredTo(own, c, model.amplitudes()[k]);
    }
    const Axis& axis = pr.axis;
    const double half = 0.5 * axis.fwhm(principal->apparentEv);
    const double last = static_cast<double>(own.size() - 1);
    if (own.empty()) return 0.0;
    const auto channel = [&](double ev) {
        return static_cast<std::size_t>(std::clamp(axis.channelOf(ev), 0.0, last));
    };
    const std::size_t lo = channel(std::min(principal->apparentEv, pr.lowestApparentEv(principal->lineEv)) - half);
    const std::size_t hi = channel(principal->apparentEv + half);
    std::size_t best = lo;
    for (std::size_t i = lo; i <= hi; ++i)
        if (own[i] > own[best]) best = i;
    return own[best] > 0.0 ? axis.energy(best) : 0.0;
}

// Traces only with evidence: each family of an element below the trace
// share is taken out, and kept out unless it stands beyond what the others'
// bounded shapes, the continuum's uncertainty and the artefacts make of the
// residual (lackOfEvidence). The smallest first, each against the families
// kept so far.
void confirmTraces(const Prepared& pr, Model& model) {
    std::map<int, double> elementCounts;
    double characteristic = 0.0;
    const std::vector<Component>& accepted = model.components();
    for (std::size_t k = 0; k < accepted.size() && k < model.amplitudes().size(); ++k) {
        if (accepted[k].kind != ComponentKind::Family) continue;
        const double a = model.familyAmplitude(k);
        elementCounts[accepted[k].z] += a;
        characteristic += a;
    }
    struct Unit {
        int z, shell;
        double counts;
    };
    std::vector<Unit> units;
    for (std::size_t k = 0; k < accepted.size() && k < model.amplitudes().size(); ++k) {
        const Component& c = accepted[k];
        if (c.kind != ComponentKind::Family || !(elementCounts[c.z] < pr.options.traceShare * characteristic) ||
            std::find(pr.options.support.begin(), pr.options.support.end(), c.z) != pr.options.support.end())
            continue;
        const auto same = std::find_if(units.begin(), units.end(),
                                       [&](const Unit& u) { return u.z == c.z && u.shell == c.shell; });
        if (same == units.end()) units.push_back({c.z, c.shell, model.familyAmplitude(k)});
        else same->counts += model.familyAmplitude(k);
    }
    std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.counts < b.counts; });
    for (const Unit& u : units) {
        if (pr.options.checkpoint) pr.options.checkpoint();
        // A family another of its element's families depends on is judged with it.
        if (model.isAccepted(u.z, u.shell + 1)) continue;
        const Component& family = pr.family(u.z, u.shell);
        const double principalEv = fittedPrincipalEv(pr, model, family);
        Component key;
        key.kind = ComponentKind::Family;
        key.z = u.z;
        key.shell = u.shell;
        std::vector<Component> removed = model.takeOut(key);
        model.refit();
        // A family whose removal leaves a peak that would be reported
        // unexplained at its principal line stays: its evidence is that peak.
        const std::vector<Peak> left = model.residualPeaks();
        const bool leaves = principalEv > 0.0 && std::any_of(left.begin(), left.end(), [&](const Peak& p) {
            return p.significance >= pr.newElementSigma && std::abs(p.energyEv - principalEv) <= kMatchFwhm * p.fwhmEv;
        });
        double evidence = 0.0;
        const std::string lack = lackOfEvidence(pr, model, family, principalEv, &evidence);
        if (lack.empty() || leaves) {
            model.setEvidence(u.z, u.shell, evidence);
            model.putBack(std::move(removed));
            model.refit();
        } else {
            model.withdraw(pr.family(u.z, u.shell), lack);
        }
    }
}

}  // namespace

bool explain(const Prepared& pr, Model& model, const Peak& p, const Occasion& asked) {
    // The families the rules can allow first; when none explains a peak
    // that is significant for the whole spectrum (the look-elsewhere
    // threshold, from which it would be reported unexplained), every family
    // with a catalogue line under it, each fitted and judged. Only the
    // choice is wanted here.
    Occasion occasion = asked;
    occasion.listRefused = false;
    const std::vector<Candidate> first = propose(pr, model, p, Reach::StrongLines);
    Verdict verdict = judge(pr, model, p, first, occasion);
    std::vector<Candidate> every;  // the verdict points into the candidates
    if (!verdict.chosen && p.significance >= pr.newElementSigma) {
        // Every line's families are many: a point where the caller may stop the work.
        if (pr.options.checkpoint) pr.options.checkpoint();
        // Those just refused would be refused again.
        for (Candidate& c : propose(pr, model, p, Reach::EveryLine))
            if (c.component.kind == ComponentKind::Family &&
                std::none_of(first.begin(), first.end(), [&](const Candidate& f) {
                    return f.component.kind == ComponentKind::Family && f.component.z == c.component.z &&
                           f.component.shell == c.component.shell;
                }))
                every.push_back(std::move(c));
        verdict = judge(pr, model, p, every, occasion);
    }
    if (!verdict.chosen) return false;
    model.accept(verdict.chosen->component);
    return true;
}

namespace {

// A peak above kLargePeakShare of the characteristic counts left
// unexplained, with a family the physics admits under it, is that family's:
// the search's rules of evidence are for peaks near the noise, and a
// companion under a larger line of a family found is no evidence against.
// The family is taken and marked with the peak it was taken for.
void explainLargePeaks(const Prepared& pr, Model& model) {
    for (int taken = 0; taken < 3; ++taken) {
        double characteristic = 0.0;
        for (std::size_t k = 0; k < model.components().size() && k < model.amplitudes().size(); ++k)
            if (model.components()[k].kind == ComponentKind::Family) characteristic += model.familyAmplitude(k);
        const std::vector<Peak> peaks = model.residualPeaks();
        bool accepted = false;
        for (const Peak& p : peaks) {
            if (p.significance < pr.newElementSigma || !(p.netCounts > kLargePeakShare * characteristic)) continue;
            const std::vector<Candidate> candidates = propose(pr, model, p, Reach::EveryLine);
            Occasion occasion{&peaks, true};
            occasion.largePeak = true;
            occasion.listRefused = false;
            const Verdict v = judge(pr, model, p, candidates, occasion);
            if (!v.chosen || v.chosen->component.kind != ComponentKind::Family) continue;
            const Component& c = v.chosen->component;
            char text[160];
            std::snprintf(text, sizeof text,
                          "taken for the peak at %.3f keV (%.1f %% of the characteristic counts), which the rules of "
                          "evidence left unexplained",
                          p.energyEv / 1000.0, 100.0 * p.netCounts / characteristic);
            model.accept(c);
            model.refit();
            model.admit(c.z, c.shell, text);
            accepted = true;
            break;
        }
        if (!accepted) return;
    }
}

// A family the beam excites well of an element found as a major is in the
// spectrum, whatever else lies beside it: where another element's shape
// uncertainty covers its residual (Ti L-alpha one FWHM above N K, whose peak
// took Ti L-l with it), the search leaves no peak for it. Each such family
// is judged at its principal line against the residual's own noise, as a
// family of an element found.
void completeFamilies(const Prepared& pr, Model& model) {
    std::map<int, double> elementCounts;
    double characteristic = 0.0;
    for (std::size_t k = 0; k < model.components().size() && k < model.amplitudes().size(); ++k) {
        if (model.components()[k].kind != ComponentKind::Family) continue;
        elementCounts[model.components()[k].z] += model.familyAmplitude(k);
        characteristic += model.familyAmplitude(k);
    }
    const double top = pr.axis.energy(pr.axis.channels - 1);
    std::vector<Peak> peaks = model.residualPeaks(false);
    for (const auto& [z, counts] : elementCounts) {
        if (!(counts >= pr.options.traceShare * characteristic)) continue;
        for (int shell = 0; shell < 3; ++shell) {
            if (pr.options.checkpoint) pr.options.checkpoint();
            // Not accepted, well excited, its strong lines in the spectrum: what
            // a family one shell lower would need found.
            if (higherFamilyFound(pr, model, z, shell + 1)) continue;
            const Component& family = pr.family(z, shell);
            const ComponentPeak* principal = nullptr;
            for (const ComponentPeak& p : family.peaks)
                if (!p.escape && (!principal || p.intensity > principal->intensity)) principal = &p;
            if (!principal || principal->apparentEv <= pr.lowCutoffEv || principal->apparentEv >= top) continue;
            const Peak* at = nullptr;
            for (const Peak& p : peaks)
                if (p.significance >= pr.newElementSigma &&
                    std::abs(p.energyEv - principal->apparentEv) <= kMatchFwhm * p.fwhmEv &&
                    (!at || p.significance > at->significance))
                    at = &p;
            if (!at) continue;
            const std::vector<Candidate> candidates{Candidate{family, true}};
            const Verdict v = judge(pr, model, *at, candidates, Occasion{&peaks, false});
            if (!v.chosen) continue;
            model.accept(family);
            model.refit();
            peaks = model.residualPeaks(false);
        }
    }
}

}  // namespace

void search(Prepared& pr, Model& model) {
    // Coating and support elements the user names are tried first.
    for (int z : pr.options.support) {
        for (int shell = 0; shell < 3; ++shell) {
            const Component& c = pr.family(z, shell);
            if (c.peaks.empty()) continue;
            if (companionsShow(pr, model, c)) model.accept(c);
        }
    }
    explainAll(pr, model);
    reconsider(pr, model);
    explainAll(pr, model);
    pr.reestimate(model);
    model.rebuildFamilies();
    explainAll(pr, model);
    prune(model);
    model.refit();
    // A peak a withdrawn family leaves is not explained afresh: what else
    // could take it is listed with the peak (a line that stands out of the
    // majors' bounded shapes only as the wrong ratio of one family is as
    // likely the continuum's or the shapes' limit as another element).
    confirmTraces(pr, model);
    model.refit();
    explainLargePeaks(pr, model);
    completeFamilies(pr, model);
}

}  // namespace velmarin::analysis::stages

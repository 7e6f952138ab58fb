// peakid.cpp - single-peak identification over the library's line selection.
#include "velmarin/peakid.h"
#include "velmarin/arguments.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "Velmarin.h"
#include "VelmarinFacts.h"

namespace velmarin::analysis {
namespace {

// Highest Z the searches below scan, inclusive, starting from 1.
constexpr int kLastSelectable = facts::kSelectableElements;
// Size of the stack arrays handed to getLines; counts it returns are capped to this before the
// array is read.
constexpr int kLineArray = facts::kOutputRecords;

// Truncates toward zero. The two bounds come first because converting a double outside the range
// of int is undefined behaviour.
int clampToInt(double ev) {
    if (ev <= 0.0) return 0;
    if (ev >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(ev);
}

// Element and name identify a line; energy and intensity are left out, so entries from listings
// made for different beam energies still match.
bool sameLine(const LineRef& a, const LineRef& b) { return a.z == b.z && a.name == b.name; }

}  // namespace

// The bounds round inward, so an integer line energy between them truly lies within the width:
// centre 6400.4 and width 70 give 6331 to 6470. A lower bound under zero becomes 0.
PeakWindow peakWindow(double centreEv, double widthEv) {
    PeakWindow w;
    w.centreEv = centreEv;
    w.widthEv = widthEv;
    w.lowEv = clampToInt(std::ceil(centreEv - widthEv));
    w.highEv = clampToInt(std::floor(centreEv + widthEv));
    return w;
}

// A Gaussian whose full width at half maximum is widthEv: a line of intensity 1000 scores 1 at the
// centre, 0.5 at half a width and 1/16 at the window's edge. widthEv must not be zero.
double peakScore(double distanceEv, double widthEv, int intensity) {
    const double x = distanceEv / widthEv;
    return intensity / 1000.0 * std::exp(-4.0 * std::log(2.0) * x * x);
}

// apparentEv is where the line would show in the spectrum, which differs from its own energy for
// escape and sum peaks. The distance keeps its sign: negative means below the centre.
Candidate scoredCandidate(const LineRef& line, int apparentEv, const PeakWindow& window) {
    Candidate c;
    c.line = line;
    c.apparentEv = apparentEv;
    c.distanceEv = apparentEv - window.centreEv;
    c.distanceWidths = c.distanceEv / window.widthEv;
    c.score = peakScore(c.distanceEv, window.widthEv, line.intensity);
    return c;
}

namespace {

// Returns 0 when the shell has no line in the list.
int familyStrongest(const std::vector<LineRef>& allLines, int shell) {
    int strongest = 0;
    for (const LineRef& l : allLines)
        if (l.shell == shell) strongest = std::max(strongest, l.intensity);
    return strongest;
}

}  // namespace

// Strength is judged against allLines, while excited only sets the flag, so a strong line the beam
// cannot excite is still listed, marked as not excitable.
std::vector<Companion> familyCompanions(const LineRef& candidate, const std::vector<LineRef>& allLines,
                                        const std::vector<LineRef>& excited) {
    std::vector<Companion> out;
    const int strongest = familyStrongest(allLines, candidate.shell);
    for (const LineRef& l : allLines) {
        if (l.shell != candidate.shell || !isStrongLine(l.intensity, strongest) || sameLine(l, candidate)) continue;
        const bool excitable = std::any_of(excited.begin(), excited.end(),
                                           [&](const LineRef& e) { return sameLine(e, l); });
        out.push_back({l.name, l.energyEv, excitable});
    }
    std::sort(out.begin(), out.end(), [](const Companion& a, const Companion& b) { return a.energyEv < b.energyEv; });
    return out;
}

std::vector<Candidate> sumCandidates(const std::vector<LineRef>& strong, const PeakWindow& window) {
    std::vector<Candidate> out;
    for (std::size_t i = 0; i < strong.size(); ++i) {
        // Starting at i takes each pair once and includes a line summed with itself.
        for (std::size_t j = i; j < strong.size(); ++j) {
            // Added in 64 bits, as two int energies can overflow; the window test then guarantees
            // that the sum fits the int cast below.
            const long long sum = static_cast<long long>(strong[i].energyEv) + strong[j].energyEv;
            if (sum < window.lowEv || sum > window.highEv) continue;
            // The pair's weight: both lines must be strong for their sum to show.
            LineRef weighted = strong[i];
            // In thousandths: 1000 with 500 weighs 500. The integer division drops the remainder,
            // so a product under 1000 weighs 0.
            weighted.intensity = strong[i].intensity * strong[j].intensity / 1000;
            Candidate c = scoredCandidate(weighted, static_cast<int>(sum), window);
            // The weighted intensity serves the score alone; the candidate reports the real line.
            c.line = strong[i];
            c.partner = strong[j];
            c.artefact = "Sum";
            out.push_back(c);
        }
    }
    return out;
}

// Best score first, then the nearer line, the lower Z and the name. Sum pairs sharing their first
// line can tie on all four, and the stable sort keeps those in search order.
void rankCandidates(std::vector<Candidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        if (std::abs(a.distanceEv) != std::abs(b.distanceEv)) return std::abs(a.distanceEv) < std::abs(b.distanceEv);
        if (a.line.z != b.line.z) return a.line.z < b.line.z;
        return a.line.name < b.line.name;
    });
}

std::vector<EscapeShift> escapeShifts(const CVelmarin& v, Detector detector) {
    std::vector<EscapeShift> out;
    for (const DetectorLine& line : escapeLinesOf(detector)) {
        const int ev = detectorLineEv(v, line);
        // A line without a positive energy gives no shift and is left out.
        if (ev > 0) out.push_back({line.artefactCode, ev, line.z});
    }
    return out;
}

// Callers pass INT_MAX as beamEv to list an element's lines without a practical beam limit.
std::vector<LineRef> excitedLines(const CVelmarin& v, int z, int lowEv, int highEv, int beamEv) {
    ELEMENT_LINE lines[kLineArray];
    const int n = v.getLines(z, lowEv, highEv, beamEv, false, lines);
    std::vector<LineRef> out;
    for (int i = 0; i < n && i < kLineArray; ++i)
        out.push_back({z, lines[i].name, lines[i].energy, lines[i].intensity, lines[i].shell});
    return out;
}

namespace {

// Without a requested family every line passes.
bool inFamily(const PeakQuery& q, const LineRef& l) { return !q.family || l.shell == *q.family; }

// Both listings span all energies, not the peak's window, because companions usually lie outside
// it.
void addCompanions(const CVelmarin& v, int beamEv, Candidate& c) {
    const std::vector<LineRef> all = excitedLines(v, c.line.z, 0, INT_MAX, INT_MAX);
    const std::vector<LineRef> excited = excitedLines(v, c.line.z, 0, INT_MAX, beamEv);
    c.companions = familyCompanions(c.line, all, excited);
}

std::vector<Candidate> lineCandidates(const CVelmarin& v, const PeakQuery& q, const PeakWindow& w) {
    std::vector<Candidate> out;
    for (int z = 1; z <= kLastSelectable; ++z)
        for (const LineRef& l : excitedLines(v, z, w.lowEv, w.highEv, q.beamEv))
            if (inFamily(q, l)) out.push_back(scoredCandidate(l, l.energyEv, w));
    return out;
}

std::vector<Candidate> escapeCandidates(const CVelmarin& v, const PeakQuery& q, const PeakWindow& w) {
    std::vector<Candidate> out;
    for (const EscapeShift& s : escapeShifts(v, q.detector)) {
        const double edgeEv = v.getShellEnergykeV(s.detectorZ, 0) * 1000.0;
        // An escape peak shows at the parent's energy less the shift, so parents are sought that
        // much higher: a peak at 4660 with a shift of 1740 looks for lines around 6400, and one at
        // 6400 is scored at distance 0.
        const PeakWindow parent = peakWindow(w.centreEv + s.shiftEv, w.widthEv);
        for (int z = 1; z <= kLastSelectable; ++z) {
            for (const LineRef& l : excitedLines(v, z, parent.lowEv, parent.highEv, q.beamEv)) {
                // The parent photon must exceed the detector element's edge, or it could not
                // create the vacancy whose photon escapes.
                if (!inFamily(q, l) || l.energyEv <= edgeEv) continue;
                Candidate c = scoredCandidate(l, l.energyEv - s.shiftEv, w);
                c.artefact = v.getLineName(s.artefactCode);
                out.push_back(c);
            }
        }
    }
    return out;
}

std::vector<Candidate> sumPeakCandidates(const CVelmarin& v, const PeakQuery& q, const PeakWindow& w) {
    std::vector<LineRef> strong;
    for (const int z : q.sumElements) {
        const std::vector<LineRef> all = excitedLines(v, z, 0, INT_MAX, INT_MAX);
        // Neither parent can have more energy than the sum, so the window's top bounds the search.
        // Strength is still judged against the whole family, including lines the beam cannot
        // reach.
        for (const LineRef& l : excitedLines(v, z, 1, w.highEv, q.beamEv))
            if (isStrongLine(l.intensity, familyStrongest(all, l.shell))) strong.push_back(l);
    }
    return sumCandidates(strong, w);
}

// The library's estimate is a fit of the energy that answers even where no
// line of the family can be (0 eV gives K Be and M H): below the lowest line
// of a family (K, L, M) in the catalogue there is no estimate for it.
void dropEstimatesBelowFamilies(const CVelmarin& v, double peakEv, PeakResult& r) {
    // A family for which no line is found keeps INT_MAX, so its estimate is dropped for any peak
    // below that.
    int lowest[3] = {INT_MAX, INT_MAX, INT_MAX};
    ELEMENT_LINE lines[kLineArray];
    for (int z = 1; z <= kLastSelectable; ++z) {
        const int n = std::min(v.getLines(z, 0, INT_MAX, INT_MAX, false, lines), kLineArray);
        for (int i = 0; i < n; ++i)
            if (lines[i].shell >= 0 && lines[i].shell < 3)
                lowest[lines[i].shell] = std::min(lowest[lines[i].shell], lines[i].energy);
    }
    // -1 stands for no estimate; a peak exactly at the lowest line keeps its own.
    for (int family = 0; family < 3; ++family)
        if (peakEv < lowest[family]) r.estimates[family] = -1;
}

}  // namespace

PeakResult identifyPeak(const CVelmarin& v, const PeakQuery& q) {
    double width = q.resolutionOrToleranceEv;
    if (q.widthFromResolution) {
        width = fwhmAtEnergy(q.resolutionOrToleranceEv, q.peakEv);
        if (!std::isfinite(width)) throw AnalysisError(noWidthAtPeakProblem(q.resolutionOrToleranceEv, q.peakEv));
    }
    // Applies to a width derived from the resolution as well as to a given tolerance, before the
    // scores divide by it.
    if (!toleranceProblem(width).empty()) throw AnalysisError(toleranceProblem(width));

    PeakResult r;
    r.window = peakWindow(q.peakEv, width);
    // Only the estimates use the rounded energy; the window and the distances keep the fraction.
    const int peak = static_cast<int>(std::lround(q.peakEv));
    for (int family = 0; family < 3; ++family) r.estimates[family] = v.getZ(peak, family);
    // Must follow the loop above, which would otherwise overwrite the dropped entries.
    dropEstimatesBelowFamilies(v, q.peakEv, r);
    r.lines = lineCandidates(v, q, r.window);
    r.escapes = escapeCandidates(v, q, r.window);
    if (!q.sumElements.empty()) r.sums = sumPeakCandidates(v, q, r.window);
    for (auto* list : {&r.lines, &r.escapes, &r.sums}) rankCandidates(*list);
    // A sum peak has two parents; companions say what else one parent shows.
    for (auto* list : {&r.lines, &r.escapes})
        for (Candidate& c : *list) addCompanions(v, q.beamEv, c);
    return r;
}

}  // namespace velmarin::analysis

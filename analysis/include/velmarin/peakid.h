// peakid.h - single-peak identification: which lines of which elements could
// explain a peak at a given energy, ranked, with escape and sum peaks on request.
// These functions ask the CVelmarin object they are given; they are not meant
// for concurrent use (identify() in analysis.h is).
#ifndef VELMARIN_ANALYSIS_PEAKID_H
#define VELMARIN_ANALYSIS_PEAKID_H

#include <optional>
#include <string>
#include <vector>

#include "velmarin/analysis.h"
#include "velmarin/constants.h"

class CVelmarin;

namespace velmarin::analysis {

struct LineRef {
    int z = 0;
    std::string name;
    int energyEv = 0;
    int intensity = 0;
    int shell = 0;
};

// Another strong line of a candidate's family, and whether the beam excites it.
struct Companion {
    std::string name;
    int energyEv = 0;
    bool excitable = false;
};

struct PeakWindow {
    double centreEv = 0.0;
    double widthEv = 0.0;  // half-width: the window is centre +- width
    int lowEv = 0;
    int highEv = 0;
};

struct Candidate {
    std::string artefact;            // empty for a line; else "Si-ESC", "Ge-Ka ESC", "Ge-Kb ESC", "Sum"
    LineRef line;                    // the line, the parent of an escape peak, or a sum's first line
    std::optional<LineRef> partner;  // a sum's second line
    int apparentEv = 0;              // where it shows in the spectrum
    double distanceEv = 0.0;         // apparent energy minus peak energy
    double distanceWidths = 0.0;     // the same in window widths (FWHM with --resolution)
    double score = 0.0;
    std::vector<Companion> companions;
};

// An escape peak: the parent line lies shiftEv above the peak, and escapes
// only from lines above the detector element's K edge.
struct EscapeShift {
    int artefactCode;  // line code of the artefact's name
    int shiftEv;
    int detectorZ;
};

struct PeakQuery {
    double peakEv = 0.0;
    int beamEv = 20000;
    bool widthFromResolution = true;  // width is the FWHM at the peak; else a fixed tolerance
    double resolutionOrToleranceEv = kTypicalFwhmMnKaEv;
    std::optional<int> family;  // 0 K, 1 L, 2 M
    Detector detector = Detector::None;
    std::vector<int> sumElements;  // empty: no sum peaks
};

struct PeakResult {
    PeakWindow window;
    // The library's element estimate per family K, L, M from the energy; -1
    // (none) below the lowest line that family has in the catalogue.
    int estimates[3] = {-1, -1, -1};
    std::vector<Candidate> lines, escapes, sums;
};

// The window centre +- width, as the whole eV of the library's queries.
PeakWindow peakWindow(double centreEv, double widthEv);

// Relative intensity weighted by a Gaussian of FWHM WIDTH at the distance:
// what the line would add at the peak's centre, on the family's scale of 1.
double peakScore(double distanceEv, double widthEv, int intensity);

// A candidate for LINE seen at APPARENT eV, scored against the window.
Candidate scoredCandidate(const LineRef& line, int apparentEv, const PeakWindow& window);

// The other strong lines of CANDIDATE's family among ALLLINES (the element's
// lines at any beam), flagged excitable when they are among EXCITED.
std::vector<Companion> familyCompanions(const LineRef& candidate, const std::vector<LineRef>& allLines,
                                        const std::vector<LineRef>& excited);

// Sum peaks of two lines of STRONG (the same line twice included) inside WINDOW.
std::vector<Candidate> sumCandidates(const std::vector<LineRef>& strong, const PeakWindow& window);

// Best first: score, then nearness, then atomic number and line name.
void rankCandidates(std::vector<Candidate>& candidates);

std::vector<EscapeShift> escapeShifts(const CVelmarin& v, Detector detector);

// The element's lines that getLines accepts in [low, high] at BEAM.
std::vector<LineRef> excitedLines(const CVelmarin& v, int z, int lowEv, int highEv, int beamEv);

// The whole identification through the library. Throws AnalysisError when
// the window has no width (the resolution gives none at the peak, or the
// tolerance is not above 0).
PeakResult identifyPeak(const CVelmarin& v, const PeakQuery& query);

}  // namespace velmarin::analysis

#endif

// velmarin/constants.h - the analysis's own constants, each in one place with its
// source: the detector's lines (looked up in the catalogue, never written as
// energies), the default detector width, and which lines count as strong.
// The facts of the class's tables (Z ranges, array sizes, artefact codes, the
// selection's beam margin) are velmarin::facts, in VelmarinFacts.h.
#ifndef VELMARIN_ANALYSIS_CONSTANTS_H
#define VELMARIN_ANALYSIS_CONSTANTS_H

#include <vector>

#include "VelmarinFacts.h"
#include "velmarin/analysis.h"

class CVelmarin;

namespace velmarin::analysis {

struct Catalogue;

// FWHM at Mn K-alpha (5895 eV) of a typical detector: the default of a peak
// query, the width for a spectrum that shows no isolated peak to measure it
// on, and the width the first peak search uses. Silicon detectors are rated
// at Mn K-alpha (ISO 15632); 129 eV is the rating commonly quoted for Si(Li)
// crystals, and drift detectors are sold at 121 to 133 eV.
constexpr double kTypicalFwhmMnKaEv = 129.0;

// A line is strong when it carries at least a tenth of its family's strongest
// line (the catalogue scales each family to 1000 at its principal line, so a
// strong line has 100 or more): weaker lines are lost in the noise of a
// spectrum whose principal line is just seen.
constexpr int kStrongLineRatio = 10;
inline bool isStrongLine(int intensity, int familyStrongest) {
    return intensity > 0 && kStrongLineRatio * intensity >= familyStrongest;
}
// Lines drawn as markers of a found family: down to a twentieth of the
// strongest, and any line the fit detected.
constexpr int kMarkedLineRatio = 20;

// The detector crystal's element and its characteristic lines: the escape
// peaks sit one of these lines below their parent, and the crystal's own
// K-alpha shows as internal fluorescence (silicon's, at the Si K edge). The
// catalogue names silicon's K-alpha "Ka" (its doublet unresolved) and
// germanium's K-alpha1 "Ka1" (from cobalt on the doublet is two lines).
struct DetectorLine {
    int z;             // the crystal's element
    const char* name;  // catalogue line name
    int artefactCode;  // line code of the escape peak's name
};
constexpr int kSiliconZ = 14;
constexpr int kGermaniumZ = 32;
constexpr DetectorLine kSiKa{kSiliconZ, "Ka", facts::kCodeSiEscape};
constexpr DetectorLine kGeKa{kGermaniumZ, "Ka1", facts::kCodeGeKaEscape};
constexpr DetectorLine kGeKb1{kGermaniumZ, "Kb1", facts::kCodeGeKbEscape};

// The crystal's element (0 for no detector) and the lines its escape peaks
// are shifted by: Si K-alpha; Ge K-alpha1 and Ge K-beta1.
int detectorZ(Detector detector);
std::vector<DetectorLine> escapeLinesOf(Detector detector);
// The crystal's K-alpha, the line of its internal fluorescence.
const DetectorLine* detectorKa(Detector detector);

// A detector line's energy in eV: from the snapshot, or asked of V (which may
// carry edits); 0 when the catalogue has no such line.
int detectorLineEv(const Catalogue& catalogue, const DetectorLine& line);  // the snapshot: analysis/src/catalogue.h
int detectorLineEv(const CVelmarin& v, const DetectorLine& line);

}  // namespace velmarin::analysis

#endif

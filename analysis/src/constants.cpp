// constants.cpp - the detector's lines, looked up in the catalogue.
#include "velmarin/constants.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Velmarin.h"
#include "catalogue.h"

namespace velmarin::analysis {

// None leaves the switch and yields 0, which Catalogue::element answers with a null pointer, as
// its numbers start at 1.
int detectorZ(Detector detector) {
    switch (detector) {
    case Detector::Si: return kSiliconZ;
    case Detector::Ge: return kGermaniumZ;
    case Detector::None: break;
    }
    return 0;
}

std::vector<DetectorLine> escapeLinesOf(Detector detector) {
    switch (detector) {
    case Detector::Si: return {kSiKa};
    case Detector::Ge: return {kGeKa, kGeKb1};
    case Detector::None: break;
    }
    return {};
}

// Points at the shared constant rather than a copy; None gives null, so test the result before
// use.
const DetectorLine* detectorKa(Detector detector) {
    switch (detector) {
    case Detector::Si: return &kSiKa;
    case Detector::Ge: return &kGeKa;
    case Detector::None: break;
    }
    return nullptr;
}

// The name must match exactly, case included; 0 means that the element or the line is absent, not
// an energy.
int detectorLineEv(const Catalogue& catalogue, const DetectorLine& line) {
    const CatalogueElement* e = catalogue.element(line.z);
    if (!e) return 0;
    for (const CatalogueLine& l : e->lines)
        if (l.name == line.name) return l.energyEv;
    return 0;
}

int detectorLineEv(const CVelmarin& v, const DetectorLine& line) {
    ELEMENT_LINE lines[facts::kOutputRecords];
    // The count is capped at the array's size, so the loop stays inside it even if a larger count
    // is returned.
    const int n = std::min(v.getLines(line.z, 0, INT_MAX, INT_MAX, false, lines),
                           facts::kOutputRecords);
    for (int i = 0; i < n; ++i)
        if (std::strncmp(lines[i].name, line.name, sizeof lines[i].name) == 0) return lines[i].energy;
    return 0;
}

}  // namespace velmarin::analysis

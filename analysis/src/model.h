// model.h - the fitted model of a spectrum: components (an element's line
// family with its escape peaks, the pile-up sums, the detector's own
// fluorescence, a probe Gaussian), their columns and the weighted fit.
#ifndef VELMARIN_ANALYSIS_MODEL_H
#define VELMARIN_ANALYSIS_MODEL_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalogue.h"
#include "spectral.h"

namespace velmarin::analysis {

// One peak of a component: a line, its escape peak, or a sum of two lines.
struct ComponentPeak {
    std::string line;       // catalogue line name; a sum's first line; an escape's parent line
    int code = 0;
    int intensity = 0;
    double lineEv = 0.0;    // the line's (parent's) energy
    double apparentEv = 0.0;  // where it shows
    double share = 0.0;     // fraction of the component's amplitude
    bool escape = false;
    int escapeCode = 0;     // catalogue code of the escape artefact's name
    int partnerZ = 0;       // sums
    std::string partnerLine;
    int z = 0;              // element of the line (sums: of the first line)
    bool model = false;     // a line of the physical model's atomic data, not the catalogue's
};

// Shape: the family's lines moved or widened a little (see shapeComponent),
// whose amplitude counts as the family's.
enum class ComponentKind { Family, Tail, Shape, Sum, Fluorescence, Probe };

struct Component {
    ComponentKind kind = ComponentKind::Family;
    int z = 0;
    int shell = 0;
    std::vector<ComponentPeak> peaks;
    Shape column;    // sum of the peaks' Gaussians, unit amplitude = counts of the whole component
    Shape filtered;  // the column through the top-hat filter: what is fitted
    std::uint64_t id = 0;  // names the filtered column in the fit's caches (0: not cached)
};

// The escape fraction of a line of ENERGY in the detector: the share of its
// photons whose absorption leaves the detector element's K-alpha escaping,
// after Reed and Ware's model; decreases with energy above the K edge.
struct EscapeLine {
    int code;          // artefact name code
    double shiftEv;    // the escaping line's energy
    double fraction;   // of the parent's counts
};
std::vector<EscapeLine> escapeLines(const Catalogue& catalogue, Detector detector, double energyEv);
// Energy of the detector element's K-alpha (constants.h), 0 for no detector.
double detectorKaEv(const Catalogue& catalogue, Detector detector);

// The family with each line (its escape peaks with it) as a component of
// its own amplitude in counts of the line; lines within MERGEFWHM of each
// other share one, as the fit could not tell them apart.
std::vector<Component> lineGroups(const Axis& axis, const Component& family, double mergeFwhm);
// The family without the line LINE (and its escape peaks), the other lines'
// shares unchanged; and LINE alone with its escape peaks, amplitude in its counts.
Component withoutLine(const Axis& axis, const Component& family, const std::string& line);
Component lineComponent(const Axis& axis, const Component& family, const std::string& line);

// A family of an element as a component: every line of the shell that the
// beam excites, with its escape peaks; empty peaks when none lies in range.
// WEIGHTS, when given, holds each line's intensity by line code (the
// physical model's); else the catalogue's relative intensities are used.
Component familyComponent(const Axis& axis, const Catalogue& catalogue, const CatalogueElement& e, int shell,
                          double beamEv, Detector detector, const std::map<int, double>* weights = nullptr);
Component probeComponent(const Axis& axis, double energyEv);
// The low-energy tail of a family's lines: charge lost near the detector's
// entrance puts part of each line's counts into an exponential tail below
// it (decay length one FWHM), its height free in the fit.
Component tailComponent(const Axis& axis, const Component& family);
// FAMILY with every line (and escape peak) below 1 keV moved by SHIFTFWHM
// of the detector's width there and widened by WIDTHFACTOR: with the family
// itself, non-negative amounts of such columns make a family whose soft lines
// sit up to that far off and are up to that much wider or narrower
// (incomplete charge collection), its amplitude in counts of the family.
// No peaks (an empty column) when the family has no line below 1 keV.
Component shapeComponent(const Axis& axis, const Component& family, double shiftFwhm, double widthFactor);
// FAMILY as the detector records it when charge is lost near its entrance:
// a photon absorbed at depth x gives the share 1 - exp(-x / L) of its charge
// (L the collection length), so that with the absorption length D(E) of the
// line in the crystal the lost share u of a line's energy is distributed as
// a u^(a - 1) on (0, 1], a = L / D(E): a shift of the peak by the mean
// share a / (1 + a) and a tail to low energies, both growing as the softest
// lines are absorbed nearest the entrance. EXPONENT gives a for a line's
// energy (0: not affected). SPREAD false: every photon loses that mean
// share alike, the line moved down whole; what the loss makes of a line lies
// between the two, a tail where the charge cloud is small against L, a
// shift where it is as large. Kind Shape, its amplitude in counts of the
// family; no peaks (an empty column) when no line is affected.
Component chargeLossComponent(const Axis& axis, const Component& family, const std::function<double(double)>& exponent,
                              bool spread = true);
// FAMILY with SHARE of its counts in its tail TAIL (tailComponent): kind
// Shape, its amplitude in counts of the family.
Component tailVertex(const Component& family, const Component& tail, double share);
Component fluorescenceComponent(const Axis& axis, const Catalogue& catalogue, Detector detector);
// Pile-up of the lines LINES with their fitted COUNTS: the pair (a, b) in
// proportion to counts(a) x counts(b), twice for a != b.
Component sumComponent(const Axis& axis, const std::vector<ComponentPeak>& lines, const std::vector<double>& counts);

// Numbers remembered by a non-zero 64-bit key, open addressing in a table
// of a power of two slots kept at most half full: the fit asks it for its
// columns' products thousands of times a search.
class KeyedNumbers {
public:
    // The number kept for KEY (not 0), or null.
    const double* find(std::uint64_t key) const {
        if (m_keys.empty()) return nullptr;
        for (std::size_t i = slot(key);; i = (i + 1) & (m_keys.size() - 1)) {
            if (m_keys[i] == key) return &m_values[i];
            if (m_keys[i] == 0) return nullptr;
        }
    }
    void insert(std::uint64_t key, double value);

private:
    std::size_t slot(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> m_shift);
    }
    std::vector<std::uint64_t> m_keys;  // 0: empty
    std::vector<double> m_values;
    std::size_t m_count = 0;
    int m_shift = 64;
};

// The weighted least-squares problem in the top-hat filtered space: y the
// filtered net counts, weights 1 / their variance on the analysed channels.
class Fit {
public:
    Fit(const Axis& axis, const std::vector<double>& net, const std::vector<double>& weights);
    // Non-negative amplitudes for the components, and the reduction of chi^2
    // against no model at all (larger is better).
    struct Result {
        std::vector<double> amplitudes;
        double reduction = 0.0;
    };
    // HINT, when given, holds amplitudes of a neighbouring solution for the
    // first components (the others are taken as likely positive): it only
    // shortens the search.
    Result solve(const std::vector<const Component*>& components, const std::vector<double>* hint = nullptr) const;
    double dot(const Shape& a, const Shape& b) const;  // sum of w a b
    double project(const Shape& a) const;             // sum of w a y
    // The same for the components' filtered columns, remembered by id.
    double cachedDot(const Component& a, const Component& b) const;
    double cachedProject(const Component& a) const;

private:
    // SELFSTART: whether the same columns started from the solution's own positive amplitudes give it again.
    Result solveAfresh(const std::vector<const Component*>& components, const std::vector<double>* hint,
                       bool* selfStart) const;
    // By the columns' ids, then (with a hint) 0 and whether each starts positive.
    mutable std::map<std::vector<std::uint64_t>, Result> m_solved;
    mutable KeyedNumbers m_dots;  // key: the two ids, 32 bits each
    mutable KeyedNumbers m_projections;
    // The normal equations of the last set solved afresh, by its columns'
    // ids: a set that begins with the same columns (the accepted ones, then
    // a candidate's) takes that block as it is.
    mutable std::vector<std::uint64_t> m_gramIds;
    mutable std::vector<double> m_gram, m_rhs;  // m_gram row by row, m_gramIds.size() a row
    const Axis& m_axis;
    const std::vector<double>& m_net;
    const std::vector<double>& m_weights;
};

// Adds AMPLITUDE x the column (or the filtered column) of C to MODEL.
void addTo(std::vector<double>& model, const Component& c, double amplitude);
void addFilteredTo(std::vector<double>& model, const Component& c, double amplitude);

}  // namespace velmarin::analysis

#endif

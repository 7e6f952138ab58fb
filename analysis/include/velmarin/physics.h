// physics.h - the physical model of the X-rays an electron beam makes in a bulk, flat, homogeneous
// specimen and of what a detector records of them: subshell ionization (Bote-Salvat), relaxation
// (fluorescence yields, Coster-Kronig, radiative rates), the XPP phi(rho z) matrix correction
// (Pouchou & Pichoir 1991), characteristic secondary fluorescence (Reed), absorption in a conductive
// coat, the detector's efficiency, and the composition that measured k-ratios stand for.
//
// Units: energies in eV, thicknesses in nm (windows and crystals in um where said), densities in
// g/cm^3, mass fractions as fractions of 1, angles in degrees. Atomic data come from xraylib (mass
// attenuation, edges, yields, rates) and from the library (atomic weights); docs/quantification.md
// gives the equations and their sources.
//
// Thread safety: every function may be called from several threads at once. The first call takes a
// snapshot of the library's atomic weights and line catalogue (see analysis.h: loadCatalogue()).
#ifndef VELMARIN_PHYSICS_H
#define VELMARIN_PHYSICS_H

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmarin/spectrum.h"

namespace velmarin::physics {

// An argument the model cannot work with: an unknown element or line, a composition with no positive
// mass fraction, a beam that does not excite the line, a non-finite or negative figure.
class PhysicsError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Subshells in the order of the library's edges: K, L1, L2, L3, M1 .. M5 (index 0 .. 8).
enum class Subshell : int { K = 0, L1, L2, L3, M1, M2, M3, M4, M5 };
constexpr int kSubshells = 9;
const char* subshellName(int subshell);  // "K", "L1", ... ; "" outside 0..8

// Mass fractions by atomic number. Not necessarily normalised: the matrix correction works on a
// normalised copy, the composition iteration reports the unnormalised sum as the analytical total.
using Composition = std::map<int, double>;

// ---- atomic data -------------------------------------------------------------------------------

double atomicWeight(int z);                          // g/mol, the library's table
int elementZ(const std::string& symbol);             // 0 when unknown
std::string elementSymbol(int z);                    // "" when unknown
double edgeEnergyEv(int z, int subshell);            // absorption edge (xraylib); 0 where none
double fluorescenceYield(int z, int subshell);       // omega (xraylib); 0 where none
double jumpRatio(int z, int subshell);               // absorption jump ratio r (xraylib); 0 where none
double massAttenuation(int z, double energyEv);      // mu/rho of the pure element, cm^2/g (Henke to 30 keV, xraylib)
double massAttenuation(const Composition& c, double energyEv);  // sum of C_i (mu/rho)_i (C as given)

// Bote-Salvat electron-impact ionization cross section of one subshell (cm^2 per atom, the whole
// subshell) for an electron of kinetic energy energyEv; 0 at or below the subshell's ionization energy.
double ionizationCrossSection(int z, int subshell, double energyEv);

// ---- lines -------------------------------------------------------------------------------------

// A characteristic line of an element as the catalogue names it ("Ka", "Kb1", "La1", "Mb", "M3-N1"),
// with the transitions it stands for. "Ka" names K-L2 + K-L3 also where the catalogue lists Ka1
// and Ka2 apart, and "Ma" the pair Ma1 + Ma2, so that one name works for every element.
struct XrayLine {
    int z = 0;
    std::string name;       // as asked for ("Ka") or as catalogued
    int code = -1;          // catalogue line code; -1 for the "Ka"/"Ma" pairs made here
    double energyEv = 0.0;  // catalogue energy (the pairs: weighted by their radiative rates)
    int subshell = -1;      // subshell whose vacancy it fills (0 K .. 8 M5)
    int family = 0;         // 0 K, 1 L, 2 M
    std::vector<int> transitions;  // xraylib line macros summed for this line
    std::string label() const;     // "Fe Ka"
};

// The line named NAME of element Z, or "Fe Ka" / "Au Ma1" / "Ni Kb1" in one string. Throws
// PhysicsError for an unknown element, a name the catalogue does not list for it, or a line whose
// initial subshell is not K, L or M.
XrayLine findLine(int z, const std::string& name);
XrayLine findLine(const std::string& label);

// Every catalogued line of Z's FAMILY (0 K, 1 L, 2 M) with a known initial subshell, catalogue order.
std::vector<XrayLine> familyLines(int z, int family);

// Photons of LINE per ionization of its own subshell, without cascade: omega_j times the radiative rate.
double lineYield(const XrayLine& line);

// ---- measurement conditions --------------------------------------------------------------------

// A layer of the detector or a coat: composition (mass fractions), density, thickness.
struct Layer {
    Composition composition;
    double densityGcm3 = 0.0;
    double thicknessNm = 0.0;
    double massThickness() const { return densityGcm3 * thicknessNm * 1e-7; }  // g/cm^2
};

// A conductive coat on the specimen (none: thickness 0). Evaporated carbon is taken at 2.0 g/cm^3
// where no density is given.
Layer carbonCoat(double thicknessNm);
// The coat element by symbol ("C", "Au", "Pt", "Cr", "Al" ...) at the bulk density of the element
// (carbon 2.0); throws PhysicsError for an unknown element.
Layer coatOf(const std::string& symbol, double thicknessNm);

enum class WindowType {
    None,            // windowless
    ThinPolymer,     // polymer film (C10H8O4N, 1.39 g/cm^3) with an Al coat, on a Si grid
    Beryllium,       // Be foil
    SiliconNitride,  // Si3N4 (3.44 g/cm^3) with an Al coat, on a Si grid
};

struct Window {
    WindowType type = WindowType::ThinPolymer;
    double filmNm = 300.0;            // polymer, Be or Si3N4 film
    double aluminiumNm = 40.0;        // Al coat of a polymer or nitride film
    double gridOpenFraction = 0.77;   // share of the area not covered by the grid (1: no grid)
    double gridThicknessUm = 380.0;   // Si grid
};

// Window presets: the thin polymer window of a silicon drift detector (300 nm polymer, 40 nm Al,
// 380 um Si grid open 77 %), a Be window of the given thickness (no grid), a Si3N4 window (40 nm,
// 30 nm Al, 15 um grid open 80 %), none.
inline Window thinPolymerWindow() { return Window{}; }
Window berylliumWindow(double thicknessUm);
Window siliconNitrideWindow();
Window noWindow();

struct DetectorModel {
    Window window = thinPolymerWindow();
    double contactNm = 10.0;     // Al front contact
    int contactZ = 13;           // its element (13 Al, 79 Au, 28 Ni)
    // Si dead layer: the entrance layer whose absorbed photons the peaks lose (100 nm: the Si K edge's
    // step in the continuum of two silicon drift detectors, docs/quantification.md).
    double deadLayerNm = 100.0;
    double crystalUm = 450.0;    // active thickness of the crystal
    int crystalZ = 14;           // the crystal and its dead layer: 14 Si, 32 Ge
};

// The defaults: a silicon drift detector with a thin polymer window.
// Inline, as thinPolymerWindow(): Conditions defaults to it in every build, also those made
// without the model's atomic data (the WebAssembly page's).
inline DetectorModel sddThinPolymer() { return DetectorModel{}; }

// Share of photons of ENERGY reaching the detector at normal incidence that the crystal absorbs:
// T(window) T(contact) T(dead layer) (1 - exp(-mu t_crystal)); 0 below 20 eV.
double detectorEfficiency(const DetectorModel& detector, double energyEv);

// The thickness of a Si detector's dead layer as its spectrum shows it: the step the Si K edge
// (1839 eV) of the layer makes in the continuum (photons absorbed in it are lost to the spectrum's
// peaks), fitted over the edge +- 500 eV with the continuum a cubic times the detector's efficiency
// (DETECTOR with the dead layer free, smeared by the detector's width from FWHMMNKAEV) and the
// detector's own Si and Al K-alpha peaks. ELEMENTS are the specimen's: none of their lines, escape
// or sum peaks and absorption edges may lie in the range. Nullopt (and WHY) where the spectrum
// cannot tell: a specimen line or edge in the range, too few counts, a step measured less precisely
// than 40 nm.
struct DeadLayerMeasurement {
    double thicknessNm = 0.0;
    double sigmaNm = 0.0;
    double chiSquarePerDof = 0.0;
};
std::optional<DeadLayerMeasurement> measureDeadLayer(const analysis::Spectrum& spectrum, const DetectorModel& detector,
                                                     double fwhmMnKaEv, const std::vector<int>& elements,
                                                     double beamEv, std::string* why = nullptr);

// Take-off angle of a detector at elevation ELEVATION (above the plane normal to the beam) and azimuth
// AZIMUTH, for a stage tilted by TILT_X about the x axis and then by TILT_Y about the y axis (the
// detector at azimuth 0 lies along +x, so a positive TILT_Y turns the specimen towards it).
double takeoffAngleDeg(double elevationDeg, double tiltXDeg = 0.0, double tiltYDeg = 0.0, double azimuthDeg = 0.0);

// The detector a spectrum's header describes. #EDSDET names the crystal (GE...: Ge, else Si) and the
// window (...BEW Be, ...UTW thin polymer, ...WLS none); a thickness keyword sets its layer and wins
// over the name: #TBEWIND a Be window, #TPYWIND or #THCWIND a polymer film, #TALWIND the window's Al,
// #TAUWIND an Au front contact (in place of the Al one), #TDEADLYR the dead layer, #TACTLYR the
// crystal. What the header leaves out keeps the defaults of sddThinPolymer() (a Be window without
// #TBEWIND: 8 um); an Al coat or dead layer over 1 um is taken for a slip of units and not used, and a
// dead layer of 0 for one not given (every Si detector has an entrance layer).
// Boron nitride and diamond windows (#TBNWIND, #TDIWIND) are not modelled: those headers keep the
// named or default window.
DetectorModel detectorOf(const analysis::Spectrum& spectrum);

// Take-off angle from #ELEVANGLE with #AZIMANGLE, #XTILTSTGE and #YTILTSTGE (absent: 0); none
// without #ELEVANGLE.
std::optional<double> takeoffOf(const analysis::Spectrum& spectrum);

// A header material (##D2STDCMP, ##CONDCOATING) as mass fractions by Z; throws PhysicsError for an
// unknown symbol or a material whose elements could not be read.
Composition compositionOf(const analysis::HeaderMaterial& material);
// A ##CONDCOATING as a coat layer: its composition, its density (given, else 2.0 for carbon and the
// bulk density of the main element otherwise) and its thickness; none without a thickness.
std::optional<Layer> coatingOf(const analysis::HeaderMaterial& material);

struct Conditions {
    double beamEv = 20000.0;
    double takeoffDeg = 40.0;
    Layer coating;                    // thickness 0: uncoated
    DetectorModel detector = sddThinPolymer();
    // Fluorescence excited by the continuum (bremsstrahlung) in the specimen; false leaves it out, as
    // the matrix corrections without it do.
    bool continuumFluorescence = true;
    // Above 0: the specimen is a film of this mass thickness (g/cm^2), thin beside the electrons' range
    // and the X-rays' absorption length (a lamella or particles on a support film in a transmission
    // microscope): each line is generated at the beam energy through the whole thickness and leaves
    // unabsorbed, without fluorescence. 0: a bulk specimen (XPP).
    double thinFilmGcm2 = 0.0;
};

// ---- intensities and k-ratios ------------------------------------------------------------------

// The pieces of one line's intensity in one composition (per incident electron, per steradian).
struct LineIntensity {
    double generated = 0.0;   // photons made, before absorption: sum over subshells of N_A C/A sigma F omega p / 4 pi
    double emitted = 0.0;     // leaving the surface towards the detector: XPP F(chi) in place of F, times (1 + f + f_c)
    double detected = 0.0;    // emitted times the coat's transmission times the detector efficiency
    double absorption = 0.0;  // F(chi)/F, over the subshells whose vacancies feed the line
    double fluorescence = 0.0;  // f, Reed's characteristic fluorescence over the primary emission
    double continuumFluorescence = 0.0;  // the continuum's fluorescence over the primary emission
    double coatTransmission = 1.0;
    double efficiency = 1.0;
};

// Intensity of LINE in COMPOSITION at CONDITIONS: what standardless analysis compares between elements
// and what identification uses for the ratios of a family's lines. Throws PhysicsError when the element
// is not in the composition, no mass fraction is positive or the beam does not excite the line; a line
// xraylib has no radiative rate for has intensity 0.
LineIntensity lineIntensity(const Composition& composition, const XrayLine& line, const Conditions& conditions);
double detectedIntensity(const Composition& composition, const XrayLine& line, const Conditions& conditions);

// The specimen's continuum (bremsstrahlung) at photon energy ENERGY_EV, per incident electron, per eV,
// per steradian: generated (Kramers' cross section along XPP's electron path), emitted (its absorption
// on the way out at the take-off angle) and detected (times the coat's transmission and the detector's
// efficiency). 0 at and above the beam energy in the specimen. Throws PhysicsError for a composition
// without a positive mass fraction or a photon energy that is not positive.
struct ContinuumIntensity {
    double generated = 0.0, emitted = 0.0, detected = 0.0;
};
ContinuumIntensity continuumIntensity(const Composition& composition, double energyEv, const Conditions& conditions);

// The matrix-correction factors of a k-ratio: k = (C_u/C_s) * generation * Z * A * F * coating.
struct Zaf {
    double generation = 1.0;  // ratio of the Bote-Salvat cross sections at the two beam energies (1 at equal beams)
    double z = 1.0;           // atomic-number factor F_u / F_s
    double a = 1.0;           // absorption factor (F_u(chi)/F_u) / (F_s(chi)/F_s)
    double f = 1.0;           // (1 + f_u) / (1 + f_s)
    double coating = 1.0;     // T_u / T_s
    double k = 0.0;           // the k-ratio
    double zaf() const { return generation * z * a * f * coating; }
};

// k-ratio of LINE in UNKNOWN against STANDARD (the pure element where empty), each at its conditions
// (the coat of the standard may differ from the unknown's; the detector cancels). Throws PhysicsError
// also for a line xraylib has no radiative rate for.
Zaf zafCorrection(const Composition& unknown, const XrayLine& line, const Conditions& unknownConditions,
                  const Composition& standard, const Conditions& standardConditions);
double kRatio(const Composition& unknown, const XrayLine& line, const Conditions& conditions,
              const Composition& standard = {});

// ---- composition from k-ratios -----------------------------------------------------------------

struct KRatioMeasurement {
    XrayLine line;
    double k = 0.0;
    double kSigma = 0.0;             // standard deviation of k (0: unknown)
    Composition standard;            // empty: the pure element
    Conditions standardConditions;   // the standard's beam, take-off and coat
};

enum class Oxygen {
    Measured,       // oxygen from its own k-ratio, like any element
    Stoichiometry,  // oxygen from the cations and their valences (a measured O k-ratio is ignored)
};

struct IterationOptions {
    Oxygen oxygen = Oxygen::Measured;
    std::map<int, int> valences;   // overrides of the default valences, by Z
    double tolerance = 1e-5;       // largest change of a mass fraction between two steps
    int maxIterations = 100;
};

// Default valence of element Z for oxygen by stoichiometry (O -2; the noble gases 0); the table of
// docs/quantification.md.
int defaultValence(int z);

// Oxygen (mass fraction) bound to the cations of CATIONS at their valences (VALENCES overrides the
// defaults): C_O = sum C_i (v_i / 2) A_O / A_i. Oxygen in CATIONS itself is ignored.
double oxygenByStoichiometry(const Composition& cations, const std::map<int, int>& valences = {});

struct ElementResult {
    int z = 0;
    std::string symbol;
    std::string line;                // "Ka"; "" for oxygen by stoichiometry
    double kRatio = 0.0, kRatioSigma = 0.0;
    double massFraction = 0.0;       // unnormalised
    double massFractionSigma = 0.0;  // from every kRatioSigma through the iteration (d C / d k)
    double normalizedMassFraction = 0.0;
    double atomicFraction = 0.0;     // from the normalised mass fractions
    bool byStoichiometry = false;
    Zaf zaf;                         // at the result
};

struct CompositionResult {
    std::vector<ElementResult> elements;  // in the order of the k-ratios, oxygen by stoichiometry last
    double analyticalTotal = 0.0;         // sum of the unnormalised mass fractions
    int iterations = 0;
    bool converged = false;               // false: the best step of maxIterations is returned
    Composition massFractions() const;    // unnormalised, by Z
};

// The composition whose computed k-ratios are the measured ones (Wegstein's iteration from C = k C_std;
// each step's correction on the normalised estimate). Throws PhysicsError for an element measured twice,
// no k-ratio, a k-ratio that is negative or not finite, a line the beam does not excite.
CompositionResult compositionFromKRatios(const std::vector<KRatioMeasurement>& kratios,
                                         const Conditions& unknownConditions,
                                         const IterationOptions& options = {});

// The same iteration prepared once for a set of lines, standards and conditions (the k values of
// KRATIOS are not used): for many spectra measured alike, e.g. the pixels of a map.
class CompositionSolver {
public:
    CompositionSolver(const std::vector<KRatioMeasurement>& kratios, const Conditions& unknownConditions,
                      const IterationOptions& options = {});
    ~CompositionSolver();
    CompositionSolver(CompositionSolver&&) noexcept;
    CompositionSolver& operator=(CompositionSolver&&) noexcept;
    // K and K_SIGMA: one per k-ratio the solver was made with, in their order.
    CompositionResult solve(const std::vector<double>& k, const std::vector<double>& kSigma) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// ---- the prepared correction (fast path) -------------------------------------------------------

// The matrix correction of a fixed set of lines in specimens made of a fixed set of elements, at fixed
// conditions and against fixed standards, with every attenuation coefficient looked up once: the
// composition iteration and the fit of many spectra evaluate it over and over.
class MatrixCorrection {
public:
    // ELEMENTS: every element of the unknown (the lines' elements among them); STANDARDS[i]: the
    // standard of LINES[i] and its conditions (empty composition: the pure element).
    MatrixCorrection(const std::vector<XrayLine>& lines, const std::vector<int>& elements,
                     const Conditions& unknownConditions, const std::vector<Composition>& standards,
                     const std::vector<Conditions>& standardConditions);
    ~MatrixCorrection();
    MatrixCorrection(MatrixCorrection&&) noexcept;
    MatrixCorrection& operator=(MatrixCorrection&&) noexcept;

    const std::vector<int>& elements() const;
    // The Zaf of every line for mass fractions MASS (one per element of elements(), any sum > 0).
    void corrections(const std::vector<double>& mass, std::vector<Zaf>& out) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmarin::physics

#endif

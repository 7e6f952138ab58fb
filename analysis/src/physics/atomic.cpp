// atomic.cpp - the atomic data of the model: xraylib's tables read at run time, the library's atomic
// weights, the names of xraylib's line and Auger macros, and the cascade of vacancies.
#include "physics/atomic.h"

#include <xraylib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "Velmarin.h"
#include "velmarin/analysis.h"

namespace velmarin::physics {
namespace detail {
namespace {

// xraylib's line macros of the K to M5 initial subshells, in xraylib's order: the macro of entry n is
// -(n + 1) (checked in the tests against the header's own values).
#define X(name) #name,
const char* const kTransitionNames[] = {
    X(KL1) X(KL2) X(KL3) X(KM1) X(KM2) X(KM3) X(KM4) X(KM5) X(KN1) X(KN2) X(KN3) X(KN4) X(KN5) X(KN6) X(KN7) 
    X(KO) X(KO1) X(KO2) X(KO3) X(KO4) X(KO5) X(KO6) X(KO7) X(KP) X(KP1) X(KP2) X(KP3) X(KP4) X(KP5) X(L1L2) 
    X(L1L3) X(L1M1) X(L1M2) X(L1M3) X(L1M4) X(L1M5) X(L1N1) X(L1N2) X(L1N3) X(L1N4) X(L1N5) X(L1N6) X(L1N67) 
    X(L1N7) X(L1O1) X(L1O2) X(L1O3) X(L1O4) X(L1O45) X(L1O5) X(L1O6) X(L1O7) X(L1P1) X(L1P2) X(L1P23) X(L1P3) 
    X(L1P4) X(L1P5) X(L2L3) X(L2M1) X(L2M2) X(L2M3) X(L2M4) X(L2M5) X(L2N1) X(L2N2) X(L2N3) X(L2N4) X(L2N5) 
    X(L2N6) X(L2N7) X(L2O1) X(L2O2) X(L2O3) X(L2O4) X(L2O5) X(L2O6) X(L2O7) X(L2P1) X(L2P2) X(L2P23) X(L2P3) 
    X(L2P4) X(L2P5) X(L2Q1) X(L3M1) X(L3M2) X(L3M3) X(L3M4) X(L3M5) X(L3N1) X(L3N2) X(L3N3) X(L3N4) X(L3N5) 
    X(L3N6) X(L3N7) X(L3O1) X(L3O2) X(L3O3) X(L3O4) X(L3O45) X(L3O5) X(L3O6) X(L3O7) X(L3P1) X(L3P2) X(L3P23) 
    X(L3P3) X(L3P4) X(L3P45) X(L3P5) X(L3Q1) X(M1M2) X(M1M3) X(M1M4) X(M1M5) X(M1N1) X(M1N2) X(M1N3) X(M1N4) 
    X(M1N5) X(M1N6) X(M1N7) X(M1O1) X(M1O2) X(M1O3) X(M1O4) X(M1O5) X(M1O6) X(M1O7) X(M1P1) X(M1P2) X(M1P3) 
    X(M1P4) X(M1P5) X(M2M3) X(M2M4) X(M2M5) X(M2N1) X(M2N2) X(M2N3) X(M2N4) X(M2N5) X(M2N6) X(M2N7) X(M2O1) 
    X(M2O2) X(M2O3) X(M2O4) X(M2O5) X(M2O6) X(M2O7) X(M2P1) X(M2P2) X(M2P3) X(M2P4) X(M2P5) X(M3M4) X(M3M5) 
    X(M3N1) X(M3N2) X(M3N3) X(M3N4) X(M3N5) X(M3N6) X(M3N7) X(M3O1) X(M3O2) X(M3O3) X(M3O4) X(M3O5) X(M3O6) 
    X(M3O7) X(M3P1) X(M3P2) X(M3P3) X(M3P4) X(M3P5) X(M3Q1) X(M4M5) X(M4N1) X(M4N2) X(M4N3) X(M4N4) X(M4N5) 
    X(M4N6) X(M4N7) X(M4O1) X(M4O2) X(M4O3) X(M4O4) X(M4O5) X(M4O6) X(M4O7) X(M4P1) X(M4P2) X(M4P3) X(M4P4) 
    X(M4P5) X(M5N1) X(M5N2) X(M5N3) X(M5N4) X(M5N5) X(M5N6) X(M5N7) X(M5O1) X(M5O2) X(M5O3) X(M5O4) X(M5O5) 
    X(M5O6) X(M5O7) X(M5P1) X(M5P2) X(M5P3) X(M5P4) X(M5P5) 
};
#undef X
constexpr int kTransitions = static_cast<int>(sizeof(kTransitionNames) / sizeof(kTransitionNames[0]));
// First macro of each initial subshell's block (K, L1 .. M5), and one past the last.
constexpr int kBlockStart[kSubshells + 1] = {1, 30, 59, 86, 114, 137, 159, 181, 201, 220};

double value(double v) { return std::isfinite(v) && v > 0.0 ? v : 0.0; }

// The two vacancies each of xraylib's Auger transitions of the K, L1, L2 and L3 subshells leaves,
// four characters per transition ("L1L2" for K-L1L2) in xraylib's order: the macro of entry n is n.
const char kAugerFinal[] =
    "L1L1L1L2L1L3L1M1L1M2L1M3L1M4L1M5L1N1L1N2L1N3L1N4L1N5L1N6L1N7L1O1L1O2L1O3L1O4L1O5L1O6L1O7L1P1L1P2L1P3L1P4"
    "L1P5L1Q1L1Q2L1Q3L2L1L2L2L2L3L2M1L2M2L2M3L2M4L2M5L2N1L2N2L2N3L2N4L2N5L2N6L2N7L2O1L2O2L2O3L2O4L2O5L2O6L2O7"
    "L2P1L2P2L2P3L2P4L2P5L2Q1L2Q2L2Q3L3L1L3L2L3L3L3M1L3M2L3M3L3M4L3M5L3N1L3N2L3N3L3N4L3N5L3N6L3N7L3O1L3O2L3O3"
    "L3O4L3O5L3O6L3O7L3P1L3P2L3P3L3P4L3P5L3Q1L3Q2L3Q3M1L1M1L2M1L3M1M1M1M2M1M3M1M4M1M5M1N1M1N2M1N3M1N4M1N5M1N6"
    "M1N7M1O1M1O2M1O3M1O4M1O5M1O6M1O7M1P1M1P2M1P3M1P4M1P5M1Q1M1Q2M1Q3M2L1M2L2M2L3M2M1M2M2M2M3M2M4M2M5M2N1M2N2"
    "M2N3M2N4M2N5M2N6M2N7M2O1M2O2M2O3M2O4M2O5M2O6M2O7M2P1M2P2M2P3M2P4M2P5M2Q1M2Q2M2Q3M3L1M3L2M3L3M3M1M3M2M3M3"
    "M3M4M3M5M3N1M3N2M3N3M3N4M3N5M3N6M3N7M3O1M3O2M3O3M3O4M3O5M3O6M3O7M3P1M3P2M3P3M3P4M3P5M3Q1M3Q2M3Q3M4L1M4L2"
    "M4L3M4M1M4M2M4M3M4M4M4M5M4N1M4N2M4N3M4N4M4N5M4N6M4N7M4O1M4O2M4O3M4O4M4O5M4O6M4O7M4P1M4P2M4P3M4P4M4P5M4Q1"
    "M4Q2M4Q3M5L1M5L2M5L3M5M1M5M2M5M3M5M4M5M5M5N1M5N2M5N3M5N4M5N5M5N6M5N7M5O1M5O2M5O3M5O4M5O5M5O6M5O7M5P1M5P2"
    "M5P3M5P4M5P5M5Q1M5Q2M5Q3L2L2L2L3L2M1L2M2L2M3L2M4L2M5L2N1L2N2L2N3L2N4L2N5L2N6L2N7L2O1L2O2L2O3L2O4L2O5L2O6"
    "L2O7L2P1L2P2L2P3L2P4L2P5L2Q1L2Q2L2Q3L3L2L3L3L3M1L3M2L3M3L3M4L3M5L3N1L3N2L3N3L3N4L3N5L3N6L3N7L3O1L3O2L3O3"
    "L3O4L3O5L3O6L3O7L3P1L3P2L3P3L3P4L3P5L3Q1L3Q2L3Q3M1L2M1L3M1M1M1M2M1M3M1M4M1M5M1N1M1N2M1N3M1N4M1N5M1N6M1N7"
    "M1O1M1O2M1O3M1O4M1O5M1O6M1O7M1P1M1P2M1P3M1P4M1P5M1Q1M1Q2M1Q3M2L2M2L3M2M1M2M2M2M3M2M4M2M5M2N1M2N2M2N3M2N4"
    "M2N5M2N6M2N7M2O1M2O2M2O3M2O4M2O5M2O6M2O7M2P1M2P2M2P3M2P4M2P5M2Q1M2Q2M2Q3M3L2M3L3M3M1M3M2M3M3M3M4M3M5M3N1"
    "M3N2M3N3M3N4M3N5M3N6M3N7M3O1M3O2M3O3M3O4M3O5M3O6M3O7M3P1M3P2M3P3M3P4M3P5M3Q1M3Q2M3Q3M4L2M4L3M4M1M4M2M4M3"
    "M4M4M4M5M4N1M4N2M4N3M4N4M4N5M4N6M4N7M4O1M4O2M4O3M4O4M4O5M4O6M4O7M4P1M4P2M4P3M4P4M4P5M4Q1M4Q2M4Q3M5L2M5L3"
    "M5M1M5M2M5M3M5M4M5M5M5N1M5N2M5N3M5N4M5N5M5N6M5N7M5O1M5O2M5O3M5O4M5O5M5O6M5O7M5P1M5P2M5P3M5P4M5P5M5Q1M5Q2"
    "M5Q3L3L3L3M1L3M2L3M3L3M4L3M5L3N1L3N2L3N3L3N4L3N5L3N6L3N7L3O1L3O2L3O3L3O4L3O5L3O6L3O7L3P1L3P2L3P3L3P4L3P5"
    "L3Q1L3Q2L3Q3M1L3M1M1M1M2M1M3M1M4M1M5M1N1M1N2M1N3M1N4M1N5M1N6M1N7M1O1M1O2M1O3M1O4M1O5M1O6M1O7M1P1M1P2M1P3"
    "M1P4M1P5M1Q1M1Q2M1Q3M2L3M2M1M2M2M2M3M2M4M2M5M2N1M2N2M2N3M2N4M2N5M2N6M2N7M2O1M2O2M2O3M2O4M2O5M2O6M2O7M2P1"
    "M2P2M2P3M2P4M2P5M2Q1M2Q2M2Q3M3L3M3M1M3M2M3M3M3M4M3M5M3N1M3N2M3N3M3N4M3N5M3N6M3N7M3O1M3O2M3O3M3O4M3O5M3O6"
    "M3O7M3P1M3P2M3P3M3P4M3P5M3Q1M3Q2M3Q3M4L3M4M1M4M2M4M3M4M4M4M5M4N1M4N2M4N3M4N4M4N5M4N6M4N7M4O1M4O2M4O3M4O4"
    "M4O5M4O6M4O7M4P1M4P2M4P3M4P4M4P5M4Q1M4Q2M4Q3M5L3M5M1M5M2M5M3M5M4M5M5M5N1M5N2M5N3M5N4M5N5M5N6M5N7M5O1M5O2"
    "M5O3M5O4M5O5M5O6M5O7M5P1M5P2M5P3M5P4M5P5M5Q1M5Q2M5Q3M1M1M1M2M1M3M1M4M1M5M1N1M1N2M1N3M1N4M1N5M1N6M1N7M1O1"
    "M1O2M1O3M1O4M1O5M1O6M1O7M1P1M1P2M1P3M1P4M1P5M1Q1M1Q2M1Q3M2M1M2M2M2M3M2M4M2M5M2N1M2N2M2N3M2N4M2N5M2N6M2N7"
    "M2O1M2O2M2O3M2O4M2O5M2O6M2O7M2P1M2P2M2P3M2P4M2P5M2Q1M2Q2M2Q3M3M1M3M2M3M3M3M4M3M5M3N1M3N2M3N3M3N4M3N5M3N6"
    "M3N7M3O1M3O2M3O3M3O4M3O5M3O6M3O7M3P1M3P2M3P3M3P4M3P5M3Q1M3Q2M3Q3M4M1M4M2M4M3M4M4M4M5M4N1M4N2M4N3M4N4M4N5"
    "M4N6M4N7M4O1M4O2M4O3M4O4M4O5M4O6M4O7M4P1M4P2M4P3M4P4M4P5M4Q1M4Q2M4Q3M5M1M5M2M5M3M5M4M5M5M5N1M5N2M5N3M5N4"
    "M5N5M5N6M5N7M5O1M5O2M5O3M5O4M5O5M5O6M5O7M5P1M5P2M5P3M5P4M5P5M5Q1M5Q2M5Q3";
constexpr int kAugerBlockStart[5] = {0, 240, 443, 611, 746};  // K, L1, L2, L3; the end
static_assert(sizeof(kAugerFinal) == 4 * 746 + 1, "four characters per Auger transition");

// Subshell index (0..8) of a level name "L1" .. "M5"; -1 for the outer shells.
int levelIndex(const char* two) {
    const char* const names[kSubshells] = {"K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"};
    for (int s = 1; s < kSubshells; ++s)
        if (two[0] == names[s][0] && two[1] == names[s][1]) return s;
    return -1;
}

// Vacancies one vacancy in subshell I leaves in subshell J of an outer shell by its radiative decay
// (yield x the rate of the I-J line) and its Auger decay (Auger yield x the rates, each transition
// counted once per vacancy it leaves in J), as tools/electron_excitation.py does for the tables.
double decayTransfer(int z, int i, int j) {
    double moved = 0.0;
    const std::string line = std::string(subshellName(i)) + subshellName(j);
    if (const int macro = transitionMacro(line)) moved += value(FluorYield(z, i, nullptr)) * value(RadRate(z, macro, nullptr));
    if (i > 3) return moved;  // M vacancies decay into the N and O shells
    double auger = 0.0;
    for (int t = kAugerBlockStart[i]; t < kAugerBlockStart[i + 1]; ++t) {
        const char* holes = kAugerFinal + 4 * t;
        const int made = (levelIndex(holes) == j) + (levelIndex(holes + 2) == j);
        if (made) auger += made * value(AugerRate(z, t, nullptr));
    }
    return auger > 0.0 ? moved + value(AugerYield(z, i, nullptr)) * auger : moved;
}

std::vector<double> snapshotWeights() {
    const CVelmarin& v = *CVelmarin::Instance();
    std::vector<double> w(kMaxZ + 1, 0.0);
    for (int z = 1; z <= kMaxZ; ++z) {
        const double lib = z <= 96 ? v.getAtomicWeight(z) : 0.0;
        w[static_cast<std::size_t>(z)] = lib > 0.0 ? lib : value(AtomicWeight(z, nullptr));
    }
    return w;
}

Cascade computeCascade(int z) {
    Cascade t{};
    for (int i = 0; i < kSubshells; ++i) t[i][i] = 1.0;
    // f_ij of xraylib; L1 -> L3 is f13 plus the radiative f'13, as in xraylib's own cascades.
    auto ck = [z](int trans) { return value(CosKronTransProb(z, trans, nullptr)); };
    const int L1 = 1, L3 = 3, M1 = 4;
    const double fl[3][3] = {{0, ck(FL12_TRANS), ck(FL13_TRANS) + ck(FLP13_TRANS)}, {0, 0, ck(FL23_TRANS)}, {0, 0, 0}};
    const int fm[4][4] = {{FM12_TRANS, FM13_TRANS, FM14_TRANS, FM15_TRANS},
                          {0, FM23_TRANS, FM24_TRANS, FM25_TRANS},
                          {0, 0, FM34_TRANS, FM35_TRANS},
                          {0, 0, 0, FM45_TRANS}};
    auto shellOf = [](int s) { return s == 0 ? 0 : s <= 3 ? 1 : 2; };
    double transfer[kSubshells][kSubshells] = {};
    for (int i = 0; i < kSubshells; ++i)
        for (int j = i + 1; j < kSubshells; ++j) {
            if (i >= L1 && i <= L3 && j <= L3) transfer[i][j] = fl[i - L1][j - L1];
            else if (i >= M1) transfer[i][j] = ck(fm[i - M1][j - M1 - 1]);
            else if (shellOf(i) != shellOf(j)) transfer[i][j] = decayTransfer(z, i, j);
        }
    auto direct = [&](int i, int j) { return transfer[i][j]; };
    // Deepest first: T[i][j] = t_ij + sum over i < k < j of t_ik T[k][j].
    for (int i = kSubshells - 1; i >= 0; --i)
        for (int j = i + 1; j < kSubshells; ++j) {
            double s = direct(i, j);
            for (int k = i + 1; k < j; ++k) s += direct(i, k) * t[k][j];
            t[i][j] = s;
        }
    return t;
}

}  // namespace

void checkZ(int z) {
    if (z < 1 || z > kMaxZ) throw PhysicsError("no element with Z " + std::to_string(z) + " (1 to 99)");
}

int subshellOfTransition(int macro) {
    const int n = -macro;
    for (int s = 0; s < kSubshells; ++s)
        if (n >= kBlockStart[s] && n < kBlockStart[s + 1]) return s;
    return -1;
}

int transitionMacro(const std::string& iupac) {
    for (int n = 0; n < kTransitions; ++n)
        if (iupac == kTransitionNames[n]) return -(n + 1);
    return 0;
}

double radiativeRate(int z, int macro) { return value(RadRate(z, macro, nullptr)); }

const Cascade& costerKronigCascade(int z) {
    checkZ(z);
    static std::once_flag once[kMaxZ + 1];
    static Cascade table[kMaxZ + 1];
    std::call_once(once[z], [z] { table[z] = computeCascade(z); });
    return table[z];
}

double absorptionShare(int z, int subshell, double energyEv) {
    const double edge = edgeEnergyEv(z, subshell);
    const double r = jumpRatio(z, subshell);
    if (edge <= 0.0 || energyEv < edge || r <= 1.0) return 0.0;
    double share = (r - 1.0) / r;
    for (int deeper = 0; deeper < subshell; ++deeper) {
        const double e = edgeEnergyEv(z, deeper);
        const double rd = jumpRatio(z, deeper);
        if (e > 0.0 && energyEv >= e && rd > 1.0) share /= rd;
    }
    return share;
}

double elementDensity(int z) {
    checkZ(z);
    return value(ElementDensity(z, nullptr));
}

// Below 20 keV, Henke's photoabsorption with xraylib's coherent and incoherent scattering: the
// tables of Henke, Gullikson and Davis rest on measured absorption of the elements, where the
// theoretical photoelectric cross sections miss by tens of per cent near and below the outer shells'
// edges of the heavier elements (B K-alpha in U, Nd, Nb; docs/quantification.md). Above 30 keV, where
// the tables end, xraylib's CS_Total, which meets them there within -4 to +7 % for every element
// (its Kissel total does not: its photoelectric part of C, N and O falls off above 10 keV, 25-40 %
// short of the total at 30 keV). Between the two, ln mu carried linearly in ln E from the one to
// the other, so that mu is continuous but at the edges.
double totalAttenuation(int z, double energyEv) {
    const double kev = energyEv / 1000.0;
    constexpr double kHandOverEv = 20000.0;
    if (z > kHenkeMaxZ || energyEv >= kHenkeTopEv) return value(CS_Total(z, kev, nullptr));
    const double henke = henkePhotoabsorption(z, energyEv) + value(CS_Rayl(z, kev, nullptr)) + value(CS_Compt(z, kev, nullptr));
    if (energyEv <= kHandOverEv) return henke;
    const double above = value(CS_Total(z, kev, nullptr));
    if (!(henke > 0.0) || !(above > 0.0)) return above;
    const double t = std::log(energyEv / kHandOverEv) / std::log(kHenkeTopEv / kHandOverEv);
    return std::exp((1.0 - t) * std::log(henke) + t * std::log(above));
}

double photoabsorption(int z, double energyEv) {
    checkZ(z);
    return energyEv > 0.0 ? value(CS_Photo(z, energyEv / 1000.0, nullptr)) : 0.0;
}

}  // namespace detail

const char* subshellName(int subshell) {
    static const char* const names[kSubshells] = {"K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"};
    return subshell >= 0 && subshell < kSubshells ? names[subshell] : "";
}

double atomicWeight(int z) {
    detail::checkZ(z);
    static const std::vector<double> weights = detail::snapshotWeights();
    return weights[static_cast<std::size_t>(z)];
}

int elementZ(const std::string& symbol) { return analysis::elementZ(symbol); }
std::string elementSymbol(int z) { return analysis::elementSymbol(z); }

double edgeEnergyEv(int z, int subshell) {
    detail::checkZ(z);
    if (subshell < 0 || subshell >= kSubshells) return 0.0;
    return detail::value(EdgeEnergy(z, subshell, nullptr)) * 1000.0;
}

double fluorescenceYield(int z, int subshell) {
    detail::checkZ(z);
    if (subshell < 0 || subshell >= kSubshells) return 0.0;
    const double w = detail::value(FluorYield(z, subshell, nullptr));
    // xraylib rates the M5 lines of cadmium to lanthanum (M-zeta1 among
    // them) but gives M5 no yield: the M4 yield stands for it, as the 3d3/2
    // and 3d5/2 vacancies decay by the same Auger channels there (the M4-M5
    // Coster-Kronig transition is closed).
    if (w == 0.0 && subshell == static_cast<int>(Subshell::M5)) return detail::value(FluorYield(z, subshell - 1, nullptr));
    return w;
}

double jumpRatio(int z, int subshell) {
    detail::checkZ(z);
    if (subshell < 0 || subshell >= kSubshells) return 0.0;
    return detail::value(JumpFactor(z, subshell, nullptr));
}

namespace {

// The attenuation coefficients asked for last, per thread: the model asks for
// the same few (element, line energy) pairs thousands of times while it
// builds the plans of one spectrum's lines, and xraylib sums its subshells'
// photoelectric cross sections on every call. A slot holds one pair and its
// value, found by a hash of the pair and overwritten by the next pair of
// that hash; the value is the same, bit for bit, whichever way it is found.
struct AttenuationSlot {
    int z = 0;  // 0: empty
    double energyEv = 0.0;
    double mu = 0.0;
};
constexpr std::size_t kAttenuationSlots = 4096;  // a power of two

AttenuationSlot& attenuationSlot(int z, double energyEv) {
    thread_local std::vector<AttenuationSlot> slots(kAttenuationSlots);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &energyEv, sizeof bits);
    std::uint64_t h = (bits ^ (bits >> 29) ^ static_cast<std::uint64_t>(z) * 0x9E3779B97F4A7C15ull) *
                      0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return slots[static_cast<std::size_t>(h) & (kAttenuationSlots - 1)];
}

}  // namespace

double massAttenuation(int z, double energyEv) {
    detail::checkZ(z);
    if (!(energyEv > 0.0) || !std::isfinite(energyEv)) throw PhysicsError("a photon energy must be positive");
    AttenuationSlot& slot = attenuationSlot(z, energyEv);
    if (slot.z == z && slot.energyEv == energyEv) return slot.mu;
    const double mu = detail::totalAttenuation(z, energyEv);
    slot = {z, energyEv, mu};
    return mu;
}

double massAttenuation(const Composition& c, double energyEv) {
    double mu = 0.0;
    for (const auto& [z, w] : c) mu += w * massAttenuation(z, energyEv);
    return mu;
}

}  // namespace velmarin::physics

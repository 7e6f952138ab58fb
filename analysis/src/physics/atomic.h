// atomic.h - the atomic data of the model, behind one adapter: xraylib (attenuation, edges, yields,
// Coster-Kronig and radiative rates) and the library's atomic weights.
#ifndef VELMARIN_PHYSICS_ATOMIC_H
#define VELMARIN_PHYSICS_ATOMIC_H

#include <array>
#include <string>
#include <vector>

#include "velmarin/physics.h"

namespace velmarin::analysis {
struct CatalogueLine;
}

namespace velmarin::physics::detail {

constexpr double kAvogadro = 6.02214076e23;  // 1/mol (SI 2019)
constexpr int kMaxZ = 99;                    // last element of the Bote-Salvat tables

void checkZ(int z);                           // throws PhysicsError outside 1..kMaxZ
int subshellOfTransition(int macro);          // initial subshell (0..8) of an xraylib line macro; -1 else
int transitionMacro(const std::string& iupac);  // "KL3", "M5N7" -> xraylib macro; 0 when unknown
double radiativeRate(int z, int macro);       // xraylib RadRate, 0 where none
// A catalogue line of element Z as the model sees it, with the xraylib line macros behind it.
XrayLine lineOf(int z, const analysis::CatalogueLine& l, std::vector<int> transitions);

// Vacancies that one vacancy in subshell i leaves in subshell j (j >= i), the vacancy itself counted
// (T[i][i] = 1): through the Coster-Kronig transitions within a shell and the radiative and Auger
// decay of the K and L subshells into the outer shells, followed down the cascade.
using Cascade = std::array<std::array<double, kSubshells>, kSubshells>;
const Cascade& costerKronigCascade(int z);

// Share of the photoabsorption of element Z at ENERGY that makes a vacancy in SUBSHELL: from the jump
// ratios, (r - 1)/r of its own edge divided by the jumps of the deeper edges below ENERGY.
double absorptionShare(int z, int subshell, double energyEv);

double elementDensity(int z);                 // g/cm^3 of the bulk element (xraylib)
double photoabsorption(int z, double energyEv);  // photoelectric part of mu/rho, cm^2/g (xraylib)

// Photoabsorption of Henke, Gullikson and Davis (the tables of the Center for X-Ray Optics, 10 eV to
// 30 keV, Z 1 to 92), cm^2/g: log-log in their f2, cut at their sharp edges moved onto xraylib's
// (henke.cpp); 0 outside Z 1 to 92.
constexpr int kHenkeMaxZ = 92;
constexpr double kHenkeTopEv = 30000.0;  // the tables' last energy
double henkePhotoabsorption(int z, double energyEv);
// mu/rho of element Z (cm^2/g) as massAttenuation gives it, without the cache: Henke's photoabsorption
// and xraylib's scattering below 20 keV, xraylib's CS_Total above 30 keV, between the two a log-log
// hand-over.
double totalAttenuation(int z, double energyEv);

}  // namespace velmarin::physics::detail

#endif

// continuum.h - the continuum (bremsstrahlung) of a bulk specimen and the fluorescence it excites.
//
// The continuum is Kramers' (1923) thin-target cross section, dsigma/dE = (8 pi / 3 sqrt 3) alpha r_e^2
// Z^2 (m c^2 / T) / E for an electron of kinetic energy T, summed over the atoms and integrated along
// the electron's path with XPP's stopping power and backscatter factor (Pouchou & Pichoir 1991); at
// each photon energy E it is generated in depth as exp(-sigma rho z) with Heinrich's Lenard coefficient
// sigma for an edge at E, as Reed's correction takes the primary radiation. The fluorescence it excites
// follows Henoc ("Fluorescence excited by the continuum", in Quantitative
// Electron Probe Microanalysis, NBS Special Publication 298, Heinrich ed., 1968) and Springer (Fortschr.
// Miner. 45, 1967, 103): each continuum photon above an edge of the measured element is absorbed
// where its path ends, by that element in proportion to its share of the specimen's attenuation, and
// the line it then emits is absorbed on its way to the detector (Reed's depth integral, in closed form);
// the energy integral is a Gauss-Legendre sum between the specimen's edges. The continuum that leaves
// the specimen (continuumIntensity) is absorbed as XPP's phi(rho z) for an edge at E has it.
#ifndef VELMARIN_PHYSICS_CONTINUUM_H
#define VELMARIN_PHYSICS_CONTINUUM_H

#include <memory>
#include <vector>

#include "physics/xpp.h"
#include "velmarin/physics.h"

namespace velmarin::physics::detail {

// The photon energies of a specimen's continuum integral: Gauss-Legendre nodes in ln E on each stretch
// between consecutive edges of the specimen's elements, from FROM up to the beam energy, with what does
// not depend on the composition looked up or computed once at each node.
struct ContinuumGrid {
    double e0KeV = 0.0;
    std::vector<int> zs;
    std::vector<double> zzOverA;            // Z^2 / A of each element (mol/g)
    std::vector<double> eKeV, lnE, weight;  // nodes (keV) and quadrature weights (keV)
    std::vector<double> pow078, pow010;     // E^0.78, E^0.1 (XPP's stopping power)
    std::vector<double> lnU0;               // ln(E0 / E)
    std::vector<double> lenard;             // Heinrich's Lenard coefficient at E, cm^2/g
    std::vector<double> mu;                 // mu/rho of element k at node n: mu[n * zs.size() + k]
};

std::shared_ptr<const ContinuumGrid> makeContinuumGrid(const std::vector<int>& zs, double fromKeV, double e0KeV);

// One line's part of the integral: the nodes above the lowest edge whose vacancies feed the line, and
// at each the photons of the line per photon the element absorbs there (partial photoabsorption of
// each subshell times the photons of the line per vacancy in it, after the cascade), cm^2/g.
struct ContinuumLine {
    std::shared_ptr<const ContinuumGrid> grid;  // null: no continuum fluorescence
    std::size_t first = 0;
    std::vector<double> absorbed;  // per node from FIRST on
};

ContinuumLine makeContinuumLine(const XrayLine& line, std::shared_ptr<const ContinuumGrid> grid);

// The continuum of one composition at the grid's nodes (from node FROM on): photons per electron
// (over 4 pi, divided by Avogadro's number) times the node's weight, over the specimen's attenuation;
// the attenuation; the depth coefficient and ln(1 + v)/v of the depth integral.
struct ContinuumState {
    const ContinuumGrid* grid = nullptr;
    std::size_t from = 0;
    std::vector<double> photonsOverMu, mu, sigma, depthV;
};

void continuumState(const ContinuumGrid& grid, const double* normalised, const XppMatrix& matrix, std::size_t from,
                    ContinuumState& out);

// Photons of the line the continuum excites, over the primary emission: ATOMIC_WEIGHT of the line's
// element, PRIMARY = sum of the sources' weights x their F(chi) (cm^2 g/cm^2), CHI the line's
// attenuation on its way out (cm^2/g).
double continuumFluorescence(const ContinuumLine& line, const ContinuumState& state, double chi, double atomicWeight,
                             double primary);

// Secondary emission, over the photons of the source, of a source distributed in depth as
// sigma exp(-sigma rho z) whose photons are attenuated by MU and whose secondary line by CHI, over the
// half space (Reed's depth integral): sigma/(sigma + chi) [ln(1 + u)/u + ln(1 + v)/v] / 2, u = chi/mu,
// v = sigma/mu.
double depthIntegral(double sigma, double mu, double chi);

// The specimen's continuum at one photon energy (keV), per electron, per keV, over 4 pi: generated,
// and the share of it that leaves towards the detector (XPP's F(chi)/F for an edge at the energy).
struct ContinuumAt {
    double generated = 0.0;
    double absorption = 0.0;
};
ContinuumAt continuumAt(const std::vector<int>& zs, const double* normalised, double eKeV, double e0KeV, double csc);

}  // namespace velmarin::physics::detail

#endif

// correction.h - one line's intensity in a specimen, prepared once for a set of elements and
// conditions (every attenuation coefficient looked up ahead), then evaluated for any mass fractions.
#ifndef VELMARIN_PHYSICS_CORRECTION_H
#define VELMARIN_PHYSICS_CORRECTION_H

#include <vector>

#include "physics/continuum.h"
#include "physics/xpp.h"
#include "velmarin/physics.h"

namespace velmarin::physics::detail {

// A subshell whose ionizations end as photons of the line: directly or by Coster-Kronig transfer.
struct Source {
    int z = 0, family = 0;
    double ecKeV = 0.0;
    double weight = 0.0;  // sigma_i(E0) x vacancies moved to the line's subshells x omega x radiative rate, cm^2
};

// A line of another element B that can ionize the measured subshell (Reed).
struct ExcitingLine {
    std::size_t element = 0;   // index of B in the plan's elements
    std::vector<double> mu;    // mu/rho of every element at the line's energy
    double yield = 0.0;        // photons of this line per ionization of B's shell
    double generation = 0.0;   // U ln U - U + 1 of B's shell
    double pab = 1.0;          // Reed's ratio of shell constants
    double absorbedByA = 0.0;  // (mu/rho)_A at the line times the share that ionizes the measured subshell
    double weightRatio = 0.0;  // A_A / A_B
};

struct LinePlan {
    XrayLine line;
    std::vector<int> zs;          // the specimen's elements
    std::vector<double> weights;  // their atomic weights
    std::size_t self = 0;         // index of the line's element
    double e0KeV = 0.0, csc = 1.0;
    std::vector<double> muLine;   // mu/rho of every element at the line's energy
    std::vector<Source> sources;
    std::vector<ExcitingLine> exciting;
    double generationA = 0.0;     // U ln U - U + 1 of the measured subshell
    double lenard = 0.0;          // Heinrich's Lenard coefficient, cm^2/g
    double coatTransmission = 1.0;
    double efficiency = 1.0;
    ContinuumLine continuum;      // the continuum's fluorescence (no grid: left out)
};

// Throws PhysicsError where the beam excites none of the line's subshells; a line xraylib has no
// radiative rate for gets no sources (requireRate() refuses it for a k-ratio).
// GRID: the specimen's continuum nodes, shared by the lines of one correction (null: the plan makes its
// own where the conditions ask for the continuum's fluorescence).
LinePlan makePlan(const XrayLine& line, const std::vector<int>& zs, const Conditions& conditions,
                  std::shared_ptr<const ContinuumGrid> grid = nullptr);
void requireRate(const LinePlan& plan);
// The beam's energy once through the coat of CONDITIONS (eV).
double beamInSpecimen(const Conditions& conditions);

struct LineValues {
    double sumWeight = 0.0;  // sum of the sources' weights (cm^2)
    double area = 0.0;       // sum of weight x F over sum of weights (g/cm^2)
    double emitted = 0.0;    // the same with F(chi)
    double fluorescence = 0.0;
    double continuum = 0.0;  // the continuum's fluorescence over the primary emission
};

XppMatrix matrixOf(const LinePlan& plan, const double* normalised);
// CONTINUUM: the continuum of the same composition on the plan's grid, computed once for several lines
// (null: computed here).
LineValues evaluate(const LinePlan& plan, const double* normalised, const XppMatrix& matrix,
                    const ContinuumState* continuum = nullptr);

}  // namespace velmarin::physics::detail

#endif

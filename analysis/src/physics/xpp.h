// xpp.h - the XPP phi(rho z) model of Pouchou & Pichoir ("Quantitative analysis of homogeneous or
// stratified microvolumes applying the model PAP", in Electron Probe Quantitation, Heinrich & Newbury
// eds., Plenum 1991): the depth distribution of ionizations of one subshell in a bulk specimen.
// Inside these formulas energies and J are in keV and mass depths in g/cm^2.
#ifndef VELMARIN_PHYSICS_XPP_H
#define VELMARIN_PHYSICS_XPP_H

namespace velmarin::physics::detail {

// The specimen's averages (PAP eq. 6, 7 and Appendix 1), from normalised mass fractions.
struct XppMatrix {
    double m = 0.0;     // M = sum C_i Z_i / A_i, mol/g
    double jKeV = 0.0;  // mean ionization potential J
    double zb = 0.0;    // (sum C_i sqrt(Z_i))^2
    double eta = 0.0;   // mean backscatter coefficient
    double w = 0.0;     // mean reduced energy of the backscattered electrons
    double q = 0.0;
};

// Accumulates the averages one element at a time: add(), then finish().
struct XppMatrixBuilder {
    double m = 0.0, lnJ = 0.0, sqrtZ = 0.0;
    void add(int z, double massFraction, double atomicWeight);
    XppMatrix finish() const;
};

// Mean ionization potential of one element (Zeller, PAP eq. 7), keV.
double meanIonizationPotentialKeV(int z);

// The profile phi(rho z) = A exp(-a rho z) + (B rho z + phi0 - A) exp(-b rho z).
struct XppProfile {
    double phi0 = 0.0, area = 0.0;  // phi(0) and F, the area (g/cm^2)
    double bigA = 0.0, a = 0.0, bigB = 0.0, b = 0.0;
    double rBar = 0.0, p = 0.0, r = 0.0, invS = 0.0;  // intermediates, for tests
    // Integral of phi(rho z) exp(-chi rho z) over the whole depth; chi = (mu/rho) csc(psi), cm^2/g.
    double emitted(double chi) const {
        return bigA / (a + chi) + (phi0 - bigA) / (b + chi) + bigB / ((b + chi) * (b + chi));
    }
};

// The profile of a subshell of element Z (its family 0 K, 1 L, 2 M sets XPP's exponent m) with edge
// EC_KEV in MATRIX at beam E0_KEV (> EC_KEV).
XppProfile xppProfile(const XppMatrix& matrix, int z, int family, double ecKeV, double e0KeV);

}  // namespace velmarin::physics::detail

#endif

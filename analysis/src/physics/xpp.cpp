// xpp.cpp - the XPP phi(rho z) model (Pouchou & Pichoir 1991); equation numbers are PAP's.
#include "physics/xpp.h"

#include <algorithm>
#include <cmath>

namespace velmarin::physics::detail {

double meanIonizationPotentialKeV(int z) {
    const double zd = z;
    return 1e-3 * zd * (10.04 + 8.25 * std::exp(-zd / 11.22));  // Zeller (PAP eq. 7), eV -> keV
}

void XppMatrixBuilder::add(int z, double massFraction, double atomicWeight) {
    const double ca = massFraction * z / atomicWeight;
    m += ca;
    lnJ += ca * std::log(meanIonizationPotentialKeV(z));
    sqrtZ += massFraction * std::sqrt(static_cast<double>(z));
}

XppMatrix XppMatrixBuilder::finish() const {
    XppMatrix x;
    x.m = m;
    x.jKeV = std::exp(lnJ / m);  // PAP eq. 6
    x.zb = sqrtZ * sqrtZ;        // PAP Appendix 1
    x.eta = 1.75e-3 * x.zb + 0.37 * (1.0 - std::exp(-0.015 * std::pow(x.zb, 1.3)));
    x.w = 0.595 + x.eta / 3.7 + std::pow(x.eta, 4.55);
    x.q = (2.0 * x.w - 1.0) / (1.0 - x.w);
    return x;
}

namespace {

// XPP's exponent m of the cross section's shape Q(U) = ln U / (U^m Ec^2).
double exponentM(int z, int family) {
    if (family == 0) return 0.86 + 0.12 * std::exp(-(z / 5.0) * (z / 5.0));
    return family == 1 ? 0.82 : 0.78;
}

// 1/S: the integral of Q(E) / |dE/d rho s| from Ec to E0 with the stopping power of PAP eq. 5 and 8,
// in closed form for the power-law Q.
double inverseStopping(const XppMatrix& x, double u0, double e0, double m) {
    const double j = x.jKeV;
    const double d[3] = {6.6e-6, 1.12e-5 * (1.35 - 0.45 * j * j), 2.2e-6 / j};
    const double p[3] = {0.78, 0.1, -0.5 + 0.25 * j};
    const double v0 = e0 / j;
    const double lnU0 = std::log(u0);
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double t = 1.0 + p[k] - m;
        const double ut = std::pow(u0, t);
        sum += d[k] * std::pow(v0 / u0, p[k]) * (t * ut * lnU0 - ut + 1.0) / (t * t);
    }
    return u0 / (v0 * x.m) * sum;
}

// Backscatter factor R (PAP Appendix 1).
double backscatterFactor(const XppMatrix& x, double u0) {
    const double ju0 = 1.0 + u0 * (std::log(u0) - 1.0);
    const double q = x.q;
    const double g = (u0 - 1.0 - (1.0 - std::pow(u0, -(1.0 + q))) / (1.0 + q)) / ((2.0 + q) * ju0);
    return 1.0 - x.eta * x.w * (1.0 - g);
}

}  // namespace

XppProfile xppProfile(const XppMatrix& x, int z, int family, double ecKeV, double e0KeV) {
    XppProfile f;
    const double u0 = e0KeV / ecKeV;
    const double m = exponentM(z, family);
    const double zb = x.zb;
    f.invS = inverseStopping(x, u0, e0KeV, m);
    f.r = backscatterFactor(x, u0);
    const double q0 = std::log(u0) / (std::pow(u0, m) * ecKeV * ecKeV);
    f.area = f.r * f.invS / q0;  // F = R (1/S) / Q(E0)
    f.phi0 = 1.0 + 3.3 * (1.0 - std::pow(u0, -(2.0 - 2.3 * x.eta))) * std::pow(x.eta, 1.2);
    // Mean depth of ionization (PAP eq. 28).
    const double bx = 1.0 + 1.3 * std::log(zb);
    const double by = 0.2 + zb / 200.0;
    const double fOverR = 1.0 + bx * std::log(1.0 + by * (1.0 - std::pow(u0, -0.42))) / std::log(1.0 + by);
    const double F = f.area;
    f.rBar = fOverR < f.phi0 ? F / f.phi0 : F / fOverR;
    const double rb = f.rBar;
    // Initial slope P (PAP eq. 28-29, Appendix 4).
    const double g = 0.22 * std::log(4.0 * zb) * (1.0 - 2.0 * std::exp(-zb * (u0 - 1.0) / 15.0));
    const double h = 1.0 - 10.0 * (1.0 - 1.0 / (1.0 + u0 / 10.0)) / (zb * zb);
    const double b = std::sqrt(2.0) * (1.0 + std::sqrt(std::max(0.0, 1.0 - rb * f.phi0 / F))) / rb;
    const double h4 = h * h * h * h;
    f.p = std::min(g * h4, 0.9 * b * rb * rb * (b - 2.0 * f.phi0 / F)) * F / (rb * rb);
    double a = (f.p + b * (2.0 * f.phi0 - b * F)) / (b * F * (2.0 - b * rb) - f.phi0);
    double eps = (a - b) / b;
    if (std::fabs(eps) < 1e-6) {
        eps = eps < 0.0 ? -1e-6 : 1e-6;
        a = b * (1.0 + eps);
    }
    f.bigB = (b * b * F * (1.0 + eps) - f.p - f.phi0 * b * (2.0 + eps)) / eps;
    f.bigA = (f.bigB / b + f.phi0 - b * F) * (1.0 + eps) / eps;
    f.a = a;
    f.b = b;
    return f;
}

}  // namespace velmarin::physics::detail

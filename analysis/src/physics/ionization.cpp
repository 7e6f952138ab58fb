// ionization.cpp - electron-impact ionization of the K, L and M subshells: the analytical fits of
// Bote, Salvat, Jablonski and Powell, At. Data Nucl. Data Tables 95 (2009) 871, to their distorted-
// wave / plane-wave Born cross sections; coefficients from tools/bote_salvat/ (generated at build time).
#include <cmath>

#include "physics/atomic.h"

namespace velmarin::physics {
namespace {

struct BoteSalvatRow {
    int subshells;           // how many of K, L1 .. M5 the element has
    double shell[kSubshells][12];  // U_i (eV), a1..a5, B_e, A_nlj, g1..g4
};

#include "bote_salvat_tables.inc"

static_assert(kBoteSalvatElements == detail::kMaxZ, "the tables cover Z = 1 .. 99");

constexpr double kElectronRestEv = 510998.95;  // m c^2 (CODATA 2018)
constexpr double kBohrRadiusCm = 5.29177210903e-9;  // a0 (CODATA 2018)
constexpr double kPi = 3.14159265358979323846;

}  // namespace

double ionizationCrossSection(int z, int subshell, double energyEv) {
    detail::checkZ(z);
    const BoteSalvatRow& row = kBoteSalvat[z - 1];
    if (subshell < 0 || subshell >= row.subshells || !(energyEv > 0.0) || !std::isfinite(energyEv)) return 0.0;
    const double* c = row.shell[subshell];
    const double ui = c[0];
    if (energyEv <= ui) return 0.0;
    const double u = energyEv / ui;
    const double fourPiA0Sq = 4.0 * kPi * kBohrRadiusCm * kBohrRadiusCm;
    if (u <= 16.0) {
        const double p = 1.0 / (1.0 + u);
        const double f = c[1] + c[2] * u + p * (c[3] + p * p * (c[4] + p * p * c[5]));
        return fourPiA0Sq * (u - 1.0) * (f / u) * (f / u);
    }
    const double be = c[6], anlj = c[7], g1 = c[8], g2 = c[9], g3 = c[10], g4 = c[11];
    const double mc2 = kElectronRestEv;
    const double beta2 = energyEv * (energyEv + 2.0 * mc2) / ((energyEv + mc2) * (energyEv + mc2));
    const double x = std::sqrt(energyEv * (energyEv + 2.0 * mc2)) / mc2;
    const double big = (2.0 * std::log(x) - beta2) * (1.0 + g1 / x) + g2 +
                       g3 * std::pow(mc2 * mc2 / ((energyEv + mc2) * (energyEv + mc2)), 0.25) + g4 / x;
    return fourPiA0Sq * (anlj / beta2) * (u / (u + be)) * big;
}

}  // namespace velmarin::physics

// lookups.cpp - element, line-name and shell lookups over the object's tables.
#include <cstring>

#include "Velmarin.h"
#include "line_record.h"

namespace {

#include "shell_powers.inc"

using velmarin::lines::kLastCode;

// Edge columns of a row: K, L1, L2, L3, M1, M2, M3, M4, M5.
constexpr int kEdgeK = 0;
constexpr int kEdgeL3 = 3;
constexpr int kEdgeM5 = 8;

}  // namespace

const char* CVelmarin::getElementName(int z) const {
    if (z < 1 || z > 99) return "";
    return m_elementSymbols[z - 1];
}

double CVelmarin::getAtomicWeight(int z) const {
    if (z < 1 || z > 96) return -1.0;
    return m_atomicWeights[z - 1];
}

// Codes 90..99 have no entry of their own: the two tables lie back to back,
// so they read the first entries of the second table (90 gives "Ka1").
const char* CVelmarin::getLineName(int lineCode) const {
    if (lineCode < 0 || lineCode > kLastCode) return "";
    return velmarin::lines::nameOfCode(m_lineNames, m_lineNamesExt, lineCode);
}

// The artefact codes 86..89 and the unnamed 90..99 are never answered.
int CVelmarin::getLineCode(const char* name) const {
    if (name == nullptr) return -1;
    for (int code = 0; code <= kLastCode; ++code) {
        if (code == 86) code = 100;
        if (std::strcmp(name, getLineName(code)) == 0) return code;
    }
    return -1;
}

// First letter of the name minus 'K': 0 K .. 4 O; escape, sum and satellite
// names give values outside 0..4 (8 for 'S', -4 for 'G').
int CVelmarin::getLineShell(int lineCode) const {
    if (lineCode < 0 || lineCode > kLastCode) return -1;
    return velmarin::lines::shellOf(getLineName(lineCode));
}

double CVelmarin::getPrincipleLinekeV(int z, int kind) const {
    if (z < 1 || z > 96 || kind < 0 || kind > 2) return -1.0;
    const double value = m_principalLines[z - 1][kind];
    return value == 0.0 ? -1.0 : value;
}

void CVelmarin::getEdgeEnergieskeV(int z, double* edges) const {
    for (int i = 0; i < 9; ++i) edges[i] = (z >= 1 && z <= 95) ? m_edgeEnergies[z - 1][i] : 0.0;
}

// K, L and M take the K, L3 and M5 edges; N and O are estimated below the M5
// edge by fitted powers of Z, and come out negative (not excitable) where the
// element has no M5 edge.
double CVelmarin::getShellEnergykeV(int z, int shell) const {
    if (z < 1 || z > 95) return 0.0;
    switch (shell) {
    case 0: return m_edgeEnergies[z - 1][kEdgeK];
    case 1: return m_edgeEnergies[z - 1][kEdgeL3];
    case 2: return m_edgeEnergies[z - 1][kEdgeM5];
    case 3: return getShellEnergykeV(z, 2) - 1.97904e-5 * kNShellPowers[z - 1];
    case 4: return getShellEnergykeV(z, 2) - 6.56031e-6 * kOShellPowers[z - 1];
    default: return -1.0;
    }
}

// lookups.cpp - element, line-name and shell lookups over the object's tables.
#include <cstdint>
#include <cstring>

#include "Velmarin.h"
#include "line_record.h"

namespace {

#include "shell_powers.inc"

namespace img = velmarin::image;
using velmarin::lines::kLastCode;

// Edge columns of a row: K, L1, L2, L3, M1, M2, M3, M4, M5.
constexpr int kEdgeK = 0;
constexpr int kEdgeL3 = 3;
constexpr int kEdgeM5 = 8;

// A name to look up in the line-name tables. Equal names agree in every byte
// up to and including the terminator, so they agree in the first eight bytes
// of a table entry (a field of ten) wherever the name's own bytes reach. That
// masked eight-byte test rules out nearly every entry before the full one.
class NameKey {
public:
    explicit NameKey(const char* name) : name_(name) {
        unsigned char head[8] = {};
        unsigned char mask[8] = {};
        for (int i = 0; i < 8; ++i) {
            head[i] = static_cast<unsigned char>(name[i]);
            mask[i] = 0xFF;
            if (name[i] == '\0') break;
        }
        std::memcpy(&head_, head, sizeof head_);
        std::memcpy(&mask_, mask, sizeof mask_);
    }

    bool mayMatch(const char* entry) const {
        std::uint64_t bytes;
        std::memcpy(&bytes, entry, sizeof bytes);
        return ((bytes ^ head_) & mask_) == 0;
    }
    bool matches(const char* entry) const { return mayMatch(entry) && std::strcmp(name_, entry) == 0; }

private:
    const char* name_;
    std::uint64_t head_ = 0;
    std::uint64_t mask_ = 0;
};

// Index of the first of count names equal to the key, or -1. Two entries are
// screened per step, so the scan branches half as often.
int firstMatch(const char (*names)[10], int count, const NameKey& key) {
    int i = 0;
    for (; i + 1 < count; i += 2) {
        if ((unsigned(key.mayMatch(names[i])) | unsigned(key.mayMatch(names[i + 1]))) == 0) continue;
        if (key.matches(names[i])) return i;
        if (key.matches(names[i + 1])) return i + 1;
    }
    return i < count && key.matches(names[i]) ? i : -1;
}

}  // namespace

const char* CVelmarin::getElementName(int z) const {
    if (z < 1 || z > img::kElements) return "";
    return m_elementSymbols[z - 1];
}

double CVelmarin::getAtomicWeight(int z) const {
    if (z < 1 || z > img::kTabulatedElements) return -1.0;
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
    const NameKey key(name);
    const int basic = firstMatch(m_lineNames, img::kFirstArtefactCode, key);
    if (basic >= 0) return basic;
    const int extended = firstMatch(m_lineNamesExt, img::kNamesExt, key);
    return extended >= 0 ? img::kFirstExtCode + extended : -1;
}

// First letter of the name minus 'K': 0 K .. 4 O; escape, sum and satellite
// names give values outside 0..4 (8 for 'S', -4 for 'G').
int CVelmarin::getLineShell(int lineCode) const {
    if (lineCode < 0 || lineCode > kLastCode) return -1;
    return velmarin::lines::shellOf(getLineName(lineCode));
}

double CVelmarin::getPrincipleLinekeV(int z, int kind) const {
    if (z < 1 || z > img::kTabulatedElements || kind < 0 || kind >= img::kPrincipalPerElement) return -1.0;
    const double value = m_principalLines[z - 1][kind];
    return value == 0.0 ? -1.0 : value;
}

void CVelmarin::getEdgeEnergieskeV(int z, double* edges) const {
    const bool answered = z >= 1 && z <= img::kSelectableElements;
    for (int i = 0; i < img::kEdgesPerElement; ++i) edges[i] = answered ? m_edgeEnergies[z - 1][i] : 0.0;
}

// K, L and M take the K, L3 and M5 edges; N and O are estimated below the M5
// edge by fitted powers of Z, and come out negative (not excitable) where the
// element has no M5 edge.
double CVelmarin::getShellEnergykeV(int z, int shell) const {
    if (z < 1 || z > img::kSelectableElements) return 0.0;
    switch (shell) {
    case 0: return m_edgeEnergies[z - 1][kEdgeK];
    case 1: return m_edgeEnergies[z - 1][kEdgeL3];
    case 2: return m_edgeEnergies[z - 1][kEdgeM5];
    case 3: return getShellEnergykeV(z, 2) - 1.97904e-5 * kNShellPowers[z - 1];
    case 4: return getShellEnergykeV(z, 2) - 6.56031e-6 * kOShellPowers[z - 1];
    default: return -1.0;
    }
}

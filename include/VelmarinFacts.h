// VelmarinFacts.h - the facts about velmarin's tables that a host needs to call
// the class: the Z range each member answers, the size of the output arrays,
// the line codes of the detector artefacts and the beam margin of the line
// selection. The class's own code takes these values from here (the image
// layout header builds on them and pins them to the image), so a host, the
// analysis, the tool and the Python package use names, never copies.
//
//     ELEMENT_LINE lines[velmarin::facts::kOutputRecords];
//
// Standard headers only; nothing here is exported from the library.
#ifndef VELMARIN_FACTS_H
#define VELMARIN_FACTS_H

namespace velmarin::facts {

// Z ranges (all start at Z = 1).
constexpr int kElements = 99;            // element symbols: Z = 1..99
constexpr int kTabulatedElements = 96;   // atomic weights, principal lines, edges: Z = 1..96
constexpr int kSelectableElements = 95;  // shell energies and line selection: Z = 1..95

// Edges per element in getEdgeEnergieskeV's array: K, L1, L2, L3, M1..M5.
constexpr int kEdgesPerElement = 9;
// Kinds of getPrincipleLinekeV: 0 K-alpha, 1 L-alpha, 2 M-alpha.
constexpr int kPrincipalPerElement = 3;
// Shells of getShellEnergykeV and ELEMENT_LINE::shell: 0 K, 1 L, 2 M, 3 N, 4 O.
constexpr int kShells = 5;

// Line codes of the detector artefacts' names (getLineName).
constexpr int kCodeSiEscape = 86;    // the silicon escape peak
constexpr int kCodeGeKaEscape = 87;  // the germanium escape peaks of K-alpha
constexpr int kCodeGeKbEscape = 88;  //   and K-beta
constexpr int kCodeSum = 89;         // the sum (pile-up) peak
constexpr int kLastLineCode = 173;   // the last code with a name

// Records in the host's arrays for getLines and getPeakIDLines: one slot per
// line code below the artefacts' (0..85). getLines never writes more.
constexpr int kOutputRecords = kCodeSiEscape;

// A line is selected when the beam reaches its shell's excitation energy
// times this margin (the beam must exceed the edge by 2 %).
constexpr double kBeamMargin = 1.02;

}  // namespace velmarin::facts

#endif

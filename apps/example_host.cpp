// example_host.cpp - a minimal host: obtains the instance and prints, for a
// few elements, symbol, atomic weight, principal lines and edges.
#include <cstdio>
#include <initializer_list>

#include "Velmarin.h"

int main() {
    CVelmarin* v = CVelmarin::Instance();
    static const char* const kEdgeNames[9] = {"K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"};
    for (int z : {6, 14, 26, 29, 42, 79, 92}) {
        std::printf("%-2s Z=%-3d A=%-9g", v->getElementName(z), z, v->getAtomicWeight(z));
        static const char* const kKinds[3] = {"Ka", "La", "Ma"};
        for (int kind = 0; kind < 3; ++kind) {
            const double e = v->getPrincipleLinekeV(z, kind);
            if (e > 0) std::printf(" %s %.3f keV", kKinds[kind], e);
        }
        double edges[9];
        v->getEdgeEnergieskeV(z, edges);
        std::printf("\n   edges (keV):");
        for (int i = 0; i < 9; ++i)
            if (edges[i] > 0) std::printf(" %s %.3f", kEdgeNames[i], edges[i]);
        std::printf("\n");
    }
    CVelmarin::ReleaseInstance();
    return 0;
}

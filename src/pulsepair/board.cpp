// board.cpp - board type and the lookups on the two pulse-pair sets.
#include "Velmarin.h"
#include "core/internals.h"

namespace {
// Selector 0 chooses the first set, every other value the second.
int setIndex(int selector) { return selector == 0 ? 0 : 1; }
}  // namespace

// A change of type reads the file again. The current type is answered
// without reading only while the sets hold a successful read: after a failed
// read the call tries again, so a failure is never reported as success later.
bool CVelmarin::setHardwareType(EDSBoardType type) {
    if (type == m_hardwareType && m_lastReadOk) return true;
    m_hardwareType = type;
    return velmarin::reloadPulsePairFile(*this);
}

int CVelmarin::getNumCrossOverPoints(int set) { return m_pulsePair[setIndex(set)].numCrossOverPoints; }

double* CVelmarin::getArrCrossOverPtsKeV(int set) { return m_pulsePair[setIndex(set)].crossOverPtsKeV; }

// The first table in file order whose threshold is not above value. A NaN
// matches none, and a negative table count gives no table.
PULSE_PAIR_TBL* CVelmarin::getBestPulsePairTbl(double value, int set) {
    PULSE_PAIR_SET& pulsePair = m_pulsePair[setIndex(set)];
    for (int t = 0; t < pulsePair.numTables; ++t)
        if (static_cast<double>(pulsePair.thresholds[t]) <= value) return &pulsePair.tables[t];
    return nullptr;
}

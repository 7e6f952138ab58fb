// internals.h - read access to the object's state for the library's own code
// and its white-box tests. Not installed; not part of the host interface.
#ifndef VELMARIN_INTERNALS_H
#define VELMARIN_INTERNALS_H

#include "Velmarin.h"

struct CVelmarinAccess {
    static int lineStart(const CVelmarin& v, int z) { return v.m_lineStart[z - 1]; }
    static int lineCount(const CVelmarin& v, int z) { return v.m_lineCount[z - 1]; }
    static int recordsInUse(const CVelmarin& v) { return v.m_lineStart[98] + v.m_lineCount[98]; }
    static int capacity(const CVelmarin& v) { return v.m_lineCapacity; }
    static const LINE_RECORD* records(const CVelmarin& v) { return v.m_pLines; }
    static const PULSE_PAIR_SET& pulsePairSet(const CVelmarin& v, int i) { return v.m_pulsePair[i]; }
    static EDSBoardType hardwareType(const CVelmarin& v) { return v.m_hardwareType; }
    static CVelmarin* instancePointer() { return CVelmarin::m_spInstance; }
    static double evalPoly(const CVelmarin& v, double x, const double* c, int degree) {
        return v.evalPoly(x, c, degree);
    }
};

#endif

// internals.h - the library's private helpers over the object's state, shared
// by its sources, its white-box tests and the fuzzers. Not installed; none of
// it is part of the host interface or changes the object's layout.
#ifndef VELMARIN_INTERNALS_H
#define VELMARIN_INTERNALS_H

#include "Velmarin.h"
#include "core/image_format.h"

// CVelmarin's friend: read access to the private members.
struct CVelmarinAccess {
    static int lineStart(const CVelmarin& v, int z) { return v.m_lineStart[z - 1]; }
    static int lineCount(const CVelmarin& v, int z) { return v.m_lineCount[z - 1]; }
    // Records in use: the catalogue's slices lie back to back in order of Z,
    // so the last element's slice ends them.
    static int recordsInUse(const CVelmarin& v) {
        constexpr int last = velmarin::image::kElements - 1;
        return v.m_lineStart[last] + v.m_lineCount[last];
    }
    static int capacity(const CVelmarin& v) { return v.m_lineCapacity; }
    static const LINE_RECORD* records(const CVelmarin& v) { return v.m_pLines; }
    static const PULSE_PAIR_SET& pulsePairSet(const CVelmarin& v, int i) { return v.m_pulsePair[i]; }
    static EDSBoardType hardwareType(const CVelmarin& v) { return v.m_hardwareType; }
    static CVelmarin* instancePointer() { return CVelmarin::m_spInstance; }
    static double evalPoly(const CVelmarin& v, double x, const double* c, int degree) {
        return v.evalPoly(x, c, degree);
    }
};

namespace velmarin {

// Room for the pulse-pair file's path, as on Windows (MAX_PATH).
constexpr unsigned int kPathBuffer = 260;

// Reads the pulse-pair file beside the library into v's sets, for the board
// type v holds; true when the file could be opened.
inline bool reloadPulsePairFile(CVelmarin& v) {
    char path[kPathBuffer] = {};
    v.getPulsePairFilePath(path, sizeof path);
    return v.readPulsePairDataFile(path);
}

}  // namespace velmarin

#endif

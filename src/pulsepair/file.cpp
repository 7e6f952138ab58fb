// file.cpp - the pulse-pair file beside the library: its path and its reading.
#include <cstdio>

#include "Velmarin.h"
#include "core/module.h"
#include "platform/platform.h"
#include "pulsepair/line_reader.h"
#include "pulsepair/module_path.h"
#include "pulsepair/section.h"

namespace pp = velmarin::pulsepair;

namespace {
constexpr const char* kPulsePairFileName = "PulsePairTables.csv";
}  // namespace

// The file in the library's own directory. An empty string whenever that
// directory cannot be had: the module path is empty, has no directory, was
// cut to the buffer, is too long to split, or the joined path does not fit. A bare file name would resolve against the process's current
// directory and read whatever file of that name happens to be there.
void CVelmarin::getPulsePairFilePath(char* buffer, unsigned int size) {
    if (buffer == nullptr || size == 0) return;
    const bool complete = velmarin::platform::moduleFileName(g_hModule, buffer, size);
    pp::PathLocation location;
    if (!complete || !pp::splitLocation(buffer, location) || location.directory[0] == '\0' ||
        !pp::joinLocation(location, kPulsePairFileName, buffer, size))
        buffer[0] = '\0';
}

// Board type 2 reads three sections: the first two into the first set (the
// second replacing the first there), the third into the second set. Every
// other type reads one section into the first set; type 1 then copies the
// whole first set into the second.
bool CVelmarin::readPulsePairDataFile(const char* path) {
    if (path == nullptr) return false;
    const bool dualSet = m_hardwareType == EDS_BOARD_DUAL_SET;
    std::FILE* file = velmarin::platform::openSharedRead(path);
    m_lastReadOk = file != nullptr;
    if (file == nullptr) return false;

    pp::LineReader in(file);
    pp::readSection(in, m_pulsePair[0]);
    if (dualSet) {
        pp::readSection(in, m_pulsePair[0]);
        pp::readSection(in, m_pulsePair[1]);
    }
    std::fclose(file);

    if (m_hardwareType == EDS_BOARD_SINGLE_SET) m_pulsePair[1] = m_pulsePair[0];
    return true;
}

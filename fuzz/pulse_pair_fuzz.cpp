// pulse_pair_fuzz.cpp - the pulse-pair file as field engineers edit it: the
// input is written to the file beside the (test build's) library and read
// under board types 2, 7 and 1 in turn. After each read the sets keep the
// documented limits, only the sets change, and the queries stay inside them.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/internals.h"
#include "fuzz_support.h"
#include "platform/seam.h"

using velmarin::fuzz::ByteReader;
using velmarin::fuzz::deliveredImage;

namespace {

struct Files {
    std::string directory;
    std::string table;
};

const Files& files();

void removeFiles() {
    std::remove(files().table.c_str());
    rmdir(files().directory.c_str());
}

const Files& files() {
    static const Files f = [] {
        char pattern[] = "/tmp/velmarin-fuzz-pulsepair-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        return Files{pattern, std::string(pattern) + "/PulsePairTables.csv"};
    }();
    static const bool cleanup = std::atexit(removeFiles) == 0;
    (void)cleanup;
    return f;
}

CVelmarin& object() {
    static CVelmarin* v = [] {
        velmarin::seam::setImage(deliveredImage().data(), deliveredImage().size());
        velmarin::seam::setModulePath((files().directory + "/libvelmarin.so").c_str());
        return CVelmarin::Instance();
    }();
    return *v;
}

void writeTable(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(files().table.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// The object's bytes, and where its two sets lie within them.
struct Snapshot {
    std::vector<unsigned char> bytes;
    std::size_t setsBegin;
};

Snapshot snapshot(const CVelmarin& v) {
    const auto* base = reinterpret_cast<const unsigned char*>(&v);
    const auto* sets = reinterpret_cast<const unsigned char*>(&CVelmarinAccess::pulsePairSet(v, 0));
    return {std::vector<unsigned char>(base, base + sizeof(CVelmarin)), static_cast<std::size_t>(sets - base)};
}

const PULSE_PAIR_SET& setIn(const Snapshot& s, int i) {
    return reinterpret_cast<const PULSE_PAIR_SET*>(s.bytes.data() + s.setsBegin)[i];
}

// The members in front of the sets and the capacity behind the board type.
// Only the flag that records the last read's outcome follows the capacity.
std::size_t stateEnd(const Snapshot& s) {
    return s.setsBegin + 2 * sizeof(PULSE_PAIR_SET) + sizeof(EDSBoardType) + sizeof(std::int32_t);
}

// Everything but the two sets and the board type is as it was.
void checkOnlySetsChanged(const Snapshot& before, const Snapshot& after) {
    const std::size_t capacityBegin = stateEnd(before) - sizeof(std::int32_t);
    FUZZ_CHECK(std::memcmp(before.bytes.data(), after.bytes.data(), before.setsBegin) == 0);
    FUZZ_CHECK(std::memcmp(before.bytes.data() + capacityBegin, after.bytes.data() + capacityBegin,
                           sizeof(std::int32_t)) == 0);
}

void checkLimits(const PULSE_PAIR_SET& set) {
    FUZZ_CHECK(set.numCrossOverPoints <= 9 && set.numTables <= 7);
    FUZZ_CHECK(set.crossOverPtsKeV[9] == 0.0);  // the tenth point is never filled from the file
}

// The first table whose threshold is not above the value, or null.
const PULSE_PAIR_TBL* bestTableModel(const PULSE_PAIR_SET& set, double value) {
    for (int j = 0; j < set.numTables; ++j)
        if (static_cast<double>(set.thresholds[j]) <= value) return &set.tables[j];
    return nullptr;
}

void checkQueries(CVelmarin& v, ByteReader& values) {
    static const int kSelectors[] = {0, 1, 7, -1};
    for (int selector : kSelectors) {
        const PULSE_PAIR_SET& set = CVelmarinAccess::pulsePairSet(v, selector == 0 ? 0 : 1);
        FUZZ_CHECK(v.getNumCrossOverPoints(selector) == set.numCrossOverPoints);
        FUZZ_CHECK(v.getArrCrossOverPtsKeV(selector) == set.crossOverPtsKeV);
        const double probes[] = {-std::numeric_limits<double>::infinity(), -1.0, 0.0,
                                 std::numeric_limits<double>::quiet_NaN(), 1e300,
                                 static_cast<double>(set.thresholds[0]), values.float64()};
        for (double value : probes) FUZZ_CHECK(v.getBestPulsePairTbl(value, selector) == bestTableModel(set, value));
    }
}

void readUnder(CVelmarin& v, EDSBoardType type, ByteReader& values) {
    const Snapshot before = snapshot(v);
    FUZZ_CHECK(CVelmarinAccess::hardwareType(v) != type);  // so the change reads the file
    FUZZ_CHECK(v.setHardwareType(type));
    const Snapshot after = snapshot(v);
    checkOnlySetsChanged(before, after);
    FUZZ_CHECK(CVelmarinAccess::hardwareType(v) == type);
    checkLimits(setIn(after, 0));
    checkLimits(setIn(after, 1));
    if (type == 1) FUZZ_CHECK(std::memcmp(&setIn(after, 0), &setIn(after, 1), sizeof(PULSE_PAIR_SET)) == 0);
    if (type != 1 && type != 2)
        FUZZ_CHECK(std::memcmp(&setIn(before, 1), &setIn(after, 1), sizeof(PULSE_PAIR_SET)) == 0);
    checkQueries(v, values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CVelmarin& v = object();
    writeTable(data, size);
    ByteReader values(data, size);  // probe values for the table lookup, taken from the same bytes
    readUnder(v, static_cast<EDSBoardType>(2), values);
    readUnder(v, static_cast<EDSBoardType>(7), values);
    readUnder(v, static_cast<EDSBoardType>(1), values);

    const Snapshot before = snapshot(v);
    FUZZ_CHECK(!v.readPulsePairDataFile((files().directory + "/missing.csv").c_str()));
    const Snapshot after = snapshot(v);  // a file that cannot be opened changes nothing
    FUZZ_CHECK(std::memcmp(before.bytes.data(), after.bytes.data(), stateEnd(before)) == 0);
    return 0;
}

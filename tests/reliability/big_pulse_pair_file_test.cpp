// big_pulse_pair_file_test.cpp - a pulse-pair file of tens of megabytes:
// three sections for the dual-set board, buried in comments, blank lines,
// garbage, lines near the 4095-byte limit and lines of megabytes, followed by
// many more sections. It must give the same sets as the clean file, and the
// reading must not need more memory than reading the clean file does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "Velmarin.h"
#include "core/internals.h"
#include "test_support.h"

namespace {

constexpr int kPoints = 3;  // crossover points; each table has 4 rows of 4 values
constexpr int kTables = 2;
constexpr std::size_t kLineRoom = 4095;  // bytes of one line as read

// One section whose values tell the section, table, row and column apart.
std::string section(int s) {
    std::string text = "Crossover points," + std::to_string(kPoints) + "\n";
    text += std::to_string(s) + ".25," + std::to_string(s) + ".5," + std::to_string(s) + ".75\n";
    text += "Number of tables," + std::to_string(kTables) + "\n";
    for (int t = 0; t < kTables; ++t) {
        text += "Threshold," + std::to_string(50000 * (kTables - t) + s) + "\n";
        for (int r = 0; r <= kPoints; ++r) {
            for (int c = 0; c <= kPoints; ++c)
                text += std::to_string(s * 1000 + t * 100 + r * 10 + c) + (c < kPoints ? "," : "");
            text += "\n";
        }
    }
    return text;
}

// Lines that qualify as nothing: comments up to the line limit, blank and
// short lines, and comments full of bytes that are no text.
std::string fillerBlock() {
    std::string block;
    block += ";" + std::string(kLineRoom - 2, 'c') + "\n";  // the longest line that is read whole
    block += "\n\n1234\n;\n";
    std::string garbage = ";";
    for (int b = 1; b < 256; ++b)
        if (b != '\n' && b != '\r' && b != 0x1A) garbage += static_cast<char>(b);
    block += garbage + garbage + "\n";
    return block;
}

// One line of megabytes: read in pieces of 4095 bytes, each of which begins
// with ';' and is therefore a comment of its own.
void writeHugeLine(std::ofstream& out, std::size_t pieces) {
    const std::string piece = ";" + std::string(kLineRoom - 1, 'x');
    for (std::size_t i = 0; i < pieces; ++i) out << piece;
    out << "\n";
}

void writeFiller(std::ofstream& out, std::size_t megabytes) {
    const std::string block = fillerBlock();
    const std::size_t blocks = megabytes * (std::size_t(1) << 20) / 2 / block.size();
    for (std::size_t i = 0; i < blocks; ++i) out << block;
    writeHugeLine(out, megabytes * (std::size_t(1) << 20) / 2 / kLineRoom);
}

std::string cleanFile() { return section(1) + section(2) + section(3); }

void writeBigFile(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int s = 1; s <= 3; ++s) {
        writeFiller(out, 10);
        out << section(s);
    }
    for (int s = 4; s <= 40; ++s) {  // sections that no board type reads
        writeFiller(out, 0);
        out << section(s);
    }
    writeFiller(out, 2);
}

long fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<long>(in.tellg());
}

// Peak resident size of this process in KiB. Resetting it, where the kernel
// allows, makes each measurement cover one read only.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
    return -1;
}

void resetPeakResident() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return;
    std::fputs("5", f);
    std::fclose(f);
}

struct DualSets {
    PULSE_PAIR_SET first;
    PULSE_PAIR_SET second;
};

class BigPulsePairFile : public ::testing::Test {
protected:
    void TearDown() override { CVelmarin::ReleaseInstance(); }

    // Reads path under the dual-set board into a fresh object; returns the peak.
    long readDual(const std::string& path, DualSets& sets) {
        CVelmarin::ReleaseInstance();
        CVelmarin* v = CVelmarin::Instance();
        v->setHardwareType(EDS_BOARD_DUAL_SET);
        resetPeakResident();
        EXPECT_TRUE(v->readPulsePairDataFile(path.c_str()));
        const long peak = peakResidentKiB();
        sets.first = CVelmarinAccess::pulsePairSet(*v, 0);
        sets.second = CVelmarinAccess::pulsePairSet(*v, 1);
        return peak;
    }
};

TEST_F(BigPulsePairFile, GivesTheCleanFilesSetsInMemoryThatDoesNotGrowWithTheFile) {
    const std::string dir = velmarin::test::makeTempDir("bigpulsepair");
    const std::string small = dir + "/small.csv", big = dir + "/big.csv";
    velmarin::test::writeFile(small, cleanFile());
    writeBigFile(big);
    ASSERT_GT(fileSize(big), 30L << 20);

    DualSets clean{}, buried{};
    const long smallPeak = readDual(small, clean);
    const long bigPeak = readDual(big, buried);

    // The dual-set board keeps section 2 in the first set and section 3 in the second.
    EXPECT_EQ(clean.first.numCrossOverPoints, kPoints);
    EXPECT_EQ(clean.first.numTables, kTables);
    EXPECT_EQ(clean.first.thresholds[1], 50000 + 2);
    EXPECT_EQ(clean.first.tables[1].values[3][2], 2123.0);  // column 3 of row 2
    EXPECT_EQ(clean.second.crossOverPtsKeV[0], 3.25);
    EXPECT_EQ(clean.second.tables[0].values[0][3], 3030.0);
    EXPECT_EQ(std::memcmp(&clean, &buried, sizeof clean), 0) << "the big file reads differently";

    RecordProperty("file_bytes", std::to_string(fileSize(big)));
    RecordProperty("peak_kib_small_file", std::to_string(smallPeak));
    RecordProperty("peak_kib_big_file", std::to_string(bigPeak));
    ASSERT_GT(smallPeak, 0) << "no peak resident size in /proc/self/status";
    EXPECT_LT(bigPeak - smallPeak, 2048) << "peak resident KiB: " << smallPeak << " for the small file, "
                                         << bigPeak << " for " << fileSize(big) << " bytes";
    std::remove(small.c_str());
    std::remove(big.c_str());
}

}  // namespace

// pulse_pair_fixture.h - an object whose library directory is a fresh
// temporary directory, and the small pulse-pair files the suites read.
#ifndef VELMARIN_TESTS_PULSE_PAIR_FIXTURE_H
#define VELMARIN_TESTS_PULSE_PAIR_FIXTURE_H

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>

#include "Velmarin.h"
#include "core/internals.h"
#include "platform/seam.h"
#include "test_support.h"

namespace velmarin::test {

// One section: two crossover points, two tables by descending threshold, and
// a ';' line where the second threshold line is looked for.
inline const char* const kExampleFile =
    "; pulse-pair tables\n"
    "; crossover points in keV\n"
    "Crossover points,2\n"
    "1.50,4.00\n"
    "Number of tables,2\n"
    "Threshold,50000\n"
    "0.95,0.90,0.85\n"
    "0.91,0.88,0.80\n"
    "0.86,0.81,0.75\n"
    ";\n"
    "Threshold,0\n"
    "1.00,0.99,0.98\n"
    "0.99,0.97,0.96\n"
    "0.98,0.96,0.94\n";

// Fills every place a file can reach with 7.0 (thresholds 7): nine crossover
// points and seven tables of ten rows of ten values. Read before a case, it
// makes visible which places the case's file leaves as they were.
inline std::string prefillFile() {
    std::string row;
    for (int c = 0; c < 10; ++c) row += c == 0 ? "7.000" : ",7.000";
    std::string text = "Points,9\n" + row + "\nTables,7\n";
    for (int t = 0; t < 7; ++t) {
        text += "Threshold,7\n";
        for (int r = 0; r < 10; ++r) text += row + "\n";
    }
    return text;
}

inline bool sameSet(const PULSE_PAIR_SET& a, const PULSE_PAIR_SET& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An object built from the real image whose library lies in dir(). No
// PulsePairTables.csv is there until a test places one.
class PulsePairTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = makeTempDir("pulsepair");
        seam::setImage(builtImage().data(), builtImage().size());
        seam::setModulePath((m_dir + "/velmarin.dll").c_str());
    }
    void TearDown() override {
        CVelmarin::ReleaseInstance();
        seam::setModulePath(nullptr);
        seam::setImage(nullptr, 0);
        std::filesystem::remove_all(m_dir);
    }

    CVelmarin& object() { return *CVelmarin::Instance(); }
    const PULSE_PAIR_SET& set(int i) { return CVelmarinAccess::pulsePairSet(object(), i); }
    const std::string& dir() const { return m_dir; }
    std::string shippedPath() const { return m_dir + "/PulsePairTables.csv"; }

    // Writes text as a file of its own and reads it with the current board type.
    bool read(const std::string& text) {
        const std::string path = m_dir + "/fixture.csv";
        writeFile(path, text);
        return object().readPulsePairDataFile(path.c_str());
    }
    void placeFileBesideLibrary(const std::string& text) { writeFile(shippedPath(), text); }
    void removeFileBesideLibrary() { std::filesystem::remove(shippedPath()); }

private:
    std::string m_dir;
};

// Switches the process to a decimal-comma locale for the life of the guard:
// the first of the German locale names that the C runtime knows (POSIX
// systems name it de_DE.UTF-8, the Windows runtime German_Germany.1252).
class DecimalCommaLocale {
public:
    DecimalCommaLocale() : m_saved(std::setlocale(LC_ALL, nullptr)) {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de-DE", "German_Germany.1252"})
            if (std::setlocale(LC_ALL, name) != nullptr) {
                m_active = true;
                break;
            }
    }
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
    bool active() const { return m_active; }

private:
    std::string m_saved;
    bool m_active = false;
};

}  // namespace velmarin::test

#endif

// host_load_dlopen_test.cpp - a copy of the built library in a directory of
// its own, loaded with dlopen as a host loads it: the path it forms from its
// own location, the constructor's read of the file beside it, and changes of
// board type that read that file again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Velmarin.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using velmarin::test::makeTempDir;
using velmarin::test::writeFile;

const char* const kThreeSections =
    "; section 1\nCrossover,2\n1.000,2.000\nTables,1\nThreshold,900\n0.110,0.120,0.130\n0.140,0.150,0.160\n"
    "0.170,0.180,0.190\n"
    "; section 2\nCrossover,1\n5.000\nTables,1\nThreshold,500\n0.510,0.520\n0.530,0.540\n"
    "; section 3\nCrossover,3\n0.500,1.500,2.500\nTables,0\n";

// The members a host calls, reached through their exported symbols. A member
// function is called as a function whose first argument is the object.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path) : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary() {
        if (m_handle == nullptr) return;
        if (auto release = symbol<void (*)()>("_ZN9CVelmarin15ReleaseInstanceEv")) release();
        dlclose(m_handle);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    template <typename F>
    F symbol(const char* name) const {
        return reinterpret_cast<F>(dlsym(m_handle, name));
    }

private:
    void* m_handle;
};

TEST(HostLoad, CopyOfTheLibraryReadsTheFileBesideIt) {
    const std::string dir = fs::canonical(makeTempDir("hostload")).string();
    fs::copy_file(VELMARIN_LIBRARY_FILE, dir + "/libvelmarin.so");
    writeFile(dir + "/PulsePairTables.csv", kThreeSections);
    {
        LoadedLibrary library(dir + "/libvelmarin.so");
        ASSERT_TRUE(library.loaded()) << dlerror();
        const auto instance = library.symbol<CVelmarin* (*)()>("_ZN9CVelmarin8InstanceEv");
        const auto filePath = library.symbol<void (*)(CVelmarin*, char*, unsigned int)>("_ZN9CVelmarin20getPulsePairFilePathEPcj");
        const auto setType = library.symbol<bool (*)(CVelmarin*, EDSBoardType)>("_ZN9CVelmarin15setHardwareTypeE12EDSBoardType");
        const auto points = library.symbol<int (*)(CVelmarin*, int)>("_ZN9CVelmarin21getNumCrossOverPointsEi");
        const auto pointsKeV = library.symbol<double* (*)(CVelmarin*, int)>("_ZN9CVelmarin21getArrCrossOverPtsKeVEi");
        const auto bestTable = library.symbol<PULSE_PAIR_TBL* (*)(CVelmarin*, double, int)>("_ZN9CVelmarin19getBestPulsePairTblEdi");
        ASSERT_TRUE(instance && filePath && setType && points && pointsKeV && bestTable);

        CVelmarin* v = instance();
        ASSERT_NE(v, nullptr);
        char path[260] = {};
        filePath(v, path, sizeof path);
        EXPECT_EQ(std::string(path), dir + "/PulsePairTables.csv");

        // Read at construction with board type 1: section 1, copied into the second set.
        EXPECT_EQ(points(v, 0), 2);
        EXPECT_EQ(points(v, 1), 2);
        EXPECT_EQ(pointsKeV(v, 1)[1], 2.0);
        const PULSE_PAIR_TBL* table = bestTable(v, 1000.0, 0);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->values[1][2], 0.18);

        EXPECT_TRUE(setType(v, EDS_BOARD_DUAL_SET));
        EXPECT_EQ(points(v, 0), 1);
        EXPECT_EQ(pointsKeV(v, 0)[0], 5.0);
        EXPECT_EQ(points(v, 1), 3);
        EXPECT_EQ(bestTable(v, 1000.0, 1), nullptr);  // section 3 has no tables

        fs::remove(dir + "/PulsePairTables.csv");
        EXPECT_FALSE(setType(v, EDS_BOARD_SINGLE_SET));
        EXPECT_EQ(points(v, 0), 1) << "a failed read keeps the sets";
    }
    fs::remove_all(dir);
}

// As on Windows, the library's path is the one the loader was given, links
// and all: the pulse-pair file is looked for beside the link, not beside the
// file the link leads to. (Resolving links would read another directory's
// file, or none.)
TEST(HostLoad, LibraryReachedThroughALinkReadsTheFileBesideTheLink) {
    const std::string dir = fs::canonical(makeTempDir("hostlink")).string();
    const struct {
        const char* why;
        std::string loadPath;  // the path given to dlopen
        std::string fileDir;   // where the host put the pulse-pair file
    } cases[] = {
        {"a symlinked directory", dir + "/linked-dir/libvelmarin.so", dir + "/linked-dir"},
        {"a symlink to the library file", dir + "/host/libvelmarin.so", dir + "/host"},
    };
    // Each case loads a copy of its own: the loader would hand out an already
    // loaded file again, whatever path leads to it.
    fs::create_directories(dir + "/real-dir");
    fs::copy_file(VELMARIN_LIBRARY_FILE, dir + "/real-dir/libvelmarin.so");
    fs::create_directory_symlink(dir + "/real-dir", dir + "/linked-dir");
    fs::create_directories(dir + "/host");
    fs::create_directories(dir + "/elsewhere");
    fs::copy_file(VELMARIN_LIBRARY_FILE, dir + "/elsewhere/libvelmarin.so");
    fs::create_symlink(dir + "/elsewhere/libvelmarin.so", dir + "/host/libvelmarin.so");
    for (const auto& c : cases) {
        writeFile(c.fileDir + "/PulsePairTables.csv", kThreeSections);
        LoadedLibrary library(c.loadPath);
        ASSERT_TRUE(library.loaded()) << c.why << ": " << dlerror();
        const auto instance = library.symbol<CVelmarin* (*)()>("_ZN9CVelmarin8InstanceEv");
        const auto filePath = library.symbol<void (*)(CVelmarin*, char*, unsigned int)>("_ZN9CVelmarin20getPulsePairFilePathEPcj");
        const auto points = library.symbol<int (*)(CVelmarin*, int)>("_ZN9CVelmarin21getNumCrossOverPointsEi");
        ASSERT_TRUE(instance && filePath && points) << c.why;
        CVelmarin* v = instance();
        ASSERT_NE(v, nullptr) << c.why;
        char path[260] = {};
        filePath(v, path, sizeof path);
        EXPECT_EQ(std::string(path), c.fileDir + "/PulsePairTables.csv") << c.why;
        EXPECT_EQ(points(v, 0), 2) << c.why << ": the file beside the link was read at construction";
    }
    fs::remove_all(dir);
}

}  // namespace

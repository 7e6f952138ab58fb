// path_seam_test.cpp - the pulse-pair file's path, formed from the path the
// library's module reports: Windows and POSIX forms, and the limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pulse_pair_fixture.h"

namespace {

using velmarin::test::PulsePairTest;
namespace seam = velmarin::seam;

using PulsePairFilePath = PulsePairTest;

// The path written for modulePath into a buffer of size bytes, checking that
// nothing lands behind the buffer.
std::string pathFor(CVelmarin& v, const std::string& modulePath, unsigned int size) {
    seam::setModulePath(modulePath.c_str());
    // Eight extra bytes lie behind the size the method is told. The '#' filler makes a stray write
    // visible and tells an untouched buffer from an empty string.
    std::vector<char> buffer(size + 8, '#');
    v.getPulsePairFilePath(buffer.data(), size);
    for (std::size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "written behind the buffer";
    // With size 0 not even a terminator may be written, so reading the buffer as a C string would
    // run past its end. The first byte is returned instead, and "#" means nothing was written.
    if (size == 0) return std::string(buffer.data(), 1);
    // Relies on the method ending its text with a zero byte whenever size is at least 1, also when
    // the path cannot be formed.
    return std::string(buffer.data());
}

// Both the library's path and the joined path must fit the buffer with their terminator. "/opt/v/"
// has 7 characters and the file name 19, so 27 bytes suffice and 26 do not. Directory, file name
// and extension may each have up to 255 characters. The extension's dot counts: "." with 254
// letters passes, with 255 it fails. A path that cannot be formed gives an empty string.
TEST_F(PulsePairFilePath, SplitAndJoin) {
    // The directory's length includes both slashes: 1 + 253 + 1 = 255, the longest accepted. The
    // next one is a single character longer.
    const std::string dir255 = "/" + std::string(253, 'd') + "/";
    const std::string dir256 = "/" + std::string(254, 'd') + "/";
    const struct {
        const char* why;
        std::string module;
        unsigned int size;
        std::string expected;
    } cases[] = {
        {"drive letter and backslashes", "C:\\Program Files\\Velmarin\\velmarin.dll", 260,
         "C:\\Program Files\\Velmarin\\PulsePairTables.csv"},
        {"drive letter and slashes", "C:/apps/velmarin.dll", 260, "C:/apps/PulsePairTables.csv"},
        {"the last separator of either kind ends the directory", "D:\\mixed/dir\\sub/velmarin.dll", 260,
         "D:\\mixed/dir\\sub/PulsePairTables.csv"},
        {"library in a drive's root", "D:\\velmarin.dll", 260, "D:\\PulsePairTables.csv"},
        {"network share keeps its two leading backslashes", "\\\\server\\share\\dir\\velmarin.dll", 260,
         "\\\\server\\share\\dir\\PulsePairTables.csv"},
        {"POSIX path with a versioned file name", "/opt/velmarin/lib/libvelmarin.so.1.0.0", 260,
         "/opt/velmarin/lib/PulsePairTables.csv"},
        {"a dot in the directory is no extension", "/usr/lib/x.y/libvelmarin", 260, "/usr/lib/x.y/PulsePairTables.csv"},
        {"':' elsewhere than second is no drive", "/mnt/c:/velmarin.dll", 260, "/mnt/c:/PulsePairTables.csv"},
        {"joined path fills the buffer exactly", "/opt/v/libvelmarin.so", 27, "/opt/v/PulsePairTables.csv"},
        {"joined path one byte too long for the buffer", "/opt/v/libvelmarin.so", 26, ""},
        {"buffer of one byte", "/opt/v/libvelmarin.so", 1, ""},
        {"library path that just fits the buffer", "/opt/v/libvelmarin_with_a_long_name.so", 39,
         "/opt/v/PulsePairTables.csv"},
        {"library path cut to the buffer: its directory is unknown",
         "/opt/a_directory_name_that_is_quite_long/libvelmarin.so", 30, ""},
        {"directory of 255 characters", dir255 + "velmarin.dll", 600, dir255 + "PulsePairTables.csv"},
        {"directory of 256 characters", dir256 + "velmarin.dll", 600, ""},
        {"the drive is not part of the directory", "C:" + dir255 + "velmarin.dll", 600,
         "C:" + dir255 + "PulsePairTables.csv"},
        {"file name of 255 characters", "/opt/" + std::string(255, 'n'), 600, "/opt/PulsePairTables.csv"},
        {"file name of 256 characters", "/opt/" + std::string(256, 'n') + ".dll", 600, ""},
        {"extension of 255 characters", "/opt/v." + std::string(254, 'e'), 600, "/opt/PulsePairTables.csv"},
        {"extension of 256 characters", "/opt/v." + std::string(255, 'e'), 600, ""},
        // No directory: a bare or drive-relative file name would resolve
        // against a current directory.
        {"no directory", "velmarin.dll", 260, ""},
        {"drive without directory", "C:velmarin.dll", 260, ""},
        {"no module path", "", 260, ""},
    };
    CVelmarin& v = object();
    // pathFor sets the module path and a fresh buffer each time, so one object can serve the whole
    // table.
    for (const auto& c : cases) EXPECT_EQ(pathFor(v, c.module, c.size), c.expected) << c.why;
}

TEST_F(PulsePairFilePath, NoRoomWritesNothing) {
    EXPECT_EQ(pathFor(object(), "/opt/v/libvelmarin.so", 0), "#");
    object().getPulsePairFilePath(nullptr, 260);  // must not crash
}

// With a file of that name in the current directory, a path that cannot be
// formed must still make the read fail rather than read that file.
TEST_F(PulsePairFilePath, UnformablePathNeverReadsFromTheCurrentDirectory) {
    // The file must be there and readable; otherwise the read would fail for want of a file,
    // whatever path was tried.
    placeFileBesideLibrary(velmarin::test::kExampleFile);
    // The current directory belongs to the whole process, so it is saved here and put back at the
    // end.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir());
    // Two ways to have no usable path: a directory above the 255-character limit, and a module
    // name without a directory.
    const std::string modules[] = {"/" + std::string(300, 'd') + "/velmarin.dll", "velmarin.dll"};
    for (const std::string& module : modules) {
        seam::setModulePath(module.c_str());
        // Changing the board type triggers the read. Had the bare file name been tried, the file
        // in the current directory would have opened and the result would be true.
        EXPECT_FALSE(object().setHardwareType(EDS_BOARD_DUAL_SET)) << module.substr(0, 20);
        EXPECT_EQ(object().getNumCrossOverPoints(0), 0);
    }
    // The checks in the loop are EXPECT, not ASSERT, so a failure there still reaches this line
    // and later tests do not run in the wrong directory.
    std::filesystem::current_path(saved);
}

}  // namespace

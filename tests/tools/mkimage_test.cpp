// mkimage_test.cpp - the image build tool: the layout it writes, the delivered
// image it reproduces, and the broken tables it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/image_format.h"
#include "csv_table.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace img = velmarin::image;
using velmarin::test::CsvTable;
using velmarin::test::doubleAt;
using velmarin::test::int32At;
using velmarin::test::readFile;
using velmarin::test::recordsInImage;

namespace {

const std::string kSource = VELMARIN_SOURCE_DIR;

struct ToolRun {
    int status;
    std::string errors;
};

ToolRun runTool(const std::string& dataDir, const std::string& out) {
    const std::string errFile = out + ".err";
    const std::string cmd = std::string("\"") + VELMARIN_MKIMAGE + "\" \"" + dataDir + "\" \"" + out + "\" 2>\"" + errFile + "\"";
    const int status = std::system(cmd.c_str());
    const auto err = readFile(errFile);
    return {status, std::string(err.begin(), err.end())};
}


// A fresh copy of the small tables of tests/fixtures/tables: the symbols,
// weights and edges of every element and a catalogue of a few lines.
std::string copyOfFixtureTables(const std::string& tag) {
    const std::string dir = velmarin::test::makeTempDir(tag);
    for (const auto& entry : fs::directory_iterator(kSource + "/tests/fixtures/tables"))
        fs::copy_file(entry.path(), dir + "/" + entry.path().filename().string());
    return dir;
}

TEST(MkImage, EmptyCatalogueGivesTheFixedPartOnly) {
    const std::string dir = copyOfFixtureTables("mkimage");
    const auto lines = readFile(dir + "/lines.csv");
    const std::string text(lines.begin(), lines.end());
    velmarin::test::writeFile(dir + "/lines.csv", text.substr(0, text.find('\n') + 1));  // the header only
    const std::string out = dir + "/empty.img";
    const ToolRun run = runTool(dir, out);
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto image = readFile(out);
    ASSERT_EQ(image.size(), img::kFixedBytes);
    for (int z = 1; z <= img::kElements; ++z) {
        EXPECT_EQ(int32At(image, img::lineStartOffset(z)), 0);
        EXPECT_EQ(int32At(image, img::lineCountOffset(z)), 0);
    }
    // Section 8 follows the index directly: iron's K-alpha of the fixture.
    constexpr std::size_t ironPrincipal = 25 * img::kPrincipalPerElement * 8, ironEdges = 25 * img::kEdgesPerElement * 8;
    EXPECT_EQ(doubleAt(image, img::kLinesOffset + ironPrincipal), 6.4);
    EXPECT_EQ(doubleAt(image, img::kLinesOffset + img::kPrincipalBytes + ironEdges), 7.112);
    // Hydrogen's symbol field: "H", a blank, three zeros.
    const unsigned char hydrogen[5] = {0x48, 0x20, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&image[img::kSymbolsOffset], hydrogen, 5), 0);
    // "Ge-Ka ESC" fills its ten bytes up to a single zero.
    EXPECT_EQ(std::memcmp(&image[img::kCodeGeKaEscape * img::kNameWidth], "Ge-Ka ESC\0", 10), 0);
}

// No image is committed: every build makes its own from the tables, and the
// tool gives the same bytes each time it runs on them.
TEST(MkImage, TheBuildsImageIsTheToolsOutputForTheTables) {
    const std::string out = velmarin::test::makeTempDir("mkimage") + "/velmarin.img";
    const ToolRun run = runTool(kSource + "/data", out);
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto built = readFile(out);
    ASSERT_FALSE(built.empty());
    EXPECT_TRUE(built == readFile(VELMARIN_IMAGE_FILE)) << "the build's image is not what the tool writes now";
}

TEST(MkImage, DeliveredImageLayout) {
    const auto image = readFile(VELMARIN_IMAGE_FILE);
    const CsvTable lines("lines.csv");
    const std::int32_t n = recordsInImage(image);
    ASSERT_EQ(n, static_cast<std::int32_t>(lines.rows().size()));
    ASSERT_EQ(image.size(), img::imageSize(static_cast<std::size_t>(n)));
    // Every record at the layout's field offsets, as lines.csv gives it:
    // letters and names zero-filled, the two filler bytes 0xCD.
    std::size_t at = img::kLinesOffset;
    for (const auto& row : lines.rows()) {
        const std::string name = lines.text(row, "name");
        std::vector<unsigned char> want(img::kRecordSize, 0);
        velmarin::test::putInt32(want, img::kRecordEnergyOffset, lines.integer(row, "energy_eV"));
        velmarin::test::putInt32(want, img::kRecordIntensityOffset, lines.integer(row, "intensity"));
        want[img::kRecordShellLetterOffset] = static_cast<unsigned char>(name[0]);
        if (name.size() > 1) want[img::kRecordLineLetterOffset] = static_cast<unsigned char>(name[1]);
        want[img::kRecordFillerOffset] = want[img::kRecordFillerOffset + 1] = img::kFillerByte;
        velmarin::test::putInt32(want, img::kRecordSubLineOffset, lines.integer(row, "subline"));
        std::memcpy(&want[img::kRecordNameOffset], name.data(), name.size());
        velmarin::test::putInt32(want, img::kRecordLineCodeOffset, lines.integer(row, "code"));
        EXPECT_EQ(std::memcmp(&image[at], want.data(), want.size()), 0) << lines.where(row.lineNumber);
        at += img::kRecordSize;
    }
}

// Each broken table is refused with the file, the line and the fault, and no
// image is left behind.
TEST(MkImage, RefusesBrokenTables) {
    const struct {
        const char* file;
        const char* find;     // text of the row to change (empty: append)
        const char* replace;  // its replacement (empty: delete the row)
        const char* message;  // expected in the error
    } cases[] = {
        {"lines.csv", "", "99,Es,Lb2,95,790,30,2,x", "lines.csv:19: line code 95 names no line"},
        {"lines.csv", "26,Fe,Ln,19,628,70,0,fixture", "26,Fe,Lb2,19,628,70,0,fixture", "name 'Lb2' does not match code 19"},
        {"lines.csv", "", "99,Es,Ll,20,13500,250,0,x", "code 20 occurs twice in element 99"},
        {"lines.csv", "", "99,Es,La,2,13000,10,0,x\n99,Es,La1,102,13100,10,1,x", "holds both family code 2 and its first member 102"},
        {"lines.csv", "", "3,Li,Kb,1,60,10,0,x", "grouped by element in order of Z"},
        {"lines.csv", "", "99,Cf,Lb2,11,790,30,2,x", "symbol 'Cf' is not that of Z = 99"},
        {"lines.csv", "", "100,Xx,Lb2,11,790,30,2,x", "Z = 100 is outside 1..99"},
        {"lines.csv", "", "99,Es,Lb2,11,-5,30,2,x", "energy must be positive"},
        {"lines.csv", "", "99,Es,Lb2,11,7x0,30,2,x", "'7x0' is not an integer"},
        {"lines.csv", "", "99,Es,Lb2,11,790,30", "expected 8 fields, found 6"},
        {"line_names.csv", "173,SmG`", "173,SmG`xxxxxxx", "must have 1 to 9 characters"},
        {"line_names.csv", "173,SmG`", "173,Ka", "name 'Ka' given to two codes"},
        {"line_names.csv", "173,SmG`", "", "expected 164 names"},
        {"line_names.csv", "", "95,Xx", "code 95 cannot carry a name"},
        {"elements.csv", "99,Es,,fixture", "", "expected 99 elements, found 98"},
        {"elements.csv", "97,Bk,,fixture", "97,Bk,247,fixture", "elements above Z = 96 carry no atomic weight"},
        {"elements.csv", "26,Fe,54.6,fixture", "26,Fe,abc,fixture", "'abc' is not a non-negative number"},
        {"edges.csv", "26,Fe,7.112,0.846", "26,Fe,7.112,8.846", "edges.csv:27: edges must not increase from K to M5 (Z = 26)"},
        // A blank line is skipped but still counted: the fault names the row's own line.
        {"edges.csv", "26,Fe,7.112,0.846", "\n26,Fe,7.112,8.846", "edges.csv:28: edges must not increase from K to M5 (Z = 26)"},
        {"principal_lines.csv", "26,Fe,", "27,Fe,", "expected Z = 26"},
    };
    for (const auto& c : cases) {
        const std::string dir = copyOfFixtureTables("broken");
        const std::string path = dir + "/" + c.file;
        const auto bytes = readFile(path);
        std::string text(bytes.begin(), bytes.end());
        if (*c.find == '\0') {
            text += std::string(c.replace) + "\n";
        } else {
            const auto at = text.find(c.find);
            ASSERT_NE(at, std::string::npos) << c.find;
            const auto eol = text.find('\n', at);
            text.replace(at, eol - at + 1, *c.replace ? std::string(c.replace) + text.substr(at + std::strlen(c.find), eol - at - std::strlen(c.find)) + "\n" : "");
        }
        velmarin::test::writeFile(path, text);
        const ToolRun run = runTool(dir, dir + "/out.img");
        EXPECT_NE(run.status, 0) << c.message;
        EXPECT_NE(run.errors.find(c.file), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << run.errors;
        EXPECT_FALSE(fs::exists(dir + "/out.img")) << c.message;
    }
}

}  // namespace

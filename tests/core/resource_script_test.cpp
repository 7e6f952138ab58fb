// resource_script_test.cpp - the Windows resource script that embeds the image
// names the resource the library looks for: type, identifier and language of
// the image layout header.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "core/image_format.h"

namespace {

namespace img = velmarin::image;

TEST(ResourceScript, NamesTheResourceOfTheImageLayout) {
    std::ifstream in(std::string(VELMARIN_SOURCE_DIR) + "/data/velmarin.rc.in");
    ASSERT_TRUE(in) << "data/velmarin.rc.in cannot be read";
    const std::regex language(R"(^LANGUAGE\s+(0x[0-9A-Fa-f]+|\d+)\s*,\s*(0x[0-9A-Fa-f]+|\d+)\s*$)");
    const std::regex resource(R"(^(\d+)\s+([A-Za-z_]+)\s+"@VELMARIN_IMAGE_FILE@"\s*$)");
    int languageId = -1, resources = 0;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, language)) {
            // A language identifier is the primary language in bits 0..9, the sublanguage above.
            languageId = std::stoi(m[1], nullptr, 0) | std::stoi(m[2], nullptr, 0) << 10;
        } else if (std::regex_match(line, m, resource)) {
            ++resources;
            EXPECT_EQ(std::stoi(m[1]), img::kResourceId);
            EXPECT_EQ(m[2].str(), img::kResourceType);
        }
    }
    EXPECT_EQ(resources, 1) << "the script embeds the image once";
    EXPECT_EQ(languageId, img::kResourceLanguage);
}

}  // namespace

// generated_files_test.cpp - committed generated sources are what their
// generators write today.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

// Runs the generator into a fresh temporary directory and compares the bytes with the committed
// table, so a script change that alters the output fails here until the table is regenerated.
TEST(GeneratedFiles, ShellPowerTableIsCurrent) {
    const std::string src = VELMARIN_SOURCE_DIR;
    const std::string out = velmarin::test::makeTempDir("gen") + "/shell_powers.inc";
    const std::string cmd = "python3 \"" + src + "/tools/gen_shell_powers.py\" \"" + out + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(velmarin::test::readFile(out) == velmarin::test::readFile(src + "/src/lines/shell_powers.inc"));
}

}  // namespace

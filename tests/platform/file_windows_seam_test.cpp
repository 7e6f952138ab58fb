// file_windows_seam_test.cpp - opening the pulse-pair file on Windows: its
// bytes as stored, shared with readers, refused to writers. Windows only: on
// POSIX systems the file has no share modes to test.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace {

using velmarin::platform::openSharedRead;

class OpenSharedRead : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = velmarin::test::makeTempDir("share") + "\\PulsePairTables.csv";
        velmarin::test::writeFile(path_, kContent);
    }
    static HANDLE openWith(const std::string& path, DWORD access, DWORD share) {
        return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // CR LF, a Ctrl-Z and bytes behind it: text mode would change all of them.
    const std::string kContent = std::string("N,2\r\n1.5,2.5\r\n\x1a tail\r\n", 22);
    std::string path_;
};

TEST_F(OpenSharedRead, UnopenablePathsGiveNoStream) {
    const std::string missing = velmarin::test::makeTempDir("share") + "\\PulsePairTables.csv";
    for (const char* path : {static_cast<const char*>(nullptr), "", missing.c_str()}) {
        std::FILE* f = openSharedRead(path);
        EXPECT_EQ(f, nullptr) << (path ? path : "(null)");
        if (f) std::fclose(f);
    }
}

TEST_F(OpenSharedRead, ReadsTheBytesAsStored) {
    std::FILE* f = openSharedRead(path_.c_str());
    ASSERT_NE(f, nullptr);
    std::string read;
    for (int c; (c = std::fgetc(f)) != EOF;) read.push_back(static_cast<char>(c));
    std::fclose(f);
    EXPECT_EQ(read, kContent);
}

TEST_F(OpenSharedRead, SharesWithReadersAndRefusesWritersWhileOpen) {
    std::FILE* f = openSharedRead(path_.c_str());
    ASSERT_NE(f, nullptr);

    HANDLE reader = openWith(path_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "a second reader is let in";
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

    HANDLE writer = openWith(path_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a writer is refused";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

    std::fclose(f);  // closing the stream releases the handle: writers are let in again
    writer = openWith(path_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

TEST_F(OpenSharedRead, FileHeldOpenForWritingIsNotOpened) {
    HANDLE writer = openWith(path_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::FILE* f = openSharedRead(path_.c_str());
    EXPECT_EQ(f, nullptr);
    if (f) std::fclose(f);
    CloseHandle(writer);

    f = openSharedRead(path_.c_str());
    EXPECT_NE(f, nullptr) << "once the writer is gone the file opens";
    if (f) std::fclose(f);
}

}  // namespace


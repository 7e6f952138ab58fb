// file_posix.cpp - opening the pulse-pair file on POSIX systems, which have
// no share modes: other readers and writers are not refused.
#include <sys/stat.h>

#include <cstdio>

#include "platform/platform.h"

namespace velmarin::platform {

// Only a regular file opens: a directory of that name is "cannot be opened",
// as it is on Windows, not an empty file.
std::FILE* openSharedRead(const char* path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

}  // namespace velmarin::platform

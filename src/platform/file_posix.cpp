// file_posix.cpp - opening the pulse-pair file on POSIX systems, which have
// no share modes: other readers and writers are not refused.
#include <cstdio>

#include "platform/platform.h"

namespace velmarin::platform {

std::FILE* openSharedRead(const char* path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    return std::fopen(path, "rb");
}

}  // namespace velmarin::platform

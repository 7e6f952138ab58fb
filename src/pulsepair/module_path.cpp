// module_path.cpp - splitting and joining library paths.
#include "pulsepair/module_path.h"

#include <cstring>

namespace velmarin::pulsepair {

namespace {

// With its terminating zero, a directory of this length exactly fills PathLocation::directory.
constexpr std::size_t kLongestPart = 255;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool splitLocation(const char* path, PathLocation& location) {
    location.drive[0] = '\0';
    location.directory[0] = '\0';
    const char* rest = path;
    // "C:\app\velmarin.dll" gives the drive "C:" and leaves rest at "\app\velmarin.dll"; the
    // first-character test keeps an empty path from being read past its zero.
    if (path[0] != '\0' && path[1] == ':') rest = path + 2;

    const char* name = rest;  // behind the last separator
    for (const char* p = rest; *p != '\0'; ++p)
        if (isSeparator(*p)) name = p + 1;
    // Searched from name on, so a dot in a directory name is not taken for the extension's.
    const char* dot = std::strrchr(name, '.');
    const std::size_t nameLength = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    const std::size_t extensionLength = dot != nullptr ? std::strlen(dot) : 0;
    const std::size_t directoryLength = static_cast<std::size_t>(name - rest);
    // Must precede the copies, which have no bound of their own; on failure both parts stay empty.
    if (directoryLength > kLongestPart || nameLength > kLongestPart || extensionLength > kLongestPart) return false;

    const std::size_t driveLength = static_cast<std::size_t>(rest - path);
    std::memcpy(location.drive, path, driveLength);
    location.drive[driveLength] = '\0';
    std::memcpy(location.directory, rest, directoryLength);
    location.directory[directoryLength] = '\0';
    return true;
}

// The directory comes from splitLocation and so already ends in its separator.
bool joinLocation(const PathLocation& location, const char* fileName, char* buffer, unsigned int size) {
    const std::size_t driveLength = std::strlen(location.drive);
    const std::size_t directoryLength = std::strlen(location.directory);
    const std::size_t nameLength = std::strlen(fileName);
    // "C:", "\app\" and "PulsePairTables.csv" need 2 + 5 + 19 + 1 = 27 bytes. buffer may be the
    // one the path was split from, since location holds copies.
    if (driveLength + directoryLength + nameLength + 1 > size) return false;
    std::memcpy(buffer, location.drive, driveLength);
    std::memcpy(buffer + driveLength, location.directory, directoryLength);
    // The extra byte is fileName's terminating zero, which ends the joined path.
    std::memcpy(buffer + driveLength + directoryLength, fileName, nameLength + 1);
    return true;
}

}  // namespace velmarin::pulsepair

// module_path.h - a file's path in the library's own directory, formed from
// the library's path by splitting off its drive and directory and joining.
#ifndef VELMARIN_PULSEPAIR_MODULE_PATH_H
#define VELMARIN_PULSEPAIR_MODULE_PATH_H

namespace velmarin::pulsepair {

// The parts of a path that locate its directory. Either separator, '\\' or
// '/', ends a directory on every platform, so Windows paths (drive letters,
// "\\\\server\\share\\...") and POSIX paths split the same way.
struct PathLocation {
    char drive[3];        // "C:" when the path's second character is ':', else empty
    char directory[256];  // up to and including the last separator, at most 255 characters
};

// Splits path into its drive and directory. False when a part of the path
// (directory, file name or extension, each at most 255 characters) is longer
// than its room.
bool splitLocation(const char* path, PathLocation& location);

// Writes drive, directory and fileName into buffer of size bytes. False, with
// nothing written, when the joined path and its terminating zero do not fit.
bool joinLocation(const PathLocation& location, const char* fileName, char* buffer, unsigned int size);

}  // namespace velmarin::pulsepair

#endif

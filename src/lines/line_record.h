// line_record.h - small rules about line names and codes shared by line
// selection and catalogue editing.
#ifndef VELMARIN_LINE_RECORD_H
#define VELMARIN_LINE_RECORD_H

#include <cstddef>

#include "core/image_format.h"
#include "core/text.h"

namespace velmarin::lines {

constexpr int kLastCode = image::kLastLineCode;          // codes 0..89 and 100..173 name lines; 90..99 alias 100..109
constexpr int kOutputRecords = image::kOutputRecords;    // records in the host's arrays for getLines and getPeakIDLines

// Shell index of a line name: its first character, taken as signed, minus
// 'K' (0 K, 1 L, 2 M, 3 N, 4 O; other letters fall outside 0..4).
inline int shellOf(const char* name) { return static_cast<signed char>(name[0]) - 'K'; }

// Name of a line code within 0..kLastCode from the two name tables, by the
// rule of getLineName: 90..99 have no entry and read the second table's first.
inline const char* nameOfCode(const char (*names)[10], const char (*namesExt)[10], int code) {
    if (code < image::kNames) return names[code];
    if (code < image::kFirstExtCode) return namesExt[code - image::kNames];
    return namesExt[code - image::kFirstExtCode];
}

// Slot of a code in getPeakIDLines' table: its own, but the first members
// 100..106 share the slots of their families 0..6.
inline int peakSlotOf(int code) { return code < image::kFirstExtCode ? code : code - image::kFirstExtCode; }

using velmarin::boundedLength;

}  // namespace velmarin::lines

#endif

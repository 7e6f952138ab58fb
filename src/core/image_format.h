// image_format.h - layout of the reference-data image, shared by the tool that
// writes it (tools/mkimage.cpp) and the constructor that reads it.
//
// Little-endian, no header, no padding: nine sections back to back. Only the
// line catalogue (section 7) has a variable length, N records of 44 bytes,
// where N = start(99) + count(99) is read from sections 5 and 6.
//
// Beside the layout, this header names the facts about the tables that the
// reader, the image tool, the tests, the fuzzers and the tools share: the Z
// range of each table and query, the line-code ranges and the size of the
// host's output arrays. The facts a host needs too come from VelmarinFacts.h
// and are pinned here to the image. Standard headers and velmarin's public
// headers only.
#ifndef VELMARIN_IMAGE_FORMAT_H
#define VELMARIN_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "Velmarin.h"
#include "VelmarinFacts.h"

namespace velmarin::image {

// Z ranges (all start at Z = 1).
constexpr int kElements = facts::kElements;                      // symbols and catalogue index: Z = 1..99
constexpr int kTabulatedElements = facts::kTabulatedElements;    // weights, principal lines, edges: Z = 1..96
constexpr int kSelectableElements = facts::kSelectableElements;  // edges, shell energies and line selection: Z = 1..95

// Line codes. 0..89 name entries of the first name table, 100..173 entries
// of the second; 90..99 have no entry of their own and read the second
// table's first entries.
constexpr int kNames = 90;             // codes 0..89
constexpr int kNamesExt = 74;          // codes 100..173
constexpr int kFirstExtCode = 100;     // code of the second table's first entry
constexpr int kLastLineCode = kFirstExtCode + kNamesExt - 1;  // 173
static_assert(kLastLineCode == facts::kLastLineCode, "the last line code");
constexpr int kFamilyCodes = 7;        // codes 0..6 name families whose first members are 100..106
constexpr int kCodeSiEscape = facts::kCodeSiEscape;      // detector artefacts: the silicon escape peak,
constexpr int kCodeGeKaEscape = facts::kCodeGeKaEscape;  //   the germanium escape peaks of K-alpha and K-beta,
constexpr int kCodeGeKbEscape = facts::kCodeGeKbEscape;
constexpr int kCodeSum = facts::kCodeSum;                //   and the sum peak
constexpr int kFirstArtefactCode = kCodeSiEscape;
constexpr int kLastArtefactCode = kCodeSum;
constexpr int kFirstSatelliteCode = 107;  // satellite lines: 107..173
constexpr int kLastSatelliteCode = kLastLineCode;

// Records in the host's arrays for getLines and getPeakIDLines: one slot per
// code 0..85, the codes below the artefacts.
constexpr int kOutputRecords = facts::kOutputRecords;  // 86
static_assert(kOutputRecords == kFirstArtefactCode, "one output slot per code below the artefacts");
static_assert(kNames == kLastArtefactCode + 1, "the artefacts end the first name table");

static_assert(kLastLineCode == 173 && kOutputRecords == 86, "line-code ranges");

constexpr int kNameWidth = 10;
constexpr int kSymbolWidth = 5;
constexpr int kRecordSize = 44;

// Field offsets of one catalogue record (LINE_RECORD) in the image.
constexpr std::size_t kRecordEnergyOffset = 0;       // int32, eV
constexpr std::size_t kRecordIntensityOffset = 4;    // int32
constexpr std::size_t kRecordShellLetterOffset = 8;  // char[5]
constexpr std::size_t kRecordLineLetterOffset = 13;  // char[5]
constexpr std::size_t kRecordFillerOffset = 18;      // char[2]
constexpr std::size_t kRecordSubLineOffset = 20;     // int32
constexpr std::size_t kRecordNameOffset = 24;        // char[16]
constexpr std::size_t kRecordLineCodeOffset = 40;    // int32
constexpr std::size_t kRecordLetterWidth = 5;
constexpr std::size_t kRecordFillerWidth = 2;
constexpr std::size_t kRecordNameWidth = 16;

static_assert(sizeof(LINE_RECORD) == kRecordSize, "LINE_RECORD size");
static_assert(offsetof(LINE_RECORD, energy) == kRecordEnergyOffset &&
                  offsetof(LINE_RECORD, intensity) == kRecordIntensityOffset &&
                  offsetof(LINE_RECORD, shellLetter) == kRecordShellLetterOffset &&
                  offsetof(LINE_RECORD, lineLetter) == kRecordLineLetterOffset &&
                  offsetof(LINE_RECORD, filler) == kRecordFillerOffset &&
                  offsetof(LINE_RECORD, subLineNo) == kRecordSubLineOffset &&
                  offsetof(LINE_RECORD, name) == kRecordNameOffset &&
                  offsetof(LINE_RECORD, lineCode) == kRecordLineCodeOffset,
              "LINE_RECORD field offsets");
static_assert(sizeof(LINE_RECORD::shellLetter) == kRecordLetterWidth &&
                  sizeof(LINE_RECORD::lineLetter) == kRecordLetterWidth &&
                  sizeof(LINE_RECORD::filler) == kRecordFillerWidth &&
                  sizeof(LINE_RECORD::name) == kRecordNameWidth,
              "LINE_RECORD field widths");
constexpr int kPrincipalPerElement = facts::kPrincipalPerElement;  // K-alpha, L-alpha, M-alpha
constexpr int kEdgesPerElement = facts::kEdgesPerElement;  // K, L1, L2, L3, M1, M2, M3, M4, M5
constexpr unsigned char kFillerByte = 0xCD;

constexpr std::size_t kLineNamesOffset = 0;
constexpr std::size_t kLineNamesExtOffset = kLineNamesOffset + kNames * kNameWidth;              // 900
constexpr std::size_t kAtomicWeightsOffset = kLineNamesExtOffset + kNamesExt * kNameWidth;       // 1640
constexpr std::size_t kSymbolsOffset = kAtomicWeightsOffset + kTabulatedElements * 8;            // 2408
constexpr std::size_t kLineStartOffset = kSymbolsOffset + kElements * kSymbolWidth;              // 2903
constexpr std::size_t kLineCountOffset = kLineStartOffset + kElements * 4;                       // 3299
constexpr std::size_t kLinesOffset = kLineCountOffset + kElements * 4;                           // 3695
constexpr std::size_t kPrincipalBytes = kTabulatedElements * kPrincipalPerElement * 8;           // 2304
constexpr std::size_t kEdgeBytes = kTabulatedElements * kEdgesPerElement * 8;                    // 6912
constexpr std::size_t kFixedBytes = kLinesOffset + kPrincipalBytes + kEdgeBytes;                 // 12911

static_assert(kLinesOffset == 3695 && kFixedBytes == 12911, "image section offsets");

// Offsets of element z's start and count in the catalogue index (sections 5, 6).
constexpr std::size_t lineStartOffset(int z) { return kLineStartOffset + 4 * static_cast<std::size_t>(z - 1); }
constexpr std::size_t lineCountOffset(int z) { return kLineCountOffset + 4 * static_cast<std::size_t>(z - 1); }

// Offset of the principal-line section for a catalogue of n records.
constexpr std::size_t principalOffset(std::size_t n) { return kLinesOffset + kRecordSize * n; }
constexpr std::size_t edgeOffset(std::size_t n) { return principalOffset(n) + kPrincipalBytes; }
constexpr std::size_t imageSize(std::size_t n) { return kFixedBytes + kRecordSize * n; }

// The resource that carries the image.
constexpr const char* kResourceType = "VELMARIN";
constexpr int kResourceId = 101;
constexpr int kResourceLanguage = 1033;

}  // namespace velmarin::image

#endif

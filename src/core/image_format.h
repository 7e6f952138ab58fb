// image_format.h - layout of the reference-data image, shared by the tool that
// writes it (tools/mkimage.cpp) and the constructor that reads it.
//
// Little-endian, no header, no padding: nine sections back to back. Only the
// line catalogue (section 7) has a variable length, N records of 44 bytes,
// where N = start(99) + count(99) is read from sections 5 and 6.
#ifndef VELMARIN_IMAGE_FORMAT_H
#define VELMARIN_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace velmarin::image {

constexpr int kElements = 99;          // symbols and catalogue index: Z = 1..99
constexpr int kTabulatedElements = 96; // weights, principal lines, edges: Z = 1..96
constexpr int kNameWidth = 10;
constexpr int kNames = 90;             // codes 0..89
constexpr int kNamesExt = 74;          // codes 100..173
constexpr int kSymbolWidth = 5;
constexpr int kRecordSize = 44;
constexpr int kPrincipalPerElement = 3; // K-alpha, L-alpha, M-alpha
constexpr int kEdgesPerElement = 9;     // K, L1, L2, L3, M1, M2, M3, M4, M5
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

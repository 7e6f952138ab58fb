// line_reader.h - the pulse-pair file a line at a time, with the same line
// rules on every platform.
#ifndef VELMARIN_PULSEPAIR_LINE_READER_H
#define VELMARIN_PULSEPAIR_LINE_READER_H

#include <cstddef>
#include <cstdio>

namespace velmarin::pulsepair {

// Reads a file opened in binary mode as a text-mode reader sees it: CR LF
// reads as one LF, a byte 0x1A ends the file, and a line holds at most 4095
// bytes (a longer one reads as several, all but the last without a line feed).
// The line is kept zero-terminated; a zero byte inside it ends its text.
class LineReader {
public:
    static constexpr std::size_t kBufferSize = 4096;  // 4095 bytes and the terminating zero

    // Takes over the stream's buffering: the reader fills a block of its own.
    explicit LineReader(std::FILE* file);

    // Reads the next line as read. False, with an empty line, at the end of the file.
    bool next();
    // Reads lines until one qualifies. False at the end of the file.
    bool nextQualifying();
    // At least 6 bytes, its line feed included, and not a ';' comment.
    bool qualifies() const;
    const char* text() const { return m_line; }

private:
    int nextByte();
    int fileByte();

    std::FILE* m_file;
    bool m_ended = false;
    // The file is read a block at a time; a byte-wise read of the stream
    // costs a library call per byte.
    std::size_t m_blockUsed = 0;
    std::size_t m_blockNext = 0;
    char m_block[kBufferSize];
    char m_line[kBufferSize] = {};
};

}  // namespace velmarin::pulsepair

#endif

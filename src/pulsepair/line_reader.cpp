// line_reader.cpp - lines as read from the pulse-pair file.
#include "pulsepair/line_reader.h"

#include <cstring>

namespace velmarin::pulsepair {

namespace {
constexpr int kEndOfFileMark = 0x1A;  // Ctrl-Z ends a text file as read
constexpr std::size_t kShortestQualifying = 6;
}  // namespace

// Unbuffered, the stream reads each block straight into the reader's own
// (and allocates no buffer of its own).
LineReader::LineReader(std::FILE* file) : m_file(file) { std::setvbuf(m_file, nullptr, _IONBF, 0); }

// The next byte of the file as stored, or EOF.
int LineReader::fileByte() {
    if (m_blockNext == m_blockUsed) {
        m_blockUsed = std::fread(m_block, 1, sizeof m_block, m_file);
        m_blockNext = 0;
        if (m_blockUsed == 0) return EOF;
    }
    return static_cast<unsigned char>(m_block[m_blockNext++]);
}

// One byte of the file as text: CR LF becomes LF, Ctrl-Z and the real end of
// the file both give EOF, and stay at EOF afterwards.
int LineReader::nextByte() {
    if (m_ended) return EOF;
    int c = fileByte();
    if (c == '\r') {
        const int following = fileByte();
        if (following == '\n')
            c = '\n';
        else if (following != EOF)
            --m_blockNext;  // the byte is still in the block: read it again next
    }
    if (c == EOF || c == kEndOfFileMark) {
        m_ended = true;
        return EOF;
    }
    return c;
}

bool LineReader::next() {
    std::size_t length = 0;
    while (length < kBufferSize - 1) {
        const int c = nextByte();
        if (c == EOF) break;
        m_line[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    m_line[length] = '\0';
    return length > 0;
}

bool LineReader::nextQualifying() {
    while (next()) {
        if (qualifies()) return true;
    }
    return false;
}

bool LineReader::qualifies() const { return m_line[0] != ';' && std::strlen(m_line) >= kShortestQualifying; }

}  // namespace velmarin::pulsepair

// text.h - reading text fields that may lack their terminator.
#ifndef VELMARIN_TEXT_H
#define VELMARIN_TEXT_H

#include <cstddef>

namespace velmarin {

// Length of a zero-terminated text, reading at most limit characters of it:
// limit when the text is that long or longer. Ask for one more than the
// longest length wanted to tell "too long" from "just fits".
inline std::size_t boundedLength(const char* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return n;
}

}  // namespace velmarin

#endif

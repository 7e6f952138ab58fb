// fields.cpp - labelled integer lines and value lines of the pulse-pair file.
#include "pulsepair/fields.h"

#include <cstring>

#include "pulsepair/numbers.h"

namespace velmarin::pulsepair {

std::int32_t labelledInteger(const char* line) {
    const char* comma = std::strchr(line, ',');
    return comma == nullptr ? 0 : decimalToInt32(comma + 1);
}

// Each field's value is stored before its end is looked for, so a ';' right
// behind a comma still gives a 0.0 for that empty field, and a comma right
// before the line feed gives the 0.0 of converting the line feed.
int readValueLine(const char* line, int wanted, double* values) {
    if (wanted > kMostValuesPerLine) wanted = kMostValuesPerLine;
    int stored = 0;
    const char* p = line;
    while (stored < wanted) {
        values[stored++] = decimalToDouble(p);
        for (;;) {  // on to the byte behind the next comma
            if (*p == ';' || *p == '\0') return stored;
            if (*p++ == ',') break;
        }
        if (*p == '\0') return stored;
    }
    return stored;
}

}  // namespace velmarin::pulsepair

// numbers.h - decimal text to numbers, the same in every locale.
#ifndef VELMARIN_PULSEPAIR_NUMBERS_H
#define VELMARIN_PULSEPAIR_NUMBERS_H

#include <cstdint>

namespace velmarin::pulsepair {

// The double at the start of text: leading white space, an optional sign,
// digits with an optional '.' and fraction, an optional exponent after 'e',
// 'E', 'd' or 'D'. The decimal point is '.' whatever the process locale.
// Text that does not begin with such a number (inf, nan and hexadecimal
// forms included) gives 0.0; a number too large gives an infinity of its
// sign, one too small a zero of its sign. text is zero-terminated and no
// longer than a line of the file.
double decimalToDouble(const char* text);

// The integer at the start of text, read as the standard decimal conversion
// reads it: leading white space, an optional sign, decimal digits, stopping at
// the first other character. No digits give 0; numbers beyond the 32-bit
// range give the nearest 32-bit limit.
std::int32_t decimalToInt32(const char* text);

}  // namespace velmarin::pulsepair

#endif

// numbers.cpp - locale-independent decimal conversion for the pulse-pair file.
#include "pulsepair/numbers.h"

#include <charconv>
#include <cstring>
#if defined(VELMARIN_FROM_CHARS_FAST_FLOAT)
// The Microsoft-ABI build uses libc++'s headers alone, and libc++ 14 has no
// std::from_chars for double; fast_float is the same correctly rounded
// conversion (libstdc++'s is built on it). It reports no range error but gives
// the infinity or zero that the range-error branch below gives.
#include <fast_float/fast_float.h>
#endif
#include <limits>
#include <system_error>

namespace velmarin::pulsepair {

namespace {

// White space as the C locale has it; never the process locale's.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isExponentLetter(char c) { return c == 'e' || c == 'E' || c == 'd' || c == 'D'; }

const char* skipSpace(const char* p) {
    while (isSpace(*p)) ++p;
    return p;
}

const char* skipDigits(const char* p) {
    while (isDigit(*p)) ++p;
    return p;
}

// Where a decimal number's parts lie in the text.
struct DecimalText {
    bool negative = false;
    const char* mantissa = nullptr;     // first digit or '.'
    const char* mantissaEnd = nullptr;  // behind the fraction
    const char* exponent = nullptr;     // sign or first digit behind the exponent letter; null without one
    const char* end = nullptr;          // behind the whole number
};

// False when the text does not begin with a number.
bool scanDecimal(const char* p, DecimalText& out) {
    p = skipSpace(p);
    if (*p == '+' || *p == '-') out.negative = *p++ == '-';
    out.mantissa = p;
    const char* integerEnd = skipDigits(p);
    const char* fractionEnd = *integerEnd == '.' ? skipDigits(integerEnd + 1) : integerEnd;
    const bool hasDigits = integerEnd > p || fractionEnd > integerEnd + 1;
    if (!hasDigits) return false;
    out.mantissaEnd = out.end = fractionEnd;
    if (isExponentLetter(*fractionEnd)) {
        const char* e = fractionEnd + 1;
        const char* digits = (*e == '+' || *e == '-') ? e + 1 : e;
        if (isDigit(*digits)) {  // an exponent letter without digits is not part of the number
            out.exponent = e;
            out.end = skipDigits(digits);
        }
    }
    return true;
}

// Value of an exponent's optional sign and digits, held within ±10^6.
long long exponentValue(const char* e) {
    const bool negative = *e == '-';
    if (*e == '+' || *e == '-') ++e;
    long long value = 0;
    for (; isDigit(*e); ++e)
        if (value < 1000000) value = value * 10 + (*e - '0');
    return negative ? -value : value;
}

// Decimal exponent x of the number's leading non-zero digit (d.ddd × 10^x).
// Only its sign is used, to tell an overflow from an underflow.
long long leadingMagnitude(const DecimalText& t) {
    const char* point = t.mantissa;
    while (point < t.mantissaEnd && *point != '.') ++point;
    const char* first = t.mantissa;
    while (first < t.mantissaEnd && (*first == '0' || *first == '.')) ++first;
    if (first == t.mantissaEnd) return 0;  // zero is never out of range
    const long long x = first < point ? point - first - 1 : -(first - point);
    return t.exponent != nullptr ? x + exponentValue(t.exponent) : x;
}

double fromDecimalText(const DecimalText& t) {
    // std::from_chars takes no '+' and only 'e' as the exponent letter: hand
    // it the number with its '-' and an 'e', built in a buffer of a line's size.
    char buffer[4096];
    std::size_t n = 0;
    const std::size_t length = static_cast<std::size_t>(t.end - t.mantissa);
    if (length + 1 > sizeof buffer) return 0.0;  // longer than any line of the file
    if (t.negative) buffer[n++] = '-';
    std::memcpy(buffer + n, t.mantissa, length);
    if (t.exponent != nullptr) buffer[n + static_cast<std::size_t>(t.mantissaEnd - t.mantissa)] = 'e';
    n += length;

    double value = 0.0;
#if defined(VELMARIN_FROM_CHARS_FAST_FLOAT)
    const fast_float::from_chars_result r =
        fast_float::from_chars(buffer, buffer + n, value, fast_float::chars_format::general);
#else
    const std::from_chars_result r = std::from_chars(buffer, buffer + n, value, std::chars_format::general);
#endif
    if (r.ec == std::errc::result_out_of_range) {
        const double magnitude =
            leadingMagnitude(t) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return t.negative ? -magnitude : magnitude;
    }
    return r.ec == std::errc() ? value : 0.0;
}

}  // namespace

double decimalToDouble(const char* text) {
    DecimalText t;
    if (!scanDecimal(text, t)) return 0.0;
    return fromDecimalText(t);
}

std::int32_t decimalToInt32(const char* text) {
    constexpr long long kMax = std::numeric_limits<std::int32_t>::max();
    constexpr long long kMin = std::numeric_limits<std::int32_t>::min();
    const char* p = skipSpace(text);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; isDigit(*p); ++p)
        if (value <= kMax) value = value * 10 + (*p - '0');  // once past the limit it only clamps
    if (negative) value = -value;
    if (value > kMax) return static_cast<std::int32_t>(kMax);
    if (value < kMin) return static_cast<std::int32_t>(kMin);
    return static_cast<std::int32_t>(value);
}

}  // namespace velmarin::pulsepair

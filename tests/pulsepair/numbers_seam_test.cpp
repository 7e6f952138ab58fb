// numbers_seam_test.cpp - decimal conversion of the pulse-pair file's fields,
// in the C locale and in a decimal-comma locale.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "pulse_pair_fixture.h"
#include "pulsepair/numbers.h"

namespace {

using velmarin::pulsepair::decimalToDouble;
using velmarin::pulsepair::decimalToInt32;
using velmarin::test::DecimalCommaLocale;

// A number too large for a double is expected as infinity with the number's sign, not as the
// largest double.
const double kInf = std::numeric_limits<double>::infinity();

// A field's text and the exact double expected. The text is a std::string because some fields are
// built at run time.
struct DoubleCase {
    std::string text;
    double value;
    const char* why;
};

// 1e400 written out in digits, above the largest double of about 1.8e308. Both long strings must
// be defined before the table below, which copies them during initialization in order of
// definition.
const std::string kLongInteger = "1" + std::string(400, '0');
// This is 1e-401, too small for a double on its own. With "e402" behind it the value is 10, so the
// digits must not be turned into zero before the exponent is applied.
const std::string kLongFraction = "0." + std::string(400, '0') + "1";

// The cases mark where the conversion departs from strtod, which would accept inf, nan and
// hexadecimal, would stop at a 'd' exponent, and would read "1,5" as 1.5 under a decimal-comma
// locale.
const DoubleCase kDoubleCases[] = {
    {"1.5", 1.5, "plain"},
    {" \t\v\f\r\n-2.25", -2.25, "leading white space"},
    {"+4.5", 4.5, "explicit plus"},
    {"1.", 1.0, "point without fraction"},
    {".5", 0.5, "fraction without integer part"},
    {"1,5", 1.0, "a comma ends the number"},
    {"1.5keV", 1.5, "text behind the number"},
    {"1.5e3", 1500.0, "exponent"},
    {"1.5E-3", 0.0015, "negative exponent"},
    {"1.5d3", 1500.0, "'d' exponent"},
    {"-1.5D+2", -150.0, "'D' exponent with sign"},
    {"1.5e", 1.5, "exponent letter without digits is not read"},
    {"1.5d+", 1.5, "exponent sign without digits is not read"},
    {"", 0.0, "empty"},
    {".", 0.0, "point alone"},
    {"-", 0.0, "sign alone"},
    {"- 1", 0.0, "blank between sign and digits"},
    {"\n", 0.0, "line feed alone"},
    {"inf", 0.0, "inf is no number here"},
    {"-INFINITY", 0.0, "nor is infinity"},
    {"nan", 0.0, "nor nan"},
    {"0x1A", 0.0, "hexadecimal: only the 0 is read"},
    {"0x1p3", 0.0, "hexadecimal float"},
    {"1e400", kInf, "too large"},
    {"-1e400", -kInf, "too large, negative"},
    {kLongInteger, kInf, "too large without exponent"},
    {"1e99999999999999999999", kInf, "exponent beyond every integer type"},
    {"1e-400", 0.0, "too small"},
    {kLongFraction, 0.0, "too small without exponent"},
    {kLongFraction + "e402", 10.0, "many zeros and a large exponent"},
    {"0e999999", 0.0, "zero with a huge exponent"},
    {"4.9406564584124654e-324", 4.9406564584124654e-324, "smallest subnormal"},
    {"1.7976931348623157e308", 1.7976931348623157e308, "largest double"},
    {"0.1", 0.1, "correctly rounded"},
    {"123456789012345678901234567890", 1.2345678901234568e29, "more digits than a double holds"},
};

// Kept apart from the tests so that the same table runs with and without the decimal-comma locale.
void expectDoubleCases() {
    for (const DoubleCase& c : kDoubleCases) {
        const double got = decimalToDouble(c.text.c_str());
        // The comparison is exact, so results must be correctly rounded. The message shows at most
        // 40 characters because some fields have over 400.
        EXPECT_EQ(got, c.value) << c.why << ": \"" << c.text.substr(0, 40) << "\"";
        // Checked separately since 0.0 and -0.0 compare equal. A field without a number, such as
        // "-" or "-INFINITY", must give a positive zero.
        EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.why;
    }
    // Here digits were read, so the sign is kept even though the value vanishes.
    EXPECT_TRUE(std::signbit(decimalToDouble("-1e-400"))) << "too small, negative: a negative zero";
    EXPECT_TRUE(std::signbit(decimalToDouble("-0"))) << "negative zero";
}

struct IntCase {
    const char* text;
    int value;
    const char* why;
};

// Values out of range are held at the nearest limit and do not wrap: 2147483648 gives INT_MAX,
// where wrapping to 32 bits would give INT_MIN.
const IntCase kIntCases[] = {
    {"42", 42, "plain"},
    {" \t-17", -17, "leading white space and sign"},
    {"+8", 8, "explicit plus"},
    {"12abc", 12, "stops at the first other character"},
    {"1.9", 1, "no rounding"},
    {"0x10", 0, "decimal digits only"},
    {"abc", 0, "no digits"},
    {"", 0, "empty"},
    {"- 5", 0, "blank between sign and digits"},
    {"2147483647", INT_MAX, "largest"},
    {"2147483648", INT_MAX, "one above"},
    {"-2147483648", INT_MIN, "smallest"},
    {"-2147483649", INT_MIN, "one below"},
    {"99999999999999999999999", INT_MAX, "beyond every integer type"},
    {"-99999999999999999999999", INT_MIN, "beyond every integer type, negative"},
};

void expectIntCases() {
    for (const IntCase& c : kIntCases) EXPECT_EQ(decimalToInt32(c.text), c.value) << c.why << ": \"" << c.text << "\"";
}

TEST(DecimalToDouble, Fields) { expectDoubleCases(); }

TEST(DecimalToInt32, Fields) { expectIntCases(); }

TEST(DecimalConversion, DecimalCommaLocaleGivesTheSameValues) {
    DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no German locale is installed (tools/setup.sh generates de_DE.UTF-8)";
    // Guards against a test that passes without testing: under a decimal point this would be 1.0.
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5) << "the locale in effect should use a decimal comma";
    expectDoubleCases();
    expectIntCases();
}

}  // namespace

// math.h - Wine's C runtime math.h, completed with the long double functions
// that Visual C++'s math.h provides inline (long double is double in the
// Microsoft ABI) and that libc++'s <cmath> names. Searched after libc++'s
// headers, so libc++'s math.h includes this one, which includes Wine's.
#ifndef VELMARIN_MSVC_MATH_H
#define VELMARIN_MSVC_MATH_H

#include_next <math.h>

#if defined(__cplusplus)
// Declared by Visual C++'s math.h and exported by the Universal C Runtime,
// missing from Wine's header.
extern "C" {
// The wrappers below call erfc and fma by these names, so these declarations have to come before
// them.
_ACRTIMP double __cdecl erfc(double);
_ACRTIMP float __cdecl erfcf(float);
_ACRTIMP double __cdecl fma(double, double, double);
_ACRTIMP float __cdecl fmaf(float, float, float);
// The second parameter is long double even in the double and float versions; in this ABI it is
// passed as a double.
_ACRTIMP double __cdecl nexttoward(double, long double);
_ACRTIMP float __cdecl nexttowardf(float, long double);
}

extern "C++" {
// Pastes an l onto the name: acos yields acosl(x), which returns acos of x as a double. The cast
// picks the double function, not a long double overload that could lead back here, and loses no
// precision because both types have the same format.
#define VELMARIN_LONG_DOUBLE_1(name) \
    inline long double name##l(long double x) { return name(static_cast<double>(x)); }
#define VELMARIN_LONG_DOUBLE_2(name) \
    inline long double name##l(long double x, long double y) { return name(static_cast<double>(x), static_cast<double>(y)); }
// For functions whose result is an integer: ilogb yields int ilogbl(long double).
#define VELMARIN_LONG_DOUBLE_TO(result, name) \
    inline result name##l(long double x) { return name(static_cast<double>(x)); }
// An entry expands to a whole function definition, so it takes no semicolon, and its double
// function must already be declared.
VELMARIN_LONG_DOUBLE_1(acos)
VELMARIN_LONG_DOUBLE_1(asin)
VELMARIN_LONG_DOUBLE_1(atan)
VELMARIN_LONG_DOUBLE_1(ceil)
VELMARIN_LONG_DOUBLE_1(cos)
VELMARIN_LONG_DOUBLE_1(cosh)
VELMARIN_LONG_DOUBLE_1(exp)
VELMARIN_LONG_DOUBLE_1(fabs)
VELMARIN_LONG_DOUBLE_1(floor)
VELMARIN_LONG_DOUBLE_1(log)
VELMARIN_LONG_DOUBLE_1(log10)
VELMARIN_LONG_DOUBLE_1(sin)
VELMARIN_LONG_DOUBLE_1(sinh)
VELMARIN_LONG_DOUBLE_1(sqrt)
VELMARIN_LONG_DOUBLE_1(tan)
VELMARIN_LONG_DOUBLE_1(tanh)
VELMARIN_LONG_DOUBLE_1(acosh)
VELMARIN_LONG_DOUBLE_1(asinh)
VELMARIN_LONG_DOUBLE_1(atanh)
VELMARIN_LONG_DOUBLE_1(cbrt)
VELMARIN_LONG_DOUBLE_1(erf)
VELMARIN_LONG_DOUBLE_1(erfc)
VELMARIN_LONG_DOUBLE_1(exp2)
VELMARIN_LONG_DOUBLE_1(expm1)
VELMARIN_LONG_DOUBLE_1(lgamma)
VELMARIN_LONG_DOUBLE_1(log1p)
VELMARIN_LONG_DOUBLE_1(log2)
VELMARIN_LONG_DOUBLE_1(logb)
VELMARIN_LONG_DOUBLE_1(nearbyint)
VELMARIN_LONG_DOUBLE_1(rint)
VELMARIN_LONG_DOUBLE_1(round)
VELMARIN_LONG_DOUBLE_1(tgamma)
VELMARIN_LONG_DOUBLE_1(trunc)
VELMARIN_LONG_DOUBLE_2(atan2)
VELMARIN_LONG_DOUBLE_2(fmod)
VELMARIN_LONG_DOUBLE_2(pow)
VELMARIN_LONG_DOUBLE_2(copysign)
VELMARIN_LONG_DOUBLE_2(fdim)
VELMARIN_LONG_DOUBLE_2(fmax)
VELMARIN_LONG_DOUBLE_2(fmin)
VELMARIN_LONG_DOUBLE_2(hypot)
VELMARIN_LONG_DOUBLE_2(nextafter)
VELMARIN_LONG_DOUBLE_2(remainder)
VELMARIN_LONG_DOUBLE_TO(int, ilogb)
VELMARIN_LONG_DOUBLE_TO(long, lrint)
VELMARIN_LONG_DOUBLE_TO(long, lround)
VELMARIN_LONG_DOUBLE_TO(long long, llrint)
VELMARIN_LONG_DOUBLE_TO(long long, llround)
#undef VELMARIN_LONG_DOUBLE_1
#undef VELMARIN_LONG_DOUBLE_2
#undef VELMARIN_LONG_DOUBLE_TO
inline long double fmal(long double x, long double y, long double z) {
    // Calls fma because it rounds once; x * y + z written out could round twice.
    return fma(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
}
// With both arguments in double format, nextafter gives the same step: from 1.0 towards 2.0 it
// returns 1 + 2^-52.
inline long double nexttowardl(long double x, long double y) { return nextafter(static_cast<double>(x), static_cast<double>(y)); }
// Splits x into a fraction and a power of two: 8.0 returns 0.5 and stores 4.
inline long double frexpl(long double x, int* exponent) { return frexp(static_cast<double>(x), exponent); }
inline long double ldexpl(long double x, int exponent) { return ldexp(static_cast<double>(x), exponent); }
inline long double scalbnl(long double x, int exponent) { return scalbn(static_cast<double>(x), exponent); }
// Differs from scalbnl only in the exponent's type; long is 32 bits here, so the range is the
// same.
inline long double scalblnl(long double x, long exponent) { return scalbln(static_cast<double>(x), exponent); }
inline long double remquol(long double x, long double y, int* quotient) {
    // The quotient is rounded to nearest, ties to even: 7 and 2 give 3.5, so 4 is stored and -1
    // returned.
    return remquo(static_cast<double>(x), static_cast<double>(y), quotient);
}
inline long double modfl(long double x, long double* integral) {
    // modf needs a double pointer, and long double* is a distinct type despite the equal format,
    // hence the local. For -3.25 it receives -3 and the function returns -0.25.
    double part = 0.0;
    const double fraction = modf(static_cast<double>(x), &part);
    *integral = part;
    return fraction;
}
}
#endif

#endif

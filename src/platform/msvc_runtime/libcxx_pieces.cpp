// libcxx_pieces.cpp - the compiled parts of libc++ that the Microsoft-ABI test
// programs reach (there is no libc++ library for this target; its headers
// serve for the rest). velmarin.dll needs none of them.
#include <stdio.h>

#include <string>

_LIBCPP_BEGIN_NAMESPACE_STD

string to_string(int value) {
    char digits[16];
    const int length = snprintf(digits, sizeof digits, "%d", value);
    return string(digits, static_cast<size_t>(length));
}

_LIBCPP_END_NAMESPACE_STD

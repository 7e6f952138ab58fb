// elements.h - element arguments: a symbol in any case or an atomic number.
#ifndef VELMARIN_APP_ELEMENTS_H
#define VELMARIN_APP_ELEMENTS_H

#include <string>
#include <vector>

class CVelmarin;

namespace velmarin_app {

// Atomic number of TEXT ("Fe", "fe", "26"); throws UsageError for anything
// that names no element of the tables (Z = 1..99).
int resolveElement(const CVelmarin& v, const std::string& text);
std::vector<int> resolveElements(const CVelmarin& v, const std::vector<std::string>& texts);

// The element's symbol without the blank that one-letter symbols carry.
std::string symbolOf(const CVelmarin& v, int z);

// "K", "L", "M", "N", "O" for shells 0..4.
std::string shellLetter(int shell);

}  // namespace velmarin_app

#endif

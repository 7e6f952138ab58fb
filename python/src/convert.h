// convert.h - Python arguments to the library's: elements, energies, line
// names and families, each refused with a ValueError that says why, in the
// words of the velmarin tool.
#ifndef VELMARIN_PYTHON_CONVERT_H
#define VELMARIN_PYTHON_CONVERT_H

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

class CVelmarin;

namespace velmarin_python {

// An int argument: anything with __index__ (numpy integers too) but bool.
struct IntArgument {
    bool fitsLong = false;  // false when the value lies beyond a long
    long value = 0;
    std::string text;       // as Python prints it
};
std::optional<IntArgument> intArgument(const pybind11::handle& h);

// The one object, created on first use.
CVelmarin& library();

// Atomic number of a symbol in any case ("Fe", "fe"), a string of digits or
// an int (anything with __index__, numpy integers included). ValueError for
// what names no element, TypeError for other types.
int resolveElement(const pybind11::handle& element);

// The element's symbol without the blank that one-letter symbols carry.
std::string symbolOf(int z);

// "K", "L", "M", "N", "O" for shells 0..4.
std::string shellLetter(int shell);

// An energy in keV (or a beam in kV) as the whole eV the library's queries
// take, rounded as the tool rounds. ValueError naming PARAMETER for NaN, an
// infinity, a negative value or one beyond the library's int range.
int energyEv(double kev, const char* parameter);
// The same without rounding, for the analysis's double energies.
double energyEvExact(double kev, const char* parameter);

// A beam energy in kV as Python gives it (None: absent): a real number,
// not a bool; TypeError naming PARAMETER otherwise. No range is checked.
std::optional<double> beamKvFrom(const pybind11::handle& kv, const char* parameter);
// A beam energy in kV (None: none) as eV, checked against the analysis's
// limits. TypeError for a bool or what is not a real number, ValueError
// naming PARAMETER outside the limits.
std::optional<double> beamEvFrom(const pybind11::handle& kv, const char* parameter);

// "6.398" for 6398 eV: keV with three decimals, as the tool prints them.
std::string formatKeV(double ev);

// Line family 0 K, 1 L, 2 M from "K", "l", ... ValueError for anything else.
int familyIndex(const std::string& family);

// The string, refused with ValueError MESSAGE when it holds a null character,
// which the library would take as its end.
std::string withoutNull(const std::string& text, const std::string& message);
// TEXT for a message: a null character shows as \x00 (an exception's
// message ends at the first one).
std::string printable(const std::string& text);

}  // namespace velmarin_python

#endif

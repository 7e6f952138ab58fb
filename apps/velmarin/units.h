// units.h - energies on the command line: parsing with unit suffixes, and
// formatting of results (a value the library marks as missing prints "none").
#ifndef VELMARIN_APP_UNITS_H
#define VELMARIN_APP_UNITS_H

#include <stdexcept>
#include <string>

namespace velmarin_app {

// Bad input from the user: main prints the message on one line and exits with 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What an energy argument stands for; decides the accepted suffixes.
//   LineEnergy: "6.4keV", "6398eV"; a bare number is keV.
//   Beam:       "20kV", "20keV", "20000V", "20000eV"; a bare number is kV.
// The beam energy of an electron in keV equals its accelerating voltage in kV.
enum class EnergyKind { LineEnergy, Beam };

// Parses TEXT into eV. Suffixes are matched without regard to case, a blank
// between number and unit is allowed. Throws UsageError naming OPTION when the
// text is no finite non-negative number, has an unknown unit, or exceeds the
// library's int range of eV.
double parseEnergyEv(const std::string& text, EnergyKind kind, const std::string& option);

// The same, rounded to the whole eV that the library's queries take.
int parseEnergyEvInt(const std::string& text, EnergyKind kind, const std::string& option);

// "6.398" for 6398 eV: keV with three decimals, exact for whole eV.
std::string formatKeV(double ev);
// "20 kV" or "7.5 kV": a beam energy for headings.
std::string formatBeam(double ev);
// A keV value from the library, "none" when it is not positive (the library's
// 0.0 and -1.0 sentinels, and the negative N and O values of shells that cannot
// be excited).
std::string formatKeVOrNone(double keV);

}  // namespace velmarin_app

#endif

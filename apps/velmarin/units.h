// units.h - energies on the command line, parsed with unit suffixes.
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

// What is wrong with TEXT as an energy, or an empty string when nothing is:
// no finite non-negative number, an unknown unit, or beyond the library's
// int range of eV. Suffixes are matched without regard to case, and a blank
// between number and unit is allowed.
std::string energyProblem(const std::string& text, EnergyKind kind);

// Parses TEXT into eV. Throws UsageError "OPTION: <problem>" for a bad value.
double parseEnergyEv(const std::string& text, EnergyKind kind, const std::string& option);

// The same, rounded to the whole eV that the library's queries take.
int parseEnergyEvInt(const std::string& text, EnergyKind kind, const std::string& option);

}  // namespace velmarin_app

#endif

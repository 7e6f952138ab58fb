// checks.h - CLI11 validators for the tool's option values: a bad value is
// refused while the command line is read, with one line in the tool's words
// ("--top: '-1' is not a count; ..."), and the command exits with status 2.
#ifndef VELMARIN_APP_CHECKS_H
#define VELMARIN_APP_CHECKS_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "units.h"

namespace velmarin_app {

// An energy with the units of KIND (units.h).
CLI::Validator energyValue(EnergyKind kind);

// A whole number from 0 to INT_MAX; WHAT0 says what 0 means ("all").
CLI::Validator countValue(const std::string& what0);

// A finite number (no nan, no inf, nothing beyond the range of a double).
CLI::Validator finiteNumber();

// One of CHOICES, in any letter case; WHAT names the kind ("a detector").
CLI::Validator oneOf(std::vector<std::string> choices, const std::string& what);

// A file name that is not empty.
CLI::Validator fileName();

// For flags: no value after '=' but the ones that switch it on or off.
CLI::Validator flagValue();

// CHOICES as "K, L or M".
std::string choiceList(const std::vector<std::string>& choices);

}  // namespace velmarin_app

#endif

// commands.h - the subcommands of the velmarin tool. Each adds itself to the
// application with its options and runs from CLI11's callback after parsing.
#ifndef VELMARIN_APP_COMMANDS_H
#define VELMARIN_APP_COMMANDS_H

#include <string>

namespace CLI {
class App;
}

namespace velmarin_app {

class Json;

void addInfoCommand(CLI::App& app);
void addLinesCommand(CLI::App& app);
void addPeakIdCommand(CLI::App& app);
void addLineCommand(CLI::App& app);
void addFormulaCommand(CLI::App& app);
void addPulsePairCommand(CLI::App& app);
void addMarkersCommand(CLI::App& app);

// Adds the --json flag that every subcommand has.
void addJsonFlag(CLI::App& sub, bool& json);

// Writes the result: the JSON document, or the text.
void emit(bool json, const Json& document, const std::string& text);

// What an energy argument's help says about units.
extern const char* const kEnergyHelp;
extern const char* const kBeamHelp;

}  // namespace velmarin_app

#endif

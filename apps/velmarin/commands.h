// commands.h - the subcommands of the velmarin tool. Each adds itself to the
// application with its options and runs from CLI11's callback after parsing.
#ifndef VELMARIN_APP_COMMANDS_H
#define VELMARIN_APP_COMMANDS_H

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace CLI {
class App;
}
namespace velmarin::analysis {
struct QuantStandard;
}

namespace velmarin_app {

// The --json documents: members keep the order in which they were added, so
// the output reads like the text.
using Json = nlohmann::ordered_json;

void addInfoCommand(CLI::App& app);
void addLinesCommand(CLI::App& app);
void addPeakIdCommand(CLI::App& app);
void addLineCommand(CLI::App& app);
void addFormulaCommand(CLI::App& app);
void addPulsePairCommand(CLI::App& app);
void addMarkersCommand(CLI::App& app);
void addIdentifyCommand(CLI::App& app);
void addPlotCommand(CLI::App& app);
void addQuantCommand(CLI::App& app);
void addMapCommand(CLI::App& app);

// A --standard argument, FILE or FILE=COMPOSITION, read as quant reads it
// (for map's amounts too). Throws UsageError.
velmarin::analysis::QuantStandard readStandardArgument(const std::string& argument);

// Adds the --json flag that every subcommand has.
void addJsonFlag(CLI::App& sub, bool& json);

// Writes the result: the JSON document, or the text.
void emit(bool json, const Json& document, const std::string& text);

// The JSON text of DOCUMENT: two-space indented, ASCII only, a byte that is
// not valid UTF-8 replaced rather than failing the output; no final newline.
std::string jsonText(const Json& document);

// What an energy argument's help says about units.
extern const char* const kEnergyHelp;
extern const char* const kBeamHelp;

}  // namespace velmarin_app

#endif

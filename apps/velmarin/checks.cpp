// checks.cpp - validators of option values, with the tool's own messages.
#include "checks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>

namespace velmarin_app {
namespace {

// Works on its own copy, so callers can still quote the text as typed. The cast to unsigned char
// is needed because tolower is undefined for negative char values.
std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The whole of TEXT read as a number of type T, or false.
template <typename T>
bool readsAll(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    // from_chars skips no leading blanks and takes no plus sign, so " 5" and "+5" fail. Comparing
    // stop with end refuses trailing text such as "12x".
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && stop == end && !text.empty();
}

}  // namespace

// The separator depends on the position: for K, L, M it is nothing, then ", ", then " or ". A
// single choice stands alone, and an empty list gives an empty string.
std::string choiceList(const std::vector<std::string>& choices) {
    std::string s;
    for (std::size_t i = 0; i < choices.size(); ++i)
        s += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
    return s;
}

CLI::Validator energyValue(EnergyKind kind) {
    // CLI11 takes an empty result as acceptance and other text as the error message; the
    // validators below rely on this too.
    return CLI::Validator([kind](std::string& text) { return energyProblem(text, kind); },
                          "");
}

CLI::Validator countValue(const std::string& what0) {
    return CLI::Validator(
        [what0](std::string& text) {
            long long n = 0;
            // "-1" parses as a long long and is then refused by the range test, so an accepted
            // value fits an int.
            if (readsAll(text, n) && n >= 0 && n <= INT_MAX) return std::string();
            return "'" + text + "' is not a count; expected a whole number, 0 (" + what0 + ") or more";
        },
        "");
}

CLI::Validator finiteNumber() {
    return CLI::Validator(
        [](std::string& text) {
            double x = 0.0;
            // from_chars accepts "inf" and "nan", hence the isfinite test; "1e999" already fails
            // in readsAll as out of range.
            if (readsAll(text, x) && std::isfinite(x)) return std::string();
            return "'" + text + "' is not a finite number";
        },
        "");
}

CLI::Validator oneOf(std::vector<std::string> choices, const std::string& what) {
    const std::string list = choiceList(choices);
    // Captures copies because the validator outlives this call and its parameters.
    return CLI::Validator(
        [choices, what, list](std::string& text) {
            // Only the comparison ignores case; text is not rewritten, so whoever reads the option
            // must also accept any case.
            const bool known = std::any_of(choices.begin(), choices.end(),
                                           [&](const std::string& c) { return lowered(c) == lowered(text); });
            return known ? std::string() : "'" + text + "' is not " + what + "; expected " + list;
        },
        "");
}

CLI::Validator fileName() {
    return CLI::Validator(
        [](std::string& text) { return text.empty() ? std::string("the file name is empty") : std::string(); }, "");
}

CLI::Validator flagValue() {
    return CLI::Validator(
        [](std::string& text) {
            static const char* const kAccepted[] = {"true", "false", "yes", "no", "on", "off", "1", "0"};
            const std::string t = lowered(text);
            for (const char* a : kAccepted)
                if (t == a) return std::string();
            return "is a switch: give it no value (or true or false), not '" + text + "'";
        },
        "");
}

}  // namespace velmarin_app

// cmd_quant.cpp - "velmarin quant UNKNOWN --standard FILE[=COMPOSITION] ...":
// the composition of a measured spectrum in mass fractions, against measured
// standards or standardless.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "Velmarin.h"
#include "checks.h"
#include "commands.h"
#include "elements.h"
#include "text_table.h"
#include "units.h"
#include "velmarin/quant.h"

namespace velmarin_app {
namespace {

namespace va = velmarin::analysis;

// Registers the quant subcommand and carries it out. addQuantCommand binds the command-line
// options to the fields of one shared QuantOptions, and the callback hands that to runQuant after
// parsing. runQuant rejects contradictory options, translates the rest into the library's own
// options, reads the unknown and then the standards, calls va::quantify and gives the result to
// quantJson and quantText, of which emit prints one. Strings left empty and numbers left negative
// mean that the user gave nothing, so the library's default stays. The library's spectrum and
// analysis errors leave here as UsageError, which main reports on one line.
struct QuantOptions {
    std::string file;
    std::vector<std::string> standards;  // FILE or FILE=COMPOSITION
    std::vector<std::string> elements, exclude;
    std::string oxygen = "measured";
    std::string beam, resolution, detector, coating;
    double currentSigma = -1.0;  // < 0: not given
    double deadLayer = -1.0;
    bool standardless = false;
    bool noContinuumFluorescence = false;
    bool json = false;
};

// main catches UsageError but not the library's SpectrumError, so the error changes type here and
// keeps its text.
va::Spectrum readFile(const std::string& path) {
    try {
        return va::readSpectrumFile(path);
    } catch (const va::SpectrumError& e) {
        throw UsageError(e.what());
    }
}

// "std_Fe.msa" or "std_Fe.msa=Fe" / "a.msa=Al:0.5293,O:0.4707": the file
// name ends at the last '=' that is followed by a composition (file names
// may hold '=' themselves, compositions do not).
va::QuantStandard readStandard(const std::string& argument) {
    va::QuantStandard s;
    const std::size_t eq = argument.rfind('=');
    std::string path = argument, composition;
    // An '=' at the very end has nothing after it to parse, so the whole argument stays the path.
    // "std/a.msa=Al2O3" splits into "std/a.msa" and "Al2O3", and the standard's name becomes
    // "a.msa".
    if (eq != std::string::npos && eq + 1 < argument.size()) {
        path = argument.substr(0, eq);
        composition = argument.substr(eq + 1);
    }
    s.name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    s.spectrum = readFile(path);
    try {
        if (!composition.empty()) s.composition = va::parseComposition(composition);
    } catch (const va::AnalysisError& e) {
        throw UsageError("--standard " + argument + ": " + e.what());
    }
    // A composition on the command line wins; the file's own is consulted only when the argument
    // yielded none.
    if (s.composition.empty() && s.spectrum.composition) {
        // The field exists but no elements came out of it, so the message quotes its text instead
        // of saying, as the next check does, that there is none.
        if (s.spectrum.composition->elements.empty())
            throw UsageError("--standard " + path + ": its ##D2STDCMP \"" + s.spectrum.composition->text +
                             "\" is not a composition; give one as FILE=COMPOSITION");
        s.composition = s.spectrum.composition->elements;
    }
    // Past this check the returned composition is never empty.
    if (s.composition.empty())
        throw UsageError("--standard " + path +
                         ": no composition (the file has no ##D2STDCMP); give it as FILE=COMPOSITION, e.g. " + path +
                         "=Al2O3 or " + path + "=Al:0.5293,O:0.4707");
    return s;
}

// "C:10nm", "Au:5", "C:0" (uncoated): the element and its thickness in nm.
std::pair<std::string, double> coatingOf(const CVelmarin& v, const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw UsageError("--coating: '" + text + "' is not ELEMENT:THICKNESS, e.g. C:10nm");
    const int z = resolveElement(v, text.substr(0, colon));
    std::string thickness = text.substr(colon + 1);
    // The unit is cut off only when something precedes it: "10nm" becomes "10", while a bare "nm"
    // stays and fails the number check below.
    if (thickness.size() > 2 && thickness.compare(thickness.size() - 2, 2, "nm") == 0) thickness.resize(thickness.size() - 2);
    char* end = nullptr;
    const double nm = std::strtod(thickness.c_str(), &end);
    // strtod stops at the first character it cannot use, so *end shows leftovers such as the x in
    // "10x". An empty text would pass that test, because end then points at the terminator, hence
    // the separate check. isfinite turns away "inf", "nan" and overflowing input such as 1e999.
    if (thickness.empty() || *end != '\0' || !std::isfinite(nm) || nm < 0.0)
        throw UsageError("--coating: '" + text.substr(colon + 1) + "' is not a thickness in nm");
    return {symbolOf(v, z), nm};
}

std::string percent(double fraction, int decimals = 2) { return fmt::format("{:.{}f}", 100.0 * fraction, decimals); }

// NaN stands both for a file that states no composition and for an element it does not list;
// quantText leaves the cell blank in either case.
double certifiedFraction(const va::Quantification& r, const std::string& symbol) {
    if (!r.certified) return std::nan("");
    for (const va::ElementMassFraction& e : r.certified->elements)
        if (e.symbol == symbol) return e.massFraction;
    return std::nan("");
}

std::string quantText(const std::string& file, const va::Quantification& r) {
    std::string text = fmt::format("Quantification of {} ({}): beam {:g} kV, take-off {:.1f} deg, resolution {:.0f} eV "
                                   "at Mn Ka\n",
                                   file, r.method == "standards" ? "against standards" : "standardless",
                                   r.beamEv / 1000.0, r.takeoffDeg, r.resolution.fwhmMnKaEv);
    const bool certified = r.certified && !r.certified->elements.empty();
    std::vector<std::string> head{"element", "line", "wt%", "sigma", "norm wt%", "at%", "k-ratio", "sigma", "standard"};
    if (certified) head.push_back("file says wt%");
    TextTable t(head);
    for (const va::QuantElement& e : r.elements) {
        // The cells follow the order of head, so a new column has to be added in both places. A
        // row by stoichiometry shows no line or k-ratio; in the other rows an empty standard name
        // appears as (model).
        std::vector<std::string> row{e.symbol,
                                     e.byStoichiometry ? "(stoich.)" : e.line,
                                     percent(e.massFraction),
                                     percent(e.massFractionSigma),
                                     percent(e.normalizedMassFraction),
                                     percent(e.atomicFraction),
                                     e.byStoichiometry ? "" : fmt::format("{:.4f}", e.kRatio),
                                     e.byStoichiometry ? "" : fmt::format("{:.4f}", e.kRatioSigma),
                                     e.byStoichiometry ? "by stoichiometry" : (e.standard.empty() ? "(model)" : e.standard)};
        if (certified) {
            const double c = certifiedFraction(r, e.symbol);
            row.push_back(std::isfinite(c) ? percent(c) : "");
        }
        t.add(row);
    }
    // A non-finite total is put into words here and in the sentence below the table. The two
    // 100.00 of the total row are fixed text, not sums of their columns.
    const bool known = std::isfinite(r.analyticalTotal);
    t.add({"total", "", known ? percent(r.analyticalTotal) : "unknown", "", "100.00", "100.00"});
    text += t.str();
    text += fmt::format("Analytical total {} ({} iteration{} of the matrix correction)\n",
                        known ? percent(r.analyticalTotal) + "%" : "not known", r.iterations,
                        r.iterations == 1 ? "" : "s");
    for (const va::QuantSkipped& s : r.skipped) text += fmt::format("{} fitted, not quantified: {}\n", s.symbol, s.reason);
    for (const std::string& note : r.notes) text += "Note: " + note + "\n";
    if (certified) text += "The file's own ##D2STDCMP (" + r.certified->name + ") is shown for comparison, not used.\n";
    return text;
}

Json quantJson(const std::string& file, const va::Quantification& r) {
    // Has to start as an array: a default Json is null, and a result without elements would then
    // print null instead of [].
    Json elements = Json::array();
    // Fractions stay unscaled, 0.5293 where the table has 52.93. What does not apply to an element
    // is null rather than left out, so the objects share one set of keys.
    for (const va::QuantElement& e : r.elements)
        elements.push_back({{"symbol", e.symbol},
                            {"z", e.z},
                            {"line", e.byStoichiometry ? Json() : Json(e.line)},
                            {"k_ratio", e.byStoichiometry ? Json() : Json(e.kRatio)},
                            {"k_ratio_sigma", e.byStoichiometry ? Json() : Json(e.kRatioSigma)},
                            {"standard", e.standard.empty() ? Json() : Json(e.standard)},
                            {"mass_fraction", e.massFraction},
                            {"mass_fraction_sigma", e.massFractionSigma},
                            {"normalized_mass_fraction", e.normalizedMassFraction},
                            {"atomic_fraction", e.atomicFraction},
                            {"by_stoichiometry", e.byStoichiometry},
                            {"normalized_mass_fraction_sigma", e.normalizedMassFractionSigma}});
    Json skipped = Json::array();
    for (const va::QuantSkipped& s : r.skipped) skipped.push_back({{"symbol", s.symbol}, {"z", s.z}, {"reason", s.reason}});
    // nlohmann turns a braced list into an object when each entry is a pair that starts with a
    // string. A non-finite analytical_total comes out as null, since JSON has no NaN.
    Json doc = {{"file", file},
                {"method", r.method},
                {"beam_kv", r.beamEv / 1000.0},
                {"takeoff_deg", r.takeoffDeg},
                {"elements", elements},
                {"analytical_total", r.analyticalTotal},
                {"iterations", r.iterations},
                {"per_dose", r.perDose},
                {"normalized", r.normalized},
                {"resolution_ev", r.resolution.fwhmMnKaEv},
                {"not_quantified", skipped},
                {"notes", r.notes}};
    if (r.certified && !r.certified->elements.empty()) {
        Json c = Json::object();
        for (const va::ElementMassFraction& e : r.certified->elements) c[e.symbol] = e.massFraction;
        doc["file_composition"] = {{"name", r.certified->name}, {"mass_fractions", c}};
    } else {
        // Written as null so that a reader finds the key in every document.
        doc["file_composition"] = nullptr;
    }
    return doc;
}

void runQuant(const QuantOptions& o) {
    const CVelmarin& v = *CVelmarin::Instance();
    // After these two checks exactly one mode holds, standards or standardless. They come before
    // any file is read, so a contradictory command fails at once.
    if (o.standardless && !o.standards.empty())
        throw UsageError("--standardless takes no --standard: the references are computed");
    if (!o.standardless && o.standards.empty())
        throw UsageError("give the standards with --standard FILE[=COMPOSITION], or ask for --standardless");
    va::QuantOptions options;
    if (!o.beam.empty()) options.beamEv = parseEnergyEv(o.beam, EnergyKind::Beam, "--beam");
    if (!o.resolution.empty()) options.resolutionEv = parseEnergyEv(o.resolution, EnergyKind::LineEnergy, "--resolution");
    if (!o.detector.empty()) options.detector = va::detectorNamed(o.detector).value_or(va::Detector::Si);
    // Element lists and the coat are resolved before the spectra are read, so a misspelt symbol is
    // reported without opening a file.
    options.elements = resolveElements(v, o.elements);
    options.exclude = resolveElements(v, o.exclude);
    options.oxygen = o.oxygen == "stoichiometry" ? va::OxygenMode::Stoichiometry : va::OxygenMode::Measured;
    options.standardless = o.standardless;
    if (!o.coating.empty()) options.coating = coatingOf(v, o.coating);
    options.continuumFluorescence = !o.noContinuumFluorescence;
    // The initial -1 cannot collide with a typed value, because the ranges of both options start
    // at 0. Zero is a real value and is passed on, which is why the tests are >= 0.
    if (o.currentSigma >= 0.0) options.probeCurrentRelativeSigma = o.currentSigma;
    if (o.deadLayer >= 0.0) options.deadLayerNm = o.deadLayer;
    const va::Spectrum unknown = readFile(o.file);
    // The energy may come from --beam or from the unknown's header; the command stops only when
    // both lack it, and does so before reading the standards.
    if (!options.beamEv && !unknown.beamEv)
        throw UsageError(o.file + ": the file gives no beam energy (#BEAMKV); give it with --beam");
    std::vector<va::QuantStandard> standards;
    for (const std::string& s : o.standards) standards.push_back(readStandard(s));
    va::Quantification r;
    try {
        r = va::quantify(unknown, standards, options);
    } catch (const va::AnalysisError& e) {
        throw UsageError(e.what());
    }
    emit(o.json, quantJson(o.file, r), quantText(o.file, r));
}

}  // namespace

void addQuantCommand(CLI::App& app) {
    // CLI11 keeps references to these fields and writes them during parsing, after this function
    // has returned. The callback's copy of the shared_ptr keeps the struct alive until then.
    auto o = std::make_shared<QuantOptions>();
    CLI::App* sub = app.add_subcommand(
        "quant", "The composition of a measured spectrum in mass fractions: k-ratios by the filter fit against "
                 "the standards' spectra (or standardless, against spectra the model computes) and the XPP matrix "
                 "correction");
    sub->add_option("UNKNOWN", o->file, "The unknown's spectrum (EMSA/MSA or two columns of energy and counts)")
        ->required()
        ->check(fileName());
    // Not checked as a file name here, since the text may carry a composition; readStandard splits
    // it and opens the file. take_all keeps the value of every --standard given.
    sub->add_option("--standard", o->standards,
                    "A standard's spectrum, measured as the unknown was, with its composition as a formula or mass "
                    "fractions (std.msa=Al2O3, std.msa=Al:0.5293,O:0.4707); without one, the file's ##D2STDCMP")
        ->type_name("FILE[=COMPOSITION]")
        ->take_all();
    sub->add_flag("--standardless", o->standardless, "References computed from the model, no standards")
        ->check(flagValue());
    sub->add_option("--elements", o->elements,
                    "Elements to quantify (symbols or atomic numbers, comma-separated); default those identify finds")
        ->type_name("LIST")
        ->delimiter(',');
    sub->add_option("--exclude", o->exclude,
                    "Elements not quantified (a coat's C); those present are still fitted")
        ->type_name("LIST")
        ->delimiter(',');
    sub->add_option("--oxygen", o->oxygen,
                    "Oxygen measured from its peak (default), or by stoichiometry from the cations' valences")
        ->type_name("measured|stoichiometry")
        ->check(oneOf({"measured", "stoichiometry"}, "an oxygen mode"))
        ->transform([](std::string s) {
            // runQuant compares with the exact word "stoichiometry", which "Stoichiometry" would
            // not match. The cast to unsigned char is needed because tolower is undefined for
            // negative values other than EOF.
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        });
    sub->add_option("--coating", o->coating,
                    "The unknown's conductive coat as ELEMENT:THICKNESS in nm (C:10nm), in place of its "
                    "##CONDCOATING; C:0 for none")
        ->type_name("EL:NM");
    sub->add_flag("--no-continuum-fluorescence", o->noContinuumFluorescence,
                  "Leave the fluorescence the continuum excites out of the matrix correction")
        ->check(flagValue());
    sub->add_option("--current-sigma", o->currentSigma,
                    "Relative sigma of one probe-current reading (0.0016: readings that step by 0.16 %); each "
                    "spectrum's dose carries it in the sigma of the unnormalised results. Default: not known, "
                    "the sigma is counting statistics alone")
        ->type_name("REL")
        ->check(CLI::Range(0.0, 0.999999));
    sub->add_option("--dead-layer", o->deadLayer,
                    "The detector's Si dead layer in nm for standardless analysis (as a standardless analysis of a "
                    "pure element's spectrum measures it), in place of one measured on the unknown, the header's "
                    "and the default 100 nm")
        ->type_name("NM")
        ->check(CLI::Range(0.0, 10000.0));
    sub->add_option("--beam", o->beam, std::string("Beam energy; default the file's #BEAMKV. ") + kBeamHelp)
        ->type_name("KV")
        ->check(energyValue(EnergyKind::Beam));
    sub->add_option("--resolution", o->resolution,
                    "Detector FWHM at Mn Ka, e.g. 129eV; default estimated from the unknown's strong isolated peaks")
        ->type_name("FWHM")
        ->check(energyValue(EnergyKind::LineEnergy));
    sub->add_option("--detector", o->detector, "Detector crystal: si (default), ge, or none")
        ->type_name("si|ge|none")
        ->check(oneOf({"si", "ge", "none"}, "a detector"));
    addJsonFlag(*sub, o->json);
    // Runs inside app.parse, so a UsageError from runQuant reaches the handlers in main.
    sub->callback([o] { runQuant(*o); });
}

// readStandard has internal linkage; this wrapper lets other commands use it. The messages it
// raises speak of --standard.
va::QuantStandard readStandardArgument(const std::string& argument) { return readStandard(argument); }

}  // namespace velmarin_app

// cmd_peakid.cpp - "velmarin peakid ENERGY": the lines, escape peaks and sum
// peaks that could explain a peak, ranked, with the family's other lines.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "Velmarin.h"
#include "checks.h"
#include "commands.h"
#include "elements.h"
#include "text_table.h"
#include "units.h"
#include "velmarin/arguments.h"
#include "velmarin/peakid.h"

namespace velmarin_app {
namespace {

using namespace velmarin::analysis;

// Turns a peak energy and the detector settings into ranked explanations. queryFrom parses the
// option texts into a PeakQuery, identifyPeak does the analysis, and its PeakResult is rendered
// twice: as text tables and as JSON. A Candidate shows its kind by its data: an empty artefact
// means a plain line, and a partner is the second line of a sum. Energies are held in eV, while
// the text gives peak and line positions in keV. runPeakId checks the window width before the
// analysis, so that an error can name the option at fault.
struct PeakIdOptions {
    // An empty tolerance, family or detector means that the option was not given, and queryFrom
    // tests for that. The resolution default is built as text with its unit, so it goes through
    // the same parser as a typed value.
    std::string energy, beam = "20kV", tolerance, resolution = fmt::format("{:g}eV", kTypicalFwhmMnKaEv), family, detector;
    bool sum = false;
    std::vector<std::string> elements;
    int top = 10;
    bool json = false;
};

// An atomic number of 0 or below stands for no estimate and gives "none"; 26 gives "Fe (26)".
std::string elementText(const CVelmarin& v, int z) {
    return z > 0 ? fmt::format("{} ({})", symbolOf(v, z), z) : "none";
}

PeakQuery queryFrom(const CVelmarin& v, const PeakIdOptions& o) {
    PeakQuery q;
    q.peakEv = parseEnergyEv(o.energy, EnergyKind::LineEnergy, "ENERGY");
    q.beamEv = parseEnergyEvInt(o.beam, EnergyKind::Beam, "--beam");
    // An empty --tolerance selects the resolution mode. The next field then holds a FWHM at Mn Ka
    // in that mode and a fixed half-width otherwise, so it must be read together with this flag.
    q.widthFromResolution = o.tolerance.empty();
    q.resolutionOrToleranceEv = q.widthFromResolution
                                    ? parseEnergyEv(o.resolution, EnergyKind::LineEnergy, "--resolution")
                                    : parseEnergyEv(o.tolerance, EnergyKind::LineEnergy, "--tolerance");
    if (!o.family.empty())
        q.family = static_cast<int>(std::string("KLM").find(static_cast<char>(std::toupper(o.family[0]))));
    // The first letter decides: "si" and "SI" give Si, and anything not starting with s gives Ge.
    // That relies on the option's check to admit no other names. An empty text leaves the query's
    // default in place.
    if (!o.detector.empty())  // si or ge in any letter case
        q.detector = std::tolower(static_cast<unsigned char>(o.detector[0])) == 's' ? Detector::Si : Detector::Ge;
    // Elements are resolved only when sums are asked for, so an unknown symbol raises its error
    // here, before any analysis.
    if (o.sum) q.sumElements = resolveElements(v, o.elements);
    return q;
}

// Joins the companions as name and keV, for example "Kb1 7.058, La1 0.705". A line that the beam
// cannot excite stays in the list with a note, because its absence from the spectrum then says
// nothing against the candidate.
std::string companionsText(const Candidate& c) {
    std::string s;
    for (const Companion& m : c.companions)
        s += fmt::format("{}{} {:.3f}{}", s.empty() ? "" : ", ", m.name, m.energyEv / 1000.0,
                         m.excitable ? "" : " (not excited)");
    return s.empty() ? "none" : s;
}

Json lineJson(const CVelmarin& v, const LineRef& l) {
    return {{"element", symbolOf(v, l.z)}, {"z", l.z},
            {"line", l.name},              {"energy_eV", l.energyEv},
            {"shell", shellLetter(l.shell)}, {"intensity", l.intensity}};
}

Json candidateJson(const CVelmarin& v, const Candidate& c, int rank, const PeakResult& r) {
    // The kind comes from the artefact text: empty is "line", exactly "Sum" is "sum", and any
    // other text counts as "escape". A new sort of artefact would therefore be reported as an
    // escape until this expression knows it.
    Json j = {{"rank", rank}, {"kind", c.artefact.empty() ? "line" : c.artefact == "Sum" ? "sum" : "escape"}};
    if (!c.artefact.empty()) j["artefact"] = c.artefact;
    // For an artefact the stored line is not what is seen at the peak but its source, so it goes
    // under "parent" instead of "line".
    j[c.artefact.empty() ? "line" : "parent"] = lineJson(v, c.line);
    if (c.partner) j["partner"] = lineJson(v, *c.partner);
    j["apparent_eV"] = c.apparentEv;
    j["distance_eV"] = c.distanceEv;
    j["distance_widths"] = c.distanceWidths;
    j["score"] = c.score;
    // estimates is indexed by shell, 0 to 2 for K, L and M; the bound keeps a line of a higher
    // shell from reading past them. Sums get no such key, since two lines have no single element
    // to compare.
    if (c.line.shell <= 2 && !c.partner) j["agrees_with_estimate"] = r.estimates[c.line.shell] == c.line.z;
    Json companions = Json::array();
    for (const Companion& m : c.companions)
        companions.push_back({{"line", m.name}, {"energy_eV", m.energyEv}, {"excitable", m.excitable}});
    if (!c.partner) j["family_lines"] = companions;
    return j;
}

std::string distanceText(const Candidate& c) { return fmt::format("{:.0f} eV", c.distanceEv); }

std::string lineRows(const CVelmarin& v, const std::vector<Candidate>& list, const PeakResult& r, bool fwhm,
                     int top) {
    std::vector<std::string> header = {"#", "element", "line", "keV", "distance"};
    // The header and the rows test the same flag, so the extra cell in each row stays under its
    // own column.
    if (fwhm) header.push_back("in FWHM");
    header.insert(header.end(), {"score", "est", "family's other strong lines"});
    TextTable t(header);
    // A top of 0 or less lifts the limit. With 25 candidates and top 10 the loop stops after index
    // 9, which is shown as rank 10.
    for (int i = 0; i < static_cast<int>(list.size()) && (top <= 0 || i < top); ++i) {
        const Candidate& c = list[static_cast<std::size_t>(i)];
        // The bound is tested first, so estimates is not read for a shell above 2; such a line
        // gets no star.
        const bool agrees = c.line.shell <= 2 && r.estimates[c.line.shell] == c.line.z;
        std::vector<std::string> row = {std::to_string(i + 1), symbolOf(v, c.line.z), c.line.name,
                                        fmt::format("{:.3f}", c.line.energyEv / 1000.0), distanceText(c)};
        if (fwhm) row.push_back(fmt::format("{:.2f}", c.distanceWidths));
        row.insert(row.end(), {fmt::format("{:.3f}", c.score), agrees ? "*" : "", companionsText(c)});
        t.add(row);
    }
    return t.str();
}

// Shows two energies for each row: the parent line's own and the one at which its escape appears.
// With a silicon detector, a parent at 8.000 keV appears at 6.260 keV, 1.740 keV lower. The
// distance belongs to the apparent energy, not to the parent's.
std::string escapeRows(const CVelmarin& v, const std::vector<Candidate>& list, int top) {
    TextTable t({"#", "artefact", "parent", "parent keV", "appears at keV", "distance", "score"});
    for (int i = 0; i < static_cast<int>(list.size()) && (top <= 0 || i < top); ++i) {
        const Candidate& c = list[static_cast<std::size_t>(i)];
        t.add({std::to_string(i + 1), c.artefact, symbolOf(v, c.line.z) + " " + c.line.name,
               fmt::format("{:.3f}", c.line.energyEv / 1000.0), fmt::format("{:.3f}", c.apparentEv / 1000.0),
               distanceText(c), fmt::format("{:.3f}", c.score)});
    }
    return t.str();
}

// Each candidate in this list must have its partner set, because the row dereferences it to name
// the second line. Lists of plain lines or escapes must not be passed here.
std::string sumRows(const CVelmarin& v, const std::vector<Candidate>& list, int top) {
    TextTable t({"#", "artefact", "lines", "sum keV", "distance", "score"});
    for (int i = 0; i < static_cast<int>(list.size()) && (top <= 0 || i < top); ++i) {
        const Candidate& c = list[static_cast<std::size_t>(i)];
        t.add({std::to_string(i + 1), c.artefact,
               symbolOf(v, c.line.z) + " " + c.line.name + " + " + symbolOf(v, c.partner->z) + " " + c.partner->name,
               fmt::format("{:.3f}", c.apparentEv / 1000.0), distanceText(c), fmt::format("{:.3f}", c.score)});
    }
    return t.str();
}

std::string heading(const CVelmarin& v, const PeakQuery& q, const PeakResult& r) {
    std::string s = fmt::format("Peak at {:.3f} keV, beam {:g} kV: window {:.3f} .. {:.3f} keV", q.peakEv / 1000.0,
                                q.beamEv / 1000.0, r.window.lowEv / 1000.0, r.window.highEv / 1000.0);
    // The number in brackets depends on the mode: the FWHM at the peak beside the one at Mn Ka, or
    // the fixed tolerance alone.
    if (q.widthFromResolution)
        s += fmt::format(" (FWHM {:.0f} eV here, {:.0f} eV at Mn Ka)", r.window.widthEv, q.resolutionOrToleranceEv);
    else
        s += fmt::format(" (tolerance {:.0f} eV)", q.resolutionOrToleranceEv);
    s += fmt::format("\nElement estimate from the energy: K {}, L {}, M {}\n", elementText(v, r.estimates[0]),
                     elementText(v, r.estimates[1]), elementText(v, r.estimates[2]));
    return s;
}

void runPeakId(const PeakIdOptions& o) {
    CVelmarin& v = *CVelmarin::Instance();
    // The option checks see one value at a time, but whether a resolution works depends on the
    // peak energy too. By the formula in the --resolution help, 100 eV at a 1000 eV peak gives
    // 10000 - 2.45 * 4895, about -1993, which has no square root and so no width. With 129 eV the
    // sum is about 4648 and the FWHM about 68 eV.
    const PeakQuery q = queryFrom(v, o);
    // The analysis library says what is wrong; the options say which one.
    if (q.widthFromResolution && !std::isfinite(fwhmAtEnergy(q.resolutionOrToleranceEv, q.peakEv)))
        throw UsageError("--resolution: " + noWidthAtPeakProblem(q.resolutionOrToleranceEv, q.peakEv));
    // toleranceProblem returns an empty text when the tolerance can be used. A value may parse as
    // an energy and still be refused here.
    if (!q.widthFromResolution && !toleranceProblem(q.resolutionOrToleranceEv).empty())
        throw UsageError("--tolerance: " + toleranceProblem(q.resolutionOrToleranceEv));
    const PeakResult r = identifyPeak(v, q);

    std::string text = heading(v, q, r);
    // The count is that of the whole list, while the table below it is cut to --top, so "Lines
    // (25" can stand above ten rows.
    text += "Lines (" + std::to_string(r.lines.size()) + "; * the estimate for the line's family agrees):\n";
    if (!r.lines.empty()) text += lineRows(v, r.lines, r, q.widthFromResolution, o.top);
    // The escape section is left out without a detector, so that "Escape peaks (0)" means that a
    // search found none.
    if (q.detector != Detector::None) {
        text += "Escape peaks (" + std::to_string(r.escapes.size()) + "):\n";
        if (!r.escapes.empty()) text += escapeRows(v, r.escapes, o.top);
    }
    if (o.sum) {
        text += "Sum peaks (" + std::to_string(r.sums.size()) + "):\n";
        if (!r.sums.empty()) text += sumRows(v, r.sums, o.top);
    }

    Json doc = {{"peak_eV", q.peakEv}, {"beam_eV", q.beamEv}};
    doc["window"] = {{"low_eV", r.window.lowEv},
                     {"high_eV", r.window.highEv},
                     {"width_eV", r.window.widthEv},
                     {"from", q.widthFromResolution ? "resolution" : "tolerance"}};
    Json estimates = Json::object();
    static const char* const kFamilies[3] = {"K", "L", "M"};
    // A missing estimate becomes JSON null, where the text says "none".
    for (int f = 0; f < 3; ++f)
        estimates[kFamilies[f]] = r.estimates[f] > 0 ? Json(symbolOf(v, r.estimates[f])) : Json();
    doc["estimates"] = estimates;
    // The pairs hold pointers, so the candidate lists are not copied. All three keys are written
    // even when a search was not asked for; its array is then whatever the result holds. The --top
    // limit applies to each list separately, and ranks start again at 1.
    for (const auto& [key, list] : {std::pair{"lines", &r.lines}, std::pair{"escapes", &r.escapes},
                                    std::pair{"sums", &r.sums}}) {
        Json array = Json::array();
        for (int i = 0; i < static_cast<int>(list->size()) && (o.top <= 0 || i < o.top); ++i)
            array.push_back(candidateJson(v, (*list)[static_cast<std::size_t>(i)], i + 1, r));
        doc[key] = array;
    }
    emit(o.json, doc, text);
}

}  // namespace

void addPeakIdCommand(CLI::App& app) {
    auto o = std::make_shared<PeakIdOptions>();
    CLI::App* sub = app.add_subcommand(
        "peakid", "Which lines of which elements could explain a peak at ENERGY: every element's lines that the "
                  "beam excites in a window around it, ranked by score (relative intensity weighted by a Gaussian "
                  "of the window's width at the line's distance from the peak)");
    sub->add_option("ENERGY", o->energy, std::string("Energy of the peak. ") + kEnergyHelp)
        ->required()
        ->check(energyValue(EnergyKind::LineEnergy));
    sub->add_option("--beam", o->beam, std::string("Beam energy (default 20kV). ") + kBeamHelp)
        ->type_name("BEAM")
        ->check(energyValue(EnergyKind::Beam));
    auto* tolerance = sub->add_option("--tolerance", o->tolerance,
                                      std::string("Fixed half-width of the window, e.g. 50eV. ") + kEnergyHelp)
                          ->type_name("ENERGY")
                          ->check(energyValue(EnergyKind::LineEnergy));
    auto* resolution = sub->add_option(
                              "--resolution", o->resolution,
                              "Detector FWHM at Mn Ka (default 129eV); the window is the peak +- the FWHM at its "
                              "energy, FWHM(E)^2 = FWHM(Mn Ka)^2 + 2.45 eV * (E - 5895 eV)")
                           ->type_name("FWHM")
                           ->check(energyValue(EnergyKind::LineEnergy));
    // The two options set the same window in different ways. The exclusion concerns options given
    // on the command line, so the preset resolution text does not block --tolerance.
    tolerance->excludes(resolution);
    sub->add_option("--family", o->family, "Only lines of this family: K, L or M")
        ->type_name("FAMILY")
        ->check(oneOf({"K", "L", "M"}, "a line family"));
    sub->add_option("--detector", o->detector,
                    "Add escape peaks of a silicon (si: parent 1.740 keV above) or germanium detector "
                    "(ge: 9.886 and 10.982 keV above)")
        ->type_name("si|ge")
        ->check(oneOf({"si", "ge"}, "a detector"));
    auto* sum = sub->add_flag("--sum", o->sum, "Add sum peaks of two strong lines of the --elements")->check(flagValue());
    auto* elements = sub->add_option("--elements", o->elements, "Elements of the sample, for --sum")
                         ->type_name("LIST")
                         ->delimiter(',');
    // The dependency is declared in both directions: --sum has nothing to add up without elements,
    // and --elements alone would have no effect.
    sum->needs(elements);
    elements->needs(sum);
    sub->add_option("--top", o->top, "Show at most this many candidates of each kind; 0 shows all (default 10)")
        ->type_name("N")
        ->check(countValue("all"));
    addJsonFlag(*sub, o->json);
    // The lambda holds its own shared pointer. CLI11 writes into these fields during parsing,
    // after this function has returned, so the options must outlive it.
    sub->callback([o] { runPeakId(*o); });
}

}  // namespace velmarin_app

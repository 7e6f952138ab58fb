// cmd_peakid.cpp - "velmarin peakid ENERGY": the lines, escape peaks and sum
// peaks that could explain a peak, ranked, with the family's other lines.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include "Velmarin.h"
#include "commands.h"
#include "elements.h"
#include "json.h"
#include "text_table.h"
#include "units.h"
#include "velmarin/peakid.h"

namespace velmarin_app {
namespace {

using namespace velmarin::analysis;

struct PeakIdOptions {
    std::string energy, beam = "20kV", tolerance, resolution = "129eV", family, detector;
    bool sum = false;
    std::vector<std::string> elements;
    int top = 10;
    bool json = false;
};

std::string fixed(double x, int decimals) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
    return buffer;
}

std::string elementText(const CVelmarin& v, int z) {
    return z > 0 ? symbolOf(v, z) + " (" + std::to_string(z) + ")" : "none";
}

PeakQuery queryFrom(const CVelmarin& v, const PeakIdOptions& o) {
    PeakQuery q;
    q.peakEv = parseEnergyEv(o.energy, EnergyKind::LineEnergy, "ENERGY");
    q.beamEv = parseEnergyEvInt(o.beam, EnergyKind::Beam, "--beam");
    q.widthFromResolution = o.tolerance.empty();
    q.resolutionOrToleranceEv = q.widthFromResolution
                                    ? parseEnergyEv(o.resolution, EnergyKind::LineEnergy, "--resolution")
                                    : parseEnergyEv(o.tolerance, EnergyKind::LineEnergy, "--tolerance");
    if (!o.family.empty())
        q.family = static_cast<int>(std::string("KLM").find(static_cast<char>(std::toupper(o.family[0]))));
    if (!o.detector.empty()) q.detector = (o.detector == "si" || o.detector == "Si") ? Detector::Si : Detector::Ge;
    if (o.sum) q.sumElements = resolveElements(v, o.elements);
    return q;
}

std::string companionsText(const Candidate& c) {
    std::string s;
    for (const Companion& m : c.companions)
        s += (s.empty() ? "" : ", ") + m.name + " " + formatKeV(m.energyEv) + (m.excitable ? "" : " (not excited)");
    return s.empty() ? "none" : s;
}

Json lineJson(const CVelmarin& v, const LineRef& l) {
    return Json::object()
        .set("element", symbolOf(v, l.z))
        .set("z", l.z)
        .set("line", l.name)
        .set("energy_eV", l.energyEv)
        .set("shell", shellLetter(l.shell))
        .set("intensity", l.intensity);
}

Json candidateJson(const CVelmarin& v, const Candidate& c, int rank, const PeakResult& r) {
    Json j = Json::object();
    j.set("rank", rank).set("kind", c.artefact.empty() ? "line" : c.artefact == "Sum" ? "sum" : "escape");
    if (!c.artefact.empty()) j.set("artefact", c.artefact);
    j.set(c.artefact.empty() ? "line" : "parent", lineJson(v, c.line));
    if (c.partner) j.set("partner", lineJson(v, *c.partner));
    j.set("apparent_eV", c.apparentEv).set("distance_eV", c.distanceEv).set("distance_widths", c.distanceWidths);
    j.set("score", c.score);
    if (c.line.shell <= 2 && !c.partner) j.set("agrees_with_estimate", r.estimates[c.line.shell] == c.line.z);
    Json companions = Json::array();
    for (const Companion& m : c.companions)
        companions.push(Json::object().set("line", m.name).set("energy_eV", m.energyEv).set("excitable", m.excitable));
    if (!c.partner) j.set("family_lines", companions);
    return j;
}

std::string distanceText(const Candidate& c) { return fixed(c.distanceEv, 0) + " eV"; }

std::string lineRows(const CVelmarin& v, const std::vector<Candidate>& list, const PeakResult& r, bool fwhm,
                     int top) {
    std::vector<std::string> header = {"#", "element", "line", "keV", "distance"};
    if (fwhm) header.push_back("in FWHM");
    header.insert(header.end(), {"score", "est", "family's other strong lines"});
    TextTable t(header);
    for (int i = 0; i < static_cast<int>(list.size()) && (top <= 0 || i < top); ++i) {
        const Candidate& c = list[static_cast<std::size_t>(i)];
        const bool agrees = c.line.shell <= 2 && r.estimates[c.line.shell] == c.line.z;
        std::vector<std::string> row = {std::to_string(i + 1), symbolOf(v, c.line.z), c.line.name,
                                        formatKeV(c.line.energyEv), distanceText(c)};
        if (fwhm) row.push_back(fixed(c.distanceWidths, 2));
        row.insert(row.end(), {fixed(c.score, 3), agrees ? "*" : "", companionsText(c)});
        t.add(row);
    }
    return t.str();
}

std::string escapeRows(const CVelmarin& v, const std::vector<Candidate>& list, int top) {
    TextTable t({"#", "artefact", "parent", "parent keV", "appears at keV", "distance", "score"});
    for (int i = 0; i < static_cast<int>(list.size()) && (top <= 0 || i < top); ++i) {
        const Candidate& c = list[static_cast<std::size_t>(i)];
        t.add({std::to_string(i + 1), c.artefact, symbolOf(v, c.line.z) + " " + c.line.name,
               formatKeV(c.line.energyEv), formatKeV(c.apparentEv), distanceText(c), fixed(c.score, 3)});
    }
    return t.str();
}

std::string sumRows(const CVelmarin& v, const std::vector<Candidate>& list, int top) {
    TextTable t({"#", "artefact", "lines", "sum keV", "distance", "score"});
    for (int i = 0; i < static_cast<int>(list.size()) && (top <= 0 || i < top); ++i) {
        const Candidate& c = list[static_cast<std::size_t>(i)];
        t.add({std::to_string(i + 1), c.artefact,
               symbolOf(v, c.line.z) + " " + c.line.name + " + " + symbolOf(v, c.partner->z) + " " + c.partner->name,
               formatKeV(c.apparentEv), distanceText(c), fixed(c.score, 3)});
    }
    return t.str();
}

std::string heading(const CVelmarin& v, const PeakQuery& q, const PeakResult& r) {
    std::string s = "Peak at " + formatKeV(q.peakEv) + " keV, beam " + formatBeam(q.beamEv) + ": window " +
                    formatKeV(r.window.lowEv) + " .. " + formatKeV(r.window.highEv) + " keV";
    if (q.widthFromResolution)
        s += " (FWHM " + fixed(r.window.widthEv, 0) + " eV here, " + fixed(q.resolutionOrToleranceEv, 0) +
             " eV at Mn Ka)";
    else
        s += " (tolerance " + fixed(q.resolutionOrToleranceEv, 0) + " eV)";
    s += "\nElement estimate from the energy: K " + elementText(v, r.estimates[0]) + ", L " +
         elementText(v, r.estimates[1]) + ", M " + elementText(v, r.estimates[2]) + "\n";
    return s;
}

void runPeakId(const PeakIdOptions& o) {
    CVelmarin& v = *CVelmarin::Instance();
    const PeakQuery q = queryFrom(v, o);
    if (q.widthFromResolution && !std::isfinite(fwhmAtEnergy(q.resolutionOrToleranceEv, q.peakEv)))
        throw UsageError("--resolution: a FWHM of " + std::to_string(std::lround(q.resolutionOrToleranceEv)) +
                         " eV at Mn Ka leaves no width at " + formatKeV(q.peakEv) + " keV");
    if (!q.widthFromResolution && !(q.resolutionOrToleranceEv > 0.0))
        throw UsageError("--tolerance: the window needs a width above 0 eV");
    const PeakResult r = identifyPeak(v, q);

    std::string text = heading(v, q, r);
    text += "Lines (" + std::to_string(r.lines.size()) + "; * the estimate for the line's family agrees):\n";
    if (!r.lines.empty()) text += lineRows(v, r.lines, r, q.widthFromResolution, o.top);
    if (q.detector != Detector::None) {
        text += "Escape peaks (" + std::to_string(r.escapes.size()) + "):\n";
        if (!r.escapes.empty()) text += escapeRows(v, r.escapes, o.top);
    }
    if (o.sum) {
        text += "Sum peaks (" + std::to_string(r.sums.size()) + "):\n";
        if (!r.sums.empty()) text += sumRows(v, r.sums, o.top);
    }

    Json doc = Json::object();
    doc.set("peak_eV", q.peakEv).set("beam_eV", q.beamEv);
    doc.set("window", Json::object()
                          .set("low_eV", r.window.lowEv)
                          .set("high_eV", r.window.highEv)
                          .set("width_eV", r.window.widthEv)
                          .set("from", q.widthFromResolution ? "resolution" : "tolerance"));
    Json estimates = Json::object();
    static const char* const kFamilies[3] = {"K", "L", "M"};
    for (int f = 0; f < 3; ++f)
        estimates.set(kFamilies[f], r.estimates[f] > 0 ? Json(symbolOf(v, r.estimates[f])) : Json());
    doc.set("estimates", estimates);
    for (const auto& [key, list] : {std::pair{"lines", &r.lines}, std::pair{"escapes", &r.escapes},
                                    std::pair{"sums", &r.sums}}) {
        Json array = Json::array();
        for (int i = 0; i < static_cast<int>(list->size()) && (o.top <= 0 || i < o.top); ++i)
            array.push(candidateJson(v, (*list)[static_cast<std::size_t>(i)], i + 1, r));
        doc.set(key, array);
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
    sub->add_option("ENERGY", o->energy, std::string("Energy of the peak. ") + kEnergyHelp)->required();
    sub->add_option("--beam", o->beam, std::string("Beam energy (default 20kV). ") + kBeamHelp);
    auto* tolerance = sub->add_option("--tolerance", o->tolerance,
                                      std::string("Fixed half-width of the window, e.g. 50eV. ") + kEnergyHelp);
    auto* resolution = sub->add_option(
        "--resolution", o->resolution,
        "Detector FWHM at Mn Ka (default 129eV); the window is the peak +- the FWHM at its energy, "
        "FWHM(E)^2 = FWHM(Mn Ka)^2 + 2.45 eV * (E - 5895 eV)");
    tolerance->excludes(resolution);
    sub->add_option("--family", o->family, "Only lines of this family")
        ->check(CLI::IsMember({"K", "L", "M"}, CLI::ignore_case));
    sub->add_option("--detector", o->detector,
                    "Add escape peaks of a silicon (parent 1.740 keV above) or germanium detector "
                    "(9.886 and 10.982 keV above)")
        ->check(CLI::IsMember({"si", "ge"}, CLI::ignore_case));
    auto* sum = sub->add_flag("--sum", o->sum, "Add sum peaks of two strong lines of the --elements");
    auto* elements = sub->add_option("--elements", o->elements, "Elements of the sample, for --sum")->delimiter(',');
    sum->needs(elements);
    elements->needs(sum);
    sub->add_option("--top", o->top, "Show at most this many candidates of each kind; 0 shows all (default 10)")
        ->check(CLI::NonNegativeNumber);
    addJsonFlag(*sub, o->json);
    sub->callback([o] { runPeakId(*o); });
}

}  // namespace velmarin_app

// cmd_identify.cpp - "velmarin identify FILE": which elements are in a measured
// spectrum, which peaks are detector artefacts, and what is left unexplained.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "Velmarin.h"
#include "checks.h"
#include "commands.h"
#include "elements.h"
#include "spectrum_options.h"
#include "text_table.h"

namespace velmarin_app {
namespace {

namespace va = velmarin::analysis;

// Analyses one measured spectrum and renders the same result twice, as a plain text report and as
// a JSON document. The parsed options go to runIdentify, which gets an Analysis from analyse,
// draws the plot if one was asked for, and passes both renderings to emit with the JSON flag. The
// text side starts with heading and adds one table for each kind of finding; the JSON side builds
// nested objects from the same structures. The text converts energies to keV and rounds, while the
// JSON keeps eV and the unrounded numbers. The helpers keep no state between calls, so the plot
// being written before the report is the one order that matters.
struct IdentifyOptions {
    SpectrumOptions spectrum;
    std::string plot;
    bool json = false;
};

// Words for the bracket after the resolution in the heading. One peak gives "estimated from 1
// peak", four give "estimated from 4 peaks". The switch has no default on purpose of coverage: a
// compiler that warns about unhandled enumerators will point here when a source is added.
std::string resolutionSource(const va::Resolution& r) {
    switch (r.source) {
    case va::ResolutionSource::Given: return "given";
    case va::ResolutionSource::Estimated:
        return fmt::format("estimated from {} peak{}", r.peaksUsed, r.peaksUsed == 1 ? "" : "s");
    case va::ResolutionSource::Default: return "default, no isolated peak to measure";
    }
    // Reached only by a value outside the enumerators above; without it such a value would run off
    // the end of a function that must return a string.
    return "";
}

// The first two lines are printed for every spectrum. Calibration, pile-up and width law follow
// only when the analysis applied, modelled or fitted them, so a missing line means the step had no
// effect to report.
std::string heading(const Analysis& a) {
    const va::Spectrum& s = a.spectrum;
    const va::Identification& r = a.result;
    // Energy of the last channel, whose index is one less than the count: 2048 channels end at
    // index 2047. An empty spectrum asks for channel 0, because size() - 1 in an unsigned type
    // would wrap to a huge index.
    const double lastEv = s.energyEv(static_cast<double>(s.size() ? s.size() - 1 : 0));
    std::string text = fmt::format("Spectrum {}: {} channels, {:.3f} .. {:.3f} keV ({:.3f} eV per channel), beam {:g} kV "
                                   "({})\n",
                                   a.file, s.size(), s.offsetEv / 1000.0, lastEv / 1000.0, s.evPerChannel,
                                   r.beamEv / 1000.0, a.beamFromFile ? "#BEAMKV" : "--beam");
    text += fmt::format("Resolution {:.0f} eV at Mn Ka ({}); detector {}; peaks from {:g} sigma; below {:.3f} keV "
                        "ignored\n",
                        r.resolution.fwhmMnKaEv, resolutionSource(r.resolution), va::toString(r.detector),
                        r.thresholdSigma, r.lowCutoffEv / 1000.0);
    // The + in the offset's format prints its sign in both directions, so the line reads as a
    // formula: a gain of 1.0005 and an offset of -3.2 give "energy = 1.00050 x file energy -3.2
    // eV".
    if (r.calibration.applied)
        text += fmt::format("Calibration corrected on {} strong peaks: energy = {:.5f} x file energy {:+.1f} eV\n",
                            r.calibration.peaksUsed, r.calibration.gain, r.calibration.offsetEv);
    // The coefficient is printed whenever pile-up was modelled. The pulse-pair time, count rate
    // and dead fraction are each printed only when positive, as a value of 0 stands for one that
    // is not known; the JSON turns the same values into null.
    if (r.pileUp.modelled) {
        const va::PileUp& p = r.pileUp;
        text += fmt::format("Pile-up: {:.3g} sum counts per product of the parents' counts", p.coefficient);
        // Seconds become nanoseconds here, so 2e-7 prints as "200 ns". A time the user gave is
        // marked as given even if atBound is set too, since that test comes first.
        if (p.pulsePairS > 0.0)
            text += fmt::format(", a pulse-pair time of {:.0f} ns{}", p.pulsePairS * 1e9,
                                p.given ? " (given)" : p.atBound ? " (held at the dead time per count)" : "");
        if (p.countRateCps > 0.0) text += fmt::format(" at {:.0f} counts/s", p.countRateCps);
        if (p.deadFraction > 0.0) text += fmt::format(", {:.1f} % dead", 100.0 * p.deadFraction);
        text += "\n";
    }
    // The Fano factor is printed even when it was not fitted, with a remark that it is the typical
    // value, so that it is not read as a measurement.
    if (r.widthLaw.fitted)
        text += fmt::format("Width law on {} strong peak{}: noise {:.1f} eV, Fano {:.3f}{}, {:.1f} eV at Mn Ka\n",
                            r.widthLaw.peaksUsed, r.widthLaw.peaksUsed == 1 ? "" : "s", r.widthLaw.noiseEv,
                            r.widthLaw.fano, r.widthLaw.fanoFitted ? "" : " (typical: the peaks span too little)",
                            r.widthLaw.fwhmMnKaEv);
    return text;
}

// Lists a family's detected lines for one table cell, e.g. "Ka 6.400, Kb 7.058" from energies of
// 6400 and 7058 eV. Undetected lines are left out here and appear only in the JSON, where a flag
// tells them apart. A family without a detected line still gets the word "none", so its cell is
// not blank.
std::string detectedLines(const va::FamilyFound& f) {
    std::string s;
    for (const va::LineFound& l : f.lines)
        if (l.detected)
            s += fmt::format("{}{}{} {:.3f}", s.empty() ? "" : ", ", l.name, l.modelLine ? "*" : "", l.energyEv / 1000.0);
    return s.empty() ? "none" : s;
}

// EVIDENCE: a column of each family's significance above the fit's bounded shapes (traces).
std::string elementRows(const std::vector<va::ElementFound>& elements, bool evidence = false) {
    // The cells pushed for each row below must follow the order of this header: the optional
    // evidence column sits between sigma and the lines in both places.
    std::vector<std::string> header = {"element", "Z", "confidence", "family", "net counts", "sigma"};
    if (evidence) header.push_back("above shapes");
    // A line of the physical model's atomic data that the catalogue lacks is marked.
    bool modelLines = false;
    // The whole list is scanned before the table exists because the header text depends on it and
    // the table takes its header on construction. Only detected lines count, as these are the ones
    // detectedLines can mark with an asterisk.
    for (const va::ElementFound& e : elements)
        for (const va::FamilyFound& f : e.families)
            for (const va::LineFound& l : f.lines) modelLines = modelLines || (l.detected && l.modelLine);
    header.push_back(modelLines ? "lines found (keV; * the model's, not in the catalogue)" : "lines found (keV)");
    TextTable t(header);
    for (const va::ElementFound& e : elements) {
        // Symbol, Z and confidence belong to the element, not to the family, so they fill only the
        // row of its first family. An element with a K and an L family takes two rows, the second
        // starting with three blank cells.
        bool first = true;
        for (const va::FamilyFound& f : e.families) {
            // Support is tested before stray, so an element with both flags is shown as support
            // only.
            const std::string element = e.symbol + (e.support ? " (support)" : e.stray ? " (stray)" : "");
            std::vector<std::string> row = {first ? element : "", first ? std::to_string(e.z) : "",
                                            first ? fmt::format("{:.2f}", e.confidence) : "", f.name,
                                            fmt::format("{:.0f}", f.netCounts), fmt::format("{:.1f}", f.significance)};
            // A family with no positive evidence value shows a dash instead of a 0.0 that would
            // look like a computed significance.
            if (evidence) row.push_back(f.evidenceSigma > 0.0 ? fmt::format("{:.1f}", f.evidenceSigma) : "-");
            row.push_back(detectedLines(f));
            t.add(row);
            first = false;
        }
        // Still true only when the element had no families at all. It then gets a short row of
        // three cells, so that it does not vanish from a table whose count the caller has already
        // printed.
        if (first) t.add({e.symbol, std::to_string(e.z), fmt::format("{:.2f}", e.confidence)});
    }
    return t.str();
}

// Names the line or lines an artefact comes from. A parentZ of 0 or less means no element is
// behind it, hence "detector". A partner is added only for artefacts made by two lines, so a sum
// peak reads "Fe Ka + Si Ka" and one with a single parent just "Fe Ka".
std::string artefactParent(const CVelmarin& v, const va::Artefact& a) {
    if (a.parentZ <= 0) return "detector";
    std::string s = symbolOf(v, a.parentZ) + " " + a.parentLine;
    if (a.partnerZ > 0) s += " + " + symbolOf(v, a.partnerZ) + " " + a.partnerLine;
    return s;
}

std::string artefactRows(const CVelmarin& v, const va::Identification& r) {
    TextTable t({"kind", "artefact", "from", "keV", "counts", "sigma"});
    for (const va::Artefact& a : r.artefacts)
        t.add({va::toString(a.kind), a.name, artefactParent(v, a), fmt::format("{:.3f}", a.energyEv / 1000.0),
               fmt::format("{:.0f}", a.counts), fmt::format("{:.1f}", a.significance)});
    return t.str();
}

// Each refused candidate is kept with its reason, joined by semicolons as in "Fe Ka: reason; Mn
// Kb: reason", so a reader can see why a peak stayed unexplained. A dash means that no candidate
// was recorded.
std::string unexplainedRows(const va::Identification& r) {
    TextTable t({"keV", "net counts", "sigma", "FWHM eV", "candidates refused"});
    for (const va::Peak& p : r.unexplained) {
        std::string refused;
        for (const va::RefusedCandidate& c : p.candidates)
            refused += fmt::format("{}{} {}: {}", refused.empty() ? "" : "; ", c.symbol, c.line, c.reason);
        t.add({fmt::format("{:.3f}", p.energyEv / 1000.0), fmt::format("{:.0f}", p.netCounts),
               fmt::format("{:.1f}", p.significance), fmt::format("{:.0f}", p.fwhmEv), refused.empty() ? "-" : refused});
    }
    return t.str();
}

// Elements, artefacts and unexplained peaks print their heading with a count even at 0, so the
// reader sees that nothing was found. Their tables are skipped when empty, which avoids a header
// without rows. Traces, stray metals, large-peak admissions and the note on negative channels
// appear only when there is something to say.
std::string identificationText(const CVelmarin& v, const Analysis& a) {
    const va::Identification& r = a.result;
    std::string text = heading(a);
    text += fmt::format("Elements ({}):\n", r.elements.size());
    if (!r.elements.empty()) text += elementRows(r.elements);
    // The share is held as a fraction and shown in percent, so 0.01 prints as "below 1 %". Traces
    // are the one list whose table has the evidence column.
    if (!r.traces.empty())
        text += fmt::format("Traces ({}; significant, below {:g} % of the characteristic counts):\n", r.traces.size(),
                            a.traceShare * 100.0) +
                elementRows(r.traces, true);
    // Gathered into its own string first, so that the heading is written only if at least one
    // trace carries the stray flag.
    std::string stray;
    for (const va::ElementFound& e : r.traces)
        if (e.stray) stray += fmt::format("  {}: {}\n", e.symbol, e.strayReason);
    if (!stray.empty())
        text += "Possibly stray (a metal of the chamber, excited there by what the specimen sends back):\n" + stray;
    // Admissions can occur in either list, so both are walked through pointers, which avoids
    // copying them. A non-empty admittedFor is what marks a family as admitted in this way.
    std::string admitted;
    for (const std::vector<va::ElementFound>* list : {&r.elements, &r.traces})
        for (const va::ElementFound& e : *list)
            for (const va::FamilyFound& f : e.families)
                if (!f.admittedFor.empty()) admitted += fmt::format("  {} {}: {}\n", e.symbol, f.name, f.admittedFor);
    if (!admitted.empty()) text += "Taken for a large peak:\n" + admitted;
    text += fmt::format("Artefacts ({}):\n", r.artefacts.size());
    if (!r.artefacts.empty()) text += artefactRows(v, r);
    text += fmt::format("Unexplained peaks ({}):\n", r.unexplained.size());
    if (!r.unexplained.empty()) text += unexplainedRows(r);
    if (r.negativeChannels > 0)
        text += fmt::format("Note: {} channels hold negative counts, taken as 0 in the analysis.\n",
                            r.negativeChannels);
    return text;
}

// An unexplained peak with its refused candidates. The candidates key is present even when there
// are none, as an empty array.
Json peakJson(const va::Peak& p) {
    Json candidates = Json::array();
    for (const va::RefusedCandidate& c : p.candidates)
        candidates.push_back({{"symbol", c.symbol},
                              {"z", c.z},
                              {"line", c.line},
                              {"energy_eV", c.energyEv},
                              {"reason", c.reason}});
    return {{"energy_eV", p.energyEv},
            {"fwhm_eV", p.fwhmEv},
            {"net_counts", p.netCounts},
            {"significance", p.significance},
            {"candidates", candidates}};
}

// Serves elements and traces alike, so both arrays have the same shape. Unlike the text table it
// lists every line the family holds, with the detected flag for the reader to filter on, and gives
// evidence_sigma as it is, where the table may show a dash.
Json elementJson(const va::ElementFound& e) {
    Json families = Json::array();
    for (const va::FamilyFound& f : e.families) {
        Json lines = Json::array();
        for (const va::LineFound& l : f.lines)
            lines.push_back({{"name", l.name},
                             {"code", l.code},
                             {"energy_eV", l.energyEv},
                             {"intensity", l.intensity},
                             {"model_line", l.modelLine},
                             {"net_counts", l.netCounts},
                             {"significance", l.significance},
                             {"detected", l.detected}});
        families.push_back({{"family", f.name},
                            {"net_counts", f.netCounts},
                            {"significance", f.significance},
                            {"evidence_sigma", f.evidenceSigma},
                            {"admitted_for", f.admittedFor},
                            {"lines", lines}});
    }
    return {{"symbol", e.symbol},         {"z", e.z},
            {"confidence", e.confidence}, {"support", e.support},
            {"stray", e.stray},           {"stray_reason", e.strayReason},
            {"families", families}};
}

// Null when z is not positive. An artefact of the detector itself therefore has a null parent, and
// one with a single parent line a null partner, while both keys stay in place.
Json lineOwnerJson(const CVelmarin& v, int z, const std::string& line) {
    return z > 0 ? Json{{"symbol", symbolOf(v, z)}, {"z", z}, {"line", line}} : Json();
}

// Keeps the set of top-level keys the same for every spectrum: what was not fitted, not known or
// not asked for becomes null instead of being dropped, so a consumer need not test for missing
// keys.
Json identificationJson(const CVelmarin& v, const Analysis& a, const std::string& plot) {
    const va::Spectrum& s = a.spectrum;
    const va::Identification& r = a.result;
    // nlohmann turns a braced list into an object only if each entry is a pair that starts with a
    // string. An entry of another shape would silently make the whole list an array.
    Json doc = {{"file", a.file},
                {"channels", s.size()},
                {"offset_eV", s.offsetEv},
                {"ev_per_channel", s.evPerChannel},
                {"beam_eV", r.beamEv},
                {"beam_from", a.beamFromFile ? "file" : "option"},
                {"detector", va::toString(r.detector)},
                {"resolution",
                 {{"fwhm_mn_ka_eV", r.resolution.fwhmMnKaEv},
                  {"from", va::toString(r.resolution.source)},
                  {"peaks_used", r.resolution.peaksUsed}}},
                {"calibration",
                 {{"offset_eV", r.calibration.offsetEv},
                  {"gain", r.calibration.gain},
                  {"peaks_used", r.calibration.peaksUsed},
                  {"applied", r.calibration.applied}}},
                {"width_law",
                 r.widthLaw.fitted ? Json{{"noise_eV", r.widthLaw.noiseEv},
                                          {"fano", r.widthLaw.fano},
                                          {"fano_fitted", r.widthLaw.fanoFitted},
                                          {"fwhm_mn_ka_eV", r.widthLaw.fwhmMnKaEv},
                                          {"peaks_used", r.widthLaw.peaksUsed}}
                                   : Json()},
                {"pile_up",
                 {{"modelled", r.pileUp.modelled},
                  {"coefficient", r.pileUp.coefficient},
                  {"pulse_pair_s", r.pileUp.pulsePairS > 0.0 ? Json(r.pileUp.pulsePairS) : Json()},
                  {"max_pulse_pair_s", r.pileUp.maxPulsePairS > 0.0 ? Json(r.pileUp.maxPulsePairS) : Json()},
                  {"at_bound", r.pileUp.atBound},
                  {"given", r.pileUp.given},
                  {"count_rate_cps", r.pileUp.countRateCps > 0.0 ? Json(r.pileUp.countRateCps) : Json()},
                  {"dead_fraction", r.pileUp.deadFraction > 0.0 ? Json(r.pileUp.deadFraction) : Json()}}},
                {"low_cutoff_eV", r.lowCutoffEv},
                {"negative_channels", r.negativeChannels},
                {"threshold_sigma", r.thresholdSigma}};
    // Created as arrays because a default Json is null: an empty list must come out as [] and not
    // as null.
    Json elements = Json::array(), traces = Json::array(), artefacts = Json::array(), unexplained = Json::array();
    for (const va::ElementFound& e : r.elements) elements.push_back(elementJson(e));
    for (const va::ElementFound& e : r.traces) traces.push_back(elementJson(e));
    for (const va::Artefact& x : r.artefacts)
        artefacts.push_back({{"kind", va::toString(x.kind)},
                             {"name", x.name},
                             {"parent", lineOwnerJson(v, x.parentZ, x.parentLine)},
                             {"partner", lineOwnerJson(v, x.partnerZ, x.partnerLine)},
                             {"energy_eV", x.energyEv},
                             {"counts", x.counts},
                             {"significance", x.significance}});
    for (const va::Peak& p : r.unexplained) unexplained.push_back(peakJson(p));
    doc["elements"] = elements;
    doc["traces"] = traces;
    doc["trace_share"] = a.traceShare;
    doc["artefacts"] = artefacts;
    doc["unexplained"] = unexplained;
    doc["plot"] = plot.empty() ? Json() : Json(plot);
    return doc;
}

// Both renderings are built whichever one is asked for. The SVG is written first, so the line that
// says "wrote" is added only once writeSvgFile has returned, and an exception from it ends the
// command before any report is emitted.
void runIdentify(const IdentifyOptions& o) {
    const CVelmarin& v = *CVelmarin::Instance();
    const Analysis a = analyse(o.spectrum);
    if (!o.plot.empty()) writeSvgFile(o.plot, spectrumSvg(spectrumPlot(a, {}, false)), "--plot", o.spectrum.file);
    std::string text = identificationText(v, a);
    if (!o.plot.empty()) text += "wrote " + o.plot + "\n";
    emit(o.json, identificationJson(v, a, o.plot), text);
}

}  // namespace

// The options live in a shared pointer because CLI11 fills the bound members during parsing, after
// this function has returned. The callback's copy of the pointer keeps them alive until then;
// capturing a reference to a local would dangle.
void addIdentifyCommand(CLI::App& app) {
    auto o = std::make_shared<IdentifyOptions>();
    CLI::App* sub = app.add_subcommand(
        "identify", "Which elements are in a measured spectrum: the smallest set of elements whose line families "
                    "explain every significant peak, with the detector's escape, sum and fluorescence peaks as "
                    "artefacts and any peak left over as unexplained");
    addSpectrumOptions(*sub, o->spectrum);
    sub->add_option("--plot", o->plot, "Also draw the spectrum with the identification as SVG to this file")
        ->type_name("FILE.svg")
        ->check(fileName());
    addJsonFlag(*sub, o->json);
    sub->callback([o] { runIdentify(*o); });
}

}  // namespace velmarin_app

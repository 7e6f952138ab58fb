// spectrum_options.cpp - reading and analysing a spectrum for identify and plot.
#include "spectrum_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <cmath>
#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "Velmarin.h"
#include "checks.h"
#include "commands.h"
#include "VelmarinFacts.h"
#include "elements.h"
#include "units.h"
#include "velmarin/arguments.h"
#include "velmarin/constants.h"
#include "velmarin/limits.h"

namespace velmarin_app {
namespace {

namespace va = velmarin::analysis;

// Carries a spectrum from the command line to a picture on disk. The options are bound to a
// SpectrumOptions, which analyse turns into library options in eV and seconds before it reads the
// file and identifies the elements. spectrumPlot then flattens the resulting Analysis into curves,
// markers and a legend, and writeSvgFile puts the finished SVG text into a file. Problems found on
// the way, including the library's own spectrum and analysis exceptions, are raised as UsageError,
// worded for the person typing the command.
va::IdentifyOptions identifyOptions(const CVelmarin& v, const SpectrumOptions& o) {
    va::IdentifyOptions options;
    // An option not typed leaves its optional unset, which is how analyse knows to fall back on
    // the file's beam energy.
    if (!o.beam.empty()) {
        options.beamEv = parseEnergyEv(o.beam, EnergyKind::Beam, "--beam");
        if (const std::string p = va::limits::beamProblem(*options.beamEv); !p.empty())
            throw UsageError("--beam: " + p);
    }
    if (!o.resolution.empty()) {
        options.resolutionEv = parseEnergyEv(o.resolution, EnergyKind::LineEnergy, "--resolution");
        if (const std::string p = va::resolutionProblem(*options.resolutionEv); !p.empty())
            throw UsageError("--resolution: " + p);
    }
    // The option's check has accepted only the three names.
    if (!o.detector.empty()) options.detector = va::detectorNamed(o.detector).value_or(va::Detector::Si);
    // Nanoseconds become seconds here: 120 typed gives 1.2e-7.
    if (o.pulsePairNs) options.pulsePairS = *o.pulsePairNs * 1e-9;
    options.exclude = resolveElements(v, o.exclude);
    options.support = resolveElements(v, o.support);
    return options;
}

// Counts of channel nearest to ENERGY, or 0 outside the spectrum.
double valueAt(const va::Spectrum& s, const std::vector<double>& values, double energyEv) {
    const double channel = std::round(s.channelOf(energyEv));
    // Written as a negation so that a NaN channel is refused too; casting NaN or a negative number
    // to an index would be undefined.
    if (!(channel >= 0.0) || channel >= static_cast<double>(values.size())) return 0.0;
    return values[static_cast<std::size_t>(channel)];
}

// The highest counts within half the detector's FWHM of ENERGY: what a line there would reach.
double localMaximum(const Analysis& a, double energyEv) {
    const double resolution = a.result.resolution.fwhmMnKaEv > 0 ? a.result.resolution.fwhmMnKaEv : va::kTypicalFwhmMnKaEv;
    const double fwhm = va::fwhmAtEnergy(resolution, energyEv);
    // A width that is not finite shrinks the window to the energy itself.
    const double half = std::isfinite(fwhm) ? fwhm / 2 : 0.0;
    const double last = static_cast<double>(a.spectrum.size()) - 1.0;
    // The whole channels inside the window: edges at 41.3 and 44.8 give 42 to 44. The clamps
    // differ on purpose: a window above the spectrum gives first = size and end = size - 1, one
    // below it gives 0 and -1, so in both cases the loop does not run and no index leaves the
    // counts.
    const double first = std::clamp(std::ceil(a.spectrum.channelOf(energyEv - half)), 0.0, last + 1.0);
    const double end = std::clamp(std::floor(a.spectrum.channelOf(energyEv + half)), -1.0, last);
    // Starting from the nearest channel still gives an answer when no whole channel lies in the
    // window, as between 41.2 and 41.8.
    double best = valueAt(a.spectrum, a.spectrum.counts, energyEv);
    for (double c = first; c <= end; ++c) best = std::max(best, a.spectrum.counts[static_cast<std::size_t>(c)]);
    return best;
}

// Markers of an element the identification did not report: its catalogue
// lines at the beam inside the spectrum, each family scaled to the counts at
// its principal line, as the KLM markers of an analyst's guess.
void addCatalogueMarkers(const CVelmarin& v, const Analysis& a, int z, int colour, SpectrumPlot& plot) {
    ELEMENT_LINE lines[velmarin::facts::kOutputRecords];
    const double lastEv = a.spectrum.energyEv(static_cast<double>(a.spectrum.size()));
    // The upper energy is capped before the cast because a double beyond INT_MAX has no defined
    // int value. The returned count is capped at the array's size so that the loops below cannot
    // run past it.
    const int n = std::min(v.getLines(z, 1, static_cast<int>(std::min(lastEv, double{INT_MAX})),
                                      static_cast<int>(a.result.beamEv), false, lines),
                           velmarin::facts::kOutputRecords);
    // The heights need a pass of their own: a family's line of intensity 1000 may come after
    // weaker ones that are scaled from it. A family without such a line keeps height 0.
    double familyTop[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < n; ++i)
        if (lines[i].shell >= 0 && lines[i].shell < 3 && lines[i].intensity == 1000)
            familyTop[lines[i].shell] = localMaximum(a, lines[i].energy);
    for (int i = 0; i < n; ++i) {
        if (lines[i].shell < 0 || lines[i].shell >= 3) continue;
        // With a family top of 5000 counts, a line of intensity 200 is drawn to 1000.
        const double height = familyTop[lines[i].shell] * lines[i].intensity / 1000.0;
        const std::string label = lines[i].intensity >= 1000 ? symbolOf(v, z) + " " + lines[i].name : "";
        plot.markers.push_back({colour, label, static_cast<double>(lines[i].energy), height});
    }
}

}  // namespace

// CLI11 keeps references to the members of O and fills them while parsing, so O must outlive the
// parse and must not be read before it.
void addSpectrumOptions(CLI::App& sub, SpectrumOptions& o) {
    sub.add_option("FILE", o.file, "The spectrum: EMSA/MSA (.msa, .emsa) or two columns of energy and counts")
        ->required()
        ->check(fileName());
    sub.add_option("--beam", o.beam,
                   std::string("Beam energy; default the file's #BEAMKV, required without it. ") + kBeamHelp)
        ->type_name("BEAM")
        ->check(energyValue(EnergyKind::Beam));
    sub.add_option("--resolution", o.resolution,
                   "Detector FWHM at Mn Ka, e.g. 129eV; default estimated from the spectrum's strong isolated peaks")
        ->type_name("FWHM")
        ->check(energyValue(EnergyKind::LineEnergy));
    sub.add_option("--detector", o.detector,
                   "Detector crystal, for escape and internal-fluorescence peaks: si (default), ge, or none")
        ->type_name("si|ge|none")
        ->check(oneOf({"si", "ge", "none"}, "a detector"));
    sub.add_option("--pulse-pair", o.pulsePairNs,
                   "The detector's pulse-pair resolution time in ns, where known: with the file's #LIVETIME the "
                   "sum peaks are predicted from it; default one pile-up coefficient fitted")
        ->type_name("NS")
        ->check(CLI::Range(0.001, 1e6));
    // The delimiter splits one argument, so "C,Cu" arrives as two entries.
    sub.add_option("--exclude", o.exclude, "Elements never proposed (symbols or atomic numbers, comma-separated)")
        ->type_name("LIST")
        ->delimiter(',');
    sub.add_option("--support", o.support,
                   "Coating or support elements (a grid, a coat), reported as support when present")
        ->type_name("LIST")
        ->delimiter(',');
}

Analysis analyse(const SpectrumOptions& o) {
    const CVelmarin& v = *CVelmarin::Instance();
    // Done before the file is opened, so a mistyped option is reported without reading the
    // spectrum.
    const va::IdentifyOptions options = identifyOptions(v, o);
    Analysis a;
    a.file = o.file;
    try {
        a.spectrum = va::readSpectrumFile(o.file);
    } catch (const va::SpectrumError& e) {
        throw UsageError(e.what());
    }
    if (!options.beamEv && !a.spectrum.beamEv)
        throw UsageError(va::noBeamProblem(o.file + ": the file", "--beam"));
    // --beam wins over the file. Past the check above, a missing option means that the file gave
    // the energy.
    a.beamFromFile = !options.beamEv;
    a.traceShare = options.traceShare;
    try {
        a.result = va::identify(a.spectrum, options);
    } catch (const va::AnalysisError& e) {
        throw UsageError(e.what());
    }
    return a;
}

SpectrumPlot spectrumPlot(const Analysis& a, const std::vector<std::string>& elements, bool logScale) {
    const CVelmarin& v = *CVelmarin::Instance();
    const va::Identification& r = a.result;
    SpectrumPlot plot;
    plot.energyEv = r.energyEv;
    plot.counts = r.counts;
    plot.background = r.background;
    plot.model = r.model;
    plot.logScale = logScale;
    plot.fromEv = r.energyEv.empty() ? 0.0 : std::max(0.0, r.energyEv.front());
    // The axis stops at the beam energy even if the channels go on, since the beam cannot excite
    // lines above its own energy.
    plot.toEv = r.energyEv.empty() ? r.beamEv : std::min(r.energyEv.back(), r.beamEv);
    // An empty, reversed or NaN range becomes 1000 eV wide, so the axis has a span to divide by.
    if (!(plot.toEv > plot.fromEv)) plot.toEv = plot.fromEv + 1000.0;

    std::vector<int> zs;
    if (elements.empty())
        for (const va::ElementFound& e : r.elements) zs.push_back(e.z);
    else
        zs = resolveElements(v, elements);
    // The index serves as both legend position and marker colour, so each pass must add exactly
    // one legend entry, also for an element that was not identified.
    for (std::size_t i = 0; i < zs.size(); ++i) {
        const int colour = static_cast<int>(i);
        plot.legend.push_back(symbolOf(v, zs[i]));
        if (r.element(zs[i]) == nullptr) {
            addCatalogueMarkers(v, a, zs[i], colour, plot);
            continue;
        }
        // Marker heights are counts above the background, so the background is added back: 260
        // over a background of 40 is drawn to 300.
        for (const va::Marker& m : r.markers)
            if (!m.artefact && m.z == zs[i])
                plot.markers.push_back({colour, m.major ? m.label : "", m.energyEv,
                                        valueAt(a.spectrum, r.background, m.energyEv) + m.heightCounts});
    }
    // Artefacts are added whatever elements were asked for; the colour index -1 sets them apart
    // from the elements.
    for (const va::Marker& m : r.markers)
        if (m.artefact)
            plot.markers.push_back(
                {-1, m.label, m.energyEv, valueAt(a.spectrum, r.background, m.energyEv) + m.heightCounts});
    std::string names;
    for (const std::string& s : plot.legend) names += (names.empty() ? "" : ", ") + s;
    // Without a separator find_last_of returns npos, and adding 1 wraps it to 0, which keeps the
    // whole name.
    const std::string name = a.file.substr(a.file.find_last_of("/\\") + 1);
    plot.title = fmt::format("{}, beam {:g} kV: {}", name, r.beamEv / 1000.0, names.empty() ? "no elements" : names);
    return plot;
}

void writeSvgFile(const std::string& path, const std::string& svg, const std::string& option,
                  const std::string& input) {
    std::error_code error;
    // Must come before the open, whose O_TRUNC would empty the spectrum. The comparison is of file
    // identity, so a link or another spelling of the path is caught; with the error_code form an
    // output that does not exist yet is no exception.
    if (std::filesystem::equivalent(path, input, error))
        throw UsageError(option + ": '" + path + "' is the spectrum being read; write the picture to another file");
#ifndef _WIN32
    // Opened without waiting: a FIFO that nobody reads is refused at once
    // rather than hanging (one with a reader, a pipe to a viewer, is written).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Saved first, because building the message may change errno.
        const int why = errno;
        throw UsageError(option + ": cannot write '" + path + "' (" +
                         (why == ENXIO ? std::string("a FIFO that nothing reads") : std::strerror(why)) + ")");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // One write may take only part of the text, so the loop goes on from what was accepted.
    // O_NONBLOCK has been cleared by now, so a full pipe makes write wait instead of failing.
    std::size_t done = 0;
    while (done < svg.size()) {
        const ssize_t n = ::write(fd, svg.data() + done, svg.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too; otherwise a write that makes no progress would loop for
        // ever.
        if (n <= 0) {
            const int why = errno;
            ::close(fd);
            throw UsageError(option + ": cannot write '" + path + "' (" + std::strerror(why) + ")");
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) throw UsageError(option + ": cannot write '" + path + "' (" + std::strerror(errno) + ")");
#else
    // Binary mode keeps the line ends as written instead of turning them into CR LF.
    std::ofstream out(path, std::ios::binary);
    out << svg;
    // Closed before the test below, so that a failure to flush the last buffer is seen as well.
    out.close();
    if (!out) throw UsageError(option + ": cannot write '" + path + "'");
#endif
}

}  // namespace velmarin_app

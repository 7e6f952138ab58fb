// cmd_map.cpp - "velmarin map CUBE -o DIR": element maps of a spectrum image
// (Lispix .rpl/.raw or HyperSpy .hspy): one 16-bit PNG per fitted family and
// one of its sigma, a colour overlay of up to three elements, the sum
// spectrum's SVG plot and a JSON summary; a progress bar on a terminal.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Velmarin.h"
#include "checks.h"
#include "commands.h"
#include "elements.h"
#include "png_image.h"
#include "spectrum_options.h"
#include "units.h"
#include "velmarin/maps.h"
#ifdef VELMARIN_HSPY
#include "velmarin/hspy.h"
#endif
#ifdef VELMARIN_QUANT
#include "velmarin/map_amounts.h"
#endif

namespace velmarin_app {
namespace {

namespace va = velmarin::analysis;

// Turns a spectrum image into element maps. runMap reads the cube, lets the options override the
// file's calibration and beam, sums all pixels into one spectrum and builds a model from it, then
// fits that model to every pixel. The fitted amplitudes and sigmas become grey PNGs, the strongest
// families a colour overlay, and on request the fits also yield k-ratio and mass fraction maps.
// The scale of each grey map is collected on the way and goes into summary.json, which is written
// last because it describes the other files. Problems with the input are reported as UsageError.
struct MapCommandOptions {
    std::string cube, output, beam, resolution, detector, evPerChannel, offset;
    std::vector<std::string> elements, overlay;
    std::vector<std::string> standards;  // FILE or FILE=COMPOSITION, as quant takes them
    bool standardless = false;
    std::string oxygen = "measured", elevation;
    unsigned threads = 0;
    bool json = false;
};

// Takes s by value because it lowers the copy; the suffix is not lowered, so callers must pass it
// in lower case. "CUBE.RPL" thus matches ".rpl". The length is tested first, since the unsigned
// subtraction would wrap for a name shorter than the suffix.
bool endsWith(std::string s, const std::string& suffix) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The reader is chosen by the file's extension alone, not by its contents. Errors from the readers
// are rethrown as UsageError, so the command reports a bad cube like any other bad argument.
va::SpectrumImage readCube(const std::string& path) {
    try {
        if (endsWith(path, ".rpl")) return va::readRplCube(path);
        if (endsWith(path, ".hspy") || endsWith(path, ".h5") || endsWith(path, ".hdf5")) {
#ifdef VELMARIN_HSPY
            return va::readHspyCube(path);
#else
            throw UsageError(path + ": this build reads no .hspy (built without HDF5, libhdf5-dev)");
#endif
        }
    } catch (const va::MapFileError& e) {
        throw UsageError(e.what());
    }
    // Reached only when no extension matched, as each branch above returns or throws.
    throw UsageError(path + ": not a spectrum image this tool reads (.rpl with its .raw, or .hspy)");
}

// A bar on standard error, redrawn at most ten times a second.
class ProgressBar {
public:
    // A total of 0 switches the bar off, which also protects the divisions by m_total below.
    ProgressBar(std::size_t total, bool shown) : m_total(total), m_shown(shown && total > 0) {}
    // Expects done to be no larger than the total: beyond it the count of dots, 40 - filled, would
    // turn negative and wrap in the cast to size_t.
    void operator()(std::size_t done) {
        if (!m_shown) return;
        const auto now = std::chrono::steady_clock::now();
        // The time limit applies only while work remains, so the final call is drawn however soon
        // it follows the one before.
        if (done < m_total && now - m_last < std::chrono::milliseconds(100)) return;
        m_last = now;
        // Multiplied before dividing, because done / m_total in integers would stay 0 until the
        // end. At 250 of 1000 pixels this gives 10 hashes, 30 dots and 25 %.
        const int filled = static_cast<int>(40 * done / m_total);
        std::fprintf(stderr, "\r[%s%s] %3d%% %zu/%zu pixels", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(40 - filled), '.').c_str(),
                     static_cast<int>(100 * done / m_total), done, m_total);
        if (done >= m_total) std::fprintf(stderr, "\n");
        std::fflush(stderr);
    }

private:
    std::size_t m_total;
    bool m_shown;
    std::chrono::steady_clock::time_point m_last{};
};

// Values as 16-bit grey: 0 is 0, the largest value 65535; the scale (value
// per grey level) goes into the summary.
double writeGreyMap(const std::string& path, const va::SpectrumImage& img, const std::vector<double>& values,
                    const std::string& option) {
    // The list must not be empty, as the iterator is dereferenced without a test.
    const double top = *std::max_element(values.begin(), values.end());
    // A map without a positive value gets a scale of 1, which avoids dividing by zero and makes
    // the image all black. Otherwise a largest value of 131070 gives a scale of 2, and a pixel of
    // 1000 is stored as grey level 500.
    const double scale = top > 0.0 ? top / 65535.0 : 1.0;
    std::vector<std::uint16_t> grey(values.size());
    // Negative values are cut to 0, so they cannot be recovered from the PNG. Others come back, to
    // within half a level, as grey level times scale.
    for (std::size_t i = 0; i < values.size(); ++i)
        grey[i] = static_cast<std::uint16_t>(std::lround(std::clamp(values[i] / scale, 0.0, 65535.0)));
    writeGrey16Png(path, img.width, img.height, grey, option);
    return scale;
}

// Up to three maps as red, green and blue, each scaled to its 99.5th percentile.
void writeOverlay(const std::string& path, const va::SpectrumImage& img, const std::vector<const std::vector<double>*>& maps) {
    const std::size_t n = img.width * img.height;
    // Starts at 0, so a colour without a map stays dark: with two maps the blue channel is 0
    // everywhere.
    std::vector<std::uint8_t> rgb(n * 3, 0);
    for (std::size_t c = 0; c < maps.size() && c < 3; ++c) {
        std::vector<double> sorted(*maps[c]);
        // Scaling to this rank instead of the maximum lets the few brightest pixels saturate, so
        // that they do not darken the rest. With 100 pixels the index is 99.5 cut to 99; the min
        // keeps it inside the list.
        const std::size_t at = std::min(n - 1, static_cast<std::size_t>(0.995 * static_cast<double>(n)));
        // Puts only the element at this rank in its sorted place, which is cheaper than a full
        // sort. It reorders the list, hence the copy: the map itself must keep its pixel order.
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
        // If even this rank is not positive, the map is nearly empty; a divisor of 1 avoids a
        // division by zero, and any pixel of one count or more shows at full brightness.
        const double top = sorted[at] > 0.0 ? sorted[at] : 1.0;
        for (std::size_t i = 0; i < n; ++i)
            rgb[i * 3 + c] = static_cast<std::uint8_t>(std::lround(std::clamp((*maps[c])[i] / top, 0.0, 1.0) * 255.0));
    }
    writeRgb8Png(path, img.width, img.height, rgb, "--output");
}

// Makes a component name usable as a file name, e.g. "Fe Ka" becomes "Fe_Ka". The summary stores
// the resulting PNG names next to the original ones, so a reader need not repeat this step.
std::string fileNameOf(const std::string& component) {
    std::string s = component;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

// On request (--standard or --standardless): per element a 16-bit PNG of
// the mass fraction (grey level 65535 is a fraction of 1) and one of the
// k-ratio, and their ranges for the summary; null when not asked for.
Json amountMapsOf(const MapCommandOptions& o, const va::MapModel& model, const va::PixelFits& fits,
                  const va::Spectrum& sum, const va::SpectrumImage& img, const std::filesystem::path& dir) {
    // The null result tells runMap to leave the amounts key out of the summary.
    if (o.standards.empty() && !o.standardless) return Json();
#ifndef VELMARIN_QUANT
    (void)model, (void)fits, (void)sum, (void)img, (void)dir;
    // The options exist in every build, so a build without the model refuses them here with a
    // reason instead of calling them unknown.
    throw UsageError("--standard, --standardless: this build has no quantification (no physical model)");
#else
    if (o.standardless && !o.standards.empty())
        throw UsageError("--standardless takes no --standard: the references are computed");
    std::vector<va::QuantStandard> standards;
    for (const std::string& s : o.standards) standards.push_back(readStandardArgument(s));
    va::QuantOptions qo;
    qo.standardless = o.standardless;
    // Only this word changes the mode; "measured" keeps the default, and the option's check admits
    // no third value.
    if (o.oxygen == "stoichiometry") qo.oxygen = va::OxygenMode::Stoichiometry;
    // A copy, so that the take-off angle affects the amounts and not the caller's sum spectrum,
    // which is plotted later.
    va::Spectrum withConditions = sum;
    if (!o.elevation.empty()) withConditions.elevationDeg = std::stod(o.elevation);
    va::AmountMaps a;
    try {
        a = va::amountMaps(model, fits, withConditions, standards, qo, o.threads);
    } catch (const va::AnalysisError& e) {
        throw UsageError(std::string("amounts: ") + e.what());
    }
    const std::size_t n = a.z.size();
    Json elements = Json::array();
    for (std::size_t e = 0; e < n; ++e) {
        std::vector<double> fraction(a.pixels), k(a.pixels);
        double mean = 0.0;
        for (std::size_t p = 0; p < a.pixels; ++p) {
            // The results are stored pixel by pixel, n elements each: with three elements, element
            // 1 of pixel 2 is at 2 * 3 + 1 = 7. The clamp comes before the mean and the extremes
            // are taken, so these describe the values as drawn.
            fraction[p] = std::clamp(a.massFractions[p * n + e], 0.0, 1.0);
            k[p] = a.kRatios[p * n + e];
            mean += fraction[p];
        }
        std::vector<std::uint16_t> grey(a.pixels);
        // Uses a fixed scale, unlike writeGreyMap, so the same grey means the same mass fraction
        // in the maps of different elements: 0.5 is level 32768. The k-ratio map below is scaled
        // to its own maximum and therefore needs its scale in the summary.
        for (std::size_t p = 0; p < a.pixels; ++p) grey[p] = static_cast<std::uint16_t>(std::lround(fraction[p] * 65535.0));
        const std::string name = fileNameOf(a.symbols[e]);
        writeGrey16Png((dir / (name + "_mass_fraction.png")).string(), img.width, img.height, grey, "--output");
        const double kScale = writeGreyMap((dir / (name + "_k_ratio.png")).string(), img, k, "--output");
        const auto [lo, hi] = std::minmax_element(fraction.begin(), fraction.end());
        elements.push_back({{"element", a.symbols[e]},
                            {"line", a.lines[e].empty() ? Json() : Json(a.lines[e])},
                            {"mean_mass_fraction", mean / static_cast<double>(a.pixels)},
                            {"min_mass_fraction", *lo},
                            {"max_mass_fraction", *hi},
                            {"mass_fraction_png", name + "_mass_fraction.png"},
                            {"k_ratio_png", name + "_k_ratio.png"},
                            {"k_ratio_per_level", kScale}});
    }
    Json notes = Json::array();
    for (const std::string& s : a.sum.notes) notes.push_back(s);
    return {{"method", a.sum.method}, {"normalized", a.normalized}, {"elements", elements}, {"notes", notes}};
#endif
}

// The order carries the data: calibration and beam must be settled before the sum spectrum and the
// model, the model before the pixel fits, and the totals of the maps before the overlay can choose
// its elements.
void runMap(const MapCommandOptions& o) {
    va::SpectrumImage img = readCube(o.cube);
    if (!o.evPerChannel.empty()) img.evPerChannel = parseEnergyEv(o.evPerChannel, EnergyKind::LineEnergy, "--ev-per-channel");
    if (!o.offset.empty()) img.offsetEv = parseEnergyEv(o.offset, EnergyKind::LineEnergy, "--offset");
    // Written as a negated comparison so that NaN is refused along with 0 and negative widths.
    if (!(img.evPerChannel > 0.0))
        throw UsageError(o.cube + ": the file gives no energy calibration; give it with --ev-per-channel (and --offset)");
    va::MapOptions mo;
    // An energy given on the command line wins over the file's. With neither the run stops here,
    // before the costly fit.
    if (!o.beam.empty()) mo.beamEv = parseEnergyEv(o.beam, EnergyKind::Beam, "--beam");
    else if (img.beamEv) mo.beamEv = img.beamEv;
    else throw UsageError(o.cube + ": the file gives no beam energy; give it with --beam");
    if (!o.resolution.empty()) mo.resolutionEv = parseEnergyEv(o.resolution, EnergyKind::LineEnergy, "--resolution");
    // Dereferenced without a test, relying on the option's check to let only si, ge and none
    // through. A detector added to that list must also be known to detectorNamed.
    if (!o.detector.empty()) mo.detector = *va::detectorNamed(o.detector);
    const CVelmarin& v = *CVelmarin::Instance();
    if (!o.elements.empty()) mo.elements = resolveElements(v, o.elements);
    va::loadCatalogue();

    const va::CubeView cube = img.view();
    const unsigned threads = o.threads;
    va::Spectrum sum = va::sumSpectrum(cube, img.offsetEv, img.evPerChannel, threads);
    // sumSpectrum is given the calibration but no beam energy, so it is set here, before the model
    // and the later identification receive the spectrum.
    sum.beamEv = mo.beamEv;
    const va::MapModel model(sum, cube.pixels, mo);
    // The bar needs a terminal, because its carriage returns would fill a redirected log with
    // repeated lines, and it stays off with JSON output.
    ProgressBar bar(cube.pixels, !o.json && isatty(fileno(stderr)));
    const va::PixelFits fits = model.fit(cube, threads, [&](std::size_t done) { bar(done); });
    bar(cube.pixels);

    // Accepts a directory that already exists. It comes after the fit, so a run refused for its
    // cube, calibration or beam leaves no empty directory behind.
    std::filesystem::create_directories(o.output);
    const std::filesystem::path dir(o.output);
    const std::vector<va::MapComponent>& comps = model.components();
    const std::size_t k = comps.size(), n = cube.pixels;
    Json components = Json::array();
    // The fit returns its values pixel by pixel, while the writers want one whole image per
    // component, so they are regrouped here. With four components, component 1 of pixel 2 moves
    // from index 2 * 4 + 1 = 9 to maps[1][2].
    std::vector<std::vector<double>> maps(k, std::vector<double>(n)), sigmas(k, std::vector<double>(n));
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t a = 0; a < k; ++a) {
            maps[a][p] = fits.amplitudes[p * k + a];
            sigmas[a][p] = fits.sigmas[p * k + a];
        }
    std::vector<double> totals(k, 0.0);
    for (std::size_t a = 0; a < k; ++a) {
        const std::string name = fileNameOf(comps[a].name);
        // Amplitudes and sigmas are scaled separately, each to its own maximum, so the same grey
        // level in the two PNGs stands for different counts. Both scales go into the summary for
        // that reason.
        const double scale = writeGreyMap((dir / (name + ".png")).string(), img, maps[a], "--output");
        const double sigmaScale = writeGreyMap((dir / (name + "_sigma.png")).string(), img, sigmas[a], "--output");
        for (double x : maps[a]) totals[a] += x;
        const auto [lo, hi] = std::minmax_element(maps[a].begin(), maps[a].end());
        double sigmaMean = 0.0;
        for (double s : sigmas[a]) sigmaMean += s;
        sigmaMean /= static_cast<double>(n);
        // Components that are not element families are mapped as well; their element is null.
        Json c = {{"name", comps[a].name},
                  {"element", comps[a].kind == va::MapComponentKind::Family ? Json(va::elementSymbol(comps[a].z)) : Json()},
                  {"line_keV", comps[a].energyEv / 1000.0},
                  {"total_counts", totals[a]},
                  {"min_counts", *lo},
                  {"max_counts", *hi},
                  {"mean_sigma_counts", sigmaMean},
                  {"png", name + ".png"},
                  {"counts_per_level", scale},
                  {"sigma_png", name + "_sigma.png"},
                  {"sigma_counts_per_level", sigmaScale}};
        components.push_back(c);
    }
    // The overlay: the elements asked for, else the three whose principal family has the most counts.
    std::vector<int> overlayZ = o.overlay.empty() ? std::vector<int>() : resolveElements(v, o.overlay);
    std::vector<std::size_t> principal;  // per element of the overlay, its family with the most counts
    // The counts are stored negated so that an ascending sort puts the largest first, and equal
    // counts fall back to the lower atomic number. Totals of 9000 for Fe and 4000 each for O and
    // Si give the order Fe, O, Si.
    if (overlayZ.empty()) {
        std::vector<std::pair<double, int>> byCounts;
        for (int z : model.elements()) {
            double best = 0.0;
            for (std::size_t a = 0; a < k; ++a)
                if (comps[a].kind == va::MapComponentKind::Family && comps[a].z == z) best = std::max(best, totals[a]);
            byCounts.emplace_back(-best, z);
        }
        std::sort(byCounts.begin(), byCounts.end());
        for (std::size_t i = 0; i < byCounts.size() && i < 3; ++i) overlayZ.push_back(byCounts[i].second);
    }
    if (overlayZ.size() > 3) throw UsageError("--overlay: at most three elements, not " + std::to_string(overlayZ.size()));
    std::vector<const std::vector<double>*> overlayMaps;
    Json overlay = Json::array();
    for (int z : overlayZ) {
        // The index k, one past the last component, means that no family has been found yet. An
        // element with several families is shown by the one with the most total counts; on a tie
        // the earlier one stays.
        std::size_t best = k;
        for (std::size_t a = 0; a < k; ++a)
            if (comps[a].kind == va::MapComponentKind::Family && comps[a].z == z && (best == k || totals[a] > totals[best]))
                best = a;
        if (best == k) throw UsageError("--overlay: " + va::elementSymbol(z) + " is not among the mapped elements");
        // Points into maps instead of copying, so maps must not be resized before the overlay is
        // written.
        overlayMaps.push_back(&maps[best]);
        overlay.push_back(comps[best].name);
    }
    writeOverlay((dir / "overlay.png").string(), img, overlayMaps);
    const Json amounts = amountMapsOf(o, model, fits, sum, img, dir);

    // The sum spectrum with what identify finds in it (its background, model and lines).
    Analysis a;
    a.file = o.cube;
    a.spectrum = sum;
    // The model holds an identification when it had to find the elements itself, and this is
    // reused. Otherwise the sum spectrum is identified now, with the beam, detector and resolution
    // of the fit, so that the plot agrees with the maps.
    if (model.identification()) {
        a.result = *model.identification();
    } else {
        va::IdentifyOptions io;
        io.beamEv = mo.beamEv;
        io.resolutionEv = model.fwhmMnKaEv();
        io.detector = mo.detector;
        a.result = va::identify(sum, io);
    }
    std::vector<std::string> symbols;
    for (int z : model.elements()) symbols.push_back(va::elementSymbol(z));
    writeSvgFile((dir / "sum.svg").string(), spectrumSvg(spectrumPlot(a, symbols, true)), "--output", o.cube);

    Json elements = Json::array();
    for (const std::string& s : symbols) elements.push_back(s);
    Json doc = {{"cube", o.cube},
                      {"width", img.width},
                      {"height", img.height},
                      {"channels", img.channels},
                      {"offset_eV", img.offsetEv},
                      {"eV_per_channel", img.evPerChannel},
                      {"beam_kV", model.beamEv() / 1000.0},
                      {"resolution_eV", model.fwhmMnKaEv()},
                      {"elements_identified", model.identification().has_value()},
                      {"elements", elements},
                      {"components", components},
                      {"overlay", {{"png", "overlay.png"}, {"red_green_blue", overlay}}},
                      {"sum_spectrum_svg", "sum.svg"}};
    // Added only when amounts were asked for, so the presence of the key tells whether those maps
    // exist.
    if (!amounts.is_null()) doc["amounts"] = amounts;
    std::ofstream summary(dir / "summary.json");
    summary << jsonText(doc) << "\n";
    // One test covers opening and writing, since a stream that failed to open stays in its failed
    // state through the output above.
    if (!summary) throw UsageError("--output: cannot write '" + (dir / "summary.json").string() + "'");
    std::string names;
    for (const std::string& s : symbols) names += (names.empty() ? "" : ", ") + s;
    // The number of maps is the number of components; the sigma image that goes with each is not
    // counted.
    emit(o.json, doc,
         fmt::format("{}: {} x {} pixels, {} channels; elements {}; wrote {} maps, overlay.png, sum.svg and "
                     "summary.json to {}\n",
                     o.cube, img.width, img.height, img.channels, names.empty() ? "none" : names, k, o.output));
}

}  // namespace

// Most values stay strings until runMap parses them, because an empty string is how it recognises
// an option that was not given and falls back to the file's value or the default. The checks here
// run during parsing, so a malformed value is refused before the cube is read.
void addMapCommand(CLI::App& app) {
    auto o = std::make_shared<MapCommandOptions>();
    CLI::App* sub = app.add_subcommand(
        "map", "Element maps of a spectrum image (.rpl with its .raw, or .hspy): every pixel fitted with the "
               "families of the elements found in the sum spectrum (or given); 16-bit PNGs of net counts and "
               "sigma per family, a colour overlay, the sum spectrum as SVG and a JSON summary");
    sub->add_option("CUBE", o->cube, "The spectrum image")->required()->check(fileName());
    sub->add_option("-o,--output", o->output, "The directory to write to (created when missing)")
        ->required()
        ->check(fileName());
    // The delimiter splits "Fe,Si,O" into three entries, which runMap then resolves to atomic
    // numbers.
    sub->add_option("--elements", o->elements,
                    "Map these elements (symbols or atomic numbers, comma-separated); default those identified "
                    "in the sum spectrum")
        ->type_name("LIST")
        ->delimiter(',');
    sub->add_option("--beam", o->beam, std::string("Beam energy; default the file's. ") + kBeamHelp)
        ->type_name("BEAM")
        ->check(energyValue(EnergyKind::Beam));
    sub->add_option("--resolution", o->resolution, "Detector FWHM at Mn Ka, e.g. 129eV; default estimated")
        ->type_name("FWHM")
        ->check(energyValue(EnergyKind::LineEnergy));
    sub->add_option("--detector", o->detector, "Detector crystal: si (default), ge, or none")
        ->type_name("si|ge|none")
        ->check(oneOf({"si", "ge", "none"}, "a detector"));
    sub->add_option("--ev-per-channel", o->evPerChannel, "Channel width, e.g. 10eV; default the file's")
        ->type_name("WIDTH")
        ->check(energyValue(EnergyKind::LineEnergy));
    sub->add_option("--offset", o->offset, "Energy of channel 0, e.g. 0eV; default the file's")
        ->type_name("ENERGY")
        ->check(energyValue(EnergyKind::LineEnergy));
    sub->add_option("--overlay", o->overlay,
                    "Up to three elements for the overlay's red, green and blue; default the three with the most counts")
        ->type_name("LIST")
        ->delimiter(',');
    // Has no delimiter, unlike the element lists, so a comma inside an argument stays part of it;
    // further standards are given by repeating the option.
    sub->add_option("--standard", o->standards,
                    "Maps of k-ratio and mass fraction against this standard (as quant takes it: FILE or "
                    "FILE=COMPOSITION; repeat for each)")
        ->type_name("FILE[=COMPOSITION]");
    sub->add_flag("--standardless", o->standardless,
                  "Maps of mass fraction against references computed from the model")
        ->check(flagValue());
    sub->add_option("--oxygen", o->oxygen, "For the amounts: measured (default) or stoichiometry")
        ->check(oneOf({"measured", "stoichiometry"}, "an oxygen mode"));
    sub->add_option("--elevation", o->elevation, "For the amounts: the detector's take-off angle in degrees")
        ->type_name("DEG")
        ->check(finiteNumber());
    sub->add_option("--threads", o->threads, "Threads of the fit; 0 (default): all cores")->check(countValue("all cores"));
    addJsonFlag(*sub, o->json);
    sub->callback([o] { runMap(*o); });
}

}  // namespace velmarin_app

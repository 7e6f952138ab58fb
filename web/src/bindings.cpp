// bindings.cpp - the JavaScript face of the library and the analysis for the
// web page (embind). Every function returns plain objects and arrays; a
// function that can fail returns {error: "message"} in place of its result,
// so that the page shows the message and nothing else is disturbed.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "VelmarinFacts.h"
#include "velmarin/analysis.h"
#include "velmarin/peakid.h"
#include "velmarin/spectrum.h"

namespace {

using emscripten::val;
namespace va = velmarin::analysis;

// Shells 0..4 of ELEMENT_LINE::shell.
const char* const kShellNames[velmarin::facts::kShells] = {"K", "L", "M", "N", "O"};

// The calls into the tables and va::identifyPeak go through this one shared instance. Nothing here
// owns or deletes it, so pass it on by reference and never copy it.
CVelmarin& library() { return *CVelmarin::Instance(); }

val object() { return val::object(); }
val array() { return val::array(); }

// T is deduced from the vector and from the converter at once, so a converter must take exactly
// const T&. Order is kept: list[i] in JavaScript is items[i] here. An empty vector gives an empty
// array, not null, so the page can loop over the result without a test.
template <typename T>
val arrayOf(const std::vector<T>& items, val (*convert)(const T&)) {
    val list = array();
    for (std::size_t i = 0; i < items.size(); ++i) list.set(i, convert(items[i]));
    return list;
}

// A copy of the values in a Float64Array, which survives the vector.
val float64Array(const std::vector<double>& values) {
    // typed_memory_view only points into the WebAssembly heap and copies nothing. Building a new
    // Float64Array from that view is what copies the numbers. Handing out the bare view would
    // leave the page reading memory that is freed with the vector or detached when the heap grows.
    return val::global("Float64Array").new_(emscripten::typed_memory_view(values.size(), values.data()));
}

val intArray(const std::vector<int>& values) {
    val list = array();
    for (std::size_t i = 0; i < values.size(); ++i) list.set(i, values[i]);
    return list;
}

// The object has the single key "error". Both the early returns for a bad option and the catch
// handlers build their result here, so the page needs one test for failure.
val errorObject(const std::string& message) {
    val result = object();
    result.set("error", message);
    return result;
}

// The symbol as the analysis and the tool spell it (the tables pad one-letter symbols).
std::string symbolOf(int z) { return va::elementSymbol(z); }

std::string shellName(int shell) {
    // The range test comes before the table is indexed, so a shell number outside it gives an
    // empty string instead of a read past the array: 2 gives "M", -1 gives "".
    return shell >= 0 && shell < velmarin::facts::kShells ? kShellNames[shell] : std::string();
}

// Optional members of an options object: absent, null and undefined mean "not given".
bool has(const val& options, const char* key) {
    // This test must come first, because reading a property of undefined or null throws in
    // JavaScript. With it, a caller may pass null for the whole options object and get the
    // defaults.
    if (options.isUndefined() || options.isNull()) return false;
    const val v = options[key];
    // Only undefined and null count as missing. Values such as 0, false or an empty string are
    // given values, which is how refineCalibration: false reaches the analysis.
    return !v.isUndefined() && !v.isNull();
}

// A missing key and an empty array both give an empty list, so callers assign the result without
// asking has() first. The elements are read by index up to length, in the order the page gave
// them.
std::vector<int> intList(const val& options, const char* key) {
    std::vector<int> list;
    if (!has(options, key)) return list;
    const val items = options[key];
    const int n = items["length"].as<int>();
    for (int i = 0; i < n; ++i) list.push_back(items[i].as<int>());
    return list;
}

// --- reference data ---------------------------------------------------------

// A value of the tables in keV, null where the element has none (the
// library's 0 and -1 sentinels).
val keVOrNull(double value) { return value > 0.0 ? val(value) : val::null(); }

// Every element of the tables: Z, symbol, atomic weight (null where there is
// none), the principal lines Ka, La, Ma and the edges K, L1..L3, M1..M5 in keV.
val elements() {
    namespace facts = velmarin::facts;
    // The position in this array is the kind number passed to getPrincipleLinekeV, so the names
    // must stay in the order of the library's numbering.
    const char* const principalNames[facts::kPrincipalPerElement] = {"Ka", "La", "Ma"};
    // These names are matched by position to the values that getEdgeEnergieskeV writes; reordering
    // them would label the edges wrongly.
    const char* const edgeNames[facts::kEdgesPerElement] = {"K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"};
    val list = array();
    CVelmarin& v = library();
    // The array position is counted apart from z, because an atomic number without a symbol is
    // skipped. Using z - 1 would leave holes in the array; the page should read the z member
    // instead of relying on the position.
    int index = 0;
    for (int z = 1; z <= facts::kElements; ++z) {
        const std::string symbol = symbolOf(z);
        if (symbol.empty()) continue;
        val e = object();
        e.set("z", z);
        e.set("symbol", symbol);
        // The weight is no energy, but the same rule serves it: a value that is not above zero
        // becomes null.
        e.set("weight", keVOrNull(v.getAtomicWeight(z)));
        val principal = object();
        for (int kind = 0; kind < facts::kPrincipalPerElement; ++kind)
            principal.set(principalNames[kind], keVOrNull(v.getPrincipleLinekeV(z, kind)));
        e.set("principalKeV", principal);
        // The library writes through a bare pointer, so this array must have room for all
        // kEdgesPerElement values.
        double edges[facts::kEdgesPerElement];
        v.getEdgeEnergieskeV(z, edges);
        val edgeList = object();
        for (int k = 0; k < facts::kEdgesPerElement; ++k) edgeList.set(edgeNames[k], keVOrNull(edges[k]));
        e.set("edgesKeV", edgeList);
        list.set(index++, e);
    }
    return list;
}

val lineObject(const ELEMENT_LINE& l) {
    // The name is a fixed array of characters that may be filled to its last place with no
    // terminator. The extra zeroed byte ends the string in that case, and a shorter name ends at
    // its own first zero.
    char name[sizeof l.name + 1] = {};
    std::copy(l.name, l.name + sizeof l.name, name);
    val o = object();
    o.set("name", std::string(name));
    o.set("energyEv", l.energy);
    o.set("code", l.lineCode);
    o.set("shell", shellName(l.shell));
    o.set("intensity", l.intensity);
    return o;
}

// The lines of Z that the beam (eV) excites within [lowEv, highEv], as getLines gives them.
val lines(int z, int lowEv, int highEv, int beamEv, bool klmOnly) {
    // getLines gets a bare pointer and no size, so the buffer is made for kOutputRecords, the most
    // records that are read back here.
    std::vector<ELEMENT_LINE> buffer(velmarin::facts::kOutputRecords);
    // The returned count is capped at the buffer's size, so the loop below cannot read past the
    // end. A count of zero or less gives an empty array.
    const int n = std::min(library().getLines(z, lowEv, highEv, beamEv, klmOnly, buffer.data()),
                           velmarin::facts::kOutputRecords);
    val list = array();
    for (int i = 0; i < n; ++i) list.set(i, lineObject(buffer[static_cast<std::size_t>(i)]));
    return list;
}

// --- one peak -------------------------------------------------------------

val lineRefObject(const va::LineRef& l) {
    val o = object();
    o.set("z", l.z);
    o.set("symbol", symbolOf(l.z));
    o.set("name", l.name);
    o.set("energyEv", l.energyEv);
    o.set("intensity", l.intensity);
    o.set("shell", shellName(l.shell));
    return o;
}

val companionObject(const va::Companion& c) {
    val o = object();
    o.set("name", c.name);
    o.set("energyEv", c.energyEv);
    o.set("excitable", c.excitable);
    return o;
}

val candidateObject(const va::Candidate& c) {
    val o = object();
    // The kind is derived from the artefact text: empty gives "line", exactly "Sum" gives "sum",
    // and any other text gives "escape". A new sort of artefact would therefore be shown as an
    // escape until it gets a case here.
    o.set("kind", c.artefact.empty() ? "line" : c.artefact == "Sum" ? "sum" : "escape");
    o.set("artefact", c.artefact);
    o.set("line", lineRefObject(c.line));
    // The partner is tested before it is dereferenced; a candidate without one carries null, so
    // the key is present either way.
    o.set("partner", c.partner ? lineRefObject(*c.partner) : val::null());
    o.set("apparentEv", c.apparentEv);
    o.set("distanceEv", c.distanceEv);
    o.set("distanceWidths", c.distanceWidths);
    o.set("score", c.score);
    o.set("companions", arrayOf(c.companions, companionObject));
    return o;
}

// What could a peak at ENERGYEV be. Options: beamEv (20000), resolutionEv
// (129, the FWHM at Mn Ka) or toleranceEv (a fixed half-width), family
// ("K", "L", "M"), detector ("si", "ge", "none": escape peaks), sumElements
// (atomic numbers whose sum peaks are considered).
val peakId(double energyEv, val options) {
    try {
        // The query starts with its own defaults, and the scalar options below overwrite a member
        // only when the page gave one.
        va::PeakQuery q;
        q.peakEv = energyEv;
        // The page's number is read as a double and rounded to the nearest volt, so 19999.6
        // becomes 20000 where a plain conversion to int would give 19999.
        if (has(options, "beamEv")) q.beamEv = static_cast<int>(std::lround(options["beamEv"].as<double>()));
        // One member holds either the tolerance or the resolution, and widthFromResolution says
        // which it is. The flag must be cleared together with storing a tolerance. When both
        // options are given, the tolerance wins and the resolution is ignored.
        if (has(options, "toleranceEv")) {
            q.widthFromResolution = false;
            q.resolutionOrToleranceEv = options["toleranceEv"].as<double>();
        } else if (has(options, "resolutionEv")) {
            q.resolutionOrToleranceEv = options["resolutionEv"].as<double>();
        }
        if (has(options, "family")) {
            const std::string family = options["family"].as<std::string>();
            // The family number is the position of the first letter in "KLM": "K" gives 0, "L"
            // gives 1, "M" gives 2. The match is on capitals, so "k" is refused, and an empty
            // string takes the same error return.
            const std::size_t k = family.empty() ? std::string::npos : std::string("KLM").find(family[0]);
            if (k == std::string::npos) return errorObject("family must be K, L or M, not \"" + family + "\"");
            q.family = static_cast<int>(k);
        }
        if (has(options, "detector")) {
            const std::string name = options["detector"].as<std::string>();
            const std::optional<va::Detector> detector = va::detectorNamed(name);
            // An unknown name ends the call here, so a misspelt detector is reported and not
            // replaced by the default.
            if (!detector) return errorObject("detector must be si, ge or none, not \"" + name + "\"");
            q.detector = *detector;
        }
        q.sumElements = intList(options, "sumElements");
        const va::PeakResult r = va::identifyPeak(library(), q);
        val o = object();
        val window = object();
        window.set("centreEv", r.window.centreEv);
        window.set("widthEv", r.window.widthEv);
        window.set("lowEv", r.window.lowEv);
        window.set("highEv", r.window.highEv);
        o.set("window", window);
        o.set("estimates", intArray({r.estimates[0], r.estimates[1], r.estimates[2]}));
        o.set("lines", arrayOf(r.lines, candidateObject));
        o.set("escapes", arrayOf(r.escapes, candidateObject));
        o.set("sums", arrayOf(r.sums, candidateObject));
        return o;
    } catch (const std::exception& e) {
        return errorObject(e.what());
    }
}

// --- spectra ----------------------------------------------------------------

void setOptional(val& o, const char* key, const std::optional<double>& value) {
    // A missing value is written as null and the key is kept, so the object has the same members
    // for every file. The test is on presence, so a stored 0 stays 0.
    o.set(key, value ? val(*value) : val::null());
}

val spectrumObject(const va::Spectrum& s) {
    val o = object();
    o.set("format", s.format);
    o.set("channels", static_cast<double>(s.size()));
    o.set("offsetEv", s.offsetEv);
    o.set("evPerChannel", s.evPerChannel);
    // The copy matters here: readSpectrum passes a temporary spectrum, which is gone by the time
    // the page reads the counts.
    o.set("counts", float64Array(s.counts));
    o.set("title", s.title);
    o.set("date", s.date);
    o.set("time", s.time);
    o.set("owner", s.owner);
    o.set("signalType", s.signalType);
    o.set("detectorType", s.detectorType);
    setOptional(o, "beamEv", s.beamEv);
    setOptional(o, "liveTimeS", s.liveTimeS);
    setOptional(o, "realTimeS", s.realTimeS);
    setOptional(o, "elevationDeg", s.elevationDeg);
    return o;
}

// An EMSA/MSA or two-column text file's contents, read; NAME heads the error messages.
val readSpectrum(const std::string& text, const std::string& name) {
    try {
        return spectrumObject(va::parseSpectrum(text, name));
    } catch (const std::exception& e) {
        return errorObject(e.what());
    }
}

// --- identification -----------------------------------------------------------

val refusedObject(const va::RefusedCandidate& c) {
    // From here on the keys are spelt with underscores, as in energy_eV, unlike energyEv in the
    // peak and spectrum objects above. They belong to the result of identify, so keep the two
    // spellings apart when adding members.
    val o = object();
    o.set("symbol", c.symbol);
    o.set("z", c.z);
    o.set("line", c.line);
    o.set("energy_eV", c.energyEv);
    o.set("reason", c.reason);
    return o;
}

// Serves both the "peaks" and the "unexplained" lists of identify, so an entry has the same shape
// in either.
val peakObject(const va::Peak& p) {
    val o = object();
    o.set("energy_eV", p.energyEv);
    o.set("fwhm_eV", p.fwhmEv);
    o.set("net_counts", p.netCounts);
    o.set("significance", p.significance);
    o.set("candidates", arrayOf(p.candidates, refusedObject));
    return o;
}

val lineFoundObject(const va::LineFound& l) {
    val o = object();
    o.set("name", l.name);
    o.set("code", l.code);
    o.set("energy_eV", l.energyEv);
    o.set("intensity", l.intensity);
    o.set("net_counts", l.netCounts);
    o.set("significance", l.significance);
    o.set("detected", l.detected);
    return o;
}

// The middle level of the nesting: an element holds families, and a family holds its lines, each
// level converted by arrayOf.
val familyObject(const va::FamilyFound& f) {
    val o = object();
    o.set("family", f.name);
    o.set("net_counts", f.netCounts);
    o.set("significance", f.significance);
    o.set("lines", arrayOf(f.lines, lineFoundObject));
    return o;
}

// Used for "elements" and "traces" alike; which list an entry stands in is the only mark of a
// trace.
val elementFoundObject(const va::ElementFound& e) {
    val o = object();
    o.set("symbol", e.symbol);
    o.set("z", e.z);
    o.set("confidence", e.confidence);
    o.set("support", e.support);
    o.set("stray", e.stray);
    o.set("stray_reason", e.strayReason);
    o.set("families", arrayOf(e.families, familyObject));
    return o;
}

val lineOwner(int z, const std::string& line) {
    // An atomic number of zero or below means that there is no such line, so an artefact without a
    // partner gets null there and not an object with an empty symbol.
    if (z <= 0) return val::null();
    val o = object();
    o.set("symbol", symbolOf(z));
    o.set("z", z);
    o.set("line", line);
    return o;
}

val artefactObject(const va::Artefact& a) {
    val o = object();
    o.set("kind", std::string(va::toString(a.kind)));
    o.set("name", a.name);
    o.set("parent", lineOwner(a.parentZ, a.parentLine));
    o.set("partner", lineOwner(a.partnerZ, a.partnerLine));
    o.set("energy_eV", a.energyEv);
    o.set("counts", a.counts);
    o.set("significance", a.significance);
    return o;
}

val markerObject(const va::Marker& m) {
    val o = object();
    o.set("z", m.z);
    o.set("symbol", m.symbol);
    o.set("line", m.line);
    o.set("label", m.label);
    o.set("energy_eV", m.energyEv);
    o.set("height_counts", m.heightCounts);
    o.set("artefact", m.artefact);
    o.set("major", m.major);
    return o;
}

// Which elements are in the spectrum of TEXT (read as readSpectrum reads it).
// Options: beamEv (else the file's #BEAMKV), resolutionEv (FWHM at Mn Ka,
// else estimated), detector ("si", "ge", "none"), exclude and support (atomic
// numbers), thresholdSigma, traceShare, refineCalibration. The result has the keys of
// "velmarin identify --json", and the per-channel curves and markers under "plot".
val identify(const std::string& text, const std::string& name, val options) {
    try {
        // The text is parsed before the options are looked at, so with an unreadable file and a
        // bad option together the page is told about the file.
        const va::Spectrum s = va::parseSpectrum(text, name);
        va::IdentifyOptions o;
        if (has(options, "beamEv")) o.beamEv = options["beamEv"].as<double>();
        if (has(options, "resolutionEv")) o.resolutionEv = options["resolutionEv"].as<double>();
        if (has(options, "detector")) {
            const std::string detector = options["detector"].as<std::string>();
            const std::optional<va::Detector> d = va::detectorNamed(detector);
            if (!d) return errorObject("detector must be si, ge or none, not \"" + detector + "\"");
            o.detector = *d;
        }
        o.exclude = intList(options, "exclude");
        o.support = intList(options, "support");
        if (has(options, "thresholdSigma")) o.thresholdSigma = options["thresholdSigma"].as<double>();
        if (has(options, "traceShare")) o.traceShare = options["traceShare"].as<double>();
        if (has(options, "refineCalibration")) o.refineCalibration = options["refineCalibration"].as<bool>();
        // A beam energy must come from the option or the file. The test stands before the analysis
        // so that the page can ask for the value, and the message is headed by the file's name, or
        // by "the spectrum" where the name is empty.
        if (!o.beamEv && !s.beamEv)
            return errorObject((name.empty() ? std::string("the spectrum") : name) +
                               ": the file gives no beam energy (#BEAMKV); enter the beam energy");
        const va::Identification r = va::identify(s, o);

        val doc = object();
        doc.set("file", name);
        doc.set("channels", static_cast<double>(s.size()));
        // The spectrum is const, so the offset and the width per channel are the values read from
        // the file. What the analysis found about the energy scale is reported apart, under
        // "calibration".
        doc.set("offset_eV", s.offsetEv);
        doc.set("ev_per_channel", s.evPerChannel);
        doc.set("beam_eV", r.beamEv);
        // The option is named as the source whenever it was given, even if the file has a beam
        // energy too.
        doc.set("beam_from", o.beamEv ? "option" : "file");
        doc.set("detector", std::string(va::toString(r.detector)));
        val resolution = object();
        resolution.set("fwhm_mn_ka_eV", r.resolution.fwhmMnKaEv);
        resolution.set("from", std::string(va::toString(r.resolution.source)));
        resolution.set("peaks_used", r.resolution.peaksUsed);
        doc.set("resolution", resolution);
        val calibration = object();
        calibration.set("offset_eV", r.calibration.offsetEv);
        calibration.set("gain", r.calibration.gain);
        calibration.set("peaks_used", r.calibration.peaksUsed);
        calibration.set("applied", r.calibration.applied);
        doc.set("calibration", calibration);
        doc.set("low_cutoff_eV", r.lowCutoffEv);
        doc.set("threshold_sigma", r.thresholdSigma);
        doc.set("elements", arrayOf(r.elements, elementFoundObject));
        doc.set("traces", arrayOf(r.traces, elementFoundObject));
        // Taken from the options and not from the result, so it shows the default when the page
        // gave no share.
        doc.set("trace_share", o.traceShare);
        doc.set("artefacts", arrayOf(r.artefacts, artefactObject));
        doc.set("unexplained", arrayOf(r.unexplained, peakObject));
        doc.set("peaks", arrayOf(r.peaks, peakObject));
        doc.set("title", s.title);
        val plot = object();
        // The energy axis comes from the result, not from the file's offset and width. The curves
        // are copied because r ends with this call.
        plot.set("energy_eV", float64Array(r.energyEv));
        plot.set("counts", float64Array(r.counts));
        plot.set("background", float64Array(r.background));
        plot.set("model", float64Array(r.model));
        plot.set("markers", arrayOf(r.markers, markerObject));
        doc.set("plot", plot);
        return doc;
    } catch (const std::exception& e) {
        return errorObject(e.what());
    }
}

// The FWHM (eV) at an energy from the FWHM at Mn Ka; NaN where there is none.
double fwhmAt(double fwhmMnKaEv, double energyEv) { return va::fwhmAtEnergy(fwhmMnKaEv, energyEv); }

}  // namespace

// The registrations run when the module is loaded. The strings are the names the page calls, so
// renaming a C++ function leaves the page untouched, while changing a string or a parameter list
// does not. embind converts arguments and results by the C++ signatures.
EMSCRIPTEN_BINDINGS(velmarin) {
    emscripten::function("elements", &elements);
    emscripten::function("lines", &lines);
    emscripten::function("peakId", &peakId);
    emscripten::function("readSpectrum", &readSpectrum);
    emscripten::function("identify", &identify);
    emscripten::function("fwhmAt", &fwhmAt);
}

// analysis_bindings.cpp - the spectrum analysis: spectra read from files or
// made from numpy counts, identify() with the GIL released, and the
// single-peak identification. Energies are keV on the Python side, widths and
// distances eV, as the tool prints them.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Velmarin.h"
#include "bindings.h"
#include "convert.h"
#include "velmarin/analysis.h"
#include "velmarin/peakid.h"

namespace py = pybind11;
namespace va = velmarin::analysis;

namespace velmarin_python {
namespace {

constexpr double kEvPerKeV = 1000.0;

std::optional<double> kvOrNone(const std::optional<double>& ev) {
    return ev ? std::optional<double>(*ev / kEvPerKeV) : std::nullopt;
}

std::optional<std::string> symbolOrNone(int z) {
    return z > 0 ? std::optional<std::string>(va::elementSymbol(z)) : std::nullopt;
}

// A read-only numpy view of VALUES, which OWNER keeps alive.
py::array_t<double> view(const std::vector<double>& values, const py::handle& owner) {
    py::array_t<double> a({values.size()}, {sizeof(double)}, values.data(), owner);
    py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return a;
}

py::array_t<double> inKeV(const std::vector<double>& ev) {
    py::array_t<double> a(ev.size());
    double* out = a.mutable_data();
    for (std::size_t i = 0; i < ev.size(); ++i) out[i] = ev[i] / kEvPerKeV;
    return a;
}

// Counts from any numeric array or sequence: int, unsigned, float, bool, a
// list. Refused: other dtypes, more than one axis, NaN, infinities and
// negative values, which no detector counts.
std::vector<double> countsFrom(const py::handle& counts) {
    const py::array a = py::array::ensure(counts);
    if (!a) throw py::error_already_set();
    const char kind = a.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error("counts: numbers expected, not an array of dtype " + py::str(a.dtype()).cast<std::string>());
    if (a.ndim() != 1)
        throw py::value_error("counts: one value per channel expected, not an array of shape " +
                              py::str(py::tuple(a.attr("shape"))).cast<std::string>());
    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!values) throw py::error_already_set();
    std::vector<double> result(values.data(), values.data() + values.size());
    for (std::size_t i = 0; i < result.size(); ++i)
        if (!std::isfinite(result[i]) || result[i] < 0.0)
            throw py::value_error("counts: channel " + std::to_string(i) + " holds " +
                                  py::str(py::float_(result[i])).cast<std::string>() + ", not a count");
    return result;
}

va::Spectrum spectrumFrom(const py::handle& counts, double evPerChannel, double offsetEv,
                          std::optional<double> beamKV) {
    va::Spectrum s;
    if (!std::isfinite(evPerChannel) || !(evPerChannel > 0.0))
        throw py::value_error("ev_per_channel: a channel width above 0 eV is needed, not " +
                              py::str(py::float_(evPerChannel)).cast<std::string>());
    if (!std::isfinite(offsetEv))
        throw py::value_error("offset_ev: " + py::str(py::float_(offsetEv)).cast<std::string>() + " is not an energy");
    s.counts = countsFrom(counts);
    s.evPerChannel = evPerChannel;
    s.offsetEv = offsetEv;
    s.format = "array";
    if (beamKV) s.beamEv = energyEvExact(*beamKV, "beam_kv");
    return s;
}

va::Spectrum readSpectrum(const py::bytes& path) {
    const std::string p = path;
    if (p.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    py::gil_scoped_release unlocked;  // file reading blocks no other thread
    return va::readSpectrumFile(p);
}

va::Detector detectorFrom(const std::optional<std::string>& name, const char* parameter) {
    std::string s = name.value_or("none");
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s == "si") return va::Detector::Si;
    if (s == "ge") return va::Detector::Ge;
    if (s == "none") return va::Detector::None;
    throw py::value_error(std::string(parameter) + ": '" + *name + "' is no detector: si, ge or none");
}

// A list of elements: an iterable of symbols and atomic numbers, or one str
// of symbols separated by commas, as the tool takes them.
std::vector<int> elementsFrom(const py::handle& elements) {
    std::vector<int> zs;
    if (elements.is_none()) return zs;
    if (py::isinstance<py::str>(elements)) {
        const std::string text = elements.cast<std::string>();
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t comma = std::min(text.find(',', start), text.size());
            if (comma > start) zs.push_back(resolveElement(py::str(text.substr(start, comma - start))));
            start = comma + 1;
        }
        return zs;
    }
    if (PyIndex_Check(elements.ptr())) return {resolveElement(elements)};
    for (const py::handle e : py::iter(elements)) zs.push_back(resolveElement(e));
    return zs;
}

va::Identification identifySpectrum(const va::Spectrum& spectrum, std::optional<double> beamKV,
                                    std::optional<double> resolutionEv, const std::optional<std::string>& detector,
                                    const py::handle& exclude, const py::handle& support, double thresholdSigma,
                                    std::optional<double> lowCutoffKeV, double traceShare) {
    va::IdentifyOptions o;
    if (beamKV) o.beamEv = energyEvExact(*beamKV, "beam_kv");
    if (resolutionEv) {
        if (!std::isfinite(*resolutionEv) || !(*resolutionEv > 0.0))
            throw py::value_error("resolution_ev: a FWHM above 0 eV is needed, not " +
                                  py::str(py::float_(*resolutionEv)).cast<std::string>());
        o.resolutionEv = *resolutionEv;
    }
    o.detector = detectorFrom(detector, "detector");
    o.exclude = elementsFrom(exclude);
    o.support = elementsFrom(support);
    if (!std::isfinite(thresholdSigma) || !(thresholdSigma > 0.0))
        throw py::value_error("threshold_sigma: a significance above 0 is needed, not " +
                              py::str(py::float_(thresholdSigma)).cast<std::string>());
    o.thresholdSigma = thresholdSigma;
    if (lowCutoffKeV) o.lowCutoffEv = energyEvExact(*lowCutoffKeV, "low_cutoff_kev");
    if (!(traceShare >= 0.0 && traceShare <= 1.0))
        throw py::value_error("trace_share: a share from 0 to 1 is needed, not " +
                              py::str(py::float_(traceShare)).cast<std::string>());
    o.traceShare = traceShare;
    // The snapshot of the catalogue is taken under the GIL, while no other
    // thread of the interpreter uses the library object; after it the
    // analysis reads the snapshot only.
    va::loadCatalogue();
    py::gil_scoped_release unlocked;
    return va::identify(spectrum, o);
}

// One candidate of peakid with the element estimate it agrees with.
struct PeakCandidate {
    va::Candidate candidate;
    std::optional<bool> agrees;  // none for sums
};

struct PeakIdResult {
    double peakEv = 0.0;
    int beamEv = 0;
    bool widthFromResolution = true;
    double resolutionOrToleranceEv = 0.0;
    va::PeakResult result;
    std::vector<PeakCandidate> lines, escapes, sums;
};

std::vector<PeakCandidate> candidatesOf(const std::vector<va::Candidate>& list, const va::PeakResult& r) {
    std::vector<PeakCandidate> out;
    for (const va::Candidate& c : list) {
        std::optional<bool> agrees;
        if (c.line.shell >= 0 && c.line.shell <= 2 && !c.partner) agrees = r.estimates[c.line.shell] == c.line.z;
        out.push_back({c, agrees});
    }
    return out;
}

PeakIdResult peakId(double energyKeV, double beamKV, double resolutionEv, std::optional<double> toleranceEv,
                    const std::optional<std::string>& family, const std::optional<std::string>& detector,
                    const py::handle& sumElements) {
    va::PeakQuery q;
    q.peakEv = energyEvExact(energyKeV, "energy_kev");
    q.beamEv = energyEv(beamKV, "beam_kv");
    q.widthFromResolution = !toleranceEv;
    q.resolutionOrToleranceEv = toleranceEv ? *toleranceEv : resolutionEv;
    const char* widthName = toleranceEv ? "tolerance_ev" : "resolution_ev";
    if (!std::isfinite(q.resolutionOrToleranceEv) || q.resolutionOrToleranceEv < 0.0)
        throw py::value_error(std::string(widthName) + ": " +
                              py::str(py::float_(q.resolutionOrToleranceEv)).cast<std::string>() + " is not a width in eV");
    if (family) q.family = familyIndex(*family);
    q.detector = detectorFrom(detector, "detector");
    q.sumElements = elementsFrom(sumElements);
    // The tool's messages for a window without width.
    if (q.widthFromResolution && !std::isfinite(va::fwhmAtEnergy(q.resolutionOrToleranceEv, q.peakEv)))
        throw py::value_error("resolution_ev: a FWHM of " + std::to_string(std::lround(q.resolutionOrToleranceEv)) +
                              " eV at Mn Ka leaves no width at " + formatKeV(q.peakEv) + " keV");
    if (!q.widthFromResolution && !(q.resolutionOrToleranceEv > 0.0))
        throw py::value_error("tolerance_ev: the window needs a width above 0 eV");
    PeakIdResult r;
    r.peakEv = q.peakEv;
    r.beamEv = q.beamEv;
    r.widthFromResolution = q.widthFromResolution;
    r.resolutionOrToleranceEv = q.resolutionOrToleranceEv;
    r.result = va::identifyPeak(library(), q);
    r.lines = candidatesOf(r.result.lines, r.result);
    r.escapes = candidatesOf(r.result.escapes, r.result);
    r.sums = candidatesOf(r.result.sums, r.result);
    return r;
}

std::string spectrumRepr(const va::Spectrum& s) {
    std::string text = "<Spectrum " + std::to_string(s.size()) + " channels, " +
                       py::str("{:g} eV/channel from {:g} eV").format(s.evPerChannel, s.offsetEv).cast<std::string>();
    if (s.beamEv) text += py::str(", beam {:g} kV").format(*s.beamEv / kEvPerKeV).cast<std::string>();
    if (!s.title.empty()) text += ": " + s.title;
    return text + ">";
}

template <typename T>
void inPackage(py::class_<T>& c) {
    c.attr("__module__") = "velmarin";
}

void bindSpectrum(py::module_& m) {
    py::class_<va::Spectrum> s(m, "Spectrum", R"doc(A measured EDS spectrum: counts per channel on a linear energy scale.

Channel i is centred on offset_ev + i * ev_per_channel. read_msa() gives one
with the file's header; Spectrum(counts, ev_per_channel=..., offset_ev=...)
makes one from counts (numpy array of any numeric dtype, or a list), as a
HyperSpy signal holds them with its energy axis. Read-only.)doc");
    inPackage(s);
    s.def(py::init(&spectrumFrom), py::arg("counts"), py::kw_only(), py::arg("ev_per_channel"),
          py::arg("offset_ev") = 0.0, py::arg("beam_kv") = py::none());
    s.def_property_readonly("counts", [](const py::object& self) { return view(self.cast<const va::Spectrum&>().counts, self); },
                            "Counts per channel (float64, read-only view).");
    s.def_property_readonly("energy_kev", [](const va::Spectrum& x) {
        std::vector<double> ev(x.size());
        for (std::size_t i = 0; i < ev.size(); ++i) ev[i] = x.energyEv(static_cast<double>(i));
        return inKeV(ev);
    }, "Energy of each channel's centre in keV.");
    s.def_readonly("offset_ev", &va::Spectrum::offsetEv, "Energy of channel 0 in eV (#OFFSET).");
    s.def_readonly("ev_per_channel", &va::Spectrum::evPerChannel, "Channel width in eV (#XPERCHAN).");
    s.def_property_readonly("beam_kv", [](const va::Spectrum& x) { return kvOrNone(x.beamEv); },
                            "Beam energy in kV (#BEAMKV), None when the file gives none.");
    s.def_readonly("format", &va::Spectrum::format, "'EMSA', 'text' or 'array': where the spectrum came from.");
    s.def_readonly("title", &va::Spectrum::title);
    s.def_readonly("date", &va::Spectrum::date);
    s.def_readonly("time", &va::Spectrum::time);
    s.def_readonly("owner", &va::Spectrum::owner);
    s.def_readonly("signal_type", &va::Spectrum::signalType, "#SIGNALTYPE, e.g. 'EDS'.");
    s.def_readonly("detector_type", &va::Spectrum::detectorType, "#EDSDET, e.g. 'SDBEW', 'SiLi'.");
    s.def_readonly("live_time_s", &va::Spectrum::liveTimeS);
    s.def_readonly("real_time_s", &va::Spectrum::realTimeS);
    s.def_readonly("elevation_deg", &va::Spectrum::elevationDeg);
    s.def_readonly("dead_layer_cm", &va::Spectrum::deadLayerCm);
    s.def_readonly("active_layer_cm", &va::Spectrum::activeLayerCm);
    s.def_readonly("window_cm", &va::Spectrum::windowCm);
    s.def_readonly("channel_offset", &va::Spectrum::channelOffset, "#CHOFFSET: channel number of zero energy.");
    s.def_property_readonly("metadata", [](const va::Spectrum& x) {
        py::dict d;
        d["format"] = x.format;
        d["title"] = x.title;
        d["date"] = x.date;
        d["time"] = x.time;
        d["owner"] = x.owner;
        d["signal_type"] = x.signalType;
        d["detector_type"] = x.detectorType;
        d["beam_kv"] = kvOrNone(x.beamEv);
        d["live_time_s"] = x.liveTimeS;
        d["real_time_s"] = x.realTimeS;
        d["elevation_deg"] = x.elevationDeg;
        d["dead_layer_cm"] = x.deadLayerCm;
        d["active_layer_cm"] = x.activeLayerCm;
        d["window_cm"] = x.windowCm;
        d["channel_offset"] = x.channelOffset;
        return d;
    }, "The header's fields as a dict (None where the file gives none).");
    s.def("__len__", &va::Spectrum::size);
    s.def("__repr__", &spectrumRepr);
    m.def("read_spectrum", &readSpectrum, py::arg("path"));
}

void bindIdentification(py::module_& m) {
    py::class_<va::Peak> peak(m, "Peak", "A significant peak of the spectrum or of the fit's residual.");
    inPackage(peak);
    peak.def_property_readonly("energy_kev", [](const va::Peak& p) { return p.energyEv / kEvPerKeV; })
        .def_readonly("fwhm_ev", &va::Peak::fwhmEv)
        .def_readonly("net_counts", &va::Peak::netCounts)
        .def_readonly("significance", &va::Peak::significance, "Net counts in standard deviations of the counts.")
        .def("__repr__", [](const va::Peak& p) {
            return py::str("<Peak {:.3f} keV, {:.0f} counts, {:.1f} sigma>")
                .format(p.energyEv / kEvPerKeV, p.netCounts, p.significance);
        });

    py::class_<va::LineFound> line(m, "LineFound", "One catalogue line of a found element and its fitted counts.");
    inPackage(line);
    line.def_readonly("name", &va::LineFound::name)
        .def_readonly("code", &va::LineFound::code)
        .def_property_readonly("energy_kev", [](const va::LineFound& l) { return l.energyEv / kEvPerKeV; })
        .def_readonly("intensity", &va::LineFound::intensity, "Catalogue relative intensity within the family.")
        .def_readonly("net_counts", &va::LineFound::netCounts)
        .def_readonly("significance", &va::LineFound::significance)
        .def_readonly("detected", &va::LineFound::detected)
        .def("__repr__", [](const va::LineFound& l) {
            return py::str("<LineFound {} {:.3f} keV, {:.0f} counts{}>")
                .format(l.name, l.energyEv / kEvPerKeV, l.netCounts, l.detected ? "" : ", not detected");
        });

    py::class_<va::FamilyFound> family(m, "FamilyFound", "One line family (K, L or M) of a found element.");
    inPackage(family);
    family.def_readonly("name", &va::FamilyFound::name)
        .def_readonly("shell", &va::FamilyFound::shell)
        .def_readonly("net_counts", &va::FamilyFound::netCounts)
        .def_readonly("significance", &va::FamilyFound::significance)
        .def_readonly("lines", &va::FamilyFound::lines, "Every line of the family the beam excites, by energy.")
        .def("__repr__", [](const va::FamilyFound& f) {
            return py::str("<FamilyFound {}: {} lines, {:.0f} counts>").format(f.name, f.lines.size(), f.netCounts);
        });

    py::class_<va::ElementFound> element(m, "ElementFound", "An element the spectrum shows, with its evidence.");
    inPackage(element);
    element.def_readonly("symbol", &va::ElementFound::symbol)
        .def_readonly("z", &va::ElementFound::z)
        .def_readonly("confidence", &va::ElementFound::confidence, "0..1.")
        .def_readonly("support", &va::ElementFound::support, "Named by the caller as coating or support.")
        .def_readonly("families", &va::ElementFound::families, "Families with a detected line, K first.")
        .def("__repr__", [](const va::ElementFound& e) {
            std::string families;
            for (const va::FamilyFound& f : e.families) families += (families.empty() ? "" : " ") + f.name;
            return py::str("<ElementFound {} ({}) {}, confidence {:.2f}>").format(e.symbol, e.z, families, e.confidence);
        });

    py::class_<va::Artefact> artefact(m, "Artefact", "A peak of the detector, not of the sample.");
    inPackage(artefact);
    artefact.def_property_readonly("kind", [](const va::Artefact& a) { return va::toString(a.kind); },
                                   "'escape', 'sum' or 'internal fluorescence'.")
        .def_readonly("name", &va::Artefact::name, "'Si-ESC', 'Ge-Ka ESC', 'Ge-Kb ESC', 'Sum' or 'Si Ka'.")
        .def_property_readonly("parent", [](const va::Artefact& a) { return symbolOrNone(a.parentZ); },
                               "Element of the parent line; None for the detector's own peak.")
        .def_readonly("parent_line", &va::Artefact::parentLine)
        .def_property_readonly("partner", [](const va::Artefact& a) { return symbolOrNone(a.partnerZ); },
                               "Sums: element of the second line.")
        .def_readonly("partner_line", &va::Artefact::partnerLine)
        .def_property_readonly("energy_kev", [](const va::Artefact& a) { return a.energyEv / kEvPerKeV; })
        .def_readonly("counts", &va::Artefact::counts)
        .def_readonly("significance", &va::Artefact::significance)
        .def_readonly("detected", &va::Artefact::detected)
        .def("__repr__", [](const va::Artefact& a) {
            std::string parent = a.parentZ > 0 ? va::elementSymbol(a.parentZ) + " " + a.parentLine : "";
            if (a.partnerZ > 0) parent += " + " + va::elementSymbol(a.partnerZ) + " " + a.partnerLine;
            return py::str("<Artefact {} {}at {:.3f} keV>").format(a.name, parent.empty() ? "" : parent + " ", a.energyEv / kEvPerKeV);
        });

    py::class_<va::Resolution> resolution(m, "Resolution", "The detector FWHM at Mn K-alpha the analysis used.");
    inPackage(resolution);
    resolution.def_readonly("fwhm_mn_ka_ev", &va::Resolution::fwhmMnKaEv)
        .def_property_readonly("source", [](const va::Resolution& r) { return va::toString(r.source); },
                               "'given', 'estimated' or 'default'.")
        .def_readonly("peaks_used", &va::Resolution::peaksUsed)
        .def("__repr__", [](const va::Resolution& r) {
            return py::str("<Resolution {:.0f} eV at Mn Ka, {}>").format(r.fwhmMnKaEv, va::toString(r.source));
        });

    py::class_<va::Marker> marker(m, "Marker", "A line to draw: an excited line of a found element, or an artefact.");
    inPackage(marker);
    marker.def_readonly("z", &va::Marker::z)
        .def_readonly("symbol", &va::Marker::symbol)
        .def_readonly("line", &va::Marker::line)
        .def_readonly("label", &va::Marker::label)
        .def_property_readonly("energy_kev", [](const va::Marker& k) { return k.energyEv / kEvPerKeV; })
        .def_readonly("height_counts", &va::Marker::heightCounts, "Fitted counts per channel above the background.")
        .def_readonly("artefact", &va::Marker::artefact)
        .def_readonly("major", &va::Marker::major, "The family's principal line, worth a label.")
        .def("__repr__", [](const va::Marker& k) {
            return py::str("<Marker {} at {:.3f} keV>").format(k.label, k.energyEv / kEvPerKeV);
        });

    py::class_<va::Identification> id(m, "Identification", R"doc(What identify() found in a spectrum.

elements, artefacts and unexplained peaks; the resolution, beam, cut-off and
threshold used; and per channel, as numpy arrays, energy_kev, counts,
background and model (background plus every fitted line and artefact).)doc");
    inPackage(id);
    id.def_property_readonly("beam_kv", [](const va::Identification& r) { return r.beamEv / kEvPerKeV; })
        .def_property_readonly("detector", [](const va::Identification& r) { return va::toString(r.detector); })
        .def_readonly("resolution", &va::Identification::resolution)
        .def_property_readonly("low_cutoff_kev", [](const va::Identification& r) { return r.lowCutoffEv / kEvPerKeV; })
        .def_readonly("threshold_sigma", &va::Identification::thresholdSigma)
        .def_readonly("elements", &va::Identification::elements, "Found elements, by atomic number.")
        .def_readonly("traces", &va::Identification::traces,
                      "Elements whose lines are significant but carry less than trace_share of the "
                      "characteristic counts (stray excitation of the chamber, contamination), by atomic number.")
        .def_readonly("artefacts", &va::Identification::artefacts, "Detected artefacts, by energy.")
        .def_readonly("unexplained", &va::Identification::unexplained,
                      "Significant peaks of the residual that no element or artefact explains.")
        .def_readonly("peaks", &va::Identification::peaks, "Every significant peak the search found, by energy.")
        .def_readonly("markers", &va::Identification::markers, "Lines to draw, by energy.")
        .def_property_readonly("energy_kev", [](const va::Identification& r) { return inKeV(r.energyEv); })
        .def_property_readonly("counts", [](const py::object& self) {
            return view(self.cast<const va::Identification&>().counts, self);
        })
        .def_property_readonly("background", [](const py::object& self) {
            return view(self.cast<const va::Identification&>().background, self);
        })
        .def_property_readonly("model", [](const py::object& self) {
            return view(self.cast<const va::Identification&>().model, self);
        })
        .def("element", [](const va::Identification& r, const py::handle& e) -> std::optional<va::ElementFound> {
            const va::ElementFound* found = r.element(resolveElement(e));
            return found ? std::optional<va::ElementFound>(*found) : std::nullopt;
        }, py::arg("element"), "The found element of that symbol or atomic number, or None.")
        .def("__repr__", [](const va::Identification& r) {
            std::string symbols;
            for (const va::ElementFound& e : r.elements) symbols += (symbols.empty() ? "" : " ") + e.symbol;
            return py::str("<Identification {}; {} traces, {} artefacts, {} unexplained; beam {:g} kV>")
                .format(symbols.empty() ? "no elements" : symbols, r.traces.size(), r.artefacts.size(),
                        r.unexplained.size(), r.beamEv / kEvPerKeV);
        });

    // The analysis's own defaults, which the package's signatures show.
    const va::IdentifyOptions defaults;
    py::dict identifyDefaults;
    identifyDefaults["detector"] = va::toString(defaults.detector);
    identifyDefaults["threshold_sigma"] = defaults.thresholdSigma;
    identifyDefaults["trace_share"] = defaults.traceShare;
    m.attr("IDENTIFY_DEFAULTS") = identifyDefaults;
    m.def("identify_spectrum", &identifySpectrum, py::arg("spectrum"), py::kw_only(), py::arg("beam_kv") = py::none(),
          py::arg("resolution_ev") = py::none(), py::arg("detector") = va::toString(defaults.detector),
          py::arg("exclude") = py::tuple(), py::arg("support") = py::tuple(),
          py::arg("threshold_sigma") = defaults.thresholdSigma, py::arg("low_cutoff_kev") = py::none(),
          py::arg("trace_share") = defaults.traceShare);
}

void bindPeakId(py::module_& m) {
    py::class_<va::LineRef> ref(m, "PeakLine", "A line of an element, as peakid names it.");
    inPackage(ref);
    ref.def_property_readonly("element", [](const va::LineRef& l) { return symbolOf(l.z); })
        .def_readonly("z", &va::LineRef::z)
        .def_readonly("name", &va::LineRef::name)
        .def_property_readonly("energy_kev", [](const va::LineRef& l) { return l.energyEv / kEvPerKeV; })
        .def_property_readonly("shell", [](const va::LineRef& l) { return shellLetter(l.shell); })
        .def_readonly("intensity", &va::LineRef::intensity)
        .def("__repr__", [](const va::LineRef& l) {
            return py::str("<PeakLine {} {} {:.3f} keV>").format(symbolOf(l.z), l.name, l.energyEv / kEvPerKeV);
        });

    py::class_<va::Companion> companion(m, "FamilyLine", "Another strong line of a candidate's family.");
    inPackage(companion);
    companion.def_readonly("name", &va::Companion::name)
        .def_property_readonly("energy_kev", [](const va::Companion& c) { return c.energyEv / kEvPerKeV; })
        .def_readonly("excitable", &va::Companion::excitable, "Whether the beam excites it.")
        .def("__repr__", [](const va::Companion& c) {
            return py::str("<FamilyLine {} {:.3f} keV{}>").format(c.name, c.energyEv / kEvPerKeV,
                                                                 c.excitable ? "" : " (not excited)");
        });

    py::class_<PeakCandidate> candidate(m, "PeakCandidate", "A line, escape peak or sum peak that could explain a peak.");
    inPackage(candidate);
    candidate
        .def_property_readonly("kind", [](const PeakCandidate& c) {
            return c.candidate.artefact.empty() ? "line" : c.candidate.artefact == "Sum" ? "sum" : "escape";
        }, "'line', 'escape' or 'sum'.")
        .def_property_readonly("artefact", [](const PeakCandidate& c) {
            return c.candidate.artefact.empty() ? std::nullopt : std::optional<std::string>(c.candidate.artefact);
        }, "None for a line; 'Si-ESC', 'Ge-Ka ESC', 'Ge-Kb ESC' or 'Sum'.")
        .def_property_readonly("line", [](const PeakCandidate& c) { return c.candidate.line; },
                               "The line; an escape peak's parent; a sum's first line.")
        .def_property_readonly("partner", [](const PeakCandidate& c) { return c.candidate.partner; },
                               "A sum's second line, else None.")
        .def_property_readonly("apparent_kev", [](const PeakCandidate& c) { return c.candidate.apparentEv / kEvPerKeV; },
                               "Where it shows in the spectrum.")
        .def_property_readonly("distance_ev", [](const PeakCandidate& c) { return c.candidate.distanceEv; })
        .def_property_readonly("distance_widths", [](const PeakCandidate& c) { return c.candidate.distanceWidths; },
                               "The distance in window widths (the FWHM at the peak).")
        .def_property_readonly("score", [](const PeakCandidate& c) { return c.candidate.score; })
        .def_readonly("agrees_with_estimate", &PeakCandidate::agrees,
                      "Whether the element estimate of the line's family names the same element; None for sums.")
        .def_property_readonly("family_lines", [](const PeakCandidate& c) { return c.candidate.companions; })
        .def("__repr__", [](const PeakCandidate& c) {
            const va::Candidate& k = c.candidate;
            std::string what = symbolOf(k.line.z) + " " + k.line.name;
            if (k.partner) what += " + " + symbolOf(k.partner->z) + " " + k.partner->name;
            if (!k.artefact.empty()) what = k.artefact + " " + what;
            return py::str("<PeakCandidate {} at {:.3f} keV, score {:.3f}>").format(what, k.apparentEv / kEvPerKeV, k.score);
        });

    py::class_<PeakIdResult> result(m, "PeakId", "The candidates for one peak, ranked best first.");
    inPackage(result);
    result.def_property_readonly("peak_kev", [](const PeakIdResult& r) { return r.peakEv / kEvPerKeV; })
        .def_property_readonly("beam_kv", [](const PeakIdResult& r) { return r.beamEv / kEvPerKeV; })
        .def_property_readonly("window_kev", [](const PeakIdResult& r) {
            return std::make_pair(r.result.window.lowEv / kEvPerKeV, r.result.window.highEv / kEvPerKeV);
        }, "(low, high): the window the lines were searched in.")
        .def_property_readonly("width_ev", [](const PeakIdResult& r) { return r.result.window.widthEv; },
                               "Half-width of the window: the FWHM at the peak, or the tolerance.")
        .def_property_readonly("width_from", [](const PeakIdResult& r) {
            return r.widthFromResolution ? "resolution" : "tolerance";
        })
        .def_property_readonly("estimates", [](const PeakIdResult& r) {
            py::dict d;
            static const char* const kFamilies[3] = {"K", "L", "M"};
            for (int f = 0; f < 3; ++f)
                d[kFamilies[f]] = r.result.estimates[f] > 0 ? py::object(py::int_(r.result.estimates[f])) : py::none();
            return d;
        }, "The library's element estimate (Z) from the energy, per family K, L, M.")
        .def_readonly("lines", &PeakIdResult::lines, "Lines of elements, best first.")
        .def_readonly("escapes", &PeakIdResult::escapes, "Escape peaks, with a detector.")
        .def_readonly("sums", &PeakIdResult::sums, "Sum peaks of the sum_elements.")
        .def("__repr__", [](const PeakIdResult& r) {
            return py::str("<PeakId {:.3f} keV: {} lines, {} escapes, {} sums>")
                .format(r.peakEv / kEvPerKeV, r.lines.size(), r.escapes.size(), r.sums.size());
        });

    const va::PeakQuery defaults;
    py::dict peakidDefaults;
    peakidDefaults["beam_kv"] = defaults.beamEv / kEvPerKeV;
    peakidDefaults["resolution_ev"] = defaults.resolutionOrToleranceEv;
    m.attr("PEAKID_DEFAULTS") = peakidDefaults;
    m.def("peakid", &peakId, py::arg("energy_kev"), py::kw_only(), py::arg("beam_kv") = defaults.beamEv / kEvPerKeV,
          py::arg("resolution_ev") = defaults.resolutionOrToleranceEv, py::arg("tolerance_ev") = py::none(),
          py::arg("family") = py::none(), py::arg("detector") = py::none(), py::arg("sum_elements") = py::none());
}

}  // namespace

void bindAnalysis(py::module_& m) {
    // A spectrum that cannot be had is an OSError (FileNotFoundError when
    // there is no file); one that is malformed a ValueError. The message is
    // the reader's, as the tool prints it.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const va::SpectrumError& e) {
            PyObject* kind = e.kind() == va::SpectrumErrorKind::FileNotFound ? PyExc_FileNotFoundError
                             : e.kind() == va::SpectrumErrorKind::Unreadable ? PyExc_OSError
                                                                             : PyExc_ValueError;
            PyErr_SetString(kind, e.what());
        } catch (const va::AnalysisError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
    bindSpectrum(m);
    bindIdentification(m);
    bindPeakId(m);
}

}  // namespace velmarin_python

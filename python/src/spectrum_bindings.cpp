// spectrum_bindings.cpp - spectra in Python: read from EMSA/MSA or text
// files, or made from counts of any numeric dtype with their calibration.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "bindings.h"
#include "convert.h"
#include "pickling.h"
#include "velmarin/limits.h"
#include "velmarin/spectrum.h"

namespace py = pybind11;
namespace va = velmarin::analysis;

namespace velmarin_python {
namespace {

// Counts from any numeric array or sequence: int, unsigned, float, bool, a
// list. Refused: other dtypes, more than one axis, more channels than the
// analysis accepts, NaN, infinities and counts beyond the ceiling of a
// channel. Negative counts are kept, as the readers keep them.
std::vector<double> countsFrom(const py::handle& counts) {
    // The first conversion leaves the dtype open, so that the test below sees what the caller
    // really passed. Going straight to double would let numpy parse texts such as "3" and drop the
    // imaginary part of complex values.
    const py::array a = py::array::ensure(counts);
    if (!a) throw py::error_already_set();
    // The kinds are numpy's codes for bool, signed, unsigned and floating point. Strings, complex
    // numbers, dates and object arrays have other codes and are refused.
    const char kind = a.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error("counts: numbers expected, not an array of dtype " + py::str(a.dtype()).cast<std::string>());
    // A single number becomes an array with no axis, so it is refused here too, with shape () in
    // the message.
    if (a.ndim() != 1)
        throw py::value_error("counts: one value per channel expected, not an array of shape " +
                              py::str(py::tuple(a.attr("shape"))).cast<std::string>());
    // This makes the data dense, contiguous doubles. A slice with a step, such as a[::2], has gaps
    // in memory, and the pointer range used for the copy below would otherwise read the skipped
    // values.
    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!values) throw py::error_already_set();
    // The limits functions return an empty text when all is well and the complaint otherwise; the
    // argument's name is put in front here. The length is tested before the copy, so an oversized
    // array is not duplicated first.
    if (const std::string p = va::limits::channelsProblem(static_cast<std::size_t>(values.size())); !p.empty())
        throw py::value_error("counts: " + p);
    // The spectrum gets its own copy, so later changes to the caller's array do not reach it.
    std::vector<double> result(values.data(), values.data() + values.size());
    // Stops at the first bad channel and names it by its index from 0, the same numbering the
    // energy scale uses.
    for (std::size_t i = 0; i < result.size(); ++i)
        if (const std::string p = va::limits::countsProblem(result[i]); !p.empty())
            throw py::value_error("counts: channel " + std::to_string(i) + ": " + p);
    return result;
}

// The constructor behind Spectrum(...). The cheap checks of width and offset come first; the check
// of the scale's end has to wait until the counts are converted, because it needs their number.
va::Spectrum spectrumFrom(const py::handle& counts, double evPerChannel, double offsetEv, const py::handle& beamKV) {
    va::Spectrum s;
    if (const std::string p = va::limits::widthProblem(evPerChannel); !p.empty())
        throw py::value_error("ev_per_channel: " + p);
    if (const std::string p = va::limits::offsetProblem(offsetEv); !p.empty())
        throw py::value_error("offset_ev: " + p);
    s.counts = countsFrom(counts);
    // Width and offset can each be acceptable while together they run too far. Channel i lies at
    // offset + i * width, so 2048 channels of 10 eV from 0 have their last centre at 20470 eV. The
    // error is reported under ev_per_channel.
    if (const std::string p = va::limits::endProblem(offsetEv, evPerChannel, s.counts.size()); !p.empty())
        throw py::value_error("ev_per_channel: " + p);
    s.evPerChannel = evPerChannel;
    s.offsetEv = offsetEv;
    s.format = "array";
    // Given in kV and kept in eV; the beam_kv property converts it back.
    s.beamEv = beamEvFrom(beamKV, "beam_kv");
    return s;
}

// Works on the path's raw bytes, so a file name that is not valid UTF-8 can be opened as well.
va::Spectrum readSpectrum(const py::bytes& path) {
    const std::string p = path;
    // std::string keeps an embedded zero, but a C file call stops at it: "a.msa", a zero and more
    // text would open a.msa. The check raises a Python error, so it must stay ahead of the GIL's
    // release.
    if (p.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    py::gil_scoped_release unlocked;  // file reading blocks no other thread
    // p is a C++ copy of the path, so nothing here depends on a Python object while other threads
    // run.
    return va::readSpectrumFile(p);
}

// The beam and the title appear only when present. The g format drops trailing zeros, so 2048
// channels of 10 eV from 0 at 15 kV give <Spectrum 2048 channels, 10 eV/channel from 0 eV, beam 15
// kV>.
std::string spectrumRepr(const va::Spectrum& s) {
    std::string text = "<Spectrum " + std::to_string(s.size()) + " channels, " +
                       py::str("{:g} eV/channel from {:g} eV").format(s.evPerChannel, s.offsetEv).cast<std::string>();
    if (s.beamEv) text += py::str(", beam {:g} kV").format(*s.beamEv / kEvPerKeV).cast<std::string>();
    if (!s.title.empty()) text += ": " + s.title;
    return text + ">";
}

// Shared by HeaderMaterial.mass_fractions and Spectrum.metadata. A Python dict keeps insertion
// order, which preserves the header's order; if a symbol came twice, the last value would stand.
py::dict massFractions(const va::HeaderMaterial& m) {
    py::dict d;
    for (const va::ElementMassFraction& e : m.elements) d[py::str(e.symbol)] = e.massFraction;
    return d;
}

}  // namespace

// Registers HeaderMaterial ahead of Spectrum, whose composition and coating properties hand out
// objects of that class.
void bindSpectrum(py::module_& m) {
    py::class_<va::HeaderMaterial> material(m, "HeaderMaterial", R"doc(A material a spectrum's header names.

A standard's or a certified specimen's composition (##D2STDCMP) or a
conductive coat (##CONDCOATING): name, mass fractions (fractions of 1, empty
when the header's value is not of the form 'name,(El:wt%),...,density'),
density and, for a coat, its thickness. Read-only.)doc");
    inPackage(material);
    pickling::picklable(material);
    material.def_readonly("text", &va::HeaderMaterial::text, "The keyword's value as written.");
    material.def_readonly("name", &va::HeaderMaterial::name);
    // A new dict is built at each access, so editing it does not change the material.
    material.def_property_readonly("mass_fractions", &massFractions,
                                   "Element symbol -> mass fraction (0.077 for 7.7 wt%), in the header's order.");
    material.def_readonly("density_g_cm3", &va::HeaderMaterial::densityGPerCm3);
    material.def_readonly("thickness_nm", &va::HeaderMaterial::thicknessNm, "A coat's thickness, None if not given.");
    material.def("__repr__", [](const va::HeaderMaterial& x) { return "<HeaderMaterial " + x.text + ">"; });

    py::class_<va::Spectrum> s(m, "Spectrum", R"doc(A measured EDS spectrum: counts per channel on a linear energy scale.

Channel i is centred on offset_ev + i * ev_per_channel. read_msa() gives one
with the file's header; Spectrum(counts, ev_per_channel=..., offset_ev=...)
makes one from counts (numpy array of any numeric dtype, or a list), as a
HyperSpy signal holds them with its energy axis. Read-only.)doc");
    inPackage(s);
    pickling::picklable(s);
    // Python sees the parameters of spectrumFrom in this order, matched by position: reorder both
    // or neither. Width and offset are keyword-only, so two plain numbers cannot be swapped
    // unnoticed.
    s.def(py::init(&spectrumFrom), py::arg("counts"), py::kw_only(), py::arg("ev_per_channel"),
          py::arg("offset_ev") = 0.0, py::arg("beam_kv") = py::none());
    // The lambda takes the Python object instead of the Spectrum because view() needs both: the
    // array shows the vector's own memory, which lasts only as long as the Spectrum does.
    s.def_property_readonly("counts", [](const py::object& self) { return view(self.cast<const va::Spectrum&>().counts, self); },
                            "Counts per channel (float64, read-only view).");
    // Computed anew at each access, as the spectrum stores only width and offset. With 10 eV
    // channels from 0, channel 100 comes out as 1 keV. Code that needs the axis often should keep
    // the array.
    s.def_property_readonly("energy_kev", [](const va::Spectrum& x) {
        std::vector<double> ev(x.size());
        for (std::size_t i = 0; i < ev.size(); ++i) ev[i] = x.energyEv(static_cast<double>(i));
        return inKeV(ev);
    }, "Energy of each channel's centre in keV.");
    // These fields have no setter, so Python code cannot move the calibration away from the values
    // that were checked together when the spectrum was made.
    s.def_readonly("offset_ev", &va::Spectrum::offsetEv, "Energy of channel 0 in eV (#OFFSET).");
    s.def_readonly("ev_per_channel", &va::Spectrum::evPerChannel, "Channel width in eV (#XPERCHAN).");
    // The one energy here that is converted to kV; offset and width stay in eV.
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
    s.def_readonly("window_cm", &va::Spectrum::windowCm, "#TALWIND: the Al layer of the window.");
    s.def_readonly("channel_offset", &va::Spectrum::channelOffset, "#CHOFFSET: channel number of zero energy.");
    s.def_readonly("azimuth_deg", &va::Spectrum::azimuthDeg, "#AZIMANGLE.");
    s.def_readonly("x_tilt_deg", &va::Spectrum::xTiltDeg, "#XTILTSTGE: stage tilt about x.");
    s.def_readonly("y_tilt_deg", &va::Spectrum::yTiltDeg, "#YTILTSTGE: stage tilt about y.");
    s.def_readonly("probe_current_na", &va::Spectrum::probeCurrentNa, "#PROBECUR in nA.");
    s.def_readonly("solid_angle_sr", &va::Spectrum::solidAngleSr, "#SOLIDANGLE.");
    s.def_readonly("fwhm_mn_ka_ev", &va::Spectrum::fwhmMnKaEv, "#FWHMMNKA: resolution at Mn Ka.");
    s.def_readonly("beryllium_window_cm", &va::Spectrum::berylliumWindowCm, "#TBEWIND.");
    s.def_readonly("gold_layer_cm", &va::Spectrum::goldLayerCm, "#TAUWIND: the Au front contact.");
    s.def_readonly("polymer_window_cm", &va::Spectrum::polymerWindowCm, "#TPYWIND.");
    s.def_readonly("boron_nitride_window_cm", &va::Spectrum::boronNitrideWindowCm, "#TBNWIND.");
    s.def_readonly("diamond_window_cm", &va::Spectrum::diamondWindowCm, "#TDIWIND.");
    s.def_readonly("hydrocarbon_window_cm", &va::Spectrum::hydrocarbonWindowCm, "#THCWIND.");
    s.def_readonly("composition", &va::Spectrum::composition,
                   "##D2STDCMP: a standard's (or a certified specimen's) composition, a HeaderMaterial or None.");
    s.def_readonly("coating", &va::Spectrum::coating, "##CONDCOATING: the conductive coat, a HeaderMaterial or None.");
    // Collects the header under the same names as the properties. The keys are written out by
    // hand, so a new header field needs an entry here as well as a property. The calibration and
    // the counts are not included.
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
        d["azimuth_deg"] = x.azimuthDeg;
        d["x_tilt_deg"] = x.xTiltDeg;
        d["y_tilt_deg"] = x.yTiltDeg;
        d["probe_current_na"] = x.probeCurrentNa;
        d["solid_angle_sr"] = x.solidAngleSr;
        d["fwhm_mn_ka_ev"] = x.fwhmMnKaEv;
        d["beryllium_window_cm"] = x.berylliumWindowCm;
        d["gold_layer_cm"] = x.goldLayerCm;
        d["polymer_window_cm"] = x.polymerWindowCm;
        d["boron_nitride_window_cm"] = x.boronNitrideWindowCm;
        d["diamond_window_cm"] = x.diamondWindowCm;
        d["hydrocarbon_window_cm"] = x.hydrocarbonWindowCm;
        // Here the composition is a plain dict and not a HeaderMaterial. A header value that could
        // not be split into elements gives an empty dict, while None means the header has no such
        // entry. The casts to py::object give both branches one type.
        d["composition"] = x.composition ? py::object(massFractions(*x.composition)) : py::none();
        // Only the text as written goes in; name, density and thickness as separate values are on
        // the coating property.
        d["coating"] = x.coating ? py::object(py::str(x.coating->text)) : py::none();
        return d;
    }, "The header's fields as a dict (None where the file gives none).");
    s.def_property_readonly("negative_channels", &va::Spectrum::negativeChannels,
                            "Channels with negative counts (processed spectra): kept in counts, taken as 0 by identify().");
    // Python also uses the length for truth tests, so compare a spectrum with None explicitly
    // instead of writing "if spectrum".
    s.def("__len__", &va::Spectrum::size);
    s.def("__repr__", &spectrumRepr);
    // The path must arrive as bytes; pybind11 refuses a str with a TypeError, so the caller
    // encodes it first.
    m.def("read_spectrum", &readSpectrum, py::arg("path"));
}

}  // namespace velmarin_python

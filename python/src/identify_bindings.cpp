// identify_bindings.cpp - identify() with the GIL released, and its result
// records: elements, traces, artefacts, peaks, markers, and per channel the
// counts, background and model as numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "bindings.h"
#include "convert.h"
#include "velmarin/arguments.h"
#include "pickling.h"

namespace py = pybind11;
namespace va = velmarin::analysis;

namespace velmarin_python {
namespace {

// Collects the keyword arguments into an IdentifyOptions, taking keV, kV and ns from Python and
// handing eV and seconds to the analysis, then runs va::identify with the GIL released. The work
// on Python objects comes first, because the handles beam_kv, exclude and support may only be
// touched under the GIL. A refused argument raises before the catalogue is loaded, so a bad call
// costs no analysis.
va::Identification identifySpectrum(const va::Spectrum& spectrum, const py::handle& beamKV,
                                    std::optional<double> resolutionEv, const std::optional<std::string>& detector,
                                    const py::handle& exclude, const py::handle& support, double thresholdSigma,
                                    std::optional<double> lowCutoffKeV, double traceShare,
                                    std::optional<double> pulsePairNs, const std::string& source) {
    va::IdentifyOptions o;
    // None leaves the beam unset here, which is not yet an error: the spectrum may carry a beam
    // energy of its own. Only when both are absent is the call refused, and source serves solely
    // to name the spectrum in that message.
    o.beamEv = beamEvFrom(beamKV, "beam_kv");
    if (!o.beamEv && !spectrum.beamEv) throw py::value_error(va::noBeamProblem(source, "beam_kv"));
    // The analysis's check functions answer with a text, empty when the value is acceptable. This
    // turns a non-empty one into a ValueError that begins with the Python parameter's name, so the
    // caller sees which keyword to change.
    const auto check = [](const char* parameter, const std::string& problem) {
        if (!problem.empty()) throw py::value_error(std::string(parameter) + ": " + problem);
    };
    // An absent resolution leaves the option as IdentifyOptions initialises it. The value is
    // checked before it is stored, as with the threshold and the trace share below.
    if (resolutionEv) {
        check("resolution_ev", va::resolutionProblem(*resolutionEv));
        o.resolutionEv = *resolutionEv;
    }
    o.detector = detectorFrom(detector, "detector");
    o.exclude = elementsFrom(exclude);
    o.support = elementsFrom(support);
    check("threshold_sigma", va::thresholdProblem(thresholdSigma));
    o.thresholdSigma = thresholdSigma;
    // The cut-off keeps its fraction of an eV, as energyEvExact does not round: 0.1505 keV becomes
    // 150.5 eV. NaN, an infinity or a negative value raises a ValueError naming low_cutoff_kev.
    if (lowCutoffKeV) o.lowCutoffEv = energyEvExact(*lowCutoffKeV, "low_cutoff_kev");
    check("trace_share", va::traceShareProblem(traceShare));
    o.traceShare = traceShare;
    if (pulsePairNs) {
        // Written as the negation of an accepted range, so that NaN is refused too: both
        // comparisons are false for it. Testing for <= 0 or > 1e6 instead would let NaN through.
        // Zero is refused, while 1e6 ns itself is accepted.
        if (!(*pulsePairNs > 0.0 && *pulsePairNs <= 1e6))
            throw py::value_error("pulse_pair_ns: the pulse-pair resolution time must be above 0 and at most 1e6 ns (1 ms)");
        // The options hold seconds: 200 ns is stored as 2e-7. PileUp's pulse_pair_ns multiplies by
        // 1e9 to give the caller's unit back, so the two factors must stay inverse to each other.
        o.pulsePairS = *pulsePairNs * 1e-9;
    }
    // The snapshot of the catalogue is taken under the GIL, while no other
    // thread of the interpreter uses the library object; after it the
    // analysis reads the snapshot only.
    va::loadCatalogue();
    // Between its stages the analysis looks for a signal (Ctrl-C): the
    // handler's exception, KeyboardInterrupt, ends it at once.
    o.checkpoint = [] {
        // The checkpoint is called while identify runs without the GIL, so the lock has to be
        // taken before any call into the interpreter. It is given back when the lambda returns or
        // throws.
        const py::gil_scoped_acquire locked;
        // A non-zero result means that a signal handler has raised and its exception is pending.
        // error_already_set picks that exception up and carries it through the C++ frames, and
        // pybind11 raises it again in Python. The interpreter runs signal handlers on its main
        // thread only, so a call from another thread is not ended this way.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    };
    // From here to the return no Python object may be touched except inside the checkpoint, which
    // takes the lock itself. The destructor takes the GIL back on a normal return and on an
    // exception alike, before pybind11 converts the result or the error.
    py::gil_scoped_release unlocked;
    return va::identify(spectrum, o);
}

// One candidate of peakid with the element estimate it agrees with.

}  // namespace

// Registers the result records from the innermost outwards, so that a type is known before another
// record's signature mentions it: RefusedCandidate before Peak, LineFound before FamilyFound
// before ElementFound, and Identification after all of them. The fields are read-only. Energies
// are stored in eV and divided by kEvPerKeV for the energy_kev properties. A vector member passes
// through pybind11/stl.h and reaches Python as a new list at each read, so appending to that list
// does not change the record.
void bindIdentification(py::module_& m) {
    py::class_<va::RefusedCandidate> refused(m, "RefusedCandidate",
                                             "A candidate for an unexplained peak, and why it was not taken.");
    inPackage(refused);
    refused.def_readonly("z", &va::RefusedCandidate::z, "The element; 0 for an artefact.")
        .def_readonly("symbol", &va::RefusedCandidate::symbol)
        .def_readonly("line", &va::RefusedCandidate::line)
        .def_property_readonly("energy_kev", [](const va::RefusedCandidate& c) { return c.energyEv / kEvPerKeV; })
        .def_readonly("reason", &va::RefusedCandidate::reason)
        .def("__repr__", [](const va::RefusedCandidate& c) {
            // The format call is Python's own str.format. Only the template is parsed for braces,
            // so a reason that happens to contain one is printed as it stands.
            return py::str("<RefusedCandidate {} {}: {}>").format(c.symbol, c.line, c.reason);
        });

    py::class_<va::Peak> peak(m, "Peak", "A significant peak of the spectrum or of the fit's residual.");
    inPackage(peak);
    pickling::picklable(peak);
    peak.def_property_readonly("energy_kev", [](const va::Peak& p) { return p.energyEv / kEvPerKeV; })
        .def_readonly("fwhm_ev", &va::Peak::fwhmEv)
        .def_readonly("net_counts", &va::Peak::netCounts)
        .def_readonly("significance", &va::Peak::significance, "Net counts in standard deviations of the counts.")
        .def_readonly("candidates", &va::Peak::candidates,
                      "Unexplained peaks: the best candidates under the peak, each with the reason it was refused.")
        .def("__repr__", [](const va::Peak& p) {
            // The stored eV are converted before formatting: 6398 eV, 1234.6 net counts and a
            // significance of 12.34 print as <Peak 6.398 keV, 1235 counts, 12.3 sigma>.
            return py::str("<Peak {:.3f} keV, {:.0f} counts, {:.1f} sigma>")
                .format(p.energyEv / kEvPerKeV, p.netCounts, p.significance);
        });

    py::class_<va::LineFound> line(m, "LineFound", "One catalogue line of a found element and its fitted counts.");
    inPackage(line);
    pickling::picklable(line);
    // The name and the numeric code are given side by side, the same two forms in which
    // line_energy accepts a line. Widths keep eV in their names, unlike the line energies, which
    // are shown in keV.
    line.def_readonly("name", &va::LineFound::name)
        .def_readonly("code", &va::LineFound::code)
        .def_property_readonly("energy_kev", [](const va::LineFound& l) { return l.energyEv / kEvPerKeV; })
        .def_readonly("intensity", &va::LineFound::intensity, "Catalogue relative intensity within the family.")
        .def_readonly("net_counts", &va::LineFound::netCounts)
        .def_readonly("significance", &va::LineFound::significance)
        .def_readonly("detected", &va::LineFound::detected)
        .def_readonly("model_line", &va::LineFound::modelLine,
                      "A line of the physical model's atomic data (xraylib) that the catalogue lacks.")
        .def("__repr__", [](const va::LineFound& l) {
            // A line that was fitted but not detected still has its counts printed, with a note
            // after them, so the number is not mistaken for evidence of the element.
            return py::str("<LineFound {} {:.3f} keV, {:.0f} counts{}>")
                .format(l.name, l.energyEv / kEvPerKeV, l.netCounts, l.detected ? "" : ", not detected");
        });

    py::class_<va::FamilyFound> family(m, "FamilyFound", "One line family (K, L or M) of a found element.");
    inPackage(family);
    pickling::picklable(family);
    // The shell number and the letter in name are both kept. Zero in evidence_sigma stands for not
    // measured and must not be read as a measured significance of nothing.
    family.def_readonly("name", &va::FamilyFound::name)
        .def_readonly("shell", &va::FamilyFound::shell)
        .def_readonly("net_counts", &va::FamilyFound::netCounts)
        .def_readonly("significance", &va::FamilyFound::significance)
        .def_readonly("evidence_sigma", &va::FamilyFound::evidenceSigma,
                      "A trace's principal line's significance above the fit's bounded shapes; 0 where not measured.")
        .def_readonly("admitted_for", &va::FamilyFound::admittedFor,
                      "For a family taken for a large peak the rules of evidence left unexplained: which and why; else empty.")
        .def_readonly("lines", &va::FamilyFound::lines, "Every line of the family the beam excites, by energy.")
        .def("__repr__", [](const va::FamilyFound& f) {
            // The count in the text is the size of lines, which includes lines that were not
            // detected, so it can exceed the number of peaks visible in the spectrum.
            return py::str("<FamilyFound {}: {} lines, {:.0f} counts>").format(f.name, f.lines.size(), f.netCounts);
        });

    py::class_<va::ElementFound> element(m, "ElementFound", "An element the spectrum shows, with its evidence.");
    inPackage(element);
    pickling::picklable(element);
    element.def_readonly("symbol", &va::ElementFound::symbol)
        .def_readonly("z", &va::ElementFound::z)
        .def_readonly("confidence", &va::ElementFound::confidence, "0..1.")
        .def_readonly("support", &va::ElementFound::support, "Named by the caller as coating or support.")
        .def_readonly("stray", &va::ElementFound::stray,
                      "A trace of a metal of the chamber (iron, its steel's chromium and nickel, aluminium): "
                      "possibly stray excitation there, not the specimen's.")
        .def_readonly("stray_reason", &va::ElementFound::strayReason, "Why a trace is marked stray; \"\" otherwise.")
        .def_readonly("families", &va::ElementFound::families, "Families with a detected line, K first.")
        .def("__repr__", [](const va::ElementFound& e) {
            std::string families;
            // The separator goes in front of every name but the first, so there is no trailing
            // blank to remove: K and L become "K L", and an element without families gives an
            // empty string.
            for (const va::FamilyFound& f : e.families) families += (families.empty() ? "" : " ") + f.name;
            return py::str("<ElementFound {} ({}) {}, confidence {:.2f}>").format(e.symbol, e.z, families, e.confidence);
        });

    py::class_<va::Artefact> artefact(m, "Artefact", "A peak of the detector, not of the sample.");
    inPackage(artefact);
    pickling::picklable(artefact);
    // The enumeration is handed out as text, so Python code compares with 'escape' or 'sum' and
    // needs no enum type of this module. A change to the texts of va::toString therefore changes
    // the Python interface.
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
            // An atomic number of 0 means that there is no such line, so it is tested before any
            // symbol is looked up. A sum of two Fe Ka lines gives "Fe Ka + Fe Ka".
            std::string parent = a.parentZ > 0 ? va::elementSymbol(a.parentZ) + " " + a.parentLine : "";
            if (a.partnerZ > 0) parent += " + " + va::elementSymbol(a.partnerZ) + " " + a.partnerLine;
            // The blank after the parent travels with the parent's text, so an artefact without
            // one leaves no double space: <Artefact Sum Fe Ka + Fe Ka at 12.796 keV> beside
            // <Artefact Si Ka at 1.740 keV>.
            return py::str("<Artefact {} {}at {:.3f} keV>").format(a.name, parent.empty() ? "" : parent + " ", a.energyEv / kEvPerKeV);
        });

    py::class_<va::Resolution> resolution(m, "Resolution", "The detector FWHM at Mn K-alpha the analysis used.");
    inPackage(resolution);
    pickling::picklable(resolution);
    // The source tells how far the width can be relied on: a value given by the caller and one
    // estimated from peaks look the same as numbers. The repr prints it for that reason.
    resolution.def_readonly("fwhm_mn_ka_ev", &va::Resolution::fwhmMnKaEv)
        .def_property_readonly("source", [](const va::Resolution& r) { return va::toString(r.source); },
                               "'given', 'estimated' or 'default'.")
        .def_readonly("peaks_used", &va::Resolution::peaksUsed)
        .def("__repr__", [](const va::Resolution& r) {
            return py::str("<Resolution {:.0f} eV at Mn Ka, {}>").format(r.fwhmMnKaEv, va::toString(r.source));
        });

    py::class_<va::CalibrationCorrection> calibration(
        m, "CalibrationCorrection", "The correction applied to the file's calibration: energy = gain x file energy + offset.");
    inPackage(calibration);
    pickling::picklable(calibration);
    // The gain has no unit and the offset is in eV, applied after the gain. With a gain of 1.001
    // and an offset of -5 eV, a file energy of 6400 eV becomes 6406.4 - 5 = 6401.4 eV.
    calibration.def_readonly("offset_ev", &va::CalibrationCorrection::offsetEv)
        .def_readonly("gain", &va::CalibrationCorrection::gain)
        .def_readonly("peaks_used", &va::CalibrationCorrection::peaksUsed)
        .def_readonly("applied", &va::CalibrationCorrection::applied)
        .def("__repr__", [](const va::CalibrationCorrection& c) {
            // The offset is printed with its sign even when positive, as +1.5 eV, since its
            // direction matters. The numbers of a correction that was not applied are shown too,
            // followed by the note.
            return py::str("<CalibrationCorrection gain {:.5f}, offset {:+.1f} eV{}>")
                .format(c.gain, c.offsetEv, c.applied ? "" : ", not applied");
        });

    py::class_<va::WidthLaw> widthLaw(m, "WidthLaw", R"doc(The detector's width law fitted on the strong isolated peaks:
FWHM(E)^2 = noise^2 + 2.355^2 x pair energy x fano x E.)doc");
    inPackage(widthLaw);
    pickling::picklable(widthLaw);
    // The noise adds to the statistical part in squares. For a noise of 50 eV, a Fano factor of
    // 0.115 and a pair energy of 3.65 eV, the law gives at 5895 eV the root of 2500 + 13723, about
    // 127 eV. Check fitted before using the numbers, and fano_fitted before taking the factor as a
    // measurement.
    widthLaw.def_readonly("noise_ev", &va::WidthLaw::noiseEv, "Electronic noise, as a FWHM in eV.")
        .def_readonly("fano", &va::WidthLaw::fano, "Fano factor, within 0.10 .. 0.13.")
        .def_readonly("fwhm_mn_ka_ev", &va::WidthLaw::fwhmMnKaEv, "The law's FWHM at Mn K-alpha.")
        .def_readonly("peaks_used", &va::WidthLaw::peaksUsed)
        .def_readonly("fano_fitted", &va::WidthLaw::fanoFitted,
                      "False where the peaks span too little: the typical factor is given.")
        .def_readonly("fitted", &va::WidthLaw::fitted, "False where no peak could be measured.")
        .def("__repr__", [](const va::WidthLaw& w) {
            return py::str("<WidthLaw noise {:.1f} eV, Fano {:.3f}, {:.1f} eV at Mn Ka>")
                .format(w.noiseEv, w.fano, w.fwhmMnKaEv);
        });

    py::class_<va::PileUp> pileUp(m, "PileUp", R"doc(The pile-up: a pair of lines a, b makes
coefficient x Na x Nb sum counts (twice for a != b); coefficient = pulse-pair
time / live time, fitted once for all pairs within what the count rate allows,
or from the pulse-pair time given.)doc");
    inPackage(pileUp);
    pickling::picklable(pileUp);
    // A coefficient of 2e-9 with two parents of 1e5 counts each means 20 sum counts for a line
    // with itself and 40 for two different lines. With a live time of 100 s the same coefficient
    // stands for a pulse-pair time of 2e-7 s, shown as 200 ns.
    pileUp.def_readonly("modelled", &va::PileUp::modelled, "Sum peaks are in the model.")
        .def_readonly("coefficient", &va::PileUp::coefficient, "Sum counts per product of the parents' counts.")
        .def_property_readonly("pulse_pair_ns", [](const va::PileUp& p) { return p.pulsePairS * 1e9; },
                               "The resolution time the coefficient means (0 without a live time).")
        .def_property_readonly("max_pulse_pair_ns", [](const va::PileUp& p) { return p.maxPulsePairS * 1e9; },
                               "The bound from the dead time per count (0 without a real time).")
        .def_readonly("at_bound", &va::PileUp::atBound)
        .def_readonly("given", &va::PileUp::given)
        .def_readonly("count_rate_cps", &va::PileUp::countRateCps, "Counts above the cut-off per live second.")
        .def_readonly("dead_fraction", &va::PileUp::deadFraction)
        .def("__repr__", [](const va::PileUp& p) {
            // The coefficient is printed with three significant digits, not fixed decimals,
            // because it is a time divided by a live time and so small that fixed decimals would
            // show zero.
            return py::str("<PileUp coefficient {:.3g}, {:.0f} ns>").format(p.coefficient, p.pulsePairS * 1e9);
        });

    py::class_<va::Marker> marker(m, "Marker", "A line to draw: an excited line of a found element, or an artefact.");
    inPackage(marker);
    pickling::picklable(marker);
    // A marker holds its own symbol, line and label, so a plot can be drawn from the markers alone
    // without searching the elements for each one.
    marker.def_readonly("z", &va::Marker::z)
        .def_readonly("symbol", &va::Marker::symbol)
        .def_readonly("line", &va::Marker::line)
        .def_readonly("label", &va::Marker::label)
        .def_property_readonly("energy_kev", [](const va::Marker& k) { return k.energyEv / kEvPerKeV; })
        .def_readonly("height_counts", &va::Marker::heightCounts, "Fitted counts per channel above the background.")
        .def_readonly("artefact", &va::Marker::artefact)
        .def_readonly("major", &va::Marker::major, "The family's principal line, worth a label.")
        .def("__repr__", [](const va::Marker& k) {
            // The label alone identifies the marker here, which serves lines of elements and
            // artefacts alike.
            return py::str("<Marker {} at {:.3f} keV>").format(k.label, k.energyEv / kEvPerKeV);
        });

    py::class_<va::Identification> id(m, "Identification", R"doc(What identify() found in a spectrum.

elements, artefacts and unexplained peaks; the resolution, beam, cut-off and
threshold used; and per channel, as numpy arrays, energy_kev, counts,
background and model (background plus every fitted line and artefact).)doc");
    inPackage(id);
    pickling::picklable(id);
    // The scalar settings are those the analysis ended up using, not the arguments of the call. A
    // beam taken from the spectrum, for instance, appears in beam_kv although the caller passed
    // None.
    id.def_property_readonly("beam_kv", [](const va::Identification& r) { return r.beamEv / kEvPerKeV; })
        .def_property_readonly("detector", [](const va::Identification& r) { return va::toString(r.detector); })
        .def_readonly("resolution", &va::Identification::resolution)
        .def_readonly("calibration", &va::Identification::calibration)
        .def_readonly("width_law", &va::Identification::widthLaw)
        .def_readonly("pile_up", &va::Identification::pileUp)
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
        .def_readonly("negative_channels", &va::Identification::negativeChannels,
                      "Channels with negative counts, kept in counts and taken as 0 in the analysis.")
        .def_property_readonly("energy_kev", [](const va::Identification& r) { return inKeV(r.energyEv); })
        .def_property_readonly("counts", [](const py::object& self) {
            // The getter takes self as a Python object, not as a C++ reference, because view needs
            // the owner together with the vector. Handing over only the vector would leave the
            // array with nothing to tie its memory to the record. The background and the model
            // below follow the same pattern, whereas energy_kev is computed from the stored eV.
            return view(self.cast<const va::Identification&>().counts, self);
        })
        .def_property_readonly("background", [](const py::object& self) {
            return view(self.cast<const va::Identification&>().background, self);
        })
        .def_property_readonly("model", [](const py::object& self) {
            return view(self.cast<const va::Identification&>().model, self);
        })
        .def("element", [](const va::Identification& r, const py::handle& e) -> std::optional<va::ElementFound> {
            // Two outcomes are kept apart: an argument that names no element raises in
            // resolveElement, while a valid element that is not found gives a null pointer here
            // and None in Python. The hit is copied into the optional, so the result does not
            // depend on this record staying alive.
            const va::ElementFound* found = r.element(resolveElement(e));
            return found ? std::optional<va::ElementFound>(*found) : std::nullopt;
        }, py::arg("element"), "The found element of that symbol or atomic number, or None.")
        .def("__repr__", [](const va::Identification& r) {
            std::string symbols;
            // Only elements are listed by symbol; traces, artefacts and unexplained peaks appear
            // as numbers, which keeps the text short. A record with Fe and Ni at 15 kV reads
            // <Identification Fe Ni; 2 traces, 1 artefacts, 0 unexplained; beam 15 kV>.
            for (const va::ElementFound& e : r.elements) symbols += (symbols.empty() ? "" : " ") + e.symbol;
            return py::str("<Identification {}; {} traces, {} artefacts, {} unexplained; beam {:g} kV>")
                .format(symbols.empty() ? "no elements" : symbols, r.traces.size(), r.artefacts.size(),
                        r.unexplained.size(), r.beamEv / kEvPerKeV);
        });

    // The analysis's own defaults, which the package's signatures show.
    const va::IdentifyOptions defaults;
    // The dictionary and the argument defaults below read the same IdentifyOptions object, so a
    // default changed in the analysis reaches both. Writing a number here by hand would break that
    // link.
    py::dict identifyDefaults;
    identifyDefaults["detector"] = va::toString(defaults.detector);
    identifyDefaults["threshold_sigma"] = defaults.thresholdSigma;
    identifyDefaults["trace_share"] = defaults.traceShare;
    m.attr("IDENTIFY_DEFAULTS") = identifyDefaults;
    // Everything after the spectrum must be passed by keyword, so the order of the other
    // parameters may change without breaking callers, but their names may not. None for
    // resolution_ev, low_cutoff_kev or pulse_pair_ns means that the option is left untouched. The
    // default detector is passed as text and goes through detectorFrom like a caller's, so
    // va::toString has to yield a name that detectorFrom accepts.
    m.def("identify_spectrum", &identifySpectrum, py::arg("spectrum"), py::kw_only(), py::arg("beam_kv") = py::none(),
          py::arg("resolution_ev") = py::none(), py::arg("detector") = va::toString(defaults.detector),
          py::arg("exclude") = py::tuple(), py::arg("support") = py::tuple(),
          py::arg("threshold_sigma") = defaults.thresholdSigma, py::arg("low_cutoff_kev") = py::none(),
          py::arg("trace_share") = defaults.traceShare, py::arg("pulse_pair_ns") = py::none(),
          py::arg("source") = "the spectrum");
}

}  // namespace velmarin_python

// peakid_bindings.cpp - the candidates for one peak, as the tool's peakid
// ranks them: lines, escape peaks and sum peaks.
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Velmarin.h"
#include "analysis_support.h"
#include "bindings.h"
#include "convert.h"
#include "velmarin/arguments.h"
#include "pickling.h"
#include "velmarin/peakid.h"

namespace py = pybind11;
namespace va = velmarin::analysis;

namespace velmarin_python {
namespace {

// Keeps a library candidate together with the comparison that candidatesOf makes once, so the
// Python property reads a stored value and the comparison survives pickling.
struct PeakCandidate {
    va::Candidate candidate;
    // Also empty when the line's shell index is outside 0 to 2, because the estimates are compared
    // for K, L and M alone.
    std::optional<bool> agrees;  // none for sums
};

// Holds the query's values beside the answer, so a result can report them without its query. The
// lists lines, escapes and sums hold copies of those in result with the agreement added: Python
// reads these, while the window and the estimates are read from result. A change to result after
// peakId has filled the lists would not reach them.
struct PeakIdResult {
    double peakEv = 0.0;
    int beamEv = 0;
    bool widthFromResolution = true;
    double resolutionOrToleranceEv = 0.0;
    va::PeakResult result;
    std::vector<PeakCandidate> lines, escapes, sums;
};

// These lists drive pickling as well as unpickling. A member added to either struct but not named
// here would come back from a worker process with its default value, and no error would tell.
VELMARIN_FIELDS(PeakCandidate, x.candidate, x.agrees)
VELMARIN_FIELDS(PeakIdResult, x.peakEv, x.beamEv, x.widthFromResolution, x.resolutionOrToleranceEv, x.result, x.lines,
                x.escapes, x.sums)

std::vector<PeakCandidate> candidatesOf(const std::vector<va::Candidate>& list, const va::PeakResult& r) {
    // The output keeps the order of the input, so the library's ranking carries through to Python.
    std::vector<PeakCandidate> out;
    for (const va::Candidate& c : list) {
        std::optional<bool> agrees;
        // The range test has to come before the indexing, since the shell is used directly as the
        // index into estimates. With shell 0 and z 26, an estimates[0] of 26 gives true and 25
        // gives false. For an escape peak the line is the parent, so it is the parent's element
        // that is compared. A candidate with a partner is a sum and stays empty.
        if (c.line.shell >= 0 && c.line.shell <= 2 && !c.partner) agrees = r.estimates[c.line.shell] == c.line.z;
        out.push_back({c, agrees});
    }
    return out;
}

// Builds a PeakQuery from the Python arguments, refuses widths that give no usable window, runs
// identifyPeak and wraps its three lists. The errors raised here begin with the Python argument's
// name, so a caller sees which value to change.
PeakIdResult peakId(double energyKeV, const py::handle& beamKV, double resolutionEv, std::optional<double> toleranceEv,
                    const std::optional<std::string>& family, const std::optional<std::string>& detector,
                    const py::handle& sumElements) {
    va::PeakQuery q;
    q.peakEv = energyEvExact(energyKeV, "energy_kev");
    // None is turned away here because the next statement dereferences what beamEvFrom returns
    // without testing it.
    if (beamKV.is_none()) throw py::type_error("beam_kv: a beam energy in kV is needed, not None");
    // The query holds the beam energy as a whole number of eV, so it is rounded to the nearest:
    // 15000.4 becomes 15000 and 15000.6 becomes 15001. A plain cast would cut the second down to
    // 15000.
    q.beamEv = static_cast<int>(std::lround(*beamEvFrom(beamKV, "beam_kv")));
    // One field carries either width and this flag tells which it is. A tolerance wins whenever it
    // is given: with tolerance_ev 50 and resolution_ev 130 the field holds 50, the flag is false
    // and the 130 is not looked at.
    q.widthFromResolution = !toleranceEv;
    q.resolutionOrToleranceEv = toleranceEv ? *toleranceEv : resolutionEv;
    // The messages name the argument that supplied the width, not the one that was overridden.
    const char* widthName = toleranceEv ? "tolerance_ev" : "resolution_ev";
    // The finite test catches NaN, which would slip past the comparison with zero. Zero itself
    // passes here and is left to the library's checks below.
    if (!std::isfinite(q.resolutionOrToleranceEv) || q.resolutionOrToleranceEv < 0.0)
        throw py::value_error(std::string(widthName) + ": " +
                              py::str(py::float_(q.resolutionOrToleranceEv)).cast<std::string>() + " is not a width in eV");
    // Without a family the query keeps the value PeakQuery starts with.
    if (family) q.family = familyIndex(*family);
    q.detector = detectorFrom(detector, "detector");
    q.sumElements = elementsFrom(sumElements);
    // The tool's messages for a window without width.
    if (q.widthFromResolution && !std::isfinite(va::fwhmAtEnergy(q.resolutionOrToleranceEv, q.peakEv)))
        throw py::value_error("resolution_ev: " + va::noWidthAtPeakProblem(q.resolutionOrToleranceEv, q.peakEv));
    // toleranceProblem answers with a message, and an empty one means that the width is accepted.
    // The flag makes this check and the one before it exclusive, so a width is judged by the rule
    // for its own kind.
    if (!q.widthFromResolution && !va::toleranceProblem(q.resolutionOrToleranceEv).empty())
        throw py::value_error("tolerance_ev: " + va::toleranceProblem(q.resolutionOrToleranceEv));
    PeakIdResult r;
    r.peakEv = q.peakEv;
    r.beamEv = q.beamEv;
    r.widthFromResolution = q.widthFromResolution;
    r.resolutionOrToleranceEv = q.resolutionOrToleranceEv;
    // This has to run before the lists are wrapped: candidatesOf reads both the candidates and the
    // estimates from r.result.
    r.result = va::identifyPeak(library(), q);
    r.lines = candidatesOf(r.result.lines, r.result);
    r.escapes = candidatesOf(r.result.escapes, r.result);
    r.sums = candidatesOf(r.result.sums, r.result);
    return r;
}

}  // namespace

// Registers the four result classes, then the defaults and the function. The classes store
// energies in eV and divide only when a property is read, so pickling carries the stored eV values
// and no rounding builds up on the way.
void bindPeakId(py::module_& m) {
    py::class_<va::LineRef> ref(m, "PeakLine", "A line of an element, as peakid names it.");
    inPackage(ref);
    pickling::picklable(ref);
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
    pickling::picklable(companion);
    companion.def_readonly("name", &va::Companion::name)
        .def_property_readonly("energy_kev", [](const va::Companion& c) { return c.energyEv / kEvPerKeV; })
        .def_readonly("excitable", &va::Companion::excitable, "Whether the beam excites it.")
        .def("__repr__", [](const va::Companion& c) {
            return py::str("<FamilyLine {} {:.3f} keV{}>").format(c.name, c.energyEv / kEvPerKeV,
                                                                 c.excitable ? "" : " (not excited)");
        });

    py::class_<PeakCandidate> candidate(m, "PeakCandidate", "A line, escape peak or sum peak that could explain a peak.");
    inPackage(candidate);
    pickling::picklable(candidate);
    // Most values sit one level down in c.candidate, so they are read through lambdas. These
    // return by value: a PeakLine taken from a candidate is a copy and stays valid after the
    // candidate is gone.
    candidate
        .def_property_readonly("kind", [](const PeakCandidate& c) {
            // The kind is derived from the artefact's text: empty is a line, exactly "Sum" is a
            // sum, and anything else counts as an escape, as "Si-ESC" does. A further sort of
            // artefact would need its own case here.
            return c.candidate.artefact.empty() ? "line" : c.candidate.artefact == "Sum" ? "sum" : "escape";
        }, "'line', 'escape' or 'sum'.")
        .def_property_readonly("artefact", [](const PeakCandidate& c) {
            // The optional turns an empty text into None, so Python code can test for None.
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
            // The text grows outwards: the line, then a sum's partner behind it, then the artefact
            // in front. A sum of Fe Ka and Ni Ka reads "Sum Fe Ka + Ni Ka".
            std::string what = symbolOf(k.line.z) + " " + k.line.name;
            if (k.partner) what += " + " + symbolOf(k.partner->z) + " " + k.partner->name;
            if (!k.artefact.empty()) what = k.artefact + " " + what;
            return py::str("<PeakCandidate {} at {:.3f} keV, score {:.3f}>").format(what, k.apparentEv / kEvPerKeV, k.score);
        });

    py::class_<PeakIdResult> result(m, "PeakId", "The candidates for one peak, ranked best first.");
    inPackage(result);
    pickling::picklable(result);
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
            // The position of a letter is the index into estimates, the same numbering
            // candidatesOf uses for shells. An estimate of zero or below becomes None: 26, 62 and
            // 0 give K 26, L 62 and M None.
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

    // A default-constructed query supplies the defaults, so the Python signature and
    // PEAKID_DEFAULTS follow the library when its values change.
    const va::PeakQuery defaults;
    py::dict peakidDefaults;
    peakidDefaults["beam_kv"] = defaults.beamEv / kEvPerKeV;
    peakidDefaults["resolution_ev"] = defaults.resolutionOrToleranceEv;
    m.attr("PEAKID_DEFAULTS") = peakidDefaults;
    // Only the energy may be given by position. The default values are converted once, at import,
    // so editing the PEAKID_DEFAULTS dict in Python does not change what peakid uses.
    m.def("peakid", &peakId, py::arg("energy_kev"), py::kw_only(), py::arg("beam_kv") = defaults.beamEv / kEvPerKeV,
          py::arg("resolution_ev") = defaults.resolutionOrToleranceEv, py::arg("tolerance_ev") = py::none(),
          py::arg("family") = py::none(), py::arg("detector") = py::none(), py::arg("sum_elements") = py::none());
}

}  // namespace velmarin_python

// quant_bindings.cpp - quantify() with the GIL released, and its result: the
// quantified elements with their k-ratios, mass fractions and sigmas.
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "bindings.h"
#include "convert.h"
#include "velmarin/quant.h"

namespace py = pybind11;
namespace va = velmarin::analysis;

namespace velmarin_python {
namespace {

// A composition: a formula or "El:fraction,..." text, or a dict of symbol -> mass fraction.
std::vector<va::ElementMassFraction> compositionFrom(const py::handle& c, const std::string& what) {
    // Text goes to parseComposition whole. The symbol, range and emptiness checks further down run
    // for dicts only.
    if (py::isinstance<py::str>(c)) {
        va::loadCatalogue();
        return va::parseComposition(c.cast<std::string>());
    }
    // A subclass of dict passes this test; a list of pairs or another mapping type does not.
    if (!py::isinstance<py::dict>(c))
        throw py::type_error(what + ": a composition is a formula, 'El:fraction,...' or a dict of symbol -> mass "
                                    "fraction, not " + py::str(py::type::of(c)).cast<std::string>());
    std::vector<va::ElementMassFraction> out;
    // Entries are taken in the dict's own order, and since dict keys are unique no symbol can
    // appear twice in the result.
    for (const auto& [key, value] : c.cast<py::dict>()) {
        if (!py::isinstance<py::str>(key)) throw py::type_error(what + ": element symbols are str");
        const std::string symbol = key.cast<std::string>();
        // elementZ gives 0 for an unknown symbol. The round trip through elementSymbol also
        // demands the catalogue's own spelling, so a lookup that accepted "fe" would still be
        // refused here, because "Fe" comes back.
        if (va::elementZ(symbol) == 0 || va::elementSymbol(va::elementZ(symbol)) != symbol)
            throw py::value_error(what + ": '" + symbol + "' is not an element symbol");
        // An int converts as well, so 1 becomes 1.0. A value that is no number leaves as
        // pybind11's cast error, not as one of the messages here.
        const double x = value.cast<double>();
        // isfinite is needed for NaN, which is neither below 0 nor above 1. The limits apply to
        // each element by itself, with 0 and 1 allowed; the sum is not constrained, so Fe 0.7 with
        // Cr 0.2 is accepted as it stands.
        if (!std::isfinite(x) || x < 0.0 || x > 1.0)
            throw py::value_error(what + ": the mass fraction of " + symbol + " must lie from 0 to 1");
        out.push_back({symbol, x});
    }
    // An empty dict is an error and does not fall back to the spectrum's header; quantifySpectrum
    // does that for None alone.
    if (out.empty()) throw py::value_error(what + ": the composition is empty");
    return out;
}

// One standard as Python passed it. It owns a reference to a Python object, so it must be created,
// copied and destroyed with the GIL held.
struct StandardArg {
    va::Spectrum spectrum;
    std::string name;
    py::object composition;  // None: the spectrum's ##D2STDCMP
};

// Turns the Python arguments into plain C++ options and standards while the GIL is held, then runs
// the calculation without it. A bad argument therefore raises before any quantification starts.
va::Quantification quantifySpectrum(const va::Spectrum& unknown, const std::vector<StandardArg>& standards,
                                    const py::handle& elements, const py::handle& exclude, const std::string& oxygen,
                                    bool standardless, std::optional<double> beamKV, std::optional<double> resolutionEv,
                                    const std::optional<std::string>& detector,
                                    const std::optional<std::pair<std::string, double>>& coating,
                                    std::optional<double> currentSigma, std::optional<double> deadLayerNm,
                                    bool continuumFluorescence) {
    // compositionFrom loads the catalogue itself for text only. For a dict its symbol lookups
    // count on this call, which comes before the loop over the standards.
    va::loadCatalogue();
    va::QuantOptions o;
    // The argument is in kV and the option in eV. None leaves the field as QuantOptions
    // initialises it, and the same goes for the resolution.
    if (beamKV) o.beamEv = energyEvExact(*beamKV, "beam_kv");
    if (resolutionEv) {
        // Infinity is above 0, so only isfinite refuses it; zero and negative widths fail the
        // second test.
        if (!std::isfinite(*resolutionEv) || !(*resolutionEv > 0.0))
            throw py::value_error("resolution_ev: a FWHM above 0 eV is needed");
        o.resolutionEv = *resolutionEv;
    }
    o.detector = detectorFrom(detector, "detector");
    o.elements = elementsFrom(elements);
    o.exclude = elementsFrom(exclude);
    // The match is exact and case-sensitive, and there is no default: "Measured" or an empty text
    // ends in the error.
    if (oxygen == "measured") o.oxygen = va::OxygenMode::Measured;
    else if (oxygen == "stoichiometry") o.oxygen = va::OxygenMode::Stoichiometry;
    else throw py::value_error("oxygen: 'measured' or 'stoichiometry', not '" + oxygen + "'");
    o.standardless = standardless;
    o.coating = coating;
    o.probeCurrentRelativeSigma = currentSigma;
    o.deadLayerNm = deadLayerNm;
    o.continuumFluorescence = continuumFluorescence;
    std::vector<va::QuantStandard> s;
    for (const StandardArg& a : standards) {
        va::QuantStandard q{a.name, a.spectrum, {}};
        // A composition given by the caller wins over the one in the spectrum's header. A header
        // entry whose value could not be split into elements counts as missing, so that standard
        // needs an explicit composition.
        if (!a.composition.is_none()) {
            q.composition = compositionFrom(a.composition, "standard " + a.name);
        } else if (a.spectrum.composition && !a.spectrum.composition->elements.empty()) {
            q.composition = a.spectrum.composition->elements;
        } else {
            throw py::value_error("standard " + a.name +
                                  ": no composition (the spectrum has no ##D2STDCMP); give (spectrum, composition)");
        }
        s.push_back(std::move(q));
    }
    // From here to the return no Python object may be touched: unknown, s and o hold C++ data
    // only. The guard takes the GIL back when the scope ends, also when quantify throws, so
    // pybind11 translates the exception with the GIL held.
    py::gil_scoped_release unlocked;
    return va::quantify(unknown, s, o);
}

// An element found by stoichiometry has no measured line behind it, so its k-ratio fields reach
// Python as None instead of as a number that looks measured.
std::optional<double> unlessStoichiometric(const va::QuantElement& e, double value) {
    return e.byStoichiometry ? std::nullopt : std::optional<double>(value);
}

}  // namespace

// Registers the two result classes and the entry point. quantify_spectrum casts its arguments to
// Spectrum, so bindSpectrum must have registered that class before the first call.
void bindQuant(py::module_& m) {
    py::class_<va::QuantElement> e(m, "QuantElement", "One quantified element (mass fractions as fractions of 1).");
    inPackage(e);
    e.def_readonly("symbol", &va::QuantElement::symbol);
    e.def_readonly("z", &va::QuantElement::z);
    e.def_property_readonly("line", [](const va::QuantElement& x) {
        return x.byStoichiometry ? std::nullopt : std::optional<std::string>(x.line);
    }, "The family's principal line, 'Ka', 'La1', ...; None by stoichiometry.");
    e.def_property_readonly("k_ratio", [](const va::QuantElement& x) { return unlessStoichiometric(x, x.kRatio); });
    e.def_property_readonly("k_ratio_sigma", [](const va::QuantElement& x) { return unlessStoichiometric(x, x.kRatioSigma); });
    // An empty name in the record means that no standard was used, and becomes None.
    e.def_property_readonly("standard", [](const va::QuantElement& x) {
        return x.standard.empty() ? std::nullopt : std::optional<std::string>(x.standard);
    });
    e.def_readonly("mass_fraction", &va::QuantElement::massFraction);
    e.def_readonly("mass_fraction_sigma", &va::QuantElement::massFractionSigma);
    e.def_readonly("normalized_mass_fraction", &va::QuantElement::normalizedMassFraction);
    e.def_readonly("normalized_mass_fraction_sigma", &va::QuantElement::normalizedMassFractionSigma);
    e.def_readonly("atomic_fraction", &va::QuantElement::atomicFraction);
    e.def_readonly("by_stoichiometry", &va::QuantElement::byStoichiometry);
    e.def("__repr__", [](const va::QuantElement& x) {
        // The fraction shown is mass_fraction, rounded to four decimals: 0.69943 for Fe prints as
        // <QuantElement Fe 0.6994>.
        return "<QuantElement " + x.symbol + " " + py::str("{:.4f}").format(x.massFraction).cast<std::string>() + ">";
    });

    py::class_<va::Quantification> q(m, "Quantification", "The composition of a spectrum: quantify()'s result.");
    inPackage(q);
    q.def_readonly("method", &va::Quantification::method, "'standards' or 'standardless'.");
    // Undoes the conversion made on input: the result keeps the beam energy in eV.
    q.def_property_readonly("beam_kv", [](const va::Quantification& x) { return x.beamEv / kEvPerKeV; });
    q.def_readonly("takeoff_deg", &va::Quantification::takeoffDeg);
    // Each access builds a new list, so changing the list leaves the result as it was. The records
    // in it refer into this object and keep it alive.
    q.def_readonly("elements", &va::Quantification::elements, "QuantElement records by atomic number.");
    q.def_readonly("analytical_total", &va::Quantification::analyticalTotal,
                   "Sum of the unnormalised mass fractions (standardless: of the raw ones).");
    q.def_readonly("iterations", &va::Quantification::iterations);
    q.def_readonly("per_dose", &va::Quantification::perDose,
                   "Whether the k-ratios are per unit dose (live time x probe current of every spectrum).");
    q.def_readonly("normalized", &va::Quantification::normalized, "Whether mass_fraction was normalised to 1.");
    q.def_readonly("notes", &va::Quantification::notes);
    q.def_property_readonly("resolution_ev", [](const va::Quantification& x) { return x.resolution.fwhmMnKaEv; });
    q.def_property_readonly("not_quantified", [](const va::Quantification& x) {
        py::list out;
        // Plain tuples spare QuantSkipped a Python class of its own.
        for (const va::QuantSkipped& s : x.skipped) out.append(py::make_tuple(s.symbol, s.reason));
        return out;
    }, "(symbol, reason) of the elements fitted but not quantified.");
    // The return type is spelled out because the branches return different types, None and a dict.
    // A header entry without parsed elements also gives None, never an empty dict.
    q.def_property_readonly("file_composition", [](const va::Quantification& x) -> py::object {
        if (!x.certified || x.certified->elements.empty()) return py::none();
        py::dict d;
        for (const va::ElementMassFraction& f : x.certified->elements) d[py::str(f.symbol)] = f.massFraction;
        return std::move(d);
    }, "The unknown's own ##D2STDCMP as symbol -> mass fraction, for comparison (never used); None without it.");
    q.def("__repr__", [](const va::Quantification& x) {
        std::string s = "<Quantification " + x.method + ":";
        // Two elements by standards print as <Quantification standards: Fe 0.6994 Ni 0.3006>.
        for (const va::QuantElement& y : x.elements)
            s += " " + y.symbol + " " + py::str("{:.4f}").format(y.massFraction).cast<std::string>();
        return s + ">";
    });

    // The arguments up to detector have no defaults, so the caller must pass each one, if only as
    // None where that is allowed. The py::arg list is matched to the lambda's parameters by
    // position; keep both in the same order.
    m.def("quantify_spectrum", [](const va::Spectrum& unknown, const py::list& standards, const py::handle& elements,
                                  const py::handle& exclude, const std::string& oxygen, bool standardless,
                                  std::optional<double> beamKV, std::optional<double> resolutionEv,
                                  const std::optional<std::string>& detector,
                                  const std::optional<std::pair<std::string, double>>& coating,
                                  std::optional<double> currentSigma, std::optional<double> deadLayerNm,
                                  bool continuumFluorescence) {
        std::vector<StandardArg> s;
        for (const py::handle& item : standards) {
            // Each item is (spectrum, name, composition or None). Another sequence, such as a
            // list, is converted to a tuple, and one with fewer than three entries raises
            // IndexError.
            const py::tuple t = item.cast<py::tuple>();
            // The spectrum is copied, and the composition gets a reference of its own, so neither
            // depends on the tuple, which ends with this pass of the loop.
            s.push_back({t[0].cast<va::Spectrum>(), t[1].cast<std::string>(), py::reinterpret_borrow<py::object>(t[2])});
        }
        return quantifySpectrum(unknown, s, elements, exclude, oxygen, standardless, beamKV, resolutionEv, detector,
                                coating, currentSigma, deadLayerNm, continuumFluorescence);
    }, py::arg("unknown"), py::arg("standards"), py::kw_only(), py::arg("elements"), py::arg("exclude"),
       py::arg("oxygen"), py::arg("standardless"), py::arg("beam_kv"), py::arg("resolution_ev"), py::arg("detector"),
       py::arg("coating") = py::none(), py::arg("current_sigma") = py::none(), py::arg("dead_layer_nm") = py::none(),
       py::arg("continuum_fluorescence") = true);
}

}  // namespace velmarin_python

// physics_bindings.cpp - the physical model in the extension: the k-ratio a composition gives and the
// composition measured k-ratios stand for. Compositions cross as {symbol: mass fraction}; beam
// energies are kV, angles degrees. PhysicsError is a ValueError.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bindings.h"
#include "velmarin/physics.h"

namespace py = pybind11;
namespace vp = velmarin::physics;

namespace velmarin_python {
namespace {

using SymbolFractions = std::map<std::string, double>;
using Coat = std::optional<std::tuple<std::string, double>>;

// Rekeys the fractions from symbol to atomic number and copies them as given, without normalising.
// The text in what opens each message, so an error tells the sample's composition from a
// standard's. An empty map gives an empty Composition.
vp::Composition compositionOf(const SymbolFractions& in, const char* what) {
    vp::Composition c;
    for (const auto& [symbol, w] : in) {
        const int z = vp::elementZ(symbol);
        if (z == 0) throw vp::PhysicsError(std::string(what) + ": unknown element \"" + symbol + "\"");
        // The map's keys already differ, so this happens only when two different strings resolve
        // to the same atomic number. Without the test the later fraction would silently replace
        // the earlier one.
        if (c.count(z)) throw vp::PhysicsError(std::string(what) + ": " + symbol + " is given twice");
        c[z] = w;
    }
    return c;
}

// The one place where kV becomes eV: 15 kV is stored as 15000. Sample and standard both get their
// conditions here, differing only in the coat.
vp::Conditions conditionsOf(double beamKv, double takeoffDeg, const Coat& coat, bool continuum) {
    vp::Conditions c;
    c.beamEv = beamKv * 1000.0;
    c.takeoffDeg = takeoffDeg;
    c.continuumFluorescence = continuum;
    // Without a coat the coating keeps the value Conditions starts with.
    if (coat) c.coating = vp::coatOf(std::get<0>(*coat), std::get<1>(*coat));
    return c;
}

// Computes a single k-ratio. The same beam, take-off angle and continuum setting apply to sample
// and standard; a standard of None is passed on as an empty Composition.
double kratio(const SymbolFractions& composition, const std::string& line, double beamKv, double takeoffDeg,
              const std::optional<SymbolFractions>& standard, const Coat& coat, const Coat& standardCoat,
              bool continuum) {
    const vp::Composition unknown = compositionOf(composition, "composition");
    const vp::Composition std = standard ? compositionOf(*standard, "standard") : vp::Composition{};
    // Other Python threads can run from here to the return, so nothing below may touch a Python
    // object. The arguments are C++ values by now. If findLine or zafCorrection throws, unwinding
    // takes the lock back before the exception is translated.
    py::gil_scoped_release unlocked;
    const vp::XrayLine l = vp::findLine(line);
    return vp::zafCorrection(unknown, l, conditionsOf(beamKv, takeoffDeg, coat, continuum), std,
                             conditionsOf(beamKv, takeoffDeg, standardCoat, continuum))
        .k;
}

// kratios: (line, k, standard or None, sigma of k).
using Measurement = std::tuple<std::string, double, std::optional<SymbolFractions>, double>;

// Turns the measurements into library records, iterates to a composition without the interpreter
// lock and unpacks the result into plain dicts and lists.
py::dict compositionFromKRatios(const std::vector<Measurement>& kratios, double beamKv, double takeoffDeg,
                                const std::string& oxygen, const Coat& coat, const Coat& standardCoat,
                                bool continuum) {
    // Only the two exact spellings are accepted, and a wrong one is refused before any measurement
    // is converted.
    vp::IterationOptions options;
    if (oxygen == "measured") options.oxygen = vp::Oxygen::Measured;
    else if (oxygen == "stoichiometry") options.oxygen = vp::Oxygen::Stoichiometry;
    else throw vp::PhysicsError("oxygen must be \"measured\" or \"stoichiometry\", not \"" + oxygen + "\"");
    std::vector<vp::KRatioMeasurement> ks;
    const vp::Conditions unknown = conditionsOf(beamKv, takeoffDeg, coat, continuum);
    const vp::Conditions standards = conditionsOf(beamKv, takeoffDeg, standardCoat, continuum);
    // Each measurement may bring its own standard, while the standards' conditions are shared by
    // all. A standard of None leaves m.standard as constructed.
    for (const auto& [line, k, standard, sigma] : kratios) {
        vp::KRatioMeasurement m;
        m.line = vp::findLine(line);
        m.k = k;
        m.kSigma = sigma;
        if (standard) m.standard = compositionOf(*standard, "standard");
        m.standardConditions = standards;
        ks.push_back(std::move(m));
    }
    // Declared outside the block so that it outlives it. The block's end takes the interpreter
    // lock back, which the Python objects built afterwards need.
    vp::CompositionResult r;
    {
        py::gil_scoped_release unlocked;
        r = vp::compositionFromKRatios(ks, unknown, options);
    }
    py::list elements;
    for (const vp::ElementResult& e : r.elements) {
        py::dict d;
        d["symbol"] = e.symbol;
        d["z"] = e.z;
        // Both branches are wrapped as py::object because a conditional expression needs one
        // common type.
        d["line"] = e.line.empty() ? py::object(py::none()) : py::object(py::str(e.line));
        // An element found by stoichiometry has no measured k-ratio, so None is given in place of
        // a number that could be taken for a measurement.
        d["k_ratio"] = e.byStoichiometry ? py::object(py::none()) : py::object(py::float_(e.kRatio));
        d["k_ratio_sigma"] = e.byStoichiometry ? py::object(py::none()) : py::object(py::float_(e.kRatioSigma));
        d["mass_fraction"] = e.massFraction;
        d["mass_fraction_sigma"] = e.massFractionSigma;
        d["normalized_mass_fraction"] = e.normalizedMassFraction;
        d["atomic_fraction"] = e.atomicFraction;
        d["by_stoichiometry"] = e.byStoichiometry;
        d["zaf"] = py::make_tuple(e.zaf.z, e.zaf.a, e.zaf.f);
        elements.append(d);
    }
    // The beam energy and angle are the caller's own values, still in kV and degrees. A result
    // with converged false is returned like any other, so the caller has to look at that entry.
    py::dict out;
    out["beam_kv"] = beamKv;
    out["takeoff_deg"] = takeoffDeg;
    out["elements"] = elements;
    out["analytical_total"] = r.analyticalTotal;
    out["iterations"] = r.iterations;
    out["converged"] = r.converged;
    return out;
}

}  // namespace

void bindPhysics(py::module_& m) {
    // Only PhysicsError is caught. Any other exception leaves the rethrow and passes to the
    // translators registered earlier, so their handling stays as it was.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const vp::PhysicsError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
    // No argument has a default, so the caller passes every one, with None for an absent standard
    // or coating.
    m.def("kratio", &kratio, py::arg("composition"), py::arg("line"), py::arg("beam_kv"), py::arg("takeoff_deg"),
          py::arg("standard"), py::arg("coating"), py::arg("standard_coating"), py::arg("continuum_fluorescence"));
    m.def("composition_from_kratios", &compositionFromKRatios, py::arg("kratios"), py::arg("beam_kv"),
          py::arg("takeoff_deg"), py::arg("oxygen"), py::arg("coating"), py::arg("standard_coating"),
          py::arg("continuum_fluorescence"));
}

}  // namespace velmarin_python

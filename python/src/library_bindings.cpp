// library_bindings.cpp - the reference data of CVelmarin: elements, lines,
// line energies, formulas and the element behind a line energy. Values the
// library marks as missing come back as None.
#include <pybind11/stl.h>

#include <climits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Velmarin.h"
#include "bindings.h"
#include "convert.h"
#include "VelmarinFacts.h"
#include "velmarin/formula.h"

namespace py = pybind11;

namespace velmarin_python {
namespace {

namespace facts = velmarin::facts;

// The library's 0.0 and -1.0 sentinels, and the negative N and O values of
// shells that cannot be excited, are no energy.
std::optional<double> keVOrNone(double kev) { return kev > 0.0 ? std::optional<double>(kev) : std::nullopt; }

using ElementTuple = std::tuple<std::string, int, std::optional<double>, std::vector<std::optional<double>>,
                                std::vector<std::optional<double>>, std::vector<std::optional<double>>>;

// Gathers all reference values of one element in a fixed tuple order that the Python side unpacks
// by position. Missing energies keep their place as None instead of being dropped, so the index
// still tells which line, edge or shell is meant.
ElementTuple elementInfo(const py::handle& element) {
    CVelmarin& v = library();
    const int z = resolveElement(element);
    const double weight = v.getAtomicWeight(z);
    std::vector<std::optional<double>> principal, edges, shells;
    for (int kind = 0; kind < facts::kPrincipalPerElement; ++kind)
        principal.push_back(keVOrNone(v.getPrincipleLinekeV(z, kind)));
    // The library fills a plain array and is told no length, so the size must stay tied to
    // kEdgesPerElement.
    double edgeValues[facts::kEdgesPerElement];
    v.getEdgeEnergieskeV(z, edgeValues);
    for (const double e : edgeValues) edges.push_back(keVOrNone(e));
    // The five shells are K, L, M, N and O, numbered as shellLetter numbers them.
    for (int shell = 0; shell < 5; ++shell) shells.push_back(keVOrNone(v.getShellEnergykeV(z, shell)));
    return {symbolOf(z), z, weight > 0.0 ? std::optional<double>(weight) : std::nullopt, principal, edges, shells};
}

using LineTuple = std::tuple<std::string, int, int, std::string, int>;

// Converts the window and the beam to whole eV, asks the library for the lines and copies them
// into tuples. Energies go in as keV but come back as the library's integer eV.
std::vector<LineTuple> selectLines(const py::handle& element, double lowKeV, std::optional<double> highKeV,
                                   const py::handle& beamArgument, bool klmOnly) {
    const std::optional<double> beamKV = beamKvFrom(beamArgument, "beam_kv");
    CVelmarin& v = library();
    const int z = resolveElement(element);
    const int low = energyEv(lowKeV, "window_kev");
    // Without an upper end or a beam the largest int takes its place, so that limit excludes
    // nothing and the library needs no separate call.
    const int high = highKeV ? energyEv(*highKeV, "window_kev") : INT_MAX;
    const int beam = beamKV ? energyEv(*beamKV, "beam_kv") : INT_MAX;
    // The ends are compared after rounding, so two that fall on the same eV form a valid window of
    // a single energy.
    if (low > high)
        throw py::value_error("the window's ends are swapped: " + formatKeV(low) + " keV is above " + formatKeV(high) +
                              " keV");
    // getLines receives no capacity, so the buffer has to hold the largest answer, which
    // kOutputRecords provides for.
    ELEMENT_LINE records[facts::kOutputRecords];
    const int n = v.getLines(z, low, high, beam, klmOnly, records);
    std::vector<LineTuple> result;
    for (int i = 0; i < n; ++i) {
        const ELEMENT_LINE& l = records[i];
        result.emplace_back(l.name, l.energy, l.lineCode, shellLetter(l.shell), l.intensity);
    }
    return result;
}

// Accepts a line by name or by code. An unknown line raises, while a known line that this element
// lacks gives None.
std::optional<double> lineEnergy(const py::handle& element, const py::handle& line) {
    CVelmarin& v = library();
    const int z = resolveElement(element);
    double kev = 0.0;
    if (py::isinstance<py::str>(line)) {
        const std::string name = line.cast<std::string>();
        const std::string message =
            "unknown line name '" + printable(name) + "' (names are case-sensitive: Ka, Kb1, La1, M2-N1)";
        // withoutNull comes first, since c_str() would otherwise be read only up to an embedded
        // null and "Ka\0x" would pass as Ka. The code is looked up merely to tell an unknown name
        // from a missing energy.
        if (v.getLineCode(withoutNull(name, message).c_str()) < 0) throw py::value_error(message);
        kev = v.getLineEnergy(z, name.c_str());
    } else if (const std::optional<IntArgument> code = intArgument(line)) {
        // fitsLong is tested before value, which means nothing for an integer such as 2**70. The
        // message uses the text form for the same reason. Past this check the cast to int loses
        // nothing.
        if (!code->fitsLong || code->value < 0 || code->value > facts::kLastLineCode)
            throw py::value_error("unknown line code " + code->text + ": codes run from 0 to " +
                                  std::to_string(facts::kLastLineCode));
        kev = v.getLineEnergy(z, static_cast<int>(code->value));
    } else {
        throw py::type_error("a line is a name (str) or a line code (int), not " +
                             std::string(Py_TYPE(line.ptr())->tp_name));
    }
    return keVOrNone(kev);
}

using PartTuple = std::optional<std::tuple<std::string, int, int>>;

std::tuple<bool, PartTuple, PartTuple, std::optional<double>> analyzeFormula(const std::string& formula) {
    CVelmarin& v = library();
    // The library takes a mutable char pointer, so it gets a terminated copy and the caller's
    // string stays unchanged.
    std::vector<char> copy(formula.begin(), formula.end());
    copy.push_back('\0');
    if (formula.find('\0') != std::string::npos) throw py::value_error("a formula holds no null character");
    // Zero-initialised, so a part the library does not fill keeps z = 0 and becomes None below.
    // With z1 = 14 and count1 = 1 the first part is ('Si', 14, 1).
    stoichData r{};
    const bool recognised = v.analyzeFormula(copy.data(), &r);
    const auto part = [](int z, int count) -> PartTuple {
        if (z <= 0) return std::nullopt;
        return std::make_tuple(symbolOf(z), z, count);
    };
    return {recognised, part(r.z1, r.count1), part(r.z2, r.count2),
            velmarin::analysis::formulaWeightKnown(v, r) ? std::optional<double>(r.weight) : std::nullopt};
}

std::optional<int> guessElement(double energyKeV, const std::string& family) {
    // The energy is checked before the family, so a call with both wrong reports the energy.
    const int ev = energyEv(energyKeV, "energy_kev");
    const int z = library().getZ(ev, familyIndex(family));
    return z > 0 ? std::optional<int>(z) : std::nullopt;
}

}  // namespace

// The two constants let Python code know the valid ranges without repeating the numbers.
void bindLibrary(py::module_& m) {
    m.attr("LAST_ELEMENT") = facts::kElements;
    m.attr("LAST_LINE_CODE") = facts::kLastLineCode;
    m.def("resolve_element", &resolveElement, py::arg("element"),
          "Atomic number of a symbol in any case, or of an atomic number; ValueError for no element.");
    m.def("element_info", &elementInfo, py::arg("element"),
          "(symbol, z, atomic weight, principal lines keV, edges keV, shell energies keV), None where missing.");
    m.def("select_lines", &selectLines, py::arg("element"), py::arg("low_kev"), py::arg("high_kev"),
          py::arg("beam_kv"), py::arg("klm_only"),
          "The element's lines in the window at the beam: (name, energy eV, code, shell, intensity) each.");
    m.def("line_energy", &lineEnergy, py::arg("element"), py::arg("line"),
          "Energy in keV of the element's line of that name or code, None when it has none.");
    m.def("analyze_formula", &analyzeFormula, py::arg("formula"),
          "(recognised, first part, second part, weight); a part is (symbol, z, atoms) or None.");
    m.def("guess_element", &guessElement, py::arg("energy_kev"), py::arg("family"),
          "The library's estimate of the element behind a line energy of a family, None outside its range.");
}

}  // namespace velmarin_python

// analysis_support.h - what the bindings of the spectrum analysis share:
// units, numpy views, and the detector and element-list arguments.
#ifndef VELMARIN_PYTHON_ANALYSIS_SUPPORT_H
#define VELMARIN_PYTHON_ANALYSIS_SUPPORT_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "velmarin/analysis.h"

namespace velmarin_python {

constexpr double kEvPerKeV = 1000.0;

// eV to kV (or keV), None staying None.
std::optional<double> kvOrNone(const std::optional<double>& ev);
// The element's symbol from the analysis's catalogue, None for Z 0 (the detector).
std::optional<std::string> symbolOrNone(int z);

// A read-only numpy view of VALUES, which OWNER keeps alive.
pybind11::array_t<double> view(const std::vector<double>& values, const pybind11::handle& owner);
// A new array of the energies EV in keV.
pybind11::array_t<double> inKeV(const std::vector<double>& ev);

// "si", "ge", "none" in any case, or None for none; ValueError naming PARAMETER otherwise.
velmarin::analysis::Detector detectorFrom(const std::optional<std::string>& name, const char* parameter);
// A list of elements: an iterable of symbols and atomic numbers, one element,
// or one str of symbols separated by commas, as the tool takes them.
std::vector<int> elementsFrom(const pybind11::handle& elements);

// The class shows as velmarin.NAME, where the package exports it.
template <typename T>
void inPackage(pybind11::class_<T>& c) {
    c.attr("__module__") = "velmarin";
}

}  // namespace velmarin_python

#endif

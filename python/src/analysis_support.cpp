// analysis_support.cpp - shared pieces of the analysis bindings.
#include "analysis_support.h"

#include <algorithm>
#include <cctype>

#include "convert.h"
#include "velmarin/arguments.h"

namespace py = pybind11;
namespace va = velmarin::analysis;

namespace velmarin_python {

// The test is for presence, not value: 0 eV stays 0.0, and 15000 eV becomes 15.
std::optional<double> kvOrNone(const std::optional<double>& ev) {
    return ev ? std::optional<double>(*ev / kEvPerKeV) : std::nullopt;
}

std::optional<std::string> symbolOrNone(int z) {
    return z > 0 ? std::optional<std::string>(va::elementSymbol(z)) : std::nullopt;
}

// Passing an owner makes numpy borrow the vector's memory instead of copying it. The vector must
// not be resized while a view exists, or the view would point to freed memory.
py::array_t<double> view(const std::vector<double>& values, const py::handle& owner) {
    py::array_t<double> a({values.size()}, {sizeof(double)}, values.data(), owner);
    // Without this, Python code could write through the view into the const vector.
    py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return a;
}

py::array_t<double> inKeV(const std::vector<double>& ev) {
    py::array_t<double> a(ev.size());
    double* out = a.mutable_data();
    for (std::size_t i = 0; i < ev.size(); ++i) out[i] = ev[i] / kEvPerKeV;
    return a;
}

va::Detector detectorFrom(const std::optional<std::string>& name, const char* parameter) {
    if (!name) return va::Detector::None;
    if (const std::optional<va::Detector> d = va::detectorNamed(*name)) return *d;
    throw py::value_error(std::string(parameter) + ": '" + *name + "' is no detector: si, ge or none");
}

std::vector<int> elementsFrom(const py::handle& elements) {
    std::vector<int> zs;
    if (elements.is_none()) return zs;
    // A str is iterable too, so it must be caught before the loop below, which would split "Fe"
    // into "F" and "e".
    if (py::isinstance<py::str>(elements)) {
        const va::ElementArgument e = va::elementsFromTexts(va::listItems(elements.cast<std::string>()), zs);
        if (!e.problem.empty()) throw py::value_error(e.problem);
        return zs;
    }
    if (PyIndex_Check(elements.ptr())) return {resolveElement(elements)};
    // Order and duplicates are kept. An object that is not iterable, such as a float, raises
    // Python's TypeError here.
    for (const py::handle e : py::iter(elements)) zs.push_back(resolveElement(e));
    return zs;
}

}  // namespace velmarin_python

// bindings.h - the parts of the extension module velmarin._velmarin.
#ifndef VELMARIN_PYTHON_BINDINGS_H
#define VELMARIN_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

namespace velmarin_python {

void bindLibrary(pybind11::module_& m);
void bindAnalysis(pybind11::module_& m);
void bindPhysics(pybind11::module_& m);  // the physical model: k-ratios and compositions

// The parts of bindAnalysis.
void bindSpectrum(pybind11::module_& m);
void bindIdentification(pybind11::module_& m);
void bindPeakId(pybind11::module_& m);
void bindQuant(pybind11::module_& m);
void bindMaps(pybind11::module_& m);

}  // namespace velmarin_python

#endif

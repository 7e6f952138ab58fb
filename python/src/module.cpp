// module.cpp - the extension module velmarin._velmarin. The package's
// __init__.py turns its tuples into records; use that, not this module.
#include <pybind11/pybind11.h>

#include "VelmarinFacts.h"
#include "bindings.h"

PYBIND11_MODULE(_velmarin, m) {
    m.doc() = "Compiled part of the velmarin package: X-ray reference data and spectrum analysis.";
    m.attr("__version__") = VELMARIN_VERSION;  // the project's version, from its CMake
    m.attr("BEAM_MARGIN") = velmarin::facts::kBeamMargin;
    velmarin_python::bindLibrary(m);
    velmarin_python::bindAnalysis(m);
    velmarin_python::bindPhysics(m);
    velmarin_python::bindMaps(m);
}

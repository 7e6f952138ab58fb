// analysis_bindings.cpp - the spectrum analysis in the extension: spectra,
// identify() and peakid(), and its errors as Python exceptions. Energies are
// keV on the Python side, widths and distances eV, as the tool prints them.
#include <pybind11/pybind11.h>

#include "bindings.h"
#include "velmarin/analysis.h"
#include "velmarin/spectrum.h"

namespace py = pybind11;
namespace va = velmarin::analysis;

namespace velmarin_python {

void bindAnalysis(py::module_& m) {
    // A spectrum that cannot be had is an OSError (FileNotFoundError when
    // there is no file); one that is malformed a ValueError. The message is
    // the reader's, as the tool prints it.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const va::SpectrumError& e) {
            PyObject* kind = e.kind() == va::SpectrumErrorKind::FileNotFound ? PyExc_FileNotFoundError
                             : e.kind() == va::SpectrumErrorKind::Unreadable ? PyExc_OSError
                                                                             : PyExc_ValueError;
            PyErr_SetString(kind, e.what());
        } catch (const va::AnalysisError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
    bindSpectrum(m);
    bindIdentification(m);
    bindPeakId(m);
    bindQuant(m);
}

}  // namespace velmarin_python

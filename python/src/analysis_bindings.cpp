// analysis_bindings.cpp - the spectrum analysis in the extension: spectra,
// identify() and peakid(), and its errors as Python exceptions. Energies are
// keV on the Python side, widths and distances eV, as the tool prints them.
#include <pybind11/pybind11.h>

#include <cstring>

#include "bindings.h"
#include "velmarin/analysis.h"
#include "velmarin/spectrum.h"

namespace py = pybind11;
namespace va = velmarin::analysis;

namespace velmarin_python {

void bindAnalysis(py::module_& m) {
    // A spectrum that cannot be had is an OSError (FileNotFoundError when
    // there is no file, PermissionError when it may not be read); one that
    // is malformed a ValueError. The message is the reader's, as the tool
    // prints it; bytes of a file name that are not UTF-8 show as \xNN.
    py::register_exception_translator([](std::exception_ptr p) {
        const auto raise = [](PyObject* kind, const char* message) {
            PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)),
                                                  "backslashreplace");
            if (text == nullptr) return;  // the decoding's own error is raised
            PyErr_SetObject(kind, text);
            Py_DECREF(text);
        };
        try {
            if (p) std::rethrow_exception(p);
        } catch (const va::SpectrumError& e) {
            PyObject* kind = e.kind() == va::SpectrumErrorKind::FileNotFound       ? PyExc_FileNotFoundError
                             : e.kind() == va::SpectrumErrorKind::PermissionDenied ? PyExc_PermissionError
                             : e.kind() == va::SpectrumErrorKind::Unreadable       ? PyExc_OSError
                                                                                   : PyExc_ValueError;
            raise(kind, e.what());
        } catch (const va::AnalysisError& e) {
            raise(PyExc_ValueError, e.what());
        }
    });
    bindSpectrum(m);
    bindIdentification(m);
    bindPeakId(m);
    bindQuant(m);
}

}  // namespace velmarin_python

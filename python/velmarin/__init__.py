"""velmarin: X-ray reference data and spectrum analysis for energy-dispersive
X-ray spectroscopy (EDS), over the velmarin library.

Reference data: element(), lines(), line_energy(), formula(), guess_element().
Spectrum analysis: read_msa(), identify(), peakid(), quantify().
Quantitative analysis: kratio(), composition_from_kratios().
Spectrum images: fit_map() (numpy, memory-mapped and Dask arrays, HyperSpy signals).
Energies are in keV, beam energies in kV; a value the library does not have
is None. Bad arguments raise ValueError (an unknown element, a malformed
number) or TypeError, with the messages of the velmarin command-line tool.
"""

from ._analysis import identify, peakid, quantify, read_msa
from ._physics import composition_from_kratios, kratio
from ._maps import MapAmounts, MapComponent, MapResult, fit_map
from ._library import (
    EDGES,
    LINE_DTYPE,
    PRINCIPAL_LINES,
    SHELLS,
    Element,
    ElementLike,
    Formula,
    FormulaPart,
    Line,
    element,
    formula,
    guess_element,
    line_energy,
    lines,
)
from ._velmarin import (
    BEAM_MARGIN,
    Artefact,
    ElementFound,
    FamilyFound,
    FamilyLine,
    HeaderMaterial,
    Identification,
    LineFound,
    Marker,
    Peak,
    PeakCandidate,
    PeakId,
    PeakLine,
    QuantElement,
    Quantification,
    Resolution,
    Spectrum,
    __version__,
)
from ._velmarin import CalibrationCorrection, PileUp, RefusedCandidate, WidthLaw


__all__ = [
    "BEAM_MARGIN",
    "MapAmounts",
    "MapComponent",
    "MapResult",
    "fit_map",
    "Artefact",
    "ElementFound",
    "FamilyFound",
    "FamilyLine",
    "HeaderMaterial",
    "Identification",
    "LineFound",
    "Marker",
    "Peak",
    "PeakCandidate",
    "PeakId",
    "PeakLine",
    "QuantElement",
    "Quantification",
    "Resolution",
    "Spectrum",
    "CalibrationCorrection",
    "WidthLaw",
    "PileUp",
    "RefusedCandidate",
    "identify",
    "peakid",
    "quantify",
    "read_msa",
    "EDGES",
    "LINE_DTYPE",
    "PRINCIPAL_LINES",
    "SHELLS",
    "Element",
    "ElementLike",
    "Formula",
    "FormulaPart",
    "Line",
    "element",
    "formula",
    "guess_element",
    "line_energy",
    "lines",
    "kratio",
    "composition_from_kratios",
]

"""velmarin: X-ray reference data and spectrum analysis for energy-dispersive
X-ray spectroscopy (EDS), over the velmarin library.

Reference data: element(), lines(), line_energy(), formula(), guess_element().
Energies are in keV, beam energies in kV; a value the library does not have
is None. Bad arguments raise ValueError (an unknown element, a malformed
number) or TypeError, with the messages of the velmarin command-line tool.
"""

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

__version__ = "1.0.0"

__all__ = [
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
]

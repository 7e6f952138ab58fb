"""X-ray reference data of the velmarin library: elements, lines, formulas."""

from __future__ import annotations

from typing import Dict, List, Literal, NamedTuple, Optional, Tuple, Union, overload

import numpy as np

from . import _velmarin

ElementLike = Union[str, int]
"""An element: its symbol in any case ("Fe", "fe") or its atomic number (26)."""

PRINCIPAL_LINES = ("Ka", "La", "Ma")
EDGES = ("K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5")
SHELLS = ("K", "L", "M", "N", "O")


class Element(NamedTuple):
    """An element as the library's tables hold it; energies in keV.

    A value the tables do not have is None: the atomic weight of Z 97..99,
    an M-alpha line of iron, an edge or a shell that the element lacks (or,
    for the N and O shells, that cannot be excited).
    """

    symbol: str
    z: int
    atomic_weight: Optional[float]
    principal_lines_kev: Dict[str, Optional[float]]
    """K-alpha, L-alpha and M-alpha: keys "Ka", "La", "Ma"."""
    edges_kev: Dict[str, Optional[float]]
    """Absorption edges: keys "K", "L1", "L2", "L3", "M1" .. "M5"."""
    shell_energies_kev: Dict[str, Optional[float]]
    """Excitation energy of the shells "K", "L", "M", "N", "O"."""


class Line(NamedTuple):
    """A characteristic line: name, energy in keV, line code, shell letter,
    relative intensity within its family (the principal line is 1000)."""

    name: str
    energy_kev: float
    code: int
    shell: str
    intensity: int


LINE_DTYPE = np.dtype(
    [("name", "U9"), ("energy_kev", "f8"), ("code", "i4"), ("shell", "U1"), ("intensity", "i4")]
)
"""The numpy structured dtype of lines(..., as_array=True)."""


class FormulaPart(NamedTuple):
    """One element of a formula and its number of atoms."""

    symbol: str
    z: int
    atoms: int


class Formula(NamedTuple):
    """A formula of one or two elements as the library reads it.

    ``first`` and ``second`` are None where the formula has no such element
    (or, for ``second``, where it was not recognised); ``weight`` is None when
    no atom was counted or a counted element has no atomic weight.
    """

    formula: str
    recognised: bool
    first: Optional[FormulaPart]
    second: Optional[FormulaPart]
    weight: Optional[float]


def element(element: ElementLike) -> Element:
    """The element's symbol, Z, atomic weight, principal lines, edges and
    shell excitation energies (keV; None where the library has none).

    >>> velmarin.element("Fe").principal_lines_kev["Ka"]
    6.4

    Raises ValueError for what names no element (``"Xx"``, ``0``, ``100``)
    and TypeError for an argument that is neither str nor int.
    """
    symbol, z, weight, principal, edges, shells = _velmarin.element_info(element)
    return Element(
        symbol,
        z,
        weight,
        dict(zip(PRINCIPAL_LINES, principal)),
        dict(zip(EDGES, edges)),
        dict(zip(SHELLS, shells)),
    )


@overload
def lines(
    element: ElementLike,
    beam_kv: Optional[float] = ...,
    window_kev: Optional[Tuple[float, Optional[float]]] = ...,
    klm_only: bool = ...,
    *,
    as_array: Literal[False] = ...,
) -> List[Line]: ...
@overload
def lines(
    element: ElementLike,
    beam_kv: Optional[float] = ...,
    window_kev: Optional[Tuple[float, Optional[float]]] = ...,
    klm_only: bool = ...,
    *,
    as_array: Literal[True],
) -> np.ndarray: ...
def lines(
    element: ElementLike,
    beam_kv: Optional[float] = None,
    window_kev: Optional[Tuple[float, Optional[float]]] = None,
    klm_only: bool = False,
    *,
    as_array: bool = False,
) -> Union[List[Line], np.ndarray]:
    """The element's lines that the energy window and the beam select, in
    catalogue order, as the library's getLines gives them.

    ``beam_kv``: the beam energy in kV, None for no limit; a line needs a
    beam of BEAM_MARGIN times its shell's excitation energy. ``window_kev``: (low,
    high) in keV, both ends included, high None for no limit; None for the
    whole range. ``klm_only``: K, L and M lines only. Energies are rounded to
    the whole eV the library works in. With ``as_array=True`` the result is a
    numpy structured array of dtype LINE_DTYPE.

    >>> [l.name for l in velmarin.lines("Fe", beam_kv=20, window_kev=(5, 10))]
    ['Ka', 'Kb1']

    Raises ValueError for an unknown element, a negative or non-finite
    energy, or a window whose ends are swapped.
    """
    if window_kev is None:
        low, high = 0.0, None
    else:
        try:
            low, high = window_kev
        except (TypeError, ValueError):
            raise TypeError(f"window_kev is a pair (low, high) in keV, not {window_kev!r}") from None
    rows = _velmarin.select_lines(element, low, high, beam_kv, klm_only)
    records = [Line(name, energy / 1000.0, code, shell, intensity) for name, energy, code, shell, intensity in rows]
    if as_array:
        return np.array([tuple(r) for r in records], dtype=LINE_DTYPE)
    return records


def line_energy(element: ElementLike, line: Union[str, int]) -> Optional[float]:
    """Energy in keV of one named line of the element, searched near its
    shell's excitation energy as the library's getLineEnergy does; None when
    the element has no such line there.

    ``line`` is a case-sensitive name ("Ka", "Ka1", "Kb1", "La1", "M2-N1"; a
    family name and its first member give the same line) or a line code.

    >>> velmarin.line_energy("Cu", "Ka1")
    8.046

    Raises ValueError for an unknown element, line name or line code.
    """
    return _velmarin.line_energy(element, line)


def formula(formula: str) -> Formula:
    """Elements, atom counts and weight of a formula of one or two elements
    (Fe2O3, SiO2, NaCl). Letter case decides: "CO" is carbon and oxygen, "Co"
    cobalt. A formula the library does not recognise is no error: the result
    says so (``recognised`` False).

    >>> velmarin.formula("Fe2O3").weight
    159.6922
    """
    if not isinstance(formula, str):
        raise TypeError(f"a formula is a str, not {type(formula).__name__}")
    recognised, first, second, weight = _velmarin.analyze_formula(formula)
    return Formula(
        formula,
        recognised,
        FormulaPart(*first) if first else None,
        FormulaPart(*second) if second else None,
        weight,
    )


def guess_element(energy_kev: float, family: str = "K") -> Optional[int]:
    """The atomic number that the library estimates from a line energy alone
    for the line family "K", "L" or "M" (its polynomial fit of the principal
    lines), or None outside the plausible range. The estimate may be 100..103,
    beyond the tables' last element.

    >>> velmarin.guess_element(6.40, family="K")
    26
    """
    return _velmarin.guess_element(energy_kev, family)

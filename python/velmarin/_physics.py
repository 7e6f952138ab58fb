"""Quantitative analysis from Python: the k-ratio the physical model predicts
for a composition, and the composition that measured k-ratios stand for (XPP
matrix correction with Reed's characteristic fluorescence; see
docs/quantification.md)."""

from __future__ import annotations

from typing import Dict, Iterable, Mapping, Optional, Sequence, Tuple, Union

from . import _velmarin

Composition = Mapping[str, float]
Coating = Optional[Tuple[str, float]]
KRatio = Union[
    Tuple[str, float, Optional[Composition]],
    Tuple[str, float, Optional[Composition], float],
]


def _fractions(composition: Optional[Composition], what: str) -> Optional[Dict[str, float]]:
    if composition is None:
        return None
    if not isinstance(composition, Mapping):
        raise TypeError(f"{what} must be a dict of element symbol -> mass fraction")
    return {str(k): float(v) for k, v in composition.items()}


def kratio(
    composition: Composition,
    line: str,
    beam_kv: float,
    takeoff_deg: float,
    standard: Optional[Composition] = None,
    *,
    coating: Coating = None,
    standard_coating: Coating = None,
    continuum_fluorescence: bool = True,
) -> float:
    """The k-ratio of ``line`` in ``composition`` against ``standard``.

    ``composition`` and ``standard`` are dicts of element symbol -> mass
    fraction (``{"Al": 0.241, "Fe": 0.759}``); ``standard`` None is the pure
    element of the line. ``line`` is any catalogue line of the element, as
    ``"Al Ka"``, ``"Ni Kb1"``, ``"Au La1"``, ``"Au Mb"``. ``beam_kv``: the beam
    energy in kV; ``takeoff_deg``: the take-off angle in degrees. ``coating``
    and ``standard_coating``: a conductive coat on either, as ``("C", 10.0)``
    (element, nm). ``continuum_fluorescence``: False leaves the fluorescence
    the continuum excites out of the correction.

    >>> round(velmarin.kratio({"Al": 0.241, "Fe": 0.759}, "Fe Ka", 20, 52.5), 3)
    0.734

    Raises ValueError for an unknown element or line, a beam that does not
    excite the line, a composition without the element or with a negative or
    non-finite mass fraction.
    """
    return _velmarin.kratio(
        _fractions(composition, "composition"),
        str(line),
        float(beam_kv),
        float(takeoff_deg),
        _fractions(standard, "standard"),
        coating,
        standard_coating,
        bool(continuum_fluorescence),
    )


def composition_from_kratios(
    kratios: Iterable[KRatio],
    beam_kv: float,
    takeoff_deg: float,
    oxygen: str = "measured",
    *,
    coating: Coating = None,
    standard_coating: Coating = None,
    continuum_fluorescence: bool = True,
) -> dict:
    """The composition whose k-ratios are ``kratios``.

    ``kratios``: ``(line, k, standard_composition)`` or ``(line, k,
    standard_composition, k_sigma)``, one per element; the standard None for
    the pure element. ``oxygen``: ``"measured"`` (from its own k-ratio) or
    ``"stoichiometry"`` (from the cations at their default valences; an O
    k-ratio is then ignored). ``continuum_fluorescence``: as for kratio().

    Returns a dict: ``elements``, a list of dicts with ``symbol``, ``z``,
    ``line``, ``k_ratio``, ``k_ratio_sigma``, ``mass_fraction`` (unnormalised),
    ``mass_fraction_sigma``, ``normalized_mass_fraction``, ``atomic_fraction``,
    ``by_stoichiometry`` and ``zaf`` (Z, A, F); ``analytical_total`` (the sum
    of the unnormalised mass fractions), ``iterations``, ``converged``,
    ``beam_kv``, ``takeoff_deg``. Mass fractions are fractions of 1.

    Raises ValueError for an element measured twice, a negative or non-finite
    k-ratio, an unknown line, an ``oxygen`` that is neither choice.
    """
    rows: list = []
    for entry in kratios:
        if not isinstance(entry, Sequence) or len(entry) not in (3, 4):
            raise TypeError("each k-ratio is (line, k, standard) or (line, k, standard, k_sigma)")
        sigma = float(entry[3]) if len(entry) == 4 else 0.0
        rows.append((str(entry[0]), float(entry[1]), _fractions(entry[2], "standard"), sigma))
    return _velmarin.composition_from_kratios(
        rows, float(beam_kv), float(takeoff_deg), str(oxygen), coating, standard_coating,
        bool(continuum_fluorescence),
    )

"""Spectrum analysis from Python: reading spectra, identifying their
elements, and the candidates for one peak."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Iterable, Optional, Union

from . import _velmarin
from ._velmarin import Identification, PeakId, Quantification, Spectrum

if TYPE_CHECKING:
    import numpy.typing as npt

_IDENTIFY = _velmarin.IDENTIFY_DEFAULTS
_PEAKID = _velmarin.PEAKID_DEFAULTS

PathLike = Union[str, "os.PathLike[str]"]
Elements = Union[str, int, Iterable[Union[str, int]], None]


def read_msa(path: PathLike) -> Spectrum:
    """Read an EMSA/MSA spectrum (or plain two-column text: energy, counts).

    The result has numpy ``energy_kev`` and ``counts``, the calibration
    (``offset_ev``, ``ev_per_channel``) and the header's fields (``beam_kv``,
    ``live_time_s``, ``title``, ... and all of them in ``metadata``).

    Raises FileNotFoundError when there is no file, PermissionError when it
    may not be read, OSError when it cannot be read (a directory, a FIFO, a
    device), ValueError naming the line and the fault when it is malformed
    or beyond the analysis's limits (size, channels, calibration, counts).
    Negative counts are kept (``negative_channels`` counts them).
    """
    return _velmarin.read_spectrum(os.fsencode(path))


def _as_spectrum(spectrum, ev_per_channel: Optional[float], offset_ev: Optional[float]) -> "tuple[Spectrum, str]":
    """A path, a Spectrum or counts with their calibration as a Spectrum, and
    how messages name it."""
    if isinstance(spectrum, (str, bytes, os.PathLike)):
        if offset_ev is not None or ev_per_channel is not None:
            raise TypeError("offset_ev and ev_per_channel go with counts; a file has its own calibration")
        return read_msa(spectrum), f"{os.fsdecode(spectrum)}: the file"
    if isinstance(spectrum, Spectrum):
        if offset_ev is not None or ev_per_channel is not None:
            raise TypeError("offset_ev and ev_per_channel go with counts; a Spectrum has its own calibration")
        return spectrum, "the spectrum"
    if ev_per_channel is None:
        raise TypeError("counts need their calibration: ev_per_channel (and offset_ev, default 0)")
    counts = Spectrum(spectrum, ev_per_channel=ev_per_channel, offset_ev=0.0 if offset_ev is None else offset_ev)
    return counts, "the spectrum"


def identify(
    spectrum: Union[Spectrum, PathLike, npt.ArrayLike],
    *,
    offset_ev: Optional[float] = None,
    ev_per_channel: Optional[float] = None,
    beam_kv: Optional[float] = None,
    resolution_ev: Optional[float] = None,
    detector: Optional[str] = _IDENTIFY["detector"],
    exclude: Elements = (),
    support: Elements = (),
    threshold_sigma: float = _IDENTIFY["threshold_sigma"],
    low_cutoff_kev: Optional[float] = None,
    trace_share: float = _IDENTIFY["trace_share"],
    pulse_pair_ns: Optional[float] = None,
) -> Identification:
    """Which elements are in a spectrum: the smallest set of elements that
    explains its significant peaks, the traces, the detector's artefacts (escape, sum and
    internal-fluorescence peaks), the peaks nothing explains, and the fitted
    background and model per channel.

    ``spectrum`` is a Spectrum, the path of a file read_msa() reads, or the
    counts per channel (numpy array of any numeric dtype, or a list) with
    ``ev_per_channel`` and ``offset_ev`` (0 when not given), as a HyperSpy
    signal's energy axis has them (its scale and offset are keV there:
    multiply by 1000).

    ``beam_kv``: the beam energy; needed unless the file gives #BEAMKV.
    ``resolution_ev``: the detector FWHM at Mn K-alpha; None estimates it from
    the spectrum. ``detector``: "si", "ge" or None for no escape peaks.
    ``exclude``: elements never proposed; ``support``: coating or support
    elements to test first (symbols, atomic numbers, or "C,Cu").
    ``threshold_sigma``: significance from which a peak counts.
    ``low_cutoff_kev``: channels below it are ignored; None finds it.
    ``trace_share``: an element whose lines are significant but carry less
    than this share of the characteristic counts goes to ``traces`` (stray
    excitation of the chamber, contamination), not ``elements``; 0 reports
    every significant element among the elements.
    ``pulse_pair_ns``: the detector's pulse-pair resolution time, where known;
    with the file's live time the sum peaks are predicted from it. None fits
    one pile-up coefficient for all pairs (result.pile_up).

    The analysis runs without the GIL: other threads run meanwhile, and
    several threads may identify at once. Ctrl-C (SIGINT) ends it between
    its stages with KeyboardInterrupt.

    Raises ValueError for arguments that leave nothing to analyse (no beam
    energy, bad counts or calibration) and the errors of read_msa().
    """
    spectrum, where = _as_spectrum(spectrum, ev_per_channel, offset_ev)
    return _velmarin.identify_spectrum(
        spectrum,
        beam_kv=beam_kv,
        resolution_ev=resolution_ev,
        detector=detector,
        exclude=exclude,
        support=support,
        threshold_sigma=threshold_sigma,
        low_cutoff_kev=low_cutoff_kev,
        trace_share=trace_share,
        pulse_pair_ns=pulse_pair_ns,
        source=where,
    )


def peakid(
    energy_kev: float,
    beam_kv: float = _PEAKID["beam_kv"],
    resolution_ev: float = _PEAKID["resolution_ev"],
    tolerance_ev: Optional[float] = None,
    family: Optional[str] = None,
    detector: Optional[str] = None,
    sum_elements: Elements = None,
) -> PeakId:
    """Which lines of which elements could explain a peak at ``energy_kev``,
    as ``velmarin peakid`` ranks them: every element's lines that the beam
    excites in a window around the peak, by score (relative intensity times a
    Gaussian of the window's width at the line's distance from the peak).

    The window is the peak +- the FWHM there, from ``resolution_ev`` (FWHM at
    Mn K-alpha), or +- ``tolerance_ev`` when that is given. ``family``: "K",
    "L" or "M" only. ``detector``: "si" or "ge" adds escape peaks.
    ``sum_elements``: the sample's elements, whose sum peaks are added.

    The result has ``lines``, ``escapes`` and ``sums`` (PeakCandidate records,
    best first), the window and the library's element estimates.

    >>> best = velmarin.peakid(6.40).lines[0]
    >>> best.line.element, best.line.name
    ('Fe', 'Ka')
    """
    return _velmarin.peakid(
        energy_kev,
        beam_kv=beam_kv,
        resolution_ev=resolution_ev,
        tolerance_ev=tolerance_ev,
        family=family,
        detector=detector,
        sum_elements=sum_elements,
    )


Composition = Union[str, "dict[str, float]"]
StandardLike = Union[PathLike, Spectrum, "tuple[Union[PathLike, Spectrum], Composition]"]


def _standard(item: StandardLike, index: int) -> tuple:
    composition = None
    if isinstance(item, tuple):
        if len(item) != 2:
            raise TypeError("a standard given as a tuple is (spectrum, composition)")
        item, composition = item
    if isinstance(item, (str, bytes, os.PathLike)):
        return read_msa(item), os.path.basename(os.fsdecode(item)), composition
    if isinstance(item, Spectrum):
        return item, item.title or f"standard {index + 1}", composition
    raise TypeError(f"standard {index + 1}: a path, a Spectrum or (spectrum, composition), not {type(item).__name__}")


def quantify(
    unknown: Union[PathLike, Spectrum, "npt.ArrayLike"],
    standards: Iterable[StandardLike] = (),
    elements: Elements = None,
    oxygen: str = "measured",
    standardless: bool = False,
    *,
    exclude: Elements = (),
    beam_kv: Optional[float] = None,
    resolution_ev: Optional[float] = None,
    detector: Optional[str] = "si",
    coating: Optional["tuple[str, float]"] = None,
    current_sigma: Optional[float] = None,
    dead_layer_nm: Optional[float] = None,
    ev_per_channel: Optional[float] = None,
    offset_ev: Optional[float] = None,
    continuum_fluorescence: bool = True,
) -> Quantification:
    """The composition of a spectrum in mass fractions, as ``velmarin quant``.

    ``unknown`` is a path, a Spectrum, or counts with ``ev_per_channel`` (and
    ``offset_ev``) as for identify(). ``standards``: paths, Spectrum objects
    or ``(spectrum, composition)`` pairs, the composition a formula
    (``"Al2O3"``), mass fractions (``"Al:0.5293,O:0.4707"``) or a dict
    (``{"Al": 0.5293, "O": 0.4707}``); without one, the standard's own
    ##D2STDCMP. The standards are measured as the unknown was (one beam
    energy, one calibration), with #LIVETIME and #PROBECUR for k-ratios per
    unit dose (without a current the result is normalised and says so).

    ``elements``: those to quantify (default: what identify() finds);
    ``exclude``: elements fitted but not quantified (a coat's C).
    ``oxygen``: "measured" or "stoichiometry" (from the cations' valences).
    ``standardless``: references computed from the model; always normalised.
    ``coating``: the unknown's conductive coat as ``("C", 10.0)`` (element,
    nm), in place of its ##CONDCOATING; ``("C", 0)`` for none.
    ``current_sigma``: the relative sigma of one probe-current reading, which
    each spectrum's dose then carries into the sigma (default: counting
    statistics alone). ``dead_layer_nm``: the detector's dead layer for
    standardless analysis, in place of one measured on the unknown's
    continuum, the header's and the default 100 nm.
    ``continuum_fluorescence``: False leaves the fluorescence the continuum
    excites out of the matrix correction.

    The result has ``elements`` (QuantElement: symbol, z, line, k_ratio,
    k_ratio_sigma, standard, mass_fraction, mass_fraction_sigma,
    normalized_mass_fraction, normalized_mass_fraction_sigma, atomic_fraction,
    by_stoichiometry) and
    ``analytical_total``. The analysis runs without the GIL.

    Raises ValueError for what leaves nothing to quantify (no beam energy, an
    element named without a standard, a standard without a composition, of
    another beam energy or channel width, or not covering the unknown's
    range) and the errors of read_msa(). A standard of another offset or
    gain is aligned onto the unknown's channels, and one whose lines lie
    a few eV off is aligned onto the unknown's lines; the notes say so.
    """
    unknown, _ = _as_spectrum(unknown, ev_per_channel, offset_ev)
    if isinstance(standards, (str, bytes, os.PathLike, Spectrum)):
        standards = [standards]
    prepared = [_standard(s, i) for i, s in enumerate(standards)]
    if standardless and prepared:
        raise ValueError("standardless takes no standards: the references are computed")
    if not standardless and not prepared:
        raise ValueError("no standard: give standards, or standardless=True")
    return _velmarin.quantify_spectrum(
        unknown,
        prepared,
        elements=elements,
        exclude=exclude,
        oxygen=oxygen,
        standardless=standardless,
        beam_kv=beam_kv,
        resolution_ev=resolution_ev,
        detector=detector,
        coating=None if coating is None else (str(coating[0]), float(coating[1])),
        current_sigma=None if current_sigma is None else float(current_sigma),
        dead_layer_nm=None if dead_layer_nm is None else float(dead_layer_nm),
        continuum_fluorescence=bool(continuum_fluorescence),
    )

"""Element maps of spectrum images: fit_map() over numpy, memory-mapped and
Dask arrays and HyperSpy signals, and MapResult, what it returns."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _velmarin

Elements = Union[None, str, int, Sequence[Union[str, int]]]

# MapModel.components' kinds, as the library numbers them.
_KINDS = ("family", "fluorescence", "continuum", "pile-up")


@dataclass(frozen=True)
class MapComponent:
    """One fitted component: a family ("Fe K"), the detector's own
    fluorescence ("Si Ka (detector)") or the continuum."""

    name: str
    kind: str
    z: int
    shell: int
    energy_kev: float


@dataclass
class MapResult:
    """What fit_map() returns.

    ``maps[name]`` and ``sigma[name]`` are the net counts per pixel and their
    standard deviation (arrays of the map's navigation shape: numpy for numpy
    input, Dask for Dask input), for each component by name ("Fe K", "Pt M",
    "continuum"); ``result["Fe"]`` (and ``result.sigma_of("Fe")``) is an
    element's principal family, the one with the most counts in the sum
    spectrum. ``background`` is the continuum's scale per pixel (1 for a
    pixel with the mean pixel's continuum). ``identification`` is identify()'s
    result on the sum spectrum when the elements were not given.
    """

    components: List[MapComponent]
    maps: Dict[str, Any]
    sigma: Dict[str, Any]
    elements: List[str]
    principal: Dict[str, str]
    sum_spectrum: np.ndarray
    offset_ev: float
    ev_per_channel: float
    beam_kv: float
    resolution_ev: float
    identification: Optional[Any]
    model: Any = field(repr=False)

    def __getitem__(self, element: str) -> Any:
        return self.maps[self.principal[element]]

    def sigma_of(self, element: str) -> Any:
        return self.sigma[self.principal[element]]

    @property
    def background(self) -> Any:
        """The continuum's scale per pixel; None where the sum spectrum has no continuum."""
        if "continuum" not in self.maps:
            return None
        return self.maps["continuum"] * self.model.pixels

    def amounts(
        self,
        standards: Any = (),
        standardless: bool = False,
        *,
        oxygen: str = "measured",
        elements: Elements = None,
        exclude: Elements = (),
        elevation_deg: Optional[float] = None,
        threads: int = 0,
    ) -> "MapAmounts":
        """Per-pixel k-ratios and mass fractions: the sum spectrum quantified
        as quantify() does (against ``standards``, given as for quantify(), or
        ``standardless``), each pixel's k-ratio the sum's times its net counts
        of the quantified family over the mean pixel's, and its mass fractions
        from the matrix correction of its k-ratios (normalised where the
        analysis of the sum is: standardless, or without the dose).
        ``elevation_deg``: the detector's take-off angle (default the model's).
        A Dask result is computed first."""
        from ._analysis import _standard

        if standardless and standards:
            raise ValueError("standardless takes no standards: the references are computed")
        if not standardless and not standards:
            raise ValueError("no standard: give standards, or standardless=True")
        if isinstance(standards, (str, bytes, os.PathLike)) or type(standards).__name__ == "Spectrum":
            standards = [standards]
        prepared = []
        for i, s in enumerate(standards):
            spectrum, name, composition = _standard(s, i)
            if isinstance(composition, dict):
                composition = ",".join(f"{k}:{v}" for k, v in composition.items())
            prepared.append((spectrum, name, composition))
        done = self.compute() if any(_is_dask(v) for v in self.maps.values()) else self
        names = [c.name for c in self.components]
        shape = done.maps[names[0]].shape
        a = np.stack([np.asarray(done.maps[n]).ravel() for n in names], axis=1)
        s = np.stack([np.asarray(done.sigma[n]).ravel() for n in names], axis=1)
        r = self.model.amounts(
            a, s, prepared, standardless, oxygen, () if elements is None else elements, exclude, elevation_deg, threads
        )
        symbols = list(r["symbols"])
        return MapAmounts(
            symbols, list(r["lines"]),
            {e: r["k_ratio"][:, i].reshape(shape) for i, e in enumerate(symbols)},
            {e: r["k_ratio_sigma"][:, i].reshape(shape) for i, e in enumerate(symbols)},
            {e: r["mass_fraction"][:, i].reshape(shape) for i, e in enumerate(symbols)},
            bool(r["normalized"]), r["quantification"],
        )

    def compute(self) -> "MapResult":
        """The same result with every Dask array computed (in one pass over the data)."""
        import dask

        names = list(self.maps)
        values = dask.compute(*[self.maps[n] for n in names], *[self.sigma[n] for n in names])
        k = len(names)
        return MapResult(
            self.components, dict(zip(names, values[:k])), dict(zip(names, values[k:])), self.elements,
            self.principal, self.sum_spectrum, self.offset_ev, self.ev_per_channel, self.beam_kv,
            self.resolution_ev, self.identification, self.model,
        )


@dataclass
class MapAmounts:
    """What MapResult.amounts() returns: per element (by symbol) its maps of
    k-ratio, k-ratio sigma and mass fraction, the quantified line of each,
    whether the mass fractions are normalised per pixel, and the
    quantification of the sum spectrum they are scaled from."""

    elements: List[str]
    lines: List[str]
    k_ratio: Dict[str, np.ndarray]
    k_ratio_sigma: Dict[str, np.ndarray]
    mass_fraction: Dict[str, np.ndarray]
    normalized: bool
    quantification: Any


def _is_dask(a: Any) -> bool:
    return type(a).__module__.startswith("dask.") and hasattr(a, "map_blocks")


def _from_hyperspy(signal: Any) -> Tuple[Any, float, float, Optional[float]]:
    """The data and the energy axis (eV) of a HyperSpy signal, and its beam in kV."""
    axis = signal.axes_manager.signal_axes[0]
    unit = 1000.0 if str(axis.units).lower() == "kev" else 1.0
    beam = None
    md = signal.metadata
    for path in ("Acquisition_instrument.TEM.beam_energy", "Acquisition_instrument.SEM.beam_energy"):
        if md.has_item(path):
            beam = float(md.get_item(path))
            break
    return signal.data, float(axis.offset) * unit, float(axis.scale) * unit, beam


def _fit_chunk(block: np.ndarray, model: Any, threads: int) -> np.ndarray:
    """One Dask chunk (..., channels) -> (..., 2 k): amplitudes then sigmas."""
    flat = np.ascontiguousarray(block.reshape(-1, block.shape[-1]))
    a, s = model.fit(flat, threads)
    return np.concatenate([a, s], axis=1).reshape(block.shape[:-1] + (2 * a.shape[1],))


def _sum_chunk(block: np.ndarray) -> np.ndarray:
    flat = np.ascontiguousarray(block.reshape(-1, block.shape[-1]))
    out = _velmarin.map_sum(flat, 1)
    return out.reshape((1,) * (block.ndim - 1) + (out.size,))


def fit_map(
    cube: Any,
    *,
    offset_ev: Optional[float] = None,
    ev_per_channel: Optional[float] = None,
    beam_kv: Optional[float] = None,
    elements: Elements = None,
    resolution_ev: Optional[float] = None,
    low_cutoff_kev: Optional[float] = None,
    detector: Optional[str] = "si",
    threshold_sigma: float = 3.0,
    exclude: Elements = (),
    traces: bool = True,
    pile_up: Optional[bool] = None,
    threads: int = 0,
) -> MapResult:
    """Element maps of a spectrum image: every pixel's spectrum fitted with one
    fixed set of components (each element's line families with their escape
    peaks, the detector's own fluorescence, the continuum of the sum spectrum
    scaled per pixel) by non-negative least squares in the top-hat filtered
    space, against one factorisation shared by all pixels.

    ``cube``: counts with the energy axis last, any other axes the pixels: a
    numpy array (memory-mapped ones included), a Dask array, or a HyperSpy
    signal (its energy axis and beam energy are used unless given).
    ``offset_ev``, ``ev_per_channel``: the energy of channel 0 and the channel
    width. ``beam_kv``: the beam energy. ``elements``: those to map (symbols,
    atomic numbers or "Fe,Pt"); None maps the elements identify() finds in
    the sum spectrum, with its traces unless ``traces`` is False (an element
    of a small share of the whole map may be most of a few pixels);
    ``exclude``: elements never proposed. ``pile_up``: a component for the
    sums of the families' lines (None: where the sum spectrum shows sum
    peaks). ``resolution_ev``: FWHM at Mn K-alpha (None: estimated
    on the sum spectrum). ``low_cutoff_kev``: channels below are not fitted.
    ``threads``: for numpy input the threads of the fit (0: all cores); for
    Dask input each chunk's (default 1: Dask spreads the chunks).

    A Dask array gives Dask arrays, computed chunk by chunk (``map_blocks``
    over pixel chunks with the whole energy axis, without the GIL), so a map
    larger than memory streams, and a dask.distributed cluster spreads it over
    processes. The sum spectrum is computed first (one pass over the data).
    Results do not depend on threads or chunks, bit for bit, for integer counts.
    """
    if hasattr(cube, "axes_manager") and hasattr(cube, "data"):
        data, off, width, beam = _from_hyperspy(cube)
        cube = data
        offset_ev = off if offset_ev is None else offset_ev
        ev_per_channel = width if ev_per_channel is None else ev_per_channel
        beam_kv = beam if beam_kv is None else beam_kv
    if ev_per_channel is None:
        raise TypeError("a map needs its calibration: ev_per_channel (and offset_ev, default 0)")
    if beam_kv is None:
        raise ValueError("a map needs the beam energy: beam_kv")
    offset_ev = 0.0 if offset_ev is None else float(offset_ev)
    lazy = _is_dask(cube)
    if not lazy:
        cube = np.asarray(cube)
    if cube.ndim < 2:
        raise ValueError("a map needs at least one pixel axis before the energy axis")
    shape = tuple(cube.shape[:-1])
    channels = int(cube.shape[-1])
    pixels = int(np.prod(shape))
    if lazy:
        cube = cube.rechunk({cube.ndim - 1: -1})
        # Per-chunk sums, then added in the chunks' order.
        sums = cube.map_blocks(
            _sum_chunk, dtype=np.float64, chunks=tuple((1,) * len(c) for c in cube.chunks[:-1]) + ((channels,),)
        )
        total = np.asarray(sums.compute()).reshape(-1, channels)
        sum_spectrum = np.zeros(channels)
        for row in total:
            sum_spectrum += row
    else:
        flat = cube.reshape(pixels, channels)
        sum_spectrum = _velmarin.map_sum(flat, threads)
    model = _velmarin.MapModel(
        sum_spectrum, offset_ev, float(ev_per_channel), pixels,
        beam_ev=float(beam_kv) * 1000.0,
        elements=() if elements is None else elements,
        resolution_ev=resolution_ev,
        low_cutoff_ev=None if low_cutoff_kev is None else float(low_cutoff_kev) * 1000.0,
        detector=detector, threshold_sigma=threshold_sigma, exclude=exclude, include_traces=traces,
        pile_up=pile_up,
    )
    comps = [MapComponent(n, _KINDS[kind], z, shell, e / 1000.0) for n, kind, z, shell, e in model.components]
    k = len(comps)
    maps: Dict[str, Any] = {}
    sigma: Dict[str, Any] = {}
    if lazy:
        per_chunk = 1 if threads == 0 else threads
        out = cube.map_blocks(
            _fit_chunk, model, per_chunk, dtype=np.float64,
            chunks=cube.chunks[:-1] + ((2 * k,),),
        )
        for i, c in enumerate(comps):
            maps[c.name] = out[..., i]
            sigma[c.name] = out[..., k + i]
    else:
        a, s = model.fit(flat, threads)
        for i, c in enumerate(comps):
            maps[c.name] = a[:, i].reshape(shape)
            sigma[c.name] = s[:, i].reshape(shape)
    # An element's principal family: the most counts in the fit of the mean pixel.
    mean_fit, _ = model.fit((sum_spectrum / pixels).reshape(1, -1), 1)
    principal: Dict[str, str] = {}
    best: Dict[str, float] = {}
    for i, c in enumerate(comps):
        if c.kind != "family":
            continue
        symbol = c.name.split()[0]
        if symbol not in best or mean_fit[0, i] > best[symbol]:
            best[symbol] = mean_fit[0, i]
            principal[symbol] = c.name
    symbols = [_velmarin_symbol(z) for z in model.elements]
    return MapResult(
        comps, maps, sigma, symbols, principal, sum_spectrum, offset_ev, float(ev_per_channel),
        model.beam_ev / 1000.0, model.resolution_ev, model.identification, model,
    )


def _velmarin_symbol(z: int) -> str:
    from ._library import element

    return element(z).symbol

"""The EMSA reader against a second reader: HyperSpy's (Debian's
python3-hyperspy), on every spectrum fixture it reads. Counts, calibration
and the header values both readers know must agree."""

import logging
import math
import warnings

import numpy as np
import pytest
import velmarin

hs = pytest.importorskip("hyperspy.api", reason="HyperSpy (python3-hyperspy) is not installed")

# Reader attribute <- EMSA keyword, both in the file's units.
KEYWORDS = {
    "beam_kv": "BEAMKV",
    "live_time_s": "LIVETIME",
    "real_time_s": "REALTIME",
    "elevation_deg": "ELEVANGLE",
    "azimuth_deg": "AZIMANGLE",
    "probe_current_na": "PROBECUR",
    "dead_layer_cm": "TDEADLYR",
    "active_layer_cm": "TACTLYR",
    "beryllium_window_cm": "TBEWIND",
    "title": "TITLE",
    "date": "DATE",
    "time": "TIME",
    "owner": "OWNER",
}


def fixtures(source_dir):
    return sorted(p for p in (source_dir / "tests").rglob("*.msa") if "fixtures" in p.parts)


def keyword(key):
    """'BEAMKV   -kV' -> 'BEAMKV': HyperSpy keeps the unit suffix in the key."""
    return key.split()[0].split("-")[0].upper() if key.strip() else key


def hyperspy_read(path):
    logging.disable(logging.WARNING)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            s = hs.load(str(path))
    finally:
        logging.disable(logging.NOTSET)
    header = {keyword(k): v for k, v in s.original_metadata.as_dictionary().items()}
    return s, header


def test_every_fixture_reads_as_hyperspy_reads_it(source_dir):
    compared = 0
    for path in fixtures(source_dir):
        s, header = hyperspy_read(path)
        if s.data.size == 0:
            continue  # HyperSpy finds no spectrum in it: nothing to compare
        ours = velmarin.read_msa(path)
        name = path.relative_to(source_dir)
        assert np.array_equal(ours.counts, np.asarray(s.data, dtype=float)), name
        axis = s.axes_manager[0]
        to_ev = 1000.0 if axis.units and "kev" in axis.units.lower() else 1.0
        assert math.isclose(ours.ev_per_channel, axis.scale * to_ev, rel_tol=1e-12), name
        assert math.isclose(ours.offset_ev, axis.offset * to_ev, rel_tol=1e-12, abs_tol=1e-9), name
        for attribute, key in KEYWORDS.items():
            if key not in header or header[key] in ("", None):
                continue
            theirs, mine = header[key], getattr(ours, attribute)
            if isinstance(theirs, str):
                assert mine == theirs.strip(), (name, key)
            else:
                assert mine is not None and math.isclose(mine, float(theirs), rel_tol=1e-12), (name, key, mine, theirs)
        compared += 1
    assert compared >= 20

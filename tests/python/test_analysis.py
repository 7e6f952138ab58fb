"""The spectrum analysis from Python: peakid as the tool ranks it, spectra
read from files and made from numpy counts of any dtype, identify on a real
spectrum, two threads identifying at once, and the errors."""

import gc
import re
import threading
import time

import numpy as np
import pytest

import velmarin

FE_SPECTRUM = "nist_fe_20kv.msa"


@pytest.fixture(scope="session")
def spectra(source_dir):
    return source_dir / "tests" / "fixtures" / "spectra"


@pytest.fixture(scope="session")
def fe(spectra):
    return velmarin.read_msa(spectra / FE_SPECTRUM)


def peak_line(candidate_line):
    return {
        "element": candidate_line.element,
        "z": candidate_line.z,
        "line": candidate_line.name,
        "energy_eV": round(candidate_line.energy_kev * 1000),
        "shell": candidate_line.shell,
        "intensity": candidate_line.intensity,
    }


def candidate_json(c, rank):
    """A candidate in the form of the tool's peakid --json."""
    j = {"rank": rank, "kind": c.kind}
    if c.artefact:
        j["artefact"] = c.artefact
    j["line" if c.kind == "line" else "parent"] = peak_line(c.line)
    if c.partner:
        j["partner"] = peak_line(c.partner)
    j.update(apparent_eV=round(c.apparent_kev * 1000), distance_eV=c.distance_ev, distance_widths=c.distance_widths,
             score=c.score)
    if c.agrees_with_estimate is not None:
        j["agrees_with_estimate"] = c.agrees_with_estimate
    if not c.partner:
        j["family_lines"] = [
            {"line": f.name, "energy_eV": round(f.energy_kev * 1000), "excitable": f.excitable} for f in c.family_lines
        ]
    return j


PEAKID_CASES = [
    # keyword arguments, the tool's arguments
    (dict(energy_kev=6.40), ["6.40keV"]),
    (dict(energy_kev=6.40, beam_kv=20, resolution_ev=129, detector="si"), ["6.40keV", "--detector", "si"]),
    (dict(energy_kev=2.31, beam_kv=10, family="M"), ["2.31keV", "--beam", "10kV", "--family", "M"]),
    (dict(energy_kev=4.66, detector="ge", tolerance_ev=50), ["4.66keV", "--detector", "ge", "--tolerance", "50eV"]),
    (dict(energy_kev=12.796, sum_elements=["Fe", 29]), ["12.796keV", "--sum", "--elements", "Fe,Cu"]),
]


@pytest.mark.parametrize("kwargs, tool_args", PEAKID_CASES)
def test_peakid_ranks_as_the_tool(tool, kwargs, tool_args):
    expected = tool.json("peakid", *tool_args, "--top", "0")
    r = velmarin.peakid(**kwargs)
    assert (r.peak_kev * 1000, r.beam_kv * 1000) == (expected["peak_eV"], expected["beam_eV"])
    window = expected["window"]
    assert r.window_kev == (window["low_eV"] / 1000, window["high_eV"] / 1000)
    assert (r.width_ev, r.width_from) == (window["width_eV"], window["from"])
    assert {f: z and velmarin.element(z).symbol for f, z in r.estimates.items()} == expected["estimates"]
    for name in ("lines", "escapes", "sums"):
        got = [candidate_json(c, i + 1) for i, c in enumerate(getattr(r, name))]
        assert got == expected[name], name


def test_peakid_at_6_40_kev():
    r = velmarin.peakid(6.40, beam_kv=20, resolution_ev=129, detector="si")
    best = r.lines[0]
    assert (best.kind, best.line.element, best.line.name, best.line.energy_kev) == ("line", "Fe", "Ka", 6.398)
    assert best.agrees_with_estimate and r.estimates["K"] == 26
    assert [f.name for f in best.family_lines] == ["Kb1"]
    assert [c.score for c in r.lines] == sorted((c.score for c in r.lines), reverse=True)


def header_value(path, keyword):
    """A header value of an EMSA file, read here on its own."""
    for line in path.read_text(errors="replace").splitlines():
        m = re.match(r"#\s*" + keyword + r"\s*:\s*(.*)", line, re.I)
        if m:
            return m.group(1).strip()
    return None


def test_read_msa_gives_the_file(spectra, fe):
    path = spectra / FE_SPECTRUM
    assert len(fe) == fe.counts.shape[0] == int(float(header_value(path, "NPOINTS")))
    assert fe.ev_per_channel == float(header_value(path, "XPERCHAN")) * (1000 if header_value(path, "XUNITS").lower() == "kev" else 1)
    assert fe.beam_kv == float(header_value(path, "BEAMKV"))
    assert fe.title == header_value(path, "TITLE") and fe.metadata["title"] == fe.title
    assert fe.metadata["live_time_s"] == fe.live_time_s == float(header_value(path, "LIVETIME"))
    data = path.read_text().split("#SPECTRUM")[1].splitlines()[1]
    assert fe.counts[0] == float(re.split(r"[,\s]+", data.strip())[0])
    assert fe.counts.dtype == np.float64 and fe.energy_kev.dtype == np.float64
    np.testing.assert_array_equal(fe.energy_kev, (fe.offset_ev + np.arange(len(fe)) * fe.ev_per_channel) / 1000)
    with pytest.raises(ValueError, match="read-only"):
        fe.counts[0] = 1.0


def test_read_msa_keeps_what_quantification_needs(source_dir):
    k412 = source_dir / "tests" / "fixtures" / "quant" / "k412_20kv"
    std = velmarin.read_msa(k412 / "std_MgO.msa")
    assert std.probe_current_na == float(header_value(k412 / "std_MgO.msa", "PROBECUR"))
    assert std.composition.name == "MgO"
    assert std.composition.mass_fractions == pytest.approx({"O": 0.396964, "Mg": 0.603036})
    assert std.coating.thickness_nm == 10.0 and std.coating.mass_fractions == {"C": 1.0}
    assert (std.active_layer_cm, std.window_cm, std.detector_type) == (0.045, 0.003, "SDUTW")
    assert std.metadata["probe_current_na"] == std.probe_current_na
    unknown = velmarin.read_msa(k412 / "k412_0.msa")
    assert list(unknown.composition.mass_fractions) == ["O", "Mg", "Al", "Si", "Ca", "Fe"]
    assert unknown.composition.density_g_cm3 == 3.5 and unknown.coating is None


def test_identify_a_real_spectrum(spectra, fe):
    r = velmarin.identify(spectra / FE_SPECTRUM)
    assert [e.symbol for e in r.elements] == ["Fe"]
    fe_found = r.element("Fe")
    assert r.element(26).symbol == "Fe" and r.element("Au") is None
    k = fe_found.families[0]
    assert k.name == "K" and {"Ka", "Kb1"} <= {l.name for l in k.lines if l.detected}
    assert r.beam_kv == 20.0 and r.detector == "si"
    # iron's Si escape and its sum peak are artefacts, not elements
    assert {(a.name, a.parent, a.parent_line) for a in r.artefacts} >= {("Si-ESC", "Fe", "Ka"), ("Sum", "Fe", "Ka")}
    for array in (r.energy_kev, r.counts, r.background, r.model):
        assert array.shape == (len(fe),) and array.dtype == np.float64
    np.testing.assert_array_equal(r.counts, fe.counts)
    np.testing.assert_array_equal(r.energy_kev, fe.energy_kev)
    assert (r.background <= r.model + 1e-9).all()
    # the sum peak's size from one coefficient: a pulse-pair time of a drift detector's order
    assert r.pile_up.modelled and 20 < r.pile_up.pulse_pair_ns < 500 < r.pile_up.max_pulse_pair_ns
    given = velmarin.identify(spectra / FE_SPECTRUM, pulse_pair_ns=150)
    assert given.pile_up.given and abs(given.pile_up.pulse_pair_ns - 150) < 1e-6
    assert r.width_law.fitted and 0.10 <= r.width_law.fano <= 0.13


def element_json(e):
    """A found element in the form of the tool's identify --json."""
    return {
        "symbol": e.symbol, "z": e.z, "confidence": e.confidence, "support": e.support,
        "stray": e.stray, "stray_reason": e.stray_reason,
        "families": [
            {
                "family": f.name, "net_counts": f.net_counts, "significance": f.significance,
                "evidence_sigma": f.evidence_sigma,
                "admitted_for": f.admitted_for,
                "lines": [
                    {"name": l.name, "code": l.code, "energy_eV": round(l.energy_kev * 1000), "intensity": l.intensity,
                     "model_line": l.model_line,
                     "net_counts": l.net_counts, "significance": l.significance, "detected": l.detected}
                    for l in f.lines
                ],
            }
            for f in e.families
        ],
    }


def artefact_json(a):
    def part(symbol, line):
        return symbol and {"symbol": symbol, "z": velmarin.element(symbol).z, "line": line}

    return {"kind": a.kind, "name": a.name, "parent": part(a.parent, a.parent_line),
            "partner": part(a.partner, a.partner_line), "energy_eV": pytest.approx(a.energy_kev * 1000, rel=1e-12),
            "counts": a.counts, "significance": a.significance}


def peak_json(p):
    return {"energy_eV": pytest.approx(p.energy_kev * 1000, rel=1e-12), "fwhm_eV": p.fwhm_ev,
            "net_counts": p.net_counts, "significance": p.significance,
            "candidates": [{"symbol": c.symbol, "z": c.z, "line": c.line,
                            "energy_eV": pytest.approx(c.energy_kev * 1000, rel=1e-12), "reason": c.reason}
                           for c in p.candidates]}


@pytest.mark.parametrize("name", ["nist_fe_20kv.msa", "nist_k412_glass_20kv.msa", "nist_bacl2_10kv.msa", "nist_au_25kv.msa"])
def test_identify_as_the_tool_reports_it(identify_tool, spectra, name):
    expected = identify_tool.json("identify", str(spectra / name))
    r = velmarin.identify(spectra / name)
    assert [element_json(e) for e in r.elements] == expected["elements"]
    assert [element_json(e) for e in r.traces] == expected["traces"]
    assert [artefact_json(a) for a in r.artefacts] == expected["artefacts"]
    assert [peak_json(p) for p in r.unexplained] == expected["unexplained"]
    resolution = expected["resolution"]
    assert (r.resolution.fwhm_mn_ka_ev, r.resolution.source, r.resolution.peaks_used) == (
        resolution["fwhm_mn_ka_eV"], resolution["from"], resolution["peaks_used"])
    assert r.low_cutoff_kev * 1000 == pytest.approx(expected["low_cutoff_eV"], rel=1e-12)


def test_options_reach_the_analysis(spectra, fe):
    default = velmarin.identify(fe)
    assert [e.symbol for e in default.traces] and default.resolution.source == "estimated"
    every = velmarin.identify(fe, trace_share=0)
    assert every.traces == [] and {e.symbol for e in every.elements} == {e.symbol for e in default.elements + default.traces}
    assert "Fe" not in [e.symbol for e in velmarin.identify(fe, exclude="Fe").elements]
    r = velmarin.identify(fe, resolution_ev=135, detector=None, low_cutoff_kev=0.3, threshold_sigma=5)
    assert (r.resolution.fwhm_mn_ka_ev, r.resolution.source) == (135.0, "given")
    assert (r.detector, r.low_cutoff_kev, r.threshold_sigma) == ("none", 0.3, 5.0)
    assert r.artefacts and all(a.kind == "sum" for a in r.artefacts)  # no escape or detector peak without a detector
    glass = velmarin.identify(spectra / "nist_k412_glass_20kv.msa", support="C")
    assert glass.element("C").support and not glass.element("O").support


def test_arrays_outlive_the_result(fe):
    model = velmarin.identify(fe).model
    counts = velmarin.Spectrum([1, 2, 3], ev_per_channel=10).counts
    gc.collect()
    assert model.shape == (len(fe),) and np.isfinite(model).all()
    assert counts.tolist() == [1.0, 2.0, 3.0]


# Counts as users hold them; each must give what the same values as float64 give.
DTYPE_CASES = [
    ("int64", lambda c: c.astype(np.int64)),
    ("int32", lambda c: c.astype(np.int32)),
    ("uint16", lambda c: c.astype(np.uint16)),
    ("big-endian uint16", lambda c: c.astype(">u2")),
    ("float32", lambda c: c.astype(np.float32)),
    ("big-endian float64", lambda c: c.astype(">f8")),
    ("strided view", lambda c: np.repeat(c, 2)[::2]),
    ("list of int", lambda c: [int(x) for x in c]),
    ("tuple of float", lambda c: tuple(float(x) for x in c)),
]


@pytest.fixture(scope="session")
def small_counts(fe):
    # The iron spectrum scaled to fit 16 bits, as whole counts.
    counts = np.floor(fe.counts / 32)
    assert counts.max() < 2**16
    return counts


@pytest.fixture(scope="session")
def reference(fe, small_counts):
    return velmarin.identify(small_counts, ev_per_channel=fe.ev_per_channel, offset_ev=fe.offset_ev, beam_kv=20)


@pytest.mark.parametrize("name, convert", DTYPE_CASES, ids=[c[0] for c in DTYPE_CASES])
def test_counts_of_every_dtype(fe, small_counts, reference, name, convert):
    r = velmarin.identify(convert(small_counts), ev_per_channel=fe.ev_per_channel, offset_ev=fe.offset_ev, beam_kv=20)
    np.testing.assert_array_equal(r.counts, small_counts)
    np.testing.assert_array_equal(r.model, reference.model)
    assert [e.symbol for e in r.elements] == [e.symbol for e in reference.elements]


@pytest.mark.parametrize("counts", [[], [7], [0, 0, 0], [10**9] * 3], ids=["no channel", "one channel", "zeros", "huge"])
def test_spectra_with_nothing_to_find(counts):
    r = velmarin.identify(np.array(counts, dtype=np.int64), ev_per_channel=10, beam_kv=20)
    assert r.elements == [] and r.model.shape == r.background.shape == (len(counts),)


def test_spectrum_from_counts_as_hyperspy_keeps_it(small_counts):
    # A HyperSpy energy axis: offset -0.2 keV, scale 0.01 keV
    s = velmarin.Spectrum(small_counts.astype(np.uint32), ev_per_channel=10.0, offset_ev=-200.0, beam_kv=20)
    assert (len(s), s.offset_ev, s.ev_per_channel, s.beam_kv, s.format) == (len(small_counts), -200.0, 10.0, 20.0, "array")
    assert s.energy_kev[0] == -0.2 and s.energy_kev[20] == 0.0
    r = velmarin.identify(s)
    assert r.beam_kv == 20.0 and r.energy_kev[0] == -0.2


def test_two_threads_identify_at_once_and_agree(spectra, fe):
    alone = velmarin.identify(fe)
    barrier = threading.Barrier(2)
    results = [None, None]

    def run(i):
        barrier.wait()
        results[i] = velmarin.identify(spectra / FE_SPECTRUM if i else fe)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    # meanwhile this thread asks the library itself, as other code of a script does
    iron = velmarin.lines("Fe", beam_kv=20)
    give_up = time.monotonic() + 120  # a hang fails the test, it does not stop the suite
    while any(t.is_alive() for t in threads) and time.monotonic() < give_up:
        assert velmarin.lines("Fe", beam_kv=20) == iron
    for t in threads:
        t.join(timeout=1)
    assert not any(t.is_alive() for t in threads), "identify did not finish"
    for r in results:
        assert [e.symbol for e in r.elements] == [e.symbol for e in alone.elements]
        np.testing.assert_array_equal(r.model, alone.model)
        np.testing.assert_array_equal(r.background, alone.background)


EMSA_HEADER = "#FORMAT : EMSA/MAS Spectral Data File\n#VERSION : 1.0\n#NCOLUMNS : 1\n#OFFSET : 0\n"
MALFORMED = {
    "no #SPECTRUM": EMSA_HEADER + "#NPOINTS : 3\n#XPERCHAN : 10\n1, 2, 3\n",
    "a non-number": EMSA_HEADER + "#NPOINTS : 3\n#XPERCHAN : 10\n#SPECTRUM :\n1, 2x, 3\n#ENDOFDATA :\n",
    "zero channel width": EMSA_HEADER + "#NPOINTS : 3\n#XPERCHAN : 0\n#SPECTRUM :\n1, 2, 3\n#ENDOFDATA :\n",
    "fewer values than #NPOINTS": EMSA_HEADER + "#NPOINTS : 4\n#XPERCHAN : 10\n#SPECTRUM :\n1, 2, 3\n#ENDOFDATA :\n",
    "a hexadecimal count": EMSA_HEADER + "#NPOINTS : 3\n#XPERCHAN : 10\n#SPECTRUM :\n1\n0x2\n3\n#ENDOFDATA :\n",
}


@pytest.mark.parametrize("contents", MALFORMED.values(), ids=MALFORMED.keys())
def test_malformed_file_is_a_value_error_naming_the_line(tmp_path, contents):
    path = tmp_path / "bad.msa"
    path.write_text(contents)
    with pytest.raises(ValueError, match="^" + re.escape(str(path)) + ": line [0-9]+: "):
        velmarin.read_msa(path)
    with pytest.raises(ValueError):
        velmarin.identify(str(path), beam_kv=20)


def test_missing_file_is_file_not_found(tmp_path):
    path = tmp_path / "none.msa"
    with pytest.raises(FileNotFoundError, match="^" + re.escape(str(path)) + ": no such file$"):
        velmarin.read_msa(path)
    with pytest.raises(FileNotFoundError):
        velmarin.identify(path)
    with pytest.raises(OSError, match="is a directory"):
        velmarin.read_msa(tmp_path)


def test_a_file_without_beam_energy_needs_beam_kv(tmp_path, fe):
    path = tmp_path / "nobeam.txt"
    np.savetxt(path, np.column_stack([fe.energy_kev, fe.counts]), header="keV counts")
    with pytest.raises(ValueError) as raised:
        velmarin.identify(path)
    assert str(raised.value) == f"{path}: the file gives no beam energy (#BEAMKV); give it with beam_kv"
    assert [e.symbol for e in velmarin.identify(path, beam_kv=20).elements] == ["Fe"]


def test_file_errors_have_the_tools_messages(identify_tool, tmp_path):
    for i, contents in enumerate([*MALFORMED.values(), None]):
        path = tmp_path / f"bad{i}.msa"
        if contents is not None:
            path.write_text(contents)
        with pytest.raises((ValueError, FileNotFoundError)) as raised:
            velmarin.read_msa(path)
        assert str(raised.value) == identify_tool.error("identify", str(path), "--beam", "20kV")


ARGUMENT_ERRORS = [
    # call on (spectrum, counts), exception, message (None: any)
    (lambda s, c: velmarin.identify(c, ev_per_channel=10), ValueError,
     "the spectrum gives no beam energy (#BEAMKV); give it with beam_kv"),
    (lambda s, c: velmarin.identify(c), TypeError, None),  # no calibration
    (lambda s, c: velmarin.identify(s, ev_per_channel=10), TypeError, None),
    (lambda s, c: velmarin.identify("x.msa", offset_ev=0), TypeError, None),
    (lambda s, c: velmarin.identify(c, ev_per_channel=0, beam_kv=20), ValueError,
     "ev_per_channel: the channel width 0 eV is not above 0"),
    (lambda s, c: velmarin.identify(c, ev_per_channel=float("nan"), beam_kv=20), ValueError, None),
    (lambda s, c: velmarin.identify(c, ev_per_channel=10, offset_ev=float("inf"), beam_kv=20), ValueError,
     "offset_ev: the offset inf eV is not a finite number"),
    (lambda s, c: velmarin.identify([1.0, float("nan")], ev_per_channel=10, beam_kv=20), ValueError,
     "counts: channel 1: counts nan are not a number"),
    (lambda s, c: velmarin.identify(np.ones((2, 3)), ev_per_channel=10, beam_kv=20), ValueError,
     "counts: one value per channel expected, not an array of shape (2, 3)"),
    (lambda s, c: velmarin.identify(np.ones(3, complex), ev_per_channel=10, beam_kv=20), TypeError,
     "counts: numbers expected, not an array of dtype complex128"),
    (lambda s, c: velmarin.identify(["1", "2"], ev_per_channel=10, beam_kv=20), TypeError, None),
    (lambda s, c: velmarin.identify(s, beam_kv=-1), ValueError, "beam_kv: energy -1 is negative"),
    (lambda s, c: velmarin.identify(s, resolution_ev=0), ValueError,
     "resolution_ev: a FWHM at Mn Ka above 0 and up to 1000 eV is needed, not 0"),
    (lambda s, c: velmarin.identify(s, resolution_ev=1000.5), ValueError,
     "resolution_ev: a FWHM at Mn Ka above 0 and up to 1000 eV is needed, not 1000.5"),
    (lambda s, c: velmarin.identify(s, detector="sdd"), ValueError, "detector: 'sdd' is no detector: si, ge or none"),
    (lambda s, c: velmarin.identify(s, exclude=["Fe", "Xx"]), ValueError, "unknown element 'Xx'"),
    (lambda s, c: velmarin.identify(s, support="C,Qq"), ValueError, "unknown element 'Qq'"),
    (lambda s, c: velmarin.identify(s, trace_share=1.5), ValueError,
     "trace_share: a share from 0 up to 1 (not included) is needed, not 1.5"),
    (lambda s, c: velmarin.identify(s, trace_share=1), ValueError,
     "trace_share: a share from 0 up to 1 (not included) is needed, not 1"),
    (lambda s, c: velmarin.identify(s, low_cutoff_kev=float("nan")), ValueError, "low_cutoff_kev: nan is not an energy"),
    (lambda s, c: velmarin.identify(s, threshold_sigma=0), ValueError, "threshold_sigma: a significance above 0 is needed, not 0"),
    (lambda s, c: velmarin.identify(s, pulse_pair_ns=0), ValueError,
     "pulse_pair_ns: the pulse-pair resolution time must be above 0 and at most 1e6 ns (1 ms)"),
    (lambda s, c: velmarin.identify(s, pulse_pair_ns=float("nan")), ValueError,
     "pulse_pair_ns: the pulse-pair resolution time must be above 0 and at most 1e6 ns (1 ms)"),
    (lambda s, c: velmarin.identify("a\0b.msa"), ValueError, "embedded null byte"),
    (lambda s, c: velmarin.peakid(6.4, resolution_ev=float("nan")), ValueError, "resolution_ev: nan is not a width in eV"),
    (lambda s, c: velmarin.peakid(0.1, resolution_ev=10), ValueError,
     "resolution_ev: a FWHM of 10 eV at Mn Ka leaves no width at 0.100 keV"),
    (lambda s, c: velmarin.peakid(6.4, tolerance_ev=0), ValueError, "tolerance_ev: the window needs a width above 0 eV"),
    (lambda s, c: velmarin.peakid(6.4, family="Q"), ValueError, "unknown line family 'Q': families are K, L and M"),
    (lambda s, c: velmarin.peakid(-6.4), ValueError, "energy_kev: energy -6.4 is negative"),
    (lambda s, c: velmarin.peakid(12.8, sum_elements="Fe,Zz"), ValueError, "unknown element 'Zz'"),
]


@pytest.mark.parametrize("call, kind, message", ARGUMENT_ERRORS)
def test_argument_errors(fe, call, kind, message):
    counts = np.array([5, 7, 3])
    with pytest.raises(kind) as raised:
        call(fe, counts)
    if message is not None:
        assert str(raised.value) == message


# Every form an element argument takes, for each parameter that takes
# elements: the same atomic numbers as the list of ints beside it.
ELEMENT_FORMS = [
    (26, [26]),
    (np.int64(26), [26]),
    ("Fe", [26]),
    (" fe ", [26]),
    (["Fe", 26], [26, 26]),
    ("Fe,Cu", [26, 29]),
    ("Fe, Cu,", [26, 29]),
    (("Cu", np.int64(26)), [29, 26]),
]


def identified(r):
    """What an identification found, to compare two runs by."""
    return [repr(e) for e in r.elements + r.traces], [e.support for e in r.elements], r.model.tolist()


@pytest.mark.parametrize("form, zs", ELEMENT_FORMS, ids=[repr(f[0]) for f in ELEMENT_FORMS])
def test_element_arguments_in_every_form(fe, form, zs):
    if len(zs) == 1:
        assert velmarin.element(form).symbol == "Fe"
    found = velmarin.identify(fe, exclude=form)
    assert "Fe" not in [e.symbol for e in found.elements + found.traces]
    assert identified(found) == identified(velmarin.identify(fe, exclude=zs))
    support = velmarin.identify(fe, support=form)
    assert support.element("Fe").support
    assert identified(support) == identified(velmarin.identify(fe, support=zs))
    sums = [repr(c) for c in velmarin.peakid(12.8, sum_elements=form).sums]
    assert sums and sums == [repr(c) for c in velmarin.peakid(12.8, sum_elements=zs).sums]

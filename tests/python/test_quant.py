"""Quantification from Python: quantify() as the tool reports it, the forms a
standard comes in, the GIL released, and the refusals."""

import threading

import numpy as np
import pytest

import velmarin

STANDARDS = ["std_Al2O3.msa", "std_CaF2.msa", "std_Fe.msa", "std_MgO.msa", "std_SiO2.msa"]
FIELDS = ["symbol", "z", "line", "k_ratio", "k_ratio_sigma", "standard", "mass_fraction", "mass_fraction_sigma",
          "normalized_mass_fraction", "atomic_fraction", "by_stoichiometry", "normalized_mass_fraction_sigma"]


@pytest.fixture(scope="module")
def k412(source_dir):
    return source_dir / "tests" / "fixtures" / "quant" / "k412_20kv"


@pytest.fixture(scope="module")
def standards(k412):
    return [k412 / name for name in STANDARDS]


@pytest.mark.parametrize("options, tool_args", [
    ({}, []),
    ({"coating": ("C", 10)}, ["--coating", "C:10nm"]),
    ({"oxygen": "stoichiometry"}, ["--oxygen", "stoichiometry"]),
    ({"standardless": True}, ["--standardless"]),
    ({"current_sigma": 0.0016}, ["--current-sigma", "0.0016"]),
    ({"standardless": True, "dead_layer_nm": 84.0}, ["--standardless", "--dead-layer", "84"]),
    ({"continuum_fluorescence": False}, ["--no-continuum-fluorescence"]),
])
def test_quantify_as_the_tool_reports_it(tool, k412, standards, options, tool_args):
    given = [] if options.get("standardless") else standards
    r = velmarin.quantify(k412 / "k412_2.msa", given, **options)
    args = ["quant", str(k412 / "k412_2.msa"), *tool_args]
    for s in given:
        args += ["--standard", str(s)]
    doc = tool.json(*args)
    assert doc["method"] == r.method and doc["iterations"] == r.iterations
    assert doc["beam_kv"] == r.beam_kv and doc["takeoff_deg"] == r.takeoff_deg
    assert [e["symbol"] for e in doc["elements"]] == [e.symbol for e in r.elements]
    for mine, theirs in zip(r.elements, doc["elements"]):
        for field in FIELDS:
            assert getattr(mine, field) == theirs[field], field
    if r.method == "standardless":
        assert doc["analytical_total"] is None and np.isnan(r.analytical_total)
    else:
        assert doc["analytical_total"] == r.analytical_total
    assert doc["file_composition"]["mass_fractions"] == r.file_composition


def test_a_standard_comes_as_a_path_a_spectrum_or_a_pair(k412, standards):
    by_header = velmarin.quantify(k412 / "k412_0.msa", [k412 / "std_Fe.msa", k412 / "std_SiO2.msa"], elements="Si,Fe,O")
    fe = velmarin.read_msa(k412 / "std_Fe.msa")
    sio2 = velmarin.read_msa(k412 / "std_SiO2.msa")
    given = velmarin.quantify(k412 / "k412_0.msa", [(fe, "Fe"), (str(k412 / "std_SiO2.msa"), sio2.composition.mass_fractions)],
                              elements=["Si", 26, "O"])
    assert [e.mass_fraction for e in given.elements] == [e.mass_fraction for e in by_header.elements]
    assert [e.standard for e in given.elements] == ["std_SiO2.msa", "std_SiO2.msa", "Fe std"]
    # a formula that is not the header's changes the result in proportion
    other = velmarin.quantify(k412 / "k412_0.msa", [(k412 / "std_Fe.msa", "Fe:0.99,Ni:0.01")], elements="Fe",
                              exclude="O,Mg,Al,Si,Ca")
    alone = velmarin.quantify(k412 / "k412_0.msa", [k412 / "std_Fe.msa"], elements="Fe", exclude="O,Mg,Al,Si,Ca")
    # (the k-ratio moves only by the standard's matrix on Fe's K-beta against its K-alpha)
    assert other.elements[0].k_ratio == pytest.approx(alone.elements[0].k_ratio, rel=1e-4)
    assert other.elements[0].mass_fraction == pytest.approx(0.99 * alone.elements[0].mass_fraction, rel=2e-3)


def test_counts_with_their_calibration_are_an_unknown(k412, standards):
    s = velmarin.read_msa(k412 / "k412_3.msa")
    r = velmarin.quantify(s.counts.astype(np.int64), standards, ev_per_channel=s.ev_per_channel, offset_ev=s.offset_ev,
                          beam_kv=20, elements="Ca,Fe")
    # no live time nor probe current with bare counts: normalised, and said so
    assert not r.per_dose and r.normalized
    assert any("no probe current" in n for n in r.notes) and any("no #ELEVANGLE" in n for n in r.notes)
    assert sum(e.mass_fraction for e in r.elements) == pytest.approx(1.0)


def test_two_threads_quantify_at_once_and_agree(k412, standards):
    alone = velmarin.quantify(k412 / "k412_1.msa", standards)
    barrier = threading.Barrier(2)
    results = [None, None]

    def run(i):
        barrier.wait()
        results[i] = velmarin.quantify(k412 / "k412_1.msa", standards)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads), "quantify did not finish"
    for r in results:
        assert [e.mass_fraction for e in r.elements] == [e.mass_fraction for e in alone.elements]


@pytest.mark.parametrize("call, kind, message", [
    (lambda k, s: velmarin.quantify(k / "k412_0.msa"), ValueError, "no standard"),
    (lambda k, s: velmarin.quantify(k / "k412_0.msa", s, standardless=True), ValueError, "takes no standards"),
    (lambda k, s: velmarin.quantify(k / "k412_0.msa", [42]), TypeError, "a path, a Spectrum"),
    (lambda k, s: velmarin.quantify(k / "k412_0.msa", [(k / "std_Fe.msa", "Qq")]), ValueError, "not an element"),
    (lambda k, s: velmarin.quantify(k / "k412_0.msa", [(k / "std_Fe.msa", {"Fe": 2.0})]), ValueError, "from 0 to 1"),
    (lambda k, s: velmarin.quantify(k / "k412_0.msa", s, oxygen="guess"), ValueError, "stoichiometry"),
    (lambda k, s: velmarin.quantify(k / "k412_0.msa", s, elements="Mn"), ValueError, "Mn: no standard holds it"),
    (lambda k, s: velmarin.quantify(k / "absent.msa", s), FileNotFoundError, "no such file"),
])
def test_argument_errors(k412, standards, call, kind, message):
    with pytest.raises(kind, match=message):
        call(k412, standards)

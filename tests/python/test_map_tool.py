"""velmarin map: the tool's element maps of the FePt image, read from its
.hspy and from a Lispix .rpl/.raw that HyperSpy writes (an independent
writer); the PNGs read back with Pillow, the SVG parsed, the summary checked."""

import json
import subprocess
import xml.etree.ElementTree as ET

import numpy as np
import pytest

from conftest import SOURCE_DIR

FEPT = SOURCE_DIR / "tests" / "fixtures" / "maps" / "fept_bare_core_tem_200kv.hspy"


def run_map(tool, cube, out, *args):
    done = subprocess.run([tool.path, "map", str(cube), "-o", str(out), *args, "--json"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""  # no progress bar off a terminal
    return json.loads(done.stdout)


def test_maps_of_the_fept_image_from_hspy_and_from_rpl(tool, tmp_path):
    image = pytest.importorskip("PIL.Image")
    hs = pytest.importorskip("hyperspy.api")
    summary = run_map(tool, FEPT, tmp_path / "hspy", "--elements", "Fe,Pt")
    assert summary["elements"] == ["Fe", "Pt"]
    assert (summary["width"], summary["height"], summary["channels"]) == (84, 84, 992)
    assert summary["beam_kV"] == 200 and summary["eV_per_channel"] == 20
    names = [c["name"] for c in summary["components"]]
    assert {"Fe K", "Pt L", "Pt M", "continuum"} <= set(names)
    assert json.loads((tmp_path / "hspy" / "summary.json").read_text()) == summary
    for c in summary["components"]:
        png = image.open(tmp_path / "hspy" / c["png"])
        assert png.size == (84, 84) and png.mode.startswith("I")  # 16-bit grey
        levels = np.asarray(png, dtype=np.float64)
        if c["max_counts"] > 0:
            assert levels.max() == 65535
            assert levels.max() * c["counts_per_level"] == pytest.approx(c["max_counts"])
            assert levels.sum() * c["counts_per_level"] == pytest.approx(c["total_counts"], rel=0.01, abs=50)
        assert image.open(tmp_path / "hspy" / c["sigma_png"]).size == (84, 84)
    overlay = image.open(tmp_path / "hspy" / "overlay.png")
    assert overlay.mode == "RGB" and overlay.size == (84, 84)
    assert len(summary["overlay"]["red_green_blue"]) == 2
    svg = ET.parse(tmp_path / "hspy" / "sum.svg").getroot()
    assert svg.tag.endswith("svg")

    # The same map through a .rpl/.raw pair written by HyperSpy (uint16, spectra by vector).
    signal = hs.load(FEPT)
    signal.change_dtype("uint16")
    signal.save(tmp_path / "fept.rpl")
    from_rpl = run_map(tool, tmp_path / "fept.rpl", tmp_path / "rpl", "--elements", "Fe,Pt")
    assert (from_rpl["beam_kV"], from_rpl["eV_per_channel"], from_rpl["offset_eV"]) == (200, 20, 160)
    assert [c["total_counts"] for c in from_rpl["components"]] == [c["total_counts"] for c in summary["components"]]


def test_refusals(tool, tmp_path):
    (tmp_path / "x.rpl").write_text("width 4\nheight 4\ndepth 16\ndata-length 3\n")
    for args, fragment in [
        (["map", str(tmp_path / "x.rpl"), "-o", str(tmp_path / "o")], "data-length 3"),
        (["map", str(tmp_path / "missing.rpl"), "-o", str(tmp_path / "o")], "cannot be opened"),
        (["map", str(FEPT), "-o", str(tmp_path / "o"), "--overlay", "Fe,Pt,Cu,C"], "at most three"),
        (["map", str(tmp_path / "x.txt"), "-o", str(tmp_path / "o")], "not a spectrum image"),
    ]:
        done = subprocess.run([tool.path, *args], capture_output=True, text=True, timeout=60)
        assert done.returncode == 2 and fragment in done.stderr, (args, done.stderr)


def test_amount_maps_of_a_glass_against_its_standards(tool, tmp_path):
    import velmarin

    image = pytest.importorskip("PIL.Image")
    fixtures = SOURCE_DIR / "tests" / "fixtures"
    glass = velmarin.read_msa(fixtures / "spectra" / "nist_k412_glass_20kv.msa")
    mean = glass.counts[:2048] / glass.counts[:2048].sum() * 20000
    cube = np.random.default_rng(3).poisson(mean, (12, 10, 2048)).astype(np.uint16)
    cube.tofile(tmp_path / "glass.raw")
    (tmp_path / "glass.rpl").write_text(
        "width\t10\nheight\t12\ndepth\t2048\noffset\t0\ndata-length\t2\ndata-type\tunsigned\n"
        f"byte-order\tlittle-endian\nrecord-by\tvector\nev-per-chan\t{glass.ev_per_channel}\n"
        f"depth-origin\t{glass.offset_ev}\ndepth-units\teV\nbeam-energy\t20\n")
    quant = fixtures / "quant" / "k412_20kv"
    standards = [arg for s in ("Al2O3", "CaF2", "Fe", "MgO", "SiO2") for arg in ("--standard", str(quant / f"std_{s}.msa"))]
    elements = ["--elements", "O,Mg,Al,Si,Ca,Fe"]
    summary = run_map(tool, tmp_path / "glass.rpl", tmp_path / "out", *elements, *standards, "--elevation", "35")
    amounts = {e["element"]: e for e in summary["amounts"]["elements"]}
    ref = velmarin.quantify(fixtures / "spectra" / "nist_k412_glass_20kv.msa",
                            [quant / f"std_{s}.msa" for s in ("Al2O3", "CaF2", "Fe", "MgO", "SiO2")],
                            elements="O,Mg,Al,Si,Ca,Fe")
    for e in ref.elements:
        assert amounts[e.symbol]["mean_mass_fraction"] == pytest.approx(e.normalized_mass_fraction, rel=0.03)
        png = np.asarray(image.open(tmp_path / "out" / amounts[e.symbol]["mass_fraction_png"]), dtype=np.float64)
        assert png.mean() / 65535 == pytest.approx(amounts[e.symbol]["mean_mass_fraction"], abs=1e-4)


def test_progress_bar_on_a_terminal(tool, tmp_path):
    import shlex
    import shutil

    if not shutil.which("script"):
        pytest.skip("no script(1) to give the tool a terminal (util-linux)")
    command = shlex.join([tool.path, "map", str(FEPT), "--elements", "Fe,Pt", "-o", str(tmp_path / "out")])
    done = subprocess.run(["script", "-qec", command, "/dev/null"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout
    assert "100% 7056/7056 pixels" in done.stdout

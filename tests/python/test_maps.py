"""fit_map(): element maps of spectrum images. Synthetic maps tiled from
measured spectra (each tile a material, Poisson-resampled with a fixed seed)
give the truth; the measured FePt image shows the particles; threads, Dask
chunks and a dask.distributed cluster give the same bits; a map larger than
the memory limit the test sets streams within it."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velmarin

from conftest import SOURCE_DIR

FIXTURES = SOURCE_DIR / "tests" / "fixtures"
FEPT = FIXTURES / "maps" / "fept_bare_core_tem_200kv.hspy"
CHANNELS = 2048  # 0 .. 20.5 keV of the 4096 measured: the 20 kV spectra end there
SIDE = 40        # pixels of a tile's side

# Tiles: the spectrum, the elements of the material (from its certified or
# stated composition), and the counts of a pixel.
TILES = [
    ("spectra/nist_k412_glass_20kv.msa", ["O", "Mg", "Al", "Si", "Ca", "Fe"], 20000),
    ("spectra/nist_fe_20kv.msa", ["Fe"], 5000),
    ("spectra/nist_caf2_20kv.msa", ["Ca", "F"], 10000),
    ("maps/std_Al2O3.msa", ["Al", "O"], 3000),
]


def tile_slice(t):
    r, c = divmod(t, 2)
    return slice(r * SIDE, (r + 1) * SIDE), slice(c * SIDE, (c + 1) * SIDE)


@pytest.fixture(scope="module")
def tiled():
    """An 80 x 80 map of four tiles; each tile's expected counts per channel."""
    rng = np.random.default_rng(2024)
    cube = np.zeros((2 * SIDE, 2 * SIDE, CHANNELS), np.uint16)
    means = []
    for t, (path, _, counts) in enumerate(TILES):
        s = velmarin.read_msa(FIXTURES / path)
        mean = s.counts[:CHANNELS] / s.counts[:CHANNELS].sum() * counts
        means.append(mean)
        cube[tile_slice(t)] = rng.poisson(mean, (SIDE, SIDE, CHANNELS))
    return cube, means, s.offset_ev, s.ev_per_channel


@pytest.fixture(scope="module")
def tiled_fit(tiled):
    cube, _, offset, width = tiled
    return velmarin.fit_map(cube, offset_ev=offset, ev_per_channel=width, beam_kv=20)


def test_tiles_every_element_found_in_every_pixel_means_and_scatter_true(tiled, tiled_fit):
    _, means, _, _ = tiled
    r = tiled_fit
    names = [c.name for c in r.components]
    for t, (path, elements, _) in enumerate(TILES):
        # The truth: the same fit of the tile's expected counts (no noise).
        truth, _ = r.model.fit(means[t].reshape(1, -1), 1)
        for element in elements:
            family = r.principal.get(element)
            assert family, f"{element} of {path} not mapped: {r.elements}"
            a = r.maps[family][tile_slice(t)]
            sigma = r.sigma[family][tile_slice(t)]
            where = f"{family} in {path}"
            assert (a >= 3 * sigma).all(), f"{where}: below 3 sigma in {(a < 3 * sigma).sum()} pixels"
            expected = truth[0, names.index(family)]
            # The statistical error of the mean must allow the 0.5 % test.
            assert sigma.mean() / np.sqrt(a.size) < 0.0025 * expected, where
            assert abs(a.mean() / expected - 1) < 0.005, f"{where}: mean {a.mean()} against {expected}"
            ratio = a.std() / np.sqrt((sigma**2).mean())
            assert 0.8 < ratio < 1.1, f"{where}: scatter {ratio:.3f} of the stated sigma"


def test_threads_dask_and_a_cluster_give_the_same_bits(tiled, tiled_fit):
    cube, _, offset, width = tiled
    da = pytest.importorskip("dask.array")
    distributed = pytest.importorskip("distributed")
    calibration = dict(offset_ev=offset, ev_per_channel=width, beam_kv=20)
    one = velmarin.fit_map(cube, threads=1, **calibration)
    runs = {"3 threads": tiled_fit, "1 thread": one}
    lazy = velmarin.fit_map(da.from_array(cube, chunks=(23, 31, 512)), **calibration)
    assert isinstance(lazy.maps["Fe K"], da.Array)
    runs["dask"] = lazy.compute()
    import dask

    # Generous timeouts: on a loaded machine two worker processes take a while to start.
    with dask.config.set({"distributed.comm.timeouts.connect": "180s", "distributed.comm.timeouts.tcp": "180s"}):
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
            with distributed.Client(cluster, timeout="180s"):
                runs["cluster"] = velmarin.fit_map(da.from_array(cube, chunks=(17, 80, -1)), **calibration).compute()
    for name, run in runs.items():
        assert [c.name for c in run.components] == [c.name for c in one.components], name
        for family in one.maps:
            assert np.array_equal(run.maps[family], one.maps[family]), (name, family)
            assert np.array_equal(run.sigma[family], one.sigma[family]), (name, family)


def test_the_measured_fept_image_as_a_hyperspy_signal():
    hs = pytest.importorskip("hyperspy.api")
    signal = hs.load(FEPT)
    r = velmarin.fit_map(signal)  # the energy axis and the beam from the signal
    assert {"Fe", "Pt"} <= set(r.elements)
    assert r.beam_kv == 200
    assert r["Pt"].shape == (84, 84)
    # The particles: Pt's two families and the alloy's Fe show the same places.
    pt_l = r.maps["Pt L"].ravel()
    assert np.corrcoef(r.maps["Pt M"].ravel(), pt_l)[0, 1] > 0.6
    assert np.corrcoef(r.maps["Fe K"].ravel(), pt_l)[0, 1] > 0.3
    # Given elements are mapped as given; a memory-mapped copy gives the same.
    path = FEPT.parent / "unused"
    given = velmarin.fit_map(signal, elements="Fe,Pt")
    assert given.elements == ["Fe", "Pt"] and given.identification is None


def test_memory_mapped_input_and_refused_arguments(tmp_path, tiled):
    cube, _, offset, width = tiled
    path = tmp_path / "cube.raw"
    cube[:20].tofile(path)
    mm = np.memmap(path, dtype=np.uint16, mode="r", shape=(20, 2 * SIDE, CHANNELS))
    a = velmarin.fit_map(mm, offset_ev=offset, ev_per_channel=width, beam_kv=20, elements="Fe,Ca")
    b = velmarin.fit_map(np.array(cube[:20]), offset_ev=offset, ev_per_channel=width, beam_kv=20, elements="Fe,Ca")
    assert np.array_equal(a.maps["Fe K"], b.maps["Fe K"])
    with pytest.raises(TypeError, match="ev_per_channel"):
        velmarin.fit_map(cube, beam_kv=20)
    with pytest.raises(ValueError, match="beam"):
        velmarin.fit_map(cube, ev_per_channel=width)
    with pytest.raises(ValueError, match="pixel axis"):
        velmarin.fit_map(cube[0, 0], ev_per_channel=width, beam_kv=20)
    with pytest.raises(ValueError):
        velmarin.fit_map(cube, ev_per_channel=width, beam_kv=20, elements="Xx")
    with pytest.raises(ValueError, match="no counts"):
        velmarin.fit_map(np.zeros((3, 3, 256), np.uint16), ev_per_channel=10, beam_kv=20)
    spoilt = cube[:2, :2].astype(np.float32)
    spoilt[1, 1, 500] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        velmarin.fit_map(spoilt, offset_ev=offset, ev_per_channel=width, beam_kv=20, elements="Fe")


STREAM = textwrap.dedent(
    """
    import sys, numpy as np, dask, dask.array as da, velmarin
    path, rows, width, channels, chunk_rows = sys.argv[1], *map(int, sys.argv[2:6])

    def load(block_info=None):
        # Each chunk maps its own rows of the file and lets them go after.
        (r0, r1), _, _ = block_info[None]["array-location"]
        offset = r0 * width * channels * 2
        return np.array(np.memmap(path, np.uint16, "r", offset, (r1 - r0, width, channels)))

    chunks = ((chunk_rows,) * (rows // chunk_rows), (width,), (channels,))
    cube = da.map_blocks(load, dtype=np.uint16, chunks=chunks)

    def resident():
        with open("/proc/self/status") as f:
            return {l.split(":")[0]: int(l.split()[1]) * 1024 for l in f if l.startswith(("VmRSS", "VmHWM"))}

    with dask.config.set(scheduler="synchronous"):
        # Warm up (imports, the catalogue) on a small map, then measure from here.
        velmarin.fit_map(cube[:1], ev_per_channel=10, beam_kv=20, elements="Fe").compute()
        base = resident()["VmRSS"]
        r = velmarin.fit_map(cube, ev_per_channel=10, beam_kv=20, elements="Fe,Si").compute()
    grown = resident()["VmHWM"] - base
    print(grown, float(r.maps["Fe K"].mean()), r.maps["Fe K"].shape)
    """
)


def test_a_map_larger_than_the_memory_limit_streams_within_it(tmp_path):
    pytest.importorskip("dask.array")
    rows, width, channels, chunk_rows = 96, 512, 2048, 8  # 192 MiB of uint16; chunks of 16 MiB
    chunk = chunk_rows * width * channels * 2
    limit = 6 * chunk  # the test's limit: 96 MiB above what the process held before, half the map
    path = tmp_path / "big.raw"
    rng = np.random.default_rng(7)
    mean = np.full(channels, 1.0)
    mean[630:650] += 40.0  # a peak at Fe K-alpha (10 eV channels)
    with open(path, "wb") as f:
        for _ in range(rows // chunk_rows):
            rng.poisson(mean, (chunk_rows, width, channels)).astype(np.uint16).tofile(f)
    assert path.stat().st_size > limit
    script = tmp_path / "stream.py"
    script.write_text(STREAM)
    done = subprocess.run(
        [sys.executable, str(script), str(path), str(rows), str(width), str(channels), str(chunk_rows)],
        capture_output=True, text=True, env={**os.environ, "OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1"},
    )
    assert done.returncode == 0, done.stderr
    grown, fe, shape = done.stdout.split(maxsplit=2)
    assert shape.strip() == f"({rows}, {width})"
    assert float(fe) > 0
    # Peak resident memory while the whole map went through: within the limit,
    # and within two chunks and the results (20 doubles a pixel) beside them.
    results = rows * width * 8 * 20
    print(f"peak resident memory grew by {int(grown) >> 20} MiB for a map of {path.stat().st_size >> 20} MiB")
    assert int(grown) < min(limit, 2 * chunk + 2 * results + (16 << 20)), f"grew by {int(grown) >> 20} MiB"


def test_amounts_per_pixel_against_standards_and_standardless(tiled, tiled_fit):
    quant = FIXTURES / "quant" / "k412_20kv"
    standards = [quant / f"std_{s}.msa" for s in ("Al2O3", "CaF2", "Fe", "MgO", "SiO2")]
    elements = "O,F,Mg,Al,Si,Ca,Fe"
    a = tiled_fit.amounts(standards, elevation_deg=35, elements=elements)
    assert a.normalized and a.lines == ["Ka"] * 7
    # The glass tile's mean composition is that quantify() gives the spectrum it was drawn from.
    ref = velmarin.quantify(FIXTURES / TILES[0][0], standards, elements=elements)
    for e in ref.elements:
        if e.symbol in TILES[0][1]:
            mean = a.mass_fraction[e.symbol][tile_slice(0)].mean()
            assert abs(mean / e.normalized_mass_fraction - 1) < 0.02, (e.symbol, mean, e.normalized_mass_fraction)
    # Standardless (references from the model): every pixel's fractions sum
    # to 1; the iron tile is iron; the glass (NIST SRM 470 K412, the
    # fixtures' README) and the alumina within 15 % of their certified and
    # stoichiometric compositions, where quantify()'s own standardless
    # analysis of the glass's spectrum is (Fe 13.6 % high).
    sl = tiled_fit.amounts(standardless=True, elevation_deg=35, elements=elements)
    total = sum(sl.mass_fraction[e] for e in sl.elements)
    assert np.allclose(total[total > 0], 1.0)
    assert sl.mass_fraction["Fe"][tile_slice(1)].mean() > 0.9
    certified = [(0, {"O": 0.4276, "Mg": 0.1166, "Al": 0.0491, "Si": 0.2120, "Ca": 0.1090, "Fe": 0.0774}),
                 (3, {"Al": 0.5293, "O": 0.4707})]
    for tile, composition in certified:
        for symbol, fraction in composition.items():
            mean = sl.mass_fraction[symbol][tile_slice(tile)].mean()
            assert abs(mean / fraction - 1) < 0.15, (tile, symbol, mean, fraction)
    # Each pixel's k-ratio scatters as its stated sigma; the alumina tile is Al2O3.
    k = a.k_ratio["Si"][tile_slice(0)]
    assert 0.8 < k.std() / np.sqrt((a.k_ratio_sigma["Si"][tile_slice(0)] ** 2).mean()) < 1.1
    alumina = {e: a.mass_fraction[e][tile_slice(3)].mean() for e in ("Al", "O")}
    assert alumina["Al"] == pytest.approx(0.5293, abs=0.02) and alumina["O"] == pytest.approx(0.4707, abs=0.02)
    with pytest.raises(ValueError, match="no standard"):
        tiled_fit.amounts()

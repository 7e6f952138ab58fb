"""The physical model from Python: kratio() and composition_from_kratios()."""

import threading

import pytest

import velmarin

SIO2 = {"Si": 0.467435, "O": 0.532565}
K412 = {"O": 0.4276, "Mg": 0.1166, "Al": 0.0491, "Si": 0.2120, "Ca": 0.1090, "Fe": 0.0774}
STANDARDS = {
    "O Ka": SIO2,
    "Mg Ka": {"Mg": 0.603036, "O": 0.396964},
    "Al Ka": {"Al": 0.529251, "O": 0.470749},
    "Si Ka": SIO2,
    "Ca Ka": {"Ca": 0.513341, "F": 0.486659},
    "Fe Ka": None,
}


def test_kratio_of_measured_binaries():
    # Pouchou and Pichoir's measured k-ratios (Al-Fe at 20 kV, 52.5 degrees; FeS2 at 15 kV, 75).
    assert velmarin.kratio({"Al": 0.241, "Fe": 0.759}, "Fe Ka", 20, 52.5) == pytest.approx(0.736, rel=0.01)
    assert velmarin.kratio({"Al": 0.241, "Fe": 0.759}, "Al Ka", 20, 52.5) == pytest.approx(0.124, rel=0.05)
    assert velmarin.kratio({"Fe": 0.466, "S": 0.534}, "Fe Ka", 15, 75) == pytest.approx(0.425, rel=0.01)
    # Against itself a standard gives 1; L and M lines work as K lines do.
    assert velmarin.kratio(SIO2, "Si Ka", 15, 40, standard=SIO2) == pytest.approx(1.0, abs=1e-12)
    assert 0.3 < velmarin.kratio({"Au": 0.5, "Cu": 0.5}, "Au Mb", 20, 40) < 0.7
    assert 0.3 < velmarin.kratio({"Au": 0.5, "Cu": 0.5}, "Au La1", 25, 40) < 0.7


def test_the_continuums_fluorescence_can_be_left_out():
    # Iron in the glass takes a larger share of a weaker continuum than in pure iron: its k-ratio
    # against pure Fe is a few tenths of a per cent higher with the continuum's fluorescence.
    with_it = velmarin.kratio(K412, "Fe Ka", 20, 35)
    without = velmarin.kratio(K412, "Fe Ka", 20, 35, continuum_fluorescence=False)
    assert 1.002 < with_it / without < 1.01
    ks = [(line, velmarin.kratio(K412, line, 20, 35, std), std) for line, std in STANDARDS.items()]
    fe = {e["symbol"]: e for e in velmarin.composition_from_kratios(ks, 20, 35, continuum_fluorescence=False)["elements"]}["Fe"]
    assert fe["mass_fraction"] == pytest.approx(K412["Fe"] * with_it / without, rel=2e-3)


def test_a_coat_absorbs_the_emerging_line():
    bare = velmarin.kratio(SIO2, "O Ka", 15, 40, standard=SIO2, coating=("C", 20.0))
    assert 0.9 < bare < 0.99


@pytest.mark.parametrize(
    "call",
    [
        lambda: velmarin.kratio({"Xx": 1.0}, "Fe Ka", 20, 40),
        lambda: velmarin.kratio({"Fe": 1.0}, "Fe Zz", 20, 40),
        lambda: velmarin.kratio({"Fe": 1.0}, "Fe Ka", 5, 40),  # below the K edge
        lambda: velmarin.kratio({"Fe": -1.0}, "Fe Ka", 20, 40),
        lambda: velmarin.composition_from_kratios([("Fe Ka", 0.5, None)], 20, 40, oxygen="guess"),
        lambda: velmarin.composition_from_kratios([("Fe Ka", 0.5, None), ("Fe Ka", 0.4, None)], 20, 40),
        lambda: velmarin.composition_from_kratios([("Fe Ka", float("nan"), None)], 20, 40),
    ],
)
def test_errors_are_value_errors(call):
    with pytest.raises(ValueError):
        call()


def test_composition_from_its_own_kratios():
    ks = [(line, velmarin.kratio(K412, line, 20, 35, std), std, 0.001) for line, std in STANDARDS.items()]
    for oxygen in ("measured", "stoichiometry"):
        r = velmarin.composition_from_kratios(ks, 20, 35, oxygen=oxygen)
        assert r["converged"] and r["iterations"] <= 10
        got = {e["symbol"]: e for e in r["elements"]}
        for symbol, expected in K412.items():
            if symbol == "O" and oxygen == "stoichiometry":
                assert got["O"]["by_stoichiometry"] and got["O"]["k_ratio"] is None
                assert got["O"]["mass_fraction"] == pytest.approx(0.4276, rel=0.01)
                continue
            assert got[symbol]["mass_fraction"] == pytest.approx(expected, abs=2e-5)
            assert got[symbol]["mass_fraction_sigma"] > 0
        assert r["analytical_total"] == pytest.approx(sum(e["mass_fraction"] for e in r["elements"]))
        assert sum(e["normalized_mass_fraction"] for e in r["elements"]) == pytest.approx(1.0)
        assert sum(e["atomic_fraction"] for e in r["elements"]) == pytest.approx(1.0)


def test_runs_on_threads():
    # The GIL is released: threads give the same answers as one.
    expected = velmarin.kratio(K412, "Mg Ka", 20, 35, STANDARDS["Mg Ka"])
    out = []
    threads = [
        threading.Thread(target=lambda: out.append(velmarin.kratio(K412, "Mg Ka", 20, 35, STANDARDS["Mg Ka"])))
        for _ in range(4)
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert out == [expected] * 4

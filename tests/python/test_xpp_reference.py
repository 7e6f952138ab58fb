"""The matrix correction against a second, independent implementation of XPP written here from
Pouchou & Pichoir's equations ("Quantitative analysis of homogeneous or stratified microvolumes
applying the model PAP", Electron Probe Quantitation, Plenum 1991), with the same attenuation
coefficients from xraylib's Python module, so that only the code differs. The reference is first
held to published values of the model's pieces, then compared with velmarin.kratio() on every row
of Heinrich's table of binaries where characteristic fluorescence is negligible."""

import math
import statistics
import sys

import pytest

import velmarin
from conftest import SOURCE_DIR

xl = pytest.importorskip("xraylib", reason="xraylib's Python module (python3-xraylib) is not installed")


def mean_ionization_kev(z):
    return 1e-3 * z * (10.04 + 8.25 * math.exp(-z / 11.22))


def xpp(composition, z, family, ec, e0):
    """phi(rho z) of element Z's subshell with edge EC (keV) at beam E0 (keV) in COMPOSITION
    ({Z: mass fraction}); family "K", "L" or "M". Returns F, phi0 and F(chi)."""
    total = sum(composition.values())
    c = {k: v / total for k, v in composition.items()}
    m_avg = sum(w * k / xl.AtomicWeight(k) for k, w in c.items())
    j = math.exp(sum(w * k / xl.AtomicWeight(k) * math.log(mean_ionization_kev(k)) for k, w in c.items()) / m_avg)
    zb = sum(w * math.sqrt(k) for k, w in c.items()) ** 2
    u0 = e0 / ec
    m = {"K": 0.86 + 0.12 * math.exp(-((z / 5) ** 2)), "L": 0.82, "M": 0.78}[family]
    d = (6.6e-6, 1.12e-5 * (1.35 - 0.45 * j * j), 2.2e-6 / j)
    p = (0.78, 0.1, -0.5 + 0.25 * j)
    v0 = e0 / j
    inv_s = 0.0
    for dk, pk in zip(d, p):
        t = 1 + pk - m
        inv_s += dk * (v0 / u0) ** pk * (t * u0**t * math.log(u0) - u0**t + 1) / t**2
    inv_s *= u0 / (v0 * m_avg)
    eta = 1.75e-3 * zb + 0.37 * (1 - math.exp(-0.015 * zb**1.3))
    w_bar = 0.595 + eta / 3.7 + eta**4.55
    q = (2 * w_bar - 1) / (1 - w_bar)
    g_u0 = (u0 - 1 - (1 - u0 ** (-(1 + q))) / (1 + q)) / ((2 + q) * (1 + u0 * (math.log(u0) - 1)))
    r = 1 - eta * w_bar * (1 - g_u0)
    area = r * inv_s / (math.log(u0) / (u0**m * ec**2))
    phi0 = 1 + 3.3 * (1 - u0 ** (-(2 - 2.3 * eta))) * eta**1.2
    x = 1 + 1.3 * math.log(zb)
    y = 0.2 + zb / 200
    f_over_r = 1 + x * math.log(1 + y * (1 - u0**-0.42)) / math.log(1 + y)
    r_bar = area / phi0 if f_over_r < phi0 else area / f_over_r
    g = 0.22 * math.log(4 * zb) * (1 - 2 * math.exp(-zb * (u0 - 1) / 15))
    h = 1 - 10 * (1 - 1 / (1 + u0 / 10)) / zb**2
    b = math.sqrt(2) * (1 + math.sqrt(max(0.0, 1 - r_bar * phi0 / area))) / r_bar
    slope = min(g * h**4, 0.9 * b * r_bar**2 * (b - 2 * phi0 / area)) * area / r_bar**2
    a = (slope + b * (2 * phi0 - b * area)) / (b * area * (2 - b * r_bar) - phi0)
    eps = (a - b) / b
    if abs(eps) < 1e-6:
        eps = math.copysign(1e-6, eps)
        a = b * (1 + eps)
    big_b = (b * b * area * (1 + eps) - slope - phi0 * b * (2 + eps)) / eps
    big_a = (big_b / b + phi0 - b * area) * (1 + eps) / eps

    def emitted(chi):
        return big_a / (a + chi) + (phi0 - big_a) / (b + chi) + big_b / (b + chi) ** 2

    return area, phi0, emitted


# Heinrich's line codes: the catalogue name, the family, the subshell and xraylib's transitions.
LINES = {
    1: ("Ka", "K", xl.K_SHELL, (xl.KL3_LINE, xl.KL2_LINE)),
    2: ("Kb", "K", xl.K_SHELL, (xl.KM3_LINE, xl.KM2_LINE)),
    3: ("La1", "L", xl.L3_SHELL, (xl.L3M5_LINE,)),
    4: ("Lb1", "L", xl.L2_SHELL, (xl.L2M4_LINE,)),
    8: ("Ma1", "M", xl.M5_SHELL, (xl.M5N7_LINE,)),
    9: ("Mb", "M", xl.M4_SHELL, (xl.M4N6_LINE,)),
}


def lines_of(z):
    """Energies of xraylib's principal K and L lines of Z (keV) with the edges of their shells."""
    out = []
    for shell, transitions in ((xl.K_SHELL, (xl.KL3_LINE, xl.KL2_LINE, xl.KM3_LINE)),
                               (xl.L3_SHELL, (xl.L3M5_LINE, xl.L3M1_LINE)),
                               (xl.L2_SHELL, (xl.L2M4_LINE, xl.L2N4_LINE)),
                               (xl.L1_SHELL, (xl.L1M3_LINE, xl.L1M2_LINE))):
        for t in transitions:
            try:
                out.append((xl.LineEnergy(z, t), xl.EdgeEnergy(z, shell)))
            except ValueError:
                pass
    return out


def model_attenuation():
    """The library's mass attenuation coefficients (cm2/g at keV), computed here from the same tables
    by tools/gen_henke.py: Henke's photoabsorption from the f2 of python3-periodictable, xraylib's
    scattering, xraylib's CS_Total above 30 keV."""
    pytest.importorskip("periodictable", reason="python3-periodictable (Henke's tables) is not installed")
    sys.path.insert(0, str(SOURCE_DIR / "tools"))
    import gen_henke
    return lambda z, energy: gen_henke.attenuation(z, 1000.0 * energy, atomic_weight=velmarin.element(z).atomic_weight)


def reference_k(code, z1, z2, c1, e0, takeoff, mu):
    name, family, subshell, _ = LINES[code]
    # The library's line energy (its catalogue's, within 2 eV of xraylib's): below B's K edge the
    # coefficients of the heavy elements change by some 3 % per eV.
    energy = velmarin.line_energy(z1, name)
    ec = xl.EdgeEnergy(z1, subshell)
    csc = 1 / math.sin(math.radians(takeoff))
    chi_u = (c1 * mu(z1, energy) + (1 - c1) * mu(z2, energy)) * csc
    chi_s = mu(z1, energy) * csc
    _, _, unknown = xpp({z1: c1, z2: 1 - c1}, z1, family, ec, e0)
    _, _, pure = xpp({z1: 1.0}, z1, family, ec, e0)
    return c1 * unknown(chi_u) / pure(chi_s)


def fluoresced(z1, subshell, z2, e0):
    """Whether a K or L line of Z2 that the beam excites lies above the measured edge of Z1
    (then Reed's correction enters, which the reference leaves out), or above a deeper edge of the
    same shell whose vacancies cascade into it."""
    edges = [xl.EdgeEnergy(z1, s) for s in range(subshell + 1) if s == subshell or s >= xl.L1_SHELL]
    return any(line >= min(edges) and edge < e0 for line, edge in lines_of(z2))


def heinrich_rows():
    path = SOURCE_DIR / "tests" / "fixtures" / "kratios" / "heinrich1995.csv"
    for text in path.read_text(encoding="utf-8-sig").splitlines():
        if not text[:1].isdigit():
            continue
        f = text.split(",")
        item, code, z1, z2 = (int(v) for v in f[:4])
        c1 = float(f[4])
        if 857 <= item <= 860 or not 0 < c1 <= 1:  # the rows the file marks as in error; item 861
            continue
        yield item, code, z1, z2, c1, float(f[5]) / 1000, float(f[7])


def test_reference_reproduces_published_values():
    # K240 glass at 20 keV (the NIST matrix-correction code's tests): phi(0), F and the Z factor
    # against the pure element, for O K, Zr L3 and Mg K.
    k240 = {8: 0.340023, 12: 0.030154, 14: 0.186986, 22: 0.059950, 30: 0.040168, 40: 0.074030, 56: 0.268689}
    for z, family, ec, phi0, area, zfactor in ((8, "K", 0.538, 1.63011, 0.0016734, 1.1759),
                                              (40, "L", 2.227, 1.60571, 0.0012887, 0.8502),
                                              (12, "K", 1.308, 1.620603, 0.001468275, 1.0890)):
        f, p, _ = xpp(k240, z, family, ec, 20.0)
        assert p == pytest.approx(phi0, abs=1e-4)
        assert f == pytest.approx(area, rel=1e-3)
        assert f / xpp({z: 1.0}, z, family, ec, 20.0)[0] == pytest.approx(zfactor, abs=1e-3)
    # Pure Cu K (edge 8.979 keV): phi(0) 1.5187 at 20 keV, 1.3899 at 15 keV.
    assert xpp({29: 1.0}, 29, "K", 8.979, 20.0)[1] == pytest.approx(1.5187, abs=1e-4)
    assert xpp({29: 1.0}, 29, "K", 8.979, 15.0)[1] == pytest.approx(1.3899, abs=1e-4)


def test_reference_absorption_factors_with_the_published_coefficients():
    # NIST's absorption factors of K240 glass at 20 keV and 40 degrees against the pure elements
    # (Zr L3 0.7463, Mg K 0.38915) were computed with Chantler's attenuation coefficients. With
    # Chantler's table (xraydb) in place of the library's the reference meets them within 0.3 %, so
    # the absorption part of the model is XPP's and the per cent or two by which the library's factors
    # differ from NIST's is the table's. (O K-alpha, 525 eV, is 2.6 % apart: the tables differ most there.)
    xraydb = pytest.importorskip("xraydb", reason="xraydb (python3-xraydb) is not installed")
    k240 = {8: 0.340023, 12: 0.030154, 14: 0.186986, 22: 0.059950, 30: 0.040168, 40: 0.074030, 56: 0.268689}
    csc = 1 / math.sin(math.radians(40))
    for z, family, ec, transitions, published in ((40, "L", 2.227, (xl.L3M5_LINE, xl.L3M4_LINE), 0.7463),
                                                  (12, "K", 1.308, (xl.KL3_LINE, xl.KL2_LINE), 0.38915)):
        rates = [(xl.RadRate(z, t), xl.LineEnergy(z, t)) for t in transitions]
        energy = sum(r * e for r, e in rates) / sum(r for r, _ in rates)

        def mu(k):
            return float(xraydb.mu_chantler(xl.AtomicNumberToSymbol(k), energy=1000 * energy))

        area_u, _, unknown = xpp(k240, z, family, ec, 20.0)
        area_s, _, pure = xpp({z: 1.0}, z, family, ec, 20.0)
        absorption = (unknown(sum(w * mu(k) for k, w in k240.items()) * csc) / area_u) / (pure(mu(z) * csc) / area_s)
        assert absorption == pytest.approx(published, rel=3e-3), z


def test_model_agrees_with_the_reference_on_heinrichs_binaries():
    # Where the two disagree one of them is wrong. The library weights the vacancies that
    # Coster-Kronig transfers bring into an L or M subshell by the depth distribution of their own,
    # deeper edge; the reference ionizes the line's subshell only, which moves an L or M k-ratio by
    # well under 1 %.
    mu = model_attenuation()
    offsets = {"K": [], "L": [], "M": []}
    for item, code, z1, z2, c1, e0, takeoff in heinrich_rows():
        name, family, subshell, _ = LINES[code]
        if fluoresced(z1, subshell, z2, e0):
            continue
        s1, s2 = xl.AtomicNumberToSymbol(z1), xl.AtomicNumberToSymbol(z2)
        # The reference has no fluorescence: the library's continuum fluorescence is left out too.
        model = velmarin.kratio({s1: c1, s2: 1 - c1}, f"{s1} {name}", e0, takeoff, continuum_fluorescence=False)
        reference = reference_k(code, z1, z2, c1, e0, takeoff, mu)
        offset = abs(math.log(model / reference))
        assert offset < (0.005 if family == "K" else 0.01), (item, model, reference)
        offsets[family].append(offset)
    for family, found in offsets.items():
        assert len(found) > 100, family
        assert statistics.median(found) < 1e-3, family

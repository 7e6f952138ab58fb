"""gen_henke.py: the photoabsorption of Henke, Gullikson and Davis (the tables of the Center for X-Ray
Optics, LBNL; At. Data Nucl. Data Tables 54 (1993) 181, with CXRO's later updates), 10 eV to 30 keV,
from the atomic scattering factors f2 that Debian's python3-periodictable ships (periodictable/xsf/
*.nff, public domain), written out as the C++ table analysis/data/henke_f2.inc.

The tables give f2 on a logarithmic mesh of about 500 energies per element, with two points 0.1 eV
below and above each sharp absorption edge. The photoabsorption cross section per atom is
sigma_a = 2 r0 lambda f2, so mu/rho = 2 r0 lambda f2 N_A / A.

This module is also what the Python tools (tools/heinrich_breakdown.py) and the tests use to compute
the same coefficients as the library, with the same rules:

- between tabulated energies, log-log interpolation (the tables are meant to be read that way);
- the tabulated sharp edges (two points 0.1 eV below and above the edge) split the table into
  segments, one per interval between edges. The model's edge energies are xraylib's, and Henke's sit
  a few eV elsewhere (O K 543.1 against 532.0 eV, Ti L3 453.8 against
  455.5, Cu L3 932.5 against 931.1): each sharp edge is moved onto the nearest of xraylib's edges of
  the element within 20 eV (each of xraylib's edges taken once, by the nearest), so that an energy on
  one side of xraylib's edge reads the segment of that side, extrapolated log-log from the segment's
  last two points where the two tables' edges differ. Gradual edges (measured thresholds spread over
  several eV, e.g. the 3d metals' M, gold's M, zirconium's M4,5) are read as tabulated;
- the total adds xraylib's coherent and incoherent scattering, and goes over to xraylib's CS_Total
  between 20 and 30 keV, where the tables end (attenuation()).

Run: /usr/bin/python3 tools/gen_henke.py [--out analysis/data/henke_f2.inc]
"""

import argparse
import bisect
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

R0_CM = 2.8179403262e-13     # classical electron radius (CODATA 2018)
HC_EV_CM = 1.23984198e-4     # h c, eV cm
AVOGADRO = 6.02214076e23
MAX_Z = 92
EDGE_TOLERANCE_EV = 20.0     # the largest offset between the two tables' edges is 17 eV (Po, At, Rn M)
XRAYLIB_SHELLS = range(0, 30)  # K .. P shells of xraylib's EdgeEnergy


def nff_dir():
    import periodictable
    return os.path.join(os.path.dirname(periodictable.__file__), "xsf")


def symbol(z):
    import xraylib
    return xraylib.AtomicNumberToSymbol(z)


def read_nff(z, directory=None):
    """The (energy eV, f2) rows of element Z as tabulated, text kept; a row whose energy does not
    exceed the next row's is dropped (silicon's K edge holds one such row from an update)."""
    path = os.path.join(directory or nff_dir(), symbol(z).lower() + ".nff")
    rows = []
    with open(path, encoding="ascii") as f:
        for text in f.read().splitlines()[1:]:
            v = text.split()
            if len(v) >= 3:
                rows.append((v[0], v[2]))
    kept = [r for i, r in enumerate(rows) if i + 1 == len(rows) or float(r[0]) < float(rows[i + 1][0])]
    return kept


def sharp_edges(energies, f2):
    """Indices i of the first point above each sharp edge: the tables mark one by two points 0.1 eV
    below and above it, so points i-1, i 0.15 to 0.25 eV apart with f2 rising by more than 5 %, above
    30 eV (below, the valence region's mesh is as fine), and not inside a run of measured fine
    structure (a gap beside the pair more than twice as wide)."""
    out = []
    for i in range(1, len(energies)):
        d = energies[i] - energies[i - 1]
        left = energies[i - 1] - energies[i - 2] if i >= 2 else math.inf
        right = energies[i + 1] - energies[i] if i + 1 < len(energies) else math.inf
        if energies[i] > 30.0 and 0.15 <= d <= 0.25 and f2[i] > 1.05 * f2[i - 1] and max(left, right) > 2 * d:
            out.append(i)
    return out


def align_edges(henke_edges, xraylib_edges, tolerance=EDGE_TOLERANCE_EV):
    """Each Henke edge energy moved onto the nearest xraylib edge within TOLERANCE eV (an xraylib edge
    claimed by two goes to the nearer); the others stay. Returns the boundaries, increasing (where a
    moved edge would pass a neighbour, both keep Henke's energies)."""
    claim = {}
    for k, h in enumerate(henke_edges):
        if not xraylib_edges:
            break
        x = min(xraylib_edges, key=lambda e: (abs(e - h), e))
        if abs(x - h) <= tolerance and (x not in claim or abs(x - h) < abs(x - henke_edges[claim[x]])):
            claim[x] = k
    bounds = list(henke_edges)
    for x, k in claim.items():
        bounds[k] = x
    for k in range(1, len(bounds)):
        if bounds[k] <= bounds[k - 1]:
            bounds[k - 1], bounds[k] = henke_edges[k - 1], henke_edges[k]
    return bounds


def xraylib_edges_ev(z):
    import xraylib
    out = []
    for shell in XRAYLIB_SHELLS:
        try:
            e = xraylib.EdgeEnergy(z, shell)
        except ValueError:
            continue
        if e > 0:
            out.append(1000.0 * e)
    return sorted(out)


class Element:
    """Henke's f2 of one element, read as the library reads it."""

    def __init__(self, z, rows, xraylib_edges):
        self.z = z
        self.e = [float(a) for a, _ in rows]
        self.f2 = [float(b) for _, b in rows]
        self.edges = sharp_edges(self.e, self.f2)
        henke = [0.5 * (self.e[i - 1] + self.e[i]) for i in self.edges]
        self.bounds = align_edges(henke, xraylib_edges)
        starts = [0] + self.edges
        ends = self.edges + [len(self.e)]
        self.segments = list(zip(starts, ends))

    def f2_at(self, energy_ev):
        k = bisect.bisect_right(self.bounds, energy_ev)
        lo, hi = self.segments[k]
        e, f = self.e[lo:hi], self.f2[lo:hi]
        if len(e) == 1:
            return f[0]
        i = bisect.bisect_right(e, energy_ev)
        i = min(max(i, 1), len(e) - 1)  # beyond the segment's ends: its end interval, extrapolated
        t = math.log(energy_ev / e[i - 1]) / math.log(e[i] / e[i - 1])
        return math.exp(math.log(f[i - 1]) + t * (math.log(f[i]) - math.log(f[i - 1])))


def photoabsorption(element, energy_ev, atomic_weight):
    """mu/rho (cm2/g) of photoabsorption from f2."""
    wavelength = HC_EV_CM / energy_ev
    return 2.0 * R0_CM * wavelength * element.f2_at(energy_ev) * AVOGADRO / atomic_weight


BLEND_EV = (20000.0, 30000.0)  # Henke's up to the first, xraylib's CS_Total from the second


def attenuation(z, energy_ev, atomic_weight=None, below_ev=None):
    """mu/rho (cm2/g) as the library takes it: Henke's photoabsorption plus xraylib's coherent and
    incoherent scattering, handed over to xraylib's CS_Total between 20 and 30 keV (ln mu linear in
    ln E). BELOW_EV, for comparisons only: Henke's below that energy and xraylib's CS_Total_Kissel
    (the library's coefficients before these tables) above, with no hand-over."""
    import xraylib
    kev = energy_ev / 1000.0
    if below_ev is not None:
        if energy_ev >= below_ev or z > MAX_Z:
            return xraylib.CS_Total_Kissel(z, kev)
        lo = hi = below_ev
        above = None
    else:
        lo, hi = BLEND_EV
        above = xraylib.CS_Total(z, kev)
        if energy_ev >= hi or z > MAX_Z:
            return above
    weight = atomic_weight if atomic_weight is not None else xraylib.AtomicWeight(z)
    henke = photoabsorption(element(z), energy_ev, weight) + xraylib.CS_Rayl(z, kev) + xraylib.CS_Compt(z, kev)
    if energy_ev <= lo:
        return henke
    t = math.log(energy_ev / lo) / math.log(hi / lo)
    return math.exp((1.0 - t) * math.log(henke) + t * math.log(above))


_cache = {}


def element(z):
    if z not in _cache:
        _cache[z] = Element(z, read_nff(z), xraylib_edges_ev(z))
    return _cache[z]


def write_table(out):
    lines = [
        "// Generated by tools/gen_henke.py; do not edit.",
        "// Atomic scattering factors f2 of Henke, Gullikson and Davis, At. Data Nucl. Data Tables 54 (1993) 181,",
        "// with the later updates of the Center for X-Ray Optics (Lawrence Berkeley National Laboratory), as",
        "// Debian's python3-periodictable ships them (periodictable/xsf/*.nff; public domain): the energies (eV)",
        "// and f2 as tabulated, Z 1 to 92, and per element the index of the first point above each sharp edge.",
        "// {energy eV, f2}",
        "constexpr HenkePoint kHenkePoints[] = {",
    ]
    ranges, edges = [], []
    count = 0
    for z in range(1, MAX_Z + 1):
        rows = read_nff(z)
        el = Element(z, rows, [])
        first_edge = len(edges)
        edges.extend(el.edges)
        ranges.append((z, count, len(rows), first_edge, len(el.edges)))
        lines.append(f"    // Z {z} ({symbol(z)})")
        for i in range(0, len(rows), 6):
            lines.append("    " + ", ".join(f"{{{a}, {b}}}" for a, b in rows[i:i + 6]) + ",")
        count += len(rows)
    lines.append("};")
    lines.append("// {Z, first point, points, first edge, edges}")
    lines.append("constexpr HenkeElement kHenkeElements[] = {")
    for r in ranges:
        lines.append("    {%d, %d, %d, %d, %d}," % r)
    lines.append("};")
    lines.append("// Per element, the index (within the element's points) of the first point above each sharp edge.")
    lines.append("constexpr int kHenkeEdges[] = {")
    for i in range(0, len(edges), 16):
        lines.append("    " + ", ".join(str(x) for x in edges[i:i + 16]) + ",")
    lines.append("};")
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=os.path.join(SOURCE, "analysis", "data", "henke_f2.inc"))
    args = parser.parse_args()
    write_table(args.out)


if __name__ == "__main__":
    main()

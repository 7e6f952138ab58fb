"""heinrich_breakdown.py: where the matrix correction's residual on Heinrich's table of measured
binary k-ratios (tests/fixtures/kratios/heinrich1995.csv) comes from.

For every row it takes the model's k-ratio (velmarin.kratio, the library's XPP with its
attenuation coefficients: Henke's photoabsorption and xraylib's scattering, tools/gen_henke.py)
over the measured one and breaks the spread of these
ratios down: per source, line, absorber, pair and absorption factor (each group's share of the
sum of squared deviations from the mean), then asks how much of it the attenuation coefficients
alone can carry:

- other tables: the row's ratio times the change of the absorption factor F(chi)/F of unknown
  over standard when both elements' coefficients at the line come from xraylib's CS_Total_Kissel or
  CS_Total, from Chantler's or Elam's tables (xraydb), or from Henke's below a given energy only; the absorption factors are those of the independent XPP
  of tests/python/test_xpp_reference.py, so only the coefficients change;
- a perfect coefficient: for each pair (line, absorber) the one factor on the absorber's
  coefficient that best meets that pair's rows (least squares in log k). This is a diagnostic, not
  a model: it shows the spread no choice of coefficients could remove (series of one pair that
  disagree, rows in error), and it is fitted to these rows, so it must never enter the library.

Rows left out as in the test: items 857-860 (the file's header marks them as in error) and 861
(a mass fraction of 5.65). The data issues found are listed at the end.

Run after a build with the Python package:
    /usr/bin/python3 tools/heinrich_breakdown.py [--build build/default]
"""

import argparse
import collections
import importlib.util
import math
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The library's attenuation coefficients (tools/gen_henke.py's attenuation(): Henke's photoabsorption
# with xraylib's scattering below 20 keV, xraylib's CS_Total above 30 keV).
MODEL = "Henke"
SOURCE = os.path.dirname(HERE)


# Rows that cannot be right as given (found below, in "Data issues"): a beam of "2 kV" inside a series
# of 15 and 25 kV, and one triple of k-ratios given for two different metals.
ERRONEOUS = {98, 99, 100, 119, 120, 121, 328}
SHELLS = ["K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5", "N1", "N2", "N3", "N4", "N5", "N6", "N7",
          "O1", "O2", "O3", "O4", "O5"]
# The final level of each of the table's lines (xraylib's shell numbers): Ka L3, Kb M3, La1 M5, Lb1 M4,
# Ma1 N7, Mb N6.
FINAL_LEVEL = {1: 3, 2: 6, 3: 8, 4: 7, 8: 15, 9: 14}


def level_width(xl, z, shell):
    """xraylib's width of an atomic level (Campbell and Papp 2001), keV; 0 where it has none."""
    try:
        return xl.AtomicLevelWidth(z, shell)
    except ValueError:
        return 0.0


def pap_absorption(ref, xl, composition, z, family, ec, e0):
    """Pouchou and Pichoir's full PAP depth distribution (two parabolas) with XPP's own area F and
    surface value phi0, as the physics notes give it (the range R0 taken from E0 down to the edge):
    returns chi -> F(chi)/F. Only the shape of phi(rho z) differs from XPP's."""
    from scipy.integrate import quad
    total = sum(composition.values())
    c = {k: v / total for k, v in composition.items()}
    m = sum(w * k / xl.AtomicWeight(k) for k, w in c.items())
    j = math.exp(sum(w * k / xl.AtomicWeight(k) * math.log(ref.mean_ionization_kev(k)) for k, w in c.items()) / m)
    zbar = sum(w * k for k, w in c.items())
    zn = math.exp(sum(w * math.log(k) for k, w in c.items()))
    u0 = e0 / ec
    area, phi0, _ = ref.xpp(composition, z, family, ec, e0)
    d = (6.6e-6, 1.12e-5 * (1.35 - 0.45 * j * j), 2.2e-6 / j)
    p = (0.78, 0.1, -0.5 + 0.25 * j)
    r0 = sum(j ** (1 - pk) * dk * (e0 ** (1 + pk) - ec ** (1 + pk)) / (1 + pk) for dk, pk in zip(d, p)) / m
    q0 = 1 - 0.535 * math.exp(-(21 / zn) ** 1.2) - 2.5e-4 * (zn / 20) ** 3.5
    rx = (q0 + (1 - q0) * math.exp((1 - u0) * zbar / 40)) * (1 + u0 ** (-zbar ** 0.45)) * r0
    rm = (0.11 + 0.41 * math.exp(-(zbar / 12.75) ** 0.75)) * (1 - math.exp(-(u0 - 1) ** 0.35 / 1.19)) * \
        (1 - math.exp(-(u0 - 0.5) * zbar ** 0.4 / 4)) * rx
    disc = (rx * phi0 - 3 * area) * (3 * area * (rm - rx) + rx * (3 * rm + rx) * phi0) / (rx - rm)
    if disc > 0:
        rc = (3 * area - rx * phi0 - math.sqrt(disc)) / (2 * phi0)
    else:
        rm = rx * (area - phi0 * rx / 3) / (area + phi0 * rx)
        rc = 3 * rm * (area + phi0 * rx) / (2 * phi0 * rx)
    a1 = phi0 / (rm * (rc + rx) - rx * rc)
    a2 = a1 * (rc - rm) / (rc - rx)
    b1 = phi0 - a1 * rm * rm

    def emitted(chi):
        near = quad(lambda x: (a1 * (x - rm) ** 2 + b1) * math.exp(-chi * x), 0, rc, epsabs=0, epsrel=1e-10)[0]
        deep = quad(lambda x: a2 * (x - rx) ** 2 * math.exp(-chi * x), rc, rx, epsabs=0, epsrel=1e-10)[0]
        return (near + deep) / area
    return emitted


def load_modules(build):
    sys.path.insert(0, os.path.join(build, "python"))
    sys.path.insert(0, os.path.join(SOURCE, "tests", "python"))
    import velmarin  # noqa: E402  (the build's package)
    found = importlib.util.spec_from_file_location(
        "xpp_reference", os.path.join(SOURCE, "tests", "python", "test_xpp_reference.py"))
    ref = importlib.util.module_from_spec(found)
    found.loader.exec_module(ref)
    return velmarin, ref


def read_rows():
    path = os.path.join(SOURCE, "tests", "fixtures", "kratios", "heinrich1995.csv")
    with open(path, encoding="utf-8-sig") as f:
        for text in f.read().splitlines():
            if not text[:1].isdigit():
                continue
            v = text.split(",")
            item, code, z1, z2 = (int(x) for x in v[:4])
            c1 = float(v[4])
            if 857 <= item <= 860 or not 0 < c1 <= 1:
                continue
            yield dict(item=item, code=code, z1=z1, z2=z2, c1=c1, e0=float(v[5]) / 1000,
                       toa=float(v[7]), kexp=float(v[8]), src=int(v[9]))


def summary(values):
    m = statistics.fmean(values)
    sd = statistics.stdev(values) if len(values) > 1 else 0.0
    med = statistics.median(values)
    mad = 1.4826 * statistics.median([abs(x - med) for x in values])
    return m, sd, med, mad


def line_summary(label, values):
    m, sd, med, mad = summary(values)
    return f"  {label:24s} rows {len(values):4d}  mean {m:.4f}  spread {100 * sd:5.2f} %  median {med:.4f}  robust {100 * mad:4.2f} %"


def families(rows, key, title):
    print(title)
    for fam in "KLM":
        print(line_summary(f"{fam} lines", [r[key] for r in rows if r["family"] == fam]))
    print(line_summary("all", [r[key] for r in rows]))
    print(line_summary("all but B K-alpha", [r[key] for r in rows if r["z1"] != 5]))


def shares(rows, key, group, title, top):
    values = [r[key] for r in rows]
    mean = statistics.fmean(values)
    total = sum((x - mean) ** 2 for x in values)
    groups = collections.defaultdict(list)
    for r in rows:
        groups[group(r)].append(r[key])
    ranked = sorted(groups.items(), key=lambda kv: -sum((x - mean) ** 2 for x in kv[1]))
    print(f"{title} (share of the sum of squared deviations from the mean {mean:.4f})")
    for name, v in ranked[:top]:
        share = sum((x - mean) ** 2 for x in v) / total
        m, sd, med, _ = summary(v)
        print(f"  {str(name):24s} rows {len(v):4d}  share {100 * share:5.1f} %  mean {m:.4f}  spread {100 * sd:5.2f} %  median {med:.4f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "default"))
    parser.add_argument("--top", type=int, default=12)
    parser.add_argument("--henke-below", type=float, nargs="*", default=[1.0, 2.0, 5.0],
                        help="also Henke's coefficients below these energies (keV) only, Kissel's above")
    parser.add_argument("--no-continuum-fluorescence", action="store_true",
                        help="the model without the fluorescence the continuum excites")
    args = parser.parse_args()
    velmarin, ref = load_modules(args.build)
    xl = ref.xl
    import xraydb
    from scipy.optimize import minimize_scalar

    sys.path.insert(0, HERE)
    import gen_henke
    tables = {
        "CS_Total_Kissel": lambda z, e: xl.CS_Total_Kissel(z, e),
        "CS_Total": lambda z, e: xl.CS_Total(z, e),
        "Chantler": lambda z, e: xraydb.mu_chantler(xl.AtomicNumberToSymbol(z), e * 1000),
        "Elam": lambda z, e: xraydb.mu_elam(xl.AtomicNumberToSymbol(z), e * 1000),
        "Henke": lambda z, e: gen_henke.attenuation(z, e * 1000),
    }
    for below in args.henke_below:
        tables[f"Henke below {below:g} keV"] = lambda z, e, b=below: gen_henke.attenuation(z, e * 1000, below_ev=1000 * b)

    def absorption(r, mu1, mu2):
        """F(chi)/F of the unknown over that of the pure standard (the reference XPP)."""
        _, family, subshell, _ = ref.LINES[r["code"]]
        ec = xl.EdgeEnergy(r["z1"], subshell)
        csc = 1 / math.sin(math.radians(r["toa"]))
        area_u, _, em_u = ref.xpp({r["z1"]: r["c1"], r["z2"]: 1 - r["c1"]}, r["z1"], family, ec, r["e0"])
        area_s, _, em_s = ref.xpp({r["z1"]: 1.0}, r["z1"], family, ec, r["e0"])
        return (em_u((r["c1"] * mu1 + (1 - r["c1"]) * mu2) * csc) / area_u) / (em_s(mu1 * csc) / area_s)

    rows = list(read_rows())
    for r in rows:
        name, family, _, transitions = ref.LINES[r["code"]]
        s1, s2 = xl.AtomicNumberToSymbol(r["z1"]), xl.AtomicNumberToSymbol(r["z2"])
        r.update(name=name, family=family, s1=s1, s2=s2, line=f"{s1} {name}", pair=f"{s1} {name} in {s2}")
        options = {"continuum_fluorescence": False} if args.no_continuum_fluorescence else {}
        r["model"] = velmarin.kratio({s1: r["c1"], s2: 1 - r["c1"]}, r["line"], r["e0"], r["toa"], **options) / r["kexp"]
        rates = [(xl.RadRate(r["z1"], t), xl.LineEnergy(r["z1"], t)) for t in transitions]
        energy = sum(w * e for w, e in rates) / sum(w for w, _ in rates)
        r["energy"] = energy
        r["mu"] = {t: (f(r["z1"], energy), f(r["z2"], energy)) for t, f in tables.items()}
        r["a0"] = absorption(r, *r["mu"][MODEL])
        for t in tables:
            r[t] = r["model"] * absorption(r, *r["mu"][t]) / r["a0"]

    families(rows, "model", f"The model (coefficients: {MODEL}): computed / measured k")
    print()
    for title, group in (("per source", lambda r: r["src"]), ("per line", lambda r: r["line"]),
                         ("per absorber", lambda r: r["s2"]), ("per pair", lambda r: r["pair"])):
        shares(rows, "model", group, title, args.top)
        print()

    def by_absorption(r):
        a = r["a0"]
        for edge in (0.2, 0.4, 0.6, 0.8):
            if a < edge:
                return f"A < {edge}"
        return "A >= 0.8"
    shares(rows, "model", by_absorption, "per absorption factor A of the unknown over the standard", 5)
    print()

    for t in [t for t in tables if t != MODEL]:
        families(rows, t, f"The same with both coefficients from {t}")
        print()
    for r in rows:
        _, family, subshell, _ = ref.LINES[r["code"]]
        ec = xl.EdgeEnergy(r["z1"], subshell)
        csc = 1 / math.sin(math.radians(r["toa"]))
        mu1, mu2 = r["mu"][MODEL]
        unknown = pap_absorption(ref, xl, {r["z1"]: r["c1"], r["z2"]: 1 - r["c1"]}, r["z1"], family, ec, r["e0"])
        pure = pap_absorption(ref, xl, {r["z1"]: 1.0}, r["z1"], family, ec, r["e0"])
        r["PAP"] = r["model"] * unknown((r["c1"] * mu1 + (1 - r["c1"]) * mu2) * csc) / pure(mu1 * csc) / r["a0"]
    families(rows, "PAP", "The same with PAP's two-parabola phi(rho z) in place of XPP's (same F and phi0)")
    print()
    print("By line energy: mean, spread with each table")
    for lo, hi in ((0, 0.5), (0.5, 1.2), (1.2, 2), (2, 3), (3, 5), (5, 20)):
        band = [r for r in rows if lo <= r["energy"] < hi]
        if band:
            cells = "  ".join(f"{t} {statistics.fmean(r[t] for r in band):.4f}, {100 * statistics.stdev([r[t] for r in band]):5.2f} %"
                              for t in ("Henke", "CS_Total_Kissel", "CS_Total", "Chantler"))
            print(f"  {lo:g}-{hi:g} keV, rows {len(band):4d}: {cells}")
    print()

    print("Taking groups out in turn (share of the whole table's squared deviations; what is left):")
    mean = statistics.fmean(r["model"] for r in rows)
    total = sum((r["model"] - mean) ** 2 for r in rows)
    left = list(rows)
    for title, chosen in (("B Ka in U and Nd", lambda r: r["z1"] == 5 and r["z2"] in (60, 92)),
                          ("item 328", lambda r: r["item"] == 328),
                          ("items 98-100, 119-121", lambda r: r["item"] in (98, 99, 100, 119, 120, 121)),
                          ("the other B Ka", lambda r: r["z1"] == 5),
                          ("Al Ka", lambda r: r["z1"] == 13),
                          ("Si Ka", lambda r: r["z1"] == 14),
                          ("Fe Ka in Cr", lambda r: r["pair"] == "Fe Ka in Cr"),
                          ("Nb La1 in U", lambda r: r["pair"] == "Nb La1 in U")):
        out = [r for r in left if chosen(r)]
        left = [r for r in left if not chosen(r)]
        share = sum((r["model"] - mean) ** 2 for r in out) / total
        m, sd, _, _ = summary([r["model"] for r in left])
        fam = ", ".join(f"{f} {100 * statistics.stdev([r['model'] for r in left if r['family'] == f]):.2f} %" for f in "KLM")
        print(f"  {title:24s} rows {len(out):4d}  share {100 * share:5.1f} %  left: rows {len(left)}, mean {m:.4f}, "
              f"spread {100 * sd:.2f} % ({fam})")
    print()

    print("Lines within 50 eV of an edge, and the coefficient with the edge broadened (an arctangent step")
    print("of the line's and the core hole's widths, xraylib's level widths):")
    edges = collections.defaultdict(list)
    for r in rows:
        for z in (r["z1"], r["z2"]):
            for shell in range(21):
                try:
                    ec = xl.EdgeEnergy(z, shell)
                except ValueError:
                    continue
                if ec > 0 and abs(r["energy"] - ec) <= 0.05:
                    edges[(r["line"], z, shell, r["code"])].append(r["model"])
    for (line, z, shell, code), ratios in sorted(edges.items()):
        ec = xl.EdgeEnergy(z, shell)
        member = next(r for r in rows if r["line"] == line)
        e = member["energy"]
        text = f"  {line:8s} {1000 * (e - ec):+6.1f} eV from {xl.AtomicNumberToSymbol(z)} {SHELLS[shell]:3s} " \
               f"rows {len(ratios):3d}  mean computed/measured {statistics.fmean(ratios):.3f}"
        if shell < 9:
            width = level_width(xl, member["z1"], ref.LINES[code][2]) + level_width(xl, z, shell)
            final = FINAL_LEVEL.get(code)
            width += level_width(xl, member["z1"], final) if final is not None else 0.0
            jump = tables[MODEL](z, ec + 5e-5) - tables[MODEL](z, ec - 5e-5)
            mu = tables[MODEL](z, e)
            if width > 0:
                step = 0.5 + math.atan(2 * (e - ec) / width) / math.pi - (1.0 if e > ec else 0.0)
                text += f"  width {1000 * width:.2f} eV: coefficient {mu:.0f} -> {mu + jump * step:.0f} cm2/g"
        print(text)
    print()

    pairs = collections.defaultdict(list)
    for r in rows:
        pairs[r["pair"]].append(r)
    factors = {}
    for name, members in pairs.items():
        def cost(f, members=members):
            return sum(math.log(m["model"] * absorption(m, m["mu"][MODEL][0],
                                                        m["mu"][MODEL][1] * f) / m["a0"]) ** 2
                       for m in members)
        factors[name] = minimize_scalar(cost, bounds=(0.2, 5.0), method="bounded").x
        for m in members:
            k1, k2 = m["mu"][MODEL]
            m["perfect"] = m["model"] * absorption(m, k1, k2 * factors[name]) / m["a0"]
    families(rows, "perfect", f"With a perfect coefficient of each absorber (one factor per pair, {len(pairs)} pairs)")
    print()

    # The same with each line's own coefficient (in the unknown and the standard) free as well.
    import numpy as np
    from scipy.optimize import least_squares
    profiles = []
    for r in rows:
        _, family, subshell, _ = ref.LINES[r["code"]]
        ec = xl.EdgeEnergy(r["z1"], subshell)
        area_u, _, em_u = ref.xpp({r["z1"]: r["c1"], r["z2"]: 1 - r["c1"]}, r["z1"], family, ec, r["e0"])
        area_s, _, em_s = ref.xpp({r["z1"]: 1.0}, r["z1"], family, ec, r["e0"])
        profiles.append((r, em_u, area_u, em_s, area_s, 1 / math.sin(math.radians(r["toa"]))))
    own = {name: i for i, name in enumerate(sorted({r["line"] for r in rows}))}
    other = {name: len(own) + i for i, name in enumerate(sorted(pairs))}

    def residuals(x, keep):
        out = []
        for r, em_u, area_u, em_s, area_s, csc in profiles:
            if keep(r):
                mu1, mu2 = r["mu"][MODEL]
                mu1 *= math.exp(x[own[r["line"]]])
                mu2 *= math.exp(x[other[r["pair"]]])
                a = (em_u((r["c1"] * mu1 + (1 - r["c1"]) * mu2) * csc) / area_u) / (em_s(mu1 * csc) / area_s)
                out.append(math.log(r["model"] * a / r["a0"]))
        return np.array(out)
    for title, keep in (("all rows", lambda r: True), ("without the 7 rows in error", lambda r: r["item"] not in ERRONEOUS)):
        fit = least_squares(lambda x: residuals(x, keep), np.zeros(len(own) + len(other)),
                            bounds=(math.log(0.2), math.log(5.0)), max_nfev=60)
        left = np.exp(residuals(fit.x, keep))
        kept = [r for r in rows if keep(r)]
        spreads = ", ".join(f"{f} {100 * statistics.stdev([v for v, r in zip(left, kept) if r['family'] == f]):.2f} %" for f in "KLM")
        print(f"Each line's own coefficient free too ({len(own) + len(other)} factors), {title}: mean "
              f"{statistics.fmean(left):.4f}, spread {100 * statistics.stdev(left):.2f} % ({spreads})")
    print()
    shares(rows, "perfect", lambda r: r["pair"], "what the perfect coefficients leave, per pair", args.top)
    print()
    print("Pairs whose fitted factor is far from 1 with the line strongly absorbed (A < 0.8 on some row):")
    for name in sorted(factors, key=lambda n: -abs(math.log(factors[n]))):
        members = pairs[name]
        if min(m["a0"] for m in members) < 0.8 and abs(math.log(factors[name])) > math.log(1.1):
            k = members[0]["mu"][MODEL][1]
            others = ", ".join(f"{t} {members[0]['mu'][t][1]:.0f}" for t in ("CS_Total_Kissel", "CS_Total", "Chantler"))
            print(f"  {name:20s} rows {len(members):3d}  factor {factors[name]:.2f} on {k:.0f} cm2/g ({others})")
    print()

    print("Data issues:")
    flagged = set()
    seen = collections.defaultdict(list)
    for r in rows:
        seen[(r["z1"], r["code"], r["c1"], r["e0"], r["kexp"])].append(r)
    for members in seen.values():
        if len({m["z2"] for m in members}) > 1:
            flagged.update(m["item"] for m in members)
            print("  the same composition, beam and k for different absorbers: " +
                  ", ".join(f"item {m['item']} ({m['pair']}, ratio {m['model']:.3f})" for m in members))
    series = collections.defaultdict(list)
    for r in rows:
        series[(r["pair"], r["c1"], r["toa"], r["src"])].append(r)
    for members in series.values():
        members.sort(key=lambda m: m["item"])
        for before, m, after in zip(members, members[1:], members[2:]):
            lo, hi = sorted((before["kexp"], after["kexp"]))
            if before["e0"] < after["e0"] and not before["e0"] < m["e0"] < after["e0"] and lo < m["kexp"] < hi:
                flagged.add(m["item"])
                print(f"  item {m['item']} ({m['pair']}): beam {m['e0']:g} kV between {before['e0']:g} and "
                      f"{after['e0']:g} kV in its series, its k between theirs (ratio {m['model']:.3f})")
    rest = [r for r in rows if r["item"] not in flagged]
    print()
    families(rest, "model", f"The model without those {len(flagged)} rows")
    print()
    families(rest, "perfect", "Perfect coefficients without them")


if __name__ == "__main__":
    main()

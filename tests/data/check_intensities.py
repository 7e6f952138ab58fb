#!/usr/bin/python3
"""check_intensities.py: the relative intensities of data/lines.csv against the
physics of electron excitation (data/README.md, "Relative intensities").

Needs xraylib (Debian's python3-xraylib) and tools/electron_excitation.py.
An intensity I stands for 1000 x / reference rounded, at least 1, so each
ratio is checked within the bounds that rounding allows.
Usage: check_intensities.py [DATA_DIR]
"""

import csv
import os
import sys

import xraylib as xl

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import electron_excitation as ee  # noqa: E402

DATA = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "data")
FAILURES = []
GADOLINIUM = 64
LIGHT_LANTHANIDES = range(57, 64)

# Pairs of lines of one initial subshell, neither ever merged with another
# line: (line, transition, other line, transition).
SAME_SUBSHELL = [
    ("Ka2", "KL2", "Ka1", "KL3"), ("Kb2", "KN3", "Ka1", "KL3"),
    ("Lb2", "L3N5", "Ll", "L3M1"), ("Lb6", "L3N1", "Ll", "L3M1"),
    ("Ln", "L2M1", "Lb1", "L2M4"), ("Lg1", "L2N4", "Lb1", "L2M4"),
    ("Lb4", "L1M2", "Lb3", "L1M3"),
    ("Mz1", "M5N3", "M5-O3", "M5O3"), ("Mz2", "M4N2", "Mb", "M4N6"), ("M4-N3", "M4N3", "Mb", "M4N6"),
    ("M3-N1", "M3N1", "Mg", "M3N5"), ("M3-N4", "M3N4", "Mg", "M3N5"), ("M2-N1", "M2N1", "M2-N4", "M2N4"),
]


def line_subshells(data):
    """name -> initial subshell, from data/line_subshells.csv (the one table of them)."""
    with open(os.path.join(data, "line_subshells.csv"), newline="") as f:
        return {r["name"]: r["subshell"] for r in csv.DictReader(l for l in f if not l.startswith("#"))}


# Initial subshell of the L lines, for the beam energy of the L family.
L_SUBSHELL = {n: s for n, s in line_subshells(DATA).items() if s in ("L1", "L2", "L3")}
# Expected L2/L3 vacancy ratio per element group: 2j+1 gives 0.5 for direct
# ionization; L2 -> L3 Coster-Kronig transitions and, for heavy elements, the
# lower overvoltage of L2 at twice the L1 edge bring it down.  The steps at
# niobium and tin follow xraylib's L1 -> L2 Coster-Kronig yield f12 (0.26 at
# Zr, 0.10 from Nb to In, 0.17 at Sn).
L2_L3_RANGES = [(21, 40, 0.44, 0.50), (41, 49, 0.38, 0.40), (50, 68, 0.37, 0.44),
                (69, 80, 0.30, 0.38), (81, 98, 0.23, 0.31)]


def check(ok, what):
    if not ok:
        FAILURES.append(what)


def value(f, *args):
    try:
        return f(*args)
    except ValueError:
        return 0.0


def rate(z, trans):
    return value(xl.RadRate, z, getattr(xl, trans + "_LINE"))


def has_energy(z, trans):
    return value(xl.LineEnergy, z, getattr(xl, trans + "_LINE")) > 0


def bounds(i):
    """Range of 1000 x / reference that rounds to the intensity i."""
    return (0.0 if i == 1 else i - 0.5), i + 0.5


def ratio_within(ia, ib, want, slack=0.0):
    lo_a, hi_a = bounds(ia)
    lo_b, hi_b = bounds(ib)
    return lo_a / hi_b * (1 - slack) <= want and (lo_b == 0 or want <= hi_a / lo_b * (1 + slack))


def load():
    with open(os.path.join(DATA, "lines.csv"), newline="") as f:
        rows = list(csv.DictReader(l for l in f if not l.startswith("#")))
    with open(os.path.join(DATA, "fixed_values.csv"), newline="") as f:
        fixed = {r["what"] for r in csv.DictReader(l for l in f if not l.startswith("#"))}
    lines = {}
    for r in rows:
        z, name = int(r["z"]), r["name"]
        if "intensity.%s.%s" % (r["symbol"], name) not in fixed:
            lines.setdefault(z, {})[name] = int(r["intensity"])
        lines.setdefault(z, {})
    return rows, lines


def check_cross_sections():
    # The check figures of the coefficient tables' README (copper K shell).
    for e_kev, want in ((10, 9.30e-23), (20, 3.93e-22), (30, 4.26e-22)):
        got = ee.ionization_cross_section(29, "K", e_kev * 1000.0)
        check(abs(got - want) <= 0.005 * want, "Cu K cross section at %d keV is %.3g cm2" % (e_kev, want))
    check(ee.ionization_cross_section(29, "K", 8950.0) == 0.0, "no ionization below the K edge")


def check_same_subshell(lines):
    """Within one subshell, intensities stand as xraylib's radiative rates."""
    checked = 0
    for z, recs in lines.items():
        for a, ta, b, tb in SAME_SUBSHELL:
            if a not in recs or b not in recs:
                continue
            donor = GADOLINIUM if z in LIGHT_LANTHANIDES and ta[:2] in ("M4", "M5") else z
            if not (has_energy(z, ta) and has_energy(z, tb)) and donor == z:
                continue
            ra, rb = rate(donor, ta), rate(donor, tb)
            if ra <= 0 or rb <= 0:
                continue
            checked += 1
            check(ratio_within(recs[a], recs[b], ra / rb),
                  "Z=%d %s/%s = %d/%d, xraylib rates give %.4f" % (z, a, b, recs[a], recs[b], ra / rb))
    check(checked > 500, "same-subshell pairs checked: %d" % checked)


def beam_ev(z, recs):
    top = max([value(xl.EdgeEnergy, z, getattr(xl, L_SUBSHELL[n] + "_SHELL"))
               for n in recs if n in L_SUBSHELL] or [0.0])
    return max(20000.0, 2000.0 * top)


def check_l2_l3(lines):
    """L-beta1/L-alpha1 and L-gamma1/L-alpha1 stand as the model's L2/L3 vacancies."""
    checked = 0
    for z, recs in sorted(lines.items()):
        if "La1" not in recs or not rate(z, "L3M5") or not has_energy(z, "L3M5"):
            continue
        r3 = rate(z, "L3M5")
        e_a1, e_a2 = value(xl.LineEnergy, z, xl.L3M5_LINE), value(xl.LineEnergy, z, xl.L3M4_LINE)
        if "La2" not in recs and e_a2 and abs(e_a1 - e_a2) * 1000.0 < 14:
            r3 += rate(z, "L3M4")     # La1 carries the unresolved La2
        w2, w3 = value(xl.FluorYield, z, xl.L2_SHELL), value(xl.FluorYield, z, xl.L3_SHELL)
        vac = ee.vacancies(z, beam_ev(z, recs))
        model = vac["L2"] / vac["L3"]
        group = [(lo, hi) for a, b, lo, hi in L2_L3_RANGES if a <= z <= b]
        for name, trans in (("Lb1", "L2M4"), ("Lg1", "L2N4")):
            r2 = rate(z, trans)
            if name not in recs or not r2 or not has_energy(z, trans):
                continue
            checked += 1
            per_vacancy = (w2 * r2) / (w3 * r3)
            check(ratio_within(recs[name], recs["La1"], model * per_vacancy),
                  "Z=%d %s/La1 = %d/%d; model L2/L3 vacancies %.3f give %.4f" %
                  (z, name, recs[name], recs["La1"], model, model * per_vacancy))
            lo, hi = group[0]
            check(lo <= model <= hi, "Z=%d L2/L3 vacancies %.3f within %.2f..%.2f" % (z, model, lo, hi))
    check(checked > 100, "L2/L3 pairs checked: %d" % checked)


def check_named_ratios(rows):
    every = {}
    for r in rows:
        every.setdefault(int(r["z"]), {})[r["name"]] = int(r["intensity"])
    for z in LIGHT_LANTHANIDES:
        recs = every[z]
        ma = recs.get("Ma", recs.get("Ma1"))
        m_lines = [i for n, i in recs.items() if n[0] == "M"]
        check(ma == 1000 and max(m_lines) == 1000 and sorted(m_lines).count(1000) == 1,
              "Z=%d M-alpha 1000 and the strongest M line" % z)
        check("Mb" in recs and 300 <= recs["Mb"] < 1000, "Z=%d has M-beta, weaker than M-alpha" % z)
    for z in (10, 11, 12):
        check(every[z]["Kb"] < 0.03 * every[z]["Ka"], "Z=%d K-beta/K-alpha below 0.03" % z)
    for z in (78, 79):
        check(every[z]["M2-N4"] < 0.03 * every[z]["Ma1"], "Z=%d M2-N4 below 3 %% of M-alpha" % z)


def main():
    rows, lines = load()
    check_cross_sections()
    check_same_subshell(lines)
    check_l2_l3(lines)
    check_named_ratios(rows)
    for f in FAILURES:
        print("FAIL", f)
    print("check_intensities: %d failed checks" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

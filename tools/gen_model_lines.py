#!/usr/bin/python3
"""Writes analysis/data/model_lines.csv: the lines xraylib has and the line
catalogue (data/lines.csv) lacks, where they carry a share of their family
that identification must model (M-zeta of the heavy elements among them).

A line of an element's family (K, L or M, by its initial subshell) is taken
when no catalogue line of the element stands for its transition, xraylib
gives it an energy and a radiative rate, and its emission (vacancies of its
subshell from a 20 kV beam, or twice the family's top edge, x fluorescence
yield x radiative rate, as tools/gen_tables.py ranks lines) is at least
MIN_SHARE of the strongest line of its family, catalogue or not. Each row
gives its intensity on the catalogue's scale for the element's family (the
catalogue line of the largest such emission as the reference), which builds
without the physical model use; with the model, its ratios come from the
line's transitions as the catalogue's do. A line the catalogue merged into a
stronger neighbour within MERGE_EV (K-beta3 into K-beta1, L-alpha2 into
L-alpha1, M-alpha2 into M-alpha1) names it in merged_into: that line's
catalogue intensity already carries it, the transitions the model reads for
that line do not.

Where xraylib gives an M5 subshell radiative rates but no fluorescence yield
(cadmium to lanthanum), the M4 yield stands for it: the 3d3/2 and 3d5/2
vacancies decay by the same Auger channels, and the M4-M5 Coster-Kronig
transition is closed there (analysis/src/physics/atomic.cpp does the same).

usage: tools/gen_model_lines.py [OUTPUT]   (default analysis/data/model_lines.csv)
"""
import csv
import os
import sys

import xraylib as xl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import electron_excitation as ee  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIN_SHARE = 0.1       # of the family's strongest line: a strong line, as identification counts them
MIN_EV = 60           # softer lines are absorbed in any detector window (as the catalogue)
# Lines the catalogue lists as one with a stronger neighbour (its intensity
# carries theirs), as tools/gen_tables.py merges them: within MERGE_EV.
MERGES = {"Kb3": "Kb1", "La2": "La1", "Lb4": "Lb3", "Lg2": "Lg3", "Ma2": "Ma1"}
MERGE_EV = 14
BEAM_EV = 20000.0
LAST_Z = 95           # the catalogue's selectable elements
SUBSHELLS = ee.SUBSHELLS  # K, L1 .. M5
FAMILY = {"K": 0, "L1": 1, "L2": 1, "L3": 1, "M1": 2, "M2": 2, "M3": 2, "M4": 2, "M5": 2}
OUTER_COUNT = {"K": 0, "L": 3, "M": 5, "N": 7, "O": 7, "P": 5, "Q": 3}


def levels(text):
    """'M4,5' -> ['M4', 'M5']; 'N' -> N1..N7; 'K' -> ['K']."""
    shell, digits = text[0], text[1:].replace(",", "")
    if not digits:
        n = OUTER_COUNT[shell]
        return [shell] if n == 0 else ["%s%d" % (shell, i) for i in range(1, n + 1)]
    return [shell + d for d in digits]


def pairs(transition):
    """'M4,5-N2,3' -> {'M4N2', 'M4N3', 'M5N2', 'M5N3'}."""
    first, final = transition.split("-")
    joined = final.replace(",", "")
    out = set()
    for a in levels(first):
        out.add(a + joined)  # xraylib rates some pairs as one: L3O45
        for b in levels(final):
            out.add(a + b)
    return out


def read_rows(path):
    with open(path) as f:
        return [r for r in csv.DictReader(line for line in f if not line.startswith("#"))]


def macro(name):
    return getattr(xl, name + "_LINE", None)


def rate(z, name):
    m = macro(name)
    try:
        return max(0.0, xl.RadRate(z, m)) if m is not None else 0.0
    except ValueError:
        return 0.0


def energy(z, name):
    try:
        return xl.LineEnergy(z, macro(name)) * 1000.0
    except ValueError:
        return 0.0


def yield_of(z, subshell):
    w = ee.fluorescence_yield(z, subshell)
    if w <= 0.0 and subshell == "M5":
        w = ee.fluorescence_yield(z, "M4")
    return w


def edge(z, subshell):
    try:
        return xl.EdgeEnergy(z, SUBSHELLS.index(subshell)) * 1000.0
    except ValueError:
        return 0.0


def main(argv):
    out_path = argv[1] if len(argv) > 1 else os.path.join(ROOT, "analysis", "data", "model_lines.csv")
    transitions = {r["name"]: r["transition"] for r in read_rows(os.path.join(ROOT, "data", "line_subshells.csv"))}
    # A name of the naming table for a transition it stands for alone: Mz1 for M5-N3.
    named = {}
    for name, t in transitions.items():
        p = pairs(t)
        if len(p) == 1 or (len(p) == 2 and "-" in t and "," not in t):
            named.setdefault(t.replace("-", ""), name)
    codes = {r["name"]: int(r["code"]) for r in read_rows(os.path.join(ROOT, "data", "line_names.csv"))}
    catalogue = {}
    for r in read_rows(os.path.join(ROOT, "data", "lines.csv")):
        catalogue.setdefault(int(r["z"]), []).append(r)
    all_macros = [n[:-5] for n in dir(xl) if n.endswith("_LINE") and n[:-5] and n[0] in "KLM"
                  and any(n.startswith(s) for s in SUBSHELLS)]
    rows = []
    for z in range(3, LAST_Z + 1):
        lines = catalogue.get(z, [])
        covered = set()
        for l in lines:
            t = transitions.get(l["name"])
            if t:
                covered |= pairs(t)
        for family in (0, 1, 2):
            subs = [s for s in SUBSHELLS if FAMILY[s] == family]
            top = max([edge(z, s) for s in subs] or [0.0])
            if top <= 0.0:
                continue
            vac = ee.vacancies(z, max(BEAM_EV, 2.0 * top))

            def emission(first, r):
                return vac.get(first, 0.0) * yield_of(z, first) * r

            cat = []  # (emission, catalogue intensity) of the family's catalogue lines
            for l in lines:
                t = transitions.get(l["name"])
                if not t or FAMILY.get(t.split("-")[0].split(",")[0][:2] if t[0] != "K" else "K") != family:
                    continue
                first = t.split("-")[0]
                e = sum(emission(a, rate(z, a + b)) for a in levels(first) for b in levels(t.split("-")[1]))
                cat.append((e, int(l["intensity"])))
            missing = []
            for m in all_macros:
                first = next((s for s in sorted(subs, key=len, reverse=True) if m.startswith(s)), None)
                if first is None or m in covered:
                    continue
                final = m[len(first):]
                if len(final) != 2 or final[0] not in "KLMNOPQ" or not final[1].isdigit():
                    continue  # pairs rated as one (L3O45) are covered by their parts
                r, e = rate(z, m), energy(z, m)
                if r <= 0.0 or e < MIN_EV:
                    continue
                missing.append((emission(first, r), first, final, e, r))
            strongest = max([e for e, _ in cat] + [e for e, *_ in missing] or [0.0])
            ref = max(cat, default=(0.0, 0))
            if strongest <= 0.0 or ref[0] <= 0.0:
                continue
            for em, first, final, e, r in sorted(missing, key=lambda x: x[3]):
                if em < MIN_SHARE * strongest:
                    continue
                t = "%s-%s" % (first, final)
                name = named.get(first + final, t)
                code = codes.get(name, -1)
                # Merged into a catalogue line: that line's intensity has it
                # already, its transitions do not.
                major = MERGES.get(name, "")
                into = next((l for l in lines if l["name"] == major), None)
                if into is None or abs(float(into["energy_eV"]) - e) >= MERGE_EV:
                    major = ""
                rows.append([z, xl.AtomicNumberToSymbol(z), name, code, first, t, "%.1f" % e,
                             max(1, round(ref[1] * em / ref[0])), major])
    with open(out_path, "w", newline="") as f:
        f.write("# generated by tools/gen_model_lines.py from xraylib %s; do not edit\n" % xl.__version__)
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["z", "symbol", "name", "code", "subshell", "transition", "energy_eV", "intensity", "merged_into"])
        w.writerows(rows)
    print("%d lines written to %s" % (len(rows), out_path))


if __name__ == "__main__":
    main(sys.argv)

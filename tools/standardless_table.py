#!/usr/bin/python3
"""Standardless analysis against known compositions: every fixture spectrum whose composition is known
well enough (certified glasses and compounds, pure-element standards, natural minerals by their ideal
formula), each analysed with `velmarin quant --standardless`, oxygen measured and by stoichiometry.

Prints, per spectrum and element: the known mass fraction (normalised over the analysed elements: a
standardless result is normalised, and hydrogen is not analysed), the measured one, the relative error;
oxygen measured against oxygen by stoichiometry. Elements of the file's composition are quantified, C
(coat, tape, contamination) and the minor elements a mineral is known to hold are fitted only.

    tools/standardless_table.py [--velmarin build/default/bin/velmarin] [--only NAME] [--json]

A judged element is one the composition fixes: a certified one, or an ideal formula's major element.
Solid-solution minerals (their cations vary from specimen to specimen) are shown against a nominal
formula and not judged, but for oxygen against their measured cations.
"""
import argparse
import json
import os
import subprocess
import sys

import xraylib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SPECTRA = os.path.join(ROOT, "tests", "fixtures", "spectra")
K412 = os.path.join(ROOT, "tests", "fixtures", "quant", "k412_20kv")
GOAL = 0.10  # relative, every judged element

# Default valences of the analysis's oxygen by stoichiometry (the cations here).
VALENCE = {"H": 1, "Na": 1, "Mg": 2, "Al": 3, "Si": 4, "K": 1, "Ca": 2, "Ti": 4, "Fe": 2, "F": 0, "Cl": 0, "Ba": 2}


def mass_fractions(atoms):
    total = sum(n * xraylib.AtomicWeight(xraylib.SymbolToAtomicNumber(s)) for s, n in atoms.items())
    return {s: n * xraylib.AtomicWeight(xraylib.SymbolToAtomicNumber(s)) / total for s, n in atoms.items()}


def oxygen_by_stoichiometry(cations):
    ao = xraylib.AtomicWeight(8)
    return sum(c * 0.5 * VALENCE[s] * ao / xraylib.AtomicWeight(xraylib.SymbolToAtomicNumber(s))
               for s, c in cations.items() if s not in ("O", "H"))


# name, file, formula (atoms) or None for the file's ##D2STDCMP, judged elements (None: all but H),
# minor elements fitted only, kind
def cases():
    edax = [
        ("albite", {"Na": 1, "Al": 1, "Si": 3, "O": 8}, None, ["K"], "ideal NaAlSi3O8"),
        ("kaolinite", {"Al": 2, "Si": 2, "O": 9, "H": 4}, None, ["Fe", "Ti", "Mg", "Na", "K"], "ideal Al2Si2O5(OH)4"),
        ("spinel", {"Mg": 1, "Al": 2, "O": 4}, ["Al", "O"], ["Fe", "Cr", "Zn"],
         "ideal MgAl2O4 (Fe-bearing: Fe for Mg, Mg not judged)"),
        ("titanite", {"Ca": 1, "Ti": 1, "Si": 1, "O": 5}, None, ["Al", "Fe", "F"], "ideal CaTiSiO5"),
        ("labradorite", {"Ca": 0.6, "Na": 0.4, "Al": 1.6, "Si": 2.4, "O": 8}, ["Al", "Si", "O"], ["K", "Fe"],
         "nominal An60 (Ca, Na vary: An50-70)"),
        ("augite", {"Ca": 0.9, "Mg": 0.8, "Fe": 0.2, "Al": 0.1, "Si": 1.9, "O": 6}, [], ["Na", "Ti", "Mn"],
         "nominal (solid solution)"),
        ("biotite", {"K": 1, "Mg": 1.5, "Fe": 1.5, "Al": 1, "Si": 3, "O": 12, "H": 2}, [], ["Ti", "F", "Na", "Mn"],
         "nominal Mg1.5Fe1.5 (solid solution)"),
        ("chlorite", {"Mg": 4, "Fe": 1, "Al": 2, "Si": 3, "O": 18, "H": 8}, [], ["F", "Na"],
         "nominal Mg4Fe (solid solution)"),
        ("vermiculite", {"Mg": 2.5, "Fe": 0.25, "Al": 1.25, "Si": 3, "O": 16, "H": 10}, [], ["K", "Ti", "Ca", "Na", "F"],
         "nominal (solid solution)"),
    ]
    out = []
    for name, atoms, judged, minors, kind in edax:
        out.append((name, os.path.join(SPECTRA, "edax_%s_15kv.msa" % name), atoms, judged, minors, kind))
    nist = [
        ("K412 20 kV", "nist_k412_glass_20kv.msa"), ("K412 15 kV", "nist_k412_glass_15kv.msa"),
        ("MgO 20 kV", "nist_mgo_20kv.msa"), ("MgO 15 kV", "nist_mgo_15kv.msa"), ("CaF2 20 kV", "nist_caf2_20kv.msa"),
        ("BaCl2 10 kV", "nist_bacl2_10kv.msa"), ("K411 12 kV (simulated)", "SIMULATED_nist_k411_glass_12kv.msa"),
    ]
    for name, f in nist:
        out.append((name, os.path.join(SPECTRA, f), None, None, [], "certified"))
    for i in range(5):
        out.append(("K412 20 kV #%d" % i, os.path.join(K412, "k412_%d.msa" % i), None, None, [], "certified"))
    for f in ("Al2O3", "SiO2", "MgO", "CaF2"):
        out.append(("%s 20 kV (K412 set)" % f, os.path.join(K412, "std_%s.msa" % f), None, None, [], "certified"))
    for s, kv in (("Fe", 20), ("Al", 15), ("Si", 15), ("Ti", 10), ("Zn", 15), ("Ag", 25), ("Au", 25)):
        out.append(("%s %d kV" % (s, kv), os.path.join(SPECTRA, "nist_%s_%dkv.msa" % (s.lower(), kv)),
                    None, None, [], "pure"))
    out.append(("Fe 20 kV (K412 set)", os.path.join(K412, "std_Fe.msa"), None, None, [], "pure"))
    return out


def header_composition(path):
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("##D2STDCMP"):
                parts = line.split(":", 1)[1].strip().split(",(")[1:]
                comp = {}
                for p in parts:
                    s, v = p.split(")")[0].split(":")
                    comp[s.strip()] = float(v) / 100.0
                return comp
    raise SystemExit(path + ": no ##D2STDCMP")


def run(velmarin, path, elements, exclude, oxygen, extra):
    cmd = [velmarin, "quant", path, "--standardless", "--json", "--oxygen", oxygen]
    if elements:
        cmd += ["--elements", ",".join(elements)]
    if exclude:
        cmd += ["--exclude", ",".join(exclude)]
    cmd += extra
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(" ".join(cmd) + ": " + r.stderr.strip())
    return json.loads(r.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--velmarin", default=os.path.join(ROOT, "build", "default", "bin", "velmarin"))
    ap.add_argument("--only", default="", help="only the cases whose name holds this text")
    ap.add_argument("--json", action="store_true", help="one JSON object per case, no table")
    ap.add_argument("extra", nargs="*", help="more options for velmarin quant (after --)")
    a = ap.parse_args()
    worst = 0.0
    for name, path, atoms, judged, minors, kind in cases():
        if a.only and a.only not in name:
            continue
        known = mass_fractions(atoms) if atoms else header_composition(path)
        analysed = {s: c for s, c in known.items() if s != "H"}
        norm = sum(analysed.values())
        analysed = {s: c / norm for s, c in analysed.items()}
        # By stoichiometry: the cations as they are, oxygen bound to them at the valences, normalised.
        cations = {s: c for s, c in analysed.items() if s != "O"}
        stoich = dict(cations)
        if "O" in analysed:
            stoich["O"] = oxygen_by_stoichiometry(cations)
        norm = sum(stoich.values())
        stoich = {s: c / norm for s, c in stoich.items()}
        judge = [s for s in analysed if judged is None or s in judged]
        exclude = sorted(set(minors + ["C"]) - set(analysed))
        rows = {}
        for mode in ("measured", "stoichiometry") if "O" in analysed and len(cations) > 0 else ("measured",):
            # A pure element's spectrum: the elements identify finds, so that its surface's O (native
            # oxide) and anything else it shows are analysed as they would be on an unknown.
            r = run(a.velmarin, path, None if kind == "pure" else sorted(analysed), exclude, mode, a.extra)
            rows[mode] = r
        if a.json:
            print(json.dumps({"case": name, "known": analysed, "results": rows}))
            continue
        print("%s  [%s]  %s" % (name, kind, os.path.relpath(path, ROOT)))
        m = {e["symbol"]: e for e in rows["measured"]["elements"]}
        s = {e["symbol"]: e for e in rows["stoichiometry"]["elements"]} if "stoichiometry" in rows else {}
        print("  %-3s %8s %8s %8s %s  %8s %8s %8s" % ("el", "known", "O meas", "rel %", " ", "known", "O stoi", "rel %"))
        for el in sorted(set(analysed) | set(m), key=lambda x: xraylib.SymbolToAtomicNumber(x)):
            got = m[el]["normalized_mass_fraction"] if el in m else 0.0
            if el not in analysed:
                # Found by identify on a pure element's spectrum: its surface or a stray excitation.
                print("  %-3s %8.4f %8.4f %8s   (not in the composition)" % (el, 0.0, got, "-"))
                continue
            rel = got / analysed[el] - 1.0
            mark = "*" if el in judge else " "
            if el in judge:
                worst = max(worst, abs(rel))
            line = "  %-3s %8.4f %8.4f %+8.1f %s" % (el, analysed[el], got, 100 * rel, mark)
            if s and el in s:
                gs = s[el]["normalized_mass_fraction"]
                rs = gs / stoich[el] - 1.0
                if el in judge:
                    worst = max(worst, abs(rs))
                line += "  %8.4f %8.4f %+8.1f" % (stoich[el], gs, 100 * rs)
            print(line)
        if "O" in m and len(cations) > 0:
            # Oxygen measured over oxygen by stoichiometry of the measured cations: 1 for an anhydrous
            # oxide, above 1 by the oxygen of OH and H2O.
            meas_cations = {k: v["normalized_mass_fraction"] for k, v in m.items() if k != "O"}
            expect = analysed["O"] / oxygen_by_stoichiometry(cations)
            print("  O measured / O of the measured cations: %.3f (the composition's: %.3f)"
                  % (m["O"]["normalized_mass_fraction"] / oxygen_by_stoichiometry(meas_cations), expect))
        dl = [n for n in rows["measured"]["notes"] if "dead layer" in n or "pile-up" in n or "resolution" in n]
        for n in dl:
            print("  note: " + n)
    if not a.json:
        print("largest relative error of a judged element (*): %.1f %% (goal %.0f %%)" % (100 * worst, 100 * GOAL))


if __name__ == "__main__":
    sys.exit(main())

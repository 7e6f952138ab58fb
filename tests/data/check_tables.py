#!/usr/bin/env python3
"""check_tables.py: checks the committed reference tables in data/.

Standard library only.  Usage: check_tables.py [DATA_DIR]
Every property the host relies on is one check; each failing check prints a
line, and the exit status is the number of failed checks (capped at 1).
"""

import csv
import os
import sys

DATA = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "data")
FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)


def read(name):
    with open(os.path.join(DATA, name), newline="") as f:
        text = f.read()
    check("\r" not in text, name + ": LF line ends only")
    return list(csv.DictReader(text.splitlines()))


def z_set(text):
    zs = set()
    for part in text.split():
        lo, _, hi = part.partition("-")
        zs.update(range(int(lo), int(hi or lo) + 1))
    return zs


SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni "
           "Cu Zn Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe "
           "Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au "
           "Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf Es").split()
Z_OF = {s: i + 1 for i, s in enumerate(SYMBOLS)}

NAMES_0_89 = (
    "Ka Kb La Lb Ma Lg Mz Ka2 Kb2 Kb3 La2 Lb2 Lb3 Lb4 Lb5 Lb6 Lg2 Lg3 Lg6 Ln "
    "Ll Mb Mz2 Mg Kb4 Kb5 Lb7 Lb9 Lb10 Lb15 Lb17 Lg4 Lg4` Lg5 Lg8 Lg11 Ls Lt Lu Lv "
    "L1-M1 L1-N1 L1-N4 L1-O4 L1-O1 L2-M2 L2-O2 L3-O2 L2-M5 L2-N2 L2-N3 L2-N5 L2-O3 L2-P2 "
    "L3-N2 L3-N3 L3-P1 L3-O3 Ma2 M1-N2 M1-N3 M2-M4 M2-N1 M2-N4 M2-O4 M3-N1 M3-M4 M3-M5 "
    "M3-N4 M3-O1 M3-O4 M3-O5 M4-O2 M4-N3 M5-O3 N4-N6 N5-N6 N1-O3 N1-P2 N1-P3 N1-P4 N2-P1 "
    "N4-O4 N6-O5 N7-O5 L23-M").split() + ["Si-ESC", "Ge-Ka ESC", "Ge-Kb ESC", "Sum"]
NAMES_100_173 = (
    "Ka1 Kb1 La1 Lb1 Ma1 Lg1 Mz1 SkA SkA3 SkA4 SkA5 SkA6 SkA7 SkA8 SkA9 SkA` SkBX SkB^4 "
    "SkB SkB` SkBN SkB^5 SkA3` SkA`` SkB`` SkA3`` SlA3 SlA4 SlB1`` SlA5 SkB7 SkB10 SkB6 "
    "SkB9 SkB8 SlA6 SlA7 SlB2^1 SlB2^2 SlB2^B SlG2` SlA8 SlG1` SlA2` SlA9 SlB1^4 SlB2^C "
    "SlB2^A SlG10 SlB14 SlG9 SlA3^Z SlA^X SmB2 SlA` SmA^4 SmB3 SmA^1 SmA^2 SmB1 SlAA SlAS "
    "SlA^Y SlB2^3 SlG2`` SlB2^4 SlA^IX SlB2^5 SlB2^7 SlB5^2 SlB5^1 SmA^3 SlA1^Z SmG`").split()

COUNTS = [int(c) for c in (
    "0 0 1 1 1 1 1 1 1 2 2 2 2 3 3 3 3 4 4 6 7 7 7 7 7 7 8 8 8 8 8 8 8 8 11 11 13 13 14 "
    "17 22 21 22 23 22 22 22 23 23 23 23 22 21 21 22 23 25 26 26 26 24 25 25 25 25 25 25 "
    "28 27 27 27 27 33 34 34 34 33 33 33 34 35 36 37 37 37 37 36 36 35 36 37 38 38 38 38 "
    "10 10 9 1").split()]

# Telling records: index, Z, energy, intensity, sub-line, name, code.
TELLING_RECORDS = [
    (76, 26, 6398, 1000, 0, "Ka", 0), (77, 26, 7057, 128, 1, "Kb1", 101),
    (78, 26, 705, 1000, 1, "La1", 102), (79, 26, 718, 167, 1, "Lb1", 103),
    (80, 26, 792, 20, 3, "Lb3", 12), (81, 26, 615, 250, 0, "Ll", 20),
    (82, 26, 628, 70, 0, "Ln", 19),
    (99, 29, 8046, 1000, 1, "Ka1", 100), (100, 29, 8904, 201, 1, "Kb1", 101),
    (101, 29, 930, 1000, 1, "La1", 102), (102, 29, 950, 167, 1, "Lb1", 103),
    (103, 29, 8026, 514, 2, "Ka2", 7), (104, 29, 1023, 8, 3, "Lb3", 12),
    (105, 29, 811, 74, 0, "Ll", 20), (106, 29, 832, 56, 0, "Ln", 19),
    (17, 14, 91, 250, 0, "L23-M", 85),
]

# Telling rows: Z: weight, (K-alpha, L-alpha, M-alpha), (K .. M5) in keV.
TELLING_ROWS = {
    1: (1.008, (0, 0, 0), (0.014, 0, 0, 0, 0, 0, 0, 0, 0)),
    6: (12.011, (0.277, 0, 0), (0.284, 0, 0, 0, 0, 0, 0, 0, 0)),
    26: (55.847, (6.4, 0.704, 0), (7.112, 0.846, 0.721, 0.708, 0, 0, 0, 0, 0)),
    29: (63.546, (8.041, 0.928, 0), (8.979, 1.096, 0.951, 0.931, 0, 0, 0, 0, 0)),
    42: (95.94, (17.481, 2.293, 0.193),
         (19.999, 2.865, 2.625, 2.52, 0.505, 0.41, 0.392, 0.23, 0.227)),
    79: (196.9665, (68.794, 9.711, 2.123),
         (80.725, 14.353, 13.734, 11.919, 3.425, 3.148, 2.743, 2.291, 2.206)),
    92: (238.029, (98.428, 13.613, 3.171),
         (115.606, 21.757, 20.948, 17.166, 5.548, 5.182, 4.303, 3.728, 3.552)),
    96: (247.0, (108.754, 14.953, 3.7),
         (128.22, 24.46, 23.779, 18.93, 6.288, 5.895, 4.797, 4.227, 3.971)),
}
FORMULA_WEIGHTS = {"H": 1.008, "C": 12.011, "O": 15.9994, "Na": 22.9898, "Al": 26.9815,
                   "Si": 28.086, "Cl": 35.453, "Ca": 40.08, "Fe": 55.847, "Co": 58.9332,
                   "U": 238.029}
# Energies other parts of the system quote: (symbol, name, eV).
QUOTED_ENERGIES = [
    ("Li", "Ka", 54), ("Bk", "Kb2", 130512), ("Es", "Ll", 13444), ("Sn", "Ka1", 25272),
    ("W", "Ka1", 59315), ("Au", "La1", 9712), ("Au", "Ma1", 2122), ("U", "Ma1", 3171),
    ("Ca", "La1", 341), ("Au", "N4-N6", 265), ("Au", "N5-N6", 251), ("Br", "M2-N1", 161),
    ("Br", "M3-N1", 155), ("Fe", "Ka", 6398), ("Cu", "Ka1", 8046), ("Cu", "La1", 930),
    ("Cu", "Ka2", 8026),
]
EDGE_COLUMNS = ["k", "l1", "l2", "l3", "m1", "m2", "m3", "m4", "m5"]
EDGE_RANGES = {"k": "1-96", "l1": "14-96", "l2": "14-96", "l3": "14-96", "m1": "30-96",
               "m2": "32-96", "m3": "33-96", "m4": "38-96", "m5": "38-96"}
PRINCIPAL_RANGES = {"ka_keV": "3-96", "la_keV": "14-96", "ma_keV": "42 57-96"}
CODES_IN_USE = z_set("0 1 4 6-23 31 58-76 85 100-106")
PRINCIPAL_GROUPS = [("Ka", "Ka1"), ("Kb", "Kb1"), ("La1",), ("Lb1",), ("Ma", "Ma1")]
# Which names each family code and its first member may carry, by Z.
FAMILY_RULES = [("Ka", "3-26"), ("Ka1", "27-98"), ("Ka2", "27-98"), ("Kb", "10-18"),
                ("Kb1", "19-98"), ("Ma", "58"), ("Ma1", "57 59-87 89-95")]
# Subshell whose vacancy a line fills, for the edge check.
SUBSHELL = {"K": "k", "La1": "l3", "La2": "l3", "Lb2": "l3", "Lb5": "l3", "Lb6": "l3",
            "Ll": "l3", "L23-M": "l3", "Lb1": "l2", "Lg1": "l2", "Lg6": "l2", "Ln": "l2",
            "Lb3": "l1", "Lb4": "l1", "Lg2": "l1", "Lg3": "l1", "Lg4": "l1",
            "Ma": "m5", "Ma1": "m5", "Ma2": "m5", "Mz1": "m5", "Mb": "m4", "Mz2": "m4",
            "Mz": "m4", "Mg": "m3"}


def subshell_of(name):
    if name[0] == "K":
        return "k"
    if "-" in name and name != "L23-M":
        return name[:2].lower()
    return SUBSHELL.get(name)


def check_line_names():
    rows = read("line_names.csv")
    got = {int(r["code"]): r["name"] for r in rows}
    want = dict(enumerate(NAMES_0_89))
    want.update({100 + i: n for i, n in enumerate(NAMES_100_173)})
    check(got == want, "line_names.csv: the 164 names and codes")
    check(not set(got) & set(range(90, 100)), "line_names.csv: codes 90..99 have no name")
    return got


def check_elements():
    rows = read("elements.csv")
    check([int(r["z"]) for r in rows] == list(range(1, 100)), "elements.csv: Z = 1..99 in order")
    check([r["symbol"] for r in rows] == SYMBOLS, "elements.csv: symbols")
    weights = {}
    for r in rows:
        z = int(r["z"])
        if z <= 96:
            weights[z] = float(r["atomic_weight"])
            check(weights[z] > 0, "elements.csv: weight of Z=%d positive" % z)
        else:
            check(r["atomic_weight"] == "", "elements.csv: no weight for Z=%d" % z)
    check(all(weights[z] < weights[z + 1] or z in (18, 27, 52, 90, 92, 94)
              for z in range(1, 96)), "elements.csv: weights rise with Z but for known inversions")
    for sym, w in FORMULA_WEIGHTS.items():
        check(weights[Z_OF[sym]] == w, "elements.csv: weight of %s is %r" % (sym, w))
    for z, (w, _, _) in TELLING_ROWS.items():
        check(weights[z] == w, "elements.csv: weight of Z=%d is %r" % (z, w))


def check_row_table(name, columns, ranges, telling):
    rows = read(name)
    check([int(r["z"]) for r in rows] == list(range(1, 97)), name + ": Z = 1..96 in order")
    table = {int(r["z"]): [float(r[c]) for c in columns] for r in rows}
    for i, c in enumerate(columns):
        nonzero = {z for z, v in table.items() if v[i] != 0}
        check(nonzero == z_set(ranges[c]), "%s: non-zero %s exactly for Z %s" % (name, c, ranges[c]))
        check(all(v[i] >= 0 for v in table.values()), "%s: %s never negative" % (name, c))
    for z, want in telling.items():
        check(table[z] == [float(v) for v in want], "%s: telling row Z=%d" % (name, z))
    return table


def check_edges_and_principal():
    principal = check_row_table("principal_lines.csv", ["ka_keV", "la_keV", "ma_keV"],
                                PRINCIPAL_RANGES, {z: t[1] for z, t in TELLING_ROWS.items()})
    edges = check_row_table("edges.csv", EDGE_COLUMNS, EDGE_RANGES,
                            {z: t[2] for z, t in TELLING_ROWS.items()})
    for z, row in edges.items():
        nonzero = [v for v in row if v]
        check(all(a >= b for a, b in zip(nonzero, nonzero[1:])),
              "edges.csv: Z=%d edges never increase from K to M5" % z)
    check(edges[38][8] == 0.133, "edges.csv: strontium M5 is 0.133 keV")
    return {z: dict(zip(EDGE_COLUMNS, row)) for z, row in edges.items()}


def read_lines(names):
    rows = read("lines.csv")
    check(len(rows) == 1843, "lines.csv: 1843 records")
    lines = {z: [] for z in range(1, 100)}
    last_z = 0
    for i, r in enumerate(rows):
        z = int(r["z"])
        check(z >= last_z, "lines.csv: grouped by Z ascending (row %d)" % i)
        last_z = z
        rec = dict(index=i, z=z, name=r["name"], code=int(r["code"]), energy=int(r["energy_eV"]),
                   intensity=int(r["intensity"]), subline=int(r["subline"]))
        check(r["symbol"] == SYMBOLS[z - 1], "lines.csv: symbol of row %d" % i)
        check(names.get(rec["code"]) == rec["name"], "lines.csv: name of code %d in row %d" % (rec["code"], i))
        lines[z].append(rec)
    return lines


def check_catalogue_shape(lines):
    check([len(lines[z]) for z in range(1, 100)] == COUNTS, "lines.csv: record count per element")
    start = {}
    for z in range(1, 100):
        start[z] = lines[z][0]["index"] if lines[z] else sum(COUNTS[:z - 1])
    for sym, s in (("Fe", 76), ("Co", 83), ("Cu", 99), ("Au", 1195), ("U", 1661), ("Es", 1842),
                   ("H", 0), ("He", 0), ("Li", 0)):
        check(start[Z_OF[sym]] == s, "lines.csv: %s starts at %d" % (sym, s))
    check(max(COUNTS) == 38 and [z for z in range(1, 100) if len(lines[z]) == 38] == [92, 93, 94, 95],
          "lines.csv: at most 38 records, held by U..Am")
    used = {r["code"] for z in lines for r in lines[z]}
    check(used == CODES_IN_USE, "lines.csv: codes in use are exactly 0 1 4 6..23 31 58..76 85 100..106")
    for z, recs in lines.items():
        codes = [r["code"] for r in recs]
        check(len(codes) == len(set(codes)), "lines.csv: Z=%d holds no code twice" % z)
        check(not any(n in codes and n + 100 in codes for n in range(7)),
              "lines.csv: Z=%d holds no family code with its first member" % z)
    for name, zs in FAMILY_RULES:
        holders = {z for z in lines if any(r["name"] == name for r in lines[z])}
        check(holders == z_set(zs), "lines.csv: %s held exactly by Z %s" % (name, zs))
    check(not any(r["name"][0] == "O" for z in lines for r in lines[z]), "lines.csv: no O lines")


def check_order(lines):
    """Principal lines first; the others in one order shared by all elements."""
    after = {}
    for z, recs in lines.items():
        names = [r["name"] for r in recs]
        principal = [n for g in PRINCIPAL_GROUPS for n in g if n in names]
        if z == 97:
            check(names[3] == "La2" and names[8] == "Lb1", "lines.csv: berkelium's La2 4th, Lb1 9th")
            continue
        check(names[:len(principal)] == principal, "lines.csv: Z=%d principal lines first" % z)
        rest = names[len(principal):]
        for a, b in zip(rest, rest[1:]):
            after.setdefault(a, set()).add(b)
    # One fixed order exists iff the "comes before" relation has no cycle.
    state = {}

    def acyclic(n):
        if state.get(n) == 1:
            return False
        if state.get(n) == 2:
            return True
        state[n] = 1
        ok = all(acyclic(m) for m in after.get(n, ()))
        state[n] = 2
        return ok
    check(all(acyclic(n) for n in list(after)), "lines.csv: one fixed order of the other lines")


def find(lines, sym, name):
    recs = [r for r in lines[Z_OF[sym]] if r["name"] == name]
    return recs[0] if recs else None


def check_values(lines):
    every = [r for z in lines for r in lines[z]]
    for index, z, e, i, sub, name, code in TELLING_RECORDS:
        r = every[index]
        check((r["z"], r["energy"], r["intensity"], r["subline"], r["name"], r["code"]) ==
              (z, e, i, sub, name, code), "lines.csv: telling record %d" % index)
    for sym, name, e in QUOTED_ENERGIES:
        r = find(lines, sym, name)
        check(r is not None and r["energy"] == e, "lines.csv: %s %s at %d eV" % (sym, name, e))
    check(every[0]["z"] == 3, "lines.csv: lithium owns record 0")
    check([r["name"] for r in lines[99]] == ["Ll"], "lines.csv: einsteinium's one record is Ll")
    low = min(every, key=lambda r: r["energy"])
    high = max(every, key=lambda r: r["energy"])
    check((low["z"], low["name"], low["energy"]) == (3, "Ka", 54), "lines.csv: lowest energy Li Ka 54 eV")
    check((high["z"], high["name"], high["energy"]) == (97, "Kb2", 130512),
          "lines.csv: highest energy Bk Kb2 130512 eV")
    check(sum(r["energy"] == 130512 for r in every) == 1, "lines.csv: Bk Kb2 alone at the top")
    check(all(1 <= r["intensity"] <= 1250 for r in every), "lines.csv: intensities 1..1250")
    check(max(r["intensity"] for r in every) == 1250 and find(lines, "Bi", "Mb")["intensity"] == 1250,
          "lines.csv: bismuth Mb 1250 is the top intensity")
    for z in range(3, 99):
        ka = [r for r in lines[z] if r["name"] in ("Ka", "Ka1")]
        check(len(ka) == 1 and ka[0]["intensity"] == 1000, "lines.csv: Z=%d K-alpha 1000" % z)
    la1_1000 = {r["z"] for r in every if r["name"] == "La1" and r["intensity"] == 1000}
    check(la1_1000 == set(range(25, 99)), "lines.csv: La1 is 1000 exactly for Mn..Cf")


def check_sublines(lines):
    every = [r for z in lines for r in lines[z]]
    for name, total, zeros in (("Lb4", 50, 24), ("Lb5", 18, 2), ("Lg6", 13, 7)):
        recs = [r for r in every if r["name"] == name]
        check(len(recs) == total and sum(r["subline"] == 0 for r in recs) == zeros and
              all(r["subline"] in (0, int(name[-1])) for r in recs),
              "lines.csv: %s in %d records, %d with sub-line 0" % (name, total, zeros))
    for r in every:
        if r["name"] in ("Lb4", "Lb5", "Lg6"):
            continue
        digit = int(r["name"][-1]) if r["name"][-1].isdigit() and "-" not in r["name"] else 0
        check(r["subline"] == digit, "lines.csv: sub-line of %s in row %d" % (r["name"], r["index"]))


def check_physics(lines, edges):
    by_name = {}
    for z in range(1, 100):
        for r in lines[z]:
            by_name.setdefault(r["name"], []).append(r)
            shell = subshell_of(r["name"])
            check(shell is not None or r["name"][0] == "N", "lines.csv: subshell of %s known" % r["name"])
            edge = edges.get(z, {}).get(shell, 0) if shell else 0
            check(not edge or r["energy"] < edge * 1000,
                  "lines.csv: Z=%d %s (%d eV) below its %s edge" % (z, r["name"], r["energy"], shell))
            check(r["energy"] > 0, "lines.csv: energy positive in row %d" % r["index"])
    for name, recs in by_name.items():
        check(all(a["energy"] < b["energy"] for a, b in zip(recs, recs[1:])),
              "lines.csv: %s rises with Z" % name)


def shell_energy_ev(edges, z, s):
    """Excitation energy of shell s (K, L3, M5 edge; N, O from the M5 fit), eV."""
    if not 1 <= z <= 95:
        return 0.0
    m5 = edges[z]["m5"]
    kev = [edges[z]["k"], edges[z]["l3"], m5,
           m5 - 1.97904e-5 * z ** 2.65023, m5 - 6.56031e-6 * z ** 2.91319][s]
    return kev * 1000.0


def select_lines(lines, edges, z, low, high, beam, klm):
    """The host's line selection over these tables: names in catalogue order."""
    shells = 3 if klm else 5
    table = [shell_energy_ev(edges, z, s) if s < shells else 0.0 for s in range(5)]
    out = []
    for r in lines[z] if 1 <= z <= 95 else []:
        s = ord(r["name"][0]) - ord("K")
        if 0 <= s <= 4 and low <= r["energy"] <= high and table[s] >= 2.220446049250313e-16 \
                and beam >= 1.02 * table[s]:
            out.append(r)
    return out


def line_energy(lines, edges, z, name):
    s = ord(name[0]) - ord("K")
    s = s if 0 <= s <= 3 else 0
    a = int(shell_energy_ev(edges, z, s) * 1.1)
    cut = lambda n: n[:2] if len(n) == 3 and n[2] == "1" else n
    for r in select_lines(lines, edges, z, a // 2, a, 2147483647, False):
        if cut(r["name"]) == cut(name):
            return r["energy"] / 1000.0
    return 0.0


# Selections that the host's worked examples quote: (Z, low, high, beam, K-L-M flag, names).
SELECTIONS = [
    (26, 600, 7100, 7250, False, ["La1", "Lb1", "Lb3", "Ll", "Ln"]),   # K needs 7254.24 eV
    (26, 600, 7100, 7254, False, ["La1", "Lb1", "Lb3", "Ll", "Ln"]),
    (26, 600, 7100, 7255, False, ["Ka", "Kb1", "La1", "Lb1", "Lb3", "Ll", "Ln"]),
    (35, 0, 100000, 100000, False, None),                               # M lines never chosen
]
LINE_ENERGIES = [  # (Z, name, keV): getLineEnergy over 55..110 % of the shell's energy
    (26, "Ka", 6.398), (26, "Ka1", 6.398), (26, "Kb", 7.057), (26, "Kb1", 7.057),
    (26, "La", 0.705), (26, "Lb3", 0.0), (29, "Ka", 8.046), (29, "Ka1", 8.046),
    (29, "Ka2", 8.026), (92, "Lg1", 0.0), (79, "N4-N6", 0.0),
]


def check_selection(lines, edges):
    for z, low, high, beam, klm, names in SELECTIONS:
        got = [r["name"] for r in select_lines(lines, edges, z, low, high, beam, klm)]
        if names is None:
            check(not any(n[0] == "M" for n in got), "selection: Z=%d M lines never chosen" % z)
        else:
            check(got == names, "selection: Z=%d %d..%d beam %d gives %s" % (z, low, high, beam, names))
    gold = lines[79]
    check(len(gold) == 33 and all(r["energy"] <= 100000 for r in gold), "gold: 33 records <= 100000 eV")
    check(sorted(r["name"] for r in gold if r["name"][0] == "N") == ["N4-N6", "N5-N6"],
          "gold: exactly the N lines N4-N6 and N5-N6")
    check(len(select_lines(lines, edges, 79, 0, 100000, 100000, True)) == 31,
          "selection: gold K-L-M 0..100000 at 100 keV gives 31")
    check(len(select_lines(lines, edges, 79, 0, 100000, 100000, False)) == 33,
          "selection: gold 0..100000 at 100 keV gives 33")
    check(any(r["name"][0] == "M" for r in select_lines(lines, edges, 38, 0, 100000, 100000, False)),
          "selection: strontium's M lines are chosen")
    for z, name, kev in LINE_ENERGIES:
        check(line_energy(lines, edges, z, name) == kev, "line energy: Z=%d %s is %r keV" % (z, name, kev))
    check(find(lines, "U", "Lg1")["energy"] > 18882, "lines.csv: uranium Lg1 above 18882 eV")
    check(any(r["name"][0] == "M" for r in lines[38]), "lines.csv: strontium holds M lines")


def main():
    names = check_line_names()
    check_elements()
    edges = check_edges_and_principal()
    lines = read_lines(names)
    check_catalogue_shape(lines)
    check_order(lines)
    check_values(lines)
    check_sublines(lines)
    check_physics(lines, edges)
    check_selection(lines, edges)
    for f in FAILURES:
        print("FAIL", f)
    print("check_tables: %d failed checks" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

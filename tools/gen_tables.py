#!/usr/bin/python3
"""gen_tables.py: writes the reference tables of data/ from published X-ray data.

Sources: xraylib (line energies, edge energies, fluorescence and Auger yields,
radiative, Auger and Coster-Kronig rates, and the photon fluorescence cross
sections that rank the candidate lines), xraydb (the Elam, Ravel and Sieber
tables: a second set of line energies and branching ratios, used where
xraylib has no line), periodictable (atomic weights), the Bote-Salvat
electron-impact ionization cross sections (tools/bote_salvat/, through
tools/electron_excitation.py) and data/fixed_values.csv.  The relative
intensities are those of a 20 keV electron beam.  The rules are told in
data/README.md.  Run with the Debian interpreter, which has all three packages:

    /usr/bin/python3 tools/gen_tables.py [OUT_DIR]     (default: data/)

Output is deterministic: the same packages give the same bytes.
"""

import csv
import os
import sys

import periodictable
import xraydb
import xraylib as xl

import electron_excitation as ee

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")
# The first line of each generated table names the generator and the versions
# of the packages it read; tests/data/regen_test.sh compares them.
SOURCE_PACKAGES = (("xraylib", xl), ("xraydb", xraydb), ("periodictable", periodictable))

EDGE_SHELLS = ["k", "l1", "l2", "l3", "m1", "m2", "m3", "m4", "m5"]
LAST_Z = 99          # einsteinium: symbols and catalogue
LAST_TABLE_Z = 96    # curium: weights, principal lines, edges
MERGE_EV = 14        # lines of one family closer than this are listed as one
E_REF_FACTOR = 1.5   # selection ranking: photon excitation at 1.5 x the K edge
BEAM_EV = 20000.0    # electron beam of the intensities, raised to 2 x a family's top edge
REF_MARGIN = 1.25    # a family's lines may reach 1250 on the principal line's scale
MIN_EV = 60          # softer lines are absorbed in any detector window

# Catalogue lines: name, xraylib transitions (summed), xraydb key, initial
# subshell.  The list order is the catalogue order of the non-principal lines.
LINE_DEFS = [
    ("Ka", ["KL2", "KL3"], "Ka1"),
    ("Ka1", ["KL3"], "Ka1"),
    ("Kb", ["KM2", "KM3"], "Kb1"),
    ("Kb1", ["KM3"], "Kb1"),
    ("La1", ["L3M5"], "La1"),
    ("Lb1", ["L2M4"], "Lb1"),
    ("Ma", ["M5N6", "M5N7"], "Ma"),
    ("Ma1", ["M5N7"], "Ma"),
    ("Ka2", ["KL2"], "Ka2"),
    ("Kb3", ["KM2"], "Kb3"),
    ("Kb2", ["KN3"], "Kb2"),
    ("La2", ["L3M4"], "La2"),
    ("Lb2", ["L3N5"], None),
    ("Lb3", ["L1M3"], "Lb3"),
    ("Lb4", ["L1M2"], "Lb4"),
    ("Lb5", ["L3O45"], "Lb5"),
    ("Lb6", ["L3N1"], "Lb6"),
    ("Lg1", ["L2N4"], "Lg1"),
    ("Lg2", ["L1N2"], "Lg2"),
    ("Lg3", ["L1N3"], "Lg3"),
    ("Lg4", ["L1O3"], None),
    ("Lg6", ["L2O4"], "Lg6"),
    ("Ll", ["L3M1"], "Ll"),
    ("Ln", ["L2M1"], "Ln"),
    ("Ma2", ["M5N6"], None),
    ("Mb", ["M4N6"], "Mb"),
    ("Mg", ["M3N5"], "Mg"),
    ("Mz", [], "Mz"),
    ("Mz1", ["M5N3"], None),
    ("Mz2", ["M4N2"], None),
] + [(t[:2] + "-" + t[2:], [t], None) for t in [
    "M1N2", "M1N3", "M2M4", "M2N1", "M2N4", "M2O4", "M3N1", "M3M4", "M3M5",
    "M3N4", "M3O1", "M3O4", "M3O5", "M4O2", "M4N3", "M5O3", "N4N6", "N5N6"]
] + [("L23-M", [], None)]

def line_subshells(path):
    """name -> initial subshell ("K", "L3", ...) from data/line_subshells.csv."""
    with open(path, newline="") as f:
        return {r["name"]: r["subshell"] for r in csv.DictReader(l for l in f if not l.startswith("#"))}


SUBSHELLS = line_subshells(os.path.join(HERE, "..", "data", "line_subshells.csv"))
ORDER = {d[0]: i for i, d in enumerate(LINE_DEFS)}
DEFS = {d[0]: d + (SUBSHELLS[d[0]],) for d in LINE_DEFS}
# A weaker line merged into the stronger one when the two are unresolved.
MERGES = [("Kb3", "Kb1"), ("La2", "La1"), ("Lb4", "Lb3"), ("Lg2", "Lg3"),
          ("Ma2", "Ma1")]
PRINCIPAL = [("Ka", "Ka1"), ("Kb", "Kb1"), ("La1",), ("Lb1",), ("Ma", "Ma1")]
FAMILY_REF = {"K": ("Ka", "Ka1"), "L": ("La1",), "M": ("Ma", "Ma1"), "N": ()}


def fmt(v):
    """Shortest round-trip text of a double; strtod reads back the same value."""
    return "0" if v == 0 else repr(float(v))


def parse_z_list(text):
    """'3-26 30 40-42' -> set of ints."""
    zs = set()
    for part in text.split():
        lo, _, hi = part.partition("-")
        zs.update(range(int(lo), int(hi or lo) + 1))
    return zs


class Fixed:
    """data/fixed_values.csv: what,value,reason."""

    def __init__(self, path):
        self.rows = {}
        with open(path, newline="") as f:
            for row in csv.DictReader(line for line in f if not line.startswith("#")):
                if row["what"] in self.rows:
                    raise ValueError("fixed value twice: " + row["what"])
                self.rows[row["what"]] = row["value"]
        self.used = set()

    def get(self, key, default=None):
        if key in self.rows:
            self.used.add(key)
            return self.rows[key]
        return default

    def counts(self):
        counts = [0] * (LAST_Z + 1)
        for key in sorted(k for k in self.rows if k.startswith("count.")):
            first = int(key.split(".")[1])
            for i, v in enumerate(self.get(key).split()):
                counts[first + i] = int(v)
        return counts

    def unused(self):
        return sorted(set(self.rows) - self.used)


def symbol(z):
    return periodictable.elements[z].symbol


def edge_kev(z, shell):
    try:
        return xl.EdgeEnergy(z, getattr(xl, shell.upper() + "_SHELL"))
    except ValueError:
        return 0.0


def xl_line(z, trans):
    """(energy eV, cross section) of one xraylib transition, or None.

    The cross section is 0 where xraylib gives an energy but no rate."""
    macro = getattr(xl, trans + "_LINE")
    try:
        e = xl.LineEnergy(z, macro) * 1000.0
    except ValueError:
        return None
    e_ref = E_REF_FACTOR * edge_kev(z, "k")
    try:
        cs = xl.CS_FluorLine_Kissel_Cascade(z, macro, e_ref)
    except ValueError:
        cs = 0.0
    return (e, cs) if e > 0 else None


_rate_cache = {}


def borrowed_rate(z, trans):
    """Rate of the transition in the nearest heavier element that has one."""
    if (z, trans) not in _rate_cache:
        rate = 0.0
        for donor in range(z + 1, LAST_Z + 1):
            try:
                rate = xl.RadRate(donor, getattr(xl, trans + "_LINE"))
            except ValueError:
                continue
            if rate > 0:
                break
        _rate_cache[z, trans] = rate
    return _rate_cache[z, trans]


def shell_emission(z, shell):
    """Fluorescence yield x photoionisation cross section of one subshell."""
    macro = getattr(xl, shell + "_SHELL")
    e_ref = E_REF_FACTOR * edge_kev(z, "k")
    try:
        return xl.FluorYield(z, macro) * xl.CS_Photo_Partial(z, macro, e_ref)
    except ValueError:
        return 0.0


def borrowed_strength(z, trans, shell):
    """Strength of a line whose energy xraylib has but whose rate it lacks."""
    return borrowed_rate(z, trans) * shell_emission(z, shell)


_xraydb_cache = {}


def xraydb_lines(z):
    """xraydb's lines of one element by Siegbahn name; it ends at californium."""
    if z not in _xraydb_cache:
        _xraydb_cache[z] = xraydb.xray_lines(z) if z <= 98 else {}
    return _xraydb_cache[z]


def xraydb_strength(z, key, shell):
    """Branching ratio x fluorescence yield x photoionisation of the shell."""
    line = xraydb_lines(z).get(key)
    if line is None:
        return None
    return line.energy, line.intensity * shell_emission(z, shell)


class Line:
    """One candidate line of one element."""

    def __init__(self, name, energy, strength, source, rate=0.0):
        self.name = name
        self.energy = energy        # eV, float until written
        self.strength = strength    # photon cross section (cm2/g): the selection ranking
        self.rate = rate            # radiative rate of the line in its initial subshell
        self.source = source        # where the energy came from
        self.rate_source = source   # where the rate came from
        self.intensity = None
        self.fixed = False
        self.borrowed = False       # rate from another element


def source_line(z, name, fixed):
    """The line as xraylib or, failing that, xraydb has it; None if neither."""
    _, trans, dbkey, shell = DEFS[name]
    parts = [xl_line(z, t) for t in trans]
    xl_found = None
    if trans and all(parts):
        total = sum(cs for _, cs in parts)
        if total > 0:
            energy = sum(e * cs for e, cs in parts) / total
            return Line(name, energy, total, "xraylib",
                        sum(ee.radiative_rate(z, t) for t in trans))
        xl_found = Line(name, parts[-1][0], borrowed_strength(z, trans[-1], shell), "xraylib",
                        borrowed_rate(z, trans[-1]))
        xl_found.borrowed = xl_found.strength > 0
    if dbkey:
        got = xraydb_strength(z, dbkey, shell)
        if got and (got[1] > 0 or xl_found is None):
            return Line(name, got[0], got[1], "xraydb", xraydb_lines(z)[dbkey].intensity)
    return xl_found


def derived_line(z, name, fixed):
    """Lines that neither source has, by the rules in data/README.md."""
    if name == "Kb" and z < 12:
        # No M electrons to speak of: K edge less magnesium's K edge - K-beta gap.
        mg = xraydb_lines(12)["Kb1"].energy
        gap = edge_kev(12, "k") * 1000.0 - mg
        return Line(name, edge_kev(z, "k") * 1000.0 - gap, 0.0, "derived")
    if name == "L23-M" and z == 15:
        si = float(fixed.get("energy.Si.L23-M"))
        gap = edge_kev(14, "l3") * 1000.0 - si
        return Line(name, edge_kev(z, "l3") * 1000.0 - gap, 0.0, "derived")
    return None


def candidates(z, fixed):
    """name -> Line for every line the element may carry, unresolved ones merged."""
    sym = symbol(z)
    only = fixed.get("only." + sym)
    names = only.split() if only else [d[0] for d in LINE_DEFS]
    excluded = set(fixed.get("exclude." + sym, "").split())
    out = {}
    for name in names:
        rng = fixed.get("range." + name)
        if (rng is not None and z not in parse_z_list(rng)) or name in excluded:
            continue
        line = source_line(z, name, fixed) or derived_line(z, name, fixed)
        e_fixed = fixed.get("energy.%s.%s" % (sym, name))
        if e_fixed is not None:
            line = line or Line(name, 0.0, 0.0, "fixed")
            line.energy, line.source, line.fixed = float(e_fixed), "fixed", True
        if line is None and name == "Lb1" and "La1" in out:
            # L2-M4 lies above L3-M5 by the L2-L3 spin-orbit splitting.
            split = (edge_kev(z, "l2") - edge_kev(z, "l3")) * 1000.0
            line = Line(name, out["La1"].energy + split, 0.0, "derived")
        if line is not None and (line.energy >= MIN_EV or line.fixed):
            out[name] = line
    for minor, major in MERGES:
        if minor in out and major in out and \
                abs(out[minor].energy - out[major].energy) < MERGE_EV:
            merged = out.pop(minor)
            out[major].strength += merged.strength
            out[major].rate += merged.rate
    return out


def select(z, cands, count, fixed):
    """The element's catalogue lines: principal lines, forced ones, then the strongest."""
    sym = symbol(z)
    chosen = []
    for group in PRINCIPAL:
        chosen += [n for n in group if n in cands][:1]
    forced = fixed.get("include." + sym, "").split() + fixed.get("only." + sym, "").split()
    for name in forced:
        if name not in cands:
            raise ValueError("%s: forced line %s has no source" % (sym, name))
        if name not in chosen:
            chosen.append(name)
    rest = sorted((n for n in cands if n not in chosen and cands[n].strength > 0),
                  key=lambda n: (-cands[n].strength, ORDER[n]))
    if len(chosen) > count or len(chosen) + len(rest) < count:
        raise ValueError("%s: cannot choose %d lines from %d" %
                         (sym, count, len(cands)))
    chosen += rest[:count - len(chosen)]
    return chosen


# Statistical weight 2j+1 of a vacancy in each subshell (s1/2, p1/2, p3/2,
# d3/2, d5/2): the share of a family none of whose lines has a rate.
STAT_WEIGHT = {"K": 2, "L1": 2, "L2": 2, "L3": 4, "M1": 2, "M2": 2, "M3": 4,
               "M4": 4, "M5": 6, "N4": 4, "N5": 6}


# The light lanthanides La..Eu: 4f holds 0..7 electrons and the free-atom
# tables give the 3d subshells (M4, M5) no 4f->3d rates (xraylib) or a bare
# 1.0 (xraydb).  Their M4 and M5 subshells take the rates and fluorescence
# yields of gadolinium (4f7), the lightest element xraylib gives them for.
FOUR_F_RANGE = range(57, 64)
FOUR_F_DONOR = 64
# No 3p electron in the free atom: xraylib has no K-M rate below aluminium and
# xraydb's (0.07 of K-alpha for Mg) is not that of the solid.
NO_KM_RATE_BELOW = 13


def rate_from(first_z, trans):
    """Rate of the transition in first_z or the nearest heavier element with one."""
    for donor in range(first_z, LAST_Z + 1):
        rate = ee.radiative_rate(donor, trans)
        if rate > 0:
            return rate
    return 0.0


def per_vacancy(z, line):
    """Photons of the line per vacancy of its initial subshell, and the source."""
    _, trans, _, shell = DEFS[line.name]
    if shell not in ee.SUBSHELLS:
        return 0.0, "derived"
    if line.name == "Kb" and z < NO_KM_RATE_BELOW:
        return 0.0, "derived"
    if z in FOUR_F_RANGE and shell in ("M4", "M5"):
        rate = sum(rate_from(FOUR_F_DONOR, t) for t in trans)
        return fluorescence_yield(FOUR_F_DONOR, shell) * rate, "derived"
    source = "derived" if line.borrowed else line.rate_source
    return fluorescence_yield(z, shell) * line.rate, source


# xraylib's M2 fluorescence yield of Ir..Pb climbs to ten times its
# neighbours' (0.0423 at gold against 0.0033 at osmium and 0.0065 at
# bismuth): a node read a decade high and interpolated over.  These take the
# straight line between osmium's and bismuth's values.
M2_YIELD_BRIDGE = (76, 83)


def fluorescence_yield(z, shell):
    lo, hi = M2_YIELD_BRIDGE
    if shell == "M2" and lo < z < hi:
        a, b = ee.fluorescence_yield(lo, shell), ee.fluorescence_yield(hi, shell)
        return a + (b - a) * (z - lo) / (hi - lo)
    return ee.fluorescence_yield(z, shell)


def beam_ev(z, names):
    """20 keV, or twice the highest initial-subshell edge of the lines named."""
    top = max([edge_kev(z, DEFS[n][3]) for n in names if DEFS[n][3] in ee.SUBSHELLS] or [0.0])
    return max(BEAM_EV, 2000.0 * top)


def emissions(z, family, cands, chosen):
    """name -> (photons per electron of the beam, source) for the family's candidates."""
    beam = beam_ev(z, [n for n in chosen if n[0] == family])
    vac = ee.vacancies(z, beam)
    out = {}
    for name, line in cands.items():
        if name[0] == family:
            rate, source = per_vacancy(z, line)
            out[name] = (vac.get(DEFS[name][3], 0.0) * rate, source)
    return out


def family_reference(z, family, em, fixed):
    """Emission that maps to 1000: the principal line, else the family's total."""
    refs = FAMILY_REF[family]
    if family == "L" and z < int(fixed.get("l_reference_min_z")):
        refs = ()
    members = [e for e, _ in em.values()]
    for name in refs:
        if name in em and em[name][0] > 0:
            # A principal line weaker than another of its family gives way.
            return max(em[name][0], max(members) / REF_MARGIN)
    return sum(members)


def compute_intensities(z, cands, chosen, fixed):
    """Relative intensity in the family; 0 marks a line left to the copy rule."""
    em = {}
    for family in sorted(set(n[0] for n in chosen)):
        em[family] = emissions(z, family, cands, chosen)
    for name in chosen:
        line = cands[name]
        family = [n for n in chosen if n[0] == name[0]]
        fam_em = em[name[0]]
        if all(fam_em[n][0] == 0 for n in family):
            total = sum(STAT_WEIGHT[DEFS[n][3]] for n in family)
            line.intensity = max(1, round(1000.0 * STAT_WEIGHT[DEFS[name][3]] / total))
            line.isource = "derived"
        elif fam_em[name][0] > 0:
            ref = family_reference(z, name[0], fam_em, fixed)
            line.intensity = max(1, round(1000.0 * fam_em[name][0] / ref))
            line.isource = fam_em[name][1]
        else:
            line.intensity, line.isource = 0, "derived"
        value = fixed.get("intensity.%s.%s" % (symbol(z), name))
        if value is not None:
            line.intensity, line.isource, line.fixed = int(value), "fixed", True


def copy_missing_intensities(catalogue):
    """A line without a rate takes the intensity of the same line in the
    nearest element that has one (heavier first)."""
    for z, lines in catalogue.items():
        for line in lines:
            if line.intensity:
                continue
            for dz in range(1, LAST_Z):
                donors = [catalogue.get(z + dz), catalogue.get(z - dz)]
                found = [l for ls in donors if ls for l in ls
                         if l.name == line.name and l.intensity and l.isource != "derived"]
                if found:
                    line.intensity = found[0].intensity
                    break
            if not line.intensity:
                raise ValueError("no intensity for %s %s" % (symbol(z), line.name))


def catalogue_order(z, chosen, fixed):
    order = fixed.get("order." + symbol(z))
    if order:
        if sorted(order.split()) != sorted(chosen):
            raise ValueError("order of %s does not list its lines" % symbol(z))
        return order.split()
    principal = [n for group in PRINCIPAL for n in group if n in chosen]
    return principal + sorted((n for n in chosen if n not in principal), key=ORDER.get)


def sub_line(z, name, fixed):
    zeros = fixed.get("subline_zero." + name)
    if zeros and z in parse_z_list(zeros):
        return 0
    return int(name[-1]) if name[-1].isdigit() and "-" not in name else 0


def keep_below_edge(z, line, fixed):
    """A line into an open shell (4f, 5s) can reach its vacancy's edge within
    the rounding of the sources; it is set 1 eV below the tabulated edge."""
    if z > LAST_TABLE_Z or line.fixed:
        return
    shell = DEFS[line.name][3].lower()
    edges = dict(zip(EDGE_SHELLS, (v for v, _ in edge_row(z, fixed))))
    edge_ev = round(edges.get(shell, 0.0) * 1000.0)
    if edge_ev and round(line.energy) >= edge_ev:
        line.energy, line.source = edge_ev - 1, "derived"


def build_catalogue(fixed):
    counts = fixed.counts()
    catalogue = {}
    for z in range(1, LAST_Z + 1):
        if counts[z] == 0:
            continue
        cands = candidates(z, fixed)
        chosen = select(z, cands, counts[z], fixed)
        compute_intensities(z, cands, chosen, fixed)
        catalogue[z] = [cands[n] for n in catalogue_order(z, chosen, fixed)]
        for line in catalogue[z]:
            keep_below_edge(z, line, fixed)
    copy_missing_intensities(catalogue)
    return catalogue


def in_range(fixed, key, z):
    return z in parse_z_list(fixed.get("range." + key))


def principal_row(z, catalogue, fixed):
    """K-alpha, L-alpha, M-alpha in keV, each with its source."""
    sym = symbol(z)
    by_name = {l.name: l for l in catalogue.get(z, [])}
    row = []
    for kind, trans, fallback in (("ka", "KA" if z <= 26 else "KL3", ("Ka", "Ka1")),
                                  ("la", "L3M5", ("La1", "L23-M", "Ll")),
                                  ("ma", "M5N7", ("Ma1", "Ma"))):
        value, src = 0.0, "none"
        got = fixed.get("principal.%s.%s" % (sym, kind))
        if got is not None:
            value, src = float(got), "fixed"
        elif in_range(fixed, "principal." + kind, z):
            try:
                value, src = round(xl.LineEnergy(z, getattr(xl, trans + "_LINE")), 3), "xraylib"
            except ValueError:
                line = next((by_name[n] for n in fallback if n in by_name), None)
                if line is None:
                    raise ValueError("%s: no principal line %s" % (sym, kind))
                value, src = round(line.energy) / 1000.0, "catalogue"
        row.append((value, src))
    return row


def edge_row(z, fixed):
    row = []
    for shell in EDGE_SHELLS:
        value, src = 0.0, "none"
        if in_range(fixed, "edge." + shell, z):
            value, src = round(edge_kev(z, shell), 3), "xraylib"
        got = fixed.get("edge.%s.%s" % (symbol(z), shell))
        if got is not None:
            value, src = float(got), "fixed"
        row.append((value, src))
    return row


def weight(z, fixed):
    got = fixed.get("weight." + symbol(z))
    if got is not None:
        return float(got), "fixed"
    return float(periodictable.elements[z].mass), "periodictable"


def row_source(sources):
    used = sorted(set(s for s in sources if s != "none"))
    return "+".join(used) if used else "none"


def header_note():
    return "# generated by tools/gen_tables.py from %s; do not edit" % ", ".join(
        "%s %s" % (name, module.__version__) for name, module in SOURCE_PACKAGES)


def write_csv(path, header, rows):
    with open(path, "w", newline="") as f:
        f.write(header_note() + "\n")
        for row in [header] + rows:
            f.write(",".join(str(c) for c in row) + "\n")


def line_names(path):
    with open(path, newline="") as f:
        return {row["name"]: int(row["code"]) for row in csv.DictReader(f)}


def main(argv):
    out_dir = argv[1] if len(argv) > 1 else DATA
    fixed = Fixed(os.path.join(DATA, "fixed_values.csv"))
    codes = line_names(os.path.join(DATA, "line_names.csv"))
    stats = {}

    def tally(src):
        stats[src] = stats.get(src, 0) + 1

    catalogue = build_catalogue(fixed)
    rows = []
    for z in sorted(catalogue):
        for line in catalogue[z]:
            energy = round(line.energy)
            src = "fixed" if line.fixed else line.source
            tally("line energy: " + line.source)
            tally("line intensity: " + line.isource)
            rows.append([z, symbol(z), line.name, codes[line.name], energy,
                         line.intensity, sub_line(z, line.name, fixed), src])
    write_csv(os.path.join(out_dir, "lines.csv"),
              ["z", "symbol", "name", "code", "energy_eV", "intensity", "subline", "source"], rows)

    rows = []
    for z in range(1, LAST_Z + 1):
        if z <= LAST_TABLE_Z:
            w, src = weight(z, fixed)
            tally("weight: " + src)
            rows.append([z, symbol(z), fmt(w), src])
        else:
            rows.append([z, symbol(z), "", "none"])
    write_csv(os.path.join(out_dir, "elements.csv"), ["z", "symbol", "atomic_weight", "source"], rows)

    rows = []
    for z in range(1, LAST_TABLE_Z + 1):
        row = principal_row(z, catalogue, fixed)
        for v, s in row:
            if s != "none":
                tally("principal line: " + s)
        rows.append([z, symbol(z)] + [fmt(v) for v, _ in row] + [row_source(s for _, s in row)])
    write_csv(os.path.join(out_dir, "principal_lines.csv"),
              ["z", "symbol", "ka_keV", "la_keV", "ma_keV", "source"], rows)

    rows = []
    for z in range(1, LAST_TABLE_Z + 1):
        row = edge_row(z, fixed)
        for v, s in row:
            if s != "none":
                tally("edge: " + s)
        rows.append([z, symbol(z)] + [fmt(v) for v, _ in row] + [row_source(s for _, s in row)])
    write_csv(os.path.join(out_dir, "edges.csv"), ["z", "symbol"] + EDGE_SHELLS + ["source"], rows)

    unused = fixed.unused()
    if unused:
        raise ValueError("fixed values that apply to nothing: " + " ".join(unused))
    for key in sorted(stats):
        print("%-40s %5d" % (key, stats[key]))


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/python3
"""check_sources.py: every line energy of data/lines.csv agrees with the databases.

Needs xraylib and xraydb (Debian's python3-xraylib, python3-xraydb).  A value
that is not fixed lies within 0.5 % (or 10 eV) of the database it came from
and within 1 % (or 15 eV) of the other one where that has the same line.
Usage: check_sources.py [DATA_DIR]
"""

import csv
import os
import sys

import xraydb
import xraylib

DATA = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "data")

# Siegbahn name -> xraylib line macro; the xraydb name is the Siegbahn name.
XRAYLIB = {"Ka": "KA", "Ka1": "KL3", "Ka2": "KL2", "Kb": "KB", "Kb1": "KM3", "Kb2": "KN3",
           "Kb3": "KM2", "La1": "L3M5", "La2": "L3M4", "Lb1": "L2M4", "Lb2": "L3N5",
           "Lb3": "L1M3", "Lb4": "L1M2", "Lb5": "L3O45", "Lb6": "L3N1", "Lg1": "L2N4",
           "Lg2": "L1N2", "Lg3": "L1N3", "Lg4": "L1O3", "Lg6": "L2O4", "Ll": "L3M1",
           "Ln": "L2M1", "Ma": "MA1", "Ma1": "M5N7", "Ma2": "M5N6", "Mb": "M4N6",
           "Mg": "M3N5", "Mz1": "M5N3", "Mz2": "M4N2"}
XRAYDB = {"Ka": "Ka1", "Kb": "Kb1", "Ma1": "Ma"}
# Records whose energy departs further, with the reason (also in data/README.md).
EXCEPTIONS = {
}


def xraylib_ev(z, name):
    macro = XRAYLIB.get(name, name.replace("-", ""))
    try:
        return xraylib.LineEnergy(z, getattr(xraylib, macro + "_LINE")) * 1000.0
    except (ValueError, AttributeError):
        return None


def xraydb_ev(z, name):
    if z > 98:
        return None
    line = xraydb.xray_lines(z).get(XRAYDB.get(name, name))
    return line.energy if line else None


def near(a, b, rel, absolute):
    return abs(a - b) <= max(rel * b, absolute)


def main():
    with open(os.path.join(DATA, "lines.csv"), newline="") as f:
        rows = list(csv.DictReader(line for line in f if not line.startswith("#")))
    failures = []
    for r in rows:
        z, name, e, src = int(r["z"]), r["name"], int(r["energy_eV"]), r["source"]
        if src == "fixed" or (r["symbol"], name) in EXCEPTIONS:
            continue
        own = {"xraylib": xraylib_ev, "xraydb": xraydb_ev}.get(src)
        other = {"xraylib": xraydb_ev, "xraydb": xraylib_ev}.get(src)
        if own is not None:
            v = own(z, name)
            if v is None or not near(e, v, 0.005, 10):
                failures.append("%s %s %d eV: %s gives %s" % (r["symbol"], name, e, src, v))
        for lookup in [other] if other else [xraylib_ev, xraydb_ev]:
            v = lookup(z, name)
            if v is not None and not near(e, v, 0.01, 15):
                failures.append("%s %s %d eV (%s): other database gives %.1f" % (r["symbol"], name, e, src, v))
    for f in failures:
        print("FAIL", f)
    print("check_sources: %d records checked, %d failed" % (len(rows), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

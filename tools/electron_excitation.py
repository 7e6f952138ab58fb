"""electron_excitation.py: vacancies an electron beam leaves in the K, L and M
subshells of an atom, for the line strengths of tools/gen_tables.py.

Direct ionization: the Bote-Salvat analytical cross sections (coefficients in
tools/bote_salvat/, formula and provenance in its README.md).  Then, in the
order K, L1, L2, L3, M1 .. M5, each subshell's vacancies are passed on to the
outer subshells: by its radiative and Auger decay (fluorescence yield x
radiative rate, Auger yield x Auger rates counted per vacancy made) and by the
Coster-Kronig transitions within the shell (L1->L2, L1->L3, L2->L3 and
M1..M4 -> M2..M5).  All decay data are xraylib's; where xraylib has no value
the transfer is 0.  Everything is plain double arithmetic in a fixed order, so
the same tables and packages give the same numbers.
"""

import csv
import math
import os

import xraylib as xl

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = os.path.join(HERE, "bote_salvat")
SUBSHELLS = ["K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"]
MC2 = 510998.95                           # electron rest energy, eV
FOUR_PI_A0_SQ = 4.0 * math.pi * 5.29177210903e-9 ** 2   # cm^2

# Coster-Kronig transitions into each subshell: (from, xraylib macros summed).
# xraylib's L1 -> L3 probability is f13 plus the radiative f'13, as in its own
# cascade.
COSTER_KRONIG = {
    "L2": [("L1", ["FL12"])],
    "L3": [("L1", ["FL13", "FLP13"]), ("L2", ["FL23"])],
    "M2": [("M1", ["FM12"])],
    "M3": [("M1", ["FM13"]), ("M2", ["FM23"])],
    "M4": [("M1", ["FM14"]), ("M2", ["FM24"]), ("M3", ["FM34"])],
    "M5": [("M1", ["FM15"]), ("M2", ["FM25"]), ("M3", ["FM35"]), ("M4", ["FM45"])],
}


def _read(name):
    out = {}
    with open(os.path.join(TABLES, name), newline="") as f:
        for row in csv.reader(f):
            if row:
                out[int(row[0])] = [float(v) for v in row[1:]]
    return out


_U = _read("xionUis.csv")
_A = _read("SalvatXionA.csv")
_B = _read("SalvatXionB.csv")


def ionization_cross_section(z, shell, e_ev):
    """Bote-Salvat cross section (cm^2) of one subshell for an electron of e_ev."""
    i = SUBSHELLS.index(shell)
    if i >= len(_U[z]):
        return 0.0
    ui = _U[z][i]
    if e_ev <= ui:
        return 0.0
    u = e_ev / ui
    if u <= 16.0:
        a1, a2, a3, a4, a5 = _A[z][5 * i:5 * i + 5]
        p = 1.0 / (1.0 + u)
        f = a1 + a2 * u + p * (a3 + p * p * (a4 + p * p * a5))
        return FOUR_PI_A0_SQ * (u - 1.0) * (f / u) ** 2
    be, anlj, g1, g2, g3, g4 = _B[z][6 * i:6 * i + 6]
    beta2 = e_ev * (e_ev + 2.0 * MC2) / (e_ev + MC2) ** 2
    x = math.sqrt(e_ev * (e_ev + 2.0 * MC2)) / MC2
    big_f = (2.0 * math.log(x) - beta2) * (1.0 + g1 / x) + g2 \
        + g3 * (MC2 ** 2 / (e_ev + MC2) ** 2) ** 0.25 + g4 / x
    return FOUR_PI_A0_SQ * (anlj / beta2) * (u / (u + be)) * big_f


def _value(f, *args):
    try:
        return f(*args)
    except ValueError:
        return 0.0


def fluorescence_yield(z, shell):
    return _value(xl.FluorYield, z, getattr(xl, shell + "_SHELL"))


def radiative_rate(z, trans):
    return _value(xl.RadRate, z, getattr(xl, trans + "_LINE"))


def _auger_macros():
    """initial subshell -> [(first, second, macro)] of xraylib's Auger rates."""
    out = {}
    for name in sorted(dir(xl)):
        if not name.endswith("_AUGER") or name.count("_") != 2:
            continue
        initial, pair, _ = name.split("_")
        if len(pair) == 4:
            out.setdefault(initial, []).append((pair[:2], pair[2:], getattr(xl, name)))
    return out


_AUGER = _auger_macros()


def decay_transfer(z, initial, target):
    """Vacancies one vacancy in `initial` leaves in `target` by its radiative
    and Auger decay (not Coster-Kronig)."""
    shell = getattr(xl, initial + "_SHELL")
    moved = 0.0
    macro = getattr(xl, initial + target + "_LINE", None)
    if macro is not None:
        moved += _value(xl.FluorYield, z, shell) * _value(xl.RadRate, z, macro)
    auger = 0.0
    for first, second, macro in _AUGER.get(initial, []):
        made = (first == target) + (second == target)
        if made:
            auger += made * _value(xl.AugerRate, z, macro)
    if auger:
        moved += _value(xl.AugerYield, z, shell) * auger
    return moved


def coster_kronig(z, macros):
    return sum(_value(xl.CosKronTransProb, z, getattr(xl, m + "_TRANS")) for m in macros)


_vacancy_cache = {}


def vacancies(z, e_ev):
    """Subshell -> vacancies (cm^2 per atom, a cross section) an electron of
    e_ev makes directly and by the cascade of the inner subshells."""
    key = (z, e_ev)
    if key not in _vacancy_cache:
        v = {}
        for i, shell in enumerate(SUBSHELLS):
            n = ionization_cross_section(z, shell, e_ev)
            for inner in SUBSHELLS[:i]:
                if inner[0] != shell[0] and v[inner]:
                    n += v[inner] * decay_transfer(z, inner, shell)
            for inner, macros in COSTER_KRONIG.get(shell, []):
                if v[inner]:
                    n += v[inner] * coster_kronig(z, macros)
            v[shell] = n
        _vacancy_cache[key] = v
    return _vacancy_cache[key]

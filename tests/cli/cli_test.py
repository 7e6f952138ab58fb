#!/usr/bin/env python3
"""cli_test.py - the velmarin tool run as a user runs it: one table of
invocations with their exit status and output fragments, every --json output
parsed, the identification of the measured spectra of SPECTRA_DIR against
the composition its MANIFEST.csv gives, and the marker and spectrum plots
parsed as XML and rendered with rsvg-convert.

Usage: cli_test.py [unittest options] TOOL FIXTURES_DIR SPECTRA_DIR RSVG_CONVERT
"""
import csv
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

TOOL = FIXTURES = SPECTRA = RSVG = None
SVG_NS = "{http://www.w3.org/2000/svg}"


def fixture(name):
    """A file of the fixtures directory, resolved when the tool runs."""
    return "fixture:" + name


def spectrum(name):
    """A measured spectrum of the spectra directory, resolved when the tool runs."""
    return "spectrum:" + name


def quant(name):
    """A spectrum of the quantification fixtures (K412 and its standards), resolved when the tool runs."""
    return "quant:" + name


K412_STANDARDS = [arg for name in ("std_Al2O3.msa", "std_CaF2.msa", "std_Fe.msa", "std_MgO.msa", "std_SiO2.msa")
                  for arg in ("--standard", quant(name))]


def squeezed(text):
    """Text with each run of blanks as one blank: fragments do not depend on column widths."""
    return re.sub(r" +", " ", text)


def resolved(arg):
    for prefix, directory in (("fixture:", FIXTURES), ("spectrum:", SPECTRA),
                              ("quant:", os.path.join(SPECTRA or "", os.pardir, "quant", "k412_20kv"))):
        if arg.startswith(prefix):
            return os.path.join(directory, arg[len(prefix):])
    return arg


def run(*args):
    return subprocess.run([TOOL, *map(resolved, args)], capture_output=True, text=True, timeout=60)


# (arguments, exit status, fragments of stdout, or of stderr when the status is not 0)
INVOCATIONS = [
    # info: symbol any case or atomic number; sentinels print as none
    (["info", "Fe"], 0, ["element         Fe", "atomic number   26", "atomic weight   55.847",
                         "Ka 6.400  La 0.704  Ma none", "K 7.112  L1 0.846", "M5 none",
                         "K 7.112  L 0.708  M none  N none  O none"]),
    (["info", "fE"], 0, ["atomic number   26"]),
    (["info", "79"], 0, ["element         Au", "M5 2.206", "N 0.090  O none"]),
    (["info", "h"], 0, ["element         H\n"]),  # without the blank of one-letter symbols
    (["info", "97"], 0, ["element         Bk", "atomic weight   none", "Ka none"]),
    # lines: getLines as a table, catalogue order
    (["lines", "Fe", "--beam", "20kV"], 0, ["Fe (26): 7 lines", "Ka    6.398  0    K      1000",
                                             "Kb1   7.057  101  K      128", "La1   0.705  102  L      1000"]),
    (["lines", "Fe", "--from", "600eV", "--to", "7.1", "--beam", "7250eV"], 0,
     ["Fe (26): 5 lines, window 0.600 keV .. 7.100 keV, beam 7.25 kV", "La1"]),
    (["lines", "Fe", "--beam", "1kV", "--to", "0.5keV"], 0, ["Fe (26): 0 lines"]),
    (["lines", "Au", "--klm"], 0, ["Au (79): 31 lines", "K, L and M only"]),
    # line: getLineEnergy, by name or code
    (["line", "Fe", "Ka"], 0, ["Fe Ka  6.398 keV"]),
    (["line", "cu", "Ka2"], 0, ["Cu Ka2  8.026 keV"]),
    (["line", "Fe", "100"], 0, ["Fe Ka1  6.398 keV"]),
    (["line", "Fe", "Lb3"], 0, ["Fe Lb3  none"]),  # 0.0 from the library
    # formula
    (["formula", "Fe2O3"], 0, ["formula Fe2O3, recognised", "first   Fe       26  2",
                               "second  O        8   3", "weight 159.6922"]),
    (["formula", "CO"], 0, ["first   C        6   1", "second  O        8   1"]),
    (["formula", "Co"], 0, ["first   Co       27  1", "second  none"]),
    (["formula", "HCN"], 0, ["not recognised", "first   none", "weight none"]),
    (["formula", "FeX"], 0, ["formula FeX, recognised", "first F 9 0", "weight none"]),  # no atom counted
    (["formula", "Bk"], 0, ["weight none"]),  # no atomic weight for berkelium
    # peakid: the analyst's question
    (["peakid", "6.40keV", "--beam", "20kV"], 0,
     ["Peak at 6.400 keV, beam 20 kV: window 6.267 .. 6.533 keV (FWHM 134 eV here, 129 eV at Mn Ka)",
      "Element estimate from the energy: K Fe (26)", "1  Fe       Ka", "Kb1 7.057"]),
    (["peakid", "6398eV", "--tolerance", "20eV", "--family", "k"], 0, ["(tolerance 20 eV)", "Fe       Ka"]),
    (["peakid", "6.40", "--beam", "7kV"], 0, ["beam 7 kV"]),
    (["peakid", "4.66keV", "--detector", "si"], 0, ["Escape peaks", "Si-ESC    Fe Ka   6.398"]),
    (["peakid", "4.66keV", "--detector", "SI"], 0, ["Si-ESC    Fe Ka   6.398"]),  # any case, still silicon
    # no element estimate below the lowest line of the family
    (["peakid", "0eV"], 0, ["Element estimate from the energy: K none, L none, M none"]),
    (["peakid", "0.1keV"], 0, ["K Be (4)", "M none"]),
    (["lines", "Fe", "--klm=false", "--json=no"], 0, ["Fe (26): 7 lines"]),  # a switch may be given true or false
    (["peakid", "12.796keV", "--sum", "--elements", "Fe,Al"], 0, ["Sum peaks", "Sum       Fe Ka + Fe Ka"]),
    # pulsepair: the field engineer's check of a file
    (["pulsepair", "--file", fixture("pulse_pairs.csv")], 0,
     ["set 0: 2 crossover points (keV): 1.5 4", "table 0, values from 50000 up:", "0.95  0.9   0.85",
      "table 1, values from 0 to below 50000:", "set 1: 2 crossover points"]),
    (["pulsepair", "--file", fixture("pulse_pairs.csv"), "--value", "-1"], 0, ["no table for the value -1"]),
    (["pulsepair", "--value", "60000"], 0, ["/PulsePairTables.csv\n", "set 0:", "set 1:"]),  # the file beside the library
    (["pulsepair", "--file", fixture("pulse_pairs.csv"), "--board", "dual"], 0,
     ["set 0: 0 crossover points (keV): none", "no tables"]),  # a one-section file under board type 2
    # --help of every subcommand
    *[([cmd, "--help"], 0, ["--json"]) for cmd in
      ["info", "lines", "peakid", "line", "formula", "pulsepair", "markers", "identify", "plot"]],
    (["identify", "--help"], 0, ["--beam", "--resolution", "--detector si|ge|none", "--exclude", "--plot"]),
    # identify: the beam from #BEAMKV, else from --beam
    (["identify", fixture("no_beam.msa"), "--beam", "20kV"], 0,
     ["512 channels, 0.000 .. 10.220 keV (20.000 eV per channel), beam 20 kV (--beam)", "Elements (",
      "Artefacts (", "Unexplained peaks ("]),
    (["peakid", "--help"], 0, ["a bare number is keV", "a bare number is kV", "--resolution", "--detector"]),
    # --version from the project's version
    (["--version"], 0, ["velmarin 1."]),
    # errors: one line, exit status 2; every option's bad value in the tool's words
    (["info", "Xx"], 2, ["unknown element 'Xx'"]),
    (["info", "0"], 2, ["unknown element '0'"]),
    (["info", "100"], 2, ["unknown element '100'"]),
    (["lines", "Fe", "--from", "7keV", "--to", "1keV"], 2, ["window's ends are swapped"]),
    (["lines", "Fe", "--to", "abc"], 2, ["--to: 'abc' is not an energy"]),
    (["lines", "Fe", "--beam", "20MV"], 2, ["--beam: unknown unit in '20MV'"]),
    (["lines", "Fe", "--from", ""], 2, ["--from: '' is not an energy"]),  # not taken as "not given"
    (["lines", "Qq"], 2, ["unknown element 'Qq'"]),
    (["lines", "Fe", "--klm=3"], 2, ["--klm: is a switch: give it no value (or true or false), not '3'"]),
    (["lines", "Fe", "--json=maybe"], 2, ["--json: is a switch"]),
    (["lines", "Fe", "--beam"], 2, ["--beam"]),
    (["peakid", "6.4x"], 2, ["ENERGY: unknown unit in '6.4x'"]),
    (["peakid", "-1keV"], 2, ["negative"]),
    (["peakid", "6.4", "--beam", "-20kV"], 2, ["--beam: energy '-20kV' is negative"]),
    (["peakid", "6.4", "--tolerance", ""], 2, ["--tolerance: '' is not an energy"]),
    (["peakid", "6.4", "--resolution", "wide"], 2, ["--resolution: 'wide' is not an energy"]),
    *[(["peakid", "6.4", "--top", top], 2, [f"--top: '{top}' is not a count; expected a whole number, 0 (all) or more"])
      for top in ["-1", "abc", "1.5", "99999999999"]],
    (["peakid", "6.4", "--sum=maybe", "--elements", "Fe"], 2, ["--sum: is a switch"]),
    (["peakid", "6.4", "--tolerance", "50eV", "--resolution", "129eV"], 2, ["excludes"]),
    (["peakid", "6.4", "--sum"], 2, ["--elements"]),
    (["peakid", "6.4", "--family", "X"], 2, ["--family: 'X' is not a line family; expected K, L or M"]),
    (["peakid", "6.4", "--detector", "cdte"], 2, ["--detector: 'cdte' is not a detector; expected si or ge"]),
    (["peakid", "0.5keV", "--resolution", "100eV"], 2, ["--resolution", "leaves no width"]),
    (["peakid", "6.4", "--tolerance", "0eV"], 2, ["--tolerance", "width above 0 eV"]),
    (["peakid", "6.4", "--sum", "--elements", "Fe,Qq"], 2, ["unknown element 'Qq'"]),
    (["line", "Fe", "ka"], 2, ["unknown line name 'ka'"]),
    (["line", "Fe", "200"], 2, ["unknown line code 200: codes run from 0 to 173"]),
    (["line", "Xx", "Ka"], 2, ["unknown element 'Xx'"]),
    (["pulsepair", "--file", "/nonexistent/PulsePairTables.csv"], 2,
     ["cannot open the pulse-pair file '/nonexistent/PulsePairTables.csv'"]),
    (["pulsepair", "--board", "three"], 2, ["--board: 'three' is no board type"]),
    (["pulsepair", "--board", ""], 2, ["--board: '' is no board type"]),  # not taken as "not given"
    (["pulsepair", "--file", ""], 2, ["--file: the file name is empty"]),  # not the file beside the library
    *[(["pulsepair", "--file", fixture("pulse_pairs.csv"), "--value", value], 2,
       [f"--value: '{value}' is not a finite number"]) for value in ["lots", "nan", "inf", "1e400"]],
    (["markers", "Fe"], 2, ["--output is required"]),
    (["markers", "Fe", "-o", "/nonexistent/dir/plot.svg"], 2, ["cannot write '/nonexistent/dir/plot.svg'"]),
    (["markers", "Fe", "-o", ""], 2, ["--output: the file name is empty"]),
    (["markers", "Fe", "Qq", "-o", "/nonexistent/plot.svg"], 2, ["unknown element 'Qq'"]),
    (["markers", "Fe", "--to", "1MeV", "-o", "/nonexistent/plot.svg"], 2, ["--to: unknown unit in '1MeV'"]),
    (["markers", "Fe", "--beam", "", "-o", "/nonexistent/plot.svg"], 2, ["--beam: '' is not an energy"]),
    (["markers", "Fe", "--from", "7keV", "--to", "1keV", "-o", "/nonexistent/plot.svg"], 2,
     ["window's ends are swapped"]),
    (["formula"], 2, ["FORMULA is required"]),
    # identify and plot: the reader's message for a file it cannot read, and every option's bad value
    (["identify", fixture("no_beam.msa")], 2, ["no_beam.msa: the file gives no beam energy (#BEAMKV); give it with --beam"]),
    (["identify", "/nonexistent/spectrum.msa"], 2, ["/nonexistent/spectrum.msa: no such file"]),
    (["identify", fixture("no_spectrum.msa")], 2, ["no_spectrum.msa: line 15: data before #SPECTRUM"]),
    (["identify", fixture("short.msa")], 2, ["short.msa: line 116: fewer values than #NPOINTS"]),
    (["identify", fixture("not_a_number.msa")], 2, ["not_a_number.msa: line 36", "\"1.5e\" is not a number"]),
    (["identify"], 2, ["FILE is required"]),
    (["identify", ""], 2, ["FILE: the file name is empty"]),
    (["identify", fixture("no_beam.msa"), "--beam", "fast"], 2, ["--beam: 'fast' is not an energy"]),
    (["identify", fixture("no_beam.msa"), "--beam", "20kV", "--resolution", "-5eV"], 2, ["--resolution: energy '-5eV' is negative"]),
    (["identify", fixture("no_beam.msa"), "--beam", "20kV", "--detector", "cdte"], 2,
     ["--detector: 'cdte' is not a detector; expected si, ge or none"]),
    (["identify", fixture("no_beam.msa"), "--beam", "20kV", "--exclude", "Fe,Qq"], 2, ["unknown element 'Qq'"]),
    (["identify", fixture("no_beam.msa"), "--beam", "20kV", "--support", "0"], 2, ["unknown element '0'"]),
    (["identify", fixture("no_beam.msa"), "--beam", "20kV", "--plot", ""], 2, ["--plot: the file name is empty"]),
    (["identify", fixture("no_beam.msa"), "--beam", "20kV", "--plot", "/nonexistent/dir/fe.svg"], 2,
     ["--plot: cannot write '/nonexistent/dir/fe.svg'"]),
    (["identify", fixture("no_beam.msa"), "--beam", "20kV", "--json=maybe"], 2, ["--json: is a switch"]),
    (["plot", fixture("no_beam.msa")], 2, ["--output is required"]),
    (["plot", "-o", "/nonexistent/plot.svg"], 2, ["FILE is required"]),
    (["plot", fixture("no_beam.msa"), "-o", "/nonexistent/plot.svg", "--detector", "x"], 2, ["--detector: 'x' is not"]),
    (["info", "Fe", "--json=x"], 2, ["--json: is a switch"]),
    (["plot", fixture("no_beam.msa"), "-o", "/nonexistent/plot.svg"], 2, ["give it with --beam"]),
    (["plot", fixture("no_beam.msa"), "--beam", "20kV", "-o", "/nonexistent/dir/fe.svg"], 2,
     ["--output: cannot write '/nonexistent/dir/fe.svg'"]),
    (["plot", fixture("no_beam.msa"), "--beam", "20kV", "-o", "/nonexistent/plot.svg", "--elements", "Qq"], 2,
     ["unknown element 'Qq'"]),
    (["plot", fixture("no_beam.msa"), "--beam", "20kV", "-o", "/nonexistent/plot.svg", "--log=3"], 2, ["--log: is a switch"]),
    # quant: the table an analyst reads, and every refusal in one line
    (["quant", quant("k412_0.msa"), *K412_STANDARDS], 0,
     ["Quantification of", "against standards", "beam 20 kV, take-off 35.0 deg",
      "element line wt% sigma norm wt% at% k-ratio sigma standard file says wt%", "Fe Ka", "std_Fe.msa 7.77",
      "Analytical total", "##D2STDCMP (K412) is shown for comparison, not used"]),
    (["quant", quant("k412_0.msa"), *K412_STANDARDS, "--oxygen", "stoichiometry"], 0,
     ["O (stoich.)", "by stoichiometry"]),
    (["quant", quant("k412_0.msa"), "--standardless", "--oxygen", "Stoichiometry"], 0,
     ["standardless", "(model)", "normalised to 1", "raw analytical total is not known"]),
    (["quant", quant("k412_0.msa"), "--standard", quant("std_Fe.msa"), "--elements", "Fe", "--exclude", "O,Mg,Al,Si,Ca"],
     0, ["Fe Ka", "O fitted, not quantified: excluded"]),
    (["quant", quant("k412_0.msa")], 2, ["give the standards with --standard FILE[=COMPOSITION], or ask for --standardless"]),
    (["quant", quant("k412_0.msa"), "--standardless", "--standard", quant("std_Fe.msa")], 2, ["--standardless takes no --standard"]),
    (["quant", quant("k412_0.msa"), "--standard", fixture("no_beam.msa")], 2,
     ["--standard", "no composition (the file has no ##D2STDCMP); give it as FILE=COMPOSITION"]),
    (["quant", quant("k412_0.msa"), "--standard", quant("std_Fe.msa") + "=Fe:0.5"], 2, ["mass fractions sum to 0.5"]),
    (["quant", quant("k412_0.msa"), "--standard", quant("std_Fe.msa") + "=Qq2"], 2, ["\"Qq\" is not an element"]),
    (["quant", quant("k412_0.msa"), "--standard", quant("std_Fe.msa"), "--elements", "Fe,Mn"], 2,
     ["Mn: no standard holds it (give one with --standard, or exclude it)"]),
    (["quant", quant("k412_0.msa"), *K412_STANDARDS, "--oxygen", "guess"], 2, ["--oxygen: 'guess' is not an oxygen mode"]),
    (["quant", "/nonexistent/k412.msa", "--standardless"], 2, ["/nonexistent/k412.msa: no such file"]),
    (["quant", quant("k412_0.msa"), "--standardless", "--coating", "C10"], 2, ["--coating: 'C10' is not ELEMENT:THICKNESS"]),
    (["quant", quant("k412_0.msa"), "--standardless", "--coating", "C:-3nm"], 2, ["--coating: '-3nm' is not a thickness"]),
    (["info", "Fe", "Cu"], 2, ["Cu"]),  # one element only
    ([], 2, ["subcommand is required"]),
    (["spectrum"], 2, ["unknown subcommand 'spectrum'"]),
]


class Invocations(unittest.TestCase):
    def test_table(self):
        for args, status, fragments in INVOCATIONS:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                out = squeezed(r.stdout if status == 0 else r.stderr)
                for f in fragments:
                    self.assertIn(squeezed(f), out)
                if status != 0:
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)  # one line
                    self.assertTrue(r.stderr.startswith("velmarin: error: "), r.stderr)
                if status == 0 and args[0] in ("info", "line", "formula") and "--help" not in args:
                    for word in ("-1", "-0.", " 0.000"):  # no sentinel dressed as a value
                        self.assertNotIn(word, r.stdout)


def as_json(*args):
    r = run(*args, "--json")
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return json.loads(r.stdout)


class JsonOutput(unittest.TestCase):
    def test_info(self):
        d = as_json("info", "fe")
        self.assertEqual((d["symbol"], d["z"], d["atomic_weight"]), ("Fe", 26, 55.847))
        self.assertEqual(d["principal_lines_keV"], {"Ka": 6.4, "La": 0.704, "Ma": None})
        self.assertEqual(list(d["edges_keV"]), ["K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"])
        self.assertIsNone(d["shell_energies_keV"]["N"])
        self.assertIsNone(as_json("info", "Cf")["atomic_weight"])

    def test_lines(self):
        d = as_json("lines", "26", "--beam", "20kV")
        self.assertEqual([l["name"] for l in d["lines"]], ["Ka", "Kb1", "La1", "Lb1", "Lb3", "Ll", "Ln"])
        self.assertEqual(d["lines"][1], {"name": "Kb1", "energy_eV": 7057, "code": 101, "shell": "K",
                                         "intensity": 128})
        self.assertEqual((d["from_eV"], d["to_eV"], d["beam_eV"]), (0, None, 20000))

    def test_line_and_formula(self):
        self.assertEqual(as_json("line", "Fe", "Kb1")["energy_keV"], 7.057)
        self.assertIsNone(as_json("line", "Fe", "Lb3")["energy_keV"])
        d = as_json("formula", "Fe2O3")
        self.assertTrue(d["recognised"])
        self.assertEqual(d["first"], {"symbol": "Fe", "z": 26, "count": 2})
        self.assertEqual(d["second"], {"symbol": "O", "z": 8, "count": 3})
        self.assertAlmostEqual(d["weight"], 159.6922, places=4)
        d = as_json("formula", "HCN")
        self.assertFalse(d["recognised"])
        self.assertIsNone(d["first"])
        # A byte that is not UTF-8 in the user's text still gives a JSON document.
        self.assertEqual(as_json("formula", os.fsdecode(b"Fe\xb5"))["formula"], "Fe\ufffd")

    def test_peakid(self):
        d = as_json("peakid", "6.40keV", "--beam", "20kV")
        best = d["lines"][0]
        self.assertEqual((best["kind"], best["line"]["element"], best["line"]["line"]), ("line", "Fe", "Ka"))
        self.assertEqual(best["distance_eV"], -2)
        self.assertTrue(best["agrees_with_estimate"])
        self.assertIn({"line": "Kb1", "energy_eV": 7057, "excitable": True}, best["family_lines"])
        self.assertEqual(d["estimates"]["K"], "Fe")
        self.assertEqual(d["window"]["from"], "resolution")
        scores = [c["score"] for c in d["lines"]]
        self.assertEqual(scores, sorted(scores, reverse=True))
        for c in d["lines"]:
            self.assertTrue(d["window"]["low_eV"] <= c["line"]["energy_eV"] <= d["window"]["high_eV"])
        self.assertEqual(as_json("peakid", "0eV")["estimates"], {"K": None, "L": None, "M": None})
        # Below iron's K edge the beam excites no iron K line.
        low_beam = as_json("peakid", "6.40keV", "--beam", "7kV")
        self.assertNotIn(("Fe", "Ka"), [(c["line"]["element"], c["line"]["line"]) for c in low_beam["lines"]])

    def test_peakid_artefacts(self):
        d = as_json("peakid", "4.66keV", "--detector", "si")
        parents = [(c["artefact"], c["parent"]["element"], c["parent"]["line"], c["apparent_eV"]) for c in d["escapes"]]
        self.assertIn(("Si-ESC", "Fe", "Ka", 6398 - 1740), parents)
        d = as_json("peakid", "8.0keV", "--detector", "ge", "--beam", "30kV")
        for c in d["escapes"]:
            self.assertIn(c["artefact"], ("Ge-Ka ESC", "Ge-Kb ESC"))
            self.assertGreater(c["parent"]["energy_eV"], 11103)  # above germanium's K edge
        d = as_json("peakid", "12.796keV", "--sum", "--elements", "Fe")
        top = d["sums"][0]
        self.assertEqual((top["artefact"], top["parent"]["line"], top["partner"]["line"], top["apparent_eV"]),
                         ("Sum", "Ka", "Ka", 12796))

    def test_pulsepair(self):
        d = as_json("pulsepair", "--file", fixture("pulse_pairs.csv"))
        for s in d["sets"]:
            self.assertEqual(s["crossover_points_keV"], [1.5, 4.0])
            self.assertEqual([(t["index"], t["from_value"], t["below_value"]) for t in s["tables"]],
                             [(0, 50000, None), (1, 0, 50000)])
            self.assertEqual(s["tables"][0]["rows"][1], [0.91, 0.88, 0.80])  # the file's row 1
        d = as_json("pulsepair", "--file", fixture("pulse_pairs.csv"), "--value", "40000")
        self.assertEqual([t["index"] for t in d["sets"][0]["tables"]], [1])
        self.assertEqual(d["sets"][0]["tables"][0]["rows"][0], [1.0, 0.99, 0.98])


class Quantification(unittest.TestCase):
    def test_json_has_the_documented_fields(self):
        d = as_json("quant", quant("k412_0.msa"), *K412_STANDARDS)
        self.assertEqual((d["method"], d["beam_kv"], d["takeoff_deg"]), ("standards", 20.0, 35.0))
        self.assertEqual([e["symbol"] for e in d["elements"]], ["O", "Mg", "Al", "Si", "Ca", "Fe"])
        fe = d["elements"][-1]
        self.assertEqual(list(fe), ["symbol", "z", "line", "k_ratio", "k_ratio_sigma", "standard", "mass_fraction",
                                    "mass_fraction_sigma", "normalized_mass_fraction", "atomic_fraction",
                                    "by_stoichiometry", "normalized_mass_fraction_sigma"])
        self.assertEqual((fe["z"], fe["line"], fe["standard"], fe["by_stoichiometry"]), (26, "Ka", "std_Fe.msa", False))
        self.assertAlmostEqual(d["analytical_total"], sum(e["mass_fraction"] for e in d["elements"]), places=12)
        self.assertAlmostEqual(sum(e["normalized_mass_fraction"] for e in d["elements"]), 1.0, places=12)
        # Each dose's precision widens the sigma of the unnormalised results, the k-ratios unchanged.
        dosed = as_json("quant", quant("k412_0.msa"), *K412_STANDARDS, "--current-sigma", "0.0016")
        for a, b in zip(d["elements"], dosed["elements"]):
            self.assertEqual(a["k_ratio"], b["k_ratio"])
            self.assertGreater(b["mass_fraction_sigma"], a["mass_fraction_sigma"])
        self.assertAlmostEqual(sum(e["atomic_fraction"] for e in d["elements"]), 1.0, places=12)
        self.assertGreater(d["iterations"], 0)
        self.assertTrue(d["per_dose"])
        self.assertEqual(d["file_composition"]["name"], "K412")
        # mass fractions are fractions of 1
        for e in d["elements"]:
            self.assertTrue(0 < e["mass_fraction"] < 1 and 0 < e["k_ratio_sigma"] < e["k_ratio"])
        stoich = as_json("quant", quant("k412_0.msa"), *K412_STANDARDS, "--oxygen", "stoichiometry")
        oxygen = stoich["elements"][0]
        self.assertEqual((oxygen["symbol"], oxygen["by_stoichiometry"], oxygen["k_ratio"], oxygen["line"]),
                         ("O", True, None, None))

    def test_a_coat_on_the_unknown_absorbs_its_soft_lines(self):
        # The coat changes the correction, and the k-ratios only by a hair (a family's lines' ratios, through
        # the matrix); O Ka loses more in 10 nm of C than Fe Ka.
        bare = as_json("quant", quant("k412_0.msa"), *K412_STANDARDS)
        coated = as_json("quant", quant("k412_0.msa"), *K412_STANDARDS, "--coating", "C:10nm")
        for c, b in zip(coated["elements"], bare["elements"]):
            self.assertAlmostEqual(c["k_ratio"], b["k_ratio"], delta=1e-4 * b["k_ratio"])
        gain = [c["mass_fraction"] / b["mass_fraction"] for c, b in zip(coated["elements"], bare["elements"])]
        self.assertGreater(gain[0], 1.01)            # O
        self.assertGreater(gain[0], gain[-1] + 0.01)  # Fe, moved only through the matrix
        self.assertAlmostEqual(gain[-1], 1.0, delta=0.01)

    def test_composition_on_the_command_line_is_the_headers(self):
        by_header = as_json("quant", quant("k412_0.msa"), "--standard", quant("std_SiO2.msa"), "--elements", "Si",
                            "--exclude", "O,Mg,Al,Ca,Fe")
        for composition in ("SiO2", "Si:0.4674,O:0.5326"):
            given = as_json("quant", quant("k412_0.msa"), "--standard", quant("std_SiO2.msa") + "=" + composition,
                            "--elements", "Si", "--exclude", "O,Mg,Al,Ca,Fe")
            self.assertAlmostEqual(given["elements"][0]["k_ratio"], by_header["elements"][0]["k_ratio"], delta=1e-7)
            self.assertAlmostEqual(given["elements"][0]["mass_fraction"], by_header["elements"][0]["mass_fraction"],
                                   delta=1e-4)


class MarkerPlot(unittest.TestCase):
    def test_svg_parses_and_renders(self):
        with tempfile.TemporaryDirectory() as tmp:
            svg_path = os.path.join(tmp, "markers.svg")
            d = as_json("markers", "Fe", "Cu", "--beam", "20kV", "-o", svg_path)
            root = ET.parse(svg_path).getroot()
            self.assertEqual(root.tag, SVG_NS + "svg")
            sticks = root.findall(f".//{SVG_NS}line[@class='marker']")
            labels = [t.text for t in root.findall(f".//{SVG_NS}text[@class='marker-label']")]
            self.assertEqual(len(sticks), len(d["markers"]))
            self.assertIn("Fe Ka", labels)
            self.assertIn("Cu Ka1", labels)
            self.assertEqual(sorted(int(s.get("data-energy-ev")) for s in sticks),
                             sorted(m["energy_eV"] for m in d["markers"]))
            legend = [t.text for t in root.findall(f".//{SVG_NS}g[@class='legend']/{SVG_NS}text")]
            self.assertEqual(legend, ["Fe", "Cu"])
            ticks = [t.text for t in root.findall(f".//{SVG_NS}text[@class='tick-label']")]
            self.assertEqual(ticks[0], "0")
            self.assertEqual(ticks[-1], "20")

            assert_renders(self, svg_path, (960, 480))


def assert_renders(test, svg_path, size):
    """rsvg-convert draws SVG_PATH as a PNG of SIZE pixels. Without rsvg-convert
    the test is skipped here, so call it after the test's other checks."""
    if not RSVG:
        test.skipTest("rsvg-convert not found (Debian package librsvg2-bin): the SVG is not rendered")
    png = os.path.splitext(svg_path)[0] + ".png"
    subprocess.run([RSVG, "-o", png, svg_path], check=True, timeout=60)
    with open(png, "rb") as f:
        head = f.read(24)
    test.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
    test.assertEqual(struct.unpack(">II", head[16:24]), tuple(size))


def manifest():
    """The rows of the spectra's MANIFEST.csv: file, composition, what else is present."""
    with open(os.path.join(SPECTRA, "MANIFEST.csv"), newline="") as f:
        return list(csv.DictReader(f))


def also_present(notes):
    """Elements the manifest names as present but not stated ("C: carbon coat; O: surface")."""
    return set(re.findall(r"(?:^|;)\s*([A-Z][a-z]?):", notes))


# Spectra whose identification is still known to be wrong, and how (the same
# list as tests/analysis/identify_test.cpp keeps): they are checked for the rest.
KNOWN_WRONG = {}  # file: (missed, not in the sample)


class Identification(unittest.TestCase):
    def test_measured_spectra(self):
        """Every element of the stated composition and none that is not in the sample (carbon and
        oxygen where the manifest says coated, contaminated or oxidised); artefacts come from found
        elements, traces or the detector."""
        rows = manifest()
        self.assertTrue(rows)
        for row in rows:
            with self.subTest(spectrum=row["file"]):
                d = as_json("identify", spectrum(row["file"]))
                found = [e["symbol"] for e in d["elements"]]
                stated = set(row["composition_elements"].split())
                missed, extra = KNOWN_WRONG.get(row["file"], (set(), set()))
                self.assertLessEqual(stated - missed, set(found), "a stated element is missing")
                self.assertLessEqual(set(found) - extra, stated | also_present(row["also_present_not_stated"]),
                                     "an element that is not in the sample")
                self.assertEqual([e["z"] for e in d["elements"]], sorted(e["z"] for e in d["elements"]))
                self.assertEqual(d["beam_eV"], float(row["beam_kV"]) * 1000)
                self.assertEqual(d["beam_from"], "file")
                traces = [e["symbol"] for e in d["traces"]]
                self.assertFalse(set(traces) & set(found))
                for a in d["artefacts"]:
                    self.assertIn(a["kind"], ("escape", "sum", "internal fluorescence"))
                    for owner in (a["parent"], a["partner"]):
                        if owner is not None:
                            self.assertIn(owner["symbol"], found + traces)
                for p in d["unexplained"]:
                    self.assertGreaterEqual(p["significance"], d["threshold_sigma"])
                # The text names the same elements, one row each, in the same order.
                text = run("identify", spectrum(row["file"])).stdout
                self.assertIn(f"Elements ({len(found)}):", text)
                rows_text = re.split(r"\n(?:Traces|Artefacts) \(", text.split("Elements (")[1])[0].splitlines()[2:]
                self.assertEqual([r.split()[0] for r in rows_text if r[2:3] != " "], found)


    def test_options_reach_the_analysis(self):
        d = as_json("identify", spectrum("nist_fe_20kv.msa"), "--exclude", "Fe,26")
        self.assertNotIn("Fe", [e["symbol"] for e in d["elements"] + d["traces"]])
        d = as_json("identify", spectrum("nist_caf2_20kv.msa"), "--support", "c")  # the carbon coat
        self.assertIn({"symbol": "C", "support": True},
                      [{"symbol": e["symbol"], "support": e["support"]} for e in d["elements"]])
        d = as_json("identify", spectrum("nist_fe_20kv.msa"), "--resolution", "140eV", "--detector", "NONE")
        self.assertEqual((d["resolution"]["fwhm_mn_ka_eV"], d["resolution"]["from"]), (140, "given"))
        self.assertEqual(d["detector"], "none")
        self.assertNotIn("escape", [a["kind"] for a in d["artefacts"]])
        self.assertNotIn("internal fluorescence", [a["kind"] for a in d["artefacts"]])
        d = as_json("identify", spectrum("nist_fe_20kv.msa"), "--beam", "15kV")  # the option wins over #BEAMKV
        self.assertEqual((d["beam_eV"], d["beam_from"]), (15000, "option"))
        d = as_json("identify", spectrum("nist_k412_glass_20kv.msa"))  # the width law from its strong peaks
        law = d["width_law"]
        self.assertEqual(sorted(law), ["fano", "fano_fitted", "fwhm_mn_ka_eV", "noise_eV", "peaks_used"])
        self.assertTrue(0.10 <= law["fano"] <= 0.13 and law["peaks_used"] >= 2)
        self.assertAlmostEqual(law["fwhm_mn_ka_eV"] ** 2, law["noise_eV"] ** 2 + 2.35482 ** 2 * 3.65 * law["fano"] * 5895,
                               delta=5.0)
        pile = as_json("identify", spectrum("nist_mgo_20kv.msa"), "--pulse-pair", "150")["pile_up"]
        self.assertTrue(pile["modelled"] and pile["given"] and not pile["at_bound"])
        self.assertAlmostEqual(pile["pulse_pair_s"], 150e-9, delta=1e-15)
        self.assertTrue(0.2 < pile["dead_fraction"] < 0.23 and pile["max_pulse_pair_s"] > pile["pulse_pair_s"])

    def test_two_column_text(self):
        """A plain file of energy and counts has no beam energy: --beam gives it."""
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "spectrum.txt")
            with open(path, "w") as f:
                f.write("energy_keV counts\n")
                for i in range(1024):
                    f.write(f"{i * 0.01:.2f} {100 + (4000 if 636 <= i <= 644 else 0)}\n")
            r = run("identify", path)
            self.assertEqual(r.returncode, 2)
            self.assertIn("give it with --beam", r.stderr)
            d = as_json("identify", path, "--beam", "20kV")
            self.assertEqual((d["channels"], d["beam_from"], d["ev_per_channel"]), (1024, "option", 10.0))


class SpectrumPlotSvg(unittest.TestCase):
    def test_plot_parses_and_renders(self):
        with tempfile.TemporaryDirectory() as tmp:
            from_identify = os.path.join(tmp, "identify.svg")
            d = as_json("identify", spectrum("nist_fe_20kv.msa"), "--plot", from_identify)
            self.assertEqual(d["plot"], from_identify)
            svg_path = os.path.join(tmp, "fe.svg")
            p = as_json("plot", spectrum("nist_fe_20kv.msa"), "-o", svg_path)
            with open(svg_path, "rb") as a, open(from_identify, "rb") as b:
                self.assertEqual(a.read(), b.read())  # one picture, whichever command draws it

            root = ET.parse(svg_path).getroot()
            self.assertEqual(root.tag, SVG_NS + "svg")
            curves = {c.get("class"): c.get("points").split() for c in root.iter(SVG_NS + "polyline")}
            self.assertEqual(set(curves), {"spectrum", "background", "model", "residual"})
            # Every channel from 0 to the beam energy, nothing beyond it.
            energies = [d["offset_eV"] + i * d["ev_per_channel"] for i in range(d["channels"])]
            shown = sum(1 for e in energies if 0 <= e <= d["beam_eV"])
            for name, points in curves.items():
                self.assertEqual(len(points), shown, name)
            # The found elements' principal lines are labelled, in the legend's colours.
            found = [e["symbol"] for e in d["elements"]]
            legend = [t.text for t in root.findall(f".//{SVG_NS}g[@class='legend']/{SVG_NS}text")]
            self.assertEqual(legend, found)
            self.assertEqual(p["elements"], found)
            labels = [t.text for t in root.findall(f".//{SVG_NS}text[@class='marker-label']")]
            for symbol in found:
                self.assertTrue(any(label.startswith(symbol + " ") for label in labels), (symbol, labels))
            self.assertIn("Fe Ka", labels)
            sticks = root.findall(f".//{SVG_NS}line[@class='marker']")
            self.assertEqual(len(sticks), len(p["markers"]))
            for a in d["artefacts"]:
                self.assertIn(round(a["energy_eV"]), [int(s.get("data-energy-ev")) for s in sticks])

            # --log: decades on the counts axis; --elements: the lines of the elements asked for.
            log_path = os.path.join(tmp, "fe-log.svg")
            as_json("plot", spectrum("nist_fe_20kv.msa"), "-o", log_path, "--log", "--elements", "Cu,Fe")
            root = ET.parse(log_path).getroot()
            ticks = [float(t.text) for t in root.findall(f".//{SVG_NS}text[@class='count-label']")]
            self.assertGreater(len(ticks), 3)
            self.assertEqual(ticks, [10.0 ** k for k in range(len(ticks))])
            legend = [t.text for t in root.findall(f".//{SVG_NS}g[@class='legend']/{SVG_NS}text")]
            self.assertEqual(legend, ["Cu", "Fe"])
            labels = [t.text for t in root.findall(f".//{SVG_NS}text[@class='marker-label']")]
            self.assertIn("Cu Ka1", labels)

            assert_renders(self, svg_path, (960, 660))


def fe_text():
    with open(os.path.join(SPECTRA, "nist_fe_20kv.msa"), encoding="ascii") as f:
        return f.read()


def header_set(text, keyword, value):
    """TEXT with KEYWORD's value replaced, or the keyword added before #SPECTRUM."""
    line = f"#{keyword:<11} : {value}"
    pattern = re.compile(rf"^#{keyword}\s*:.*$", re.M)
    if pattern.search(text):
        return pattern.sub(line, text, count=1)
    return text.replace("#SPECTRUM", line + "\n#SPECTRUM", 1)


def fe_with(*settings, counts=None):
    """The Fe spectrum with header values set and channels' counts replaced ({channel: text})."""
    text = fe_text()
    for keyword, value in settings:
        text = header_set(text, keyword, value)
    if counts:
        head, data = text.split("#SPECTRUM", 1)
        lines = data.split("\n")
        for channel, value in counts.items():
            lines[1 + channel] = value + ","
        text = head + "#SPECTRUM" + "\n".join(lines)
    return text.encode("ascii")


def y_spectrum(n, per_channel):
    return "".join(["#FORMAT : EMSA\n#VERSION : 1.0\n", f"#NPOINTS : {n}\n#NCOLUMNS : 1\n",
                    f"#XPERCHAN : {per_channel}\n#OFFSET : 0\n#BEAMKV : 20\n#SPECTRUM :\n", "1\n" * n])


def fifo(tmp, name="fifo.msa"):
    path = os.path.join(tmp, name)
    os.mkfifo(path)
    return path


def sparse(tmp, size):
    path = os.path.join(tmp, "sparse.msa")
    with open(path, "wb") as f:
        f.truncate(size)
    return path


# Hostile input: (what, the input file's name, its contents (bytes, or a
# function of the temporary directory that makes it and gives its path),
# the command after the file, exit status, a fragment of stderr (status 2)
# or of stdout (status 0)). Every row must finish within the run's time-out.
def hostile_cases():
    return [
        ("work without end: 0.001 eV channels", "narrow.msa", y_spectrum(65536, 0.001).encode(), ["identify"], 2,
         "line 5: #XPERCHAN: the channel width 0.001 eV is below the 0.5 eV accepted"),
        ("more channels than accepted", "many.msa", y_spectrum(65537, 10).encode(), ["identify"], 2,
         "#NPOINTS: more than the 65536 channels accepted"),
        ("counts of 1e308 on a log plot", "huge.msa", fe_with(counts={c: "1e308" for c in range(600, 604)}),
         ["plot", "--log", "-o", os.devnull], 2, "line 635: counts 1e+308 lie beyond the 1e+12 per channel accepted"),
        ("a channel of 1e50 (was: C and La for Fe)", "fe50.msa", fe_with(counts={640: "1e50"}), ["identify"], 2,
         "beyond the 1e+12 per channel accepted"),
        ("the ceiling itself plots with finite axes", "ceiling.msa", fe_with(counts={640: "1e12"}),
         ["plot", "--log", "-o", os.devnull], 0, "wrote"),
        ("text energies from -1e308 to 1e308", "wide.txt", b"-1e308 1\n1e308 2\n", ["identify"], 2,
         "line 1: energies: the channel width inf eV is not a finite number"),
        ("keV with #XPERCHAN 1e306", "kev.msa", fe_with(("XUNITS", "keV"), ("XPERCHAN", "1e306")), ["identify"], 2,
         "#XPERCHAN: the channel width inf eV is not a finite number"),
        ("keV with #OFFSET 1e306", "offset.msa", fe_with(("XUNITS", "keV"), ("XPERCHAN", "0.01"), ("OFFSET", "1e306")),
         ["identify"], 2, "line 13: #OFFSET: the offset inf eV is not a finite number"),
        ("#BEAMKV 1e306", "beam.msa", fe_with(("BEAMKV", "1e306")), ["identify"], 2,
         "line 14: #BEAMKV: the beam energy inf eV is not a finite number"),
        ("#XPERCHAN 1e-300", "tiny.msa", fe_with(("XPERCHAN", "1e-300")), ["identify"], 2,
         "the channel width 1e-300 eV is below the 0.5 eV accepted"),
        ("keV for eV: #XPERCHAN 10 keV", "kev10.msa", fe_with(("XUNITS", "keV"), ("XPERCHAN", "10")), ["identify"], 2,
         "#XUNITS says keV: are the values in eV?"),
        ("kV for V: #BEAMKV 20000", "mv.msa", fe_with(("BEAMKV", "20000")), ["identify"], 2,
         "#BEAMKV: the beam energy 20000 kV is above the 1000 kV accepted; #BEAMKV is in kV: was it given in V?"),
        ("--beam of 20 MV", "fe.msa", fe_with(), ["identify", "--beam", "20000kV"], 2,
         "--beam: the beam energy 20000 kV is above the 1000 kV accepted"),
        ("/dev/zero", None, lambda tmp: "/dev/zero", ["identify"], 2, "/dev/zero: is a character device, not a regular file"),
        ("a 2 GB sparse file", None, lambda tmp: sparse(tmp, 2 << 30), ["identify"], 2, "larger than the 64 MiB accepted"),
        ("a million and more blank lines", "blank.msa", b"\n" * (16 * 65536 + 1), ["identify"], 2,
         "more than the 1048576 lines accepted"),
        ("one line of 100 kB", "long.msa", b"1" * 100000 + b" 2\n", ["identify"], 2,
         "line 1: longer than the 65536 bytes accepted"),
        ("a FIFO as the input", None, fifo, ["identify"], 2, "is a FIFO (named pipe), not a regular file"),
        ("a FIFO nothing reads as plot's output", "fe.msa", fe_with(), ["plot", "-o", "@fifo"], 2,
         "--output: cannot write"),
        ("plot over its own input", "fe.msa", fe_with(), ["plot", "-o", "@self"], 2,
         "is the spectrum being read; write the picture to another file"),
        ("a UTF-8 byte-order mark", "bom.msa", b"\xef\xbb\xbf" + fe_with(), ["identify"], 0, "Elements (1):"),
        ("CR-only line ends", "cr.msa", fe_with().replace(b"\r\n", b"\n").replace(b"\n", b"\r"), ["identify"], 0,
         "Elements (1):"),
        ("UTF-16", "utf16.msa", fe_with().decode("ascii").encode("utf-16"), ["identify"], 2,
         "the file is UTF-16 text; save it as UTF-8 or ASCII"),
        ("a keyword given twice", "twice.msa", fe_with().replace(b"#SPECTRUM", b"#XPERCHAN : 20\n#SPECTRUM", 1),
         ["identify"], 2, "#XPERCHAN is given twice (first on line 12)"),
        ("hexadecimal counts", "hex.msa", fe_with(counts={100: "0x10"}), ["identify"], 2,
         "\"0x10\" is not a decimal number"),
        ("more values on a line than #NCOLUMNS", "ncolumns.msa", fe_with(counts={100: "1, 2, 3, 4, 5"}), ["identify"], 2,
         "5 values on a line of #NCOLUMNS 1"),
        ("negative counts are read and reported", "negative.msa", fe_with(counts={3000: "-4", 3001: "-2.5"}),
         ["identify"], 0, "Note: 2 channels hold negative counts, taken as 0 in the analysis."),
        ("elements without lines in the analysis", "fe.msa", fe_with(), ["identify", "--exclude", "Cm,Bk,Cf,Es"], 0,
         "Elements (1):"),
    ]


class HostileInput(unittest.TestCase):
    def test_table(self):
        for why, name, contents, command, status, fragment in hostile_cases():
            with self.subTest(why), tempfile.TemporaryDirectory() as tmp:
                if callable(contents):
                    path = contents(tmp)
                else:
                    path = os.path.join(tmp, name)
                    with open(path, "wb") as f:
                        f.write(contents)
                names = {"@self": path, "@fifo": fifo(tmp, "out.svg") if "@fifo" in command else None}
                args = [names.get(a, a) for a in command]
                r = run(args[0], path, *args[1:])
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(fragment, r.stderr if status else r.stdout)
                if status:
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                if name == "fe.msa" and "@self" in command:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), fe_with())  # the spectrum is left as it was

    def test_svg_is_well_formed_for_any_file_name(self):
        for name in (b"ctrl\x01.msa", b"bad\xff\xfe.msa", b"markup<&>\".msa"):
            with self.subTest(name=name), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(os.fsencode(tmp), name)
                with open(path, "wb") as f:
                    f.write(fe_with())
                svg = os.path.join(tmp, "plot.svg")
                r = subprocess.run([TOOL, "plot", path, "-o", svg], capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                title = ET.parse(svg).getroot().find(f"{SVG_NS}text[@class='title']").text
                self.assertTrue(title.startswith(("ctrl\ufffd.msa", "bad\ufffd\ufffd.msa", 'markup<&>".msa')), title)


if __name__ == "__main__":
    RSVG = sys.argv.pop()
    if RSVG.endswith("-NOTFOUND"):
        RSVG = None
    SPECTRA = sys.argv.pop()
    FIXTURES = sys.argv.pop()
    TOOL = sys.argv.pop()
    unittest.main()

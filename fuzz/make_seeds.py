#!/usr/bin/env python3
# make_seeds.py - writes the seed corpora in fuzz/corpus/, one directory per
# target. The binary seeds follow the byte decoding of each harness
# (ByteReader in fuzz_support.cpp); rerun after changing a decoding.
import math
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def small(v):        # interestingInt mode 0: a byte minus 8
    return bytes([0, v + 8])


def energy(v):       # interestingInt mode 1: an int32 modulo 140000
    return bytes([1]) + struct.pack("<i", v)


def extreme(i):      # interestingInt mode 2: INT_MIN, INT_MIN+1, -1, 0, 1, INT_MAX-1, INT_MAX
    return bytes([2, i])


def raw(v):          # interestingInt mode 3: any int32
    return bytes([3]) + struct.pack("<i", v)


def write(target, name, data):
    d = ROOT / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data if isinstance(data, bytes) else data.encode("latin-1"))


FORMULAS = ["Fe2O3", "AL2O3", "H2O", "SiO2", "CO2", "co2", "Cu2", "CaCO3", "NaCl", "CO", "Co", "HCN",
            "FeX", "NaCl2O", "2", "", " Fe2O3", "(Fe)", "Fe0O3", "Bk", "Fe2O3" + " " * 40, "A" * 45,
            "Fe99999999999", "NaXx", "KCl", "Fe.2", "Ca[]2", "Es", "c", "H "]

LINE_NAMES = [(0, 26, "Ka"), (100, 29, "Ka1"), (85, 14, "L23-M"), (89, 26, "Sum"), (87, 26, "Ge-Ka ESC"),
              (12, 26, "Lb3"), (75, 79, "N4-N6"), (90, 29, "Ka2"), (99, 92, "Lg1"), (173, 1, ""),
              (-1, 96, "ka"), (174, 0, "Ka "), (105, 92, "LongerThanTen")]

PULSE_PAIR = {
    "example": "; pulse-pair tables\n; crossover points in keV\nCrossover points,2\n1.50,4.00\n"
               "Number of tables,2\nThreshold,50000\n0.95,0.90,0.85\n0.91,0.88,0.80\n0.86,0.81,0.75\n;\n"
               "Threshold,0\n1.00,0.99,0.98\n0.99,0.97,0.96\n0.98,0.96,0.94\n",
    "three_sections": "".join(f"Crossover points,1\n{s}.5\nTables,1\nThreshold,{s}00\n1.0,2.0\n3.0,4.0\n"
                              for s in (1, 2, 3)),
    "limits": "Crossover points,12\n" + ",".join(str(i) for i in range(12)) + "\nTables,9\n"
              + "".join("Threshold,5\n" + "1,2,3,4,5,6,7,8,9,10,11\n" * 10 for _ in range(9)),
    "negative": "Crossover points,-1\n1.5\nTables,-3\nThreshold,1\n",
    "zero_points": "Crossover points,0\n\nTables,2\nThreshold,1\n0.500\nThreshold,0\n0.5\n",
    "separators": "N,2\nCrossover points,3\n1.5,2.5;3.5\nTables,1\nThreshold,1\n1.5,2.5,\n;\n\n"
                  "1,5 1d3,-2E+2,inf,nan\r\n0x10,,;\n",
    "long_row": "Crossover points,1\n2.0\nTables,1\nThreshold,7\n" + "9," * 2500 + "\n1,2\n",
    "ctrl_z": "Crossover points,1\n2.0\x1a\nTables,1\nThreshold,7\n1,2\n3,4\n",
    "big_numbers": "Crossover points,99999999999\n1e999,-1e999\nTables,-99999999999\n",
}


def edits_seeds():
    # op, z + 2, then the line: how, code byte, energy byte, intensity, shell
    def line(how, code, e, intensity):
        return bytes([how, code, e]) + small(intensity) + struct.pack("<i", 0)
    add_iron = bytes([1, 28]) + line(2, 11, 8, 30)          # insert "Lb2" into iron
    remove_iron = bytes([2, 28]) + line(1, 0, 0, 0)          # remove one of iron's own codes
    modify_iron = bytes([0, 28]) + line(1, 0, 64, 90)        # change one of iron's lines
    add_hydrogen = bytes([1, 3, 6, 0]) + b"Qx1\x00\x00\x00\x00\x00\x00\x00" + bytes([1]) + small(1) + bytes(4)
    add_es = bytes([1, 101]) + line(0, 0, 0, 0)[:1] + raw(200) + bytes([0]) + small(5) + b"\0\0\0\0"
    query = bytes([3, 28]) + energy(0) + extreme(6) + extreme(6) + b"\0"
    peak = bytes([4, 28]) + energy(0) + extreme(6) + extreme(6)
    return {
        "add_remove_iron": add_iron + query + remove_iron + peak,
        "fill_and_grow": add_iron + add_iron + add_iron + query,
        "modify_then_query": modify_iron + query + peak,
        "hydrogen_and_einsteinium": add_hydrogen + add_es + query,
        "out_of_range": bytes([1, 0]) + line(0, 0, 0, 0) + bytes([2, 103]) + line(0, 0, 0, 0),
    }


def image_seeds():
    def patch(offset, data):
        return struct.pack("<I", offset) + bytes([len(data) - 1]) + data
    count_of = lambda z: 3299 + 4 * (z - 1)
    start_of = lambda z: 2903 + 4 * (z - 1)
    iron_k_edge = 3695 + 44 * 1843 + 2304 + 25 * 72
    return {
        "delivered": bytes([1, 255]),
        "cut_one_byte": bytes([1, 0]) + struct.pack("<i", 1),
        "cut_to_fixed_part": bytes([1, 0]) + struct.pack("<i", 81092),
        "count_grows": bytes([1, 255]) + patch(count_of(26), struct.pack("<i", 200)),
        "start_breaks_order": bytes([1, 255]) + patch(start_of(50), struct.pack("<i", 3)),
        "huge_last_count": bytes([1, 255]) + patch(count_of(99), struct.pack("<i", 0x7FFFFFFF)),
        "bad_codes": bytes([1, 255]) + patch(3695 + 44 * 76 + 40, struct.pack("<i", 95))
                     + patch(3695 + 44 * 77 + 40, struct.pack("<i", -7)),
        "unterminated_names": bytes([1, 255]) + patch(0, b"ABCDEFGH") + patch(8, b"IJ")
                              + patch(2408, b"XXXXX"),
        "raw_short": bytes([0]) + b"\x00" * 64,
        # iron's K edge beyond the int range of eV, and not a number
        "iron_edge_beyond_int": bytes([1, 255]) + patch(iron_k_edge, struct.pack("<d", 2.0e6)),
        "iron_edge_nan": bytes([1, 255]) + patch(iron_k_edge, struct.pack("<d", float("nan"))),
    }


def queries_seeds():
    iron = small(26) + energy(600) + energy(7100) + energy(7255) + b"\0" + small(3) + small(0) + energy(6398) + small(0)
    gold = small(79) + energy(0) + energy(100000) + energy(100000) + b"\1" + small(4) + small(2) + energy(2122) + small(2)
    ends = small(95) + extreme(0) + extreme(6) + extreme(6) + b"\0" + extreme(0) + extreme(6) + extreme(6) + extreme(6)
    return {
        "iron_window": iron,
        "gold_klm": gold,
        "whole_range": ends,
        "outside": small(96) + small(0) + small(0) + small(0) + b"\0" + small(-1) + small(3) + raw(-5) + small(4),
        "k_switch": small(0) + small(0) + small(0) + small(0) + b"\0" + small(5) + small(-1) + energy(25001) + small(0),
    }


def emsa(points, per_channel="10", offset="0", beam="20", units="eV", extra="", data=None):
    """An EMSA file of POINTS channels: a continuum with Si K-alpha and Fe K-alpha peaks unless DATA is given."""
    n = len(data) if data is not None else points
    if data is None:
        # The counts of 10 eV channels, whatever the header says.
        data = [str(int(50 + 4000 * math.exp(-0.5 * ((i * 10 - 1740) / 40) ** 2)
                        + 2000 * math.exp(-0.5 * ((i * 10 - 6400) / 60) ** 2))) for i in range(points)]
    return ("#FORMAT : EMSA/MAS Spectral Data File\n#VERSION : 1.0\n#TITLE : seed\n"
            f"#NPOINTS : {n}\n#NCOLUMNS : 1\n#XUNITS : {units}\n#DATATYPE : Y\n#XPERCHAN : {per_channel}\n"
            f"#OFFSET : {offset}\n#BEAMKV : {beam}\n{extra}#SPECTRUM :\n" + "\n".join(data) + "\n#ENDOFDATA :\n")


# Whole spectra for the reader and identify(): a plain one, and the files that
# once made identify work without end, read infinities, convert a float out of
# range, or were refused though valid.
def spectra_seeds():
    plain = emsa(1024)
    return {
        "plain_si_fe": plain,
        "narrow_channels": emsa(1500, per_channel="0.001"),
        "width_1e-300": emsa(64, per_channel="1e-300"),
        "kev_width_1e306": emsa(64, per_channel="1e306", units="keV"),
        "kev_offset_1e306": emsa(64, per_channel="0.01", offset="1e306", units="keV"),
        "beam_1e306": emsa(64, beam="1e306"),
        "kev_width_10": emsa(64, per_channel="10", units="keV"),
        "beam_20000": emsa(64, beam="20000"),
        "counts_1e308": emsa(0, data=["1e308"] * 4),
        "one_channel_1e50": emsa(0, data=["5"] * 600 + ["1e50"] + ["5"] * 100),
        "text_1e308_span": "-1e308 1\n1e308 2\n",
        "text_subnormal_span": "0 1\n1e-310 2\n",
        "bom": "\ufeff" + plain,
        "cr_only": plain.replace("\n", "\r"),
        "utf16": plain.encode("utf-16"),
        "hex_counts": emsa(0, data=["1", "0x10", "3"]),
        "ncolumns_exceeded": emsa(0, data=["1, 2, 3, 4, 5"]),
        "keyword_twice": emsa(64, extra="#XPERCHAN : 20\n"),
        "negative_counts": emsa(0, data=["5"] * 200 + ["-3", "-1.5"] + ["5"] * 200),
        "decimal_commas": emsa(64, per_channel="9,99856"),
    }


def main():
    for name, data in spectra_seeds().items():
        write("identify", name, data.encode("utf-8") if isinstance(data, str) else data)
    for i, f in enumerate(FORMULAS):
        write("formula", f"formula_{i:02d}", f)
    for i, (code, z, name) in enumerate(LINE_NAMES):
        write("line_names", f"name_{i:02d}", (small(code) if 0 <= code + 8 < 256 else raw(code)) + small(z) + name.encode())
    for name, text in PULSE_PAIR.items():
        write("pulse_pair", name + ".csv", text)
    for name, data in edits_seeds().items():
        write("edits", name, data)
    for name, data in image_seeds().items():
        write("image", name, data)
    for name, data in queries_seeds().items():
        write("queries", name, data)


if __name__ == "__main__":
    main()

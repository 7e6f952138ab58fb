"""The reference data from Python: the same answers as the library gives
through the velmarin tool, the telling values, and the errors."""

import ast
import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

import velmarin
from velmarin import _velmarin


def kev_or_none(ev):
    return None if ev is None else ev / 1000.0


@pytest.mark.parametrize("element, tool_arg", [("Fe", "Fe"), ("h", "H"), (79, "Au"), ("Bk", "Bk"), (96, "96")])
def test_element_as_the_tool_reports_it(tool, element, tool_arg):
    expected = tool.json("info", tool_arg)
    e = velmarin.element(element)
    assert (e.symbol, e.z, e.atomic_weight) == (expected["symbol"], expected["z"], expected["atomic_weight"])
    assert e.principal_lines_kev == expected["principal_lines_keV"]
    assert e.edges_kev == expected["edges_keV"]
    assert e.shell_energies_kev == expected["shell_energies_keV"]


def test_iron_values():
    fe = velmarin.element(np.int64(26))  # a numpy integer is an atomic number too
    assert fe.atomic_weight == 55.847
    assert fe.principal_lines_kev == {"Ka": 6.4, "La": 0.704, "Ma": None}
    assert fe.shell_energies_kev["L"] == 0.708 and fe.shell_energies_kev["N"] is None
    assert velmarin.element("Bk").atomic_weight is None  # symbols reach Z 99, weights Z 96


LINE_CASES = [
    # element, beam kV, window keV, klm only, tool arguments
    ("Fe", 20, None, False, ["--beam", "20kV"]),
    ("Fe", 20, (0.5, 10), False, ["--beam", "20kV", "--from", "0.5keV", "--to", "10keV"]),
    # 7.25 kV is below 1.02 x the K edge (7254.24 eV): the K lines go, 7.255 kV lets them in
    ("Fe", 7.25, (0.6, 7.1), False, ["--beam", "7250V", "--from", "600eV", "--to", "7100eV"]),
    ("Fe", 7.255, (0.6, 7.1), False, ["--beam", "7255V", "--from", "600eV", "--to", "7100eV"]),
    # without its N lines with klm_only
    ("Au", 100, (0, 100), True, ["--beam", "100kV", "--from", "0keV", "--to", "100keV", "--klm"]),
    ("Au", 100, (0, 100), False, ["--beam", "100kV", "--from", "0keV", "--to", "100keV"]),
    ("Cu", 20, (7, 10), False, ["--beam", "20kV", "--from", "7keV", "--to", "10keV"]),
    ("Cm", None, None, False, []),  # Z 96: no line selection
]


@pytest.mark.parametrize("element, beam, window, klm, tool_args", LINE_CASES)
def test_lines_as_the_tool_lists_them(tool, element, beam, window, klm, tool_args):
    expected = [
        velmarin.Line(l["name"], l["energy_eV"] / 1000.0, l["code"], l["shell"], l["intensity"])
        for l in tool.json("lines", element, *tool_args)["lines"]
    ]
    assert velmarin.lines(element, beam_kv=beam, window_kev=window, klm_only=klm) == expected


def test_iron_lines_at_20kv_as_records_and_array():
    records = velmarin.lines("Fe", beam_kv=20, window_kev=(0.5, 10))
    assert [(l.name, l.energy_kev, l.code, l.shell, l.intensity) for l in records] == [
        ("Ka", 6.398, 0, "K", 1000),
        ("Kb1", 7.057, 101, "K", 128),
        ("La1", 0.705, 102, "L", 1000),
        ("Lb1", 0.718, 103, "L", 167),
        ("Lb3", 0.792, 12, "L", 20),
        ("Ll", 0.615, 20, "L", 250),
        ("Ln", 0.628, 19, "L", 70),
    ]
    array = velmarin.lines("Fe", beam_kv=20, window_kev=(0.5, 10), as_array=True)
    assert array.dtype == velmarin.LINE_DTYPE and array.shape == (7,)
    assert [tuple(row) for row in array.tolist()] == [tuple(r) for r in records]
    assert array["energy_kev"][array["name"] == "Ka"][0] == 6.398
    empty = velmarin.lines("Fe", window_kev=(20, None), as_array=True)
    assert empty.dtype == velmarin.LINE_DTYPE and empty.shape == (0,)


@pytest.mark.parametrize(
    "element, line, kev",
    [
        ("Cu", "Ka1", 8.046),
        ("Cu", "Ka", 8.046),  # the family name and its first member are one line
        ("Cu", "Ka2", 8.026),
        ("Fe", 100, 6.398),  # a line code
        ("Fe", "Kb", 7.057),
        ("Fe", "Lb3", None),  # above 110 % of the L3 edge, where the search ends
        ("U", "Lg1", None),
        ("Cm", "Ka", None),  # no line selection for Z 96
    ],
)
def test_line_energy(element, line, kev):
    assert velmarin.line_energy(element, line) == kev


@pytest.mark.parametrize("text", ["Fe2O3", "CO", "Co", "co2", "HCN", "FeX", "Bk", "NaCl2O", ""])
def test_formula_as_the_tool_reads_it(tool, text):
    expected = tool.json("formula", text)
    f = velmarin.formula(text)
    assert (f.formula, f.recognised, f.weight) == (text, expected["recognised"], expected["weight"])
    for part, wanted in ((f.first, expected["first"]), (f.second, expected["second"])):
        assert (part and part._asdict()) == (wanted and {"symbol": wanted["symbol"], "z": wanted["z"], "atoms": wanted["count"]})


def test_formula_values():
    assert velmarin.formula("Fe2O3") == velmarin.Formula(
        "Fe2O3", True, velmarin.FormulaPart("Fe", 26, 2), velmarin.FormulaPart("O", 8, 3), 159.6922
    )
    # letter case decides carbon monoxide from cobalt
    assert velmarin.formula("CO").second == velmarin.FormulaPart("O", 8, 1)
    assert velmarin.formula("Co").first == velmarin.FormulaPart("Co", 27, 1) and velmarin.formula("Co").second is None


@pytest.mark.parametrize(
    "energy, family, z",
    [(6.40, "K", 26), (6.40, "k", 26), (6.40, "L", 65), (6.40, "M", None), (2.31, "M", 81), (0.0, "L", 16)],
)
def test_guess_element(energy, family, z):
    assert velmarin.guess_element(energy, family=family) == z


def test_peak_energy_estimates_agree_with_peakid(tool):
    estimates = tool.json("peakid", "6.40keV")["estimates"]
    for family in "KLM":
        z = velmarin.guess_element(6.40, family=family)
        assert (velmarin.element(z).symbol if z else None) == estimates[family]


# Each refused argument with its exception and message; where the tool takes
# the same argument, the tool's message is the one expected.
ERROR_CASES = [
    (lambda: velmarin.element("Xx"), ValueError, ["info", "Xx"]),
    (lambda: velmarin.element(0), ValueError, ["info", "0"]),
    (lambda: velmarin.element("100"), ValueError, ["info", "100"]),
    (lambda: velmarin.lines("Fe2"), ValueError, ["lines", "Fe2"]),
    (lambda: velmarin.line_energy("Fe", "ka"), ValueError, ["line", "Fe", "ka"]),
    (lambda: velmarin.line_energy("Fe", 200), ValueError, ["line", "Fe", "200"]),
    (lambda: velmarin.element(100), ValueError, "unknown element '100': atomic numbers run from 1 to 99"),
    (lambda: velmarin.element(2**70), ValueError, "unknown element '1180591620717411303424': atomic numbers run from 1 to 99"),
    (lambda: velmarin.element("Fe\0"), ValueError, r"unknown element 'Fe\x00'"),
    (lambda: velmarin.line_energy("Fe", "Ka\0"), ValueError, r"unknown line name 'Ka\x00' (names are case-sensitive: Ka, Kb1, La1, M2-N1)"),
    (lambda: velmarin.line_energy("Fe", -1), ValueError, "unknown line code -1: codes run from 0 to 173"),
    (lambda: velmarin.lines("Fe", window_kev=(7, 1)), ValueError, "the window's ends are swapped: 7.000 keV is above 1.000 keV"),
    (lambda: velmarin.lines("Fe", beam_kv=-20), ValueError, "beam_kv: energy -20 is negative"),
    (lambda: velmarin.lines("Fe", beam_kv=float("nan")), ValueError, "beam_kv: nan is not an energy"),
    (lambda: velmarin.lines("Fe", window_kev=(0, float("inf"))), ValueError, "window_kev: inf is not an energy"),
    (lambda: velmarin.lines("Fe", beam_kv=3e6), ValueError, "beam_kv: energy 3e+06 is too large"),
    (lambda: velmarin.guess_element(6.4, family="Ka"), ValueError, "unknown line family 'Ka': families are K, L and M"),
    (lambda: velmarin.formula("Fe\0O"), ValueError, "a formula holds no null character"),
    (lambda: velmarin.element(True), TypeError, "an element is a symbol (str) or an atomic number (int), not bool"),
    (lambda: velmarin.element(26.0), TypeError, "an element is a symbol (str) or an atomic number (int), not float"),
    (lambda: velmarin.line_energy("Fe", 6.4), TypeError, "a line is a name (str) or a line code (int), not float"),
    (lambda: velmarin.lines("Fe", window_kev=5), TypeError, "window_kev is a pair (low, high) in keV, not 5"),
    (lambda: velmarin.formula(26), TypeError, "a formula is a str, not int"),
]


@pytest.mark.parametrize("call, kind, message", ERROR_CASES)
def test_errors(request, call, kind, message):
    if isinstance(message, list):
        message = request.getfixturevalue("tool").error(*message)
    with pytest.raises(kind) as raised:
        call()
    assert str(raised.value) == message


def test_stub_declares_what_the_extension_has():
    stub = ast.parse((Path(velmarin.__file__).parent / "_velmarin.pyi").read_text())
    declared = {n.name for n in stub.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    declared |= {n.target.id for n in stub.body if isinstance(n, ast.AnnAssign)}
    assert {n for n in declared if not n.startswith("_")} == {name for name in dir(_velmarin) if not name.startswith("_")}
    assert "__version__" in declared
    for cls in (n for n in stub.body if isinstance(n, ast.ClassDef)):
        members = {n.name for n in cls.body if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")}
        actual = {name for name in dir(getattr(_velmarin, cls.name)) if not name.startswith("_")}
        assert members == actual, cls.name
    assert all(hasattr(velmarin, name) for name in velmarin.__all__)


def test_docstring_examples_hold():
    import doctest

    from velmarin import _analysis, _library

    for module in (_library, _analysis):
        result = doctest.testmod(module, extraglobs={"velmarin": velmarin}, optionflags=doctest.NORMALIZE_WHITESPACE)
        assert result.attempted and not result.failed, module.__name__


def test_one_version_for_the_package_and_the_tool(tool, source_dir):
    project = re.search(r"project\(velmarin VERSION ([0-9.]+)", (source_dir / "CMakeLists.txt").read_text()).group(1)
    assert velmarin.__version__ == project
    done = subprocess.run([tool.path, "--version"], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "velmarin " + project

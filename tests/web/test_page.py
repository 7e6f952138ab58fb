"""The web page in a real browser (Chromium, headless, driven by Selenium).

The page is served from VELMARIN_WEB_DIR (the wasm preset's build/wasm/web) by
a plain file server on localhost; its answers are compared with those of the
native command-line tool VELMARIN_CLI. VELMARIN_WEB_SCREENSHOT, when set, is
where the main view's screenshot is written.
"""
import functools
import http.server
import json
import os
import re
import statistics
import subprocess
import tempfile
import threading
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

ROOT = Path(__file__).resolve().parents[2]
SPECTRA = ROOT / "tests" / "fixtures" / "spectra"
WEB_DIR = Path(os.environ.get("VELMARIN_WEB_DIR", ROOT / "build" / "wasm" / "web"))
CLI = Path(os.environ.get("VELMARIN_CLI", ROOT / "build" / "default" / "bin" / "velmarin"))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def server():
    assert (WEB_DIR / "index.html").is_file(), f"no page in {WEB_DIR}: build the wasm preset first"
    handler = functools.partial(QuietHandler, directory=str(WEB_DIR))
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}/"
    httpd.shutdown()


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("VELMARIN_CHROMIUM", "/usr/bin/chromium")
    profile = tempfile.TemporaryDirectory(prefix="velmarin-chromium-")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--window-size=1680,1050",
                 f"--user-data-dir={profile.name}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    downloads = Path(profile.name) / "downloads"
    downloads.mkdir()
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    service = Service(executable_path=os.environ.get("VELMARIN_CHROMEDRIVER", "/usr/bin/chromedriver"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.downloads = downloads
    yield driver
    driver.quit()
    profile.cleanup()


@pytest.fixture
def page(server, browser):
    """The page freshly loaded and ready; after the test, no console errors."""
    browser.get(server)
    WebDriverWait(browser, 30).until(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
    browser.get_log("browser")  # what loading said is checked in its own test
    yield browser
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert not errors, errors


def drop(browser, name, text):
    """Drops a file NAME holding TEXT on the spectrum, as a user's drag and drop does."""
    browser.execute_script(
        """
        const [name, text] = arguments;
        const data = new DataTransfer();
        data.items.add(new File([text], name, {type: 'text/plain'}));
        document.getElementById('drop-zone').dispatchEvent(
            new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
        """,
        name,
        text,
    )


def wait_for_identification(browser, name, count=1):
    WebDriverWait(browser, 30).until(
        lambda d: d.execute_script(
            "const p = window.velmarinPage; return p.timings.length >= arguments[1] && p.state.name === arguments[0];",
            name, count))


def shown_symbols(browser, table):
    return [row.get_attribute("data-symbol") for row in browser.find_elements(By.CSS_SELECTOR, f"#{table} tr[data-symbol]")]


def assert_same(ours, theirs, path="result"):
    """Every value the page reports is the tool's: equal, but for floating-point
    numbers, which may differ in the last bits (the two builds' maths libraries,
    glibc's and emscripten's, round exp and log differently). The tool may
    report more fields than the page shows."""
    if isinstance(theirs, dict):
        assert isinstance(ours, dict), path
        assert not set(ours) - set(theirs), f"{path}: the tool has no {sorted(set(ours) - set(theirs))}"
        for key in ours:
            assert_same(ours[key], theirs[key], f"{path}.{key}")
    elif isinstance(theirs, list):
        assert isinstance(ours, list) and len(ours) == len(theirs), path
        for i, (a, b) in enumerate(zip(ours, theirs)):
            assert_same(a, b, f"{path}[{i}]")
    elif isinstance(theirs, float) or isinstance(ours, float):
        assert ours == pytest.approx(theirs, rel=1e-12, abs=1e-300), path
    else:
        assert ours == theirs, path


def cli_json(*args):
    out = subprocess.run([str(CLI), *args, "--json"], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def test_page_loads_without_console_errors(server, browser):
    browser.get(server)
    WebDriverWait(browser, 30).until(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
    log = browser.get_log("browser")
    assert not [e for e in log if e["level"] == "SEVERE"], log
    assert len(browser.find_elements(By.CSS_SELECTOR, "#periodic-table .element")) >= 90
    # The element data are the library's, as the tool gives them.
    ours = browser.execute_script("return window.velmarinPage.engine.elements()")
    for element in (ours[0], ours[25], ours[91]):
        info = cli_json("info", element["symbol"])
        assert [element["z"], element["weight"], element["principalKeV"], element["edgesKeV"]] == \
            [info["z"], info["atomic_weight"], info["principal_lines_keV"], info["edges_keV"]]
    assert browser.find_element(By.ID, "error").get_attribute("hidden") is not None
    examples = [o.get_attribute("value") for o in browser.find_elements(By.CSS_SELECTOR, "#example-select option")]
    assert "nist_fe_20kv.msa" in examples
    # Everything comes from the page's own server: nothing is fetched from elsewhere.
    fetched = browser.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    assert any(url.endswith("velmarin.wasm") for url in fetched), fetched
    assert all(url.startswith(server) for url in fetched), fetched


def families(result):
    return [(e["symbol"], [f["family"] for f in e["families"]]) for e in result["elements"] + result["traces"]]


# The page's analysis is built without the physical model (its atomic data come
# from xraylib's C library, which has no WebAssembly build): a family's line
# ratios are the catalogue's where the tool computes them. The elements found
# are the same; the fitted amounts, and with them the weakest lines and
# artefacts, are not.
@pytest.mark.parametrize("fixture", ["nist_fe_20kv.msa", "nist_k412_glass_20kv.msa", "nist_mgo_20kv.msa",
                                     "nist_bacl2_10kv.msa", "nist_au_25kv.msa"])
def test_dropped_spectrum_gives_the_tools_elements(page, fixture):
    path = SPECTRA / fixture
    drop(page, fixture, path.read_text())
    wait_for_identification(page, fixture)
    expected = cli_json("identify", str(path))
    assert shown_symbols(page, "elements-table") == [e["symbol"] for e in expected["elements"]]
    assert shown_symbols(page, "traces-table") == [e["symbol"] for e in expected["traces"]]
    ours = json.loads(page.execute_script("return window.velmarinPage.resultJson()"))
    assert families(ours) == families(expected)
    # The traces marked as possibly stray excitation of the chamber, with why.
    assert [(e["stray"], e["stray_reason"]) for e in ours["traces"]] == \
        [(e["stray"], e["stray_reason"]) for e in expected["traces"]]
    # What the analysis settles before fitting is the tool's, value for value.
    for key in ("channels", "beam_eV", "beam_from", "detector", "resolution", "calibration", "low_cutoff_eV",
                "threshold_sigma", "trace_share"):
        assert_same(ours[key], expected[key], key)
    # The page reports nothing under a name the tool does not use.
    for key in ("elements", "artefacts", "unexplained"):
        for mine, tool in zip(ours[key], expected[key]):
            assert not set(mine) - set(tool), key
    assert len(ours["plot"]["counts"]) == expected["channels"]


def test_json_download_is_the_identification(page):
    drop(page, "nist_mgo_20kv.msa", (SPECTRA / "nist_mgo_20kv.msa").read_text())
    wait_for_identification(page, "nist_mgo_20kv.msa")
    page.find_element(By.ID, "download-json").click()
    target = page.downloads / "nist_mgo_20kv.identify.json"
    WebDriverWait(page, 10).until(lambda d: target.is_file() and target.stat().st_size > 0)
    saved = json.loads(target.read_text())
    assert saved == json.loads(page.execute_script("return window.velmarinPage.resultJson()"))
    expected = cli_json("identify", str(SPECTRA / "nist_mgo_20kv.msa"))
    assert families(saved) == families(expected)
    assert len(saved["plot"]["model"]) == expected["channels"]


def test_chosen_example_is_identified_and_log_scale_keeps_the_zoom(page):
    Select(page.find_element(By.ID, "example-select")).select_by_value("nist_caf2_20kv.msa")
    wait_for_identification(page, "nist_caf2_20kv.msa")
    expected = cli_json("identify", str(SPECTRA / "nist_caf2_20kv.msa"))
    assert shown_symbols(page, "elements-table") == [e["symbol"] for e in expected["elements"]]
    page.execute_script("window.velmarinPage.view.chart.setScale('x', {min: 3, max: 4.5});")
    page.find_element(By.ID, "log-toggle").click()
    scales = page.execute_script("const c = window.velmarinPage.view.chart; "
                                 "return [c.scales.x.min, c.scales.x.max, c.scales.y.distr];")
    assert scales == [3, 4.5, 3]  # x as it was; y logarithmic (uPlot's distribution 3)


def test_mouse_zooms_and_pans(page):
    drop(page, "nist_fe_20kv.msa", (SPECTRA / "nist_fe_20kv.msa").read_text())
    wait_for_identification(page, "nist_fe_20kv.msa")
    over = page.find_element(By.CSS_SELECTOR, "#plot .u-over")
    x_range = lambda: page.execute_script("const x = window.velmarinPage.view.chart.scales.x; return [x.min, x.max];")
    full = x_range()
    # The wheel zooms in about the pointer: the energy under it stays where it is.
    at = lambda: page.execute_script("return window.velmarinPage.view.chart.posToVal(arguments[0], 'x');",
                                     over.size["width"] / 4)
    before = at()
    ActionChains(page).scroll_from_origin(ScrollOrigin.from_element(over, -over.size["width"] // 4, 0), 0, -100).perform()
    zoomed = x_range()
    assert zoomed[1] - zoomed[0] < 0.9 * (full[1] - full[0])
    assert at() == pytest.approx(before, abs=0.05)
    # Shift+drag pans: 30 pixels to the right shows lower energies, the width
    # kept; the view stops at the spectrum's end.
    per_pixel = (zoomed[1] - zoomed[0]) / over.size["width"]
    shift_drag = lambda dx: ActionChains(page).key_down(Keys.SHIFT).move_to_element(over).click_and_hold() \
        .move_by_offset(dx, 0).release().key_up(Keys.SHIFT).perform()
    shift_drag(30)
    panned = x_range()
    assert panned[0] == pytest.approx(zoomed[0] - 30 * per_pixel, abs=2 * per_pixel)
    assert panned[1] - panned[0] == pytest.approx(zoomed[1] - zoomed[0])
    shift_drag(400)
    assert x_range() == pytest.approx([full[0], full[0] + zoomed[1] - zoomed[0]])
    assert not page.find_elements(By.CSS_SELECTOR, "#line-candidates")  # a pan is no click on a peak
    # A plain drag zooms to the range dragged over; a double-click shows the whole spectrum.
    ActionChains(page).move_to_element_with_offset(over, -100, 0).click_and_hold().move_by_offset(200, 0).release().perform()
    ranged = x_range()
    assert ranged[1] - ranged[0] == pytest.approx(200 * (panned[1] - panned[0]) / over.size["width"], rel=0.05)
    ActionChains(page).double_click(over).perform()
    assert x_range() == pytest.approx(full)


def test_shifted_calibration_is_corrected_as_by_the_tool(page, tmp_path):
    """A calibration 30 eV off: the page corrects it, as the tool does, and says so."""
    text = (SPECTRA / "nist_k412_glass_20kv.msa").read_text()
    shifted = text.replace("#OFFSET      : 1.63032", "#OFFSET      : 31.63032", 1)
    assert shifted != text
    path = tmp_path / "k412_shifted.msa"
    path.write_text(shifted)
    drop(page, path.name, shifted)
    wait_for_identification(page, path.name)
    expected = cli_json("identify", str(path))
    ours = json.loads(page.execute_script("return window.velmarinPage.resultJson()"))
    assert expected["calibration"]["applied"] and ours["calibration"]["applied"]
    # The correction brings every element's principal line closer than the 30 eV
    # shift (the page's, on the catalogue's line ratios, less close than the tool's).
    lines = [l["energy_eV"] for e in expected["elements"] for f in e["families"] for l in f["lines"]
             if l["intensity"] == 1000]
    for r in (ours, expected):
        gain, offset = r["calibration"]["gain"], r["calibration"]["offset_eV"]
        assert all(abs(gain * (ev + 30) + offset - ev) < 30 for ev in lines), r["calibration"]
    assert families(ours) == families(expected)
    assert "Calibration corrected" in page.find_element(By.ID, "calibration").text


def test_periodic_table_click_shows_the_elements_lines(page):
    page.find_element(By.CSS_SELECTOR, "#periodic-table .element[data-symbol='Fe']").click()
    heading = page.find_element(By.CSS_SELECTOR, "#element-lines h2")
    assert heading.get_attribute("data-z") == "26"
    rows = page.find_elements(By.CSS_SELECTOR, "#element-lines tr[data-line]")
    shown = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")] for row in rows]
    expected = cli_json("lines", "Fe", "--beam", "20kV")["lines"]
    assert shown == [[l["name"], l["shell"], f"{l['energy_eV'] / 1000:.3f}", str(l["intensity"])] for l in expected]
    info = cli_json("info", "Fe")
    edges = ", ".join(f"{name} {e:.3f}" for name, e in info["edges_keV"].items() if e is not None)
    assert page.find_element(By.CSS_SELECTOR, "#element-lines .edges").text == f"edges (keV): {edges}"
    # The element's K, L and M lines go on the spectrum as markers; the table shows it chosen.
    markers = page.execute_script("return window.velmarinPage.view.elementMarkers")
    assert [m["symbol"] for m in markers] == ["Fe"]
    assert sorted(l["energyEv"] for l in markers[0]["lines"]) == sorted(l["energy_eV"] for l in expected)
    button = page.find_element(By.CSS_SELECTOR, "#periodic-table .element[data-symbol='Fe']")
    assert "chosen" in button.get_attribute("class")
    button.click()  # a second click takes the markers off
    assert page.execute_script("return window.velmarinPage.view.elementMarkers") == []


def click_at_energy(browser, kev):
    """A real mouse click on the spectrum at KEV, where the plot draws that energy,
    after zooming to 1 keV around it, as a user does to point at a peak."""
    browser.execute_script("window.velmarinPage.view.chart.setScale('x', {min: arguments[0] - 0.5, max: arguments[0] + 0.5});", kev)
    over = browser.find_element(By.CSS_SELECTOR, "#plot .u-over")
    x = browser.execute_script("return window.velmarinPage.view.chart.valToPos(arguments[0], 'x');", kev)
    width, height = over.size["width"], over.size["height"]
    ActionChains(browser).move_to_element_with_offset(over, round(x - width / 2), 0).click().perform()


def test_two_column_text_without_beam_asks_for_it(page, tmp_path):
    """A text file has no beam energy: the page says so, and the beam entered then applies to it."""
    counts = [line for line in (SPECTRA / "nist_fe_20kv.msa").read_text().splitlines()
              if line and not line.startswith("#")]
    values = [float(v) for line in counts for v in line.replace(",", " ").split()]
    text = "".join(f"{(1.63032 + 9.99856 * i) / 1000:.6f}\t{c:g}\n" for i, c in enumerate(values))
    path = tmp_path / "fe.txt"
    path.write_text(text)
    drop(page, "fe.txt", text)
    box = page.find_element(By.ID, "error")
    WebDriverWait(page, 10).until(lambda d: box.is_displayed())
    assert "beam" in box.text, box.text
    beam = page.find_element(By.ID, "beam-input")
    beam.send_keys("20")
    page.execute_script("arguments[0].dispatchEvent(new Event('change'))", beam)
    wait_for_identification(page, "fe.txt")
    expected = cli_json("identify", str(path), "--beam", "20kV")
    assert shown_symbols(page, "elements-table") == [e["symbol"] for e in expected["elements"]] == ["Fe"]


@pytest.mark.parametrize("energy_ev, options, cli", [
    (6400, {"beamEv": 20000, "resolutionEv": 128, "detector": "si", "sumElements": [26, 8]},
     ["--beam", "20kV", "--resolution", "128eV", "--detector", "si", "--sum", "--elements", "Fe,O"]),
    (1740, {"beamEv": 15000, "toleranceEv": 60, "sumElements": [12, 8]},
     ["--beam", "15kV", "--tolerance", "60eV", "--sum", "--elements", "Mg,O"]),
    (3000, {"beamEv": 25000, "resolutionEv": 135, "family": "L", "detector": "ge"},
     ["--beam", "25kV", "--resolution", "135eV", "--family", "L", "--detector", "ge"]),
])
def test_peak_candidates_are_the_tools(page, energy_ev, options, cli):
    ours = page.execute_script("return window.velmarinPage.engine.peakId(arguments[0], arguments[1])", energy_ev, options)
    theirs = cli_json("peakid", f"{energy_ev}eV", "--top", "0", *cli)
    assert [ours["window"]["lowEv"], ours["window"]["highEv"]] == [theirs["window"]["low_eV"], theirs["window"]["high_eV"]]
    for kind in ("lines", "escapes", "sums"):
        mine = [(c["line"]["symbol"], c["line"]["name"], c["partner"]["name"] if c["partner"] else None, c["apparentEv"],
                 c["distanceEv"], pytest.approx(c["score"], rel=1e-12)) for c in ours[kind]]
        tool = [((c.get("line") or c["parent"])["element"], (c.get("line") or c["parent"])["line"],
                 c["partner"]["line"] if "partner" in c else None, c["apparent_eV"], c["distance_eV"], c["score"])
                for c in theirs.get(kind, [])]
        assert mine == tool, kind
    assert ours["lines"] and (ours["escapes"] or ours["sums"])  # each query has artefacts to compare


def test_click_at_fe_ka_ranks_fe_ka_first(page):
    drop(page, "nist_fe_20kv.msa", (SPECTRA / "nist_fe_20kv.msa").read_text())
    wait_for_identification(page, "nist_fe_20kv.msa")
    click_at_energy(page, 6.40)
    WebDriverWait(page, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#line-candidates tr[data-rank]"))
    heading = page.find_element(By.CSS_SELECTOR, "#peak-candidates h2").text
    asked = float(re.search(r"at ([0-9.]+) keV", heading).group(1))
    assert asked == pytest.approx(6.40, abs=0.005), heading  # the pointer is within a pixel, 1 eV at this zoom
    first = page.find_element(By.CSS_SELECTOR, "#line-candidates tr[data-rank='1']")
    assert first.get_attribute("data-element") == "Fe"
    assert first.get_attribute("data-line") in ("Ka", "Ka1")


def test_reader_gives_the_files_calibration_and_counts(page):
    path = SPECTRA / "nist_ti_10kv.msa"
    spectrum = page.execute_script(
        "const s = window.velmarinPage.engine.readSpectrum(arguments[0], arguments[1]);"
        "return Object.assign({}, s, {counts: Array.from(s.counts)});", path.read_text(), path.name)
    expected = cli_json("identify", str(path))
    assert [spectrum["channels"], spectrum["offsetEv"], spectrum["evPerChannel"], spectrum["beamEv"]] == \
        [expected["channels"], expected["offset_eV"], expected["ev_per_channel"], 10000]
    assert spectrum["format"] == "EMSA" and len(spectrum["counts"]) == 4096
    assert spectrum["counts"][:3] == [float(v) for v in path.read_text().split("#SPECTRUM")[1].split("\n", 1)[1]
                                      .replace(",", " ").split()[:3]]
    message = page.execute_script(
        "try { window.velmarinPage.engine.readSpectrum(arguments[0], 'bad.msa'); return null; }"
        " catch (e) { return e.message; }", path.read_text().replace("#NPOINTS", "#NPOINTZ", 1))
    assert message and message.startswith("bad.msa") and "NPOINTS" in message, message


def test_malformed_file_gives_a_readable_error_and_breaks_nothing(page):
    good = (SPECTRA / "nist_fe_20kv.msa").read_text()
    drop(page, "nist_fe_20kv.msa", good)
    wait_for_identification(page, "nist_fe_20kv.msa")
    broken = good.replace("#XPERCHAN    : 9.99856", "#XPERCHAN    : -1", 1)
    assert broken != good
    drop(page, "broken.msa", broken)
    box = page.find_element(By.ID, "error")
    WebDriverWait(page, 10).until(lambda d: box.is_displayed())
    assert "broken.msa" in box.text and "XPERCHAN" in box.text, box.text
    # The spectrum and identification shown before stay; the rest still works.
    assert page.execute_script("return window.velmarinPage.state.name") == "nist_fe_20kv.msa"
    assert shown_symbols(page, "elements-table") == ["Fe"]
    drop(page, "not-a-spectrum.txt", "this is\nnot a spectrum\n")
    WebDriverWait(page, 10).until(lambda d: "not-a-spectrum.txt" in box.text)
    page.find_element(By.CSS_SELECTOR, "#periodic-table .element[data-symbol='Cu']").click()
    assert page.find_element(By.CSS_SELECTOR, "#element-lines h2").get_attribute("data-z") == "29"
    mgo = (SPECTRA / "nist_mgo_20kv.msa").read_text()
    drop(page, "nist_mgo_20kv.msa", mgo)
    wait_for_identification(page, "nist_mgo_20kv.msa", count=2)
    assert not box.is_displayed()
    assert shown_symbols(page, "elements-table") == [e["symbol"] for e in cli_json("identify", str(SPECTRA / "nist_mgo_20kv.msa"))["elements"]]


def test_identification_time_in_the_page(page):
    """Measured and printed, not asserted: identify on a 4096-channel spectrum."""
    text = (SPECTRA / "nist_k412_glass_20kv.msa").read_text()
    runs = 7
    for i in range(runs):
        drop(page, "nist_k412_glass_20kv.msa", text)
        wait_for_identification(page, "nist_k412_glass_20kv.msa", count=i + 1)
    timings = page.execute_script("return window.velmarinPage.timings")
    ms = [t["ms"] for t in timings]
    assert all(t["channels"] == 4096 for t in timings)
    print(f"\nidentify in the page, 4096 channels (nist_k412_glass_20kv.msa), {runs} runs: "
          f"median {statistics.median(ms):.1f} ms, first {ms[0]:.1f} ms, min {min(ms):.1f} ms, max {max(ms):.1f} ms")


def test_main_view_screenshot(page):
    target = os.environ.get("VELMARIN_WEB_SCREENSHOT")
    if not target:
        pytest.skip("VELMARIN_WEB_SCREENSHOT not set")
    drop(page, "nist_k412_glass_20kv.msa", (SPECTRA / "nist_k412_glass_20kv.msa").read_text())
    wait_for_identification(page, "nist_k412_glass_20kv.msa")
    page.find_element(By.CSS_SELECTOR, "#periodic-table .element[data-symbol='Ti']").click()
    click_at_energy(page, 1.74)
    WebDriverWait(page, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#line-candidates tr[data-rank]"))
    page.execute_script("window.velmarinPage.view.chart.setScale('x', {min: 0.1, max: 7.5});")
    assert page.save_screenshot(target)

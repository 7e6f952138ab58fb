// main.js - the page: the periodic table and an element's lines, the spectrum
// of a dropped or chosen file with its identification, the candidates for a
// clicked peak, and the identification as JSON.
import "uplot/dist/uPlot.min.css";
import "./style.css";
import * as engine from "./engine.js";
import { buildPeriodicTable } from "./periodic.js";
import { SpectrumView, colourFor } from "./spectrum.js";

const $ = (id) => document.getElementById(id);

const state = {
  text: null,  // the spectrum file's contents
  name: "",
  result: null,
  selected: [],  // chosen elements, in the order clicked: [{z, symbol, colour}]
  shown: null,  // the element whose lines are listed
  pending: null,  // {text, name} of the last file that could not be analysed
  buttons: null,
  colours: 0,
};

// What tests and curious users can look at: the last identification and the
// time each took in the page.
const page = { state, timings: [], view: null, engine };
window.velmarinPage = page;

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
}

const keV = (ev, digits = 3) => (ev / 1000).toFixed(digits);

function showError(message) {
  const box = $("error");
  box.textContent = message;
  box.hidden = false;
}

function clearError() {
  $("error").hidden = true;
  $("error").textContent = "";
}

function setStatus(text) {
  $("status").textContent = text;
}

function beamEv() {
  const typed = parseFloat($("beam-input").value);
  if (Number.isFinite(typed) && typed > 0) return typed * 1000;
  if (state.result) return state.result.beam_eV;
  return 20000;
}

// --- elements and their lines ----------------------------------------------

function showElementLines(element) {
  state.shown = element;
  const lines = engine.linesOf(element.z, beamEv());
  const rows = lines
    .map(
      (l) =>
        `<tr data-line="${escapeHtml(l.name)}"><td>${escapeHtml(l.name)}</td><td>${l.shell}</td>` +
        `<td class="num">${keV(l.energyEv)}</td><td class="num">${l.intensity}</td></tr>`,
    )
    .join("");
  const edges = Object.entries(element.edgesKeV)
    .filter(([, e]) => e != null)
    .map(([name, e]) => `${name} ${e.toFixed(3)}`)
    .join(", ");
  $("element-lines").innerHTML =
    `<h2 data-z="${element.z}">${escapeHtml(element.symbol)} (Z ${element.z}): lines at ${keV(beamEv(), 1)} kV</h2>` +
    `<p class="summary">${element.weight ? `atomic weight ${element.weight}; ` : ""}` +
    `<span class="edges">edges (keV): ${edges || "none"}</span></p>` +
    (lines.length
      ? `<table class="lines"><thead><tr><th>line</th><th>shell</th><th>keV</th><th>relative intensity</th></tr></thead><tbody>${rows}</tbody></table>`
      : `<p>No line of ${escapeHtml(element.symbol)} is excited at this beam.</p>`);
}

function refreshElementMarkers() {
  const beam = beamEv();
  page.view.setElementMarkers(
    state.selected.map((s) => ({
      symbol: s.symbol,
      colour: s.colour,
      lines: engine.linesOf(s.z, beam).filter((l) => l.shell === "K" || l.shell === "L" || l.shell === "M"),
    })),
  );
  for (const [z, button] of state.buttons) {
    const chosen = state.selected.find((s) => s.z === z);
    button.classList.toggle("chosen", Boolean(chosen));
    button.style.borderColor = chosen ? chosen.colour : "";
  }
}

// A click shows the element's lines and puts its markers on the spectrum; a
// second click on a chosen element takes its markers off again.
function onElementClick(element) {
  const index = state.selected.findIndex((s) => s.z === element.z);
  const shownNow = $("element-lines").querySelector("h2")?.dataset.z === String(element.z);
  if (index >= 0 && shownNow) {
    state.selected.splice(index, 1);
  } else if (index < 0) {
    state.selected.push({ z: element.z, symbol: element.symbol, colour: colourFor(state.colours++) });
  }
  showElementLines(element);
  refreshElementMarkers();
}

// --- the identification -------------------------------------------------------

function familiesText(e) {
  return e.families
    .map((f) => {
      const found = f.lines.filter((l) => l.detected).map((l) => `${escapeHtml(l.name)} ${keV(l.energy_eV)}`);
      return `<span class="family">${f.family}</span> ${found.join(", ") || "none"}`;
    })
    .join("<br>");
}

function elementTable(id, list) {
  const rows = list
    .map(
      (e) =>
        `<tr data-symbol="${escapeHtml(e.symbol)}"><td><b>${escapeHtml(e.symbol)}</b>${e.support ? " (support)" : ""}` +
        `${e.stray ? ` <span class="stray" title="${escapeHtml(e.stray_reason)}">(stray)</span>` : ""}</td>` +
        `<td class="num">${e.z}</td><td class="num">${e.confidence.toFixed(2)}</td><td>${familiesText(e)}</td></tr>`,
    )
    .join("");
  return `<table id="${id}"><thead><tr><th>element</th><th>Z</th><th>confidence</th><th>lines found (keV)</th></tr></thead><tbody>${rows}</tbody></table>`;
}

function artefactFrom(a) {
  if (!a.parent) return "detector";
  return `${a.parent.symbol} ${a.parent.line}` + (a.partner ? ` + ${a.partner.symbol} ${a.partner.line}` : "");
}

function showIdentification(r, ms) {
  const res = r.resolution;
  let html =
    `<h2>${escapeHtml(r.file || "spectrum")}</h2><p class="summary">${r.channels} channels, ${keV(r.offset_eV)} .. ` +
    `${keV(r.offset_eV + (r.channels - 1) * r.ev_per_channel)} keV; beam ${keV(r.beam_eV, 1)} kV (${r.beam_from}); ` +
    `resolution ${res.fwhm_mn_ka_eV.toFixed(0)} eV at Mn Ka (${res.from}); detector ${r.detector}; identified in ${ms.toFixed(1)} ms</p>`;
  const cal = r.calibration;
  if (cal && cal.applied)
    html += `<p class="summary" id="calibration">Calibration corrected on ${cal.peaks_used} strong peaks: energy = ${cal.gain.toFixed(5)} × file energy ${cal.offset_eV >= 0 ? "+" : "−"} ${Math.abs(cal.offset_eV).toFixed(1)} eV</p>`;
  html += `<h3>Elements (${r.elements.length})</h3>` + elementTable("elements-table", r.elements);
  if (r.traces.length) html += `<h3>Traces (${r.traces.length}; below ${(r.trace_share * 100).toFixed(0)} % of the characteristic counts)</h3>` + elementTable("traces-table", r.traces);
  const artefacts = r.artefacts
    .map(
      (a) =>
        `<tr><td>${escapeHtml(a.kind)}</td><td>${escapeHtml(a.name)}</td><td>${escapeHtml(artefactFrom(a))}</td>` +
        `<td class="num">${keV(a.energy_eV)}</td><td class="num">${a.counts.toFixed(0)}</td><td class="num">${a.significance.toFixed(1)}</td></tr>`,
    )
    .join("");
  html += `<h3>Artefacts (${r.artefacts.length})</h3>`;
  if (r.artefacts.length) html += `<table id="artefacts-table"><thead><tr><th>kind</th><th>artefact</th><th>from</th><th>keV</th><th>counts</th><th>σ</th></tr></thead><tbody>${artefacts}</tbody></table>`;
  html += `<h3>Unexplained peaks (${r.unexplained.length})</h3>`;
  if (r.unexplained.length)
    html +=
      `<table id="unexplained-table"><thead><tr><th>keV</th><th>net counts</th><th>σ</th><th>candidates refused</th></tr></thead><tbody>` +
      r.unexplained
        .map((p) => {
          const refused = (p.candidates || []).map((c) => `${escapeHtml(c.symbol)} ${escapeHtml(c.line)}: ${escapeHtml(c.reason)}`).join("<br>");
          return `<tr><td class="num">${keV(p.energy_eV)}</td><td class="num">${p.net_counts.toFixed(0)}</td><td class="num">${p.significance.toFixed(1)}</td><td>${refused || "–"}</td></tr>`;
        })
        .join("") +
      `</tbody></table>`;
  $("identification").innerHTML = html;
}

function identifyOptions() {
  const options = { detector: $("detector-select").value };
  const typed = parseFloat($("beam-input").value);
  if (Number.isFinite(typed) && typed > 0) options.beamEv = typed * 1000;
  return options;
}

// Reads and identifies TEXT; on failure the message is shown and the page
// keeps what it showed before.
function analyse(text, name) {
  clearError();
  let result;
  const started = performance.now();
  try {
    result = engine.identify(text, name, identifyOptions());
  } catch (e) {
    showError(`${name || "The file"} could not be analysed: ${e.message}`);
    setStatus(state.result ? `Still showing ${state.name}.` : "No spectrum loaded.");
    state.pending = { text, name };  // a beam or detector entered next applies to it
    return false;
  }
  state.pending = null;
  const ms = performance.now() - started;
  page.timings.push({ file: name, channels: result.channels, ms });
  state.text = text;
  state.name = name;
  state.result = result;
  $("plot-hint").hidden = true;
  page.view.show(result);
  if (state.shown) showElementLines(state.shown);  // at the spectrum's beam now
  refreshElementMarkers();
  showIdentification(result, ms);
  $("peak-candidates").innerHTML = "";
  $("download-json").disabled = false;
  setStatus(`${name}: ${result.elements.map((e) => e.symbol).join(" ") || "no element"} identified in ${ms.toFixed(1)} ms.`);
  return true;
}

async function openFile(file) {
  try {
    analyse(await file.text(), file.name);
  } catch (e) {
    showError(`${file.name} could not be read: ${e.message}`);
  }
}

// --- one peak -------------------------------------------------------------------

function candidateRows(list, kind) {
  return list
    .slice(0, 8)
    .map((c, i) => {
      const what =
        kind === "line"
          ? `${escapeHtml(c.line.symbol)} ${escapeHtml(c.line.name)}`
          : kind === "sum"
            ? `Sum ${escapeHtml(c.line.symbol)} ${escapeHtml(c.line.name)} + ${escapeHtml(c.partner.symbol)} ${escapeHtml(c.partner.name)}`
            : `${escapeHtml(c.artefact)} of ${escapeHtml(c.line.symbol)} ${escapeHtml(c.line.name)}`;
      return (
        `<tr data-rank="${i + 1}" data-kind="${kind}" data-element="${escapeHtml(c.line.symbol)}" data-line="${escapeHtml(c.line.name)}">` +
        `<td class="num">${i + 1}</td><td>${what}</td><td class="num">${keV(c.apparentEv)}</td>` +
        `<td class="num">${c.distanceEv.toFixed(0)}</td><td class="num">${c.score.toFixed(3)}</td></tr>`
      );
    })
    .join("");
}

function onPeakClick(energyEv) {
  if (!state.result) return;
  const r = state.result;
  let answer;
  try {
    answer = engine.peakId(energyEv, {
      beamEv: r.beam_eV,
      resolutionEv: r.resolution.fwhm_mn_ka_eV,
      detector: r.detector,
      sumElements: r.elements.map((e) => e.z),
    });
  } catch (e) {
    showError(`No answer for a peak at ${keV(energyEv)} keV: ${e.message}`);
    return;
  }
  const head = `<thead><tr><th>#</th><th>candidate</th><th>keV</th><th>distance eV</th><th>score</th></tr></thead>`;
  let html = `<h2>What could a peak at ${keV(energyEv)} keV be?</h2><p class="summary">window ${keV(answer.window.lowEv)} .. ${keV(answer.window.highEv)} keV</p>`;
  html += answer.lines.length ? `<table id="line-candidates">${head}<tbody>${candidateRows(answer.lines, "line")}</tbody></table>` : "<p>No line in the window.</p>";
  if (answer.escapes.length) html += `<h3>Escape peaks</h3><table>${head}<tbody>${candidateRows(answer.escapes, "escape")}</tbody></table>`;
  if (answer.sums.length) html += `<h3>Sum peaks</h3><table>${head}<tbody>${candidateRows(answer.sums, "sum")}</tbody></table>`;
  $("peak-candidates").innerHTML = html;
}

// --- JSON -------------------------------------------------------------------------

function resultJson(r) {
  return JSON.stringify(r, (key, value) => (ArrayBuffer.isView(value) ? Array.from(value) : value), 2);
}

function download() {
  if (!state.result) return;
  const blob = new Blob([resultJson(state.result)], { type: "application/json" });
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = `${(state.name || "spectrum").replace(/\.[^.]*$/, "")}.identify.json`;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}
page.resultJson = () => (state.result ? resultJson(state.result) : null);

// --- wiring ---------------------------------------------------------------------------

async function loadExamples() {
  const select = $("example-select");
  try {
    const response = await fetch("examples/index.json");
    if (!response.ok) return;
    for (const name of await response.json()) {
      const option = document.createElement("option");
      option.value = name;
      option.textContent = name;
      select.appendChild(option);
    }
  } catch {
    // Opened without a server: no examples, the rest works.
  }
  select.addEventListener("change", async () => {
    if (!select.value) return;
    try {
      const response = await fetch(`examples/${encodeURIComponent(select.value)}`);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      analyse(await response.text(), select.value);
    } catch (e) {
      showError(`The example ${select.value} could not be loaded: ${e.message}`);
    }
  });
}

function wireDrop() {
  const zone = $("drop-zone");
  const over = (ev) => {
    ev.preventDefault();
    zone.classList.add("dragging");
  };
  zone.addEventListener("dragenter", over);
  zone.addEventListener("dragover", over);
  zone.addEventListener("dragleave", () => zone.classList.remove("dragging"));
  zone.addEventListener("drop", (ev) => {
    ev.preventDefault();
    zone.classList.remove("dragging");
    const file = ev.dataTransfer && ev.dataTransfer.files[0];
    if (file) openFile(file);
  });
  // A file dropped beside the zone is not opened by the browser in place of the page.
  window.addEventListener("dragover", (ev) => ev.preventDefault());
  window.addEventListener("drop", (ev) => ev.preventDefault());
}

async function main() {
  try {
    await engine.loadEngine();
  } catch (e) {
    showError(`The library could not be loaded: ${e.message}`);
    setStatus("");
    return;
  }
  page.view = new SpectrumView($("plot"), $("residual-plot"), onPeakClick);
  state.buttons = buildPeriodicTable($("periodic-table"), engine.elements(), onElementClick);
  $("file-input").addEventListener("change", (ev) => ev.target.files[0] && openFile(ev.target.files[0]));
  $("log-toggle").addEventListener("change", (ev) => page.view.setLog(ev.target.checked));
  const again = () => {
    const source = state.pending || state;
    if (source.text) analyse(source.text, source.name);
  };
  $("beam-input").addEventListener("change", again);
  $("detector-select").addEventListener("change", again);
  $("download-json").addEventListener("click", download);
  wireDrop();
  await loadExamples();
  setStatus("Ready: drop a spectrum, choose one, or click an element.");
  document.body.dataset.ready = "true";
}

main();
